// Keyboard, mouse and drag input reaching a real X server: a recorder window of ours takes the
// focus and reports every event it receives; the server's key and button state is read after runs.
// gtest and the JSON library come before Xlib, whose macros (None, Bool) clash with them.
#include "desktop_recorder.h"
#include "stop_timing.h"

#include <X11/extensions/XTest.h>

TEST_F(DesktopEvents, TypedTextArrivesExactlyAndTheKeymapIsPutBack) {
    const std::vector<KeySym> before = server.keymap();
    // Keymap letters with and without Shift, Latin-1 and other accented letters, CJK, an emoji with
    // a skin tone, a combining sequence, tab and line break.
    // Backspace and Escape go to their own keys.
    const std::string text = "Typed: Zoë & Ærø déjà 你好 €5 👍🏽 e\u0301!\tok\n~\b\x1b";
    RunResult r = runInput("type", {{"text", text}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(result(r), (nlohmann::json{{"ok", true}, {"chars", 39}}));
    std::string expected = text;
    expected[expected.find('\n')] = '\r';  // Return types a carriage return
    EXPECT_EQ(typedText(recorder.drain(), false), expected);
    EXPECT_EQ(server.keymap(), before);
    EXPECT_TRUE(server.keysDown().empty());
}

TEST_F(DesktopEvents, TypeWithAPidReachesThatProcesssWindow) {
    RunResult r = runInput("type", {{"text", "pid: ñ 👋"}, {"pid", recorder.pid()}});
    EXPECT_EQ(result(r)["chars"], 8);
    EXPECT_EQ(typedText(recorder.drain(), true), "pid: ñ 👋");

    // A process without a window gets nothing, and the run still succeeds.
    RunResult none = runInput("type", {{"text", "x"}, {"pid", getpid()}});
    EXPECT_EQ(none.status, 0);
    EXPECT_TRUE(recorder.drain().empty());
}

TEST_F(DesktopEvents, ChordArrivesInOrderWithItsModifiers) {
    RunResult r = runInput("key", {{"char", "a"}, {"flags", 0x100000 | 0x20000}});
    EXPECT_EQ(result(r), (nlohmann::json{{"ok", true}, {"code", 0}}));
    // (press or release, keysym, modifier state before the event)
    std::vector<std::string> seen;
    for (const Line& l : only(recorder.drain(), "key")) seen.push_back(l[1] + " " + l[4] + " " + l[3]);
    const std::vector<std::string> want = {
        "press ffeb 0",     // Super (Command)
        "press ffe1 64",    // Shift, Super held
        "press 41 65",      // the key, both held: Shift turns it into A
        "release 41 65",
        "release ffe1 65",
        "release ffeb 64",
    };
    EXPECT_EQ(seen, want);
}

TEST_F(DesktopEvents, ClicksLandAtTheAskedPointsWithTheAskedButtonAndModifiers) {
    struct Case {
        nlohmann::json args;
        unsigned button;
        int clicks;
        unsigned state;  // modifier state of the button events
    };
    const Case cases[] = {
        {{{"x", 100}, {"y", 200}}, 1, 1, 0},
        {{{"x", 640.4}, {"y", 10.6}, {"button", "RIGHT"}, {"count", 2}}, 3, 2, 0},
        {{{"x", 5}, {"y", 700}, {"button", "center"}, {"count", 9}, {"flags", 0x20000 | 0x40000}}, 2, 3,
         ShiftMask | ControlMask},
    };
    for (const Case& c : cases) {
        RunResult r = runInput("click", c.args);
        EXPECT_EQ(result(r)["count"], c.clicks);
        int x = static_cast<int>(std::lround(c.args["x"].get<double>()));
        int y = static_cast<int>(std::lround(c.args["y"].get<double>()));
        std::vector<Line> buttons = only(recorder.drain(), "button");
        ASSERT_EQ(buttons.size(), static_cast<size_t>(2 * c.clicks)) << c.args;
        for (size_t i = 0; i < buttons.size(); ++i) {
            EXPECT_EQ(buttons[i][1], i % 2 == 0 ? "press" : "release");
            EXPECT_EQ(std::stoul(buttons[i][2]), c.button);
            EXPECT_EQ(std::stoi(buttons[i][3]), x);
            EXPECT_EQ(std::stoi(buttons[i][4]), y);
            EXPECT_EQ(std::stoul(buttons[i][5]) & (ShiftMask | ControlMask | Mod1Mask | Mod4Mask), c.state);
        }
        EXPECT_TRUE(server.keysDown().empty());
    }
}

TEST_F(DesktopEvents, DragIsPressMotionsWithTheButtonHeldAndRelease) {
    RunResult r = runInput("drag", {{"x1", 100}, {"y1", 100}, {"x2", 300}, {"y2", 200}, {"steps", 4}});
    EXPECT_EQ(r.status, 0);
    std::vector<Line> lines = recorder.drain();
    std::vector<std::string> seen;
    for (const Line& l : lines) {
        if (l[0] == "button") seen.push_back(l[1] + " " + l[2] + " " + l[3] + "," + l[4]);
        // Motions while the button is held carry its mask; only distinct positions are listed.
        if (l[0] == "motion" && (std::stoul(l[3]) & Button1Mask) != 0) {
            std::string at = "held " + l[1] + "," + l[2];
            if (seen.empty() || seen.back() != at) seen.push_back(at);
        }
    }
    const std::vector<std::string> want = {"press 1 100,100", "held 150,125", "held 200,150", "held 250,175",
                                           "held 300,200", "release 1 300,200"};
    EXPECT_EQ(seen, want);

    RunResult path = runInput("drag_path", {{"points", {{10, 10}, {20, 15, 5, 0.5}, {30, 20, 5}}}, {"button", "right"}});
    EXPECT_EQ(result(path)["points"], 2);
    seen.clear();
    for (const Line& l : recorder.drain()) {
        if (l[0] == "button") seen.push_back(l[1] + " " + l[2] + " " + l[3] + "," + l[4]);
        if (l[0] == "motion" && (std::stoul(l[3]) & Button3Mask) != 0) {
            std::string at = "held " + l[1] + "," + l[2];
            if (seen.back() != at) seen.push_back(at);
        }
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"press 3 10,10", "held 20,15", "held 30,20", "release 3 30,20"}));
}

