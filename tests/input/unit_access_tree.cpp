// "axtree": nodes, paths, filters, bounds, paging, window choice, wake and repeated walks.
#include <algorithm>

#include <gtest/gtest.h>

#include "access/access.h"
#include "events/events.h"
#include "exit_capture.h"
#include "fake_access.h"
#include "fake_apps.h"
#include "test_support.h"

namespace {

// Runs the axtree operation from its JSON options to its JSON result against a fake application.
// appWithWindow starts a run and sets up a frontmost application with one window; a test then
// hangs nodes below that window, calls tree() and compares the items, counters and flags. Several
// tests also look at the fake's log of reads, sets and sleeps, because what was asked of the
// target matters as much as the answer. Nodes have to be made after appWithWindow, since they
// belong to the run it starts. The process running the tests shares the stopRequested flag, so a
// test that raises it lowers it again.
const int32_t PID = 4242;

// An application with one focused window; returns the window node.
int appWithWindow(const std::string& json, const std::string& bundleId = "org.example.editor") {
    startTestRun({"axtree", json}, false);
    plat::RunningApp app;
    app.pid = PID;
    app.name = "Editor";
    app.bundleId = bundleId;
    fakeApps().running.push_back(app);
    fakeApps().frontPid = PID;
    int appNode = axNode("AXApplication");
    int window = axNode("AXWindow", std::vector<double>{0, 0, 800, 600});
    axSetText(window, "AXTitle", u"Main");
    axSetElement(appNode, "AXFocusedWindow", window);
    fakeAx().apps[PID] = appNode;
    return window;
}

// Takes no options because startTestRun has already stored them as the arguments of the run.
Json tree() { return runAxtree(); }

// A path is the list of child indexes below the window, joined by dots: "0.1" is the second child
// of the window's first child. The window itself has no index in it.
std::vector<std::string> paths(const Json& result) {
    std::vector<std::string> out;
    for (const Json& item : result["items"]) out.push_back(item["path"]);
    return out;
}

}  // namespace

