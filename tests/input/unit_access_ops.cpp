// "axfocus", "axrest", "axmenus" and "axpress" against fake element trees.
#include <gtest/gtest.h>

#include "access/access.h"
#include "exit_capture.h"
#include "fake_access.h"
#include "fake_apps.h"
#include "test_support.h"

namespace {

// The bundle path is derived from the name, so "Writer" lives at "/apps/Writer". menuApp uses that
// same path as the key for the version it registers, so the two must stay in step.
plat::RunningApp runningApp(int32_t pid, const char* name, const char* bundleId) {
    plat::RunningApp app;
    app.pid = pid;
    app.name = name;
    app.bundleId = bundleId;
    app.bundlePath = std::string("/apps/") + name;
    return app;
}

// A focused control of pid 77 whose value is given.
int focusedControl(const char* role) {
    // Builds an application node that points at one control and registers both the node and a
    // running process under pid 77. Call it after startTestRun, which starts from a fresh fake.
    // The returned id lets a test give the control a value or an error.
    int app = axNode("AXApplication");
    int control = axNode(role);
    axSetElement(app, "AXFocusedUIElement", control);
    fakeAx().apps[77] = app;
    fakeApps().running.push_back(runningApp(77, "Editor", "org.example.editor"));
    return control;
}

}  // namespace

TEST(AxFocus, ReportsLengthAndHashOfTextValuesOnly) {
    struct Case {
        // Receives the id of the focused control and sets up its AXValue, or leaves it absent.
        std::function<void(int)> value;
        bool hasValue;
        int len;
        uint32_t hash;
    };
    // Lengths count UTF-16 units, so the single emoji U+1F600, a surrogate pair, has length 2. An
    // empty text still counts as a value: its length is 0 and its hash is the FNV-1a starting
    // value, as nothing was mixed in. A number, a read error and a missing attribute all give
    // hasValue false with zeros.
    const Case cases[] = {
        {[](int n) { axSetText(n, "AXValue", u"abc"); }, true, 3, 440920331u},
        {[](int n) { axSetText(n, "AXValue", u""); }, true, 0, 2166136261u},
        {[](int n) { axSetText(n, "AXValue", u"\U0001F600"); }, true, 2, fnv1a(u"\U0001F600")},
        {[](int n) { axSetNumber(n, "AXValue", 1); }, false, 0, 0},
        {[](int n) { axSetError(n, "AXValue", plat::AX_ERROR_NO_VALUE); }, false, 0, 0},
        {[](int) {}, false, 0, 0},
    };
    for (const Case& c : cases) {
        startTestRun({"axfocus", R"({"pid":77})"}, false);
        c.value(focusedControl("AXTextField"));
        Json r = runAxfocus();
        EXPECT_EQ(r, (Json{{"ok", true}, {"role", "AXTextField"}, {"hasValue", c.hasValue}, {"len", c.len},
                           {"hash", c.hash}}));
    }
    EXPECT_TRUE(fakeAx().timeouts.empty()) << "axfocus keeps the platform's default timeout";
}

