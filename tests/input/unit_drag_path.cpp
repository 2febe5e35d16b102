/*
 * Drives drag_path from JSON points to mouse events posted on a fake desktop. parsePathPoints
 * cleans the raw list, pathProblem rejects a path that is too short, too long or too slow, and
 * runDragPath plays the stroke and returns a report. In the playback tests, startTestRun loads the
 * arguments and a fresh event list first; postedText then renders what was posted and msBetween
 * measures the gaps between two events by index. The timing checks are lower bounds, so a slow
 * machine does not break them.
 */
#include <gtest/gtest.h>

#include "event_text.h"
#include "test_support.h"

using Seq = std::vector<std::string>;

TEST(DragPathParsing, PointsWaitsAndPressures) {
    // The third element is the wait in milliseconds: left out it is 8, above 1000 it becomes 1000,
    // and a negative or non-numeric one becomes 0. The fourth is the pressure: 1.7 is capped at
    // 1.0, while a negative or a string counts as not given, which differs from a real 0.
    struct Case {
        const char* points;
        double dt;
        std::optional<double> pr;
    };
    const Case cases[] = {
        {"[5,5]", 8, std::nullopt},           {"[5,5,2000]", 1000, std::nullopt},  {"[5,5,-3]", 0, std::nullopt},
        {"[5,5,\"x\"]", 0, std::nullopt},     {"[5,5,12.5,1.7]", 12.5, 1.0},       {"[5,5,10,-0.2]", 10, std::nullopt},
        {"[5,5,10,\"0.5\"]", 10, std::nullopt}, {"[5,5,10,0.25,\"extra\"]", 10, 0.25}, {"[5,5,null,0]", 0, 0.0},
    };
    for (const Case& c : cases) {
        std::vector<PathPoint> got = parsePathPoints(Json::parse(std::string("[") + c.points + "]"));
        ASSERT_EQ(got.size(), 1u) << c.points;
        EXPECT_EQ(got[0].p.x, 5);
        EXPECT_EQ(got[0].dt, c.dt) << c.points;
        EXPECT_EQ(got[0].pr, c.pr) << c.points;
    }
    // Malformed entries are dropped silently: strings as coordinates, short lists, scalars.
    EXPECT_EQ(parsePathPoints(Json::parse(R"([["a",1],[1],7,[1,2],["1","2"],{"x":1}])")).size(), 1u);
    // An object instead of an array yields no points rather than an error.
    EXPECT_TRUE(parsePathPoints(Json::parse(R"({"points":1})")).empty());
}

TEST(DragPathLimits, CheckedInOrderCountBeforeDuration) {
    // Repeats one point n times, so the total duration is simply n times its wait.
    auto path = [](size_t n, const char* point) {
        std::string s = "[";
        for (size_t i = 0; i < n; ++i) s += std::string(i ? "," : "") + point;
        return parsePathPoints(Json::parse(s + "]"));
    };
    EXPECT_EQ(pathProblem(path(1, "[1,2]")), "drag_path needs at least two points [x, y, ms, pressure?]");
    // 6001 points at the default 8 ms also last about 48 seconds, so getting the count message
    // proves that the count is checked first.
    EXPECT_EQ(pathProblem(path(6001, "[1,2]")), "drag_path takes at most 6000 points");
    EXPECT_EQ(pathProblem(path(6000, "[1,2]")), "drag_path lasts at most 30 seconds");
    EXPECT_EQ(pathProblem(path(31, "[1,2,1000]")), "drag_path lasts at most 30 seconds");
    // Exactly 30 seconds is allowed. That 31 points of 1000 ms are refused shows that the first
    // point's wait counts too.
    EXPECT_EQ(pathProblem(path(30, "[1,2,1000]")), std::nullopt);
    EXPECT_EQ(pathProblem(path(6000, "[1,2,5]")), std::nullopt);
}

