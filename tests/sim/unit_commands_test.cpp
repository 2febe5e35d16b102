// The command loop: field reading, clamps, the key and button tables, key and button timing,
// touches on both transports, acknowledgements and every kind of bad line.
#include <cmath>

#include "unit_fixture.h"

using Commands = BridgeUnit;

namespace {

// The command is handled on gHidQ and run waits for it, so when run returns the sends and records
// are there to inspect. The reference captured by the lambda relies on that wait too.
void run(const json& cmd) { simp::queueSyncDo(gHidQ, [&] { handleCommand(cmd); }); }

// A sent message without its time, position and edge, so that a whole sequence can be compared
// with a single ==. In the expected lists a is the key usage, button code or touch phase, and b is
// 1 for press and 2 for release (0 for touches).
struct Transition {
    std::string what;
    uint32_t a, b;
    bool operator==(const Transition&) const = default;
};

// Keeps the order of gSent, so a comparison checks the order of the messages as well as their
// content.
std::vector<Transition> transitions() {
    std::vector<Transition> t;
    for (auto& s : gSent) t.push_back({s.what, s.a, s.b});
    return t;
}

double ms(uint64_t ns) { return static_cast<double>(ns) / 1e6; }

}  // namespace

// Each value is read three ways. A string counts by its leading number: "  -3.5e1x" is -35, and
// "1e" is 1 because the unfinished exponent is dropped. The signed reader truncates and then
// saturates, so 1e12 becomes INT32_MAX. The unsigned one wraps to the low 32 bits, so -1 becomes
// 4294967295 and 1e12 becomes 3567587328. Null, arrays and objects read as 0.
TEST(Fields, NumbersFromNumbersBooleansAndStrings) {
    struct Case {
        json value;
        double num;
        int32_t i32;
        uint32_t u32;
    } cases[] = {
        {7.9, 7.9, 7, 7},
        {true, 1, 1, 1},
        {false, 0, 0, 0},
        {"12px", 12, 12, 12},
        {"  -3.5e1x", -35, -35, static_cast<uint32_t>(-35)},
        {"1e", 1, 1, 1},
        {".5", 0.5, 0, 0},
        {"abc", 0, 0, 0},
        {"", 0, 0, 0},
        {-1, -1, -1, 4294967295u},
        {1e12, 1e12, INT32_MAX, static_cast<uint32_t>(1000000000000ull)},
        {-1e12, -1e12, INT32_MIN, static_cast<uint32_t>(static_cast<uint64_t>(-1000000000000ll))},
        {nullptr, 0, 0, 0},
        {json::array({1}), 0, 0, 0},
        {json::object({{"a", 1}}), 0, 0, 0},
    };
    for (auto& c : cases) {
        json cmd{{"v", c.value}};
        EXPECT_DOUBLE_EQ(numField(cmd, "v"), c.num) << c.value;
        EXPECT_EQ(int32Field(cmd, "v"), c.i32) << c.value;
        EXPECT_EQ(uint32Field(cmd, "v"), c.u32) << c.value;
    }
    // The fallback, here 9, is what an absent field yields.
    EXPECT_EQ(uint32Field(json::object(), "v", 9), 9u);
}

// Strings are judged by the first character that counts after spaces, a sign and leading zeros: "
// +0001" gets to the 1 and is true, "000" runs out and is false, "x1" stops at the x and is false.
// That is why "T" and "  y" are true without being whole words.
TEST(Fields, BooleansReadLikeBoolValue) {
    struct Case {
        json value;
        bool expect;
    } cases[] = {
        {true, true},   {false, false}, {2, true},      {0, false},     {0.0, false},  {"YES", true},
        {"yes", true},  {"true", true}, {"T", true},    {" +0001", true}, {"-5", true}, {"0", false},
        {"000", false}, {"no", false},  {"false", false}, {"", false},   {"  y", true}, {"x1", false},
        {nullptr, false}, {json::array({true}), false},
    };
    for (auto& c : cases) EXPECT_EQ(boolField(json{{"shift", c.value}}, "shift"), c.expect) << c.value;
    EXPECT_FALSE(boolField(json::object(), "shift"));
}