TEST(AxFocus, NeedsAUsablePidAndAFocusedElement) {
    // A missing pid, zero, a negative number, a string and the largest 32-bit integer all get the
    // same bad-args answer, so the pid is rejected on its form before any process is looked up.
    for (const char* json : {R"({})", R"({"pid":0})", R"({"pid":-4})", R"({"pid":"x"})", R"({"pid":2147483647})"}) {
        startTestRun({"axfocus", json}, false);
        CapturedExit e = captureExit(opAxfocus);
        EXPECT_EQ(e.status, 1);
        EXPECT_EQ(e.line, (Json{{"ok", false}, {"code", "bad-args"}, {"error", "axfocus needs a pid"}})) << json;
    }
    startTestRun({"axfocus", R"({"pid":31337})"}, false);  // no such process
    CapturedExit e = captureExit(opAxfocus);
    EXPECT_EQ(e.line, (Json{{"ok", false}, {"code", "not-running"}, {"error", "no app to read"}}));
    // The lookup fails before an element is created for the pid.
    EXPECT_TRUE(fakeAx().created.empty());
    // An application without a focused control, and one that does not answer, told apart.
    startTestRun({"axfocus", R"({"pid":77})"}, false);
    int control = focusedControl("AXTextField");
    // Clearing the application's attributes removes the AXFocusedUIElement link that
    // focusedControl has just set, while the process itself stays in the running list.
    fakeAx().nodes[fakeAx().apps[77]].attrs.clear();
    EXPECT_EQ(captureExit(opAxfocus).line,
              (Json{{"ok", false}, {"code", "no-focus"}, {"error", "that app has no focused control"}}));
    startTestRun({"axfocus", R"({"pid":77})"}, false);
    control = focusedControl("AXTextField");
    // The link is now an error and no longer absent. The code stays "no-focus" and only the error
    // text changes, so a caller that needs the difference has to read the text.
    axSetError(fakeAx().apps[77], "AXFocusedUIElement", plat::AX_ERROR_CANNOT_COMPLETE);
    EXPECT_EQ(captureExit(opAxfocus).line, (Json{{"ok", false}, {"code", "no-focus"}, {"error", "that app did not answer"}}));
    (void)control;
    startTestRun({"axfocus", R"({"pid":77})"}, false);
    fake().axTrusted = false;
    EXPECT_EQ(captureExit(opAxfocus).line["code"], "not-trusted");
    // A role that cannot be read is reported as "".
    startTestRun({"axfocus", R"({"pid":77})"}, false);
    axSetError(focusedControl("AXTextField"), "AXRole", plat::AX_ERROR_CANNOT_COMPLETE);
    EXPECT_EQ(runAxfocus()["role"], "");
}

TEST(AxRest, AcceptsOnlyWholePositiveNumbersAndAtMost16) {
    // Of the nine entries only 123 and 789 survive: the string, zero, the negative number, the
    // fraction, the largest 32-bit integer, the boolean and the null are dropped without an error.
    // A dry run reports what it would ask about and leaves the three result lists empty.
    startTestRun({"axrest", R"({"pids":[123,"456",0,-5,1.5,2147483647,789,true,null]})"}, true);
    EXPECT_EQ(runAxrest(), (Json{{"ok", true}, {"asked", {123, 789}}, {"rested", Json::array()},
                                 {"gone", Json::array()}, {"kept", Json::array()}, {"dry", true}}));
    Json twenty = Json::array();
    // Pids 1 to 20 are offered and the first 16 are kept in order, so the last one asked about, at
    // index 15, is 16.
    for (int i = 1; i <= 20; ++i) twenty.push_back(i);
    startTestRun({"axrest", Json{{"pids", twenty}}.dump()}, true);
    fake().axTrusted = false;  // a dry run asks nothing
    Json r = runAxrest();
    EXPECT_EQ(r["asked"].size(), 16u);
    EXPECT_EQ(r["asked"][15], 16);
    EXPECT_TRUE(fake().queries.empty());
    // A missing list, a list that is no array and a list without one usable pid all succeed with
    // empty results. Trust is switched off here to show that it is not required when there is
    // nothing to do.
    for (const char* json : {R"({})", R"({"pids":"1"})", R"({"pids":[0,"2"]})"}) {
        startTestRun({"axrest", json}, false);
        fake().axTrusted = false;
        EXPECT_EQ(runAxrest(), (Json{{"ok", true}, {"asked", Json::array()}, {"rested", Json::array()},
                                     {"gone", Json::array()}, {"kept", Json::array()}}))
            << json;
    }
}

