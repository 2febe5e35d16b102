// Application records, the application operations and the window list, on the recording desktop.
#include <gtest/gtest.h>

#include "apps/apps.h"
#include "exit_capture.h"
#include "fake_access.h"
#include "fake_apps.h"
#include "fake_platform.h"
#include "test_support.h"

namespace {

// Checks the records and operations for running applications and on-screen windows against a fake
// desktop. The builders below make applications and window dictionaries; a test starts a run, puts
// them into fakeApps(), calls an operation and compares its JSON along with the requests the fake
// recorded. Key order is checked apart from the values in several places, since it is part of the
// output. The front title tests also build accessibility nodes, because that title comes from the
// window's attributes and not from the window list.
plat::RunningApp app(int32_t pid, const char* name, int64_t policy) {
    plat::RunningApp a;
    a.pid = pid;
    a.name = name;
    a.bundleId = std::string("org.example.") + name;
    a.bundlePath = std::string("/Applications/") + name + ".app";
    a.activationPolicy = policy;
    return a;
}

// Lists the keys in the order the object yields them, so a test can pin the order of the output as
// well as its content.
std::vector<std::string> keysOf(const Json& j) {
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    return keys;
}

// The kind has to be set along with the number, because the record reader goes by the kind and
// treats a mismatch as a missing value.
plat::WindowValue num(double v) {
    plat::WindowValue w;
    w.kind = plat::WindowValue::kNumber;
    w.number = v;
    return w;
}

plat::WindowValue text(const char* s) {
    plat::WindowValue w;
    w.kind = plat::WindowValue::kString;
    w.text = s;
    return w;
}

// Entries are scalars, a separate type from the outer values, so a bounds dictionary holds numbers
// and texts but no further dictionaries.
plat::WindowValue bounds(std::map<std::string, plat::WindowScalar> entries) {
    plat::WindowValue w;
    w.kind = plat::WindowValue::kDictionary;
    w.entries = std::move(entries);
    return w;
}

plat::WindowScalar sc(double v) {
    plat::WindowScalar s;
    s.kind = plat::WindowScalar::kNumber;
    s.number = v;
    return s;
}

plat::WindowScalar scText(const char* t) {
    plat::WindowScalar s;
    s.kind = plat::WindowScalar::kString;
    s.text = t;
    return s;
}

}  // namespace

TEST(AppRecord, EightKeysInOrderWithFallbacksForWhatThePlatformLacks) {
    startTestRun({"apps"}, false);
    // Sets only the pid and the policy; the optional name, identifier and path stay absent and
    // must come out as empty strings, not as null or missing keys.
    plat::RunningApp bare;
    bare.pid = 42;
    bare.activationPolicy = 1;
    Json r = appRecord(bare);
    EXPECT_EQ(keysOf(r), (std::vector<std::string>{"name", "pid", "bundleId", "file", "active", "hidden", "chromium",
                                                   "policy"}));
    EXPECT_EQ(r, (Json{{"name", ""}, {"pid", 42}, {"bundleId", ""}, {"file", ""}, {"active", false},
                       {"hidden", false}, {"chromium", false}, {"policy", "accessory"}}));

    plat::RunningApp full = app(7, "Editor", 0);
    full.active = true;
    full.hidden = true;
    EXPECT_EQ(appRecord(full), (Json{{"name", "Editor"}, {"pid", 7}, {"bundleId", "org.example.Editor"},
                                     {"file", "Editor"}, {"active", true}, {"hidden", true}, {"chromium", false},
                                     {"policy", "regular"}}));
}

TEST(AppRecord, PolicyNames) {
    startTestRun({"apps"}, false);
    // Only 0 and 1 have names of their own; every other number here, the negative one included,
    // reads as prohibited.
    const std::pair<int64_t, const char*> cases[] = {
        {0, "regular"}, {1, "accessory"}, {2, "prohibited"}, {3, "prohibited"}, {-1, "prohibited"}};
    for (const auto& [policy, name] : cases) EXPECT_EQ(appRecord(app(1, "A", policy))["policy"], name) << policy;
}

TEST(AppRecord, FileIsTheLastComponentWithoutItsExtension) {
    // Just the last extension goes, so python3.11 becomes python3. A dot at the start does not
    // begin an extension, a slash at the end is ignored, and the root path stays as it is.
    const std::pair<const char*, const char*> cases[] = {
        {"/Applications/Name.app", "Name"},     {"/Applications/Name.app/", "Name"},
        {"/usr/lib/chromium/chromium", "chromium"}, {"/usr/bin/python3.11", "python3"},
        {"/opt/.hidden", ".hidden"},            {"Solo.app", "Solo"},
        {"/", "/"},                             {"", ""},
    };
    for (const auto& [path, file] : cases) EXPECT_EQ(bundleFileName(path), file) << path;
}