TEST_F(DesktopEvents, ScrollLinesArriveAsWheelClicks) {
    struct Case {
        nlohmann::json args;
        std::vector<unsigned> buttons;  // one press per line, in order: vertical then horizontal
    };
    const Case cases[] = {
        {{{"dy", 3}}, {4, 4, 4}},
        {{{"dy", -2}, {"dx", 1}}, {5, 5, 6}},
        {{{"dx", -1}}, {7}},
        {nlohmann::json::object(), {}},
    };
    for (const Case& c : cases) {
        RunResult r = runInput("scroll", c.args);
        EXPECT_EQ(r.status, 0);
        std::vector<unsigned> presses;
        for (const Line& l : only(recorder.drain(), "button")) {
            if (l[1] == "press") presses.push_back(static_cast<unsigned>(std::stoul(l[2])));
        }
        EXPECT_EQ(presses, c.buttons) << c.args;
    }
}

TEST_F(DesktopEvents, AStoppedRunLeavesNoKeyAndNoButtonDown) {
    const std::vector<KeySym> before = server.keymap();
    std::string longText;
    for (int i = 0; i < 60; ++i) longText += "é€ñ你";
    nlohmann::json points = nlohmann::json::array();
    for (int i = 0; i < 100; ++i) points.push_back({10 + i, 10 + i, 20});
    struct Case {
        const char* op;
        nlohmann::json args;
        int afterMs;
    };
    const Case cases[] = {
        {"type", {{"text", longText}}, 150},
        {"hold", {{"codes", {55, 56, 0, 59}}, {"ms", 5000}}, 150},
        {"click", {{"x", 50}, {"y", 50}, {"count", 3}, {"flags", 0x80000}}, 50},
        {"drag", {{"x1", 10}, {"y1", 10}, {"x2", 500}, {"y2", 500}, {"steps", 60}}, 400},
        {"drag_path", {{"points", points}, {"flags", 0x40000}}, 300},
    };
    for (const Case& c : cases) {
        for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
            RunResult r = stopDuring(c.op, c.args.dump(), sig, c.afterMs, {{"SORNEL_INPUT_DRY", std::nullopt}});
            EXPECT_EQ(r.status, 3) << c.op << " " << sig;
            EXPECT_EQ(r.out, "{\"ok\":false,\"code\":\"stopped\",\"error\":\"stopped before it finished\"}\n") << c.op;
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(server.keysDown(), std::vector<int>{}) << c.op;
            EXPECT_EQ(server.buttonsDown(), 0u) << c.op;
            EXPECT_EQ(server.keymap(), before) << c.op;
        }
    }
    recorder.drain();
}