TEST(AxRest, SortsEveryPidIntoRestedGoneOrKept) {
    // Pid 10 appears twice on purpose: duplicates are not merged, so it is handled twice and shows
    // up twice in both "asked" and "rested". Pid 11 is left out of the running list below and
    // therefore ends up in "gone".
    startTestRun({"axrest", R"({"pids":[10,11,12,13,14,15,10]})"}, false);
    // Pid 12 carries a bundle id that is not treated as a browser, so it is kept without being
    // touched. The others have browser ids, and their outcome depends on the state set up below.
    fakeApps().running = {runningApp(10, "Chrome", "com.google.Chrome"), runningApp(12, "Editor", "org.example"),
                          runningApp(13, "Sticky", "com.brave.Browser"), runningApp(14, "Gone", "com.google.Chrome"),
                          runningApp(15, "Mute", "com.vivaldi.Vivaldi")};
    // Index 3 is pid 14. It is still listed but already terminated, which counts as gone just like
    // a pid that is not listed.
    fakeApps().running[3].terminated = true;
    for (int32_t pid : {10, 13, 15}) fakeAx().apps[pid] = axNode("AXApplication");
    axSetBool(fakeAx().apps[10], "AXEnhancedUserInterface", true);
    // Pid 13 is a browser whose flag stays on, so the read-back finds it still set and the pid is
    // reported as kept.
    fakeAx().nodes[fakeAx().apps[13]].keepsEnhanced = true;
    axSetBool(fakeAx().apps[13], "AXEnhancedUserInterface", true);
    axSetError(fakeAx().apps[15], "AXEnhancedUserInterface", plat::AX_ERROR_CANNOT_COMPLETE);
    fakeAx().nodes[fakeAx().apps[15]].keepsEnhanced = true;  // and the read-back gets no answer: kept
    Json r = runAxrest();
    EXPECT_EQ(r, (Json{{"ok", true}, {"asked", {10, 11, 12, 13, 14, 15, 10}}, {"rested", {10, 10}},
                       {"gone", {11, 14}}, {"kept", {12, 13, 15}}}));
    // Elements are created only for running browsers, in the order asked. Pids 11, 12 and 14 never
    // get that far, and the repeated 10 gets a second element.
    EXPECT_EQ(fakeAx().created, (std::vector<int32_t>{10, 13, 15, 10}));
    for (const auto& t : fakeAx().timeouts) EXPECT_EQ(t.second, 1.0f);

    // A read-back that is simply absent (the attribute unsupported) still counts as off.
    startTestRun({"axrest", R"({"pids":[16]})"}, false);
    // This differs from pid 15 above only in the error: "unsupported" means there is no flag that
    // could be on, while "cannot complete" leaves its state unknown.
    fakeApps().running = {runningApp(16, "Chrome", "com.google.Chrome")};
    fakeAx().apps[16] = axNode("AXApplication");
    axSetError(fakeAx().apps[16], "AXEnhancedUserInterface", plat::AX_ERROR_ATTRIBUTE_UNSUPPORTED);
    fakeAx().nodes[fakeAx().apps[16]].keepsEnhanced = true;
    EXPECT_EQ(runAxrest()["rested"], Json::array({16}));

    // A browser known only by its executable (no desktop entry names it) is put to rest too.
    startTestRun({"axrest", R"({"pids":[20,21]})"}, false);
    // The executable's file name has to match in full. Pid 20 ends in "/chromium" and is rested,
    // while "chromium-tools" in the same directory merely begins with it, so pid 21 is kept.
    fakeApps().localChromiumExecutables = {"chromium"};
    fakeApps().running = {runningApp(20, "Chromium-browser", ""), runningApp(21, "chromium-tools", "")};
    // Removes the bundle id altogether, where runningApp had set an empty one, so that the path is
    // all there is to recognise the process by.
    fakeApps().running[0].bundleId.reset();
    fakeApps().running[0].bundlePath = "/usr/lib/chromium/chromium";
    fakeApps().running[1].bundlePath = "/usr/lib/chromium/chromium-tools";
    fakeAx().apps[20] = axNode("AXApplication");
    EXPECT_EQ(runAxrest(), (Json{{"ok", true}, {"asked", {20, 21}}, {"rested", {20}}, {"gone", Json::array()},
                                 {"kept", {21}}}));

    startTestRun({"axrest", R"({"pids":[10]})"}, false);
    fakeApps().running = {runningApp(10, "Chrome", "com.google.Chrome")};
    // While VoiceOver runs, even a known browser is kept, and no element is created for it.
    fakeAx().voiceOver = true;
    EXPECT_EQ(runAxrest()["kept"], Json::array({10}));
    EXPECT_TRUE(fakeAx().created.empty());

    startTestRun({"axrest", R"({"pids":[10]})"}, false);
    // With a usable pid and no dry run, missing trust is an error, unlike in the empty and dry
    // cases above.
    fake().axTrusted = false;
    EXPECT_EQ(captureExit(opAxrest).line["code"], "not-trusted");
}

