// Text recognition on Linux: Leptonica loads and enlarges images, Tesseract recognises them.
//
// Both libraries are opened with dlopen on the first request, never linked: Tesseract pulls in about
// 80 shared objects, which would cost every other operation ~35 ms per launch. Only their headers
// are used at build time. OpenMP inside Tesseract reads OMP_THREAD_LIMIT once, when it is loaded;
// spinning worker threads make recognition several times slower on small machines, so the limit is
// set before the library is opened.
//
// Tesseract's answer (pixel boxes from the top left, one string per line with a box per symbol) is
// turned into the recogniser's form: fractions of the image, origin at the bottom left, a box for
// any range of UTF-16 code units of a line.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include <allheaders.h>
#include <tesseract/capi.h>

#include "dl_table.h"
#include "platform/platform.h"

using tesseract::OEM_LSTM_ONLY;
using tesseract::PSM_SPARSE_TEXT;
using tesseract::RIL_SYMBOL;
using tesseract::RIL_TEXTLINE;
using tesseract::RIL_WORD;

namespace {

// Images above this many pixels are not decoded (a 20000 x 20000 RGBA bitmap alone is 1.6 GB);
// an enlargement beyond it is not made. 40 million pixels holds a 5K screenshot, and a 4K one twice.
constexpr int64_t MAX_PIXELS = 40'000'000;

// Page segmentation: sparse text finds every piece of text in no particular layout (menus,
// labels, buttons, columns of a window) and still joins the words of a paragraph line into lines.
// The automatic layout analysis finds little on screenshots of windows. README gives the figures.
constexpr TessPageSegMode SEGMENTATION = PSM_SPARSE_TEXT;

#define SORNEL_LEPTONICA_FUNCTIONS(X) X(setMsgSeverity) X(pixReadHeader) X(pixRead) X(pixDestroy) \
    X(pixGetWidth) X(pixGetHeight) X(pixGetDepth) X(pixGetSpp) X(pixGetColormap) X(pixConvertTo32) \
    X(pixAlphaBlendUniform) X(pixScale) X(boxCreate) X(boxDestroy) X(boxGetGeometry) \
    X(pixClipBoxToForeground)

#define SORNEL_TESSERACT_FUNCTIONS(X) X(TessBaseAPICreate) X(TessBaseAPIDelete) X(TessBaseAPIInit4) \
    X(TessBaseAPISetVariable) X(TessBaseAPISetPageSegMode) X(TessBaseAPISetImage2) \
    X(TessBaseAPISetSourceResolution) X(TessBaseAPIRecognize) X(TessBaseAPIGetIterator) \
    X(TessBaseAPIGetThresholdedImage) X(TessBaseAPIEnd) X(TessResultIteratorDelete) \
    X(TessResultIteratorGetPageIterator) X(TessResultIteratorNext) X(TessResultIteratorGetUTF8Text) \
    X(TessResultIteratorConfidence) X(TessPageIteratorIsAtBeginningOf) \
    X(TessPageIteratorBoundingBox) X(TessDeleteText)

struct Lept {
    bool ok = false;
    SORNEL_DL_MEMBERS(SORNEL_LEPTONICA_FUNCTIONS)
};

const Lept& lept() {
    static const Lept loaded = [] {
        Lept l;
        void* lib = dlopen(SORNEL_LEPTONICA_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr) return l;
        l.ok = SORNEL_DL_BIND(SORNEL_LEPTONICA_FUNCTIONS, lib, l);
        if (l.ok) l.setMsgSeverity(L_SEVERITY_NONE);
        return l;
    }();
    return loaded;
}

struct Tess {
    bool ok = false;
    SORNEL_DL_MEMBERS(SORNEL_TESSERACT_FUNCTIONS)
};

const Tess& tess() {
    static const Tess loaded = [] {
        Tess t;
        setenv("OMP_THREAD_LIMIT", "1", 1);
        void* lib = dlopen(SORNEL_TESSERACT_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr) return t;
        t.ok = SORNEL_DL_BIND(SORNEL_TESSERACT_FUNCTIONS, lib, t);
        return t;
    }();
    return loaded;
}

// The program writes nothing on standard error, but libpng, libjpeg, Leptonica and Tesseract all
// print warnings there on their own; standard error points at /dev/null while they run.
class QuietStderr {
public:
    QuietStderr() {
        saved_ = dup(STDERR_FILENO);
        int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved_ >= 0 && null >= 0) dup2(null, STDERR_FILENO);
        if (null >= 0) close(null);
    }
    ~QuietStderr() {
        if (saved_ < 0) return;
        dup2(saved_, STDERR_FILENO);
        close(saved_);
    }
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;

private:
    int saved_ = -1;
};