TEST_F(DesktopEvents, StopsAtAnyMomentOfAShortRunLeaveNoKeyOrButtonDown) {
    // The signal lands anywhere from start-up to the end of the run: while it connects, loads the
    // keymap, presses, holds or releases.
    const double startup = startUpMs({{"SORNEL_INPUT_DRY", std::nullopt}});
    struct Case {
        const char* op;
        nlohmann::json args;
    };
    const Case cases[] = {
        {"key", {{"code", 2}, {"flags", 0x40000}}},
        {"key", {{"code", 0}}},
        {"type", {{"text", "\n"}}},
        {"type", {{"text", "a\u00e9\n\u4f60"}}},
        {"hold", {{"codes", {56, 0}}, {"ms", 20}, {"flags", 0x20000}}},
        {"click", {{"x", 30}, {"y", 30}, {"count", 2}, {"flags", 0x40000}}},
    };
    const std::vector<KeySym> before = server.keymap();
    int stopped = 0;
    // Past 40 ms only while too few runs were stopped part-way: a slower build (the sanitizers, a
    // loaded machine) runs longer, and its middle comes later.
    for (int ms = -4; ms <= 40 || (stopped <= 20 && ms <= 400); ms += 2) {
        for (const Case& c : cases) {
            RunResult r = runInput(c.op, c.args, SIGTERM, std::max(1, static_cast<int>(startup) + ms));
            if (r.status == 3) ++stopped;
            std::vector<int> down = server.keysDown();
            EXPECT_EQ(down, std::vector<int>{}) << c.op << " " << c.args << " stopped " << ms << " ms in";
            EXPECT_EQ(server.buttonsDown(), 0u) << c.op << " " << c.args << " stopped " << ms << " ms in";
            EXPECT_EQ(server.keymap(), before) << c.op << " " << c.args << " stopped " << ms << " ms in";
            // Let go of what a failing run left down, so that one fault does not spoil the rest.
            for (int kc : down) XTestFakeKeyEvent(server.d, static_cast<unsigned>(kc), False, CurrentTime);
            XSync(server.d, False);
        }
    }
    recorder.drain();
    EXPECT_GT(stopped, 20) << "too few runs were stopped part-way to tell";
}

TEST_F(DesktopEvents, DeleteCharacterHoldFlagsAndFarPointsActAsOnAMac) {
    // U+007F deletes backward, as both delete characters do on a Mac: BackSpace, not Delete.
    RunResult del = runInput("type", {{"text", "x\x7f"}});
    EXPECT_EQ(result(del)["chars"], 2);
    std::vector<std::string> syms;
    for (const Line& l : only(recorder.drain(), "key")) {
        if (l[1] == "press") syms.push_back(l[4]);
    }
    EXPECT_EQ(syms, (std::vector<std::string>{"78", "ff08"}));

    // "hold" gives a key its "flags" as "key" does: Shift types a capital.
    RunResult hold = runInput("hold", {{"codes", {0}}, {"flags", 0x20000}, {"ms", 20}});
    EXPECT_EQ(hold.status, 0);
    std::string typed;
    for (const Line& l : only(recorder.drain(), "key")) {
        if (l[1] == "press") typed += unhex(l[5]);
    }
    EXPECT_EQ(typed, "A");
    EXPECT_TRUE(server.keysDown().empty());

    // Points far beyond the screen land on its edge, however far.
    int width = DisplayWidth(server.d, 0), height = DisplayHeight(server.d, 0);
    struct Case {
        double x, y;
        int wantX, wantY;
    };
    const Case cases[] = {
        {1e18, 5, width - 1, 5}, {1e19, 5, width - 1, 5}, {-1e19, 1e300, 0, height - 1}, {7, -1e30, 7, 0}};
    for (const Case& c : cases) {
        RunResult move = runInput("move", {{"x", c.x}, {"y", c.y}});
        EXPECT_EQ(move.status, 0);
        nlohmann::json at = result(runInput("cursor", nlohmann::json::object()));
        EXPECT_EQ(at["x"], c.wantX) << c.x;
        EXPECT_EQ(at["y"], c.wantY) << c.y;
    }
    recorder.drain();
}