namespace {

// An axpress case further down spells this value out as "pid":500 in its JSON, so both have to
// change together.
const int32_t MPID = 500;

// File (Save ⌘S, Export… with F5, separator, Recent ▸ {Doc ▸ {Deep ▸ {Deeper}}}, Quit disabled),
// Edit (one untitled item, Copy), an untitled top-level item, Help without a readable frame.
struct Menus {
    // Node ids in the fake tree, kept so that tests can alter single items or recognise them in
    // the recorded actions. Nodes that no test needs to reach, such as "Deeper" and the untitled
    // top-level item, are not stored.
    int bar, file, fileMenu, save, exportItem, separator, recent, doc, deep, quit, edit, editMenu, untitled, copy,
        help;
};

// Gives the node no frame. "Help" relies on this to be listed with an empty one.
int titled(const char* role, const std::u16string& title) {
    int n = axNode(role);
    axSetText(n, "AXTitle", title);
    return n;
}

// Puts an AXMenu node between an item and its entries, so the entries are grandchildren of the
// item. Code that walks the tree has to step through that layer, which adds no title to a path.
int menuUnder(int item, const std::vector<int>& children) {
    int menu = axNode("AXMenu");
    axSetChildren(menu, children);
    axSetChildren(item, {menu});
    return menu;
}

// Starts a run and builds the whole menu tree for a front application. The start has to come first
// because it resets the fakes, and for the same reason a test makes its own changes, such as
// removing trust, after this call.
Menus menuApp(const std::string& op, const std::string& json, bool dry = false) {
    startTestRun({op, json}, dry);
    plat::RunningApp app = runningApp(MPID, "Writer", "org.example.writer");
    fakeApps().running = {app};
    fakeApps().frontPid = MPID;
    fakeAx().bundleVersions["/apps/Writer"] = "2.1";
    Menus m{};
    int appNode = axNode("AXApplication");
    fakeAx().apps[MPID] = appNode;
    m.bar = axNode("AXMenuBar");
    axSetElement(appNode, "AXMenuBar", m.bar);
    // The half in 10.5 shows how frames are rounded: the listing reports x as 11.
    m.file = axNode("AXMenuBarItem", std::vector<double>{10.5, 0, 40, 22});
    // The blanks around the title are there to be trimmed: the listing says "File", and axpress
    // finds it from " file " or "FILE".
    axSetText(m.file, "AXTitle", u" File ");
    m.save = titled("AXMenuItem", u"Save");
    // Save has a character, a virtual key and a glyph at once. Only the character is listed, as
    // "key": "S", so it takes precedence over the other two.
    axSetText(m.save, "AXMenuItemCmdChar", u"S");
    axSetNumber(m.save, "AXMenuItemCmdVirtualKey", 1);
    axSetNumber(m.save, "AXMenuItemCmdGlyph", 99);
    axSetNumber(m.save, "AXMenuItemCmdModifiers", 1);
    m.exportItem = titled("AXMenuItem", u"Export\u2026");
    // An empty character counts as none, so the virtual key and the glyph are listed instead. No
    // modifiers are set here, and the listing reports them as 0.
    axSetText(m.exportItem, "AXMenuItemCmdChar", u"");
    axSetNumber(m.exportItem, "AXMenuItemCmdVirtualKey", 96);
    axSetNumber(m.exportItem, "AXMenuItemCmdGlyph", 0x71);
    // The separator has no title. It is given a child so that the listing test can show that
    // nothing below an untitled item is listed either.
    m.separator = axNode("AXMenuItem");
    axSetChildren(m.separator, {titled("AXMenuItem", u"Hidden")});
    m.recent = titled("AXMenuItem", u"Recent");
    m.doc = titled("AXMenuItem", u"Doc");
    m.deep = titled("AXMenuItem", u"Deep");
    // "Deeper" is one level too far: the listing stops at paths of four titles, so "Deep" is
    // marked as having a submenu but its entries are left out.
    int deeper = titled("AXMenuItem", u"Deeper");
    menuUnder(deeper, {titled("AXMenuItem", u"Deepest")});
    menuUnder(m.deep, {deeper});
    menuUnder(m.doc, {m.deep});
    menuUnder(m.recent, {m.doc});
    m.quit = titled("AXMenuItem", u"Quit");
    axSetBool(m.quit, "AXEnabled", false);
    // A glyph of 0 means no shortcut, so Quit is listed without "glyph" or "mods" and only carries
    // "enabled": false.
    axSetNumber(m.quit, "AXMenuItemCmdGlyph", 0);
    m.fileMenu = menuUnder(m.file, {m.save, m.exportItem, m.separator, m.recent, m.quit});
    m.edit = axNode("AXMenuBarItem", std::vector<double>{60, 0, 40, 22});
    axSetText(m.edit, "AXTitle", u"Edit");
    // Left out of the listing for want of a title, yet axpress can still reach it with an empty
    // string as the last part of the path.
    m.untitled = axNode("AXMenuItem");
    m.copy = titled("AXMenuItem", u"Copy");
    m.editMenu = menuUnder(m.edit, {m.untitled, m.copy});
    // An untitled top-level item has a frame and an entry, but neither it nor the entry "Never"
    // appears in the listing.
    int nameless = axNode("AXMenuBarItem", std::vector<double>{0, 0, 10, 10});
    menuUnder(nameless, {titled("AXMenuItem", u"Never")});
    m.help = titled("AXMenuBarItem", u"Help");
    axSetChildren(m.bar, {m.file, m.edit, nameless, m.help});
    return m;
}

}  // namespace