TEST(AxTree, NodesCarryRoundedFramesPathsAndTheirOptionalKeys) {
    int window = appWithWindow(R"({"pid":4242})");
    int group = axNode("AXGroup", std::vector<double>{0, 0, 800, 600});
    // Halves round away from zero on both sides, so 10.5 becomes 11 and -10.5 becomes -11, while
    // 80.49 becomes 80.
    int save = axNode("AXButton", std::vector<double>{10.5, -10.5, 80.49, 24});
    axSetText(save, "AXTitle", u"  Save  ");
    axSetText(save, "AXSubrole", u"AXDefaultButton");
    axSetBool(save, "AXFocused", true);
    // Only the sign of the height is dropped: the result has h 20 with y still 0, not moved up to
    // -20.
    int bare = axNode("AXButton", std::vector<double>{100, 0, 20, -20});  // negative height
    int disabled = axNode("AXCheckBox", std::vector<double>{0, 40, 20, 20});
    axSetNumber(disabled, "AXValue", 1);
    axSetBool(disabled, "AXEnabled", false);
    int slider = axNode("AXSlider", std::vector<double>{0, 80, 100, 20});
    // Numeric values are reported as text in their shortest form: 0.5 gives "0.5", and the check
    // box's 1 gives "1" without a decimal part.
    axSetNumber(slider, "AXValue", 0.5);
    int label = axNode("AXStaticText", std::vector<double>{0, 100, 50, 20});
    axSetText(label, "AXValue", u"Hello");
    // Has a frame but no usable text, since its value is empty and its title blank, so it is left
    // out. It still takes index 2 among the window's children, which is why the image after it has
    // path "3".
    int emptyLabel = axNode("AXStaticText", std::vector<double>{0, 120, 50, 20});
    axSetText(emptyLabel, "AXValue", u"");
    axSetText(emptyLabel, "AXTitle", u"   ");
    int described = axNode("AXImage", std::vector<double>{0, 140, 16, 16});
    // A title of blanks counts as empty, so the name moves on to the description, and the help
    // text is not needed.
    axSetText(described, "AXTitle", u" ");
    axSetText(described, "AXDescription", u"logo");
    axSetText(described, "AXHelp", u"unused");
    axSetChildren(window, {group, label, emptyLabel, described});
    axSetChildren(group, {save, bare, disabled, slider});

    Json r = tree();
    EXPECT_EQ(r["ok"], true);
    EXPECT_EQ(r["app"], "Editor");
    EXPECT_EQ(r["pid"], PID);
    EXPECT_EQ(r["window"], "Main");
    EXPECT_EQ(r["web"], false);
    EXPECT_EQ(r["woke"], false);
    ASSERT_EQ(r["items"].size(), 6u) << r.dump();
    EXPECT_EQ(r["items"][0], (Json{{"role", "AXButton"}, {"x", 11}, {"y", -11}, {"w", 80}, {"h", 24}, {"path", "0.0"},
                                   {"subrole", "AXDefaultButton"}, {"name", "Save"}, {"focused", true}}));
    // A button without texts is still reported, unlike a static text without any, and keys with
    // nothing to say are left out rather than set to an empty string.
    EXPECT_EQ(r["items"][1], (Json{{"role", "AXButton"}, {"x", 100}, {"y", 0}, {"w", 20}, {"h", 20}, {"path", "0.1"}}));
    EXPECT_EQ(r["items"][2]["value"], "1");
    EXPECT_EQ(r["items"][2]["enabled"], false);
    EXPECT_EQ(r["items"][3]["value"], "0.5");
    EXPECT_EQ(r["items"][4], (Json{{"role", "AXStaticText"}, {"x", 0}, {"y", 100}, {"w", 50}, {"h", 20}, {"path", "1"},
                                   {"value", "Hello"}}));
    EXPECT_EQ(r["items"][5]["name"], "logo");
    EXPECT_EQ(r["items"][5]["path"], "3");
    EXPECT_EQ(r["kept"], 6);
    // Counts entered elements, reported or not: the window, its 4 children and the group's 4
    // children make 9. kept counts only the 6 that qualify for the result.
    EXPECT_EQ(r["visited"], 9);
    EXPECT_EQ(r["partial"], false);
    EXPECT_EQ(r["more"], false);
    // The timeout is set once for the whole run, with 0 where the application's pid might be
    // expected.
    EXPECT_EQ(fakeAx().timeouts, (std::vector<std::pair<int32_t, float>>{{0, 1.0f}}));
    // Enabled and focused are read only for returned nodes; label texts only for elements that can
    // be reported, and only until one is not empty (Save has a title, the image a description).
    EXPECT_EQ(axReadsOf("AXEnabled").size(), 6u);
    // The order of the log matters: the window's own title is read last, after the walk, and the
    // group is missing because it cannot be reported.
    EXPECT_EQ(axReadsOf("AXTitle"), (std::vector<int>{save, bare, disabled, slider, label, emptyLabel, described, window}));
    // Save stopped at its title and the image at its description, so only the five elements
    // without a text in either get as far as the help attribute.
    EXPECT_EQ(axReadsOf("AXHelp"), (std::vector<int>{bare, disabled, slider, label, emptyLabel}));
}