TEST(ChromiumFamily, EngineMarkersInTheEngineFolder) {
    struct Case {
        std::vector<std::string> entries;
        bool family;
    };
    // One marker among the entries is enough, and unrelated ones such as Squirrel.framework do no
    // harm. Frameworks match by the end of their name, which lets any brand stand in front, but a
    // trailing .old defeats frameworks and library files alike.
    const Case cases[] = {
        {{"Electron Framework.framework"}, true},
        {{"Squirrel.framework", "Google Chrome Framework.framework"}, true},  // suffix test
        {{"Chromium Embedded Framework.framework"}, true},
        {{"Microsoft Edge Framework.framework"}, true},
        {{"Brave Browser Framework.framework"}, true},
        {{"electron framework.framework"}, false},  // case matters
        {{"Chrome Framework.framework.old", "Sparkle.framework"}, false},
        {{"libcef.so"}, true},
        {{"v8_context_snapshot.bin"}, true},
        {{"chrome_100_percent.pak"}, true},
        {{"libcef.so.old", "resources.pak", "icudtl.dat"}, false},
        {{}, false},
    };
    for (const Case& c : cases) {
        startTestRun({"apps"}, false);
        // This folder is derived from the bundle path that app() builds, so the X here and the
        // name passed below have to agree.
        fakeApps().folders["/Applications/X.app/Contents/Frameworks"] = c.entries;
        EXPECT_EQ(isChromiumFamily(app(1, "X", 0)), c.family) << (c.entries.empty() ? "" : c.entries.back());
        // The identifier org.example.X is not a Chromium one, so the flag in the record can only
        // come from the folder.
        EXPECT_EQ(appRecord(app(1, "X", 0))["chromium"], c.family);
    }
    startTestRun({"apps"}, false);
    plat::RunningApp noBundle = app(1, "X", 0);
    noBundle.bundlePath.reset();
    // Plants a marker where an empty path would lead. A missing path treated as an empty one would
    // find it and wrongly answer true.
    fakeApps().folders[plat::engineFolder("")] = {"Electron Framework.framework"};
    EXPECT_FALSE(isChromiumFamily(noBundle));
}

TEST(AppsOperation, RegularOnlyUnlessAllAndFrontPid) {
    struct Case {
        const char* args;
        std::vector<int> pids;
    };
    // Only the boolean true brings in the accessory and prohibited applications, 20 and 40; the
    // text "true" acts like no option. The running order is kept.
    const Case cases[] = {
        {"{}", {10, 30}},
        {R"({"all": true})", {10, 20, 30, 40}},
        {R"({"all": "true"})", {10, 30}},
        {R"({"all": false})", {10, 30}},
    };
    for (const Case& c : cases) {
        startTestRun({"apps", c.args}, false);
        fakeApps().running = {app(10, "A", 0), app(20, "B", 1), app(30, "C", 0), app(40, "D", 2)};
        fakeApps().frontPid = 30;
        Json r = runApps();
        EXPECT_EQ(keysOf(r), (std::vector<std::string>{"ok", "apps", "frontPid"}));
        std::vector<int> got;
        for (const Json& a : r["apps"]) got.push_back(a["pid"].get<int>());
        EXPECT_EQ(got, c.pids) << c.args;
        EXPECT_EQ(r["frontPid"], 30);
    }
    startTestRun({"apps"}, false);
    fakeApps().running = {app(10, "A", 0)};
    Json none = runApps();
    // With nothing in front the key stays and holds -1, so readers need not handle its absence.
    EXPECT_EQ(none["frontPid"], -1);
    EXPECT_EQ(none["apps"].size(), 1u);
}

TEST(FrontOperation, RecordOfTheFrontmostPlusOk) {
    // The text "yes" is not the boolean true, so no title is looked up and the key is left out.
    startTestRun({"front", R"({"title": "yes"})"}, false);
    fakeApps().running = {app(10, "A", 0), app(30, "C", 0)};
    fakeApps().frontPid = 30;
    Json r = runFront();
    // Built through appRecord, so this test follows any change to the record and checks only what
    // the operation adds.
    Json expected = appRecord(app(30, "C", 0));
    expected["ok"] = true;
    EXPECT_EQ(r, expected);
    EXPECT_FALSE(r.contains("title"));
}

TEST(FrontOperation, NoFrontApplicationFails) {
    startTestRun({"front"}, false);
    // The operation does not return on failure, so it runs inside captureExit, which gives the
    // exit status and the printed line.
    CapturedExit e = captureExit([] { runFront(); });
    EXPECT_EQ(e.status, 1);
    EXPECT_EQ(e.line, (nlohmann::ordered_json{{"ok", false}, {"code", "failed"}, {"error", "no front application"}}));
}