// The three numbers of a case are the settings expected afterwards, starting from 30, 0.5 and 0.6.
// The limits show in the cases: fps stays within 1 to 60, so -7 gives 1 and 120 gives 60, while
// scale and quality stay within 0.1 to 1, so a scale of "2" gives 1.
TEST_F(Commands, ConfigClampsEachFieldPresentAndForcesAFrameWhenOneChanged) {
    struct Case {
        json cmd;
        double fps, scale, quality;
        bool forces;  // a frame at the next tick
    } cases[] = {
        {{{"fps", 0}}, 1, 0.5, 0.6, true},
        {{{"fps", 120}}, 60, 0.5, 0.6, true},
        {{{"scale", 0.05}}, 30, 0.1, 0.6, true},
        {{{"quality", 3}}, 30, 0.5, 1, true},
        {{{"fps", "25 fps"}, {"scale", "2"}, {"quality", true}}, 25, 1, 1, true},
        {{{"fps", -7}, {"quality", 0.05}}, 1, 0.5, 0.1, true},
        // No number in these: the settings stay, and so does the frame.
        {{{"fps", nullptr}, {"scale", json::array({0.2})}, {"quality", json::object()}}, 30, 0.5, 0.6, false},
        // The values in force, also as text, or one that clamps to the value in force: nothing
        // changes (sent over and over, each would otherwise be a frame beyond the rate).
        {{{"fps", 30}, {"scale", 0.5}, {"quality", 0.6}}, 30, 0.5, 0.6, false},
        {{{"fps", "30 fps"}, {"quality", "0.6"}}, 30, 0.5, 0.6, false},
    };
    // Every case starts from the same settings, otherwise the result of one case would decide
    // whether the next one counts as a change.
    for (auto& c : cases) {
        gFps = 30;
        gScale = 0.5;
        gQuality = 0.6;
        json cmd = c.cmd;
        cmd["op"] = "config";
        // Starts as true so that a change is visible: a command that forces a frame must leave the
        // flag false, and one that changes nothing must leave it true.
        gForce = true;
        // A config must leave a timer in place, whether or not the rate changed. TearDown cancels
        // the last one.
        startTimer();
        run(cmd);
        EXPECT_DOUBLE_EQ(gFps, c.fps) << cmd;
        EXPECT_DOUBLE_EQ(gScale, c.scale) << cmd;
        EXPECT_DOUBLE_EQ(gQuality, c.quality) << cmd;
        EXPECT_EQ(gForce, !c.forces) << cmd;
        EXPECT_NE(gTimer, nullptr);
    }
    // The settings are globals that SetUp does not reset, so without this the last case would leak
    // into later tests.
    gFps = 30;
    gScale = 0.5;
    gQuality = 0.6;
}

// The interval is a second in nanoseconds divided by the rate, and the leeway a tenth of that,
// both truncated: 30 gives 33333333 and 3333333. Rates outside 1 to 60 are clamped here as well,
// so 500 gives the interval of 60 and 0 that of 1.
TEST(Frames, TimerPeriodAndScaledSize) {
    EXPECT_EQ(timerPeriod(30).interval, 33333333u);
    EXPECT_EQ(timerPeriod(30).leeway, 3333333u);
    EXPECT_EQ(timerPeriod(60).interval, 16666666u);
    EXPECT_EQ(timerPeriod(60).leeway, 1666666u);
    EXPECT_EQ(timerPeriod(10).interval, 100000000u);
    EXPECT_EQ(timerPeriod(500).interval, 16666666u);
    EXPECT_EQ(timerPeriod(0).interval, 1000000000u);
    EXPECT_EQ(scaledSide(1170, 0.5), 585u);
    EXPECT_EQ(scaledSide(2532, 0.5), 1266u);
    EXPECT_EQ(scaledSide(4, 0.1), 1u);    // 0.4 rounds to 0, which becomes 1
    EXPECT_EQ(scaledSide(5, 0.1), 1u);    // 0.5 rounds away from zero
    EXPECT_EQ(scaledSide(15, 0.1), 2u);   // 1.5 too
    EXPECT_EQ(scaledSide(1179, 1.0), 1179u);
}

