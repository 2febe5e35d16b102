// "ocr" with the real recogniser, on images rendered here with a Debian font (DejaVu Sans) by
// ImageMagick: recognised text, boxes against where the text was drawn, image formats, bad input.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "child_process.h"

namespace {

const char* const FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* const CONVERT = "/usr/bin/convert";

struct Box {
    int x = 0, y = 0, w = 0, h = 0;
};

// One scratch folder for the whole test program, removed at exit.
const std::string& scratch() {
    static const std::string dir = [] {
        std::string tmpl = (std::getenv("TMPDIR") ? std::string(std::getenv("TMPDIR")) : "/tmp") + "/ocr-test.XXXXXX";
        if (mkdtemp(tmpl.data()) == nullptr) return std::string();
        static std::string forExit = tmpl;
        std::atexit([] { std::system(("rm -rf '" + forExit + "'").c_str()); });
        return tmpl;
    }();
    return dir;
}

std::string shell(const std::string& cmd) {
    RunOptions opts;
    opts.args = {"-c", cmd};
    return runProgram("/bin/sh", opts).out;
}

struct Text {
    std::string text;
    int x = 0;
    int baseline = 0;
    int size = 0;
};

std::string drawArgs(const std::vector<Text>& texts) {
    std::string a;
    for (const Text& t : texts) {
        a += " -pointsize " + std::to_string(t.size) + " -draw \"text " + std::to_string(t.x) + "," +
             std::to_string(t.baseline) + " '" + t.text + "'\"";
    }
    return a;
}

std::string canvas(int w, int h) {
    return std::string(CONVERT) + " -size " + std::to_string(w) + "x" + std::to_string(h) +
           " xc:white -font " + FONT + " -fill black";
}

// Draws the texts on a white canvas and saves it (the format follows the file name).
std::string render(const std::string& name, int w, int h, const std::vector<Text>& texts) {
    std::string path = scratch() + "/" + name;
    std::string cmd = canvas(w, h) + drawArgs(texts) + " " + path;
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return path;
}

// Where the ink of one text lands on a canvas of that size.
Box inkBox(int w, int h, const Text& t) {
    std::string g = shell(canvas(w, h) + drawArgs({t}) + " -format %@ info:");
    Box b;
    std::sscanf(g.c_str(), "%dx%d+%d+%d", &b.w, &b.h, &b.x, &b.y);
    return b;
}

// The words of a line drawn one by one, a space's width apart, so that each word's ink is known.
std::vector<Text> lineOfWords(const std::vector<std::string>& words, int x, int baseline, int size, int w, int h,
                              std::vector<Box>& boxes) {
    std::vector<Text> out;
    for (const std::string& word : words) {
        Text t{word, x, baseline, size};
        Box b = inkBox(w, h, t);
        out.push_back(t);
        boxes.push_back(b);
        x = b.x + b.w + static_cast<int>(std::lround(size * 0.35));
    }
    return out;
}

struct Outcome {
    nlohmann::json j;
    int status = -1;
    std::string err;
    std::string out;
    double ms = 0;
};

Outcome ocr(const nlohmann::json& arguments, const std::string& program = SORNEL_INPUT_BIN,
            std::vector<std::string> before = {}) {
    RunOptions opts;
    opts.args = std::move(before);
    opts.args.push_back("ocr");
    opts.args.push_back(arguments.dump());
    RunResult r = runProgram(program, opts);
    Outcome o;
    o.status = r.status;
    o.err = r.err;
    o.out = r.out;
    o.ms = r.elapsedMs;
    o.j = nlohmann::json::parse(r.out, nullptr, false);
    return o;
}

// One result line, nothing on standard error.
void expectOneLine(const Outcome& o) {
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.out.find('\n'), o.out.size() - 1) << o.out;
    EXPECT_FALSE(o.j.is_discarded()) << o.out;
}

void expectNear(const nlohmann::json& got, const Box& want, int tolerance, const std::string& what) {
    EXPECT_NEAR(got["x"].get<int>(), want.x, tolerance) << what << " " << got;
    EXPECT_NEAR(got["y"].get<int>(), want.y, tolerance) << what << " " << got;
    EXPECT_NEAR(got["w"].get<int>(), want.w, tolerance) << what << " " << got;
    EXPECT_NEAR(got["h"].get<int>(), want.h, tolerance) << what << " " << got;
}

Box unite(const std::vector<Box>& boxes) {
    Box u = boxes.front();
    int right = u.x + u.w, bottom = u.y + u.h;
    for (const Box& b : boxes) {
        u.x = std::min(u.x, b.x);
        u.y = std::min(u.y, b.y);
        right = std::max(right, b.x + b.w);
        bottom = std::max(bottom, b.y + b.h);
    }
    u.w = right - u.x;
    u.h = bottom - u.y;
    return u;
}

// Live processes whose command line names the file (an exited one has an empty command line).
int processesReading(const std::string& path) {
    int n = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (cmdline.find(path) != std::string::npos) ++n;
    }
    return n;
}

class OcrFiles : public testing::Test {
protected:
    void SetUp() override {
        if (access(CONVERT, X_OK) != 0 || access(FONT, R_OK) != 0) {
            GTEST_SKIP() << "needs imagemagick and fonts-dejavu-core (scripts/deps.sh installs them)";
        }
        ASSERT_FALSE(scratch().empty());
    }
};

}  // namespace

TEST_F(OcrFiles, LinesAtSeveralSizesWithBoxesWhereTheWordsWereDrawn) {
    const std::vector<std::string> words = {"Open", "Recent", "Files"};
    for (int size : {12, 16, 24, 40}) {
        const int w = size * 14, h = size * 3;
        std::vector<Box> boxes;
        std::vector<Text> texts = lineOfWords(words, size / 2, size * 2, size, w, h, boxes);
        std::string path = render("size" + std::to_string(size) + ".png", w, h, texts);
        Outcome o = ocr({{"path", path}});
        expectOneLine(o);
        ASSERT_EQ(o.status, 0) << o.out;
        EXPECT_EQ(o.j["width"], w);
        EXPECT_EQ(o.j["height"], h);
        ASSERT_EQ(o.j["words"].size(), 1u) << o.out;
        const nlohmann::json& line = o.j["words"][0];
        EXPECT_EQ(line["text"], "Open Recent Files") << size;
        EXPECT_GE(line["conf"].get<double>(), 0.5);
        EXPECT_LE(line["conf"].get<double>(), 1.0);
        ASSERT_EQ(line["tokens"].size(), 3u) << o.out;
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(line["tokens"][i]["text"], words[i]);
            expectNear(line["tokens"][i], boxes[i], 3, words[i] + " at " + std::to_string(size));
        }
        expectNear(line, unite(boxes), 3, "line at " + std::to_string(size));
    }
}

