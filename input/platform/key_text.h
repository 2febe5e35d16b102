// Cutting a key event's text for a platform that keeps only so many UTF-16 units of it per event
// (macOS: CGEventKeyboardSetUnicodeString is reported to keep at most 20). Pure, so that the unit
// tests check it where the backend that needs it cannot run.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace plat {

// The most UTF-16 units of text one macOS key event keeps.
inline constexpr size_t KEY_TEXT_MAX_UNITS = 20;

// The text cut, in order, into pieces of at most max units (max at least 2), never between the two
// halves of a surrogate pair.
inline std::vector<std::u16string_view> keyTextPieces(std::u16string_view text, size_t max) {
    auto isHigh = [](char16_t u) { return u >= 0xD800 && u <= 0xDBFF; };
    auto isLow = [](char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; };
    std::vector<std::u16string_view> pieces;
    while (!text.empty()) {
        size_t n = text.size() < max ? text.size() : max;
        if (n < text.size() && n > 1 && isHigh(text[n - 1]) && isLow(text[n])) --n;
        pieces.push_back(text.substr(0, n));
        text.remove_prefix(n);
    }
    return pieces;
}

}  // namespace plat
