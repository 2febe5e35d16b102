// Text recognition on Linux: Leptonica loads and enlarges images, Tesseract recognises them.
//
// Both libraries are opened with dlopen on the first request, never linked: Tesseract pulls in about
// 80 shared objects, which would cost every other operation ~35 ms per launch. Only their headers
// are used at build time. OpenMP inside Tesseract reads OMP_THREAD_LIMIT once, when it is loaded;
// spinning worker threads make recognition several times slower on small machines, so the limit is
// set before the library is opened.
//
// Recognition runs in a child process, which sends its answer back through a pipe: Tesseract looks
// at its cancel callback only between words, not while it analyses the page layout or finishes
// (seconds on a large image), and a stopped run must end at once. The parent kills the child on a
// stop. The image is shared with the child by fork, not copied. The child has the image enlarged
// and its grounds mapped in a process of its own while it reads Tesseract's data, and a large image
// read in bands by processes of its own; they die with it.
//
// Tesseract's answer (pixel boxes from the top left, one string per line with a box per symbol) is
// turned into the recogniser's form: fractions of the image, origin at the bottom left, a box for
// any range of UTF-16 code units of a line.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <allheaders.h>
#include <tesseract/capi.h>

#include "dl_table.h"
#include "platform/platform.h"
#include "utf16.h"

using tesseract::OEM_LSTM_ONLY;
using tesseract::PSM_SINGLE_CHAR;
using tesseract::PSM_SINGLE_LINE;
using tesseract::PSM_SPARSE_TEXT;
using tesseract::RIL_SYMBOL;
using tesseract::RIL_TEXTLINE;
using tesseract::RIL_WORD;

