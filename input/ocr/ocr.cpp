/*
 * Turns an image file into JSON lines of recognised text with pixel boxes. runOcr loads the image,
 * may enlarge it, runs the recogniser with the request built from the arguments, and passes each
 * observation to lineObject. That splits the text into tokens, asks the recogniser for each
 * token's box, and converts and clamps the boxes. Platform images and results are released by hand
 * here, and a stop request is honoured after loading and during recognition.
 */
#include "ocr/ocr.h"

#include <algorithm>
#include <cmath>

#include "events/events.h"

// The vertical axis is flipped, so the top edge comes from r.y + r.h: with y 0.5, h 0.25 and
// height 200, the top is (1 - 0.75) * 200 = 50.
PixelBox toPixelBox(const plat::NormRect& r, size_t width, size_t height) {
    const double w = static_cast<double>(width);
    const double h = static_cast<double>(height);
    return PixelBox{roundHalfAway(r.x * w), roundHalfAway((1.0 - (r.y + r.h)) * h), roundHalfAway(r.w * w),
                    roundHalfAway(r.h * h)};
}

double truncatedConfidence(float confidence) {
    const float scaled = confidence * 100.0f;  // single precision, as the recogniser gives it
    // Converting NaN or infinity to an integer is undefined, so such a confidence becomes 0.
    if (!std::isfinite(scaled)) return 0.0;
    // For example, 0.876 scales to about 87.6, is cut to 87 and gives 0.87.
    return static_cast<double>(static_cast<int64_t>(std::trunc(scaled))) / 100.0;
}

// Joins a surrogate pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. An unpaired
// surrogate is returned as it stands, and empty input gives 0.
static char32_t firstCodePoint(std::u16string_view s) {
    if (s.empty()) return 0;
    const char16_t a = s[0];
    if (a >= 0xD800 && a <= 0xDBFF && s.size() > 1 && s[1] >= 0xDC00 && s[1] <= 0xDFFF) {
        return 0x10000 + ((static_cast<char32_t>(a) - 0xD800) << 10) + (static_cast<char32_t>(s[1]) - 0xDC00);
    }
    return a;
}

std::vector<TokenRange> splitTokens(std::u16string_view line) {
    std::vector<TokenRange> tokens;
    bool inToken = false;
    for (std::u16string_view ch : graphemeClusters(line)) {
        // The pointer difference is the cluster's offset, which holds only while the clusters are
        // views into line's own storage.
        const size_t at = static_cast<size_t>(ch.data() - line.data());
        if (isUnicodeWhitespace(firstCodePoint(ch))) {
            inToken = false;
        } else if (inToken) {
            // The length is measured from the token's start to this cluster's end, so "ab  cd"
            // yields the ranges (0, 2) and (4, 2).
            tokens.back().length = at + ch.size() - tokens.back().start;
        } else {
            tokens.push_back(TokenRange{at, ch.size()});
            inToken = true;
        }
    }
    return tokens;
}

plat::TextRequest ocrRequest() {
    plat::TextRequest request;
    auto words = args.find("words");
    if (words != args.end() && words->is_array()) {
        std::vector<std::string> kept;
        for (const Json& w : *words) {
            // Entries that are not strings are skipped without counting towards the word limit.
            if (!w.is_string()) continue;
            kept.push_back(w.get<std::string>());
            if (kept.size() == OCR_MAX_CUSTOM_WORDS) break;
        }
        if (!kept.empty()) request.customWords = std::move(kept);
    }
    // Any level other than "fast" selects accurate.
    request.level = str("level") == "fast" ? plat::RecognitionLevel::fast : plat::RecognitionLevel::accurate;
    request.usesLanguageCorrection = boolArg("correct");
    return request;
}

static Json boxed(Json object, const PixelBox& b) {
    object["x"] = b.x;
    object["y"] = b.y;
    object["w"] = b.w;
    object["h"] = b.h;
    return object;
}

// Clamps both edges, then derives the size: x -3 with w 10 inside 0 to 100 becomes x 0, w 7. The
// width and height of within must not be negative, because std::clamp needs its bounds in order.
PixelBox clampBox(const PixelBox& b, const PixelBox& within) {
    const int64_t right = within.x + within.w, bottom = within.y + within.h;
    const int64_t x0 = std::clamp(b.x, within.x, right), x1 = std::clamp(b.x + b.w, within.x, right);
    const int64_t y0 = std::clamp(b.y, within.y, bottom), y1 = std::clamp(b.y + b.h, within.y, bottom);
    return PixelBox{x0, y0, std::max<int64_t>(0, x1 - x0), std::max<int64_t>(0, y1 - y0)};
}