TEST(AxTree, FiltersByRoleSizeAndTextButStillWalksBelow) {
    int window = appWithWindow(R"({})");
    // Too narrow at 1.5 to be reported, yet its child is still reached, which yields the single
    // path "0.0".
    int thin = axNode("AXButton", std::vector<double>{0, 0, 1.5, 30});
    int group = axNode("AXGroup", std::vector<double>{0, 0, 100, 100});
    // Without a frame there is nothing to report, but the element still counts as visited.
    int noFrame = axNode("AXButton");
    // The menu bar and the nested application are entered and counted, then not descended into, so
    // neither hidden node is visited.
    int menuBar = axNode("AXMenuBar", std::vector<double>{0, 0, 800, 20});
    int nestedApp = axNode("AXApplication", std::vector<double>{0, 0, 800, 20});
    int inner = axNode("AXButton", std::vector<double>{1, 1, 10, 10});
    int hidden1 = axNode("AXMenuBarItem", std::vector<double>{1, 1, 10, 10});
    int hidden2 = axNode("AXButton", std::vector<double>{1, 1, 10, 10});
    axSetChildren(window, {thin, group, noFrame, menuBar, nestedApp});
    axSetChildren(thin, {inner});
    axSetChildren(group, {inner});  // shared: reported once, under the first path
    axSetChildren(menuBar, {hidden1});
    axSetChildren(nestedApp, {hidden2});
    Json r = tree();
    EXPECT_EQ(paths(r), std::vector<std::string>{"0.0"});
    EXPECT_EQ(r["visited"], 7);  // window, thin, inner, group, noFrame, menuBar, nestedApp
}

TEST(AxTree, SecureFieldsAreNeverAskedForTheirValue) {
    int window = appWithWindow(R"({})");
    int byRole = axNode("AXSecureTextField", std::vector<double>{0, 0, 100, 20});
    int bySubrole = axNode("AXTextField", std::vector<double>{0, 30, 100, 20});
    // The subrole alone has to be enough: the role of this element is that of an ordinary text
    // field.
    axSetText(bySubrole, "AXSubrole", u"AXSecureTextField");
    int plain = axNode("AXTextField", std::vector<double>{0, 60, 100, 20});
    for (int n : {byRole, bySubrole, plain}) axSetText(n, "AXValue", u"hunter2");
    axSetChildren(window, {byRole, bySubrole, plain});
    Json r = tree();
    ASSERT_EQ(r["items"].size(), 3u);
    EXPECT_FALSE(r["items"][0].contains("value"));
    EXPECT_FALSE(r["items"][1].contains("value"));
    EXPECT_EQ(r["items"][2]["value"], "hunter2");
    // The read log is the real check. Leaving the key out of the result would not be enough,
    // because the secret would already have been fetched from the target.
    EXPECT_EQ(axReadsOf("AXValue"), (std::vector<int>{plain}));
}

TEST(AxTree, LongTextsAreCutTo120Characters) {
    int window = appWithWindow(R"({})");
    int b = axNode("AXButton", std::vector<double>{0, 0, 10, 10});
    std::u16string title(200, u'x');
    std::u16string value;
    // Pairs of units tell characters from units: a cut at 120 characters keeps 240 units, whereas
    // a cut at 120 units would keep only 60 characters.
    for (int i = 0; i < 150; ++i) value += u"e\u0301";  // e + combining acute: one character
    axSetText(b, "AXTitle", title);
    axSetText(b, "AXValue", value);
    axSetChildren(window, {b});
    Json r = tree();
    EXPECT_EQ(r["items"][0]["name"].get<std::string>().size(), 120u);
    EXPECT_EQ(toUtf16(r["items"][0]["value"].get<std::string>()).size(), 240u);
}

TEST(AxTree, CyclesAndHashCollisionsAreHarmless) {
    int window = appWithWindow(R"({})");
    int a = axNode("AXButton", std::vector<double>{0, 0, 10, 10});
    int b = axNode("AXButton", std::vector<double>{0, 0, 10, 10});
    axSetChildren(window, {a});
    axSetChildren(a, {b, window});
    // The links run from a back to the window, from b back to a and from b to itself, so a walk
    // that does not remember elements would go round until another limit stopped it.
    axSetChildren(b, {a, b});
    // With equal hashes, only a real comparison of elements can tell a and b apart. Trusting the
    // hash would take a for the window and report nothing.
    for (FakeNode& n : fakeAx().nodes) n.hash = 7;  // every element in one bucket
    Json r = tree();
    EXPECT_EQ(paths(r), (std::vector<std::string>{"0", "0.0"}));
    // The window, a and b are counted once each. Meeting an element again adds nothing, and it
    // does not make the result partial.
    EXPECT_EQ(r["visited"], 3);
    EXPECT_EQ(r["partial"], false);
}