namespace {

// Images above this many pixels are not decoded (a 20000 x 20000 RGBA bitmap alone is 1.6 GB);
// an enlargement beyond it is not made. 40 million pixels holds a 5K screenshot, and a 4K one twice.
constexpr int64_t MAX_PIXELS = 40'000'000;
// Tesseract keeps coordinates in 16 bits: a side longer than this is recognised in tiles, and an
// enlargement is not made beyond it.
constexpr int64_t MAX_SIDE = 32767;

// Page segmentation: sparse text finds every piece of text in no particular layout (menus,
// labels, buttons, columns of a window) and still joins the words of a paragraph line into lines.
// The automatic layout analysis finds little on screenshots of windows. README gives the figures.
constexpr TessPageSegMode SEGMENTATION = PSM_SPARSE_TEXT;

#define SORNEL_LEPTONICA_FUNCTIONS(X) X(setMsgSeverity) X(findFileFormat) X(pixReadHeader) X(pixRead) X(pixDestroy) \
    X(pixGetWidth) X(pixGetHeight) X(pixGetDepth) X(pixGetSpp) X(pixGetColormap) X(pixConvertTo32) \
    X(pixAlphaBlendUniform) X(pixScaleGeneral) X(boxCreate) X(boxDestroy) X(boxGetGeometry) \
    X(pixClipBoxToForeground) X(pixConvertTo8) X(pixThresholdToBinary) X(pixOpenCompBrick) X(pixConnComp) \
    X(boxaGetCount) X(boxaGetBoxGeometry) X(boxaDestroy) X(pixCountPixelsInRect) X(pixGetData) X(pixGetWpl) \
    X(pixGetPixel) X(pixInvert) X(pixClipRectangle) X(pixCreate) X(pixHolesByFilling) X(pixOr) X(pixErodeBrick) \
    X(pixaGetCount) X(pixaGetPix) X(pixaGetBoxGeometry) X(pixaDestroy) X(pixSubtract) X(pixDilateBrick) X(pixSeedfillBinary)

#define SORNEL_TESSERACT_FUNCTIONS(X) X(TessBaseAPICreate) X(TessBaseAPIDelete) X(TessBaseAPIInit4) \
    X(TessBaseAPISetVariable) X(TessBaseAPISetPageSegMode) X(TessBaseAPISetImage2) X(TessBaseAPISetRectangle) \
    X(TessBaseAPIGetUTF8Text) X(TessBaseAPIMeanTextConf) \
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

// A readable file that is not a directory or a device: reading those would block or fail late.
bool regularFile(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The size of an image as its decoder will allocate it, read from the file's own structure.
struct HeaderSize {
    int64_t width = 0;
    int64_t height = 0;
    int64_t pixels = 0;  // what decoding allocates, in pixels: for a GIF, all of its frames
    int frames = 1;
};

uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Skips a run of GIF data sub-blocks up to its empty one; false at the end of the file.
bool skipGifSubBlocks(FILE* f) {
    for (;;) {
        int n = std::fgetc(f);
        if (n == EOF) return false;
        if (n == 0) return true;
        if (std::fseek(f, n, SEEK_CUR) != 0) return false;
    }
}

// Leptonica has no header reader for GIF: it decodes the file, every frame of it at once (giflib's
// slurp), to tell the size. Walking the blocks gives each frame's size without decoding anything.
bool gifSize(FILE* f, HeaderSize& out) {
    unsigned char head[13];
    if (std::fread(head, 1, sizeof head, f) != sizeof head || std::memcmp(head, "GIF", 3) != 0) return false;
    if ((head[10] & 0x80) != 0 && std::fseek(f, 3L << ((head[10] & 7) + 1), SEEK_CUR) != 0) return false;
    out = HeaderSize{0, 0, 0, 0};
    for (;;) {
        int block = std::fgetc(f);
        if (block == 0x2C) {  // image descriptor
            unsigned char d[9];
            if (std::fread(d, 1, sizeof d, f) != sizeof d) break;
            const int64_t w = le16(d + 4), h = le16(d + 6);
            if (out.frames++ == 0) out.width = w, out.height = h;
            out.pixels += w * h;
            if ((d[8] & 0x80) != 0 && std::fseek(f, 3L << ((d[8] & 7) + 1), SEEK_CUR) != 0) break;
            if (std::fgetc(f) == EOF || !skipGifSubBlocks(f)) break;  // code size, then the data
        } else if (block == 0x21) {  // extension: its label, then its data
            if (std::fgetc(f) == EOF || !skipGifSubBlocks(f)) break;
        } else {
            break;  // the trailer, the end of the file, or damage: the decoder stops there too
        }
    }
    return out.frames > 0;
}

// BMP: Leptonica's header reader decodes the file too. Width and height follow the file header;
// the classic headers hold them in 32 bits (a negative height is a top-down image), the old OS/2
// one in 16.
bool bmpSize(FILE* f, HeaderSize& out) {
    unsigned char h[26];
    if (std::fread(h, 1, sizeof h, f) != sizeof h || h[0] != 'B' || h[1] != 'M') return false;
    const uint32_t infoSize = h[14] | (h[15] << 8) | (h[16] << 16) | (static_cast<uint32_t>(h[17]) << 24);
    if (infoSize == 12) {
        out.width = le16(h + 18), out.height = le16(h + 20);
    } else {
        auto i32 = [&](int at) {
            return static_cast<int32_t>(h[at] | (h[at + 1] << 8) | (h[at + 2] << 16) | (static_cast<uint32_t>(h[at + 3]) << 24));
        };
        out.width = i32(18), out.height = i32(22);
        if (out.height < 0) out.height = -out.height;
    }
    out.pixels = out.width * out.height;
    return true;
}

// Width and height from the file's header, never from decoding it.
bool headerSize(const std::string& path, HeaderSize& out) {
    const Lept& l = lept();
    l_int32 format = IFF_UNKNOWN;
    if (l.findFileFormat(path.c_str(), &format) != 0) return false;
    if (format == IFF_GIF || format == IFF_BMP) {
        FILE* f = std::fopen(path.c_str(), "rbe");
        if (f == nullptr) return false;
        const bool ok = format == IFF_GIF ? gifSize(f, out) : bmpSize(f, out);
        std::fclose(f);
        return ok && out.width > 0 && out.height > 0;
    }
    l_int32 w = 0, h = 0, bps = 0, spp = 0, cmap = 0;
    if (l.pixReadHeader(path.c_str(), &format, &w, &h, &bps, &spp, &cmap) != 0 || w <= 0 || h <= 0) return false;
    out = HeaderSize{w, h, static_cast<int64_t>(w) * h, 1};
    return true;
}

}  // namespace

// A decoded bitmap; or an enlargement of one, made only where it is recognised; or, for an image
// that is not decoded, its size and the reason.
struct plat::TextImage {
    Pix* pix = nullptr;           // owned
    const Pix* source = nullptr;  // an enlargement's loaded image (owned by that image)
    size_t width = 0;
    size_t height = 0;
    std::string refusal;
};

struct Symbol {
    size_t start = 0;   // UTF-16 units into the line
    size_t length = 0;
    int left = 0, top = 0, right = 0, bottom = 0;
    bool written = false;  // a letter or a digit (not sent back: only the recognising side asks)
    int wordConf = 100;    // the recogniser's confidence in the symbol's word, 0..100
    bool capital = false;  // a capital, a digit or a small letter with an ascender
    char letter = 0;       // the character read, when it is one ASCII letter or digit on its own
};

// The letters and digits as tall as capitals.
const char* const CAPITAL_HEIGHT = "ABCDEFGHIJKLMNOPRSTUVWXYZbdfhklt0123456789";

// The signs the recogniser gives beyond ASCII that are no letters: Latin-1's signs (U+00A1 to
// U+00BF, "\u00a5", "\u00a9", "\u00ae", "\u00b0"), "\u00d7" and "\u00f7", and the punctuation, currency
// and other signs of U+2000 to U+2BFF (dashes, quotes, bullets, arrows, shapes).
bool symbolSign(const char* sym) {
    const auto* u = reinterpret_cast<const unsigned char*>(sym);
    if (u[0] == 0xC2 && u[1] >= 0xA1 && u[1] <= 0xBF) return true;
    if (u[0] == 0xC3 && (u[1] == 0x97 || u[1] == 0xB7)) return true;
    return u[0] == 0xE2 && u[1] >= 0x80 && u[1] <= 0xAF;
}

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

// The k-th smallest of the values, which are reordered; there must be more than k.
int nthSmallest(std::vector<int>& v, size_t k) {
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
    return v[k];
}

int median(std::vector<int>& v) { return nthSmallest(v, v.size() / 2); }

// A character read alone that is as tall as a capital.
bool capitalHeight(char letter) { return letter != '\0' && std::strchr(CAPITAL_HEIGHT, letter) != nullptr; }

// A box in pixels, right and bottom edges outside it.
struct InkBox {
    int left = 0, top = 0, right = 0, bottom = 0;
};

// A copy of a box of the image; null when it cannot be made.
Pix* cutOut(Pix* pix, int left, int top, int width, int height) {
    const Lept& lp = lept();
    BOX* box = lp.boxCreate(left, top, width, height);
    Pix* cut = box != nullptr ? lp.pixClipRectangle(pix, box, nullptr) : nullptr;
    if (box != nullptr) lp.boxDestroy(&box);
    return cut;
}

// The box of the ink (one bit) within a box of the image; none when it holds none.
std::optional<InkBox> inkWithin(Pix* bits, int left, int top, int width, int height) {
    const Lept& lp = lept();
    BOX* box = lp.boxCreate(left, top, width, height);
    BOX* ink = nullptr;
    std::optional<InkBox> found;
    if (box != nullptr && lp.pixClipBoxToForeground(bits, box, nullptr, &ink) == 0 && ink != nullptr) {
        l_int32 x = 0, y = 0, w = 0, h = 0;
        lp.boxGetGeometry(ink, &x, &y, &w, &h);
        found = InkBox{x, y, x + w, y + h};
    }
    if (ink != nullptr) lp.boxDestroy(&ink);
    if (box != nullptr) lp.boxDestroy(&box);
    return found;
}

// The boxes of the stretches of ink (8-connected) of a one-bit image, moved by dx, dy.
std::vector<InkBox> inkStretches(Pix* bits, int dx, int dy) {
    const Lept& lp = lept();
    std::vector<InkBox> out;
    BOXA* boxes = lp.pixConnComp(bits, nullptr, 8);
    for (int i = 0; boxes != nullptr && i < lp.boxaGetCount(boxes); ++i) {
        l_int32 x = 0, y = 0, w = 0, h = 0;
        lp.boxaGetBoxGeometry(boxes, i, &x, &y, &w, &h);
        out.push_back(InkBox{dx + x, dy + y, dx + x + w, dy + y + h});
    }
    if (boxes != nullptr) lp.boxaDestroy(&boxes);
    return out;
}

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
    // Single characters first, so that a pair is found whichever of its look-alikes was read ("ci"
    // and "cl" both fold to "d").
    std::string single;
    for (char c : word) {
        c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
        if (c == 'i' || c == '1' || c == '|' || c == '!') {
            single += 'l';
        } else if (c == '0') {
            single += 'o';
        } else if (c == '5') {
            single += 's';
        } else if (c == '8') {
            single += 'b';
        } else {
            single += c;
        }
    }
    std::string out;
    for (size_t i = 0; i < single.size(); ++i) {
        const char c = single[i];
        const char n = i + 1 < single.size() ? single[i + 1] : '\0';
        if ((c == 'r' && n == 'n') || (c == 'v' && n == 'v') || (c == 'c' && n == 'l')) {
            out += c == 'r' ? 'm' : (c == 'v' ? 'w' : 'd');
            ++i;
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

bool hasLetter(const std::string& s) {
    return std::any_of(s.begin(), s.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || static_cast<unsigned char>(c) >= 0x80;
    });
}

// A word read as a custom word (after folding look-alikes) becomes that word, one box for all of it.
// Folding may make a word out of letters that were misread as digits, but a number read as one
// ("505", "10") stays a number: it is never turned into letters ("SOS", "IO").
void applyVocabulary(WordSymbols& word, const std::vector<std::pair<std::string, std::string>>& vocabulary) {
    if (vocabulary.empty() || word.symbols.empty()) return;
    const std::string folded = foldLookAlikes(word.text);
    const bool number = !hasLetter(word.text);
    for (const auto& [custom, customFolded] : vocabulary) {
        if (customFolded != folded || custom == word.text || (number && hasLetter(custom))) continue;
        Symbol all = word.symbols.front();
        for (const Symbol& s : word.symbols) {
            all.left = std::min(all.left, s.left);
            all.top = std::min(all.top, s.top);
            all.right = std::max(all.right, s.right);
            all.bottom = std::max(all.bottom, s.bottom);
        }
        all.start = 0;
        all.length = sornel::utf16Length(custom);
        all.letter = 0;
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
    const int typical = std::max(1, median(widths));
    for (size_t i = 0; i < symbols.size(); ++i) {
        Symbol& s = symbols[i];
        if (s.right - s.left <= 3 * typical + 2) continue;
        const int left = i > 0 ? symbols[i - 1].right : s.left;
        const int right = i + 1 < symbols.size() ? symbols[i + 1].left : left + typical;
        s.left = left;
        s.right = right > left ? right : left + typical;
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
    int top = INT_MAX, bottom = INT_MIN;
    for (const Symbol& s : line.symbols) {
        top = std::min(top, s.top);
        bottom = std::max(bottom, s.bottom);
    }
    for (Symbol& s : line.symbols) {
        if (binary == nullptr || s.right <= s.left || bottom <= top) continue;
        if (std::optional<InkBox> ink = inkWithin(binary, s.left, top, s.right - s.left, bottom - top)) {
            s.left = ink->left, s.top = ink->top, s.right = ink->right, s.bottom = ink->bottom;
        }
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

// The byte at which a UTF-16 offset into a UTF-8 string starts, counted as utf16Length counts.
size_t byteOfUnit(const std::string& text, size_t unit) {
    size_t at = 0;
    for (size_t units = 0; at < text.size() && units < unit;) units += sornel::nextCodePoint(text, at) >= 0x10000 ? 2 : 1;
    return at;
}

// Letters whose small and capital forms differ in height alone, or nearly ("p" and "P" also in
// where they sit). Tesseract's recogniser now and then gives the wrong one on small text ("Page 2"
// for "page 2", "sans" for "Sans"), which the ink tells: the letter reaches the height of the
// line's capitals or stops at that of its small letters. A capital read from small ink becomes a
// small letter; a small letter read from tall ink becomes a capital only where it opens a word (the
// rest of a word is small letters far more often than not). Lines that show no small letter or no
// capital of their own decide nothing.
//
// The recogniser's boxes are too rough for heights (a box may hold one side of a "C", or take in
// the ascender of the "h" after a "c"): each letter is measured on the stretch of ink (8-connected)
// its box overlaps most. Where letters touch, that stretch holds both; a capital's ink spans at
// least half its width above the small letters' height, a neighbour's stem does not.
void mendLetterCase(Line& line, Pix* binary) {
    constexpr const char* SAME_SHAPE = "CcOoPpSsUuVvWwXxYyZz";
    constexpr const char* SMALL = "aegmnqr";  // as tall as an x, and never mended
    constexpr const char* TALL = "ABDEFGHKLMNRTbdhkl0123456789";
    const Lept& lp = lept();
    auto mendable = [&](const Symbol& s) { return s.letter != 0 && std::strchr(SAME_SHAPE, s.letter) != nullptr; };
    if (binary == nullptr || line.right <= line.left || line.bottom <= line.top ||
        std::none_of(line.symbols.begin(), line.symbols.end(), mendable)) {
        return;
    }
    // The stretches of ink within the line's box.
    std::vector<InkBox> boxes;
    if (Pix* ink = cutOut(binary, line.left, line.top, line.right - line.left, line.bottom - line.top)) {
        boxes = inkStretches(ink, line.left, line.top);
        lp.pixDestroy(&ink);
    }
    // The stretch of ink a letter's box overlaps most, when the box covers most of it: small serif
    // text runs into whole words, and a box may sit beside its letter.
    auto partOf = [&](const Symbol& s) -> const InkBox* {
        const InkBox* best = nullptr;
        int most = 0;
        for (const InkBox& p : boxes) {
            const int overlap = std::min(s.right, p.right) - std::max(s.left, p.left);
            if (overlap > most) most = overlap, best = &p;
        }
        return best != nullptr && 2 * most >= best->right - best->left ? best : nullptr;
    };
    std::vector<int> small, tall, baseline;
    for (const Symbol& s : line.symbols) {
        const InkBox* p = s.letter != 0 ? partOf(s) : nullptr;
        if (p == nullptr) continue;
        if (std::strchr(SMALL, s.letter) != nullptr) small.push_back(p->top);
        if (std::strchr("aemnr", s.letter) != nullptr) baseline.push_back(p->bottom);
        if (std::strchr(TALL, s.letter) != nullptr) tall.push_back(p->top);
    }
    if (small.empty() || tall.empty() || baseline.empty()) return;
    const int xTop = median(small), capTop = median(tall), gap = xTop - capTop, xHeight = median(baseline) - xTop;
    for (size_t i = 0; i < line.symbols.size() && gap >= 2; ++i) {
        Symbol& s = line.symbols[i];
        const InkBox* p = mendable(s) ? partOf(s) : nullptr;
        // Faint text can break into pieces (one side of a "C"), touching letters join: a stretch
        // narrower than half a small letter or wider than two tells nothing.
        if (p == nullptr || 2 * (p->right - p->left) < xHeight || p->right - p->left > 2 * xHeight) continue;
        const bool upper = std::isupper(static_cast<unsigned char>(s.letter)) != 0;
        const size_t at = byteOfUnit(line.text, s.start);
        const bool opensWord = at == 0 || line.text[at - 1] == ' ';
        char mended = s.letter;
        if (upper && 4 * (p->top - capTop) >= 3 * gap) mended = static_cast<char>(std::tolower(s.letter));
        if (!upper && opensWord && 4 * (xTop - p->top) >= 3 * gap) {
            const std::optional<InkBox> high = inkWithin(binary, p->left, capTop, p->right - p->left, std::max(1, gap / 2));
            if (high && 2 * (high->right - high->left) >= p->right - p->left) mended = static_cast<char>(std::toupper(s.letter));
        }
        if (mended == s.letter || at >= line.text.size() || line.text[at] != s.letter) continue;
        line.text[at] = mended;
        s.letter = mended;
        s.capital = capitalHeight(mended);
    }
}

// Reading order. Sparse-text segmentation gives lines row by row across the whole image, which
// interleaves the lines of side-by-side columns. Lines are put in the order a person reads them:
// rows (bands of lines that overlap vertically) from the top; a run of rows that share a gutter (an
// empty vertical strip no line of them crosses, at least 0.8 of a line high wide), with no more than
// three lines' height between rows, is read column by column, each column in the same way; lines of
// one row without a gutter between them, from the left.
struct Interval {
    int from = 0, to = 0;
};

int medianHeight(const std::vector<const Line*>& lines) {
    std::vector<int> h;
    for (const Line* l : lines) h.push_back(l->bottom - l->top);
    return std::max(1, median(h));
}

// The empty vertical strips between a band's lines, at least minWidth wide.
std::vector<Interval> gutters(const std::vector<const Line*>& band, int minWidth) {
    std::vector<Interval> spans;
    for (const Line* l : band) spans.push_back({l->left, l->right});
    std::sort(spans.begin(), spans.end(), [](const Interval& a, const Interval& b) { return a.from < b.from; });
    std::vector<Interval> out;
    int reach = spans.front().to;
    for (const Interval& sp : spans) {
        if (sp.from - reach >= minWidth) out.push_back({reach, sp.from});
        reach = std::max(reach, sp.to);
    }
    return out;
}

// What is left of the gutters once a band's lines are laid over them: each keeps its widest free
// part, if that is still wide enough.
std::vector<Interval> narrowGutters(const std::vector<Interval>& gs, const std::vector<const Line*>& band, int minWidth) {
    std::vector<Interval> out;
    for (const Interval& g : gs) {
        std::vector<Interval> free{g};
        for (const Line* l : band) {
            std::vector<Interval> next;
            for (const Interval& f : free) {
                if (l->right <= f.from || l->left >= f.to) {
                    next.push_back(f);
                    continue;
                }
                if (l->left > f.from) next.push_back({f.from, l->left});
                if (l->right < f.to) next.push_back({l->right, f.to});
            }
            free = std::move(next);
        }
        Interval best{0, -1};
        for (const Interval& f : free) {
            if (f.to - f.from > best.to - best.from) best = f;
        }
        if (best.to - best.from >= minWidth) out.push_back(best);
    }
    return out;
}

void readingOrder(std::vector<const Line*> lines, std::vector<const Line*>& out) {
    if (lines.size() <= 1) {
        out.insert(out.end(), lines.begin(), lines.end());
        return;
    }
    const int h = medianHeight(lines);
    const int minGutter = std::max(4, h * 4 / 5);
    std::stable_sort(lines.begin(), lines.end(), [](const Line* a, const Line* b) { return a->top < b->top; });
    std::vector<std::vector<const Line*>> bands;
    int bottom = INT_MIN;
    for (const Line* l : lines) {
        if (bands.empty() || l->top >= bottom) bands.emplace_back();
        bands.back().push_back(l);
        bottom = std::max(bands.back().size() == 1 ? INT_MIN : bottom, l->bottom);
    }
    size_t b = 0;
    while (b < bands.size()) {
        std::vector<Interval> gs = gutters(bands[b], minGutter);
        size_t end = b + 1;
        while (!gs.empty() && end < bands.size()) {
            // A row far below the last (more than a blank line or two) starts something else.
            int lastBottom = INT_MIN;
            for (const Line* l : bands[end - 1]) lastBottom = std::max(lastBottom, l->bottom);
            if (bands[end].front()->top - lastBottom > 3 * h) break;
            std::vector<Interval> kept = narrowGutters(gs, bands[end], minGutter);
            if (kept.empty()) break;
            gs = std::move(kept);
            ++end;
        }
        if (gs.empty()) {
            // One row: from the left, lines well above or below each other from the top.
            std::vector<const Line*> row = bands[b];
            std::stable_sort(row.begin(), row.end(), [&](const Line* x, const Line* y) {
                const int dy = (x->top + x->bottom) / 2 - (y->top + y->bottom) / 2;
                if (dy > h / 2 || dy < -h / 2) return dy < 0;
                return x->left < y->left;
            });
            out.insert(out.end(), row.begin(), row.end());
            ++b;
            continue;
        }
        // Columns between the gutters, left to right, each read in the same way.
        std::sort(gs.begin(), gs.end(), [](const Interval& x, const Interval& y) { return x.from < y.from; });
        std::vector<std::vector<const Line*>> columns(gs.size() + 1);
        for (size_t k = b; k < end; ++k) {
            for (const Line* l : bands[k]) {
                size_t c = 0;
                while (c < gs.size() && l->left >= gs[c].to) ++c;
                columns[c].push_back(l);
            }
        }
        for (auto& column : columns) readingOrder(std::move(column), out);
        b = end;
    }
}

void putInReadingOrder(std::vector<Line>& lines) {
    std::vector<const Line*> all;
    for (const Line& l : lines) all.push_back(&l);
    std::vector<const Line*> order;
    readingOrder(all, order);
    std::vector<Line> sorted;
    sorted.reserve(lines.size());
    for (const Line* l : order) sorted.push_back(*l);
    lines = std::move(sorted);
}

// A line's words, each with its symbols and the height of its ink.
struct LineWord {
    std::string text;
    size_t units = 0;  // UTF-16 units into the line
    size_t length = 0;
    std::vector<Symbol> symbols;
    bool written = false;
    int top = INT_MAX, bottom = INT_MIN;
};

std::vector<LineWord> wordsOf(const Line& line) {
    std::vector<LineWord> words;
    size_t at = 0, units = 0;  // bytes and UTF-16 units into the line's text
    while (at <= line.text.size()) {
        size_t end = line.text.find(' ', at);
        if (end == std::string::npos) end = line.text.size();
        LineWord w;
        w.text = line.text.substr(at, end - at);
        w.units = units;
        w.length = sornel::utf16Length(w.text);
        units += w.length + 1;
        at = end + 1;
        for (const Symbol& s : line.symbols) {
            if (s.start < w.units || s.start >= w.units + w.length) continue;
            w.symbols.push_back(s);
            w.written = w.written || s.written;
            w.top = std::min(w.top, s.top);
            w.bottom = std::max(w.bottom, s.bottom);
        }
        if (!w.text.empty()) words.push_back(std::move(w));
    }
    return words;
}

// Widgets drawn beside text (a check or radio box, an icon, a tree's expander or branch line) are
// read as a word of their own. Such a word is dropped when
// - it has no letter or digit ("©", "&", "%", "@") and its ink stands over 1.5 times the height of
//   the image's tall letters (the upper quarter of its letters and digits, capitals and ascenders):
//   a word of punctuation written in the text ("*", "%", "&", "@", "$") is at most a little taller
//   than its capitals. A stroke that text does use (a bar, a bracket, a slash) is kept, unless it
//   stands alone on its line over twice that height (a tree's branch line);
// - it opens a line of other words (once what came before it is dropped), has one or two
//   characters or no letter or digit, and stands over 1.25 times as tall as the letters after it and
//   the image's capitals and ascenders (a check or radio box read as "O", "QO", "@", "(©)", or one
//   of its sides as "|"; the capital of "Ox run" is no taller than those);
// - it opens its line, has one or two characters, no digit, and either a sign among them or nothing
//   else on its line, and the recogniser gives it under half confidence (an arrow read as "Ww", a
//   slider's mark as "=" or "as", a spinner as "&", a ticked box as "v_"). A short word of text can
//   be that unsure (the "Ox" of "Ox run", the "is" of "WC is near").
void dropDrawnWords(std::vector<Line>& lines) {
    // Also the height of capitals and ascenders, from those letters alone (text of few ascenders
    // has its upper quarter at the height of small letters; a box read as "O" is one of many).
    std::vector<int> heights, capitals;
    for (const Line& line : lines) {
        for (const Symbol& s : line.symbols) {
            if (s.written) heights.push_back(s.bottom - s.top);
            if (s.capital) capitals.push_back(s.bottom - s.top);
        }
    }
    if (heights.empty()) return;
    const int letter = std::max(1, nthSmallest(heights, heights.size() * 3 / 4));
    const int capital = capitals.empty() ? letter : std::max(letter, median(capitals));
    std::vector<Line> kept;
    for (Line& line : lines) {
        std::vector<LineWord> words = wordsOf(line);
        Line out;
        out.confidence = line.confidence;
        for (size_t k = 0; k < words.size(); ++k) {
            const LineWord& w = words[k];
            const int height = w.bottom - w.top;
            const bool stroke = w.text.size() == 1 && w.text.find_first_not_of("|/\\()[]{}") == std::string::npos;
            const bool shortWord = !w.symbols.empty() && w.symbols.size() <= 2;
            bool drawn = !w.symbols.empty() && !w.written && height * 10 > letter * 15 && (!stroke || (words.size() == 1 && height > 2 * letter));
            const bool opening = out.text.empty();
            if (opening && k + 1 < words.size() && (shortWord || (!w.symbols.empty() && !w.written))) {
                int after = capital;
                for (size_t j = k + 1; j < words.size(); ++j) {
                    for (const Symbol& s : words[j].symbols) {
                        if (s.written) after = std::max(after, s.bottom - s.top);
                    }
                }
                drawn = drawn || height * 4 > after * 5;
            }
            const bool lettersOnly = std::all_of(w.symbols.begin(), w.symbols.end(), [](const Symbol& s) { return s.written; });
            drawn = drawn || (opening && shortWord && (!lettersOnly || words.size() == 1) && w.symbols.front().wordConf < 50 &&
                              w.text.find_first_of("0123456789") == std::string::npos);
            if (drawn) continue;
            if (!out.text.empty()) {
                out.text += ' ';
                out.units += 1;
            }
            for (Symbol s : w.symbols) {
                s.start = s.start - w.units + out.units;
                out.symbols.push_back(s);
            }
            out.text += w.text;
            out.units += w.length;
        }
        if (out.symbols.empty()) continue;
        if (out.text == line.text) {
            kept.push_back(std::move(line));
            continue;
        }
        out.left = out.top = INT_MAX;
        out.right = out.bottom = INT_MIN;
        for (const Symbol& s : out.symbols) {
            out.left = std::min(out.left, s.left);
            out.top = std::min(out.top, s.top);
            out.right = std::max(out.right, s.right);
            out.bottom = std::max(out.bottom, s.bottom);
        }
        kept.push_back(std::move(out));
    }
    lines = std::move(kept);
}

// A line as read, its boxes fitted to the ink and its letters' case to their height.
void fitToInk(Line& line, Pix* binary) {
    fitLineToInk(line, binary);
    mendLetterCase(line, binary);
}

// Lone characters. Sparse-text segmentation drops a character that stands alone (a calendar's "1"
// to "9", a scale's "5", a step's number): it finds no line in one piece of ink. Such a piece, as tall
// as the image's capitals, no wider than one, clear of every line read and of other ink beside it,
// is read on its own as one character; it is kept when it is a letter or a digit the recogniser is
// sure of (digits read so score 86 to 97; a spinner read as "2", 30 to 59).
constexpr int LONE_CONFIDENCE = 80;
// Each is a recognition of its own: a month's days take 9, a page of scattered marks could take
// thousands.
constexpr size_t MAX_LONE = 256;

void readLoneCharacters(const Tess& t, TessBaseAPI* api, Pix* binary, std::vector<Line>& lines) {
    const Lept& lp = lept();
    std::vector<int> capitals;
    for (const Line& line : lines) {
        for (const Symbol& s : line.symbols) {
            if (s.capital) capitals.push_back(s.bottom - s.top);
        }
    }
    if (capitals.empty()) return;
    const int capital = median(capitals);
    if (capital < 6) return;
    std::vector<InkBox> lone;
    const int w = lp.pixGetWidth(binary), h = lp.pixGetHeight(binary), margin = capital / 2;
    auto nearLine = [&](const InkBox& p) {
        return std::any_of(lines.begin(), lines.end(), [&](const Line& l) {
            return p.left < l.right + margin && p.right > l.left - margin && p.top < l.bottom && p.bottom > l.top;
        });
    };
    // Ink in a box of the image (clipped to it).
    auto inkIn = [&](int left, int top, int right, int bottom) {
        left = std::max(0, left), top = std::max(0, top), right = std::min(w, right), bottom = std::min(h, bottom);
        l_int32 count = 0;
        BOX* box = right > left && bottom > top ? lp.boxCreate(left, top, right - left, bottom - top) : nullptr;
        if (box != nullptr) {
            lp.pixCountPixelsInRect(binary, box, &count, nullptr);
            lp.boxDestroy(&box);
        }
        return count;
    };
    for (const InkBox& p : inkStretches(binary, 0, 0)) {
        const int ph = p.bottom - p.top, pw = p.right - p.left;
        if (4 * ph < 3 * capital || 4 * ph > 5 * capital || 5 * pw > 6 * capital || nearLine(p)) continue;
        // Other ink beside it (a word the segmentation dropped whole, a drawing) is no lone character.
        if (inkIn(p.left - capital, p.top - margin, p.right + capital, p.bottom + margin) > inkIn(p.left, p.top, p.right, p.bottom)) continue;
        lone.push_back(p);
        if (lone.size() == MAX_LONE) break;
    }
    if (lone.empty()) return;
    t.TessBaseAPISetPageSegMode(api, PSM_SINGLE_CHAR);
    for (const InkBox& p : lone) {
        const int left = std::max(0, p.left - margin), top = std::max(0, p.top - margin);
        t.TessBaseAPISetRectangle(api, left, top, std::min(w, p.right + margin) - left, std::min(h, p.bottom + margin) - top);
        char* text = t.TessBaseAPIGetUTF8Text(api);
        if (text == nullptr) continue;
        std::string read(text);
        t.TessDeleteText(text);
        while (!read.empty() && std::isspace(static_cast<unsigned char>(read.back()))) read.pop_back();
        const int conf = t.TessBaseAPIMeanTextConf(api);
        if (read.size() != 1 || !std::isalnum(static_cast<unsigned char>(read[0])) || conf < LONE_CONFIDENCE) continue;
        Line line;
        line.text = read;
        line.units = 1;
        line.confidence = static_cast<float>(conf) / 100.0f;
        line.left = p.left, line.top = p.top, line.right = p.right, line.bottom = p.bottom;
        line.symbols.push_back(Symbol{0, 1, p.left, p.top, p.right, p.bottom, true, conf, capitalHeight(read[0]), read[0]});
        lines.push_back(std::move(line));
    }
}

// The lines of Tesseract's last recognition, their words, symbols and boxes, added to `lines`.
void readLines(const Tess& t, TessBaseAPI* api, const std::vector<std::pair<std::string, std::string>>& vocabulary,
               std::vector<Line>& lines) {
    TessResultIterator* it = t.TessBaseAPIGetIterator(api);
    if (it == nullptr) return;
    TessPageIterator* page = t.TessResultIteratorGetPageIterator(it);
    const size_t first = lines.size();
    WordSymbols word;
    int wordConf = 100;
    do {
        int l = 0, tp = 0, r = 0, b = 0;
        if (!t.TessPageIteratorBoundingBox(page, RIL_SYMBOL, &l, &tp, &r, &b)) continue;
        char* sym = t.TessResultIteratorGetUTF8Text(it, RIL_SYMBOL);
        if (sym == nullptr) continue;
        // Asking for a line's beginning walks the page from its top (Tesseract's result iterator
        // restarts the row), so it is asked only where a word begins.
        const bool newWord = t.TessPageIteratorIsAtBeginningOf(page, RIL_WORD);
        const bool newLine = lines.size() == first || (newWord && t.TessPageIteratorIsAtBeginningOf(page, RIL_TEXTLINE));
        if (newLine || newWord) {
            if (lines.size() > first && !word.symbols.empty()) appendWord(lines.back(), word, vocabulary);
            wordConf = static_cast<int>(t.TessResultIteratorConfidence(it, RIL_WORD));
        }
        if (newLine) {
            Line line;
            line.confidence = std::clamp(t.TessResultIteratorConfidence(it, RIL_TEXTLINE) / 100.0f, 0.0f, 1.0f);
            lines.push_back(std::move(line));
        }
        const size_t n = sornel::utf16Length(sym);
        const bool written = (hasLetter(sym) || std::strpbrk(sym, "0123456789") != nullptr) && !symbolSign(sym);
        const char letter = sym[0] != '\0' && sym[1] == '\0' && std::isalnum(static_cast<unsigned char>(sym[0])) ? sym[0] : '\0';
        word.symbols.push_back(Symbol{word.units, n, l, tp, r, b, written, wordConf, capitalHeight(letter), letter});
        word.text += sym;
        word.units += n;
        t.TessDeleteText(sym);
    } while (t.TessResultIteratorNext(it, RIL_SYMBOL));
    if (lines.size() > first && !word.symbols.empty()) appendWord(lines.back(), word, vocabulary);
    t.TessResultIteratorDelete(it);
}

// Small text read unenlarged. Tesseract misreads text whose letters are only a few pixels tall
// ("714" as "ma", "radiobutton" as "rediobutton", "Liévin" as "Ligvin") and reads the same line
// enlarged twice as tall right, sure of it. A line at most SMALL_LINE pixels tall (its ink) that
// Tesseract gives under UNSURE_LINE confidence is read again on its own, cut out with a small margin
// and doubled, as one line; that reading replaces the first where Tesseract is surer of it and it
// has no fewer words (a tab's "page 1" doubled reads "pagel").
constexpr int SMALL_LINE = 16;
constexpr float UNSURE_LINE = 0.8f;
constexpr int LINE_MARGIN = 4;
// Each is a recognition of its own; a screen of small text has a few hundred lines, a noisy image
// could give thousands.
constexpr size_t MAX_AGAIN = 256;

bool anyWritten(const Line& line) {
    return std::any_of(line.symbols.begin(), line.symbols.end(), [](const Symbol& s) { return s.written; });
}

size_t wordCount(const Line& line) { return static_cast<size_t>(std::count(line.text.begin(), line.text.end(), ' ')) + 1; }

void rereadSmallLines(const Tess& t, TessBaseAPI* api, Pix* image, Pix* binary,
                      const std::vector<std::pair<std::string, std::string>>& vocabulary, std::vector<Line>& lines) {
    const Lept& lp = lept();
    const int w = lp.pixGetWidth(image), h = lp.pixGetHeight(image);
    t.TessBaseAPISetPageSegMode(api, PSM_SINGLE_LINE);
    size_t tried = 0;
    for (Line& line : lines) {
        if (line.bottom - line.top > SMALL_LINE || line.confidence >= UNSURE_LINE || !anyWritten(line)) continue;
        if (tried++ == MAX_AGAIN) break;
        const int left = std::max(0, line.left - LINE_MARGIN), top = std::max(0, line.top - LINE_MARGIN);
        const int right = std::min(w, line.right + LINE_MARGIN), bottom = std::min(h, line.bottom + LINE_MARGIN);
        Pix* cut = cutOut(image, left, top, right - left, bottom - top);
        Pix* grey = cut != nullptr ? lp.pixConvertTo8(cut, 0) : nullptr;
        Pix* doubled = grey != nullptr ? lp.pixScaleGeneral(grey, 2.0f, 2.0f, 0.0f, 0) : nullptr;
        if (cut != nullptr) lp.pixDestroy(&cut);
        if (grey != nullptr) lp.pixDestroy(&grey);
        if (doubled == nullptr) continue;
        t.TessBaseAPISetImage2(api, doubled);
        t.TessBaseAPISetSourceResolution(api, 70);
        std::vector<Line> again;
        if (t.TessBaseAPIRecognize(api, nullptr) == 0) readLines(t, api, vocabulary, again);
        lp.pixDestroy(&doubled);
        if (again.size() != 1 || !anyWritten(again[0]) || again[0].confidence <= line.confidence ||
            wordCount(again[0]) < wordCount(line)) {
            continue;
        }
        // Back to the image's pixels; fitting to the ink makes the boxes exact again.
        for (Symbol& s : again[0].symbols) {
            s.left = left + s.left / 2, s.top = top + s.top / 2;
            s.right = left + (s.right + 1) / 2, s.bottom = top + (s.bottom + 1) / 2;
        }
        fitToInk(again[0], binary);
        line = std::move(again[0]);
    }
}

// Reads the lines off Tesseract's recognition of `image`, in reading order; with `smallAgain`, small
// unsure lines are read a second time enlarged.
void collectLines(const Tess& t, TessBaseAPI* api, Pix* image, bool smallAgain,
                  const std::vector<std::pair<std::string, std::string>>& vocabulary, plat::TextResults* out) {
    readLines(t, api, vocabulary, out->lines);
    Pix* binary = t.TessBaseAPIGetThresholdedImage(api);
    for (Line& line : out->lines) fitToInk(line, binary);
    if (binary != nullptr) readLoneCharacters(t, api, binary, out->lines);
    // Last: it gives the recogniser other images.
    if (binary != nullptr && smallAgain) rereadSmallLines(t, api, image, binary, vocabulary, out->lines);
    if (binary != nullptr) lept().pixDestroy(&binary);
    dropDrawnWords(out->lines);
    putInReadingOrder(out->lines);
}

}  // namespace

namespace plat {

TextImage* loadTextImage(const std::string& path) {
    const Lept& l = lept();
    if (!l.ok || !regularFile(path)) return nullptr;
    QuietStderr quiet;
    HeaderSize size;
    if (!headerSize(path, size)) return nullptr;
    if (tooLarge(size.width, size.height) || size.pixels > MAX_PIXELS) {
        auto* refused = new TextImage{nullptr, nullptr, static_cast<size_t>(size.width), static_cast<size_t>(size.height), {}};
        refused->refusal = size.frames > 1 && !tooLarge(size.width, size.height)
                               ? "the image is too large (its " + std::to_string(size.frames) + " frames hold " +
                                     std::to_string(size.pixels) + " pixels; at most " + std::to_string(MAX_PIXELS) + ")"
                               : "the image is too large (" + std::to_string(size.width) + " x " +
                                     std::to_string(size.height) + " pixels; at most " + std::to_string(MAX_PIXELS) + ")";
        return refused;
    }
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
    return new TextImage{pix, nullptr, static_cast<size_t>(l.pixGetWidth(pix)), static_cast<size_t>(l.pixGetHeight(pix)), {}};
}

size_t textImageWidth(const TextImage* image) { return image->width; }
size_t textImageHeight(const TextImage* image) { return image->height; }

TextImage* enlargeTextImage(const TextImage* image, size_t width, size_t height) {
    if (image->pix == nullptr || width > static_cast<size_t>(MAX_SIDE) || height > static_cast<size_t>(MAX_SIDE) ||
        tooLarge(static_cast<int64_t>(width), static_cast<int64_t>(height))) {
        return nullptr;
    }
    // Scaling a large image takes a while; it is done where it is recognised, so that a stop cuts it short.
    return new TextImage{nullptr, image->pix, width, height, {}};
}

void releaseTextImage(TextImage* image) {
    if (image == nullptr) return;
    if (image->pix != nullptr) lept().pixDestroy(&image->pix);
    delete image;
}

}  // namespace plat

namespace {

// What the child sends back: one status byte, then an error message or the lines.
class Writer {
public:
    template <typename T>
    void put(const T& v) {
        bytes_.append(reinterpret_cast<const char*>(&v), sizeof v);
    }
    void put(const std::string& s) {
        put(static_cast<uint64_t>(s.size()));
        bytes_ += s;
    }
    const std::string& bytes() const { return bytes_; }

private:
    std::string bytes_;
};

class Reader {
public:
    explicit Reader(const std::string& bytes) : bytes_(bytes) {}
    template <typename T>
    bool get(T& v) {
        if (bytes_.size() - at_ < sizeof v) return false;
        std::memcpy(&v, bytes_.data() + at_, sizeof v);
        at_ += sizeof v;
        return true;
    }
    bool get(std::string& s) {
        uint64_t n = 0;
        if (!get(n) || bytes_.size() - at_ < n) return false;
        s.assign(bytes_, at_, n);
        at_ += n;
        return true;
    }

private:
    const std::string& bytes_;
    size_t at_ = 0;
};

void putResults(Writer& w, const plat::TextResults& r) {
    w.put(r.width);
    w.put(r.height);
    w.put(static_cast<uint64_t>(r.lines.size()));
    for (const Line& line : r.lines) {
        w.put(line.text);
        w.put(static_cast<uint64_t>(line.units));
        w.put(line.confidence);
        for (int v : {line.left, line.top, line.right, line.bottom}) w.put(v);
        w.put(static_cast<uint64_t>(line.symbols.size()));
        for (const Symbol& s : line.symbols) {
            w.put(static_cast<uint64_t>(s.start));
            w.put(static_cast<uint64_t>(s.length));
            for (int v : {s.left, s.top, s.right, s.bottom}) w.put(v);
        }
    }
}

bool getResults(Reader& rd, plat::TextResults& r) {
    uint64_t lines = 0;
    if (!rd.get(r.width) || !rd.get(r.height) || !rd.get(lines)) return false;
    for (uint64_t i = 0; i < lines; ++i) {
        Line line;
        uint64_t units = 0, symbols = 0;
        if (!rd.get(line.text) || !rd.get(units) || !rd.get(line.confidence) || !rd.get(line.left) || !rd.get(line.top) ||
            !rd.get(line.right) || !rd.get(line.bottom) || !rd.get(symbols)) {
            return false;
        }
        line.units = units;
        for (uint64_t j = 0; j < symbols; ++j) {
            Symbol s;
            uint64_t start = 0, length = 0;
            if (!rd.get(start) || !rd.get(length) || !rd.get(s.left) || !rd.get(s.top) || !rd.get(s.right) ||
                !rd.get(s.bottom)) {
                return false;
            }
            s.start = start, s.length = length;
            line.symbols.push_back(s);
        }
        r.lines.push_back(std::move(line));
    }
    return true;
}

// A dialog or window on a wide dark ground (a bare desktop) reads badly: the layout analysis takes
// the whole for a picture. When the image's four corners are one dark grey, it is recognised cut to
// what differs from that ground (with a small margin); null when there is nothing to cut.
Pix* croppedFromDarkGround(Pix* pix, int& dx, int& dy) {
    const Lept& l = lept();
    Pix* grey = l.pixConvertTo8(pix, 0);
    if (grey == nullptr) return nullptr;
    const int w = l.pixGetWidth(grey), h = l.pixGetHeight(grey);
    l_uint32 c[4] = {0, 0, 0, 0};
    l.pixGetPixel(grey, 0, 0, &c[0]);
    l.pixGetPixel(grey, w - 1, 0, &c[1]);
    l.pixGetPixel(grey, 0, h - 1, &c[2]);
    l.pixGetPixel(grey, w - 1, h - 1, &c[3]);
    const int ground = static_cast<int>(*std::min_element(c, c + 4));
    const int top = static_cast<int>(*std::max_element(c, c + 4));
    Pix* out = nullptr;
    if (top - ground <= 8 && top < 80) {
        // What is clearly lighter than the ground.
        Pix* below = l.pixThresholdToBinary(grey, top + 25);
        Pix* content = below != nullptr ? l.pixInvert(nullptr, below) : nullptr;
        BOX* box = nullptr;
        if (content != nullptr && l.pixClipBoxToForeground(content, nullptr, nullptr, &box) == 0 && box != nullptr) {
            l_int32 x = 0, y = 0, bw = 0, bh = 0;
            l.boxGetGeometry(box, &x, &y, &bw, &bh);
            l.boxDestroy(&box);
            const int margin = 4;
            const int x0 = std::max(0, x - margin), y0 = std::max(0, y - margin);
            const int x1 = std::min(w, x + bw + margin), y1 = std::min(h, y + bh + margin);
            if (static_cast<int64_t>(x1 - x0) * (y1 - y0) * 10 < static_cast<int64_t>(w) * h * 8) {
                out = cutOut(pix, x0, y0, x1 - x0, y1 - y0);
                dx = x0, dy = y0;
            }
        }
        if (content != nullptr) l.pixDestroy(&content);
        if (below != nullptr) l.pixDestroy(&below);
    }
    l.pixDestroy(&grey);
    return out;
}

// Grounds. Tesseract thresholds the whole image once and looks for dark ink on light paper; on a
// screen, text sits on grounds of every shade: white on a selection bar or a coloured chip, light on a
// dark theme or panel, mid grey on light grey. Its one threshold turns a mid-dark bar black (a bar is
// taken for a picture), a chip's rounded edge reads as brackets, and faint text disappears. So each
// ground is found and mapped on its own, in a grey copy: its colour becomes white and what differs
// from it becomes ink, darker the more it differs, up to black for its most distinct ink. A ground is
// the image's commonest grey and, inside it, any area of another shade that encloses what is on it
// (an area's pixels with their enclosed holes filled, at least 12 pixels a side), whose own colour is
// the commonest in it (half its pixels near it) and is not its parent's ink (a letter of a large
// font is no ground), down to three levels (a page, a panel, a selected row on it), and which holds
// ink. An area whose colour is its parent's is an outline around more of that ground (a frame, a
// sidebar's border): what is inside its thin lines is looked at as part of the parent. The area's
// outer pixel (the blend of the two grounds) becomes white, so that a chip's outline does not read
// as brackets.
constexpr int GROUND_DEPTH = 3;
constexpr int GROUND_DIFFERENCE = 24;  // grey levels between a ground and what counts as on it
// An area grows from those pixels through the ones joined to them that are more than GROUND_EDGE off
// the ground: a button whose lower half is a level darker than its upper half (Adwaita's red one in
// the dark theme, 25 and 24 levels off the page) was cut in two, and the letters hanging into the
// lower half were taken for the area's rim and made white ("Record" read "Sarn-d").
constexpr int GROUND_EDGE = 16;
// An area is of one colour when half its pixels are within this many grey levels of its commonest
// grey: a button's gentle gradient (Adwaita's red one spans 6 levels) is one colour; at 2 it was
// left a dark bar with light text.
constexpr int GROUND_SPREAD = 6;
constexpr int INK_DIFFERENCE = 32;     // a ground whose farthest pixels differ less holds no ink

struct GreyPixels {
    l_uint32* data = nullptr;
    int wpl = 0;
    int value(int x, int y) const { return GET_DATA_BYTE(data + y * wpl, x); }
    void set(int x, int y, int v) { SET_DATA_BYTE(data + y * wpl, x, v); }
};

// A ground: a box of the image and, unless it is the whole box, a one-bit mask of its pixels there.
struct GroundArea {
    int x = 0, y = 0, w = 0, h = 0;
    Pix* member = nullptr;
};

// A one-bit image's words, read directly (a call into the library per pixel costs more than the test).
struct BitPixels {
    const l_uint32* data = nullptr;
    int wpl = 0;
    BitPixels() = default;
    BitPixels(const Lept& l, Pix* p) : data(p != nullptr ? l.pixGetData(p) : nullptr), wpl(p != nullptr ? l.pixGetWpl(p) : 0) {}
    bool operator()(int x, int y) const { return GET_DATA_BIT(data + y * wpl, x) != 0; }
};

class GroundMapper {
public:
    GroundMapper(const Lept& l, Pix* source, Pix* target, int scale)
        : l_(l), src_{l.pixGetData(source), l.pixGetWpl(source)}, dst_{l.pixGetData(target), l.pixGetWpl(target)},
          width_(l.pixGetWidth(source)), done_(static_cast<size_t>(l.pixGetWidth(source)) * l.pixGetHeight(source), 0),
          scale_(scale) {}

    enum class Mapped { ground, none, outlined };

    // Maps the area's pixels not yet mapped. None when it is no ground; outlined when it is its
    // parent's ground inside an outline (a frame, a group box).
    Mapped map(const GroundArea& a, int parentGround, int parentInk, int depth) {
        std::vector<int64_t> hist(256, 0);
        histogram(a, hist);
        int64_t n = 0;
        for (int64_t c : hist) n += c;
        if (n == 0) return Mapped::none;
        const int ground = static_cast<int>(std::max_element(hist.begin(), hist.end()) - hist.begin());
        if (depth > 0) {
            int64_t near = 0;
            for (int v = std::max(0, ground - GROUND_SPREAD); v <= std::min(255, ground + GROUND_SPREAD); ++v) near += hist[v];
            if (std::abs(ground - parentGround) <= GROUND_DIFFERENCE) return Mapped::outlined;
            if (near * 2 < n || std::abs(ground - parentInk) <= 30) return Mapped::none;
        }
        const int ink = inkOf(hist, ground, n);
        if (depth + 1 < GROUND_DEPTH) inner(a, ground, ink, depth);
        // The ink that is left once the inner grounds are mapped.
        std::fill(hist.begin(), hist.end(), 0);
        histogram(a, hist);
        n = 0;
        for (int64_t c : hist) n += c;
        const int reach = std::abs(inkOf(hist, ground, n) - ground);
        // An inner area with nothing on it (a swatch, a bar, a letter of a large font) is no ground.
        if (depth > 0 && reach < INK_DIFFERENCE) return Mapped::none;
        Pix* core = nullptr;
        if (a.member != nullptr && depth > 0) {
            const int k = 2 * scale_ + 1;
            core = l_.pixErodeBrick(nullptr, a.member, k, k);
        }
        // What each grey becomes, worked out once rather than for every pixel.
        uint8_t mapped[256];
        for (int v = 0; v < 256; ++v) {
            const int distance = std::min(std::abs(v - ground), reach);
            mapped[v] = static_cast<uint8_t>(reach < INK_DIFFERENCE ? 255 : 255 - 255 * distance / reach);
        }
        const BitPixels member(l_, a.member), coreBits(l_, core);
        for (int y = 0; y < a.h; ++y) {
            const int gy = a.y + y;
            uint8_t* done = done_.data() + static_cast<size_t>(gy) * width_ + a.x;
            for (int x = 0; x < a.w; ++x) {
                if (done[x] != 0 || (a.member != nullptr && !member(x, y))) continue;
                done[x] = 1;
                const int gx = a.x + x;
                const bool rim = core != nullptr && !coreBits(x, y);
                dst_.set(gx, gy, rim ? 255 : mapped[src_.value(gx, gy)]);
            }
        }
        if (core != nullptr) l_.pixDestroy(&core);
        return Mapped::ground;
    }

private:
    void histogram(const GroundArea& a, std::vector<int64_t>& hist) const {
        const BitPixels member(l_, a.member);
        for (int y = 0; y < a.h; ++y) {
            for (int x = 0; x < a.w; ++x) {
                if ((a.member == nullptr || member(x, y)) && done_[static_cast<size_t>(a.y + y) * width_ + a.x + x] == 0) {
                    ++hist[src_.value(a.x + x, a.y + y)];
                }
            }
        }
    }

    // The grey farthest from the ground that more than a speck of pixels has (1 in 2000, from 2 to 20:
    // a short line of text on a wide image is more than a speck).
    static int inkOf(const std::vector<int64_t>& hist, int ground, int64_t n) {
        const int64_t speck = std::clamp<int64_t>(n / 2000, 2, 20);
        int64_t seen = 0;
        for (int d = 255; d > 0; --d) {
            for (int v : {ground - d, ground + d}) {
                if (v < 0 || v > 255) continue;
                seen += hist[v];
                if (seen >= speck) return v;
            }
        }
        return ground;
    }

    // The area (member, at x, y in differs) without its outline: the piece of the pixels that differ
    // from the ground that spans the area's whole box. Null when there is no such piece.
    Pix* insideOutline(Pix* differs, int x, int y, int w, int h, Pix* member) const {
        Pix* own = cutOut(differs, x, y, w, h);
        PIXA* pieces = nullptr;
        BOXA* boxes = own != nullptr ? l_.pixConnComp(own, &pieces, 8) : nullptr;
        Pix* inside = nullptr;
        for (int i = 0; pieces != nullptr && inside == nullptr && i < l_.pixaGetCount(pieces); ++i) {
            l_int32 px = 0, py = 0, pw = 0, ph = 0;
            l_.pixaGetBoxGeometry(pieces, i, &px, &py, &pw, &ph);
            if (px != 0 || py != 0 || pw != w || ph != h) continue;
            // Only its thin lines: an area drawn against the outline (a selected row at a frame's
            // edge) joins the piece.
            Pix* piece = l_.pixaGetPix(pieces, i, L_CLONE);
            const int k = 3 * scale_;
            Pix* thick = piece != nullptr ? l_.pixOpenCompBrick(nullptr, piece, k, k) : nullptr;
            Pix* outline = thick != nullptr ? l_.pixSubtract(nullptr, piece, thick) : nullptr;
            if (outline != nullptr) inside = l_.pixSubtract(nullptr, member, outline);
            for (Pix* p : {piece, thick, outline}) {
                if (p != nullptr) l_.pixDestroy(&p);
            }
        }
        if (pieces != nullptr) l_.pixaDestroy(&pieces);
        if (boxes != nullptr) l_.boxaDestroy(&boxes);
        if (own != nullptr) l_.pixDestroy(&own);
        return inside;
    }

    // The areas of another shade inside this ground, each mapped as a ground of its own. An outline
    // of another shade encloses more of this ground (a frame around a panel with a selected row):
    // what is inside it is looked at the same way, at most OUTLINES_NESTED outlines deep.
    static constexpr int OUTLINES_NESTED = 8;

    void inner(const GroundArea& a, int ground, int ink, int depth, int outlines = 0) {
        Pix* differs = l_.pixCreate(a.w, a.h, 1);
        if (differs == nullptr) return;
        Pix* nearby = l_.pixCreate(a.w, a.h, 1);
        l_uint32* bits = l_.pixGetData(differs);
        l_uint32* nbits = nearby != nullptr ? l_.pixGetData(nearby) : nullptr;
        const int wpl = l_.pixGetWpl(differs);
        const BitPixels member(l_, a.member);
        for (int y = 0; y < a.h; ++y) {
            for (int x = 0; x < a.w; ++x) {
                if ((a.member == nullptr || member(x, y)) && done_[static_cast<size_t>(a.y + y) * width_ + a.x + x] == 0) {
                    const int d = std::abs(src_.value(a.x + x, a.y + y) - ground);
                    if (d > GROUND_DIFFERENCE) SET_DATA_BIT(bits + y * wpl, x);
                    if (nbits != nullptr && d > GROUND_EDGE) SET_DATA_BIT(nbits + y * wpl, x);
                }
            }
        }
        if (nearby != nullptr) {
            l_.pixSeedfillBinary(differs, differs, nearby, 8);
            l_.pixDestroy(&nearby);
        }
        Pix* holes = l_.pixHolesByFilling(differs, 4);
        Pix* filled = holes != nullptr ? l_.pixOr(nullptr, differs, holes) : nullptr;
        PIXA* parts = nullptr;
        BOXA* boxes = filled != nullptr ? l_.pixConnComp(filled, &parts, 8) : nullptr;
        const int smallest = 12 * scale_;
        for (int i = 0; parts != nullptr && i < l_.pixaGetCount(parts); ++i) {
            l_int32 x = 0, y = 0, w = 0, h = 0;
            l_.pixaGetBoxGeometry(parts, i, &x, &y, &w, &h);
            if (w < smallest || h < smallest) continue;
            Pix* member = l_.pixaGetPix(parts, i, L_CLONE);
            if (member == nullptr) continue;
            if (map(GroundArea{a.x + x, a.y + y, w, h, member}, ground, ink, depth + 1) == Mapped::outlined &&
                outlines < OUTLINES_NESTED) {
                if (Pix* inside = insideOutline(differs, x, y, w, h, member)) {
                    inner(GroundArea{a.x + x, a.y + y, w, h, inside}, ground, ink, depth, outlines + 1);
                    l_.pixDestroy(&inside);
                }
            }
            l_.pixDestroy(&member);
        }
        if (parts != nullptr) l_.pixaDestroy(&parts);
        if (boxes != nullptr) l_.boxaDestroy(&boxes);
        if (filled != nullptr) l_.pixDestroy(&filled);
        if (holes != nullptr) l_.pixDestroy(&holes);
        l_.pixDestroy(&differs);
    }

    const Lept& l_;
    GreyPixels src_, dst_;
    int width_;
    std::vector<uint8_t> done_;
    int scale_;
};

// The sides of boxes: each stretch of `uprights` (one-bit) whose top and bottom ends both come
// within 2 pixels (times the enlargement) of a stroke of `across`; take(x, y) gets their pixels.
template <class Take>
void forBoxSides(Pix* uprights, Pix* across, int scale, Take take) {
    const Lept& l = lept();
    const int w = l.pixGetWidth(uprights), h = l.pixGetHeight(uprights);
    const BitPixels upAt(l, uprights), acrossAt(l, across);
    auto meets = [&](int x0, int x1, int y) {
        for (int yy = std::max(0, y - 2 * scale); yy <= std::min(h - 1, y + 2 * scale); ++yy) {
            for (int xx = std::max(0, x0 - 2 * scale); xx <= std::min(w - 1, x1 + 2 * scale); ++xx) {
                if (acrossAt(xx, yy)) return true;
            }
        }
        return false;
    };
    for (const InkBox& b : inkStretches(uprights, 0, 0)) {
        if (!meets(b.left, b.right - 1, b.top) || !meets(b.left, b.right - 1, b.bottom - 1)) continue;
        for (int y = b.top; y < b.bottom; ++y) {
            for (int x = b.left; x < b.right; ++x) {
                if (upAt(x, y)) take(x, y);
            }
        }
    }
}

// Keeps the stretches of a one-bit image that are at most `width` wide. A steep stroke of a large
// letter (a W or a V) holds tall one-pixel columns that a wider brick does not fit, as an upright
// line does, but its stretch leans and is wider than any line.
void keepStraight(Pix* bits, int width) {
    const Lept& l = lept();
    PIXA* parts = nullptr;
    BOXA* boxes = l.pixConnComp(bits, &parts, 8);
    l_uint32* data = l.pixGetData(bits);
    const int wpl = l.pixGetWpl(bits);
    for (int i = 0; boxes != nullptr && parts != nullptr && i < l.pixaGetCount(parts); ++i) {
        l_int32 bx = 0, by = 0, bw = 0, bh = 0;
        l.pixaGetBoxGeometry(parts, i, &bx, &by, &bw, &bh);
        if (bw <= width) continue;
        Pix* part = l.pixaGetPix(parts, i, L_CLONE);
        if (part == nullptr) continue;
        const BitPixels partAt(l, part);
        for (int y = 0; y < bh; ++y) {
            for (int x = 0; x < bw; ++x) {
                if (partAt(x, y)) CLEAR_DATA_BIT(data + (by + y) * wpl, bx + x);
            }
        }
        l.pixDestroy(&part);
    }
    if (boxes != nullptr) l.boxaDestroy(&boxes);
    if (parts != nullptr) l.pixaDestroy(&parts);
}

// Lines that are drawn, not written: a tree's branch lines (long thin uprights, and the short ticks
// that leave them towards each row), a notebook tab's underline, a progress bar or a slider's trough
// (long bars a few pixels thick), and the sides of a box whose top and bottom are such bars. Tesseract
// reads them as "|", "L_" or a run of dashes, and they break the words beside them. Faint ink counts
// here too (a tree's lines are light grey), which the frames' pass leaves. An upright at least 24
// pixels tall and less than 3 wide, and a bar at least 40 long and less than 6 thick (at enlargement
// 1), are no part of a letter of the sizes screens use. What is found is erased only where it is
// most of its stretch of ink: the faint edges of a large letter's strokes can form such runs too, and
// taking them away changed how Tesseract read headings.
void eraseLines(Pix* grey, int scale) {
    const Lept& l = lept();
    Pix* ink = l.pixThresholdToBinary(grey, 224);
    if (ink == nullptr) return;
    const int thin = 3 * scale, tall = 24 * scale, longest = 40 * scale, thick = 6 * scale, side = 8 * scale;
    Pix* up = l.pixOpenCompBrick(nullptr, ink, 1, tall);
    Pix* upThick = l.pixOpenCompBrick(nullptr, ink, thin, tall);
    Pix* bar = l.pixOpenCompBrick(nullptr, ink, longest, 1);
    Pix* barThick = l.pixOpenCompBrick(nullptr, ink, longest, thick);
    Pix* sides = l.pixOpenCompBrick(nullptr, ink, 1, side);
    Pix* sidesThick = l.pixOpenCompBrick(nullptr, ink, thin, side);
    Pix* drawn = l.pixCreate(l.pixGetWidth(grey), l.pixGetHeight(grey), 1);
    if (up != nullptr && upThick != nullptr && bar != nullptr && barThick != nullptr && sides != nullptr &&
        sidesThick != nullptr && drawn != nullptr) {
        l.pixSubtract(up, up, upThick);
        l.pixSubtract(bar, bar, barThick);
        l.pixSubtract(sides, sides, sidesThick);
        keepStraight(up, thin);
        const int w = l.pixGetWidth(grey), h = l.pixGetHeight(grey);
        const BitPixels inkAt(l, ink), upAt(l, up), barAt(l, bar);
        l_uint32* marks = l.pixGetData(drawn);
        const int marksWpl = l.pixGetWpl(drawn);
        auto mark = [&](int x, int y) { SET_DATA_BIT(marks + y * marksWpl, x); };
        // A tick: a thin run of ink that starts beside an upright, goes one way, and ends within 24
        // pixels, with no ink the line's width above or below it.
        std::vector<std::pair<int, int>> ticks;
        auto findTick = [&](int x, int y, int step) {
            int end = x;
            while (end >= 0 && end < w && inkAt(end, y) && !upAt(end, y) && std::abs(end - x) < tall) end += step;
            if (std::abs(end - x) < scale || std::abs(end - x) >= tall || (end >= 0 && end < w && inkAt(end, y))) return;
            for (int xx = x; xx != end; xx += step) {
                if ((y - thin >= 0 && inkAt(xx, y - thin)) || (y + thin < h && inkAt(xx, y + thin))) return;
            }
            for (int xx = x; xx != end; xx += step) ticks.emplace_back(xx, y);
        };
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                if (!upAt(x, y)) continue;
                if (x + 1 < w && !upAt(x + 1, y)) findTick(x + 1, y, 1);
                if (x > 0 && !upAt(x - 1, y)) findTick(x - 1, y, -1);
            }
        }
        forBoxSides(sides, bar, scale, mark);
        for (auto [x, y] : ticks) mark(x, y);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                if (upAt(x, y) || barAt(x, y)) mark(x, y);
            }
        }
        // Each stretch of ink (8-connected) loses what was found in it when that is at least two
        // thirds of it.
        l_uint32* data = l.pixGetData(grey);
        const int wpl = l.pixGetWpl(grey);
        const BitPixels drawnAt(l, drawn);
        PIXA* parts = nullptr;
        BOXA* boxes = l.pixConnComp(ink, &parts, 8);
        for (int i = 0; boxes != nullptr && parts != nullptr && i < l.pixaGetCount(parts); ++i) {
            l_int32 bx = 0, by = 0, bw = 0, bh = 0;
            l.pixaGetBoxGeometry(parts, i, &bx, &by, &bw, &bh);
            Pix* part = l.pixaGetPix(parts, i, L_CLONE);
            if (part == nullptr) continue;
            const BitPixels partAt(l, part);
            int64_t size = 0, found = 0;
            for (int y = 0; y < bh; ++y) {
                for (int x = 0; x < bw; ++x) {
                    if (!partAt(x, y)) continue;
                    ++size;
                    if (drawnAt(bx + x, by + y)) ++found;
                }
            }
            if (found > 0 && 3 * found >= 2 * size) {
                for (int y = 0; y < bh; ++y) {
                    for (int x = 0; x < bw; ++x) {
                        if (partAt(x, y) && drawnAt(bx + x, by + y)) SET_DATA_BYTE(data + (by + y) * wpl, bx + x, 255);
                    }
                }
            }
            l.pixDestroy(&part);
        }
        if (boxes != nullptr) l.boxaDestroy(&boxes);
        if (parts != nullptr) l.pixaDestroy(&parts);
    }
    for (Pix* p : {ink, up, upThick, bar, barThick, sides, sidesThick, drawn}) {
        if (p != nullptr) l.pixDestroy(&p);
    }
}

// A frame drawn round a label or a field (a thin outline) makes Tesseract drop the word inside it,
// above all once enlarged. In the mapped image, long thin horizontal strokes (at least 24 pixels
// long, less than 3 thick, at enlargement 1) and the thin vertical strokes that meet one at both of
// their ends are turned into ground. Letters have neither; an underline or a table's rules go too.
void eraseFrames(Pix* grey, int scale) {
    const Lept& l = lept();
    Pix* ink = l.pixThresholdToBinary(grey, 128);
    if (ink == nullptr) return;
    const int longest = 24 * scale, thick = 3 * scale, tall = 8 * scale;
    Pix* across = l.pixOpenCompBrick(nullptr, ink, longest, 1);
    Pix* acrossThick = l.pixOpenCompBrick(nullptr, ink, longest, thick);
    Pix* down = l.pixOpenCompBrick(nullptr, ink, 1, tall);
    Pix* downThick = l.pixOpenCompBrick(nullptr, ink, thick, tall);
    if (across == nullptr || acrossThick == nullptr || down == nullptr || downThick == nullptr) {
        for (Pix* p : {ink, across, acrossThick, down, downThick}) {
            if (p != nullptr) l.pixDestroy(&p);
        }
        return;
    }
    const int w = l.pixGetWidth(grey), h = l.pixGetHeight(grey);
    // Thin lines only: what belongs to a thick block is no line.
    l.pixSubtract(across, across, acrossThick);
    l.pixSubtract(down, down, downThick);
    l_uint32* data = l.pixGetData(grey);
    const int wpl = l.pixGetWpl(grey);
    forBoxSides(down, across, scale, [&](int x, int y) { SET_DATA_BYTE(data + y * wpl, x, 255); });
    const BitPixels acrossBits(l, across);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            if (acrossBits(x, y)) SET_DATA_BYTE(data + y * wpl, x, 255);
        }
    }
    for (Pix* p : {ink, across, acrossThick, down, downThick}) l.pixDestroy(&p);
}