// Two characters on one key share its usage and differ only in shift: '1' and '!' are both 30, 'a'
// and 'A' both 4. A new entry has to keep that pairing.
TEST(KeyTable, EveryTypableCharacter) {
    struct Case {
        char c;
        int32_t usage;
        bool shift;
    } cases[] = {
        {'a', 4, false},  {'z', 29, false}, {'A', 4, true},   {'Z', 29, true},  {'1', 30, false}, {'9', 38, false},
        {'0', 39, false}, {' ', 44, false}, {'-', 45, false}, {'=', 46, false}, {'[', 47, false}, {']', 48, false},
        {'\\', 49, false}, {';', 51, false}, {'\'', 52, false}, {'`', 53, false}, {',', 54, false}, {'.', 55, false},
        {'/', 56, false}, {'\n', 40, false}, {'\t', 43, false}, {'!', 30, true},  {'@', 31, true},  {'#', 32, true},
        {'$', 33, true},  {'%', 34, true},  {'^', 35, true},  {'&', 36, true},  {'*', 37, true},  {'(', 38, true},
        {')', 39, true},  {'_', 45, true},  {'+', 46, true},  {'{', 47, true},  {'}', 48, true},  {'|', 49, true},
        {':', 51, true},  {'"', 52, true},  {'~', 53, true},  {'<', 54, true},  {'>', 55, true},  {'?', 56, true},
    };
    for (auto& c : cases) {
        KeyStroke k = usageForUnit(static_cast<char16_t>(c.c));
        EXPECT_TRUE(k.found) << c.c;
        EXPECT_EQ(k.usage, c.usage) << c.c;
        EXPECT_EQ(k.shift, c.shift) << c.c;
    }
    // Printable ASCII is all there; nothing else is.
    for (char16_t u = 0x20; u < 0x7F; ++u) EXPECT_TRUE(usageForUnit(u).found) << static_cast<int>(u);
    // Carriage return has no key although newline does (usage 40). The last value is half of a
    // surrogate pair, so a character outside the basic plane is refused one unit at a time.
    for (char16_t u : {u'\r', u'\0', u'\x1b', u'\x7f', u'\u00e9', u'\xd83d'}) EXPECT_FALSE(usageForUnit(u).found);
}

// Names are matched exactly. A wrong case, null or a number falls back to the home button, code 0,
// instead of failing.
TEST(ButtonTable, NamesToCodesAndConsumerUsages) {
    struct Case {
        json name;
        uint32_t code, usage;
    } cases[] = {
        {"lock", 1, 48}, {"side", 3000, 48}, {"siri", 4194306, 207}, {"home", 0, 64},
        {"LOCK", 0, 64}, {nullptr, 0, 64},   {7, 0, 64},
    };
    for (auto& c : cases) {
        EXPECT_EQ(buttonCode(c.name), c.code) << c.name;
        // The usage is derived from the code, not from the name, so "lock" (1) and "side" (3000)
        // are separate codes that both have to map to 48.
        EXPECT_EQ(consumerUsageForButton(buttonCode(c.name)), c.usage) << c.name;
    }
}

