// Reading command lines: the line and depth limits at their edges, ids echoed as their exact text,
// members taken apart like the JSON reader does, and lines of hostile shapes read in linear time.
#include <time.h>

#include "unit_fixture.h"

using Reader = BridgeUnit;

namespace {

std::string payloadText(const ReadRecord& r) { return std::string(r.payload.begin(), r.payload.end()); }

std::string nested(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

}  // namespace

TEST_F(Reader, DepthLimitCountsTheCommandObjectAsLevelOne) {
    struct Case {
        std::string line;
        bool accepted;
    } cases[] = {
        {"{\"op\":\"frame\",\"id\":" + nested(MAX_COMMAND_DEPTH - 1) + "}\n", true},
        {"{\"op\":\"frame\",\"id\":" + nested(MAX_COMMAND_DEPTH) + "}\n", false},
        {"{\"op\":\"frame\",\"id\":1,\"x\":[{\"a\":" + nested(MAX_COMMAND_DEPTH - 3) + "}]}\n", true},
        {"{\"op\":\"frame\",\"id\":1,\"x\":[{\"a\":" + nested(MAX_COMMAND_DEPTH - 2) + "}]}\n", false},
        // Brackets inside strings are text, not nesting.
        {"{\"op\":\"frame\",\"id\":\"" + std::string(5000, '[') + "\"}\n", true},
    };
    for (auto& c : cases) {
        size_t before = records().size();
        commandLine(c.line);
        auto recs = records();
        ASSERT_EQ(recs.size(), before + 1) << c.line.substr(0, 60);
        EXPECT_EQ(recs.back().event["ev"], c.accepted ? "ack" : "error") << c.line.substr(0, 60);
    }
}

TEST_F(Reader, IdsAreEchoedAsTheirExactText) {
    struct Case {
        std::string sent, echoed;
    } cases[] = {
        {"123456789012345678901234567890", "123456789012345678901234567890"},
        {"-18446744073709551617", "-18446744073709551617"},
        {"0.1000000000000000000000000001", "0.1000000000000000000000000001"},
        {"1E+2", "1E+2"},
        {"-0", "-0"},
        {"1.5e-400", "1.5e-400"},
        {"\"caf\\u00e9 \\\"x\\\" \\\\\"", "\"caf\\u00e9 \\\"x\\\" \\\\\""},
        {"\"a  b\"", "\"a  b\""},
        {"[ 1 ,\t2 , { \"k\" : \"v w\" } ]", "[1,2,{\"k\":\"v w\"}]"},
        {"{ }", "{}"},
        {"null", "null"},
        {"true", "true"},
    };
    for (auto& c : cases) commandLine("{\"op\":\"frame\", \"id\" : " + c.sent + " }\n");
    auto recs = records();
    ASSERT_EQ(recs.size(), std::size(cases));
    for (size_t i = 0; i < recs.size(); ++i)
        EXPECT_EQ(payloadText(recs[i]), "{\"ev\":\"ack\",\"op\":\"frame\",\"id\":" + cases[i].echoed + "}");
}

// The JSON reader refuses numbers beyond the range of a double; a command takes them as huge
// numbers of their sign: ids echoed by their text, fields clamped, other members ignored.
TEST_F(Reader, NumbersBeyondADoubleAreHugeNotAnError) {
    std::string digits400 = "1" + std::string(400, '0');
    struct Case {
        std::string line, answer;
    } cases[] = {
        {"{\"op\":\"frame\",\"id\":1e400}", "{\"ev\":\"ack\",\"op\":\"frame\",\"id\":1e400}"},
        {"{\"op\":\"frame\",\"id\":[ -1E+999 , \"1e400\" ]}", "{\"ev\":\"ack\",\"op\":\"frame\",\"id\":[-1E+999,\"1e400\"]}"},
        {"{\"op\":\"frame\",\"id\":" + digits400 + "}", "{\"ev\":\"ack\",\"op\":\"frame\",\"id\":" + digits400 + "}"},
        {"{\"op\":\"frame\",\"other\":{\"a\":[1e400]},\"id\":2}", "{\"ev\":\"ack\",\"op\":\"frame\",\"id\":2}"},
        {"{\"op\":\"config\",\"quality\":1e400,\"scale\":-1e400,\"id\":3}", "{\"ev\":\"ack\",\"op\":\"config\",\"id\":3}"},
        // Still not JSON for other reasons.
        {"{\"op\":\"frame\",\"id\":1e400", "{\"error\":\"not a JSON object\",\"ev\":\"error\"}"},
        {"{\"op\":\"frame\",\"id\":1e400 1}", "{\"error\":\"not a JSON object\",\"ev\":\"error\"}"},
    };
    for (auto& c : cases) {
        size_t before = records().size();
        commandLine(c.line + "\n");
        auto recs = records();
        ASSERT_EQ(recs.size(), before + 1) << c.line.substr(0, 60);
        EXPECT_EQ(payloadText(recs.back()), c.answer);
    }
    EXPECT_EQ(gQuality.load(), 1);
    EXPECT_EQ(gScale.load(), 0.1);
    gQuality = 0.6;
    gScale = 0.5;
    json cmd;
    CommandTexts texts;
    ASSERT_TRUE(parseCommand("{\"op\":\"touch\",\"x\":-1e999,\"y\":2e308,\"text\":\"1e400\"}", &cmd, &texts));
    EXPECT_EQ(clampTo(numField(cmd, "x"), 0, 1), 0);
    EXPECT_EQ(clampTo(numField(cmd, "y"), 0, 1), 1);
    EXPECT_EQ(cmd["text"], "1e400");  // text inside strings is left alone
}

TEST_F(Reader, MembersAreReadLikeTheJsonReaderDoes) {
    // A later member of the same name wins, an escaped name is its decoded text, members the
    // commands do not read are checked but not kept, and fields holding arrays or objects count
    // as absent.
    commandLine("{\"op\":\"frame\",\"id\":1,\"id\":[2],\"\\u006fp\":\"config\",\"fps\":[5],\"scale\":{},"
                "\"quality\":0.25,\"other\":[{},{\"a\":1}]}\n");
    json cmd;
    CommandTexts texts;
    ASSERT_TRUE(parseCommand("{\"op\":{\"a\":[1, 2]},\"id\":\"x\",\"other\":[1],\"x\":\"0.5\"}", &cmd, &texts));
    EXPECT_EQ(cmd, (json{{"op", json::object()}, {"id", "x"}, {"x", "0.5"}}));
    EXPECT_EQ(texts.op, "{\"a\":[1,2]}");
    commandLine("{\"op\":{\"a\":[1, 2]}}\n");
    auto recs = records();
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(payloadText(recs[0]), "{\"ev\":\"ack\",\"op\":\"config\",\"id\":[2]}");
    EXPECT_EQ(gQuality.load(), 0.25);
    EXPECT_EQ(recs[1].event, (json{{"ev", "error"}, {"error", "unknown op {\"a\":[1,2]}"}}));
    gQuality = 0.6;
    gFps = 30;
    gScale = 0.5;
}

TEST_F(Reader, LineLimitIsTheContentWithoutItsNewline) {
    FILE* in = std::tmpfile();
    ASSERT_NE(in, nullptr);
    std::string exact(MAX_COMMAND_LINE, 'a'), over(MAX_COMMAND_LINE + 1, 'b');
    for (auto* s : {&exact, &over, &exact}) {
        std::fwrite(s->data(), 1, s->size(), in);
        std::fputc('\n', in);
    }
    std::fputs("{\"op\":\"frame\"}", in);  // the last line may lack its newline
    std::rewind(in);
    std::string line;
    bool tooLong = true;
    ASSERT_TRUE(readLine(in, &line, &tooLong));
    EXPECT_FALSE(tooLong);
    EXPECT_EQ(line, exact + "\n");
    ASSERT_TRUE(readLine(in, &line, &tooLong));
    EXPECT_TRUE(tooLong);
    EXPECT_TRUE(line.empty());
    EXPECT_LE(line.capacity(), 64u);  // the dropped line's memory is given back
    ASSERT_TRUE(readLine(in, &line, &tooLong));
    EXPECT_FALSE(tooLong);
    EXPECT_EQ(line.size(), MAX_COMMAND_LINE + 1);
    ASSERT_TRUE(readLine(in, &line, &tooLong));
    EXPECT_EQ(line, "{\"op\":\"frame\"}");
    EXPECT_FALSE(readLine(in, &line, &tooLong));
    std::fclose(in);
}

// A guard against a reader whose time grows faster than the line (such a reader needs minutes
// for these), not a measure of speed: the bound is far above what a linear one needs, sanitizers
// included (4 MiB through a Debug sanitizer build take several seconds: the one slow test here).
TEST_F(Reader, LinesOfEveryShapeAtTheLimitAreReadInLinearTime) {
    auto fill = [](const std::string& head, const std::string& unit, const std::string& tail) {
        std::string s = head;
        while (s.size() + unit.size() + tail.size() < MAX_COMMAND_LINE) s += unit;
        s.resize(s.size() - 1);  // drop the last separator
        return s + tail;
    };
    std::string lines[] = {
        fill("{\"op\":\"frame\",\"id\":\"a\",\"x\":[", "{},", "]}\n"),
        fill("{\"op\":\"frame\",\"id\":\"b\",\"x\":{", "\"\":{},", "}}\n"),
        fill("{\"op\":\"frame\",\"id\":[", "[],", "]}\n"),
        fill("{\"op\":\"frame\",\"id\":\"c\",", "\"k\":1e-3,", "}\n"),
    };
    // Processor time of this thread, where the line is read: a loaded machine does not move it.
    auto cpu = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
    };
    double t0 = cpu();
    for (auto& l : lines) {
        ASSERT_LE(l.size(), MAX_COMMAND_LINE + 1);
        commandLine(l);
    }
    EXPECT_LT(cpu() - t0, 10.0);
    auto ev = events();
    ASSERT_EQ(ev.size(), std::size(lines));
    for (auto& e : ev) EXPECT_EQ(e["ev"], "ack") << e.dump().substr(0, 80);
}