TEST(AxMenus, ListsMenusAndItemsWithShortcutsLevelsAndStates) {
    menuApp("axmenus", R"({})");
    Json r = runAxmenus();
    EXPECT_EQ(r["app"], "Writer");
    EXPECT_EQ(r["bundleId"], "org.example.writer");
    EXPECT_EQ(r["version"], "2.1");
    EXPECT_EQ(r["pid"], MPID);
    EXPECT_EQ(r["partial"], false);
    EXPECT_EQ(r["menus"], (Json{{{"title", "File"}, {"frame", {{"x", 11}, {"y", 0}, {"w", 40}, {"h", 22}}}},
                                {{"title", "Edit"}, {"frame", {{"x", 60}, {"y", 0}, {"w", 40}, {"h", 22}}}},
                                {{"title", "Help"}, {"frame", Json::object()}}}));
    // The order is depth first: everything below File comes before Edit. "submenu" and "enabled"
    // appear only where they say something, so a plain entry such as Copy has nothing but its
    // path.
    Json want = Json::array({
        {{"path", {"File", "Save"}}, {"key", "S"}, {"mods", 1}},
        {{"path", {"File", "Export\u2026"}}, {"vk", 96}, {"glyph", 0x71}, {"mods", 0}},
        {{"path", {"File", "Recent"}}, {"submenu", true}},
        {{"path", {"File", "Recent", "Doc"}}, {"submenu", true}},
        {{"path", {"File", "Recent", "Doc", "Deep"}}, {"submenu", true}},
        {{"path", {"File", "Quit"}}, {"enabled", false}},
        {{"path", {"Edit", "Copy"}}},
    });
    EXPECT_EQ(r["items"], want) << r["items"].dump();
    // The timeout is set once for the whole listing, not again for each element.
    EXPECT_EQ(fakeAx().timeouts.size(), 1u);
    EXPECT_EQ(fakeAx().timeouts[0].second, 1.0f);
}