TEST_F(OcrFiles, EnlargementRecoversSmallTextInLoadedImagePixels) {
    std::vector<Box> boxes;
    const std::vector<std::string> words = {"Preferences", "and", "account", "settings"};
    std::vector<Text> texts = lineOfWords(words, 5, 18, 7, 200, 30, boxes);
    std::string path = render("small.png", 200, 30, texts);

    Outcome plain = ocr({{"path", path}});
    ASSERT_EQ(plain.status, 0) << plain.out;
    std::string plainText;
    for (const auto& line : plain.j["words"]) plainText += line["text"].get<std::string>() + "\n";
    EXPECT_EQ(plainText.find("Preferences and account settings"), std::string::npos) << plainText;

    for (int upscale : {2, 3}) {
        Outcome o = ocr({{"path", path}, {"upscale", upscale}});
        expectOneLine(o);
        ASSERT_EQ(o.status, 0) << o.out;
        EXPECT_EQ(o.j["width"], 200);
        EXPECT_EQ(o.j["height"], 30);
        ASSERT_EQ(o.j["words"].size(), 1u) << o.out;
        const nlohmann::json& line = o.j["words"][0];
        EXPECT_EQ(line["text"], "Preferences and account settings") << upscale;
        ASSERT_EQ(line["tokens"].size(), 4u) << o.out;
        for (size_t i = 0; i < 4; ++i) expectNear(line["tokens"][i], boxes[i], 3, words[i]);
    }
}

// A grey or one-bit image is enlarged in grey, a colour one in RGB: the same picture must read the
// same either way, to the byte.
TEST_F(OcrFiles, GreyAndOneBitImagesReadAsTheirRgbCopiesWhenEnlarged) {
    const int w = 320, h = 60;
    std::vector<Box> boxes;
    std::vector<Text> texts = lineOfWords({"Preferences", "and", "account", "settings"}, 5, 22, 11, w, h, boxes);
    for (const Text& t : lineOfWords({"Show", "hidden", "files"}, 5, 48, 7, w, h, boxes)) texts.push_back(t);
    const std::string picture = render("depths.png", w, h, texts);
    // Each form is made by ImageMagick from `from`, written as `encoding` (PNG24: for RGB); PNG's
    // header gives its bit depth (byte 24) and colour type (byte 25: 0 grey, 2 RGB).
    struct Form {
        std::string from, options, encoding, path;
        int depth, colourType;
    };
    const std::string dir = scratch() + "/";
    const Form forms[][2] = {
        {{picture, "-depth 8 -type Grayscale", "", dir + "depths-8.png", 8, 0},
         {picture, "", "PNG24:", dir + "depths-8rgb.png", 8, 2}},
        {{picture, "-type Bilevel", "", dir + "depths-1.png", 1, 0},
         {dir + "depths-1.png", "", "PNG24:", dir + "depths-1rgb.png", 8, 2}},
    };
    for (const auto& pair : forms) {
        std::string read[2][2];
        for (int k = 0; k < 2; ++k) {
            const Form& f = pair[k];
            const std::string& path = f.path;
            ASSERT_EQ(std::system((std::string(CONVERT) + " " + f.from + " " + f.options + " " + f.encoding + path).c_str()), 0);
            std::ifstream in(path, std::ios::binary);
            std::string head(26, '\0');
            in.read(head.data(), 26);
            ASSERT_EQ(static_cast<unsigned char>(head[24]), f.depth) << path;
            ASSERT_EQ(static_cast<unsigned char>(head[25]), f.colourType) << path;
            for (int upscale : {2, 3}) {
                Outcome o = ocr({{"path", path}, {"upscale", upscale}});
                ASSERT_EQ(o.status, 0) << path << " " << o.out;
                ASSERT_FALSE(o.j["words"].empty()) << path << " " << o.out;
                EXPECT_EQ(o.j["words"][0]["text"], "Preferences and account settings") << path << " at " << upscale;
                read[k][upscale - 2] = o.out;
            }
        }
        EXPECT_EQ(read[0][0], read[1][0]) << pair[0].path << " at 2";
        EXPECT_EQ(read[0][1], read[1][1]) << pair[0].path << " at 3";
    }
}

TEST_F(OcrFiles, SeveralLinesInReadingOrderAndNoTextGivesNoLines) {
    const int w = 520, h = 220;
    std::vector<Text> texts = {{"Edit the selected layer", 20, 40, 18},
                               {"Export as PNG or JPEG", 20, 90, 18},
                               {"Quit without saving", 20, 140, 18},
                               {"Cancel", 360, 190, 18},
                               {"Apply", 20, 190, 18}};
    std::string path = render("lines.png", w, h, texts);
    Outcome o = ocr({{"path", path}});
    expectOneLine(o);
    ASSERT_EQ(o.status, 0) << o.out;
    std::vector<std::string> got;
    for (const auto& line : o.j["words"]) got.push_back(line["text"]);
    // Two buttons on one row are two pieces of text, read left to right.
    EXPECT_EQ(got, (std::vector<std::string>{"Edit the selected layer", "Export as PNG or JPEG", "Quit without saving",
                                             "Apply", "Cancel"}));
    for (size_t i = 0; i < o.j["words"].size() && i < 3; ++i) {
        expectNear(o.j["words"][i], inkBox(w, h, texts[i]), 3, texts[i].text);
    }

    for (auto [name, size] : {std::pair<const char*, int>{"blank.png", 300}, {"dot.png", 1}}) {
        std::string blank = render(name, size, size / 3 + 1, {});
        Outcome e = ocr({{"path", blank}});
        expectOneLine(e);
        EXPECT_EQ(e.status, 0);
        EXPECT_EQ(e.j, (nlohmann::json{{"ok", true}, {"width", size}, {"height", size / 3 + 1}, {"words", nlohmann::json::array()}}));
    }
}

namespace {

// Two columns of lines down a page of 800 x 1320. As loaded it is read whole; enlarged twice it is
// read in two bands side by side, and the place of an even cut falls on a line (y 660).
std::vector<Text> twoColumnPage() {
    std::vector<Text> texts;
    for (int column = 0; column < 2; ++column) {
        for (int i = 0; i < 26; ++i) {
            texts.push_back({std::string(column == 0 ? "Left" : "Right") + " column line " + std::to_string(i + 1) +
                                 (i % 2 == 0 ? " of the page" : " reads on"),
                             20 + 400 * column, 60 + 50 * i, 16});
        }
    }
    return texts;
}

const std::string& twoColumnPagePath() {
    static const std::string path = render("bands.png", 800, 1320, twoColumnPage());
    return path;
}

}  // namespace

TEST_F(OcrFiles, ALargeImageReadInBandsKeepsEveryLineOnceAndInPlace) {
    const std::vector<Text> texts = twoColumnPage();
    const std::string& path = twoColumnPagePath();
    std::vector<std::string> want;
    for (const Text& t : texts) want.push_back(t.text);
    Outcome whole = ocr({{"path", path}});
    Outcome banded = ocr({{"path", path}, {"upscale", 2}});
    for (const Outcome* o : {&whole, &banded}) {
        expectOneLine(*o);
        ASSERT_EQ(o->status, 0) << o->out;
        std::vector<std::string> got;
        for (const auto& line : o->j["words"]) got.push_back(line["text"]);
        EXPECT_EQ(got, want);
    }
    // In the loaded image's pixels, where the whole image's reading put them.
    ASSERT_EQ(banded.j["words"].size(), whole.j["words"].size());
    for (size_t i = 0; i < whole.j["words"].size(); ++i) {
        const auto& b = whole.j["words"][i];
        expectNear(banded.j["words"][i], Box{b["x"], b["y"], b["w"], b["h"]}, 2, want[i]);
    }
}