TEST(AxTree, DepthLimitAndOffsetAreBounded) {
    struct Case {
        const char* json;
        size_t items;
        std::string firstPath;
    };
    // A chain of 50 buttons, each the only child of the one before.
    const Case cases[] = {
        {R"({"depth":1})", 1, "0"},         {R"({"depth":0})", 1, "0"},
        {R"({"depth":-3})", 1, "0"},        {R"({"depth":99,"limit":400})", 40, "0"},
        {R"({"depth":"3"})", 3, "0"},       {R"({"depth":"x"})", 25, "0"},
        {R"({"limit":0})", 1, "0"},         {R"({"offset":-5,"limit":2})", 2, "0"},
        {R"({"offset":48,"depth":40})", 0, ""}, {R"({"offset":2,"limit":1})", 1, "0.0.0"},
    };
    for (const Case& c : cases) {
        int window = appWithWindow(c.json);
        int prev = window;
        for (int i = 0; i < 50; ++i) {
            int b = axNode("AXButton", std::vector<double>{0, 0, 10, 10});
            axSetChildren(prev, {b});
            prev = b;
        }
        Json r = tree();
        ASSERT_EQ(r["items"].size(), c.items) << c.json;
        // An offset past the last element gives an empty list, which has no first path to compare.
        if (c.items > 0) {
            EXPECT_EQ(r["items"][0]["path"], c.firstPath) << c.json;
        }
    }
    // The limit is capped at 400 while kept still counts all 500 buttons; the gap between them is
    // what sets more.
    int window = appWithWindow(R"({"limit":1000})");
    std::vector<int> many;
    for (int i = 0; i < 500; ++i) many.push_back(axNode("AXButton", std::vector<double>{0, 0, 10, 10}));
    axSetChildren(window, many);
    Json r = tree();
    EXPECT_EQ(r["items"].size(), 400u);
    EXPECT_EQ(r["kept"], 500);
    EXPECT_EQ(r["more"], true);
}

TEST(AxTree, EveryCutShortWalkSaysSo) {
    // partial says the walk itself was cut short; more says further items may exist beyond this
    // page. They can differ: a depth bound sets partial but not more, since the page holds
    // everything the walk kept.
    struct Case {
        const char* name;
        const char* json;
        std::function<void(int window, const std::vector<int>& buttons)> setUp;
        bool partial;
        bool more;
        size_t items;
    };
    // The window holds five buttons; the third has one child button of its own.
    const Case cases[] = {
        {"complete", R"({})", [](int, const std::vector<int>&) {}, false, false, 6},
        {"depth bound with something below", R"({"depth":1})", [](int, const std::vector<int>&) {}, true, false, 5},
        {"depth bound with nothing below", R"({"depth":2})", [](int, const std::vector<int>&) {}, false, false, 6},
        {"target stops answering", R"({})",
         [](int, const std::vector<int>& b) { axSetError(b[3], "AXRole", plat::AX_ERROR_CANNOT_COMPLETE); },
         true, true, 4},
        {"target goes away", R"({})",
         [](int, const std::vector<int>& b) { axSetError(b[3], "AXRole", plat::AX_ERROR_INVALID_ELEMENT); },
         true, true, 4},
        {"children unanswered", R"({})",
         [](int window, const std::vector<int>&) { axSetError(window, "AXChildren", plat::AX_ERROR_CANNOT_COMPLETE); },
         true, true, 0},
        {"offset not reached before a stop", R"({"offset":3})", [](int, const std::vector<int>&) { stopRequested = 1; },
         true, true, 0},
    };
    for (const Case& c : cases) {
        int window = appWithWindow(c.json);
        std::vector<int> buttons;
        for (int i = 0; i < 5; ++i) buttons.push_back(axNode("AXButton", std::vector<double>{0, 0, 10, 10}));
        int inner = axNode("AXButton", std::vector<double>{0, 0, 10, 10});
        axSetChildren(buttons[2], {inner});
        axSetChildren(window, buttons);
        // Runs after the tree is built, because the cases break nodes that must already exist.
        c.setUp(window, buttons);
        Json r = tree();
        // The flag is global, so it is lowered before the next case starts its own walk.
        stopRequested = 0;
        EXPECT_EQ(r["partial"], c.partial) << c.name << r.dump();
        EXPECT_EQ(r["more"], c.more) << c.name;
        EXPECT_EQ(r["items"].size(), c.items) << c.name;
    }
}