// Arrows drawn as small filled triangles: a tree's expanders and a drop-down's arrow (12 by 6 pixels
// in the common icon themes). Tesseract reads them as "~", "v", "y", "Ww" or "-w", in front of the
// name they open or as a line of their own. A stretch of ink (8-connected) is such an arrow when it
// is solid and tapers evenly from a base 7 to 20 pixels long (times the enlargement) to a point:
// each row (or column) across it one run of ink, centred, no longer than the one before it and at
// most 4 pixels shorter, over a length between 1.4 and 2.8 times its depth. Letters are strokes: a
// row of a "v" or a "V" holds two runs, an "L", a "7" or a "T" narrows at once.
bool filledTriangle(const BitPixels& at, int bx, int by, int bw, int bh, int scale) {
    const bool across = bw >= bh;  // the base lies along a row
    const int base = across ? bw : bh, depth = across ? bh : bw;
    if (base < 7 * scale || base > 20 * scale || depth * 14 > base * 10 || depth * 28 < base * 10) return false;
    std::vector<int> runs;
    int64_t inked = 0;
    for (int i = 0; i < depth; ++i) {
        int first = -1, last = -1, pieces = 0;
        for (int j = 0; j < base; ++j) {
            if (!(across ? at(bx + j, by + i) : at(bx + i, by + j))) continue;
            if (last != j - 1 || first < 0) ++pieces;
            if (first < 0) first = j;
            last = j;
        }
        if (pieces != 1 || std::abs((first + last) - (base - 1)) > 3 * scale) return false;
        runs.push_back(last - first + 1);
        inked += last - first + 1;
    }
    if (runs.front() < runs.back()) std::reverse(runs.begin(), runs.end());
    if (runs.front() + 2 * scale < base || runs.back() * 3 > base) return false;
    for (size_t i = 1; i < runs.size(); ++i) {
        if (runs[i] > runs[i - 1] || runs[i - 1] - runs[i] > 4 * scale) return false;
    }
    return inked * 10 >= int64_t{bw} * bh * 4 && inked * 10 <= int64_t{bw} * bh * 7;
}