TEST_F(OcrFiles, OneProcessorGivesTheSameAnswer) {
    // With one processor the image is prepared where Tesseract is made ready and the bands are read
    // one after the other; with more, beside each other. The answer is the same to the byte.
    if (access("/usr/bin/taskset", X_OK) != 0) GTEST_SKIP() << "needs taskset (util-linux)";
    const std::string small = render("one-cpu.png", 420, 90, {{"Open the settings", 10, 40, 20}, {"Close", 10, 75, 14}});
    // The program on the first processor of those this test may use.
    const std::vector<std::string> taskset = {
        "-c", "exec /usr/bin/taskset -c \"$(/usr/bin/taskset -pc $$ | sed 's/.*: //; s/[,-].*//')\" \"$0\" \"$@\"",
        SORNEL_INPUT_BIN};
    const nlohmann::json cases[] = {
        {{"path", small}}, {{"path", small}, {"upscale", 2}}, {{"path", small}, {"level", "fast"}},
        {{"path", twoColumnPagePath()}, {"upscale", 2}},  // in bands
    };
    for (const nlohmann::json& c : cases) {
        Outcome many = ocr(c);
        Outcome one = ocr(c, "/bin/sh", taskset);
        expectOneLine(many);
        EXPECT_EQ(many.status, 0) << c;
        ASSERT_FALSE(many.j["words"].empty()) << c;
        EXPECT_EQ(one.out, many.out) << c;
        EXPECT_EQ(one.status, many.status) << c;
    }
}

TEST_F(OcrFiles, MissingLanguageDataFailsWithTheReason) {
    // Tesseract finds no English data in an empty folder, whether the image is read whole or in bands.
    const std::string empty = scratch() + "/no-tessdata";
    std::filesystem::create_directories(empty);
    const std::string small = render("no-data.png", 300, 50, {{"Nothing read", 10, 35, 20}});
    const nlohmann::json cases[] = {
        {{"path", small}}, {{"path", small}, {"level", "fast"}}, {{"path", twoColumnPagePath()}, {"upscale", 2}},
    };
    for (const nlohmann::json& c : cases) {
        RunOptions opts;
        opts.args = {"ocr", c.dump()};
        opts.env["TESSDATA_PREFIX"] = empty;
        RunResult r = runProgram(SORNEL_INPUT_BIN, opts);
        EXPECT_EQ(r.status, 1) << c;
        EXPECT_EQ(r.err, "") << c;
        EXPECT_EQ(r.out, "{\"ok\":false,\"code\":\"failed\",\"error\":\"text recognition failed: Tesseract cannot load "
                         "its English data (tesseract-ocr-eng)\"}\n") << c;
    }
}

TEST_F(OcrFiles, ImageFormatsAndTheFirstPageOfAMultiPageFile) {
    std::vector<Text> texts = {{"Invoice total", 10, 30, 20}};
    std::string png = render("fmt.png", 240, 45, texts);
    // Leptonica reads uncompressed BMP with the classic (version 3) header only.
    for (const char* ext : {"jpg", "tif", "bmp", "gif", "webp", "pnm"}) {
        std::string path = scratch() + "/fmt." + ext;
        std::string target = std::string(ext) == "bmp" ? "-type TrueColor BMP3:" + path : path;
        ASSERT_EQ(std::system((std::string(CONVERT) + " " + png + " " + target).c_str()), 0);
        Outcome o = ocr({{"path", path}});
        expectOneLine(o);
        ASSERT_EQ(o.status, 0) << ext << " " << o.out;
        ASSERT_EQ(o.j["words"].size(), 1u) << ext << " " << o.out;
        EXPECT_EQ(o.j["words"][0]["text"], "Invoice total") << ext;
    }
    std::string second = render("page2.png", 240, 45, {{"Second page", 10, 30, 20}});
    std::string tiff = scratch() + "/pages.tif";
    ASSERT_EQ(std::system((std::string(CONVERT) + " " + png + " " + second + " " + tiff).c_str()), 0);
    Outcome o = ocr({{"path", tiff}});
    ASSERT_EQ(o.status, 0) << o.out;
    ASSERT_EQ(o.j["words"].size(), 1u) << o.out;
    EXPECT_EQ(o.j["words"][0]["text"], "Invoice total");
}

TEST_F(OcrFiles, SmallUnsureLinesAreReadAgainEnlarged) {
    // Lines 8 points tall, read unenlarged: the recogniser gave "Pepin of Hensal 635 7 raibutton Livin
    // 7.5", "ow 1" and "conto change", unsure of each, until such lines were read a second time
    // doubled. The boxes stay those of the loaded image.
    const std::vector<std::vector<std::string>> lines = {
        {"Pepin", "of", "Herstal", "635", "714", "radiobutton", "Li\u00e9vin", "7.5"}, {"Row", "1"}, {"icon", "to", "change"}};
    for (size_t n = 0; n < lines.size(); ++n) {
        std::vector<Box> boxes;
        const std::vector<Text> texts = lineOfWords(lines[n], 5, 20, 8, 420, 32, boxes);
        const std::string path = render("small-unsure-" + std::to_string(n) + ".png", 420, 32, texts);
        Outcome o = ocr({{"path", path}});
        ASSERT_EQ(o.status, 0) << o.out;
        ASSERT_EQ(o.j["words"].size(), 1u) << o.out;
        const nlohmann::json& line = o.j["words"][0];
        std::string want;
        for (const std::string& w : lines[n]) want += (want.empty() ? "" : " ") + w;
        EXPECT_EQ(line["text"], want) << o.out;
        ASSERT_EQ(line["tokens"].size(), boxes.size()) << o.out;
        for (size_t i = 0; i < boxes.size(); ++i) expectNear(line["tokens"][i], boxes[i], 2, lines[n][i]);
        expectNear(line, unite(boxes), 2, want);
    }
}

TEST_F(OcrFiles, CustomWordsChangeWhatIsRead) {
    // Made-up words whose letters print alike: read wrongly on their own, rightly as custom words.
    std::string path = render("custom.png", 260, 40, {{"Clrnbrook SQL0O0", 10, 25, 16}});
    Outcome plain = ocr({{"path", path}});
    ASSERT_EQ(plain.status, 0) << plain.out;
    ASSERT_EQ(plain.j["words"].size(), 1u) << plain.out;
    const std::string before = plain.j["words"][0]["text"];
    EXPECT_NE(before, "Clrnbrook SQL0O0");

    Outcome o = ocr({{"path", path}, {"words", {"Clrnbrook", "SQL0O0", 4}}});
    ASSERT_EQ(o.status, 0) << o.out;
    ASSERT_EQ(o.j["words"].size(), 1u) << o.out;
    EXPECT_EQ(o.j["words"][0]["text"], "Clrnbrook SQL0O0") << before;
    ASSERT_EQ(o.j["words"][0]["tokens"].size(), 2u);
    EXPECT_EQ(o.j["words"][0]["tokens"][0]["text"], "Clrnbrook");
    expectNear(o.j["words"][0]["tokens"][0], inkBox(260, 40, {"Clrnbrook", 10, 25, 16}), 3, "custom word");
}

