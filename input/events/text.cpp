#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include "events/events.h"

std::u16string toUtf16(std::string_view utf8) {
    std::u16string out(utf8.size(), u'\0');  // never more units than bytes
    int32_t len = 0;
    UErrorCode err = U_ZERO_ERROR;
    u_strFromUTF8WithSub(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()), &len,
                         utf8.data(), static_cast<int32_t>(utf8.size()), 0xFFFD, nullptr, &err);
    out.resize(U_SUCCESS(err) ? static_cast<size_t>(len) : 0);
    return out;
}

std::string toUtf8(std::u16string_view u16) {
    std::string out(u16.size() * 3, '\0');
    int32_t len = 0;
    UErrorCode err = U_ZERO_ERROR;
    u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &len,
                       reinterpret_cast<const UChar*>(u16.data()), static_cast<int32_t>(u16.size()), 0xFFFD,
                       nullptr, &err);
    out.resize(U_SUCCESS(err) ? static_cast<size_t>(len) : 0);
    return out;
}

std::u16string lowerCase(std::u16string_view s) {
    // Full lowercasing can lengthen a string (U+0130 becomes i + combining dot): ask for the size.
    UErrorCode err = U_ZERO_ERROR;
    const UChar* src = reinterpret_cast<const UChar*>(s.data());
    int32_t need = u_strToLower(nullptr, 0, src, static_cast<int32_t>(s.size()), "", &err);
    std::u16string out(static_cast<size_t>(need), u'\0');
    err = U_ZERO_ERROR;
    u_strToLower(reinterpret_cast<UChar*>(out.data()), need, src, static_cast<int32_t>(s.size()), "", &err);
    return U_SUCCESS(err) ? out : std::u16string(s);
}

static std::u16string decomposed(std::u16string_view s) {
    UErrorCode err = U_ZERO_ERROR;
    const UNormalizer2* nfd = unorm2_getNFDInstance(&err);
    if (U_FAILURE(err)) return std::u16string(s);
    const UChar* src = reinterpret_cast<const UChar*>(s.data());
    int32_t need = unorm2_normalize(nfd, src, static_cast<int32_t>(s.size()), nullptr, 0, &err);
    std::u16string out(static_cast<size_t>(need), u'\0');
    err = U_ZERO_ERROR;
    unorm2_normalize(nfd, src, static_cast<int32_t>(s.size()), reinterpret_cast<UChar*>(out.data()), need, &err);
    return U_SUCCESS(err) ? out : std::u16string(s);
}

bool canonicallyEqual(std::u16string_view a, std::u16string_view b) {
    return a == b || decomposed(a) == decomposed(b);
}