void eraseArrows(Pix* grey, int scale) {
    const Lept& l = lept();
    Pix* ink = l.pixThresholdToBinary(grey, 128);
    if (ink == nullptr) return;
    const int w = l.pixGetWidth(grey), h = l.pixGetHeight(grey);
    GreyPixels px{l.pixGetData(grey), l.pixGetWpl(grey)};
    const BitPixels inkAt(l, ink);
    for (const InkBox& b : inkStretches(ink, 0, 0)) {
        const int bx = b.left, by = b.top, bw = b.right - b.left, bh = b.bottom - b.top;
        if (!filledTriangle(inkAt, bx, by, bw, bh, scale)) continue;
        // Its box (half of it empty, too small to hold a letter), and its soft edge: the lighter
        // pixels round it, short of other ink.
        for (int y = std::max(0, by - scale); y < std::min(h, by + bh + scale); ++y) {
            for (int x = std::max(0, bx - scale); x < std::min(w, bx + bw + scale); ++x) {
                const bool inside = x >= bx && x < bx + bw && y >= by && y < by + bh;
                if (inside || !inkAt(x, y)) px.set(x, y, 255);
            }
        }
    }
    l.pixDestroy(&ink);
}

// Faint text. A ground's grey is mapped against its most distinct ink, so text of less contrast on
// it (an entry's placeholder, a disabled label, a link) comes out light grey, and Tesseract's one
// threshold drops it or breaks its letters. Each stretch of ink (its letters joined across their
// gaps, an "i" to its dot) is stretched so that its darkest pixel is black. Stretches whose darkest
// is under FAINT_INK off white stay as they are: a check box's or radio button's faint outline,
// made black, read as "@" or joined the label.
constexpr int FAINT_INK = 80;