TEST(AxMenus, LimitAndBudgetGivePartialListings) {
    struct Case {
        const char* json;
        size_t items;
        bool partial;
    };
    // The full tree gives seven items. A limit of 7 is therefore complete, while 6 leaves one out
    // and is partial. A limit of 0 acts like 1, and 5000 simply returns everything.
    const Case cases[] = {
        {R"({"limit":1})", 1, true}, {R"({"limit":0})", 1, true}, {R"({"limit":7})", 7, false},
        {R"({"limit":6})", 6, true}, {R"({"limit":5000})", 7, false},
    };
    for (const Case& c : cases) {
        menuApp("axmenus", c.json);
        Json r = runAxmenus();
        EXPECT_EQ(r["items"].size(), c.items) << c.json;
        EXPECT_EQ(r["partial"], c.partial) << c.json;
        EXPECT_EQ(r["menus"].size(), 3u) << "every titled menu is listed";
    }
    menuApp("axmenus", R"({})");
    // Set after menuApp, because startTestRun clears the flag, and cleared again below so that it
    // does not reach later code. A stop that is already pending still gives a regular answer,
    // partial and without items.
    stopRequested = 1;
    Json r = runAxmenus();
    stopRequested = 0;
    EXPECT_EQ(r["partial"], true);
    EXPECT_TRUE(r["items"].empty());
}

TEST(AxMenus, FailsWithoutTargetOrMenuBar) {
    menuApp("axmenus", R"({})");
    fakeAx().nodes[fakeAx().apps[MPID]].attrs.clear();
    EXPECT_EQ(captureExit(opAxmenus).line,
              (Json{{"ok", false}, {"code", "no-menu"}, {"error", "Writer has no menu bar to read"}}));
    menuApp("axmenus", R"({})");
    // The command names no pid, so its target is the front application, and without one there is
    // nothing to read.
    fakeApps().frontPid.reset();
    EXPECT_EQ(captureExit(opAxmenus).line, (Json{{"ok", false}, {"code", "not-running"}, {"error", "no app to read"}}));
    // One that does not answer is not reported as one without a menu bar.
    menuApp("axmenus", R"({})");
    axSetError(fakeAx().apps[MPID], "AXMenuBar", plat::AX_ERROR_CANNOT_COMPLETE);
    EXPECT_EQ(captureExit(opAxmenus).line, (Json{{"ok", false}, {"code", "no-menu"}, {"error", "Writer did not answer"}}));
}