TEST_F(Commands, TextPressesKeysWithShiftAndFixedTiming) {
    uint64_t t0 = simp::monotonicNs();
    run(json{{"op", "text"}, {"text", "Hi!"}, {"id", 3}});
    uint64_t took = simp::monotonicNs() - t0;
    // Usage 225 is left shift. It goes down before a shifted key and up after it, for each
    // character on its own, so the "i" between "H" and "!" is typed without it.
    std::vector<Transition> expect = {
        {"key", 225, 1}, {"key", 11, 1}, {"key", 11, 2}, {"key", 225, 2},
        {"key", 12, 1},  {"key", 12, 2},
        {"key", 225, 1}, {"key", 30, 1}, {"key", 30, 2}, {"key", 225, 2},
    };
    EXPECT_EQ(transitions(), expect);
    // Down to up, and up to the next press, at least 8 ms each.
    ASSERT_EQ(gSent.size(), 10u);
    // Indices 1 and 2 are the press and release of "H", 3 is the release of shift and 4 and 5 are
    // the press and release of "i". The bounds sit 0.1 ms under the 8 ms.
    EXPECT_GE(ms(gSent[2].atNs - gSent[1].atNs), 7.9);
    EXPECT_GE(ms(gSent[4].atNs - gSent[3].atNs), 7.9);
    EXPECT_GE(ms(gSent[5].atNs - gSent[4].atNs), 7.9);
    // Three characters at 8 ms down and 8 ms up make 48 ms, so the pause after the last release is
    // included. The upper bound leaves half a second for a busy machine.
    EXPECT_GE(ms(took), 3 * 16 - 0.5);
    EXPECT_LT(ms(took), 3 * 16 + 500);
    EXPECT_EQ(events(), (std::vector<json>{{{"ev", "ack"}, {"op", "text"}, {"id", 3}}}));
}

TEST_F(Commands, TextSkipsWhatNoKeyTypesAndReportsInsteadOfTheId) {
    // The literal is split before "b" because b is a hex digit, and the escape \xa9 would
    // otherwise swallow it.
    run(json{{"op", "text"}, {"text", "a\r\xc3\xa9" "b\xf0\x9f\x98\x80"}, {"id", 4}});
    EXPECT_EQ(transitions(), (std::vector<Transition>{{"key", 4, 1}, {"key", 4, 2}, {"key", 5, 1}, {"key", 5, 2}}));
    // Carriage return, e-acute, and the two UTF-16 units of the emoji.
    EXPECT_EQ(events(), (std::vector<json>{{{"ev", "ack"}, {"op", "text"}, {"skipped", 4}}}));
}

// A missing text and one that is not a string both count as empty: no key is sent, but the sender
// still gets its id back.
TEST_F(Commands, EmptyOrMissingTextIsAcknowledged) {
    run(json{{"op", "text"}, {"id", "a"}});
    run(json{{"op", "text"}, {"text", 5}, {"id", "b"}});
    EXPECT_TRUE(gSent.empty());
    EXPECT_EQ(events(), (std::vector<json>{{{"ev", "ack"}, {"op", "text"}, {"id", "a"}},
                                           {{"ev", "ack"}, {"op", "text"}, {"id", "b"}}}));
}

TEST_F(Commands, KeyAndButtonOnBothTransports) {
    // The usage comes as text and shift as a word, so this also shows that key commands use the
    // lenient field readers.
    run(json{{"op", "key"}, {"usage", "40"}, {"shift", "yes"}});
    uint64_t t0 = simp::monotonicNs();
    run(json{{"op", "button"}, {"name", "siri"}});
    uint64_t took = simp::monotonicNs() - t0;
    ASSERT_EQ(gSent.size(), 6u);
    // A button sends its own code on this transport, 4194306 for "siri", not the consumer usage.
    EXPECT_EQ(transitions(), (std::vector<Transition>{{"key", 225, 1}, {"key", 40, 1}, {"key", 40, 2},
                                                      {"key", 225, 2}, {"button", 4194306, 1},
                                                      {"button", 4194306, 2}}));
    EXPECT_EQ(gSent[4].edge, 51u);  // the builder's fixed third argument
    EXPECT_GE(ms(gSent[5].atNs - gSent[4].atNs), 59.9);
    EXPECT_LT(ms(took), 60 + 500);

    gSent.clear();
    // From here the same commands take the other transport. SetUp turns it off again for the next
    // test.
    gUseDtu = true;
    run(json{{"op", "key"}, {"usage", 4}});
    run(json{{"op", "button"}, {"name", "lock"}});
    run(json{{"op", "button"}});
    // Here the button goes out as its consumer usage, 48 for "lock". The button without a name
    // becomes home, 64.
    EXPECT_EQ(transitions(), (std::vector<Transition>{{"dtu-key", 4, 1}, {"dtu-key", 4, 2},
                                                      {"dtu-button", 48, 1}, {"dtu-button", 48, 2},
                                                      {"dtu-button", 64, 1}, {"dtu-button", 64, 2}}));
}