void strengthenFaintInk(Pix* grey, int scale) {
    const Lept& l = lept();
    GreyPixels px{l.pixGetData(grey), l.pixGetWpl(grey)};
    // Ink: pixels at least GROUND_DIFFERENCE off white.
    Pix* ink = l.pixThresholdToBinary(grey, 256 - GROUND_DIFFERENCE);
    if (ink == nullptr) return;
    Pix* joined = l.pixDilateBrick(nullptr, ink, (5 * scale) | 1, (3 * scale) | 1);
    PIXA* parts = nullptr;
    BOXA* boxes = joined != nullptr ? l.pixConnComp(joined, &parts, 8) : nullptr;
    for (int i = 0; parts != nullptr && i < l.pixaGetCount(parts); ++i) {
        l_int32 bx = 0, by = 0, bw = 0, bh = 0;
        l.pixaGetBoxGeometry(parts, i, &bx, &by, &bw, &bh);
        Pix* part = l.pixaGetPix(parts, i, L_CLONE);
        if (part == nullptr) continue;
        const BitPixels at(l, part);
        int darkest = 255;
        for (int y = 0; y < bh; ++y) {
            for (int x = 0; x < bw; ++x) {
                if (at(x, y)) darkest = std::min(darkest, px.value(bx + x, by + y));
            }
        }
        const int reach = 255 - darkest;
        if (reach >= FAINT_INK && reach < 255) {
            for (int y = 0; y < bh; ++y) {
                for (int x = 0; x < bw; ++x) {
                    if (at(x, y)) px.set(bx + x, by + y, 255 - (255 - px.value(bx + x, by + y)) * 255 / reach);
                }
            }
        }
        l.pixDestroy(&part);
    }
    if (parts != nullptr) l.pixaDestroy(&parts);
    if (boxes != nullptr) l.boxaDestroy(&boxes);
    if (joined != nullptr) l.pixDestroy(&joined);
    l.pixDestroy(&ink);
}