TEST(AxPress, MatchesNormalisedTitlesAndPressesTheFirstMatch) {
    struct Case {
        const char* json;
        std::function<int(const Menus&)> target;
        Json pressed;
    };
    // Titles match regardless of case and outer blanks, and three dots equal the ellipsis
    // character. The answer repeats the path as the caller wrote it, not the titles found. The
    // last case ends on an item that has a submenu of its own, and that item is pressed all the
    // same.
    const Case cases[] = {
        {R"({"path":[" file ","export..."]})", [](const Menus& m) { return m.exportItem; }, {"file", "export..."}},
        {R"({"path":["Edit",""]})", [](const Menus& m) { return m.untitled; }, {"Edit", ""}},
        {R"({"path":["FILE","recent","DOC","deep"]})", [](const Menus& m) { return m.deep; },
         {"FILE", "recent", "DOC", "deep"}},
    };
    for (const Case& c : cases) {
        Menus m = menuApp("axpress", c.json);
        EXPECT_EQ(runAxpress(), (Json{{"ok", true}, {"pressed", c.pressed}})) << c.json;
        // Comparing the complete list shows that exactly one press took place, on the intended
        // node. Actions are recorded as the node id followed by the action name.
        EXPECT_EQ(fakeAx().actions, std::vector<std::string>{std::to_string(c.target(m)) + ":AXPress"}) << c.json;
        EXPECT_EQ(fakeAx().timeouts[0].second, 2.0f);
    }
    // "…" in the path matches "..." in a title as well, and the first of two equal titles wins.
    Menus m = menuApp("axpress", R"({"path":["Edit","Copy\u2026"]})");
    // The untitled item comes before Copy in the Edit menu, so giving it a title makes it the
    // earlier candidate.
    axSetText(m.untitled, "AXTitle", u"copy...");
    runAxpress();
    EXPECT_EQ(fakeAx().actions, std::vector<std::string>{std::to_string(m.untitled) + ":AXPress"});
    m = menuApp("axpress", R"({"path":["Edit","Copy"]})");
    axSetText(m.untitled, "AXTitle", u"Copy");
    runAxpress();
    EXPECT_EQ(fakeAx().actions, std::vector<std::string>{std::to_string(m.untitled) + ":AXPress"});
}

TEST(AxPress, DryRunWalksTheMenusButDoesNotPress) {
    Menus m = menuApp("axpress", R"({"path":["File","Save"]})", true);
    // Posting permission is not needed in a dry run, as nothing gets pressed. The title reads
    // checked below show that the path was still looked up, so a dry run can find a wrong path.
    fake().postAllowed = false;
    EXPECT_EQ(runAxpress(), (Json{{"ok", true}, {"pressed", {"File", "Save"}}, {"dry", true}}));
    EXPECT_TRUE(fakeAx().actions.empty());
    EXPECT_FALSE(axReadsOf("AXTitle").empty());
    menuApp("axpress", R"({"path":["File","Save"]})", true);
    fake().axTrusted = false;  // the trust check applies in a dry run too
    EXPECT_EQ(captureExit(opAxpress).line["code"], "not-trusted");
    (void)m;
}

