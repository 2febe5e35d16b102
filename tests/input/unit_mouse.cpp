/*
 * Runs the mouse operations against a fake event system and checks which events come out, in what
 * order and how far apart. startTestRun sets the command, its JSON arguments and whether the run
 * is dry, and the operation called next reads them. postedText renders a mouse event as type,
 * position, b for button, c for click state and f for flags in hex, and msBetween gives the wait
 * between two events by index.
 */
#include <gtest/gtest.h>

#include "event_text.h"
#include "test_support.h"

using Seq = std::vector<std::string>;

TEST(ButtonArgument, NamesAreCaseBlindAndAnythingElseIsLeft) {
    struct Case {
        const char* json;
        int down, up, drag, btn;
    };
    // Empty, unknown, non-string and absent values all fall back to the left button's types 1, 2
    // and 6 instead of failing.
    const Case cases[] = {
        {R"({"button":"CENTER"})", 25, 26, 27, 2}, {R"({"button":"Middle"})", 25, 26, 27, 2},
        {R"({"button":"right"})", 3, 4, 7, 1},     {R"({"button":"left"})", 1, 2, 6, 0},
        {R"({"button":""})", 1, 2, 6, 0},          {R"({"button":"other"})", 1, 2, 6, 0},
        {R"({"button":1})", 1, 2, 6, 0},           {R"({})", 1, 2, 6, 0},
    };
    for (const Case& c : cases) {
        startTestRun({"click", c.json}, false);
        MouseTypes t = mouseTypes(buttonArg());
        EXPECT_EQ((std::vector<int>{t.down, t.up, t.drag, t.btn}), (std::vector<int>{c.down, c.up, c.drag, c.btn}))
            << c.json;
    }
}

TEST(ClickOperation, CountIsClampedAndEachClickCarriesItsClickState) {
    struct Case {
        const char* json;
        int64_t clicks;
    };
    // The count ends up between 1 and 3 with its fraction cut off: 0 and -5 give 1, 2.9 gives 2, 7
    // gives 3.
    const Case cases[] = {{R"({"x":5,"y":6,"count":0})", 1}, {R"({"x":5,"y":6,"count":-5})", 1},
                          {R"({"x":5,"y":6,"count":2.9})", 2}, {R"({"x":5,"y":6,"count":7})", 3}};
    for (const Case& c : cases) {
        startTestRun({"click", c.json}, false);
        EXPECT_EQ(runClick(), (Json{{"ok", true}, {"count", c.clicks}, {"flags", 0}})) << c.json;
        Seq want = {"5 5,6 b0 c0 f0"};
        for (int64_t k = 1; k <= c.clicks; ++k) {
            want.push_back("1 5,6 b0 c" + std::to_string(k) + " f0");
            want.push_back("2 5,6 b0 c" + std::to_string(k) + " f0");
        }
        EXPECT_EQ(postedText(), want) << c.json;
        EXPECT_LT(msBetween(1, 2), 20.0);  // down and up of one click: no wait between
        // Index 0 is the move, so downs sit at odd indexes. From i = 3 on, each pair is the up of
        // one click and the down of the next.
        for (size_t i = 3; i < fake().posted.size(); i += 2) EXPECT_GE(msBetween(i - 1, i), 60.0) << c.json;
    }
}

TEST(ClickOperation, OnlyModifierBitsAreHeldAroundThePressesAndCarriedByEveryEvent) {
    // The argument is 0x820000; only 0x20000, which is 131072, survives into the result and the
    // events.
    startTestRun({"click", R"({"x":1,"y":2,"button":"right","flags":8519680})"}, false);  // Shift + 0x800000
    EXPECT_EQ(runClick(), (Json{{"ok", true}, {"count", 1}, {"flags", 131072}}));
    // The move carries the flag before key 56 goes down, and the key comes up only after the
    // button has.
    EXPECT_EQ(postedText(), (Seq{"5 1,2 b0 c0 f20000", "fc 56 20000", "3 1,2 b1 c1 f20000", "4 1,2 b1 c1 f20000",
                                 "fc 56 0"}));
    EXPECT_GE(msBetween(1, 2), 20.0);
    EXPECT_TRUE(downKeys.empty());
}