// The image with every ground mapped to white and its ink to dark; null when it cannot be made (the
// image is then recognised as it is).
Pix* groundsMapped(Pix* pix, int scale) {
    const Lept& l = lept();
    Pix* grey = l.pixConvertTo8(pix, 0);
    if (grey == nullptr) return nullptr;
    Pix* out = l.pixCreate(l.pixGetWidth(grey), l.pixGetHeight(grey), 8);
    if (out != nullptr) {
        GroundMapper mapper(l, grey, out, scale);
        mapper.map(GroundArea{0, 0, l.pixGetWidth(grey), l.pixGetHeight(grey), nullptr}, -1000, -1000, 0);
        eraseFrames(out, scale);
        eraseLines(out, scale);
        eraseArrows(out, scale);
        strengthenFaintInk(out, scale);
    }
    l.pixDestroy(&grey);
    return out;
}

// Tesseract made ready for a request: loaded, its English data read and its settings made. Reading
// the data takes about 55 ms, about as long as enlarging a window's screenshot and mapping its
// grounds, so the child does it meanwhile (below); the processes that read bands inherit it ready.
// One recognition takes it; a second one makes another.
struct Ready {
    TessBaseAPI* api = nullptr;  // none: `error` says why, or it was taken
    std::string error;
};

Ready readyFor(const plat::TextRequest& request) {
    Ready ready;
    const Tess& t = tess();
    if (!t.ok) {
        ready.error = "the Tesseract library (" SORNEL_TESSERACT_LIBRARY ") cannot be loaded";
        return ready;
    }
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
        ready.error = "Tesseract cannot load its English data (tesseract-ocr-eng)";
        return ready;
    }
    t.TessBaseAPISetPageSegMode(api, SEGMENTATION);
    // No line is read a second time inverted (Tesseract's answer to light text on dark): every ground
    // is already mapped to white with dark ink, so that pass found nothing more on any kind of screen
    // measured, and it cost about a tenth of the time on enlarged images.
    t.TessBaseAPISetVariable(api, "tessedit_do_invert", "0");
    ready.api = api;
    return ready;
}