TEST(AxPress, FailuresNameTheMissingPiece) {
    struct Case {
        const char* json;
        // Runs after menuApp has built the tree, so it can take away or break one part of an
        // otherwise working setup.
        std::function<void()> setUp;
        Json line;
    };
    // A missing item is reported with the titles that did match before it, joined by " > ". When
    // the very first title fails, that part is empty and the message ends in "under ". Quit is
    // disabled in the tree and yet the press succeeds: the enabled state does not stop it.
    const Case cases[] = {
        {R"({"path":["File"]})", [] {},
         {{"ok", false}, {"code", "bad-args"},
          {"error", "axpress needs a menu path of at least two titles, e.g. [\"Select\", \"Subject\"]"}}},
        {R"({"path":"File > Save"})", [] {}, {{"ok", false}, {"code", "bad-args"},
          {"error", "axpress needs a menu path of at least two titles, e.g. [\"Select\", \"Subject\"]"}}},
        {R"({"path":["File","Nope"]})", [] {},
         {{"ok", false}, {"code", "no-item"}, {"error", "no menu item \"Nope\" under File"}}},
        {R"({"path":["Nope","Save"]})", [] {},
         {{"ok", false}, {"code", "no-item"}, {"error", "no menu item \"Nope\" under "}}},
        {R"({"path":["File","Recent","Doc","Nope"]})", [] {},
         {{"ok", false}, {"code", "no-item"}, {"error", "no menu item \"Nope\" under File > Recent > Doc"}}},
        {R"({"path":["File","Save"]})", [] { fakeApps().frontPid.reset(); },
         {{"ok", false}, {"code", "not-running"}, {"error", "no app to press in"}}},
        {R"({"path":["File","Save"]})", [] { fakeAx().nodes[fakeAx().apps[MPID]].attrs.clear(); },
         {{"ok", false}, {"code", "no-menu"}, {"error", "that app has no menu bar"}}},
        {R"({"path":["File","Quit"]})", [] {},
         {{"ok", true}, {"pressed", {"File", "Quit"}}}},
        // An entry that is not a title is not dropped: that would press a different item.
        {R"({"path":["File",7,"Save"]})", [] {},
         {{"ok", false}, {"code", "bad-args"}, {"error", "axpress needs a menu path of titles (strings only)"}}},
        {R"({"path":["File",null]})", [] {},
         {{"ok", false}, {"code", "bad-args"}, {"error", "axpress needs a menu path of titles (strings only)"}}},
        // A pid that is there but names no application never falls back to the front one.
        {R"({"pid":0,"path":["File","Save"]})", [] {},
         {{"ok", false}, {"code", "not-running"}, {"error", "no app to press in"}}},
        {R"({"pid":-5,"path":["File","Save"]})", [] {},
         {{"ok", false}, {"code", "not-running"}, {"error", "no app to press in"}}},
        {R"({"pid":"12px","path":["File","Save"]})", [] {},
         {{"ok", false}, {"code", "not-running"}, {"error", "no app to press in"}}},
        {R"({"pid":2147483647,"path":["File","Save"]})", [] {},
         {{"ok", false}, {"code", "not-running"}, {"error", "no app to press in"}}},
        {R"({"pid":1e300,"path":["File","Save"]})", [] {},
         {{"ok", false}, {"code", "not-running"}, {"error", "no app to press in"}}},
        {R"({"pid":31337,"path":["File","Save"]})", [] {},
         {{"ok", false}, {"code", "not-running"}, {"error", "no app to press in"}}},
        {R"({"pid":500,"path":["File","Save"]})", [] { fakeApps().frontPid.reset(); },
         {{"ok", true}, {"pressed", {"File", "Save"}}}},
        {R"({"path":["File","Save"]})",
         [] { axSetError(fakeAx().apps[MPID], "AXMenuBar", plat::AX_ERROR_CANNOT_COMPLETE); },
         {{"ok", false}, {"code", "no-menu"}, {"error", "that app did not answer"}}},
    };
    for (const Case& c : cases) {
        menuApp("axpress", c.json);
        c.setUp();
        CapturedExit e = captureExit(opAxpress);
        EXPECT_EQ(e.line, c.line) << c.json;
        EXPECT_EQ(e.status, c.line["ok"] == true ? 0 : 1) << c.json;
        // A failure in this table must be found before the press, so no action may have been
        // recorded.
        if (c.line["ok"] != true) {
            EXPECT_TRUE(fakeAx().actions.empty()) << c.json;
        }
    }
    Menus m = menuApp("axpress", R"({"path":["File","Quit"]})");
    // Handled outside the table because setUp takes no arguments and could not reach the node id
    // of Quit. Here the path is found and the press itself fails, and the platform's error number
    // is passed on in the message.
    fakeAx().nodes[m.quit].pressResult = plat::AX_ERROR_CANNOT_COMPLETE;
    EXPECT_EQ(captureExit(opAxpress).line,
              (Json{{"ok", false}, {"code", "failed"}, {"error", "the menu item would not press (AX error -25204)"}}));
    // Posting permission is asked first, before trust.
    menuApp("axpress", R"({"path":["File","Save"]})");
    fake().axTrusted = false;
    fake().postAllowed = false;
    CapturedExit e = captureExit(opAxpress);
    EXPECT_EQ(e.line["code"], "not-trusted");
    // Both refusals share the code "not-trusted", so only the text shows which check answered.
    // With both permissions missing, it must not be the text of the trust check.
    EXPECT_NE(e.line["error"], "Accessibility is not turned on for Studio Sornel");
}