TEST_F(Commands, NullMessagesFromTheBuildersAreDropped) {
    // Replaces the key builder for this test only; SetUp puts the recording one back.
    keyFn = [](int32_t, uint32_t) -> void* { return nullptr; };
    run(json{{"op", "key"}, {"usage", 4}, {"id", 1}});
    EXPECT_TRUE(gSent.empty());
    EXPECT_EQ(events().size(), 1u);  // still acknowledged
}

TEST_F(Commands, TouchPhasesOnBothTransports) {
    const char* phases[] = {"down", "move", "moved", "up", "down"};
    // The position lies outside 0 to 1 on purpose: 1.7 must arrive as 1 and -0.2 as 0.
    for (const char* p : phases) run(json{{"op", "touch"}, {"phase", p}, {"x", 1.7}, {"y", -0.2}, {"edge", 3}});
    run(json{{"op", "touch"}, {"x", 0.25}, {"y", "0.75"}});  // no phase: down
    // This transport has no separate code for a move: down and move are both 1, and up is 2.
    std::vector<Transition> indigo = {{"indigo-touch", 1, 0}, {"indigo-touch", 1, 0}, {"indigo-touch", 1, 0},
                                      {"indigo-touch", 2, 0}, {"indigo-touch", 1, 0}, {"indigo-touch", 1, 0}};
    EXPECT_EQ(transitions(), indigo);
    EXPECT_TRUE(gContactDown);  // kept on both transports: a stop lifts it
    EXPECT_EQ(gSent[0].x, 1.0);
    EXPECT_EQ(gSent[0].y, 0.0);
    EXPECT_EQ(gSent[0].edge, 3u);
    EXPECT_EQ(gSent[5].x, 0.25);
    EXPECT_EQ(gSent[5].y, 0.75);

    gSent.clear();
    gUseDtu = true;
    // An up is passed on whatever came before it, which is the leading 2 in the expected list.
    run(json{{"op", "touch"}, {"phase", "up"}});  // up with nothing down
    for (const char* p : phases) run(json{{"op", "touch"}, {"phase", p}});
    // Here the three phases are distinct: 0 is down, 1 is move and 2 is up. "moved" counts as
    // "move".
    std::vector<Transition> dtu = {{"dtu-touch", 2, 0}, {"dtu-touch", 0, 0}, {"dtu-touch", 1, 0},
                                   {"dtu-touch", 1, 0}, {"dtu-touch", 2, 0}, {"dtu-touch", 0, 0}};
    EXPECT_EQ(transitions(), dtu);
    EXPECT_TRUE(gContactDown);
}

TEST_F(Commands, AcknowledgementsEchoIdsOfEveryType) {
    // A null id is still an id and is echoed, unlike a missing one. The last value is the largest
    // 64-bit unsigned number, which a double could not hold exactly.
    json ids[] = {nullptr, 7, -2.5, "seven", true, json::array({1, "x"}), json::object({{"k", json::array()}}),
                  18446744073709551615ull};
    for (auto& id : ids) run(json{{"op", "frame"}, {"id", id}});
    run(json{{"op", "frame"}});  // no id: nothing
    auto ev = events();
    ASSERT_EQ(ev.size(), std::size(ids));
    for (size_t i = 0; i < ev.size(); ++i) EXPECT_EQ(ev[i], (json{{"ev", "ack"}, {"op", "frame"}, {"id", ids[i]}}));
}