void release(Ready& ready) {
    if (ready.api == nullptr) return;
    tess().TessBaseAPIEnd(ready.api);
    tess().TessBaseAPIDelete(ready.api);
    ready.api = nullptr;
}

// Tesseract on one bitmap, in the child, with the ready Tesseract (or another, once that is taken).
// False with error set when it cannot run.
bool recognise(Pix* pix, Ready& ready, const plat::TextRequest& request, bool smallAgain, plat::TextResults& results,
               std::string& error) {
    if (ready.api == nullptr && ready.error.empty()) ready = readyFor(request);
    if (ready.api == nullptr) {
        error = ready.error;
        return false;
    }
    const Tess& t = tess();
    Ready taken{std::exchange(ready.api, nullptr), {}};
    TessBaseAPI* api = taken.api;
    t.TessBaseAPISetImage2(api, pix);
    // Screens have no print resolution; 70 is what Tesseract assumes anyway, minus the warning.
    t.TessBaseAPISetSourceResolution(api, 70);
    if (t.TessBaseAPIRecognize(api, nullptr) != 0) {
        release(taken);
        error = "Tesseract could not recognise the image";
        return false;
    }
    results.width = static_cast<double>(lept().pixGetWidth(pix));
    results.height = static_cast<double>(lept().pixGetHeight(pix));
    std::vector<std::pair<std::string, std::string>> vocabulary;
    if (request.customWords) {
        for (std::string& w : vocabularyWords(*request.customWords)) vocabulary.emplace_back(w, foldLookAlikes(w));
    }
    collectLines(t, api, pix, smallAgain, vocabulary, &results);
    release(taken);
    return true;
}

// Lines read in a part of an image, moved to where that part is.
void moveLines(std::vector<Line>& lines, int dx, int dy) {
    for (Line& line : lines) {
        line.left += dx, line.right += dx, line.top += dy, line.bottom += dy;
        for (Symbol& sym : line.symbols) sym.left += dx, sym.right += dx, sym.top += dy, sym.bottom += dy;
    }
}

bool writeAll(int fd, const std::string& bytes) {
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

// A process that works out an answer and sends it back through a pipe. It dies with the process
// that started it: a stopped run kills its recognition, and that takes its bands with it.
struct Answering {
    pid_t pid = -1;  // -1: not started (errno says why)
    int fd = -1;     // the pipe's read end
    bool noPipe = false;
};

template <class Work>
Answering startAnswering(Work work) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return Answering{-1, -1, true};
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(1);
        close(fds[0]);
        _exit(writeAll(fds[1], work()) ? 0 : 1);
    }
    const int forkError = errno;
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        errno = forkError;
        return Answering{};
    }
    return Answering{pid, fds[0], false};
}

// The exit status of an answering process, once it has ended.
int reaped(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// Reads what has come through an answer's pipe; true once the pipe has ended.
bool readPipe(int fd, std::string& answer) {
    char buf[65536];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
        answer.append(buf, static_cast<size_t>(n));
        return false;
    }
    return n == 0 || (errno != EINTR && errno != EAGAIN);
}

// What a recognition process sends back: one status byte, then the lines or an error message.
std::string answerOf(bool recognised, const plat::TextResults& results, const std::string& error) {
    Writer w;
    w.put(static_cast<unsigned char>(recognised ? 0 : 1));
    if (recognised) {
        putResults(w, results);
    } else {
        w.put(error);
    }
    return w.bytes();
}

// The answer's lines (true) or its error (false, with `error` empty when the answer is cut short).
bool readAnswer(const std::string& answer, plat::TextResults& results, std::string& error) {
    Reader rd(answer);
    unsigned char kind = 2;
    rd.get(kind);
    if (kind == 1 && rd.get(error)) return false;
    error.clear();
    return kind == 0 && getResults(rd, results);
}

// A row (or column) of a grey image is blank when no pixel on it is darker than this: grounds are
// mapped to white, and faint ink is still ink.
constexpr int BLANK = 224;

class BlankLines {
public:
    BlankLines(const Lept& l, Pix* grey, bool acrossWidth)
        : data_(l.pixGetData(grey)), wpl_(l.pixGetWpl(grey)), acrossWidth_(acrossWidth),
          breadth_(acrossWidth ? l.pixGetHeight(grey) : l.pixGetWidth(grey)) {}

    // The middle of the widest run of blank rows (columns) in [from, to); none when there is none.
    std::optional<int> widestRun(int from, int to) const {
        int bestFrom = 0, bestLength = 0, runFrom = -1;
        for (int at = from; at <= to; ++at) {
            const bool empty = at < to && blank(at);
            if (empty && runFrom < 0) runFrom = at;
            if (!empty && runFrom >= 0) {
                if (at - runFrom > bestLength) bestFrom = runFrom, bestLength = at - runFrom;
                runFrom = -1;
            }
        }
        if (bestLength == 0) return std::nullopt;
        return bestFrom + bestLength / 2;
    }

private:
    bool blank(int at) const {
        for (int i = 0; i < breadth_; ++i) {
            const int x = acrossWidth_ ? at : i, y = acrossWidth_ ? i : at;
            if (GET_DATA_BYTE(data_ + y * wpl_, x) < BLANK) return false;
        }
        return true;
    }

    const l_uint32* data_;
    int wpl_;
    bool acrossWidth_;
    int breadth_;
};

// Where to cut a side longer than Tesseract takes: at most MAX_SIDE from the last cut, in the widest
// run of blank columns (or rows) of the last 4096 before that, so that no line is cut in two and
// each is read once; where there is none, at MAX_SIDE.
std::vector<int> tileCuts(const BlankLines& blank, int length) {
    std::vector<int> cuts{0};
    while (length - cuts.back() > MAX_SIDE) {
        const int limit = cuts.back() + static_cast<int>(MAX_SIDE);
        cuts.push_back(blank.widestRun(std::max(cuts.back() + 1, limit - 4096), limit).value_or(limit));
    }
    cuts.push_back(length);
    return cuts;
}

// Recognition takes time in proportion to the text, and one process uses one processor: a large
// image is read in bands, one per BAND_PIXELS (at most MAX_BANDS), side by side. Each band ends in
// the widest run of blank rows within a quarter of a band of where an even cut would fall; where
// there is none, the two are read as one. The bands follow from the image alone, so that the answer
// is the same on every machine. Each band costs a process, and Tesseract sees less of the page at a
// time: at a million pixels a band, a widget screenshot enlarged twice took three bands and, on two
// processors, no less time than read whole (measured when each band read Tesseract's data anew).
constexpr int64_t BAND_PIXELS = 1'500'000;
constexpr int64_t MAX_BANDS = 4;

std::vector<int> bandCuts(const BlankLines& blank, int width, int height) {
    const int64_t bands = std::clamp<int64_t>(static_cast<int64_t>(width) * height / BAND_PIXELS, 1, MAX_BANDS);
    const int band = static_cast<int>(height / bands);
    std::vector<int> cuts{0};
    for (int64_t k = 1; k < bands; ++k) {
        const int even = static_cast<int>(k * band);
        const std::optional<int> at = blank.widestRun(std::max(cuts.back() + 1, even - band / 4), even + band / 4);
        if (at) cuts.push_back(*at);
    }
    cuts.push_back(height);
    return cuts;
}

// A part of the image, recognised on its own.
struct Piece {
    int x = 0, y = 0, w = 0, h = 0;
};

std::string recognisedPiece(Pix* pix, const Piece& p, Ready& ready, const plat::TextRequest& request, bool smallAgain) {
    plat::TextResults results;
    std::string error;
    Pix* cut = cutOut(pix, p.x, p.y, p.w, p.h);
    const bool ok = cut != nullptr && recognise(cut, ready, request, smallAgain, results, error);
    if (cut != nullptr) lept().pixDestroy(&cut);
    if (!ok && error.empty()) error = "a part of the image cannot be cut out";
    return answerOf(ok, results, error);
}