TEST(DownUpOperations, OnePressOrReleaseWithoutClickStateAndNoDryReport) {
    startTestRun({"down", R"({"x":3,"y":4,"button":"middle"})"}, true);
    EXPECT_EQ(runDownUp(true), (Json{{"ok", true}, {"flags", 0}}));
    startTestRun({"up", R"({"x":3,"y":4,"button":"middle"})"}, false);
    EXPECT_EQ(runDownUp(false), (Json{{"ok", true}, {"flags", 0}}));
    EXPECT_EQ(postedText(), (Seq{"5 3,4 b0 c0 f0", "26 3,4 b2 c0 f0"}));
    EXPECT_FALSE(downButton.has_value());
    startTestRun({"move", R"({"x":-1.5,"y":2})"}, true);
    EXPECT_EQ(runMove(), (Json{{"ok", true}}));
}

TEST(DragOperation, StepsAreClampedAndInterpolatedWithTheirWaits) {
    struct Case {
        const char* json;
        Seq drags;
    };
    // One step is raised to 2, so both rows give the same path: halfway at 50,25, then the end
    // point.
    const Case cases[] = {
        {R"({"x1":0,"y1":0,"x2":100,"y2":50,"steps":2})", {"6 50,25 b0 c0 f0", "6 100,50 b0 c0 f0"}},
        {R"({"x1":0,"y1":0,"x2":100,"y2":50,"steps":1})", {"6 50,25 b0 c0 f0", "6 100,50 b0 c0 f0"}},
    };
    for (const Case& c : cases) {
        startTestRun({"drag", c.json}, false);
        runDrag();
        Seq want = {"5 0,0 b0 c0 f0", "1 0,0 b0 c0 f0"};
        want.insert(want.end(), c.drags.begin(), c.drags.end());
        want.push_back("2 100,50 b0 c0 f0");
        EXPECT_EQ(postedText(), want) << c.json;
        // Event 0 is the move, 1 the press, 2 and 3 the drags, 4 the release.
        EXPECT_GE(msBetween(0, 1), 50.0);
        EXPECT_GE(msBetween(1, 2), 120.0);
        EXPECT_GE(msBetween(2, 3), 30.0);
        EXPECT_GE(msBetween(3, 4), 90.0);  // 30 after the last step, then 60 before the release
        EXPECT_FALSE(downButton.has_value());
    }
}

TEST(DragOperation, StepCountLimitsAndDryReport) {
    // 1000 steps are cut to 60, so each covers one pixel and the last recorded x is exactly 60.
    startTestRun({"drag", R"({"x1":0,"y1":0,"x2":60,"y2":0,"steps":1000,"button":"right"})"}, true);
    Json r = runDrag();
    EXPECT_EQ(r["dry"]["other"], 61);  // one move and 60 steps
    EXPECT_EQ(r["dry"]["mouseDown"], 1);
    EXPECT_EQ(dryPath.size(), 60u);
    EXPECT_EQ(dryPath.back()[0], 60);
}

TEST(ScrollOperation, DeltasAreClampedToThirtyTwoBitsAndCarryTheFlags) {
    struct Case {
        const char* json;
        std::string wheel;
    };
    // 3e9 is above 2147483647, so it is held at that limit instead of wrapping. Missing deltas
    // count as 0 and still post one event.
    const Case cases[] = {
        {R"({"dy":3,"dx":-2})", "wheel 3 -2 f0"},
        {R"({"dy":3e9,"dx":-3e9})", "wheel 2147483647 -2147483648 f0"},
        {R"({})", "wheel 0 0 f0"},
    };
    for (const Case& c : cases) {
        startTestRun({"scroll", c.json}, false);
        EXPECT_EQ(runScroll(), (Json{{"ok", true}, {"flags", 0}}));
        EXPECT_EQ(postedText(), Seq{c.wheel}) << c.json;
        EXPECT_EQ(fake().posted[0].event.scrollUnits, 1);
        EXPECT_EQ(fake().posted[0].event.wheelCount, 2);
    }
    startTestRun({"scroll", R"({"dy":-1,"flags":1048576})"}, false);
    runScroll();
    EXPECT_EQ(postedText(), (Seq{"fc 55 100000", "wheel -1 0 f100000", "fc 55 0"}));
}

TEST(CursorOperation, RoundsHalvesAwayFromZero) {
    startTestRun({"cursor"}, false);
    // Rounding halves upward would give -3 for the second value, not -4.
    fake().pointer = Point{10.5, -3.5};
    EXPECT_EQ(runCursor(), (Json{{"ok", true}, {"x", 11}, {"y", -4}}));
}