TEST_F(OcrFiles, BadInputFailsWithOneClearLine) {
    const std::string dir = scratch();
    std::ofstream(dir + "/notes.png") << "just some text, not an image\n";
    std::string good = render("whole.png", 300, 60, {{"Truncated", 10, 40, 24}});
    {
        std::ifstream in(good, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::ofstream(dir + "/cut.png", std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    }
    const nlohmann::json badArgs = {{"ok", false}, {"code", "bad-args"}, {"error", "ocr needs path, a readable image file"}};
    const nlohmann::json cases[] = {
        nlohmann::json::object(), {{"path", ""}}, {{"path", dir + "/missing.png"}}, {{"path", dir}},
        {{"path", dir + "/notes.png"}}, {{"path", dir + "/cut.png"}}, {{"path", "/dev/zero"}}, {{"path", 5}},
        {{"path", good + std::string("\0.txt", 5)}},  // cut at the NUL it would name a good image
    };
    for (const nlohmann::json& c : cases) {
        Outcome o = ocr(c);
        expectOneLine(o);
        EXPECT_EQ(o.status, 1) << c;
        EXPECT_EQ(o.j, badArgs) << c;
    }

    // Any "upscale" works: none, or at most three times.
    for (const nlohmann::json& u : {nlohmann::json(0), nlohmann::json(-3), nlohmann::json(1e9), nlohmann::json("x")}) {
        Outcome o = ocr({{"path", good}, {"upscale", u}});
        expectOneLine(o);
        EXPECT_EQ(o.status, 0) << u;
        EXPECT_EQ(o.j["width"], 300);
    }
}

TEST_F(OcrFiles, AHugeImageIsRefusedQuicklyWithoutDecodingIt) {
    // 20000 x 20000 one-bit white PNG (ImageMagick's policy refuses to make one this large).
    const std::string path = scratch() + "/huge.png";
    const std::string script =
        "import struct, zlib, sys\n"
        "w = h = 20000\n"
        "def chunk(t, d): return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d))\n"
        "row = b'\\x00' + b'\\xff' * ((w + 7) // 8)\n"
        "data = zlib.compress(row * h, 6)\n"
        "open(sys.argv[1], 'wb').write(b'\\x89PNG\\r\\n\\x1a\\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 1, 0, 0, 0, 0))"
        " + chunk(b'IDAT', data) + chunk(b'IEND', b''))\n";
    const std::string scriptPath = scratch() + "/huge.py";
    std::ofstream(scriptPath) << script;
    ASSERT_EQ(std::system(("/usr/bin/python3 " + scriptPath + " " + path).c_str()), 0);
    Outcome o = ocr({{"path", path}, {"upscale", 3}});
    expectOneLine(o);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.j["code"], "failed");
    EXPECT_EQ(o.j["error"], "text recognition failed: the image is too large (20000 x 20000 pixels; at most 40000000)");
    EXPECT_LT(o.ms, 3000);  // generous: it reads the header only
}

TEST_F(OcrFiles, AStopEndsALongRecognitionAtOnce) {
    // Random grey noise, read at twice its size: about 20 s of recognition on this machine.
    const std::string path = scratch() + "/noise.png";
    ASSERT_EQ(std::system((std::string(CONVERT) + " -size 1000x1000 xc:gray50 +noise Random -colorspace Gray " + path).c_str()), 0);
    const double startup = [] {
        RunOptions v;
        v.args = {"version"};
        return runProgram(SORNEL_INPUT_BIN, v).elapsedMs;
    }();
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        RunOptions opts;
        opts.args = {"ocr", nlohmann::json{{"path", path}, {"upscale", 2}}.dump()};
        opts.signal = sig;
        opts.signalAfterMs = static_cast<int>(startup) + 1000;
        RunResult r = runProgram(SORNEL_INPUT_BIN, opts);
        EXPECT_EQ(r.status, 3) << sig << " " << r.out.substr(0, 200);
        EXPECT_EQ(r.out.substr(0, 200), "{\"ok\":false,\"code\":\"stopped\",\"error\":\"stopped before it finished\"}\n") << sig;
        EXPECT_EQ(r.err, "");
        // Generous: the recognition it cut short has many seconds to go.
        EXPECT_LT(r.lineAtMs - opts.signalAfterMs, 2000) << sig;
    }

    // Three stripes of noise with blank rows between them, read enlarged in three bands, each in a
    // process of its own (seconds each). A stop ends those too: nothing holds the output open after it.
    const std::string bands = scratch() + "/noise-bands.png";
    ASSERT_EQ(std::system((std::string(CONVERT) + " -size 1000x380 xc:gray50 +noise Random -colorspace Gray -background white"
                           " -gravity south -extent 1000x400 -duplicate 2 -append +repage " + bands).c_str()), 0);
    RunOptions opts;
    opts.args = {"ocr", nlohmann::json{{"path", bands}, {"upscale", 2}}.dump()};
    opts.signal = SIGTERM;
    opts.signalAfterMs = static_cast<int>(startup) + 1000;
    RunResult r = runProgram(SORNEL_INPUT_BIN, opts);
    EXPECT_EQ(r.status, 3) << r.out.substr(0, 200);
    EXPECT_LT(r.lineAtMs - opts.signalAfterMs, 2000);
    EXPECT_LT(r.elapsedMs - opts.signalAfterMs, 2000);
    // Its processes are gone soon after (killed with the recognition; generous), not seconds later.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int left = processesReading(bands);
    while (left > 0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        left = processesReading(bands);
    }
    EXPECT_EQ(left, 0) << "processes still recognising after the stop";
}

TEST_F(OcrFiles, AGifBombIsRefusedFromItsHeader) {
    // 20000 x 20000 in 270 KB: decoding it takes 400 MB, more than the run is given here.
    const std::string path = scratch() + "/bomb.gif";
    ASSERT_EQ(std::system(("/usr/bin/python3 " OCR_IMAGES_SCRIPT " gif " + path + " 20000 20000").c_str()), 0);
    const nlohmann::json expect = {{"ok", false}, {"code", "failed"},
        {"error", "text recognition failed: the image is too large (20000 x 20000 pixels; at most 40000000)"}};
    Outcome o = SORNEL_SANITIZED_BUILD || access("/usr/bin/prlimit", X_OK) != 0
                    ? ocr({{"path", path}})  // the sanitizers reserve more address space than any limit
                    : ocr({{"path", path}}, "/usr/bin/prlimit", {"--as=268435456", "--", SORNEL_INPUT_BIN});
    expectOneLine(o);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.j, expect);
    EXPECT_LT(o.ms, 3000);  // generous: it reads the blocks' headers only

    // A small GIF of the same making is read as usual: the walk over its blocks finds its size.
    const std::string small = scratch() + "/small.gif";
    ASSERT_EQ(std::system(("/usr/bin/python3 " OCR_IMAGES_SCRIPT " gif " + small + " 301 77").c_str()), 0);
    Outcome s = ocr({{"path", small}});
    EXPECT_EQ(s.j, (nlohmann::json{{"ok", true}, {"width", 301}, {"height", 77}, {"words", nlohmann::json::array()}}));
}

