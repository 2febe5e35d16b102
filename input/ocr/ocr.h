// Text recognition: the "ocr" operation. The recogniser answers in fractions of the image with the
// origin at the bottom left; everything that turns its answer into lines, tokens and pixel boxes
// is here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/frontend.h"
#include "platform/platform.h"

inline constexpr size_t OCR_MAX_OBSERVATIONS = 2000;
inline constexpr size_t OCR_MAX_CUSTOM_WORDS = 200;
inline constexpr int64_t OCR_MAX_UPSCALE = 3;

// A box in pixels of the loaded image, origin top left.
struct PixelBox {
    int64_t x = 0;
    int64_t y = 0;
    int64_t w = 0;
    int64_t h = 0;
};
PixelBox toPixelBox(const plat::NormRect& r, size_t width, size_t height);
// The part of b inside within (an empty box on within's nearest edge when they do not meet).
PixelBox clampBox(const PixelBox& b, const PixelBox& within);

// Confidence times 100 in single precision, truncated toward zero, over 100.
double truncatedConfidence(float confidence);

// A run of non-whitespace characters of a line, as a range of UTF-16 code units.
struct TokenRange {
    size_t start = 0;
    size_t length = 0;
};
// Whitespace-separated tokens, walking user-perceived characters; a character is whitespace when
// its first code point has the Unicode White_Space property (line breaks included).
std::vector<TokenRange> splitTokens(std::u16string_view line);

// The request the arguments ask for: custom words, level, language correction.
plat::TextRequest ocrRequest();

// Recognises the image named by "path" and returns the success result; fails on an unreadable
// image or a failed recognition.
Json runOcr();
[[noreturn]] void opOcr();