TEST(AxTree, PagesThroughReportableElements) {
    struct Case {
        const char* json;
        size_t items;
        // Position of the first returned button among the buttons, not among the window's
        // children.
        std::string first;
        bool more;
    };
    const Case cases[] = {
        {R"({"offset":20,"limit":20})", 10, "20", false},
        {R"({"offset":0,"limit":20})", 20, "0", true},
        {R"({"offset":10,"limit":10})", 10, "10", true},
        {R"({"offset":30,"limit":10})", 0, "", false},
    };
    for (const Case& c : cases) {
        int window = appWithWindow(c.json);
        std::vector<int> buttons;
        for (int i = 0; i < 30; ++i) {
            int b = axNode("AXButton", std::vector<double>{0, 0, 10, 10});
            buttons.push_back(b);
            // The group after each button puts button k at child index 2k, which separates the
            // offset, counted in reportable elements, from the path, counted in children.
            buttons.push_back(axNode("AXGroup"));  // unreported entries still count in paths
        }
        axSetChildren(window, buttons);
        Json r = tree();
        ASSERT_EQ(r["items"].size(), c.items) << c.json;
        if (c.items > 0) {
            // Offset 10 starts at button 10, which sits at child index 20.
            EXPECT_EQ(r["items"][0]["path"], std::to_string(std::stoi(c.first) * 2)) << c.json;
        }
        // kept covers the whole walk whatever the page, so a caller can use it to work out how
        // many pages are left.
        EXPECT_EQ(r["kept"], 30) << c.json;
        EXPECT_EQ(r["more"], c.more) << c.json;
    }
}

TEST(AxTree, StopsAtTheElementCapWithVisited6001) {
    // Asks for a long time budget so that the element cap, not the clock, ends the walk.
    int window = appWithWindow(R"({"ms":8000})");
    std::vector<int> many;
    for (int i = 0; i < 7000; ++i) many.push_back(axNode("AXGroup"));
    axSetChildren(window, many);
    Json r = tree();
    EXPECT_EQ(r["partial"], true);
    EXPECT_EQ(r["visited"], 6001);
    // The 6001st element was entered but not examined.
    std::vector<int> roles = axReadsOf("AXRole");
    // The window is the first element, so many[k] is number k + 2: many[5998] is the 6000th and
    // has its role read, and many[5999] is the 6001st and has not.
    EXPECT_NE(std::find(roles.begin(), roles.end(), many[5998]), roles.end());
    EXPECT_EQ(std::find(roles.begin(), roles.end(), many[5999]), roles.end());
}