TEST_F(OcrFiles, ImagesLongerThanTheRecogniserTakes) {
    auto piece = [](const std::string& name, const std::string& text) {
        std::string path = scratch() + "/" + name + ".pgm";
        std::string cmd = canvas(400, 40) + " -pointsize 24 -draw \"text 5,30 '" + text + "'\" -depth 8 " + path;
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        return path;
    };
    const std::string left = piece("left", "Left end of the strip"), right = piece("right", "Right end here");
    auto strip = [&](const std::string& name, int w, int h, int rightX, int rightY) {
        std::string path = scratch() + "/" + name;
        std::string cmd = "/usr/bin/python3 " OCR_IMAGES_SCRIPT " strip " + path + " " + std::to_string(w) + " " +
                          std::to_string(h) + " " + left + " 100 30 " + right + " " + std::to_string(rightX) + " " +
                          std::to_string(rightY);
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        return path;
    };

    // Twice 20000 is past what the recogniser takes: the strip is read as loaded, no error.
    Outcome o = ocr({{"path", strip("s20000.png", 20000, 200, 19500, 130)}, {"upscale", 2}});
    expectOneLine(o);
    ASSERT_EQ(o.status, 0) << o.out;
    ASSERT_EQ(o.j["words"].size(), 2u) << o.out;
    EXPECT_EQ(o.j["words"][0]["text"], "Left end of the strip");
    EXPECT_EQ(o.j["words"][1]["text"], "Right end here");
    EXPECT_NEAR(o.j["words"][1]["x"].get<int>(), 19507, 3);
    EXPECT_NEAR(o.j["words"][1]["y"].get<int>(), 141, 3);

    // Wider than that as loaded: read in tiles, cut where no text is, boxes in the image's pixels. The
    // second text straddles the first place a cut could go (32767).
    Outcome wide = ocr({{"path", strip("s33000.png", 33000, 100, 32600, 30)}});
    expectOneLine(wide);
    ASSERT_EQ(wide.status, 0) << wide.out;
    ASSERT_EQ(wide.j["words"].size(), 2u) << wide.out;
    EXPECT_EQ(wide.j["words"][0]["text"], "Left end of the strip");
    EXPECT_EQ(wide.j["words"][1]["text"], "Right end here");
    EXPECT_NEAR(wide.j["words"][1]["x"].get<int>(), 32607, 3);
    EXPECT_NEAR(wide.j["words"][1]["y"].get<int>(), 41, 3);
    // Taller than that: cut across; the second text straddles 32767 too.
    Outcome high = ocr({{"path", strip("tall.png", 520, 33000, 100, 32750)}});
    ASSERT_EQ(high.status, 0) << high.out;
    std::vector<std::string> got;
    for (const auto& line : high.j["words"]) got.push_back(line["text"]);
    EXPECT_EQ(got, (std::vector<std::string>{"Left end of the strip", "Right end here"}));
    ASSERT_EQ(high.j["words"].size(), 2u);
    EXPECT_NEAR(high.j["words"][1]["y"].get<int>(), 32761, 3);
}

TEST_F(OcrFiles, CustomWordsNeverTurnANumberIntoLetters) {
    std::string path = render("numbers.png", 400, 60, {{"Error 505 on port 10", 10, 40, 20}});
    Outcome o = ocr({{"path", path}, {"words", {"SOS", "IO", "BIOS", "ID", "S"}}});
    ASSERT_EQ(o.status, 0) << o.out;
    ASSERT_EQ(o.j["words"].size(), 1u) << o.out;
    EXPECT_EQ(o.j["words"][0]["text"], "Error 505 on port 10");
}

TEST_F(OcrFiles, ColumnsAreReadOneAfterTheOther) {
    struct Page {
        const char* name;
        int w, h;
        std::vector<Text> texts;  // in reading order
    };
    const Page pages[] = {
        {"two-columns.png", 700, 330,
         {{"Quarterly report for the team", 20, 35, 22},
          {"The first column begins here", 20, 80, 15}, {"and it carries on below with", 20, 102, 15},
          {"a second and a third line", 20, 124, 15}, {"Another paragraph starts", 20, 168, 15},
          {"after a blank line in it", 20, 190, 15},
          {"Right column opens with this", 370, 80, 15}, {"sentence that runs along", 370, 102, 15},
          {"for three lines as well", 370, 124, 15}, {"and then a fourth one", 370, 146, 15},
          {"Last words on the right", 370, 190, 15},
          {"Footer across the page width", 20, 300, 15}}},
        {"three-columns.png", 720, 140,
         {{"Mail folders", 15, 30, 14}, {"Inbox and sent", 15, 52, 14}, {"Drafts to finish", 15, 74, 14},
          {"Messages today", 250, 30, 14}, {"Lunch on Friday", 250, 52, 14}, {"Build results", 250, 74, 14},
          {"Reading pane", 490, 30, 14}, {"Hello from the team", 490, 52, 14}, {"See you soon", 490, 74, 14},
          {"Archive older mail", 490, 96, 14}}},
    };
    for (const Page& page : pages) {
        Outcome o = ocr({{"path", render(page.name, page.w, page.h, page.texts)}});
        ASSERT_EQ(o.status, 0) << o.out;
        std::vector<std::string> got, want;
        for (const auto& line : o.j["words"]) got.push_back(line["text"]);
        for (const Text& t : page.texts) want.push_back(t.text);
        EXPECT_EQ(got, want) << page.name;
    }
}

TEST_F(OcrFiles, SelectedItemsAreReadInEveryColour) {
    // A list with a selected row and a coloured button, white on the selection colour.
    for (const char* colour : {"#3584e4", "#2a76c6", "#e01b24", "#33a02c", "#6a3d9a", "#555555"}) {
        const std::string path = scratch() + "/selected-" + std::string(colour + 1) + ".png";
        const std::string bar = std::string(" -fill '") + colour + "'";
        std::string cmd = std::string(CONVERT) + " -size 320x200 xc:'#f6f5f4' -font " + FONT +
                          " -pointsize 13 -fill black -draw \"text 16,30 'Drafts'\"" + bar +
                          " -draw 'rectangle 0,44 320,70' -fill white -draw \"text 16,62 'Inbox'\" -fill black"
                          " -draw \"text 16,94 'Sent items'\" -draw \"text 16,126 'Archive'\"" + bar +
                          " -draw 'rectangle 200,160 300,188' -fill white -draw \"text 222,179 'Submit'\" " + path;
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        Outcome o = ocr({{"path", path}});
        ASSERT_EQ(o.status, 0) << o.out;
        std::vector<std::string> got;
        for (const auto& line : o.j["words"]) got.push_back(line["text"]);
        ASSERT_EQ(got.size(), 5u) << colour << " " << o.out;
        EXPECT_EQ(got[1], "Inbox") << colour;
        EXPECT_EQ(got[4].substr(1), "ubmit") << colour;  // the white capital S reads as a small one
        EXPECT_EQ((std::vector<std::string>(got.begin(), got.begin() + 4)),
                  (std::vector<std::string>{"Drafts", "Inbox", "Sent items", "Archive"})) << colour;
        // The selected row's box is where its text is, not the whole bar.
        EXPECT_NEAR(o.j["words"][1]["x"].get<int>(), 17, 3) << colour;
        EXPECT_LT(o.j["words"][1]["w"].get<int>(), 60) << colour;
    }
}

