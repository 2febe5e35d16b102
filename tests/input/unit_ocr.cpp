/*
 * Checks text recognition from the run's arguments to the JSON result, with a fake engine that
 * serves set images and observations and logs each load, enlargement, request and range query. The
 * first tests cover the pure helpers: box conversion, confidence truncation and token splitting.
 * The fixture tests then call runOcr, which loads the image, may enlarge it, recognises text and
 * turns each line and token into a pixel box. Paths that end the process go through captureExit,
 * which hands back the exit status and the JSON line.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "exit_capture.h"
#include "fake_ocr.h"
#include "ocr/ocr.h"
#include "test_support.h"

namespace {

// Every test on this fixture also checks for leaks: once its body is done, no image and no result
// of the fake engine may still be alive, whichever path runOcr took.
class Ocr : public testing::Test {
protected:
    void SetUp() override { resetFakeOcr(); }
    void TearDown() override {
        EXPECT_EQ(fakeOcr().liveImages, 0);
        EXPECT_EQ(fakeOcr().liveResults, 0);
    }
    // Starts an "ocr" run on a loadable 1000x500 image.
    static void start(const Json& arguments) {
        // The run state and the fake engine are separate globals, so both are reset here. A test
        // must set its observations after this call, or they are wiped.
        startTestRun({"ocr", arguments.dump()}, false);
        resetFakeOcr();
        fakeOcr().images["/img.png"] = {1000, 500};
    }
};

Json pixelBox(const plat::NormRect& r, size_t w, size_t h) {
    PixelBox b = toPixelBox(r, w, h);
    return Json::array({b.x, b.y, b.w, b.h});
}

std::vector<std::u16string> tokenTexts(std::u16string_view line) {
    std::vector<std::u16string> out;
    // A token is a start and a length in UTF-16 code units, not a copy, so it can be cut straight
    // out of the line with substr.
    for (const TokenRange& t : splitTokens(line)) out.emplace_back(line.substr(t.start, t.length));
    return out;
}

}  // namespace

TEST(OcrBox, FractionsFromTheBottomLeftBecomePixelsFromTheTopLeft) {
    struct Case {
        plat::NormRect r;
        size_t w, h;
        Json expect;  // x, y, w, h
    };
    // The engine measures y upward from the bottom edge to the box's lower side, so the top in
    // pixels is (1 - y - h) times the height. For the first row that is (1 - 0.2 - 0.1) * 500 =
    // 350. Position and size are rounded separately: in the fourth row x is 0.5 and becomes 1, the
    // top is 197.5 and becomes 198, the width is 1.5 and becomes 2.
    const Case cases[] = {
        {{0.1, 0.2, 0.5, 0.1}, 1000, 500, {100, 350, 500, 50}},
        {{0, 0, 1, 1}, 640, 480, {0, 0, 640, 480}},
        {{0.25, 0.9, 0.5, 0.1}, 200, 100, {50, 0, 100, 10}},   // at the very top
        {{0.0025, 0.0, 0.0075, 0.0125}, 200, 200, {1, 198, 2, 3}},  // halves round away from zero
        {{0.5, 0.5, 0.0, 0.0}, 3, 3, {2, 2, 0, 0}},             // 1.5 rounds up, not to even
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pixelBox(c.r, c.w, c.h), c.expect) << c.r.x << " " << c.r.y << " " << c.w << "x" << c.h;
    }
}

TEST(OcrConfidence, TruncatedToTwoDecimalsNotRounded) {
    // 0.987 tells the two apart: cut off it is 0.98, rounded it would be 0.99. Likewise 0.999 must
    // not show up as full confidence.
    const std::pair<float, double> cases[] = {{0.5f, 0.5}, {0.987f, 0.98}, {0.999f, 0.99}, {1.0f, 1.0},
                                              {0.0f, 0.0}, {0.12345f, 0.12}, {0.3f, 0.3}};
    for (auto [in, out] : cases) EXPECT_DOUBLE_EQ(truncatedConfidence(in), out) << in;
}

TEST(OcrTokens, WhitespaceRunsSeparateAndCharactersStayWhole) {
    using V = std::vector<std::u16string>;
    struct Case {
        std::u16string line;
        V tokens;
    };
    // Runs of whitespace count as one separator, and whitespace at either end makes no empty
    // token. An empty or blank line gives no tokens at all.
    const Case cases[] = {
        {u"Total  42", {u"Total", u"42"}},
        {u"\ta\t\t b \n", {u"a", u"b"}},
        {u"", {}},
        {u"   ", {}},
        {u"x\u00A0y\u3000z\u2028w\u0085v", {u"x", u"y", u"z", u"w", u"v"}},  // Unicode spaces and breaks
        {u"a\u200Bb", {u"a\u200Bb"}},            // zero-width space is not whitespace
        {u"cafe\u0301 na\u00EFve", {u"cafe\u0301", u"na\u00EFve"}},
        {u"\U0001F44D\U0001F3FD ok", {u"\U0001F44D\U0001F3FD", u"ok"}},
        {u"a \u0301b", {u"a", u"b"}},            // a space carrying a combining mark is still a space
        {u"r\r\nn", {u"r", u"n"}},
    };
    for (const Case& c : cases) EXPECT_EQ(tokenTexts(c.line), c.tokens);
    // Ranges count UTF-16 code units: the emoji with its skin tone is four.
    std::vector<TokenRange> r = splitTokens(u"\U0001F44D\U0001F3FD ok");
    // ASSERT, not EXPECT: the indexing below would read past the end if there were fewer than two
    // tokens.
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].start, 0u);
    EXPECT_EQ(r[0].length, 4u);
    EXPECT_EQ(r[1].start, 5u);
    EXPECT_EQ(r[1].length, 2u);
}

TEST_F(Ocr, LinesTokensAndBoxesInLoadedImagePixels) {
    start({{"path", "/img.png"}});
    FakeObservation first;
    first.box = {0.1, 0.8, 0.5, 0.1};
    // In UTF-16 units "Save" starts at 0, "as" at 6 after two spaces, and "PDF" at 9 after the
    // tab. Those offsets are the keys of rangeBoxes and turn up again in the queries.
    first.candidate = plat::TextCandidate{"Save  as\tPDF", 0.987f};
    first.rangeBoxes[{0, 4}] = {0.1, 0.8, 0.2, 0.1};   // "Save"
    first.rangeBoxes[{9, 3}] = {0.45, 0.8, 0.15, 0.1};  // "PDF"; "as" has no box
    // An observation without a candidate gives no word and no range query, but it keeps its place
    // in the list, so the next line is still queried as number 2.
    FakeObservation noCandidate;
    noCandidate.box = {0, 0, 1, 1};
    FakeObservation second;
    second.box = {0.0, 0.0, 0.25, 0.05};
    second.candidate = plat::TextCandidate{"héllo", 0.5f};
    second.rangeBoxes[{0, 5}] = {0.0, 0.0, 0.25, 0.05};
    fakeOcr().observations = {first, noCandidate, second};

    Json result = runOcr();
    // "as" is left out of the tokens because it has no box, yet the line's text keeps it along
    // with the original spacing. The tops follow from the height of 500: (1 - 0.8 - 0.1) * 500 =
    // 50 and (1 - 0.05) * 500 = 475.
    Json expect = Json::parse(R"({"ok":true,"width":1000,"height":500,"words":[
        {"text":"Save  as\tPDF","conf":0.98,"tokens":[
            {"text":"Save","x":100,"y":50,"w":200,"h":50},
            {"text":"PDF","x":450,"y":50,"w":150,"h":50}],
         "x":100,"y":50,"w":500,"h":50},
        {"text":"héllo","conf":0.5,"tokens":[{"text":"héllo","x":0,"y":475,"w":250,"h":25}],
         "x":0,"y":475,"w":250,"h":25}]})");
    EXPECT_EQ(result, expect) << result.dump();
    using Q = std::tuple<size_t, size_t, size_t>;
    // Each query is the observation's index, then the token's start and length. "héllo" has length
    // 5, which is its count of UTF-16 units; in UTF-8 it takes 6 bytes.
    EXPECT_EQ(fakeOcr().rangeQueries, (std::vector<Q>{{0, 0, 4}, {0, 6, 2}, {0, 9, 3}, {2, 0, 5}}));
    EXPECT_EQ(fakeOcr().loads, std::vector<std::string>{"/img.png"});
}

TEST_F(Ocr, NoTextGivesAnEmptyListAndAtMost2000LinesAreKept) {
    start({{"path", "/img.png"}});
    EXPECT_EQ(runOcr()["words"], Json::array());

    FakeObservation line;
    line.box = {0, 0, 0.1, 0.1};
    line.candidate = plat::TextCandidate{"x", 1.0f};
    fakeOcr().observations.assign(2001, line);
    // Index 1999 is the last line inside the limit and 2000 the first one outside it, so an error
    // of one in either direction changes the final word.
    fakeOcr().observations[1999].candidate->string = "last";
    fakeOcr().observations[2000].candidate->string = "beyond";
    Json words = runOcr()["words"];
    ASSERT_EQ(words.size(), 2000u);
    EXPECT_EQ(words.back()["text"], "last");
    // Each line holds one token, so 2000 queries show that the dropped line was not looked at
    // either.
    EXPECT_EQ(fakeOcr().rangeQueries.size(), 2000u);
}

TEST_F(Ocr, EnlargementFactorAndItsFallback) {
    struct Case {
        Json upscale;  // null: absent
        size_t factor;
    };
    // The factor is cut to a whole number and held between 1 and 3. A numeric string is accepted,
    // so "2.9" gives 2, while -3 gives 1 and 1e9 gives 3.
    const Case cases[] = {{nullptr, 1}, {0, 1}, {1, 1}, {-3, 1}, {2, 2}, {"2.9", 2}, {3, 3}, {5, 3}, {1e9, 3}};
    for (const Case& c : cases) {
        Json arguments{{"path", "/img.png"}};
        if (!c.upscale.is_null()) arguments["upscale"] = c.upscale;
        start(arguments);
        resetFakeOcr();
        fakeOcr().images["/img.png"] = {1000, 500};
        FakeObservation line;
        line.box = {0.1, 0.2, 0.5, 0.1};
        line.candidate = plat::TextCandidate{"a", 1.0f};
        fakeOcr().observations = {line};
        Json result = runOcr();
        using Size = std::pair<size_t, size_t>;
        std::vector<Size> expectEnlarge;
        // With factor 1 the enlarging step must not be called at all, so the expected list stays
        // empty.
        if (c.factor > 1) expectEnlarge.emplace_back(1000 * c.factor, 500 * c.factor);
        EXPECT_EQ(fakeOcr().enlargements, expectEnlarge) << c.upscale;
        // The engine does get the larger picture: factor 3 means 3000x1500 here, although the
        // result still reports 1000x500.
        EXPECT_EQ(fakeOcr().recognisedSizes, (std::vector<Size>{{1000 * c.factor, 500 * c.factor}})) << c.upscale;
        EXPECT_EQ(result["width"], 1000);
        EXPECT_EQ(result["height"], 500);
        EXPECT_EQ(result["words"][0]["x"], 100);  // boxes stay in loaded-image pixels
        EXPECT_EQ(result["words"][0]["y"], 350);
    }

    // An enlargement that cannot be made: the image is recognised as loaded, no error.
    start({{"path", "/img.png"}, {"upscale", 2}});
    fakeOcr().enlargeWorks = false;
    EXPECT_EQ(runOcr()["ok"], true);
    EXPECT_EQ(fakeOcr().recognisedSizes, (std::vector<std::pair<size_t, size_t>>{{1000, 500}}));
}

TEST_F(Ocr, RequestSettingsFromTheArguments) {
    Json many = Json::array();
    for (int i = 0; i < 250; ++i) many.push_back(std::string("w").append(std::to_string(i)));
    // A number among the words must be skipped without using up one of the 200 places. If it did
    // count, the list would end at w198 instead of w199.
    many.insert(many.begin() + 3, 7);
    std::vector<std::string> first200;
    for (int i = 0; i < 200; ++i) first200.push_back(std::string("w").append(std::to_string(i)));

    struct Case {
        Json arguments;
        std::optional<std::vector<std::string>> words;
        plat::RecognitionLevel level;
        bool correct;
    };
    using L = plat::RecognitionLevel;
    // A list with no strings in it, or a value that is not a list, leaves the custom words unset
    // rather than empty. The level is matched with case, so "Fast" stays accurate. For correct,
    // only true and the number 1 switch it on; 2 and the string "true" do not.
    const Case cases[] = {
        {Json::object(), std::nullopt, L::accurate, false},
        {{{"words", many}}, first200, L::accurate, false},
        {{{"words", {1, 2, true, nullptr}}}, std::nullopt, L::accurate, false},
        {{{"words", {"Sornel", 3, "Kestrel"}}}, std::vector<std::string>{"Sornel", "Kestrel"}, L::accurate, false},
        {{{"words", "Sornel"}}, std::nullopt, L::accurate, false},
        {{{"level", "fast"}}, std::nullopt, L::fast, false},
        {{{"level", "Fast"}}, std::nullopt, L::accurate, false},
        {{{"level", "accurate"}}, std::nullopt, L::accurate, false},
        {{{"correct", true}}, std::nullopt, L::accurate, true},
        {{{"correct", 1}}, std::nullopt, L::accurate, true},
        {{{"correct", 2}}, std::nullopt, L::accurate, false},
        {{{"correct", "true"}}, std::nullopt, L::accurate, false},
        {{{"correct", false}}, std::nullopt, L::accurate, false},
    };
    for (const Case& c : cases) {
        Json arguments = c.arguments;
        arguments["path"] = "/img.png";
        start(arguments);
        runOcr();
        ASSERT_EQ(fakeOcr().requests.size(), 1u);
        const plat::TextRequest& r = fakeOcr().requests[0];
        EXPECT_EQ(r.customWords, c.words) << c.arguments;
        EXPECT_EQ(r.level, c.level) << c.arguments;
        EXPECT_EQ(r.usesLanguageCorrection, c.correct) << c.arguments;
        resetFakeOcr();
    }
}

TEST_F(Ocr, FailuresEndTheRunWithTheirMessages) {
    using Line = nlohmann::ordered_json;
    // ordered_json compares its keys in order too, so this also fixes the order ok, code, error.
    // An empty path and a missing file share this one message.
    const Line unreadable{{"ok", false}, {"code", "bad-args"}, {"error", "ocr needs path, a readable image file"}};
    start({{"path", ""}});
    CapturedExit empty = captureExit([] { runOcr(); });
    EXPECT_EQ(empty.status, 1);
    EXPECT_EQ(empty.line, unreadable);
    EXPECT_TRUE(fakeOcr().loads.empty());  // an empty path is not even tried

    start({{"path", "/missing.png"}});
    CapturedExit missing = captureExit([] { runOcr(); });
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.line, unreadable);

    start({{"path", 12}});
    CapturedExit number = captureExit([] { runOcr(); });
    EXPECT_EQ(number.status, 1);
    EXPECT_EQ(number.line["code"], "bad-args");

    start({{"path", "/img.png"}, {"upscale", 2}});
    fakeOcr().recognitionError = "the engine is missing";
    CapturedExit failed = captureExit([] { runOcr(); });
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.line,
              (Line{{"ok", false}, {"code", "failed"}, {"error", "text recognition failed: the engine is missing"}}));
}

TEST_F(Ocr, BoxesStayInsideTheImageAndTokensInsideTheirLine) {
    start({{"path", "/img.png"}});
    FakeObservation line;
    // In pixels the line is x -1, y -1, 500 wide and 51 high. Cutting it at the image edge moves
    // the corner to 0,0 and takes the lost pixel off the size, leaving 499x50.
    line.box = {-0.001, 0.899, 0.5, 0.102};  // rounds to 1 px left of and 1 px above the image
    line.candidate = plat::TextCandidate{"Name Edge", 0.9f};
    // Tokens are cut to the already clamped line, not just to the image. "Name" runs from -2 to
    // 198 and keeps a width of 198; "Edge" runs from 450 to 506, is cut at 499 and keeps 49.
    line.rangeBoxes[{0, 4}] = {-0.002, 0.898, 0.2, 0.104};  // past the line on three sides
    line.rangeBoxes[{5, 4}] = {0.45, 0.9, 0.056, 0.1};       // 6 px past the line's right end
    FakeObservation corner;
    // x is 999.5 and rounds to 1000, which is the right edge itself, so the width becomes 0. The
    // box is still reported, not dropped.
    corner.box = {0.9995, 0.0, 0.002, 0.003};  // at the bottom right, reaching 1 px out
    corner.candidate = plat::TextCandidate{"x", 0.9f};
    corner.rangeBoxes[{0, 1}] = {0.9995, 0.0, 0.002, 0.003};
    fakeOcr().observations = {line, corner};
    Json result = runOcr();
    Json expect = Json::parse(R"({"ok":true,"width":1000,"height":500,"words":[
        {"text":"Name Edge","conf":0.9,"tokens":[
            {"text":"Name","x":0,"y":0,"w":198,"h":50},
            {"text":"Edge","x":450,"y":0,"w":49,"h":50}],
         "x":0,"y":0,"w":499,"h":50},
        {"text":"x","conf":0.9,"tokens":[{"text":"x","x":1000,"y":499,"w":0,"h":1}],
         "x":1000,"y":499,"w":0,"h":1}]})");
    EXPECT_EQ(result, expect) << result.dump();

    // Clamping moves the edges and does not shift the box: from -5 with a width of 20 the right
    // edge is 15, so the width becomes 15.
    const std::pair<PixelBox, PixelBox> clamps[] = {
        {{-5, -5, 20, 20}, {0, 0, 15, 15}},
        {{90, 40, 20, 20}, {90, 40, 10, 10}},
        {{200, 200, 5, 5}, {100, 50, 0, 0}},  // wholly outside: an empty box on the nearest corner
        {{10, 10, 5, 5}, {10, 10, 5, 5}},
    };
    for (const auto& [in, out] : clamps) {
        PixelBox got = clampBox(in, PixelBox{0, 0, 100, 50});
        EXPECT_EQ((std::vector<int64_t>{got.x, got.y, got.w, got.h}), (std::vector<int64_t>{out.x, out.y, out.w, out.h}));
    }
}

TEST_F(Ocr, AStopDuringRecognitionEndsTheRunAsStopped) {
    start({{"path", "/img.png"}, {"upscale", 2}});
    // The hook sets the stop flag while the engine is at work, so the run must end with status 3
    // and not with a result.
    fakeOcr().whileRecognising = [] { stopRequested = 1; };
    CapturedExit stopped = captureExit([] { runOcr(); });
    // The flag is a global; left set, it would stop the runs that follow.
    stopRequested = 0;
    EXPECT_EQ(stopped.status, 3);
    EXPECT_EQ(stopped.line.dump(), R"({"ok":false,"code":"stopped","error":"stopped before it finished"})");

    // Without a stop the question is asked and answered no.
    start({{"path", "/img.png"}});
    EXPECT_EQ(runOcr()["ok"], true);
    EXPECT_EQ(fakeOcr().stopAnswers, std::vector<bool>{false});

    // A stop that came while the image was read: no recognition is started.
    start({{"path", "/img.png"}});
    // If recognition were started after all, this hook would end the process with 42 and the check
    // for status 3 would fail.
    fakeOcr().whileRecognising = [] { _exit(42); };
    stopRequested = 1;
    CapturedExit early = captureExit([] { runOcr(); });
    stopRequested = 0;
    EXPECT_EQ(early.status, 3);
    EXPECT_EQ(early.line["code"], "stopped");
}

TEST_F(Ocr, APathHoldingANulIsRefusedUnread) {
    // The length 13 is given because a plain literal would end at the NUL. "/img.png" is a
    // loadable image here, so a path cut short at the NUL would succeed instead of being refused.
    start({{"path", std::string("/img.png\0.txt", 13)}});
    CapturedExit e = captureExit([] { runOcr(); });
    EXPECT_EQ(e.status, 1);
    EXPECT_EQ(e.line, (nlohmann::ordered_json{
                          {"ok", false}, {"code", "bad-args"}, {"error", "ocr needs path, a readable image file"}}));
    EXPECT_TRUE(fakeOcr().loads.empty());
}