TEST(AxTree, TimeBudgetEndsTheWalkWithinOneElementsReads) {
    int window = appWithWindow(R"({"ms":50})");  // below the floor: 200 ms
    std::vector<int> many;
    for (int i = 0; i < 2000; ++i) many.push_back(axNode("AXButton", std::vector<double>{0, 0, 10, 10}));
    axSetChildren(window, many);
    // At about ten reads of 1 ms per button, the 2000 buttons would need some 20 seconds, so only
    // the budget can end the walk this early.
    fakeAx().readDelayMs = 1;
    auto t0 = std::chrono::steady_clock::now();
    Json r = tree();
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(r["partial"], true);
    EXPECT_GT(ms, 200);
    EXPECT_LT(ms, 800);  // generous: one element costs about ten reads of 1 ms
    EXPECT_LT(r["visited"].get<int>(), 2001);
    // Around 20 buttons fit into 200 ms, few enough for one page, so nothing that was kept may be
    // missing from the items.
    EXPECT_EQ(r["kept"], r["items"].size());
}

TEST(AxTree, AStopRequestGivesAPartialResult) {
    int window = appWithWindow(R"({})");
    axSetChildren(window, {axNode("AXButton", std::vector<double>{0, 0, 10, 10})});
    stopRequested = 1;
    Json r = tree();
    stopRequested = 0;
    EXPECT_EQ(r["ok"], true);
    EXPECT_EQ(r["partial"], true);
    EXPECT_EQ(r["items"].size(), 0u);
    // The window is entered and counted before the stop takes effect. A stop is not a failure, so
    // ok stays true and the caller gets what there is.
    EXPECT_EQ(r["visited"], 1);
}

TEST(AxTree, WindowFallsBackFromFocusedToMainToTheWindowList) {
    int focused = appWithWindow(R"({})");
    int appNode = fakeAx().apps[PID];
    // Takes the window role away from the focused element, which forces the search on to the main
    // window.
    axSetText(focused, "AXRole", u"AXSheet");
    int main = axNode("AXWindow");
    axSetText(main, "AXTitle", u"Main window");
    axSetElement(appNode, "AXMainWindow", main);
    EXPECT_EQ(tree()["window"], "Main window");

    axSetElement(appNode, "AXMainWindow", appNode);  // the application itself is no window
    int listed = axNode("AXWindow");
    axSetText(listed, "AXTitle", u"Listed");
    FakeAttr list;
    list.kind = plat::AxValue::Kind::elements;
    // The sheet comes first in the list and has to be passed over, so taking the first entry
    // blindly would give the wrong title.
    list.nodes = {focused, listed};
    fakeAx().nodes[appNode].attrs["AXWindows"] = list;
    // The second call in the same run sees the changed attributes, so the choice of window is made
    // afresh each time.
    EXPECT_EQ(tree()["window"], "Listed");
}

TEST(AxTree, FailuresNameTheirCause) {
    struct Case {
        std::function<void()> setUp;
        const char* code;
        const char* error;
    };
    // A missing front pid and a pid with no running application end in the same answer. Clearing
    // the application's attributes removes its focused window and leaves neither a main window nor
    // a list to fall back on.
    const Case cases[] = {
        {[] { fake().axTrusted = false; }, "not-trusted", "Accessibility is not turned on for Studio Sornel"},
        {[] { fakeApps().frontPid.reset(); }, "not-running", "no app to read"},
        {[] { fakeApps().running.clear(); }, "not-running", "no app to read"},
        {[] { fakeAx().nodes[fakeAx().apps[PID]].attrs.clear(); }, "no-window", "Editor has no window to read"},
        {[] {
             fakeAx().nodes[fakeAx().apps[PID]].attrs.clear();
             // Without a name the message falls back to "that app" in place of "Editor".
             fakeApps().running[0].name.reset();
         },
         "no-window", "that app has no window to read"},
    };
    for (const Case& c : cases) {
        appWithWindow(R"({})");
        c.setUp();
        // A failure prints its line and exits, so the operation runs under captureExit, which
        // hands back the status and the line.
        CapturedExit e = captureExit(opAxtree);
        EXPECT_EQ(e.status, 1) << c.error;
        EXPECT_EQ(e.line, (Json{{"ok", false}, {"code", c.code}, {"error", c.error}}));
    }
    appWithWindow(R"({"pid":999})");  // a pid that no running application has
    CapturedExit e = captureExit(opAxtree);
    EXPECT_EQ(e.line["code"], "not-running");
    // An application that does not answer is not one without windows.
    appWithWindow(R"({})");
    // Both window attributes fail to answer here. The code stays no-window, and only the wording
    // tells a silent application from one that has no window.
    axSetError(fakeAx().apps[PID], "AXFocusedWindow", plat::AX_ERROR_CANNOT_COMPLETE);
    axSetError(fakeAx().apps[PID], "AXMainWindow", plat::AX_ERROR_CANNOT_COMPLETE);
    EXPECT_EQ(captureExit(opAxtree).line, (Json{{"ok", false}, {"code", "no-window"}, {"error", "Editor did not answer"}}));
}