TEST_F(OcrFiles, ADialogOnABlackGroundReadsAsWellAsAlone) {
    const std::string path = scratch() + "/black-ground.png";
    std::string cmd = std::string(CONVERT) + " -size 640x400 xc:black -fill '#f6f5f4' -draw 'rectangle 150,100 490,300' -font " +
                      FONT + " -pointsize 14 -fill black -draw \"text 170,140 'Save changes before closing?'\""
                      " -draw \"text 170,170 'Your edits will be lost otherwise'\" -draw \"text 190,270 'Cancel'\" " + path;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    Outcome o = ocr({{"path", path}});
    ASSERT_EQ(o.status, 0) << o.out;
    std::vector<std::string> got;
    for (const auto& line : o.j["words"]) got.push_back(line["text"]);
    EXPECT_EQ(got, (std::vector<std::string>{"Save changes before closing?", "Your edits will be lost otherwise", "Cancel"}));
    ASSERT_FALSE(o.j["words"].empty());
    // Boxes in the whole image's pixels.
    expectNear(o.j["words"][0], inkBox(640, 400, {"Save changes before closing?", 170, 140, 14}), 3, "first line");
}

TEST_F(OcrFiles, HeadingsKeepTheirLetters) {
    // Large letters hold what looks like drawn lines to the erasing of lines: the faint edges of a
    // bold stroke, the steep strokes of a W. They read "IHlumination" and "all" once that was taken
    // away.
    const std::string dir = "/usr/share/fonts/truetype/dejavu/";
    const std::string path = scratch() + "/headings.png";
    const std::string cmd = std::string(CONVERT) + " -size 900x200 xc:white -fill black -font " + dir +
                            "DejaVuSans-Bold.ttf -pointsize 56 -annotate +10+70 Illumination -font " + FONT +
                            " -pointsize 72 -annotate +500+80 Wall -font " + dir +
                            "DejaVuSansMono.ttf -pointsize 56 -annotate +10+170 Billing " + path;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    for (int upscale : {1, 2}) {
        Outcome o = ocr({{"path", path}, {"upscale", upscale}});
        ASSERT_EQ(o.status, 0) << o.out;
        std::vector<std::string> got;
        for (const auto& line : o.j["words"]) got.push_back(line["text"]);
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, (std::vector<std::string>{"Billing", "Illumination", "Wall"})) << "at " << upscale;
    }
}

TEST_F(OcrFiles, MarksBesideLabelsStayOutOfTheirLines) {
    // Check and radio boxes, ticked or not, and a tree's expanders, drawn as GTK's Adwaita draws them
    // beside their labels: each case names a label that must come back as a line of its own at that
    // enlargement. They read "O Harbour", "© Lantern", "O radiobutton", "v_ checkbutton" and
    // "¥ Charlemagne" when a mark taller than the label's letters, or one the recogniser hardly
    // believes, was kept.
    const std::string boxes =
        "-fill '#3584e4' -draw 'circle 22,20 22,27' -fill white -draw 'circle 22,20 22,23'"
        " -stroke '#a0a0a0' -draw 'circle 22,48 22,55' -stroke none"
        " -fill '#3584e4' -draw 'roundrectangle 202,13 216,27 3,3' -stroke white -strokewidth 2 -fill none"
        " -draw 'polyline 205,20 208,23 213,16' -stroke none -strokewidth 1"
        " -fill white -stroke '#a0a0a0' -draw 'roundrectangle 202,41 216,55 3,3' -stroke none -fill black"
        " -draw \"text 36,25 'radiobutton'\" -draw \"text 36,53 'Harbour'\" -draw \"text 224,25 'checkbutton'\""
        " -draw \"text 224,53 'Lantern'\"";
    const std::string tree =
        "-fill '#2e3436' -draw 'polygon 8,14 18,14 13,20' -draw 'polygon 26,44 36,44 31,50' -fill black"
        " -draw \"text 24,22 'Charlemagne'\" -draw \"text 42,52 'Pepin the Short'\"";
    struct Case {
        const char* name;
        const std::string& draw;
        int upscale;
        const char* label;
    };
    const std::vector<Case> cases = {
        {"boxes", boxes, 1, "Harbour"},     {"boxes", boxes, 1, "Lantern"},
        {"boxes", boxes, 2, "radiobutton"}, {"boxes", boxes, 2, "checkbutton"},
        {"tree", tree, 1, "Charlemagne"},
    };
    for (const Case& c : cases) {
        const std::string path = scratch() + "/marks-" + c.name + ".png";
        const std::string cmd = canvas(420, 150) + " -pointsize 14 " + c.draw + " " + path;
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        for (const char* level : {"accurate", "fast"}) {
            Outcome o = ocr({{"path", path}, {"level", level}, {"upscale", c.upscale}});
            ASSERT_EQ(o.status, 0) << o.out;
            std::vector<std::string> got;
            for (const auto& line : o.j["words"]) got.push_back(line["text"]);
            EXPECT_NE(std::find(got.begin(), got.end(), c.label), got.end())
                << c.name << " " << level << " at " << c.upscale << ": " << o.out;
        }
    }
}

TEST_F(OcrFiles, ShortWordsOpeningALineStay) {
    // Short words that open a line, of small letters or a capital beside small letters, in black
    // and in a small grey font, where the recogniser is unsure of some: none is taken for a mark.
    // "ox run" came back as "run" and "WC is near" as "WC near" when short unsure words or ones
    // taller than the letters after them were dropped.
    const std::vector<std::string> lines = {"as we saw", "no one came", "on more runs", "Ox run",
                                            "WC is near", "or we were", "up to date", "GO we can"};
    for (const char* style : {"-fill black -pointsize 14", "-fill '#777777' -pointsize 11"}) {
        std::string draw;
        for (size_t i = 0; i < lines.size(); ++i) {
            draw += " -draw \"text 20," + std::to_string(30 + 40 * i) + " '" + lines[i] + "'\"";
        }
        const std::string path = scratch() + "/short-words.png";
        const std::string cmd = canvas(420, 340) + " " + style + draw + " " + path;
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        for (int upscale : {1, 2}) {
            Outcome o = ocr({{"path", path}, {"upscale", upscale}});
            ASSERT_EQ(o.status, 0) << o.out;
            std::set<std::string> got;
            for (const auto& line : o.j["words"]) {
                std::string text = line["text"];
                std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
                got.insert(text);
            }
            for (std::string want : lines) {
                std::transform(want.begin(), want.end(), want.begin(), [](unsigned char c) { return std::tolower(c); });
                EXPECT_TRUE(got.count(want)) << want << ", " << style << " at " << upscale << ": " << o.out;
            }
        }
    }
}

