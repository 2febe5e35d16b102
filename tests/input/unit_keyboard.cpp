/*
 * Checks the keyboard events that the key, type and hold operations and the mouse modifiers send
 * to a fake desktop. In the rendered events, "kd" and "ku" are a key going down and up and "fc" is
 * a modifier changing, followed by the key code and the flags in hex. Keys that go down are
 * tracked in the shared downKeys, which has to be empty again once an operation has released them.
 * stopRequested is global as well; tests that set it by hand put it back to 0.
 */
#include <gtest/gtest.h>

#include "event_text.h"
#include "test_support.h"

using Seq = std::vector<std::string>;

// 1179648 is 0x120000. Each modifier event carries the flags as they stand after it, so they grow
// from 100000 to 120000 on the way down and shrink to 0 on the way up.
TEST(KeyChord, CommandShiftGoDownInOrderAroundAnEightMillisecondPress) {
    startTestRun({"key", R"({"code":0,"flags":1179648,"pid":77})"}, false);
    EXPECT_EQ(runKey(), (Json{{"ok", true}, {"code", 0}}));
    EXPECT_EQ(postedText(), (Seq{"fc 55 100000", "fc 56 120000", "kd 0 120000", "ku 0 120000", "fc 56 100000",
                                 "fc 55 0"}));
    for (const PostedEvent& p : fake().posted) EXPECT_EQ(p.pid, 77);
    EXPECT_GE(msBetween(2, 3), 8.0);
    // Adds the gaps before the key goes down and after it comes up, leaving out the hold itself.
    EXPECT_LT(msBetween(0, 2) + msBetween(3, 5), 8.0);  // no wait around the modifiers
    EXPECT_TRUE(downKeys.empty());
}

// The key operation passes flags on unfiltered, unlike mouseFlags, which keeps only the modifier
// bits.
TEST(KeyChord, ExtraFlagBitsReachTheKeyButPressNoModifier) {
    startTestRun({"key", R"({"code":36,"flags":8388608})"}, false);  // 0x800000: no modifier key
    runKey();
    EXPECT_EQ(postedText(), (Seq{"kd 36 800000", "ku 36 800000"}));
}

// A stop shortens the wait but may not interrupt the sequence, or the key and its modifier would
// stay down.
TEST(KeyChord, AStopSkipsTheHoldButCompletesTheChord) {
    startTestRun({"key", R"({"code":1,"flags":262144})"}, false);
    stopRequested = 1;
    pressChord(1, 0x40000, std::nullopt);
    stopRequested = 0;
    EXPECT_EQ(postedText(), (Seq{"fc 59 40000", "kd 1 40000", "ku 1 40000", "fc 59 0"}));
    EXPECT_LT(msBetween(1, 2), 8.0);
    EXPECT_TRUE(downKeys.empty());
}

TEST(KeyOperation, CharComesFirstAndCodeIsTheFallback) {
    struct Case {
        const char* json;
        int code;
    };
    const Case cases[] = {
        {R"({"char":"s","code":5})", 1},     // the layout's key wins
        {R"({"char":"A"})", 0},              // case ignored, no Shift added
        {R"({"char":"é","code":7})", 7},     // no key types it: the code
        {R"({"char":"","code":36.9})", 36},  // truncated
        {R"({"code":"127"})", 127},
    };
    for (const Case& c : cases) {
        startTestRun({"key", c.json}, false);
        EXPECT_EQ(runKey()["code"], c.code) << c.json;
        EXPECT_EQ(postedText(), (Seq{"kd " + std::to_string(c.code) + " 0", "ku " + std::to_string(c.code) + " 0"}));
    }
}

TEST(TypeText, OnePairPerCharacterWithReturnAndTabAsKeys) {
    // These flags must not leak into typed text: the events expected below carry 0.
    startTestRun({"type", R"({"flags":131072})"}, false);
    // a, CR LF (one character), an emoji with a skin tone, e + combining acute, tab, b.
    int64_t n = typeText("a\r\n\U0001F44D\U0001F3FDe\u0301\tb", 5);
    EXPECT_EQ(n, 6);
    // Ordinary characters go out as key code 0 with the text attached, so they do not depend on a
    // key for them. Return and tab are real key presses, 36 and 48, without text.
    EXPECT_EQ(postedText(), (Seq{"kd 0 0 'a'", "ku 0 0 'a'", "kd 36 0", "ku 36 0", "kd 0 0 '\U0001F44D\U0001F3FD'",
                                 "ku 0 0 '\U0001F44D\U0001F3FD'", "kd 0 0 'e\u0301'", "ku 0 0 'e\u0301'", "kd 48 0",
                                 "ku 48 0", "kd 0 0 'b'", "ku 0 0 'b'"}));
    EXPECT_EQ(fake().posted[4].event.unicode.size(), 4u);  // both surrogate pairs in one event
    // The whole text is announced to the desktop before its first character.
    EXPECT_EQ(fake().announced, (std::vector<std::u16string>{u"a\r\n\U0001F44D\U0001F3FDe\u0301\tb"}));
    for (const PostedEvent& p : fake().posted) EXPECT_EQ(p.pid, 5);
    // 3 ms after each character, 8 ms more inside a chord.
    EXPECT_GE(msBetween(1, 2), 3.0);
    // Events 2 and 3 are the down and up of the Return key, which is pressed as a chord and so
    // held for 8 ms.
    EXPECT_GE(msBetween(2, 3), 8.0);
    EXPECT_GE(msBetween(3, 4), 3.0);
    EXPECT_TRUE(downKeys.empty());
}