TEST(AxTreeWake, RunsOnlyForChromiumOrWhenAskedAndDeepEnough) {
    struct Case {
        const char* json;
        const char* bundle;
        bool preset;   // the attribute already reads as on
        bool woke;
        size_t sleeps;
    };
    // Depth 3 is too shallow to wake even a browser that is asked to. The number 1 asks for a wake
    // but the text "true" does not, and false does not hold a Chromium browser back. An attribute
    // that is already on is not set again, so woke is false, yet the waiting still happens. A
    // later page, with offset 20, sets the attribute but does not wait.
    const Case cases[] = {
        {R"({"depth":3,"wake":true})", "com.google.Chrome", false, false, 0},
        {R"({})", "org.example.editor", false, false, 0},
        {R"({"wake":1})", "org.example.editor", false, true, 4},
        {R"({"wake":"true"})", "org.example.editor", false, false, 0},
        {R"({"wake":false})", "com.google.Chrome", false, true, 4},
        {R"({})", "com.brave.Browser", true, false, 4},
        {R"({"offset":20})", "com.google.Chrome", false, true, 0},
    };
    for (const Case& c : cases) {
        int window = appWithWindow(c.json, c.bundle);
        int appNode = fakeAx().apps[PID];
        if (c.preset) axSetBool(appNode, "AXEnhancedUserInterface", true);
        axSetChildren(window, {axNode("AXButton", std::vector<double>{0, 0, 10, 10})});
        Json r = tree();
        EXPECT_EQ(r["woke"], c.woke) << c.json << c.bundle;
        EXPECT_EQ(fakeAx().sleeps.size(), c.sleeps) << c.json << c.bundle;
        // At most one write per run: repeated walks must not set the attribute again.
        EXPECT_EQ(fakeAx().sets.size(), c.woke ? 1u : 0u);
        if (c.woke) {
            EXPECT_EQ(fakeAx().sets[0], std::to_string(appNode) + ":AXEnhancedUserInterface=true");
        }
        // No web area turns up in these cases, so the waiting cases use all 4 sleeps of 0.75, 3
        // seconds in total.
        for (double s : fakeAx().sleeps) EXPECT_EQ(s, 0.75);
        // The button is seen by every repeated walk but counted once, because results of earlier
        // walks are dropped rather than added up.
        EXPECT_EQ(r["kept"], 1);
    }
}

TEST(AxTreeWake, WalksAgainUntilTheWebAreaAppears) {
    int window = appWithWindow(R"({"limit":5})", "com.google.Chrome");
    axSetChildren(window, {axNode("AXButton", std::vector<double>{0, 0, 10, 10})});
    // The callback gets the number of the sleep, counted from 1. On the second one the button
    // gives way to a web area, so the next walk finds the page and no third sleep follows.
    fakeAx().onSleep = [window](int n) {
        if (n != 2) return;
        int web = axNode("AXWebArea", std::vector<double>{0, 0, 800, 500});
        int link = axNode("AXLink", std::vector<double>{5, 5, 40, 12});
        axSetChildren(web, {link});
        axSetChildren(window, {web});
    };
    Json r = tree();
    EXPECT_EQ(fakeAx().sleeps.size(), 2u);
    EXPECT_EQ(r["web"], true);
    EXPECT_EQ(r["woke"], true);
    // The web area takes index 0 in the path but is not an item itself; only the link inside it
    // is.
    EXPECT_EQ(paths(r), std::vector<std::string>{"0.0"});
    EXPECT_EQ(r["visited"], 3);  // a fresh walk: the earlier walks' elements are not remembered
}