TEST_F(OcrFiles, TextOnEveryGroundIsRead) {
    // Each image draws its lines on its own grounds; every line must come back (in order, unless the
    // case says any order will do) at the levels and enlargements the case names.
    struct Case {
        const char* name;
        std::string draw;  // ImageMagick drawing on a white 420x150 canvas, DejaVu Sans 14 px
        std::vector<std::string> lines;
        std::vector<const char*> levels;
        std::vector<int> upscales = {1, 2};
        bool anyOrder = false;
    };
    const std::vector<Case> cases = {
        // Coloured chips, rounded, white on saturated colours and black on light ones: their edges
        // read as brackets, and a mid-dark chip thresholds black as a whole.
        {"chips",
         "-fill '#26a269' -draw 'roundrectangle 10,10 130,36 9,9' -fill '#1c71d8' -draw 'roundrectangle 150,10 270,36 9,9'"
         " -fill '#f6d32d' -draw 'roundrectangle 290,10 410,36 9,9' -fill '#e01b24' -draw 'roundrectangle 10,70 150,96 9,9'"
         " -fill '#c64600' -draw 'roundrectangle 170,70 300,96 9,9'"
         " -fill white -draw \"text 30,28 'Harbour'\" -draw \"text 168,28 'Meadow'\" -fill black -draw \"text 306,28 'Lantern'\""
         " -fill white -draw \"text 26,88 'Contract'\" -draw \"text 188,88 'Journal'\"",
         {"Harbour", "Meadow", "Lantern", "Contract", "Journal"}, {"accurate", "fast"}},
        // Grey on grey, light text on a mid-grey panel.
        {"grey",
         "-fill '#808080' -draw 'rectangle 0,0 420,150' -fill '#c8c8c8' -draw \"text 14,40 'Upload summary for the harbour'\""
         " -draw \"text 14,80 'Export the sample source'\"",
         {"Upload summary for the harbour", "Export the sample source"}, {"accurate", "fast"}},
        // A dark theme: light text on a near-black window.
        {"dark",
         "-fill '#1e1e1e' -draw 'rectangle 0,0 420,150' -fill '#eeeeec' -draw \"text 14,40 'Delivery network settings'\""
         " -draw \"text 14,80 'Printer summary and journal'\"",
         {"Delivery network settings", "Printer summary and journal"}, {"accurate", "fast"}},
        // Words in thin frames: enlarged, the frames made Tesseract drop the words inside.
        {"framed",
         "-fill '#d2d2d2' -draw 'rectangle 0,0 420,150' -fill none -stroke '#909090' -draw 'rectangle 14,20 104,48'"
         " -draw 'rectangle 120,20 220,48' -draw 'rectangle 236,20 330,48' -stroke none -fill '#909090'"
         " -draw \"text 28,39 'Sample'\" -draw \"text 134,39 'Account'\" -draw \"text 252,39 'Project'\""
         " -draw \"text 14,90 'Weather folder and package'\"",
         {"Account", "Project", "Sample", "Weather folder and package"}, {"accurate", "fast"}, {2}, true},
        // Drawn lines: a tree's faint branch lines with their ticks, and a tab's underline (a bar a few
        // pixels thick), which read as a run of dashes.
        {"lines",
         "+antialias -stroke '#b0b0b0' -draw 'line 12,10 12,140' -draw 'line 30,10 30,140' -draw 'line 48,40 48,140'"
         " -draw 'line 31,40 42,40' -draw 'line 49,70 60,70' -draw 'line 49,100 60,100' -draw 'line 49,130 60,130'"
         " -stroke '#3584e4' -draw 'rectangle 240,66 330,69' -stroke none -antialias"
         " -draw \"text 50,45 'Harbour'\" -draw \"text 68,75 'Meadow'\" -draw \"text 68,105 'Lantern'\""
         " -draw \"text 68,135 'Journal'\" -draw \"text 250,58 'Contract'\"",
         {"Contract", "Harbour", "Journal", "Lantern", "Meadow"}, {"accurate", "fast"}, {1, 2}, true},
        // A selected row inside a frame, flush with its edge (a stack's sidebar): the frame encloses
        // more of the page's ground, and the row inside it was left a mid-grey bar with light text.
        {"outlined",
         "-fill '#f6f5f4' -draw 'rectangle 0,0 420,150' -fill white -stroke '#cdc7c2' -draw 'rectangle 10,10 410,140'"
         " -draw 'line 110,10 110,140' -stroke none -fill '#3584e4' -draw 'rectangle 11,11 109,48'"
         " -fill white -draw \"text 20,35 'Identity'\" -fill '#2e3436' -draw \"text 20,73 'Birthdate'\""
         " -draw \"text 20,111 'Address'\" -draw \"text 130,35 'First name'\"",
         {"Address", "Birthdate", "First name", "Identity"}, {"accurate", "fast"}, {1, 2}, true},
        // A button of a gentle gradient, Adwaita's red one: its grey spans 6 levels, and taken for no
        // ground of its own it stayed a dark bar with white text.
        {"gradient",
         "-fill '#f6f5f4' -draw 'rectangle 0,0 420,150' \\( -size 110x34 gradient:'#df1b24'-'#ce1921' \\)"
         " -geometry +20+20 -composite -fill white -draw \"text 40,42 'Record'\" -fill '#2e3436'"
         " -draw \"text 170,42 'Open'\" -draw \"text 20,100 'Recording settings'\"",
         {"Record", "Open", "Recording settings"}, {"accurate", "fast"}, {1, 2}},
        // Arrows drawn as small filled triangles: a tree's expanders (down and right) and a drop-down's
        // arrow read as "y", "~", ">" in front of the names and as "v" alone; letters "v" and "V" stay.
        {"arrows",
         "-fill '#4d4d4d' -draw 'polygon 14,24 26,24 20,30' -draw 'polygon 34,54 34,66 40,60' -draw 'polygon 34,84 34,96 40,90'"
         " -draw 'polygon 300,60 312,60 306,66' -fill black -draw \"text 32,32 'Harbour'\" -draw \"text 50,66 'Meadow'\""
         " -draw \"text 50,96 'Lantern'\" -draw \"text 220,67 'Andrea'\" -draw \"text 50,126 'Journal'\""
         " -draw \"text 220,126 'Vivid view'\"",
         {"Andrea", "Harbour", "Journal", "Lantern", "Meadow", "Vivid view"}, {"accurate", "fast"}, {1, 2}, true},
        // A check box and a radio button beside their labels read as "[|]" and "()" enlarged; the
        // punctuation written in a line ("&", "50%") stays.
        {"boxes",
         "-stroke '#909090' -fill none -draw 'roundrectangle 14,24 30,40 3,3' -draw 'circle 22,84 22,92' -stroke none"
         " -fill black -draw \"text 38,38 'Meadow'\" -draw \"text 38,90 'Lantern'\" -draw \"text 180,64 'Total: 50% & 2.5'\"",
         {"Lantern", "Meadow", "Total: 50% & 2.5"}, {"accurate", "fast"}, {2}, true},
        // Entries' placeholders, mid grey in a dark theme: against the white text of their ground
        // they came out too faint and read "Fi", "‘st Name".
        {"placeholders",
         "-fill '#2d2d2d' -draw 'rectangle 0,0 420,150' -fill '#eeeeec' -draw \"text 14,30 'Identity'\""
         " -fill '#2d2d2d' -stroke '#1b1b1b' -draw 'roundrectangle 120,14 300,44 4,4'"
         " -draw 'roundrectangle 120,60 300,90 4,4' -stroke none -fill '#808080' -draw \"text 130,35 'First Name'\""
         " -draw \"text 130,81 'Last Name'\" -fill '#eeeeec' -draw \"text 14,125 'Delivery network settings'\"",
         {"Identity", "First Name", "Last Name", "Delivery network settings"}, {"accurate", "fast"}, {1, 2}},
        // A button whose lower half is a level darker than its upper half, 25 and 24 levels off the
        // page: found as its upper half alone, the letters' lower parts were made white ("eecond").
        {"two-tone",
         "-fill '#2d2d2d' -draw 'rectangle 0,0 420,150' -fill '#464646' -draw 'roundrectangle 20,20 140,52 5,5'"
         " -fill '#454545' -draw 'rectangle 20,37 140,52' -fill white -draw \"text 50,42 'Record'\""
         " -fill '#eeeeec' -draw \"text 180,42 'Open'\" -draw \"text 20,110 'Recording settings'\"",
         {"Record", "Open", "Recording settings"}, {"accurate", "fast"}, {1, 2}},
    };
    for (const Case& c : cases) {
        const std::string path = scratch() + "/ground-" + c.name + ".png";
        const std::string cmd = canvas(420, 150) + " -pointsize 14 " + c.draw + " " + path;
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        for (const char* level : c.levels) {
            for (int upscale : c.upscales) {
                Outcome o = ocr({{"path", path}, {"level", level}, {"upscale", upscale}});
                ASSERT_EQ(o.status, 0) << o.out;
                std::vector<std::string> got;
                for (const auto& line : o.j["words"]) got.push_back(line["text"]);
                if (c.anyOrder) std::sort(got.begin(), got.end());
                EXPECT_EQ(got, c.lines) << c.name << " " << level << " at " << upscale;
            }
        }
    }
}