TEST_F(Commands, FailuresAndUnknownOps) {
    gForce = true;
    run(json{{"op", "orient"}, {"value", 3}, {"id", 1}});
    EXPECT_TRUE(gForce);  // only a successful orient forces a frame
    // Names of operations are case-sensitive, so "Frame" is unknown.
    run(json{{"op", "Frame"}, {"id", 1}});
    run(json{{"id", 1}});
    run(json{{"op", 5}});
    run(json{{"op", nullptr}});
    run(json{{"op", json::array({"frame"})}});
    std::vector<std::string> errors;
    for (auto& e : events()) {
        EXPECT_EQ(e["ev"], "error") << e;
        errors.push_back(e.value("error", ""));
    }
    // The message shows a string as it is and other types as JSON text, so a missing op, "(null)",
    // can be told from an op that is null.
    EXPECT_EQ(errors, (std::vector<std::string>{"PurpleWorkspacePort is not up yet", "unknown op Frame",
                                                "unknown op (null)", "unknown op 5", "unknown op null",
                                                "unknown op [\"frame\"]"}));
}

TEST_F(Commands, BadLinesGetAnErrorAndNothingRuns) {
    // Without gHid the four input operations at the end of the table are refused even though their
    // lines parse.
    gHid = nullptr;
    struct Case {
        std::string line;
        std::string error;
    } cases[] = {
        {"\n", "not a JSON object"},
        {"   \n", "not a JSON object"},
        {"[1,2]\n", "not a JSON object"},
        {"\"op\"\n", "not a JSON object"},
        {"42\n", "not a JSON object"},
        {"{\"op\":\"frame\"\n", "not a JSON object"},
        {"{\"op\":\"frame\"} {}\n", "not a JSON object"},
        {"{\"op\":\"fr\xff\"}\n", "not a JSON object"},
        {std::string("{\"op\":\"frame\"}\0\n", 16), "not a JSON object"},
        {"{\"a\":" + std::string(5000, '[') + std::string(5000, ']') + "}\n", "not a JSON object"},
        {"{\"op\":\"touch\",\"x\":0.5}\n", "input is not available for this simulator"},
        {"{\"op\":\"button\",\"id\":1}\n", "input is not available for this simulator"},
        {"{\"op\":\"key\",\"usage\":4}\n", "input is not available for this simulator"},
        {"{\"op\":\"text\",\"text\":\"a\"}\n", "input is not available for this simulator"},
    };
    // Whole lines go in through commandLine, because run would skip the parsing. The line with a
    // zero byte is built with its explicit length of 16, since a plain literal would end at that
    // byte.
    for (auto& c : cases) commandLine(c.line);
    auto ev = events();
    ASSERT_EQ(ev.size(), std::size(cases));
    // One error per line, in order, is what lets the index pair them. The button line has an id,
    // but its error does not carry it.
    for (size_t i = 0; i < ev.size(); ++i)
        EXPECT_EQ(ev[i], (json{{"ev", "error"}, {"error", cases[i].error}})) << cases[i].line.substr(0, 40);
    EXPECT_TRUE(gSent.empty());

    // Nesting up to the limit is fine and echoed whole.
    std::string deep = std::string(200, '[') + std::string(200, ']');
    // This time the line is accepted, so its answer is the last event, after the errors already in
    // the file.
    commandLine("{\"op\":\"frame\",\"id\":" + deep + "}\n");
    EXPECT_EQ(events().back(), (json{{"ev", "ack"}, {"op", "frame"}, {"id", json::parse(deep)}}));
}