TEST(TypeText, LoneCarriageReturnLineFeedAndEmptyText) {
    startTestRun({"type"}, false);
    // Splits into CR, CR LF and LF: three Returns from four characters.
    EXPECT_EQ(typeText("\r\r\n\n", std::nullopt), 3);
    EXPECT_EQ(postedText(), (Seq{"kd 36 0", "ku 36 0", "kd 36 0", "ku 36 0", "kd 36 0", "ku 36 0"}));
    fake().posted.clear();
    EXPECT_EQ(typeText("", std::nullopt), 0);
    EXPECT_TRUE(fake().posted.empty());
}

TEST(TypeText, CharactersWhoseEventsCannotBeCreatedAreNotCounted) {
    startTestRun({"type"}, false);
    // Without an event source no event can be created, which makes each of the three characters
    // fail.
    eventSource = nullptr;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(typeText("abc", std::nullopt), 0);
    EXPECT_TRUE(fake().posted.empty());
    // ...and not waited for either.
    EXPECT_LT(msSince(t0), 9.0);
}

// The newline counts as a character and as one key pair, so chars, keyDown and keyUp are all 3.
// Even the announcement of the text is withheld from the desktop in a dry run.
TEST(TypeOperation, DryRunCountsAndMergesTheReport) {
    startTestRun({"type", R"({"text":"hi\n"})"}, true);
    EXPECT_EQ(runType(), (Json{{"ok", true},
                               {"chars", 3},
                               {"dry", {{"keyDown", 3}, {"keyUp", 3}, {"mouseDown", 0}, {"mouseUp", 0}, {"other", 0}}}}));
    EXPECT_TRUE(fake().posted.empty());
    EXPECT_TRUE(fake().announced.empty());
}

// The requested 5 ms is raised to the minimum of 20, and the report shows the value used. Key 56
// sets its own modifier bit, but key 0 takes its flags from the "flags" argument, so it goes down
// with 0 although 56 is held.
TEST(HoldOperation, ModifiersAccumulateAndEverythingComesUpInReverseWithNoFlags) {
    startTestRun({"hold", R"({"codes":[56,0],"ms":5,"flags":0})"}, false);
    EXPECT_EQ(runHold(), (Json{{"ok", true}, {"ms", 20}}));
    EXPECT_EQ(postedText(), (Seq{"fc 56 20000", "kd 0 0", "ku 0 0", "fc 56 0"}));
    EXPECT_GE(msBetween(1, 2), 20.0);
    for (const PostedEvent& p : fake().posted) EXPECT_FALSE(p.pid.has_value());
    EXPECT_TRUE(downKeys.empty());
}

// The codes left are 1, 1, 55, 58, 55. The second 55 adds no new bit, so the flags stay at 180000,
// but it still gets its own release to keep downs and ups paired. Unlike the key operation's
// "code", a numeric string is not accepted here.
TEST(HoldOperation, CodesAreFilteredInOrderWithDuplicatesKept) {
    // 1.9 -> 1, true -> 1, strings, out-of-range and non-numbers dropped; other keys take "flags".
    startTestRun({"hold", R"({"codes":[1.9,"3",128,-1,true,55,58,55,{"a":1}],"flags":65536,"ms":20})"}, false);
    runHold();
    EXPECT_EQ(postedText(), (Seq{"kd 1 10000", "kd 1 10000", "fc 55 100000", "fc 58 180000", "fc 55 180000",
                                 "fc 55 0", "fc 58 0", "fc 55 0", "ku 1 0", "ku 1 0"}));
}

TEST(MouseModifiers, PressedInOrderHeldTwentyMillisecondsReleasedInReverse) {
    startTestRun({"click", R"({"flags":2031616})"}, false);  // all four modifier bits
    // modsDown returns the modifiers it pressed, and modsUp needs that list to release the same
    // ones in reverse.
    std::vector<Modifier> pressed = modsDown();
    // An empty event stamped when modsDown returns, so that the gap from event 3 to event 4
    // measures the wait at its end.
    fake().posted.push_back({Event{}, std::nullopt, std::chrono::steady_clock::now()});  // marks the return
    modsUp(pressed);
    Seq seen = postedText();
    // Removes the marker from the rendered copy only; the posted list keeps it for the timing
    // check below.
    seen.erase(seen.begin() + 4);
    EXPECT_EQ(seen, (Seq{"fc 55 100000", "fc 59 140000", "fc 58 1c0000", "fc 56 1e0000", "fc 56 1c0000",
                         "fc 58 140000", "fc 59 100000", "fc 55 0"}));
    EXPECT_GE(msBetween(3, 4), 20.0);
    EXPECT_TRUE(downKeys.empty());

    // Nothing to press: no event and no wait; a stop skips the wait.
    for (const char* flags : {R"({})", R"({"flags":8388608})"}) {
        startTestRun({"click", flags}, false);
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_TRUE(modsDown().empty());
        EXPECT_LT(msSince(t0), 15.0);
        EXPECT_TRUE(fake().posted.empty());
    }
    startTestRun({"click", R"({"flags":131072})"}, false);
    stopRequested = 1;
    auto t0 = std::chrono::steady_clock::now();
    // The modifier is still pressed and returned despite the stop, so a caller can release it;
    // only the 20 ms wait is dropped.
    EXPECT_EQ(modsDown().size(), 1u);
    stopRequested = 0;
    EXPECT_LT(msSince(t0), 15.0);
}
