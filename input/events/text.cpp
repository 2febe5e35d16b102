// Unicode text handling. ICU is opened on first use, not linked: loading it costs about 3 ms, more
// than a whole "version" run, and ASCII-only text never needs it.
#include <dlfcn.h>
#include <unicode/ubrk.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/uvernum.h>

#include "events/events.h"
#include "utf16.h"

namespace {

#define SORNEL_STR2(x) #x
#define SORNEL_STR(x) SORNEL_STR2(x)

#if defined(__APPLE__)
// The system's ICU; its entry points carry no version suffix (the build sets U_DISABLE_RENAMING).
#define SORNEL_ICU_LIBRARY "/usr/lib/libicucore.A.dylib"
#endif
// Elsewhere the build names the library, as it also makes its package a dependency.

// ICU's headers rename every entry point with the version suffix (u_strToLower_72); the same
// macros give the exported names to look up.
struct Icu {
    decltype(&u_strToLower) toLower = nullptr;
    decltype(&unorm2_getNFDInstance) nfdInstance = nullptr;
    decltype(&unorm2_normalize) normalize = nullptr;
    decltype(&ubrk_open) brkOpen = nullptr;
    decltype(&ubrk_next) brkNext = nullptr;
    decltype(&ubrk_close) brkClose = nullptr;
    bool ok = false;
};

template <typename F>
void bind(void* lib, F& fn, const char* name, bool& ok) {
    fn = reinterpret_cast<F>(dlsym(lib, name));
    ok = ok && fn != nullptr;
}

const Icu& icuLib() {
    static const Icu loaded = [] {
        Icu i;
        void* lib = dlopen(SORNEL_ICU_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr) return i;
        bool ok = true;
        bind(lib, i.toLower, SORNEL_STR(u_strToLower), ok);
        bind(lib, i.nfdInstance, SORNEL_STR(unorm2_getNFDInstance), ok);
        bind(lib, i.normalize, SORNEL_STR(unorm2_normalize), ok);
        bind(lib, i.brkOpen, SORNEL_STR(ubrk_open), ok);
        bind(lib, i.brkNext, SORNEL_STR(ubrk_next), ok);
        bind(lib, i.brkClose, SORNEL_STR(ubrk_close), ok);
        i.ok = ok;
        return i;
    }();
    return loaded;
}

template <typename CharT>
bool isAscii(std::basic_string_view<CharT> s) {
    for (CharT c : s) {
        if (static_cast<uint32_t>(c) >= 0x80) return false;
    }
    return true;
}

const UChar* uc(std::u16string_view s) { return reinterpret_cast<const UChar*>(s.data()); }
int32_t len32(size_t n) { return static_cast<int32_t>(n); }

}  // namespace

std::u16string toUtf16(std::string_view utf8) { return sornel::utf8ToUtf16(utf8); }

std::string toUtf8(std::u16string_view u16) { return sornel::utf16ToUtf8(u16); }

bool isUnicodeWhitespace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::u16string lowerCase(std::u16string_view s) {
    if (isAscii(s)) {
        std::u16string out(s);
        for (char16_t& c : out) {
            if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
        }
        return out;
    }
    if (!icuLib().ok) return std::u16string(s);
    // Full lowercasing can lengthen a string (U+0130 becomes i + combining dot): ask for the size.
    UErrorCode err = U_ZERO_ERROR;
    int32_t need = icuLib().toLower(nullptr, 0, uc(s), len32(s.size()), "", &err);
    std::u16string out(static_cast<size_t>(need), u'\0');
    err = U_ZERO_ERROR;
    icuLib().toLower(reinterpret_cast<UChar*>(out.data()), need, uc(s), len32(s.size()), "", &err);
    return U_SUCCESS(err) ? out : std::u16string(s);
}

static std::u16string decomposed(std::u16string_view s) {
    UErrorCode err = U_ZERO_ERROR;
    const UNormalizer2* nfd = icuLib().nfdInstance(&err);
    if (U_FAILURE(err)) return std::u16string(s);
    int32_t need = icuLib().normalize(nfd, uc(s), len32(s.size()), nullptr, 0, &err);
    std::u16string out(static_cast<size_t>(need), u'\0');
    err = U_ZERO_ERROR;
    icuLib().normalize(nfd, uc(s), len32(s.size()), reinterpret_cast<UChar*>(out.data()), need, &err);
    return U_SUCCESS(err) ? out : std::u16string(s);
}

bool canonicallyEqual(std::u16string_view a, std::u16string_view b) {
    if (a == b) return true;
    // ASCII has no decompositions; two different ASCII strings are never equivalent.
    if ((isAscii(a) && isAscii(b)) || !icuLib().ok) return false;
    return decomposed(a) == decomposed(b);
}

std::vector<std::u16string_view> graphemeClusters(std::u16string_view text) {
    std::vector<std::u16string_view> out;
    if (isAscii(text)) {
        // In ASCII only CR LF joins two code points into one character.
        for (size_t i = 0; i < text.size(); ++i) {
            size_t n = (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ? 2 : 1;
            out.push_back(text.substr(i, n));
            i += n - 1;
        }
        return out;
    }
    if (!icuLib().ok) {
        for (size_t i = 0; i < text.size(); ++i) out.push_back(text.substr(i, 1));
        return out;
    }
    UErrorCode err = U_ZERO_ERROR;
    UBreakIterator* it = icuLib().brkOpen(UBRK_CHARACTER, "", uc(text), len32(text.size()), &err);
    if (U_FAILURE(err) || it == nullptr) return {text};
    int32_t start = 0;
    for (int32_t end = icuLib().brkNext(it); end != UBRK_DONE; end = icuLib().brkNext(it)) {
        out.push_back(text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start)));
        start = end;
    }
    icuLib().brkClose(it);
    return out;
}