TEST(DragPathPlayback, DefaultsMoveHoldDragAndReleaseWithPressureZero) {
    startTestRun({"drag_path", R"({"points":[[10,10],[20,20]]})"}, false);
    Json r = runDragPath();
    // The first point is used up by the press, so only the second counts as a played point.
    EXPECT_EQ(r["points"], 1);
    EXPECT_EQ(r["flags"], 0);
    EXPECT_FALSE(r.contains("dryPath"));
    EXPECT_GE(r["ms"].get<int64_t>(), 30 + 40 + 8 + 30);
    EXPECT_EQ(postedText(), (Seq{"5 10,10 b0 c0 f0", "1 10,10 b0 c0 f0", "6 20,20 b0 c0 f0", "2 20,20 b0 c0 f0"}));
    EXPECT_GE(msBetween(0, 1), 30.0);
    // 40 ms of rest after the press plus the second point's default wait of 8 ms.
    EXPECT_GE(msBetween(1, 2), 48.0);
    EXPECT_GE(msBetween(2, 3), 30.0);
    const auto& ev = fake().posted;
    EXPECT_EQ(ev[1].event.pressure, 1.0);  // no pressure given: the created event's own
    EXPECT_EQ(ev[3].event.pressure, 0.0);
    EXPECT_FALSE(downButton.has_value());
}

TEST(DragPathPlayback, PressAndReleaseCanBeLeftOut) {
    // Without a press there is no opening move either: the first point is already played as a
    // drag, so the count is 2 instead of 1.
    startTestRun({"drag_path", R"({"points":[[10,10],[20,20]],"press":false,"release":1})"}, false);
    EXPECT_EQ(runDragPath()["points"], 2);
    // "release": 1 is not a boolean: the default (true) holds.
    EXPECT_EQ(postedText(), (Seq{"6 10,10 b0 c0 f0", "6 20,20 b0 c0 f0", "2 20,20 b0 c0 f0"}));
    EXPECT_GE(msBetween(0, 1), 8.0);

    startTestRun({"drag_path", R"({"points":[[10,10],[20,20,0]],"release":false,"button":"middle"})"}, false);
    EXPECT_EQ(runDragPath()["points"], 1);
    EXPECT_EQ(postedText(), (Seq{"5 10,10 b0 c0 f0", "25 10,10 b2 c0 f0", "27 20,20 b2 c0 f0"}));
    // No up event was posted, yet the run no longer records a held button: leaving it down was
    // requested.
    EXPECT_FALSE(downButton.has_value());
}

// The first point's pressure, 0.5, goes on the press, not on the move before it. The second point
// gives none, so its drag keeps pressure 1.0 and gets no tablet fields. The release carries an
// explicit 0 and is marked as a tablet event.
TEST(DragPathPlayback, TabletMarksOnlyPressureCarryingEvents) {
    startTestRun({"drag_path", R"({"points":[[1,1,0,0.5],[2,2,0],[3,3,0,0.75]],"tablet":true})"}, false);
    runDragPath();
    struct Want {
        double pressure;
        bool pressureSet;  // only where the stroke gave one: the others keep the created event's
        int64_t subtype;
        double tablet;
    };
    const Want want[] = {{0, false, 0, 0}, {0.5, true, 1, 0.5}, {1.0, false, 0, 0}, {0.75, true, 1, 0.75},
                         {0, true, 1, 0}};  // move .. up
    ASSERT_EQ(fake().posted.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        const Event& e = fake().posted[i].event;
        EXPECT_EQ(e.pressure, want[i].pressure) << i;
        EXPECT_EQ(e.pressureSet, want[i].pressureSet) << i;
        EXPECT_EQ(e.subtype, want[i].subtype) << i;
        EXPECT_EQ(e.tabletPressure, want[i].tablet) << i;
        EXPECT_EQ(e.clickState, 0) << i;
    }
}

TEST(DragPathPlayback, ModifiersHeldAroundTheStrokeAndDryRunPath) {
    startTestRun({"drag_path", R"({"points":[[0,0],[4,5,0,0.25],[6,7,0]],"flags":262144})"}, true);
    Json r = runDragPath();
    EXPECT_EQ(r["flags"], 262144);
    // Nothing is posted in a dry run, only counted: the one modifier gives a key down and a key
    // up, and "other" is the opening move plus two drags.
    EXPECT_EQ(r["dry"], (Json{{"keyDown", 1}, {"keyUp", 1}, {"mouseDown", 1}, {"mouseUp", 1}, {"other", 3}}));
    ASSERT_EQ(r["dryPath"].size(), 2u);
    EXPECT_EQ(r["dryPath"][0][0], 4);
    EXPECT_EQ(r["dryPath"][0][1], 5);
    // Pressure is reported in thousandths: 0.25 becomes 250, and a point without one reports 1000.
    EXPECT_EQ(r["dryPath"][0][2], 250);
    EXPECT_EQ(r["dryPath"][1][2], 1000);
    EXPECT_GE(r["dryPath"][0][3].get<int64_t>(), 20 + 30 + 40);  // modifiers, move, press
}