TEST(AxTreeWake, WaitsForThePageToBeLoadedAndFilledNotJustPresent) {
    struct Case {
        const char* name;
        int loadedAt;  // the sleep after which the web area reads as loaded (0: from the start)
        int filledAt;  // the sleep after which it has its content
        size_t sleeps;
        bool partial;
        size_t items;
    };
    // Ready means both loaded and filled: either one missing costs sleeps until it arrives, at
    // sleep 2 or 3 here. The 99 lies beyond the last of the 4 sleeps, so the page stays empty, and
    // the result is marked partial although the walk met no limit.
    const Case cases[] = {
        {"ready at once", 0, 0, 0, false, 2},
        {"empty at first", 0, 2, 2, false, 2},
        {"busy at first", 3, 0, 3, false, 2},
        {"never filled", 0, 99, 4, true, 0},
    };
    for (const Case& c : cases) {
        int window = appWithWindow(R"({})", "org.chromium.Chromium");
        int web = axNode("AXWebArea", std::vector<double>{0, 0, 800, 500});
        axSetChildren(window, {web});
        axSetBool(web, "AXLoaded", c.loadedAt == 0);
        std::vector<int> content = {axNode("AXLink", std::vector<double>{5, 5, 40, 12}),
                                    axNode("AXButton", std::vector<double>{5, 25, 40, 12})};
        if (c.filledAt == 0) axSetChildren(web, content);
        // Captures by value, because the fake keeps the callback and calls it later, from inside
        // tree().
        fakeAx().onSleep = [c, web, content](int n) {
            // Sleeps count from 1, so a 0 in the table does not match here; those cases are set up
            // before the walk instead.
            if (n == c.loadedAt) axSetBool(web, "AXLoaded", true);
            if (n == c.filledAt) axSetChildren(web, content);
        };
        Json r = tree();
        EXPECT_EQ(fakeAx().sleeps.size(), c.sleeps) << c.name;
        EXPECT_EQ(r["web"], true) << c.name;
        EXPECT_EQ(r["partial"], c.partial) << c.name;
        EXPECT_EQ(r["more"], c.partial) << c.name;
        EXPECT_EQ(r["items"].size(), c.items) << c.name;
    }
}

TEST(AxTreeWake, BrowsersAreKnownByTheirExecutableToo) {
    struct Case {
        const char* path;
        bool woke;
    };
    // The last path component has to match an executable name in full: chromium-sandbox-helper
    // lies in the same folder and starts the same way, but is not a browser.
    const Case cases[] = {
        {"/usr/lib/chromium/chromium", true},
        {"/opt/google/chrome/chrome", true},
        {"/usr/bin/gedit", false},
        {"/usr/lib/chromium/chromium-sandbox-helper", false},
    };
    for (const Case& c : cases) {
        int window = appWithWindow(R"({})", "");
        // With no bundle identifier at all, the executable's path is the only thing left to decide
        // by.
        fakeApps().running[0].bundleId.reset();
        fakeApps().running[0].bundlePath = c.path;
        fakeApps().localChromiumExecutables = {"chromium", "chrome"};
        axSetChildren(window, {axNode("AXButton", std::vector<double>{0, 0, 10, 10})});
        EXPECT_EQ(tree()["woke"], c.woke) << c.path;
    }
}