TEST(ActivateOperation, UnhidesAHiddenApplicationThenActivates) {
    struct Case {
        bool hidden;
        bool system14;
        bool answer;
        std::vector<std::string> requests;
    };
    // Unhiding comes before activating, and only for a hidden application. The last number of the
    // activate request is 0 on system 14 and 1 before it.
    const Case cases[] = {
        {false, true, true, {"activate 10 0"}},
        {true, true, true, {"unhide 10", "activate 10 0"}},
        {true, false, false, {"unhide 10", "activate 10 1"}},  // older systems bring every window
    };
    for (const Case& c : cases) {
        // A fractional pid is cut to an integer, so 10.7 finds application 10.
        startTestRun({"activate", R"({"pid": 10.7})"}, false);
        plat::RunningApp a = app(10, "A", 0);
        a.hidden = c.hidden;
        fakeApps().running = {a};
        fakeApps().systemIs14 = c.system14;
        fakeApps().activateAnswer = c.answer;
        // ok says the request was made and asked carries the platform's answer, so a refusal is
        // still a success with asked false.
        EXPECT_EQ(runActivate(), (Json{{"ok", true}, {"asked", c.answer}}));
        EXPECT_EQ(fakeApps().requests, c.requests);
    }
}

TEST(ActivateOperation, NotRunningForBadOrUnknownPids) {
    // Covers a missing pid, values that are not positive, a text, the largest 32-bit number and a
    // plausible pid that nobody has. They share one answer, so a caller has a single case to
    // handle.
    for (const char* args : {"{}", R"({"pid": 0})", R"({"pid": -1})", R"({"pid": "ten"})", R"({"pid": 2147483647})",
                             R"({"pid": 11})"}) {
        startTestRun({"activate", args}, false);
        fakeApps().running = {app(10, "A", 0)};
        CapturedExit e = captureExit([] { runActivate(); });
        EXPECT_EQ(e.status, 1) << args;
        EXPECT_EQ(e.line, (nlohmann::ordered_json{
                              {"ok", false}, {"code", "not-running"}, {"error", "no running application with that pid"}}))
            << args;
        // A rejected pid must not lead to any request to the desktop.
        EXPECT_TRUE(fakeApps().requests.empty());
    }
}

TEST(WindowRecord, SevenKeysWithFallbacksForMissingOrWrongKinds) {
    struct Case {
        const char* what;
        plat::WindowInfo info;
        Json expected;
    };
    // Wrong kinds are replaced, not converted: the text "501" gives pid 0. Integers are cut toward
    // zero, 77.9 to 77 and -20.5 to -20. Each bounds entry falls back alone, so a text Y and a
    // missing Width become 0.0 while X and Height keep their 5 and 9.
    const Case cases[] = {
        {"complete",
         {{plat::WINDOW_OWNER_PID, num(501)},
          {plat::WINDOW_OWNER_NAME, text("Editor")},
          {plat::WINDOW_LAYER, num(20)},
          {plat::WINDOW_BOUNDS, bounds({{"X", sc(12.5)}, {"Y", sc(-3)}, {"Width", sc(640)}, {"Height", sc(480.25)}})}},
         {{"pid", 501}, {"owner", "Editor"}, {"layer", 20}, {"x", 12.5}, {"y", -3.0}, {"w", 640.0}, {"h", 480.25}}},
        {"empty", {}, {{"pid", 0}, {"owner", ""}, {"layer", 0}, {"x", 0.0}, {"y", 0.0}, {"w", 0.0}, {"h", 0.0}}},
        {"wrong kinds",
         {{plat::WINDOW_OWNER_PID, text("501")},
          {plat::WINDOW_OWNER_NAME, num(3)},
          {plat::WINDOW_LAYER, text("0")},
          {plat::WINDOW_BOUNDS, text("{0,0,10,10}")}},
         {{"pid", 0}, {"owner", ""}, {"layer", 0}, {"x", 0.0}, {"y", 0.0}, {"w", 0.0}, {"h", 0.0}}},
        {"fractional integers truncate, partial bounds",
         {{plat::WINDOW_OWNER_PID, num(77.9)},
          {plat::WINDOW_LAYER, num(-20.5)},
          {plat::WINDOW_BOUNDS, bounds({{"X", sc(5)}, {"Y", scText("7")}, {"Height", sc(9)}})}},
         {{"pid", 77}, {"owner", ""}, {"layer", -20}, {"x", 5.0}, {"y", 0.0}, {"w", 0.0}, {"h", 9.0}}},
    };
    for (const Case& c : cases) {
        Json r = windowRecord(c.info);
        EXPECT_EQ(r, c.expected) << c.what;
        EXPECT_EQ(keysOf(r), (std::vector<std::string>{"pid", "owner", "layer", "x", "y", "w", "h"})) << c.what;
    }
    // Reals stay reals, whole numbers included.
    EXPECT_EQ(windowRecord(cases[0].info).dump(),
              R"({"pid":501,"owner":"Editor","layer":20,"x":12.5,"y":-3.0,"w":640.0,"h":480.25})");
}