size_t processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<size_t>(std::max(1, CPU_COUNT(&set)));
    return static_cast<size_t>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
}

// One process recognising a piece: its answer comes through `fd`.
struct PieceWorker {
    pid_t pid = -1;
    int fd = -1;
    std::string answer;
};

// Starts a process recognising the piece, with its own copy of the ready Tesseract; when none can be
// started, recognises it here.
void startPiece(Pix* pix, const Piece& p, Ready& ready, const plat::TextRequest& request, bool smallAgain,
                PieceWorker& worker) {
    const Answering a = startAnswering([&] { return recognisedPiece(pix, p, ready, request, smallAgain); });
    if (a.pid < 0) {
        worker.answer = recognisedPiece(pix, p, ready, request, smallAgain);
        return;
    }
    worker.pid = a.pid;
    worker.fd = a.fd;
}

// Reads what the running workers send until one of them is done; false when waiting fails.
bool awaitPiece(std::vector<PieceWorker>& workers) {
    std::vector<pollfd> fds;
    std::vector<PieceWorker*> of;
    for (PieceWorker& w : workers) {
        if (w.fd >= 0) fds.push_back(pollfd{w.fd, POLLIN, 0}), of.push_back(&w);
    }
    for (;;) {
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        for (size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].revents == 0) continue;
            PieceWorker& w = *of[i];
            if (!readPipe(w.fd, w.answer)) continue;
            close(w.fd);
            w.fd = -1;
            reaped(w.pid);
            return true;
        }
    }
}

// Tesseract keeps coordinates in 16 bits: an image with a side longer than MAX_SIDE (a long strip;
// the pixel limit leaves the other side short) is recognised in tiles along that side, cut where no
// text is. A large image is recognised in bands, as many at once as there are processors. The
// pieces' lines are put back in the image's pixels and in reading order.
bool recogniseInPieces(Pix* pix, Ready& ready, const plat::TextRequest& request, bool smallAgain,
                       plat::TextResults& results, std::string& error) {
    const Lept& l = lept();
    const int w = l.pixGetWidth(pix), h = l.pixGetHeight(pix);
    const bool tiled = w > MAX_SIDE || h > MAX_SIDE;
    if (!tiled && static_cast<int64_t>(w) * h < 2 * BAND_PIXELS) return recognise(pix, ready, request, smallAgain, results, error);
    const bool acrossWidth = w > MAX_SIDE;
    Pix* grey = l.pixConvertTo8(pix, 0);
    if (grey == nullptr) {
        if (!tiled) return recognise(pix, ready, request, smallAgain, results, error);
        error = "the image is too long a side for the recogniser, and cannot be cut";
        return false;
    }
    const BlankLines blank(l, grey, acrossWidth);
    const std::vector<int> cuts = tiled ? tileCuts(blank, acrossWidth ? w : h) : bandCuts(blank, w, h);
    l.pixDestroy(&grey);
    if (cuts.size() == 2) return recognise(pix, ready, request, smallAgain, results, error);
    std::vector<Piece> pieces;
    for (size_t i = 0; i + 1 < cuts.size(); ++i) {
        pieces.push_back(acrossWidth ? Piece{cuts[i], 0, cuts[i + 1] - cuts[i], h} : Piece{0, cuts[i], w, cuts[i + 1] - cuts[i]});
    }
    if (ready.api == nullptr) {
        error = ready.error;
        return false;
    }
    std::vector<PieceWorker> workers(pieces.size());
    const size_t parallel = processors();
    size_t next = 0, running = 0;
    while (next < pieces.size() || running > 0) {
        for (; next < pieces.size() && running < parallel; ++next) {
            startPiece(pix, pieces[next], ready, request, smallAgain, workers[next]);
            if (workers[next].fd >= 0) ++running;
        }
        if (running == 0) continue;
        if (!awaitPiece(workers)) {
            for (PieceWorker& pw : workers) {
                if (pw.fd < 0) continue;
                kill(pw.pid, SIGKILL);
                waitpid(pw.pid, nullptr, 0);
                close(pw.fd);
            }
            error = std::string("the recogniser cannot wait for its parts: ") + std::strerror(errno);
            return false;
        }
        --running;
    }
    results.width = w;
    results.height = h;
    for (size_t i = 0; i < pieces.size(); ++i) {
        plat::TextResults part;
        if (!readAnswer(workers[i].answer, part, error)) {
            if (error.empty()) error = "the recogniser of a part of the image ended without an answer";
            return false;
        }
        moveLines(part.lines, pieces[i].x, pieces[i].y);
        std::move(part.lines.begin(), part.lines.end(), std::back_inserter(results.lines));
    }
    putInReadingOrder(results.lines);
    return true;
}

// The image as Tesseract is given it: enlarged, a wide dark ground cut away (what is left lies at
// `dx`, `dy` in the enlarged image of `width` x `height`) and its grounds mapped.
struct Prepared {
    Pix* pix = nullptr;
    int width = 0, height = 0;
    int dx = 0, dy = 0;
};

// How many times the image is enlarged: 1 where it is not.
int scaleOf(const plat::TextImage* image) {
    if (image->source == nullptr) return 1;
    return std::max(1, static_cast<int>(image->width / std::max<size_t>(1, lept().pixGetWidth(const_cast<Pix*>(image->source)))));
}

Prepared prepared(const plat::TextImage* image, const plat::TextRequest& request) {
    const Lept& l = lept();
    Pix* pix = image->pix;
    if (pix == nullptr && image->source != nullptr) {
        Pix* source = const_cast<Pix*>(image->source);
        // A loaded image has 1, 8 or 32 bits: colour is enlarged in RGB and grey in grey (the same
        // pixels, a quarter of the bytes), and a one-bit image is made grey first so that it too is
        // smoothed by linear interpolation. Unsharpened: Leptonica sharpens only enlargements under
        // 1.4 times, and these are whole multiples; the arguments say so rather than leave it to that
        // threshold.
        Pix* grey = l.pixGetDepth(source) == 1 ? l.pixConvertTo8(source, 0) : nullptr;
        Pix* scaled = nullptr;
        if (grey != nullptr || l.pixGetDepth(source) != 1) {
            scaled = l.pixScaleGeneral(grey != nullptr ? grey : source,
                                       static_cast<float>(image->width) / static_cast<float>(l.pixGetWidth(source)),
                                       static_cast<float>(image->height) / static_cast<float>(l.pixGetHeight(source)), 0.0f, 0);
        }
        if (grey != nullptr) l.pixDestroy(&grey);
        // An enlargement that cannot be made is no error: the image is recognised as loaded.
        pix = scaled != nullptr ? scaled : source;
    }
    Prepared out;
    out.width = l.pixGetWidth(pix);
    out.height = l.pixGetHeight(pix);
    // Both levels map the grounds (without it, the fast level read garbage on a dark theme); only the
    // accurate one cuts a dark ground away.
    Pix* cropped = request.level == plat::RecognitionLevel::accurate ? croppedFromDarkGround(pix, out.dx, out.dy) : nullptr;
    Pix* region = cropped != nullptr ? cropped : pix;
    Pix* polarised = groundsMapped(region, scaleOf(image));
    out.pix = polarised != nullptr ? polarised : region;
    return out;
}

// The prepared image through a pipe: its place, then its pixels as Leptonica holds them.
std::string preparedBytes(const Prepared& p) {
    const Lept& l = lept();
    Writer w;
    w.put(p.width), w.put(p.height), w.put(p.dx), w.put(p.dy);
    const int pw = l.pixGetWidth(p.pix), ph = l.pixGetHeight(p.pix), depth = l.pixGetDepth(p.pix);
    w.put(pw), w.put(ph), w.put(depth);
    const size_t bytes = static_cast<size_t>(l.pixGetWpl(p.pix)) * static_cast<size_t>(ph) * sizeof(l_uint32);
    w.put(std::string(reinterpret_cast<const char*>(l.pixGetData(p.pix)), bytes));
    return w.bytes();
}

bool fromPreparedBytes(const std::string& bytes, Prepared& p) {
    const Lept& l = lept();
    Reader rd(bytes);
    int pw = 0, ph = 0, depth = 0;
    std::string data;
    if (!rd.get(p.width) || !rd.get(p.height) || !rd.get(p.dx) || !rd.get(p.dy) || !rd.get(pw) || !rd.get(ph) || !rd.get(depth) || !rd.get(data) || pw <= 0 || ph <= 0) {
        return false;
    }
    p.pix = l.pixCreate(pw, ph, depth);
    if (p.pix == nullptr) return false;
    if (data.size() != static_cast<size_t>(l.pixGetWpl(p.pix)) * static_cast<size_t>(ph) * sizeof(l_uint32)) {
        l.pixDestroy(&p.pix);
        return false;
    }
    std::memcpy(l.pixGetData(p.pix), data.data(), data.size());
    return true;
}

// The image is prepared in a process of its own while this one gets Tesseract ready: on a window's
// screenshot enlarged, both take about as long (55 ms for Tesseract's data). A process, not a
// thread: once a second thread of a process has run on another processor, each change to the
// process's memory map costs a call to that processor too (a window enlarged took 80 ms more of
// system time, more than was won). With one processor, or where no process can be started or it
// gives no image, the image is prepared here.
Prepared preparedBeside(const plat::TextImage* image, const plat::TextRequest& request, Ready& ready) {
    const Answering preparer =
        processors() > 1 ? startAnswering([&] { return preparedBytes(prepared(image, request)); }) : Answering{};
    ready = readyFor(request);
    if (preparer.pid >= 0) {
        std::string bytes;
        while (!readPipe(preparer.fd, bytes)) {
        }
        close(preparer.fd);
        const int status = reaped(preparer.pid);
        Prepared out;
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && fromPreparedBytes(bytes, out)) return out;
    }
    return prepared(image, request);
}

// The recognising child's answer. Its standard error goes nowhere: the libraries print warnings of
// their own, and the run writes only its result line.
std::string recognisedInChild(const plat::TextImage* image, const plat::TextRequest& request) {
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) dup2(null, STDERR_FILENO);
    Ready ready;
    const Prepared given = preparedBeside(image, request, ready);
    plat::TextResults results;
    std::string error;
    // Small text is read again enlarged only where the image is not enlarged already.
    const bool recognised = recogniseInPieces(given.pix, ready, request,
                                              request.level == plat::RecognitionLevel::accurate && scaleOf(image) == 1,
                                              results, error);
    release(ready);
    if (recognised) {
        // In the whole (enlarged) image's coordinates, where a dark ground was cut away.
        results.width = static_cast<double>(given.width);
        results.height = static_cast<double>(given.height);
        moveLines(results.lines, given.dx, given.dy);
    }
    return answerOf(recognised, results, error);
}

}  // namespace

namespace plat {

TextResults* recognizeTextIn(const TextImage* image, const TextRequest& request, bool (*stopAsked)(), std::string& error,
                             bool& stopped) {
    stopped = false;
    if (!image->refusal.empty()) {
        error = image->refusal;
        return nullptr;
    }
    const Answering recogniser = startAnswering([&] { return recognisedInChild(image, request); });
    if (recogniser.pid < 0) {
        error = std::string(recogniser.noPipe ? "no pipe to the recogniser: " : "the recogniser cannot be started: ") +
                std::strerror(errno);
        return nullptr;
    }
    const pid_t child = recogniser.pid;
    const int fd = recogniser.fd;

    // The answer is read as it comes (it may be larger than the pipe holds), asking about a stop
    // between reads; a signal also ends the wait early.
    std::string answer;
    bool ended = false;
    while (!ended) {
        if (stopAsked()) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
            close(fd);
            stopped = true;
            return nullptr;
        }
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, 10);
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        ended = readPipe(fd, answer);
    }
    close(fd);
    const int status = reaped(child);

    auto* results = new TextResults;
    if (readAnswer(answer, *results, error)) return results;
    delete results;
    if (!error.empty()) return nullptr;
    if (WIFSIGNALED(status)) {
        error = "the recogniser ended abnormally (" + std::string(strsignal(WTERMSIG(status))) + ")";
    } else {
        error = "the recogniser ended without an answer";
    }
    return nullptr;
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