bool tooLarge(int64_t w, int64_t h) { return w <= 0 || h <= 0 || w > MAX_PIXELS / h; }

// UTF-16 code units of UTF-8 text: four-byte sequences are surrogate pairs.
size_t utf16Length(const char* s) {
    size_t n = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p != 0; ++p) {
        if ((*p & 0xC0) != 0x80) n += (*p >= 0xF0) ? 2 : 1;
    }
    return n;
}

// A readable file that is not a directory or a device: reading those would block or fail late.
bool regularFile(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// A decoded bitmap, or (for images too large to decode) only the size its header gives.
struct plat::TextImage {
    Pix* pix = nullptr;
    size_t width = 0;
    size_t height = 0;
};

struct Symbol {
    size_t start = 0;   // UTF-16 units into the line
    size_t length = 0;
    int left = 0, top = 0, right = 0, bottom = 0;
};

struct Line {
    std::string text;
    size_t units = 0;
    float confidence = 0;
    int left = 0, top = 0, right = 0, bottom = 0;
    std::vector<Symbol> symbols;
};

struct plat::TextResults {
    double width = 1;   // of the image recognised, in pixels
    double height = 1;
    std::vector<Line> lines;
};

namespace {

plat::NormRect normalised(const plat::TextResults* r, int left, int top, int right, int bottom) {
    return plat::NormRect{left / r->width, 1.0 - bottom / r->height, (right - left) / r->width,
                          (bottom - top) / r->height};
}

// Custom words. Tesseract's own user words barely move its LSTM recogniser (measured: none of
// a set of made-up words misread at small sizes came out differently with them), so the backend
// also applies them to what Tesseract read: a recognised word becomes the custom word it matches
// once the characters that print alike are folded together (l I 1 i | and !, O 0 and o, rn and m,
// vv and w, cl and d, 5 and S, 8 and B), letter case aside.
std::string foldLookAlikes(const std::string& word) {
    std::string lower;
    for (char c : word) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    std::string out;
    for (size_t i = 0; i < lower.size(); ++i) {
        const char c = lower[i];
        const char n = i + 1 < lower.size() ? lower[i + 1] : '\0';
        if ((c == 'r' && n == 'n') || (c == 'v' && n == 'v') || (c == 'c' && n == 'l')) {
            out += c == 'r' ? 'm' : (c == 'v' ? 'w' : 'd');
            ++i;
        } else if (c == 'i' || c == '1' || c == '|' || c == '!') {
            out += 'l';
        } else if (c == '0') {
            out += 'o';
        } else if (c == '5') {
            out += 's';
        } else if (c == '8') {
            out += 'b';
        } else {
            out += c;
        }
    }
    return out;
}

// Words of the custom vocabulary, a phrase giving each of its words.
std::vector<std::string> vocabularyWords(const std::vector<std::string>& words) {
    std::vector<std::string> out;
    for (const std::string& w : words) {
        size_t i = 0;
        while (i < w.size()) {
            size_t j = w.find_first_of(" \t\n\r\v\f", i);
            if (j == std::string::npos) j = w.size();
            if (j > i) out.push_back(w.substr(i, j - i));
            i = j + 1;
        }
    }
    return out;
}

// Tesseract reads its user words from a file; a memory file keeps them off the disk.
int customWordsFile(const std::vector<std::string>& words) {
    int fd = memfd_create("sornel-ocr-words", MFD_CLOEXEC);
    if (fd < 0) return -1;
    std::string text;
    for (const std::string& w : words) text += w + "\n";
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n <= 0) {
            close(fd);
            return -1;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return fd;
}

struct WordSymbols {
    std::string text;
    std::vector<Symbol> symbols;  // start and length relative to the word
    size_t units = 0;
};

// A word read as a custom word (after folding look-alikes) becomes that word, one box for all of it.
void applyVocabulary(WordSymbols& word, const std::vector<std::pair<std::string, std::string>>& vocabulary) {
    if (vocabulary.empty() || word.symbols.empty()) return;
    const std::string folded = foldLookAlikes(word.text);
    for (const auto& [custom, customFolded] : vocabulary) {
        if (customFolded != folded || custom == word.text) continue;
        Symbol all = word.symbols.front();
        for (const Symbol& s : word.symbols) {
            all.left = std::min(all.left, s.left);
            all.top = std::min(all.top, s.top);
            all.right = std::max(all.right, s.right);
            all.bottom = std::max(all.bottom, s.bottom);
        }
        all.start = 0;
        all.length = utf16Length(custom.c_str());
        word = WordSymbols{custom, {all}, all.length};
        return;
    }
}

// Tesseract's recogniser places characters only roughly, and now and then stretches one over the
// rest of its line (seen on small enlarged text). Such a character gets the gap between its
// neighbours instead.
void mendStretchedSymbols(std::vector<Symbol>& symbols) {
    if (symbols.size() < 3) return;
    std::vector<int> widths;
    for (const Symbol& s : symbols) widths.push_back(s.right - s.left);
    std::nth_element(widths.begin(), widths.begin() + static_cast<std::ptrdiff_t>(widths.size() / 2), widths.end());
    const int median = std::max(1, widths[widths.size() / 2]);
    for (size_t i = 0; i < symbols.size(); ++i) {
        Symbol& s = symbols[i];
        if (s.right - s.left <= 3 * median + 2) continue;
        const int left = i > 0 ? symbols[i - 1].right : s.left;
        const int right = i + 1 < symbols.size() ? symbols[i + 1].left : left + median;
        s.left = left;
        s.right = right > left ? right : left + median;
    }
}

void appendWord(Line& line, WordSymbols& word, const std::vector<std::pair<std::string, std::string>>& vocabulary) {
    mendStretchedSymbols(word.symbols);
    applyVocabulary(word, vocabulary);
    if (!line.text.empty()) {
        line.text += ' ';
        line.units += 1;
    }
    for (Symbol s : word.symbols) {
        s.start += line.units;
        line.symbols.push_back(s);
    }
    line.text += word.text;
    line.units += word.units;
    word = WordSymbols{};
}

// The recogniser's character boxes are rough, above all in height. Each is fitted to the ink
// (Tesseract's black-and-white version of the image) in its column across the whole line; the line's
// box is then that of its characters.
void fitLineToInk(Line& line, Pix* binary) {
    const Lept& lp = lept();
    int top = INT_MAX, bottom = INT_MIN;
    for (const Symbol& s : line.symbols) {
        top = std::min(top, s.top);
        bottom = std::max(bottom, s.bottom);
    }
    for (Symbol& s : line.symbols) {
        if (binary == nullptr || s.right <= s.left || bottom <= top) continue;
        BOX* column = lp.boxCreate(s.left, top, s.right - s.left, bottom - top);
        BOX* ink = nullptr;
        if (column != nullptr && lp.pixClipBoxToForeground(binary, column, nullptr, &ink) == 0 && ink != nullptr) {
            l_int32 x = 0, y = 0, w = 0, h = 0;
            lp.boxGetGeometry(ink, &x, &y, &w, &h);
            s.left = x, s.top = y, s.right = x + w, s.bottom = y + h;
        }
        if (ink != nullptr) lp.boxDestroy(&ink);
        if (column != nullptr) lp.boxDestroy(&column);
    }
    bool first = true;
    for (const Symbol& s : line.symbols) {
        if (first) {
            line.left = s.left, line.top = s.top, line.right = s.right, line.bottom = s.bottom;
            first = false;
        } else {
            line.left = std::min(line.left, s.left);
            line.top = std::min(line.top, s.top);
            line.right = std::max(line.right, s.right);
            line.bottom = std::max(line.bottom, s.bottom);
        }
    }
}

// Reads the lines, their words, symbols and boxes off Tesseract's result, in its reading order.
void collectLines(const Tess& t, TessBaseAPI* api, const std::vector<std::pair<std::string, std::string>>& vocabulary,
                  plat::TextResults* out) {
    TessResultIterator* it = t.TessBaseAPIGetIterator(api);
    if (it == nullptr) return;
    TessPageIterator* page = t.TessResultIteratorGetPageIterator(it);
    WordSymbols word;
    do {
        int l = 0, tp = 0, r = 0, b = 0;
        if (!t.TessPageIteratorBoundingBox(page, RIL_SYMBOL, &l, &tp, &r, &b)) continue;
        char* sym = t.TessResultIteratorGetUTF8Text(it, RIL_SYMBOL);
        if (sym == nullptr) continue;
        const bool newLine = t.TessPageIteratorIsAtBeginningOf(page, RIL_TEXTLINE) || out->lines.empty();
        if (newLine || t.TessPageIteratorIsAtBeginningOf(page, RIL_WORD)) {
            if (!out->lines.empty() && !word.symbols.empty()) appendWord(out->lines.back(), word, vocabulary);
        }
        if (newLine) {
            Line line;
            line.confidence = std::clamp(t.TessResultIteratorConfidence(it, RIL_TEXTLINE) / 100.0f, 0.0f, 1.0f);
            out->lines.push_back(std::move(line));
        }
        const size_t n = utf16Length(sym);
        word.symbols.push_back(Symbol{word.units, n, l, tp, r, b});
        word.text += sym;
        word.units += n;
        t.TessDeleteText(sym);
    } while (t.TessResultIteratorNext(it, RIL_SYMBOL));
    if (!out->lines.empty() && !word.symbols.empty()) appendWord(out->lines.back(), word, vocabulary);
    t.TessResultIteratorDelete(it);
    Pix* binary = t.TessBaseAPIGetThresholdedImage(api);
    for (Line& line : out->lines) fitLineToInk(line, binary);
    if (binary != nullptr) lept().pixDestroy(&binary);
}

}  // namespace

namespace plat {

TextImage* loadTextImage(const std::string& path) {
    const Lept& l = lept();
    if (!l.ok || !regularFile(path)) return nullptr;
    QuietStderr quiet;
    l_int32 format = 0, w = 0, h = 0, bps = 0, spp = 0, cmap = 0;
    if (l.pixReadHeader(path.c_str(), &format, &w, &h, &bps, &spp, &cmap) != 0 || w <= 0 || h <= 0) return nullptr;
    if (tooLarge(w, h)) return new TextImage{nullptr, static_cast<size_t>(w), static_cast<size_t>(h)};
    // A multi-page file (TIFF, GIF) gives its first page.
    Pix* pix = l.pixRead(path.c_str());
    if (pix == nullptr) return nullptr;
    // Tesseract takes 1, 8 and 32 bits per pixel without a colour map; transparent parts are
    // shown over white, as a window would show them.
    if (l.pixGetColormap(pix) != nullptr || (l.pixGetDepth(pix) != 1 && l.pixGetDepth(pix) != 8 && l.pixGetDepth(pix) != 32)) {
        Pix* rgb = l.pixConvertTo32(pix);
        l.pixDestroy(&pix);
        pix = rgb;
    }
    if (pix != nullptr && l.pixGetDepth(pix) == 32 && l.pixGetSpp(pix) == 4) {
        Pix* flat = l.pixAlphaBlendUniform(pix, 0xffffff00);
        l.pixDestroy(&pix);
        pix = flat;
    }
    if (pix == nullptr) return nullptr;
    return new TextImage{pix, static_cast<size_t>(l.pixGetWidth(pix)), static_cast<size_t>(l.pixGetHeight(pix))};
}

size_t textImageWidth(const TextImage* image) { return image->width; }
size_t textImageHeight(const TextImage* image) { return image->height; }

TextImage* enlargeTextImage(const TextImage* image, size_t width, size_t height) {
    const Lept& l = lept();
    if (image->pix == nullptr || width > INT_MAX || height > INT_MAX ||
        tooLarge(static_cast<int64_t>(width), static_cast<int64_t>(height))) {
        return nullptr;
    }
    QuietStderr quiet;
    // RGB first, so that even a one-bit image is smoothed by linear interpolation.
    Pix* rgb = l.pixConvertTo32(image->pix);
    if (rgb == nullptr) return nullptr;
    Pix* big = l.pixScale(rgb, static_cast<float>(width) / static_cast<float>(image->width),
                       static_cast<float>(height) / static_cast<float>(image->height));
    l.pixDestroy(&rgb);
    if (big == nullptr) return nullptr;
    return new TextImage{big, static_cast<size_t>(l.pixGetWidth(big)), static_cast<size_t>(l.pixGetHeight(big))};
}

void releaseTextImage(TextImage* image) {
    if (image == nullptr) return;
    if (image->pix != nullptr) lept().pixDestroy(&image->pix);
    delete image;
}

TextResults* recognizeTextIn(const TextImage* image, const TextRequest& request, std::string& error) {
    if (image->pix == nullptr) {
        error = "the image is too large (" + std::to_string(image->width) + " x " + std::to_string(image->height) +
                " pixels; at most " + std::to_string(MAX_PIXELS) + ")";
        return nullptr;
    }
    const Tess& t = tess();
    if (!t.ok) {
        error = "the Tesseract library (" SORNEL_TESSERACT_LIBRARY ") cannot be loaded";
        return nullptr;
    }
    QuietStderr quiet;
    TessBaseAPI* api = t.TessBaseAPICreate();

    // Settings read while the language data loads. Language correction is Tesseract's English
    // word lists; custom words are its user words, which the recogniser's search favours with or
    // without those lists.
    std::vector<std::string> names = {"debug_file", "load_system_dawg", "load_freq_dawg"};
    const char* onOff = request.usesLanguageCorrection ? "1" : "0";
    std::vector<std::string> values = {"/dev/null", onOff, onOff};
    int wordsFd = -1;
    if (request.customWords) {
        wordsFd = customWordsFile(vocabularyWords(*request.customWords));
        if (wordsFd >= 0) {
            names.push_back("user_words_file");
            values.push_back("/proc/self/fd/" + std::to_string(wordsFd));
        }
    }
    std::vector<char*> nameArgs, valueArgs;
    for (std::string& n : names) nameArgs.push_back(n.data());
    for (std::string& v : values) valueArgs.push_back(v.data());
    const int initStatus = t.TessBaseAPIInit4(api, nullptr, "eng", OEM_LSTM_ONLY, nullptr, 0, nameArgs.data(), valueArgs.data(),
                                  nameArgs.size(), 0);
    if (wordsFd >= 0) close(wordsFd);
    if (initStatus != 0) {
        t.TessBaseAPIDelete(api);
        error = "Tesseract cannot load its English data (tesseract-ocr-eng)";
        return nullptr;
    }
    t.TessBaseAPISetPageSegMode(api, SEGMENTATION);
    // The accurate level also reads light text on dark ground (selected items, dark themes), which
    // costs a second pass over every line that reads poorly; the fast level takes the first reading.
    t.TessBaseAPISetVariable(api, "tessedit_do_invert", request.level == RecognitionLevel::accurate ? "1" : "0");
    t.TessBaseAPISetImage2(api, image->pix);
    // Screens have no print resolution; 70 is what Tesseract assumes anyway, minus the warning.
    t.TessBaseAPISetSourceResolution(api, 70);
    if (t.TessBaseAPIRecognize(api, nullptr) != 0) {
        t.TessBaseAPIEnd(api);
        t.TessBaseAPIDelete(api);
        error = "Tesseract could not recognise the image";
        return nullptr;
    }
    auto* results = new TextResults;
    results->width = static_cast<double>(image->width);
    results->height = static_cast<double>(image->height);
    std::vector<std::pair<std::string, std::string>> vocabulary;
    if (request.customWords) {
        for (std::string& w : vocabularyWords(*request.customWords)) vocabulary.emplace_back(w, foldLookAlikes(w));
    }
    collectLines(t, api, vocabulary, results);
    t.TessBaseAPIEnd(api);
    t.TessBaseAPIDelete(api);
    return results;
}

size_t textObservationCount(const TextResults* results) { return results->lines.size(); }

NormRect textObservationBox(const TextResults* results, size_t i) {
    const Line& line = results->lines[i];
    return normalised(results, line.left, line.top, line.right, line.bottom);
}

std::optional<TextCandidate> topTextCandidate(const TextResults* results, size_t i) {
    return TextCandidate{results->lines[i].text, results->lines[i].confidence};
}

std::optional<NormRect> textRangeBox(const TextResults* results, size_t i, size_t start, size_t length) {
    const Line& line = results->lines[i];
    if (length == 0 || start > line.units || length > line.units - start) return std::nullopt;
    bool any = false;
    int left = INT_MAX, top = INT_MAX, right = INT_MIN, bottom = INT_MIN;
    for (const Symbol& s : line.symbols) {
        if (s.start + s.length <= start || s.start >= start + length) continue;
        any = true;
        left = std::min(left, s.left);
        top = std::min(top, s.top);
        right = std::max(right, s.right);
        bottom = std::max(bottom, s.bottom);
    }
    if (!any) return std::nullopt;
    return normalised(results, left, top, right, bottom);
}

void releaseTextResults(TextResults* results) { delete results; }

}  // namespace plat