// Boxes are rounded from fractions one edge at a time, and the recogniser's own boxes may reach a
// little past the image: a line is kept inside the image and each token inside its line.
static Json lineObject(const plat::TextResults* results, size_t i, const plat::TextCandidate& candidate,
                       size_t width, size_t height) {
    const PixelBox image{0, 0, static_cast<int64_t>(width), static_cast<int64_t>(height)};
    const PixelBox lineBox = clampBox(toPixelBox(plat::textObservationBox(results, i), width, height), image);
    // Token ranges count UTF-16 units, so the same offsets serve both the recogniser's box lookup
    // and the substring below.
    const std::u16string units = toUtf16(candidate.string);
    Json tokens = Json::array();
    for (const TokenRange& t : splitTokens(units)) {
        std::optional<plat::NormRect> box = plat::textRangeBox(results, i, t.start, t.length);
        if (!box) continue;  // a token the recogniser cannot place is left out
        Json token{{"text", toUtf8(std::u16string_view(units).substr(t.start, t.length))}};
        tokens.push_back(boxed(std::move(token), clampBox(toPixelBox(*box, width, height), lineBox)));
    }
    Json line{{"text", candidate.string}, {"conf", truncatedConfidence(candidate.confidence)}, {"tokens", tokens}};
    return boxed(std::move(line), lineBox);
}

Json runOcr() {
    const std::string path = str("path");
    // A path holding a NUL names no file: its C string would name another one.
    const bool named = !path.empty() && path.find('\0') == std::string::npos;
    plat::TextImage* image = named ? plat::loadTextImage(path) : nullptr;
    if (image == nullptr) fail("bad-args", "ocr needs path, a readable image file");
    // Decoding a large file takes a while; a stop that came meanwhile ends the run here.
    if (stopRequested != 0) {
        // Released first, because stopNow ends the run.
        plat::releaseTextImage(image);
        stopNow();
    }
    // Taken from the loaded image and used for all boxes: the recogniser answers in fractions, so
    // its boxes land in the original's pixels even when an enlargement was read.
    const size_t width = plat::textImageWidth(image);
    const size_t height = plat::textImageHeight(image);

    // A failed enlargement is no error: the image is recognised as loaded.
    plat::TextImage* enlarged = nullptr;
    const int64_t upscale = intArg("upscale", 1);
    if (upscale > 1) {
        // Capped at OCR_MAX_UPSCALE: a request for 5 enlarges a 400 by 300 image to 1200 by 900.
        const size_t s = static_cast<size_t>(std::min(upscale, OCR_MAX_UPSCALE));
        enlarged = plat::enlargeTextImage(image, width * s, height * s);
    }

    // Recognition can take minutes on a large or noisy image: it is a stop point.
    std::string error;
    bool stopped = false;
    plat::TextResults* results = plat::recognizeTextIn(enlarged != nullptr ? enlarged : image, ocrRequest(),
                                                       [] { return stopRequested != 0; }, error, stopped);
    // Both images are let go before the outcome is examined, so the stop and failure exits below
    // need not do it.
    if (enlarged != nullptr) plat::releaseTextImage(enlarged);
    plat::releaseTextImage(image);
    // Tested before the null check, so that a stopped run is reported as stopped and not as a
    // failed recognition.
    if (stopped) stopNow();
    if (results == nullptr) fail("failed", "text recognition failed: " + error);

    Json lines = Json::array();
    const size_t count = std::min(plat::textObservationCount(results), OCR_MAX_OBSERVATIONS);
    for (size_t i = 0; i < count; ++i) {
        std::optional<plat::TextCandidate> candidate = plat::topTextCandidate(results, i);
        // An observation without a candidate is dropped, so there may be fewer lines than count.
        if (!candidate) continue;
        lines.push_back(lineObject(results, i, *candidate, width, height));
    }
    plat::releaseTextResults(results);
    // The "words" entry holds whole lines; the individual words are in each line's "tokens".
    return Json{{"ok", true}, {"width", width}, {"height", height}, {"words", lines}};
}

void opOcr() { succeed(runOcr()); }