TEST(WindowsOperation, AsksForOnScreenWithoutDesktopAndKeepsTheOrder) {
    startTestRun({"windows"}, false);
    plat::WindowInfo a{{plat::WINDOW_OWNER_PID, num(1)}};
    plat::WindowInfo b{{plat::WINDOW_OWNER_PID, num(2)}, {plat::WINDOW_LAYER, num(25)}};
    // The same entry appears at both ends, so sorting, reversing or merging the list would show up
    // in the checks below.
    fakeApps().windowList = std::vector<std::optional<plat::WindowInfo>>{a, b, a};
    Json r = runWindows();
    // 17 is 16 + 1, the two conditions from the test's name combined in one request.
    EXPECT_EQ(fakeApps().windowListOptions, (std::vector<uint32_t>{17}));
    ASSERT_EQ(r["windows"].size(), 3u);
    EXPECT_EQ(r["windows"][0]["pid"], 1);
    EXPECT_EQ(r["windows"][1]["layer"], 25);
    EXPECT_EQ(r["windows"][2]["pid"], 1);  // no de-duplication
}

TEST(WindowsOperation, NullOrMalformedListsGiveNoWindows) {
    startTestRun({"windows"}, false);
    // No list at all and an empty list give the same successful answer, so a caller cannot tell
    // them apart.
    fakeApps().windowList.reset();
    EXPECT_EQ(runWindows(), (Json{{"ok", true}, {"windows", Json::array()}}));
    fakeApps().windowList = std::vector<std::optional<plat::WindowInfo>>{};
    EXPECT_EQ(runWindows(), (Json{{"ok", true}, {"windows", Json::array()}}));
    // One entry that is not a dictionary spoils the whole list.
    fakeApps().windowList =
        std::vector<std::optional<plat::WindowInfo>>{plat::WindowInfo{{plat::WINDOW_OWNER_PID, num(1)}}, std::nullopt};
    EXPECT_EQ(runWindows(), (Json{{"ok", true}, {"windows", Json::array()}}));
}

TEST(FrontOperation, TitleOfTheFocusedElseMainWindowWhenAskedAndTrusted) {
    struct Case {
        const char* name;
        const char* args;
        bool trusted, focused, main, titled;
        std::optional<std::string> title;  // absent: no "title" key
    };
    // The focused window wins and the main one is used only without it. A window without a title
    // gives an empty string, while no window, no trust or an option that is not the boolean true
    // leaves the key out.
    const Case cases[] = {
        {"focused window", R"({"title":true})", true, true, true, true, "Focused"},
        {"main window when none is focused", R"({"title":true})", true, false, true, true, "Main"},
        {"window without a title", R"({"title":true})", true, true, false, false, ""},
        {"no window", R"({"title":true})", true, false, false, true, std::nullopt},
        {"not trusted", R"({"title":true})", false, true, true, true, std::nullopt},
        {"title given as a string", R"({"title":"true"})", true, true, true, true, std::nullopt},
    };
    for (const Case& c : cases) {
        startTestRun({"front", c.args}, false);
        fakeApps().running = {app(30, "C", 0)};
        fakeApps().frontPid = 30;
        fake().axTrusted = c.trusted;
        int appNode = axNode("AXApplication");
        fakeAx().apps[30] = appNode;
        int focused = axNode("AXWindow"), mainWindow = axNode("AXWindow");
        if (c.titled) {
            // Both windows get different titles, so the result shows which of the two was read.
            axSetText(focused, "AXTitle", u"Focused");
            axSetText(mainWindow, "AXTitle", u"Main");
        }
        if (c.focused) axSetElement(appNode, "AXFocusedWindow", focused);
        if (c.main) axSetElement(appNode, "AXMainWindow", mainWindow);
        Json r = runFront();
        EXPECT_EQ(r["pid"], 30) << c.name;
        if (c.title) {
            // The default stands in for a missing key, so the check fails with a readable value
            // instead of throwing.
            EXPECT_EQ(r.value("title", "<none>"), *c.title) << c.name;
        } else {
            EXPECT_FALSE(r.contains("title")) << c.name;
        }
        // Unlike axtree, which sets a timeout once per run, this operation must leave the setting
        // alone even when it reads a title.
        EXPECT_TRUE(fakeAx().timeouts.empty()) << c.name << ": no messaging timeout is set";
    }
}
