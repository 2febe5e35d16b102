/*
 * Checks how the program's JSON arguments and environment become typed values. readArgs turns the
 * text into one object or an empty one; num, intArg, str and boolArg then look up keys in the
 * current run's arguments, and start-up derives mouseFlags and DRY. These are shared globals, so a
 * case loads its own arguments before reading them. Bad input falls back to an empty or default
 * value instead of raising an error. The last test covers UTF-16 length counting.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "events/events.h"
#include "test_support.h"
#include "utf16.h"

TEST(Accessors, NumReadsNumbersBooleansAndWholeNumericStrings) {
    struct Case {
        const char* json;
        std::optional<double> value;
    };
    const Case cases[] = {
        {R"({"v":12.5})", 12.5},      {R"({"v":-3})", -3.0},         {R"({"v":true})", 1.0},
        {R"({"v":false})", 0.0},      {R"({"v":"42"})", 42.0},       {R"({"v":"1e3"})", 1000.0},
        {R"({"v":"-3"})", -3.0},      {R"({"v":" 42"})", std::nullopt}, {R"({"v":"42 "})", std::nullopt},
        {R"({"v":"4 2"})", std::nullopt}, {R"({"v":"12px"})", std::nullopt}, {R"({"v":""})", std::nullopt},
        {R"({"v":"\n1"})", std::nullopt}, {R"({"v":null})", std::nullopt}, {R"({"v":[1]})", std::nullopt},
        {R"({"v":{"a":1}})", std::nullopt}, {R"({})", std::nullopt},      {R"({"v":"1\u00002"})", std::nullopt},
    };
    for (const Case& c : cases) {
        startTestRun({"echo", c.json}, false);
        EXPECT_EQ(num("v"), c.value) << c.json;
    }
    // The words "inf" and "nan" do pass as numbers here, so callers of num must handle non-finite
    // values themselves, as intArg does.
    startTestRun({"echo", R"({"v":"inf","w":"nan"})"}, false);
    EXPECT_TRUE(std::isinf(*num("v")));
    EXPECT_TRUE(std::isnan(*num("w")));
}

// The value is limited to plus or minus 1e15 before conversion, because casting a double outside
// the int64_t range is undefined behaviour. Non-finite values are not clamped but give the
// default, 99. The largest unsigned 64-bit number must end at the upper limit and not wrap to -1.
TEST(Accessors, IntClampsThenTruncatesTowardZero) {
    struct Case {
        const char* json;
        int64_t value;
    };
    const Case cases[] = {
        {R"({"v":1e300})", 1000000000000000},   {R"({"v":-1e300})", -1000000000000000},
        {R"({"v":-7.9})", -7},                   {R"({"v":2.9})", 2},
        {R"({"v":"nan"})", 99},                  {R"({"v":"inf"})", 99},
        {R"({"v":"-inf"})", 99},                 {R"({"v":"x"})", 99},
        {R"({})", 99},                           {R"({"v":18446744073709551615})", 1000000000000000},
        {R"({"v":"1e999"})", 99},
    };
    for (const Case& c : cases) {
        startTestRun({"echo", c.json}, false);
        EXPECT_EQ(intArg("v", 99), c.value) << c.json;
    }
}

TEST(Accessors, StrAndBoolReadOnlyTheirOwnTypes) {
    startTestRun({"echo", R"({"s":"hi","n":5,"t":true,"f":false,"one":1,"ts":"true","z":null})"}, false);
    EXPECT_EQ(str("s"), "hi");
    EXPECT_EQ(str("n"), "");
    EXPECT_EQ(str("missing"), "");
    EXPECT_TRUE(boolArg("t"));
    // The number 1 counts as true here, whereas drag_path's "release" ignores a 1 and keeps its
    // default.
    EXPECT_TRUE(boolArg("one"));
    EXPECT_FALSE(boolArg("f"));
    EXPECT_FALSE(boolArg("ts"));
    EXPECT_FALSE(boolArg("z"));
    EXPECT_FALSE(boolArg("missing"));
}

// Input is taken whole or not at all: trailing text, a number too large for a double or a byte
// that is not valid UTF-8 empties the entire result, not just the affected key.
TEST(ArgumentReader, ReadsOneObjectAndNothingElse) {
    struct Case {
        const char* text;
        const char* want;  // compact dump of the argument object
    };
    const Case cases[] = {
        {R"({"a":[1,{"b":2}]})", R"({"a":[1,{"b":2}]})"},
        {R"({"b":1,"a":2,"b":3})", R"({"b":3,"a":2})"},  // first place, last value
        {R"({"o":{"x":[1,{"y":null}],"x":true}})", R"({"o":{"x":true}})"},
        // Anything but one object is no arguments at all.
        {"[1,2]", "{}"},
        {"42", "{}"},
        {R"("s")", "{}"},
        {"null", "{}"},
        {"not json", "{}"},
        {"", "{}"},
        {R"({"a":)", "{}"},
        {R"({"a":1}x)", "{}"},
        {R"({"a":1} x)", "{}"},
        {R"({"a":1e400})", "{}"},
        {R"({"a":1e999})", "{}"},
        {"{\"a\":\"\xff\"}", "{}"},
    };
    // Comparing dumped text checks key order as well as values, so the repeated "b" has to stay
    // ahead of "a".
    for (const Case& c : cases) EXPECT_EQ(readArgs(c.text).dump(), c.want) << c.text;
}

TEST(ArgumentReader, DeepNestingNeitherCrashesNorRecursesOnTheStack) {
    // A parser that calls itself once per bracket would exhaust the stack here.
    std::string deep(1000000, '[');
    EXPECT_EQ(readArgs(deep), Json::object());
    // Closed, it is still too deep to be an argument (more than 512 levels): empty, no crash.
    std::string closed = "{\"a\":" + std::string(1000000, '[') + std::string(1000000, ']') + "}";
    EXPECT_EQ(readArgs(closed), Json::object());
    // The trailing "b" tells the outcomes apart: it is readable only if the parser got through the
    // nested arrays. 511 arrays plus the outer object make 512 levels, the deepest accepted.
    auto nested = [](size_t depth) {
        std::string t = "{\"a\":";
        t.append(depth, '[');
        t.append(depth, ']');
        t.append(",\"b\":1}");
        return t;
    };
    EXPECT_EQ(readArgs(nested(100000)), Json::object());
    EXPECT_EQ(readArgs(nested(512)), Json::object());  // with the object around it: 513 levels
    EXPECT_EQ(readArgs(nested(511))["b"], 1);
}

// A negative value gives 0; masking -1 as an unsigned number would instead switch on every
// modifier. 1e300 is first limited to 1e15, whose bits under the mask are 0x60000.
TEST(StartUp, MouseFlagsKeepOnlyModifierBits) {
    struct Case {
        const char* json;
        uint64_t flags;
    };
    const Case cases[] = {
        {R"({"flags":-1})", 0},           {R"({"flags":1966081})", 0x1E0000},  // 0x1E0001
        {R"({"flags":131072})", 0x20000}, {R"({"flags":"131072"})", 0x20000},
        {R"({"flags":"x"})", 0},          {R"({})", 0},
        {R"({"flags":1e300})", 1000000000000000ull & 0x1E0000},
    };
    for (const Case& c : cases) {
        startTestRun({"click", c.json}, false);
        EXPECT_EQ(mouseFlags, c.flags) << c.json;
    }
}

TEST(StartUp, DryModeOnlyForExactlyOne) {
    for (const char* value : {"true", "yes", "01", " 1", "1 ", ""}) {
        setenv("SORNEL_INPUT_DRY", value, 1);
        std::vector<std::string> line = {"sornel-input", "echo"};
        // Built like main's argv: writable strings owned by the vector, ended by a null pointer
        // that the count of 2 leaves out.
        char* ptrs[] = {line[0].data(), line[1].data(), nullptr};
        startUp(2, ptrs);
        EXPECT_FALSE(DRY) << "'" << value << "'";
    }
    startTestRun({"echo"}, true);
    EXPECT_TRUE(DRY);
}

// Counts UTF-16 units, not bytes or visible characters: the three-byte euro sign is 1, while the
// thumb with its skin tone is two code points of two units each, so 4.
TEST(Utf16Units, CountsSurrogatePairsAsTwo) {
    EXPECT_EQ(sornel::utf16Length(""), 0u);
    EXPECT_EQ(sornel::utf16Length("abc"), 3u);
    EXPECT_EQ(sornel::utf16Length("é"), 1u);
    EXPECT_EQ(sornel::utf16Length("€"), 1u);
    EXPECT_EQ(sornel::utf16Length("😀"), 2u);
    EXPECT_EQ(sornel::utf16Length("👍🏽"), 4u);
}