TEST_F(OcrFiles, LetterCaseFollowsTheInk) {
    // Small letters and capitals that differ in height alone: screenshots of a GTK 3 window (its
    // widget factory, on this project's private display) where the recogniser gave "Page 2" for a
    // tab's "page 2" (enlarged), "sans" for a font button's "Sans" and, with rough boxes mended
    // carelessly, "Change" for "change" next to an "h"; a paragraph of 9 px serif text (a chromium
    // screenshot), whose letters run together once enlarged: "orchard" and "upload" came back with
    // capitals, measured on the ascenders of the whole word. Then lines of mixed case rendered here,
    // which must come back as they are.
    struct Case {
        std::string path;
        int upscale;
        std::vector<std::string> lines;  // each must be read, exactly
    };
    const std::string shots = OCR_SCREENSHOTS;
    std::vector<Case> cases;
    for (int upscale : {1, 2}) {
        cases.push_back({shots + "/gtk-notebook-tabs.png", upscale, {"page 2", "page 3"}});
        cases.push_back({shots + "/gtk-font-button.png", upscale, {"Sans Regular 12"}});
        cases.push_back({shots + "/gtk-entries-dark.png", upscale, {"Click icon to change mode"}});
    }
    cases.push_back({shots + "/serif-9px.png", 2,
                     {"1245 calendar server receipt contract orchard archive payment, Session garden release meadow",
                      "harbour contract delivery session schedule. Delivery project export account receipt notice upload",
                      "project; Weather ticket journal server 9992 meadow quarter."}});
    // Letters drawn touching (tight spacing): "cl" of "close" and "of" each run into one stretch that
    // holds a tall letter, which came back "Close" and "Of" unless a capital's ink has to span its
    // width at the capitals' height.
    const std::vector<std::string> touching = {"close the door and open the window", "show the chart of sales",
                                               "on the ocean we sail", "check your spelling", "position the cursor"};
    std::vector<Text> touchingTexts;
    for (size_t i = 0; i < touching.size(); ++i) touchingTexts.push_back({touching[i], 20, 30 + 30 * static_cast<int>(i), 13});
    const std::string tight = scratch() + "/touching.png";
    const std::string tightCmd = canvas(420, 200) + " -kerning -1.5" + drawArgs(touchingTexts) + " " + tight;
    ASSERT_EQ(std::system(tightCmd.c_str()), 0) << tightCmd;
    cases.push_back({tight, 1, {touching[0], touching[1]}});
    const std::vector<std::string> mixed = {"Oval cups on a Sunny Patio", "CPU usage was 95%", "Open Settings",
                                            "vim or xterm", "SOS was sent", "Zoom out", "Your Page 2 of 5", "Pick a Color"};
    for (int size : {12, 14}) {
        std::vector<Text> texts;
        for (size_t i = 0; i < mixed.size(); ++i) texts.push_back({mixed[i], 20, 30 + 30 * static_cast<int>(i), size});
        const std::string path = render("mixed-case-" + std::to_string(size) + ".png", 420, 270, texts);
        for (int upscale : {1, 2}) cases.push_back({path, upscale, mixed});
    }
    for (const Case& c : cases) {
        Outcome o = ocr({{"path", c.path}, {"upscale", c.upscale}});
        ASSERT_EQ(o.status, 0) << o.out;
        std::set<std::string> got;
        for (const auto& line : o.j["words"]) got.insert(line["text"].get<std::string>());
        for (const std::string& want : c.lines) {
            EXPECT_TRUE(got.count(want)) << want << " in " << c.path << " at " << c.upscale << ": " << o.out;
        }
    }
}

TEST_F(OcrFiles, LoneCharactersAreRead) {
    // A month's days in a grid: sparse-text segmentation found no line in a lone "1" to "9" and
    // dropped them, at both enlargements (unenlarged it kept some). Each must come back once, on its
    // own line, where it was drawn; the two-digit days too (Tesseract reads "18" as "1s" unenlarged).
    std::vector<Text> days;
    for (int day = 1; day <= 31; ++day) days.push_back({std::to_string(day), 20 + (day - 1) % 7 * 56, 25 + (day - 1) / 7 * 28, 14});
    const std::string path = render("calendar.png", 420, 150, days);
    for (int upscale : {1, 2}) {
        Outcome o = ocr({{"path", path}, {"upscale", upscale}});
        ASSERT_EQ(o.status, 0) << o.out;
        std::multiset<std::string> got;
        for (const auto& line : o.j["words"]) {
            const std::string text = line["text"];
            got.insert(text);
            if (text.size() != 1) continue;
            const int day = text[0] - '0';
            ASSERT_TRUE(day >= 1 && day <= 9) << text << " at " << upscale << ": " << o.out;
            // Where it was drawn: its x, and its foot on the baseline.
            const Text& drawn = days[static_cast<size_t>(day - 1)];
            EXPECT_NEAR(line["x"].get<int>(), drawn.x + 1, 2) << text << " at " << upscale;
            EXPECT_NEAR(line["y"].get<int>() + line["h"].get<int>(), drawn.baseline, 2) << text << " at " << upscale;
        }
        for (int day = 1; day <= 31; ++day) {
            if (upscale == 1 && day == 18) continue;
            EXPECT_EQ(got.count(std::to_string(day)), 1U) << day << " at " << upscale << ": " << o.out;
        }
    }
}
