// The accessibility operations against a real GTK application of ours (tests/desktop/ax_app.py)
// on the private display, with its own accessibility bus.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "child_process.h"

namespace {

using json = nlohmann::json;

// A program the test ends with SIGTERM (after SIGCONT, should it be stopped).
std::unique_ptr<ChildProcess> spawn(const std::string& exe, std::vector<std::string> args, EnvChanges env = {}) {
    ChildOptions o;
    o.args = std::move(args);
    o.env = std::move(env);
    o.out = ChildOptions::Stream::Inherit;
    o.endGraceMs = 0;
    o.endSignal = SIGTERM;
    return std::make_unique<ChildProcess>(exe, o);
}

struct Op {
    json line;
    int status = -1;
    double ms = 0;
};

Op run(const std::string& op, const json& args) {
    RunOptions opts;
    opts.args = {op, args.dump()};
    RunResult r = runProgram(SORNEL_INPUT_BIN, opts);
    EXPECT_EQ(r.err, "") << op;
    Op o;
    o.line = json::parse(r.out, nullptr, false);
    o.status = r.status;
    o.ms = r.elapsedMs;
    return o;
}

uint32_t fnv1a(const std::u16string& s) {
    uint32_t h = 0x811C9DC5u;
    for (char16_t u : s) h = (h ^ u) * 0x01000193u;
    return h;
}

std::vector<json> reportLines(const std::string& path) {
    std::vector<json> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        json j = json::parse(line, nullptr, false);
        if (!j.is_discarded()) out.push_back(j);
    }
    return out;
}

bool haveDesktop() { return std::getenv("DISPLAY") != nullptr && std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr; }

// The accessibility bus of the private session, once "status" sees it.
std::unique_ptr<ChildProcess> startAccessibilityBus() {
    auto bus = spawn("/usr/libexec/at-spi-bus-launcher", {"--launch-immediately"});
    for (int i = 0; i < 200 && run("status", json::object()).line["accessibility"] != true; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return bus;
}

json item(const json& items, const std::string& role, const std::string& name = "") {
    for (const json& i : items) {
        if (i["role"] == role && (name.empty() || i.value("name", "") == name)) return i;
    }
    return json();
}

class Access : public testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!haveDesktop()) return;
        bus_ = startAccessibilityBus();
        char tmpl[] = "/tmp/sornel-ax-XXXXXX";
        int fd = mkstemp(tmpl);
        close(fd);
        report_ = tmpl;
        appProcess_ = spawn("/usr/bin/python3", {AX_APP_SCRIPT, report_});
        app_ = appProcess_->pid();
        // The interpreter and GTK take seconds to start on a busy machine.
        for (int i = 0; i < 600 && places_.count("ready") == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            for (const json& j : reportLines(report_)) {
                if (j.contains("place")) places_[j["place"]] = j;
                if (j.contains("ready")) places_["ready"] = j;
            }
        }
        // No window manager: give the window the input focus, as a click would.
        std::system("xdotool search --sync --name 'Sornel Ax Test' windowfocus --sync >/dev/null 2>&1");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    static void TearDownTestSuite() {
        appProcess_.reset();
        bus_.reset();
        if (!report_.empty()) unlink(report_.c_str());
    }
    void SetUp() override {
        if (!haveDesktop()) GTEST_SKIP() << "run through tests/desktop/with-desktop.sh --dbus";
        ASSERT_EQ(places_.count("ready"), 1u) << "the GTK application did not start";
    }
    static void expectAt(const json& node, const std::string& place) {
        const json& p = places_[place];
        EXPECT_EQ(node["x"], p["x"]) << place << node.dump();
        EXPECT_EQ(node["y"], p["y"]) << place;
        EXPECT_EQ(node["w"], p["w"]) << place;
        EXPECT_EQ(node["h"], p["h"]) << place;
    }

    static std::unique_ptr<ChildProcess> bus_, appProcess_;
    static pid_t app_;
    static std::string report_;
    static std::map<std::string, json> places_;
};

std::unique_ptr<ChildProcess> Access::bus_, Access::appProcess_;
pid_t Access::app_ = -1;
std::string Access::report_;
std::map<std::string, json> Access::places_;

}  // namespace

TEST_F(Access, TreeFindsTheControlsWhereTheyAre) {
    Op o = run("axtree", {{"pid", app_}});
    ASSERT_EQ(o.status, 0) << o.line.dump();
    const json& r = o.line;
    EXPECT_EQ(r["ok"], true);
    EXPECT_EQ(r["pid"], app_);
    EXPECT_EQ(r["window"], "Sornel Ax Test");
    EXPECT_EQ(r["partial"], false);
    EXPECT_EQ(r["woke"], false);
    json field = item(r["items"], "AXTextField");
    ASSERT_FALSE(field.is_null()) << r.dump();
    expectAt(field, "entry");
    EXPECT_EQ(field["value"], "hello");
    json secret = item(r["items"], "AXSecureTextField");
    ASSERT_FALSE(secret.is_null()) << r.dump();
    expectAt(secret, "secret");
    EXPECT_FALSE(secret.contains("value"));
    json apply = item(r["items"], "AXButton", "Apply");
    ASSERT_FALSE(apply.is_null()) << r.dump();
    expectAt(apply, "apply");
    json check = item(r["items"], "AXCheckBox", "Remember me");
    ASSERT_FALSE(check.is_null()) << r.dump();
    expectAt(check, "check");
    EXPECT_EQ(check["value"], "1");
    EXPECT_FALSE(item(r["items"], "AXStaticText", "Name:").is_null());
    // The menu bar's subtree is not part of the snapshot.
    EXPECT_TRUE(item(r["items"], "AXMenuBarItem").is_null());
    EXPECT_TRUE(item(r["items"], "AXMenuItem").is_null());
    // Elements left below the depth bound make the result partial.
    Op shallow = run("axtree", {{"pid", app_}, {"depth", 2}});
    EXPECT_EQ(shallow.line["partial"], true) << shallow.line.dump();
    EXPECT_LT(shallow.line["kept"].get<int>(), r["kept"].get<int>());
    // Paths lead to the same element again.
    Op page = run("axtree", {{"pid", app_}, {"offset", 1}, {"limit", 1}});
    ASSERT_EQ(page.line["items"].size(), 1u);
    EXPECT_EQ(page.line["items"][0], r["items"][1]);
    EXPECT_EQ(page.line["kept"], r["kept"]);
}

// The walk skips the reads that cannot change its result (SORNEL_AX_PLAIN_WALK=1 makes them all):
// both give the same answer, byte for byte, whole, paged, cut by depth and past the end.
TEST_F(Access, TheShortWalkAnswersAsTheWalkThatReadsEverything) {
    const json cases[] = {
        json::object(),
        {{"offset", 2}, {"limit", 3}},
        {{"offset", 1}, {"limit", 1}},
        {{"depth", 2}},
        {{"depth", 4}, {"limit", 2}},
        {{"offset", 500}},
    };
    auto compare = [](pid_t pid, json args) {
        args["pid"] = pid;
        RunOptions opts;
        opts.args = {"axtree", args.dump()};
        opts.env["SORNEL_AX_PLAIN_WALK"] = "1";
        RunResult plain = runProgram(SORNEL_INPUT_BIN, opts);
        opts.env["SORNEL_AX_PLAIN_WALK"] = std::nullopt;
        RunResult shortWalk = runProgram(SORNEL_INPUT_BIN, opts);
        EXPECT_EQ(plain.status, 0) << args.dump() << plain.out;
        EXPECT_EQ(json::parse(plain.out, nullptr, false).value("ok", false), true) << plain.out;
        EXPECT_EQ(shortWalk.out, plain.out) << args.dump();
        EXPECT_EQ(shortWalk.err, plain.err) << args.dump();
    };
    for (const json& args : cases) compare(app_, args);

    // A window of some 850 elements, read ahead in several batches: a container of 300 children,
    // each holding one button, a grid of 100 labels with nothing below them, and a box of 67
    // children whose first holds another box (children told by their parents, and where that
    // guess is wrong) and whose last three are empty boxes (child counts read together).
    char tmpl[] = "/tmp/sornel-ax-many-XXXXXX";
    int fd = mkstemp(tmpl);
    close(fd);
    auto manyProcess = spawn("/usr/bin/python3", {AX_APP_SCRIPT, tmpl, "--widgets", "300", "--labels", "100", "--nested"});
    pid_t many = manyProcess->pid();
    bool ready = false;
    for (int i = 0; i < 600 && !ready; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        for (const json& j : reportLines(tmpl)) ready = ready || j.contains("ready");
    }
    EXPECT_TRUE(ready) << "the GTK application with 300 more buttons did not start";
    if (ready) {
        const json manyCases[] = {
            {{"limit", 400}, {"depth", 40}, {"ms", 8000}},
            {{"offset", 150}, {"limit", 100}, {"ms", 8000}},
            {{"depth", 5}, {"ms", 8000}},
            {{"offset", 380}, {"limit", 200}, {"depth", 40}, {"ms", 8000}},
        };
        for (const json& args : manyCases) compare(many, args);
    }
    manyProcess.reset();
    unlink(tmpl);
}

TEST_F(Access, FocusHashesTheFieldsTextWithoutShowingIt) {
    Op o = run("axfocus", {{"pid", app_}});
    ASSERT_EQ(o.status, 0) << o.line.dump();
    EXPECT_EQ(o.line, (json{{"ok", true}, {"role", "AXTextField"}, {"hasValue", true}, {"len", 5},
                            {"hash", fnv1a(u"hello")}}));
    Op none = run("axfocus", {{"pid", 999999}});
    EXPECT_EQ(none.line["code"], "not-running");
    EXPECT_EQ(none.status, 1);
}

TEST_F(Access, FrontReadsTheFocusedWindowsTitleWhenAsked) {
    Op o = run("front", {{"title", true}});
    ASSERT_EQ(o.status, 0) << o.line.dump();
    EXPECT_EQ(o.line["pid"], app_);
    EXPECT_EQ(o.line["title"], "Sornel Ax Test");
    Op plain = run("front", json::object());
    EXPECT_EQ(plain.line["pid"], app_);
    EXPECT_FALSE(plain.line.contains("title"));
}

TEST_F(Access, MenusListTitlesShortcutsAndStates) {
    Op o = run("axmenus", {{"pid", app_}});
    ASSERT_EQ(o.status, 0) << o.line.dump();
    const json& r = o.line;
    ASSERT_EQ(r["menus"].size(), 2u) << r.dump();
    EXPECT_EQ(r["menus"][0]["title"], "File");
    EXPECT_EQ(r["menus"][1]["title"], "Edit");
    const json& file = places_["file"];
    EXPECT_EQ(r["menus"][0]["frame"], (json{{"x", file["x"]}, {"y", file["y"]}, {"w", file["w"]}, {"h", file["h"]}}));
    // Control shortcuts read as Control without Command (mods 4 | 8), as the keyboard operations
    // press them; Shift adds 1, Alt (Option) 2.
    json want = json::array({
        {{"path", {"File", "New"}}, {"key", "N"}, {"mods", 12}},
        {{"path", {"File", "Open…"}}, {"key", "O"}, {"mods", 12}},
        {{"path", {"File", "Export"}}, {"vk", 96}, {"glyph", 0x73}, {"mods", 8}},
        {{"path", {"File", "Recent"}}, {"submenu", true}},
        {{"path", {"File", "Recent", "Doc One"}}},
        {{"path", {"File", "Recent", "Doc Two"}}, {"key", "2"}, {"mods", 13}},
        {{"path", {"File", "Disabled Thing"}}, {"enabled", false}},
        {{"path", {"File", "Quit"}}, {"key", "Q"}, {"mods", 12}},
        {{"path", {"Edit", "Mark"}}, {"key", "M"}, {"mods", 10}},
        {{"path", {"Edit", "Select All"}}, {"key", "A"}, {"mods", 13}},
    });
    EXPECT_EQ(r["items"], want) << r["items"].dump();
    EXPECT_EQ(r["partial"], false);
}

TEST_F(Access, PressTriggersTheMenuItem) {
    // Neither a path with an entry that is no title nor a pid that names nothing presses anything
    // (the application is in front: a fallback would press there).
    Op dropped = run("axpress", {{"pid", app_}, {"path", json::array({"Edit", 5, "Mark"})}});
    EXPECT_EQ(dropped.line["code"], "bad-args") << dropped.line.dump();
    for (const json& pid : {json(0), json(-5), json("12px"), json(2147483647), json(1e300), json(999999)}) {
        Op wrong = run("axpress", {{"pid", pid}, {"path", {"Edit", "Mark"}}});
        EXPECT_EQ(wrong.line["code"], "not-running") << pid << wrong.line.dump();
    }
    Op miss = run("axpress", {{"pid", app_}, {"path", {"Edit", "Nope"}}});
    EXPECT_EQ(miss.line, (json{{"ok", false}, {"code", "no-item"}, {"error", "no menu item \"Nope\" under Edit"}}));
    Op o = run("axpress", {{"pid", app_}, {"path", {" edit ", "mark"}}});
    ASSERT_EQ(o.status, 0) << o.line.dump();
    EXPECT_EQ(o.line, (json{{"ok", true}, {"pressed", {"edit", "mark"}}}));
    bool seen = false;
    for (int i = 0; i < 100 && !seen; ++i) {
        for (const json& j : reportLines(report_)) seen = seen || (j.value("event", "") == "menu" && j["title"] == "Mark");
        if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(seen) << "the application saw no activation of Mark";
    int marks = 0;
    for (const json& j : reportLines(report_)) marks += j.value("event", "") == "menu" && j["title"] == "Mark";
    EXPECT_EQ(marks, 1) << "only the one good press reaches the application";
    // A submenu item, reached through its menu.
    o = run("axpress", {{"pid", app_}, {"path", {"File", "Recent", "Doc One"}}});
    EXPECT_EQ(o.status, 0) << o.line.dump();
}

TEST_F(Access, AFrozenApplicationCostsAboutOneTimeout) {
    kill(app_, SIGSTOP);
    Op o = run("axtree", {{"pid", app_}, {"ms", 500}});
    Op menus = run("axmenus", {{"pid", app_}, {"ms", 500}});
    kill(app_, SIGCONT);
    // 1 s messaging timeout for the first request that gets no answer, then nothing more is asked.
    EXPECT_LT(o.ms, 500 + 1000 + 1500) << o.line.dump();
    EXPECT_LT(menus.ms, 500 + 1000 + 1500) << menus.line.dump();
    // What little was read is never passed off as the whole window, nor the silence as no menus.
    if (o.line["ok"] == true) {
        EXPECT_EQ(o.line["partial"], true) << o.line.dump();
    } else {
        EXPECT_EQ(o.line, (json{{"ok", false}, {"code", "no-window"}, {"error", "Ax_app.py did not answer"}}));
    }
    if (menus.line["ok"] == true) {
        EXPECT_EQ(menus.line["partial"], true) << menus.line.dump();
    } else {
        EXPECT_EQ(menus.line["error"], "Ax_app.py did not answer") << menus.line.dump();
    }
    // Once it runs again, it answers in full.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(run("axtree", {{"pid", app_}}).line["partial"], false);
}

namespace {

bool rootHasBusProperty() { return std::system("xprop -root AT_SPI_BUS 2>&1 | grep -qE 'not found|no such atom'") != 0; }

}  // namespace

// A session whose accessibility bus is published on the session bus only (the launcher started
// by D-Bus activation or the service manager, without the X display): no AT_SPI_BUS_ADDRESS, no
// root-window property. Run on a display and session of its own (tests/input/CMakeLists.txt).
TEST(AccessSessionBus, TheBusIsFoundThroughTheSessionBusAlone) {
    if (!haveDesktop()) GTEST_SKIP() << "run through tests/desktop/with-desktop.sh --dbus";
    ASSERT_FALSE(rootHasBusProperty()) << "the display already has an accessibility bus property";
    auto bus = spawn("/usr/libexec/at-spi-bus-launcher", {"--launch-immediately"}, {{"DISPLAY", std::nullopt}});
    // The launcher owns its name on the session bus once it is up.
    bool owned = false;
    for (int i = 0; i < 200 && !owned; ++i) {
        owned = std::system("dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
                            "org.freedesktop.DBus.NameHasOwner string:org.a11y.Bus 2>/dev/null | grep -q true") == 0;
        if (!owned) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(owned) << "the accessibility bus launcher did not start";
    EXPECT_FALSE(rootHasBusProperty()) << "the launcher was to run without the display";
    EXPECT_EQ(run("status", json::object()).line["accessibility"], true);

    // And the operations reach a GTK application on it (which found the bus the same way).
    char tmpl[] = "/tmp/sornel-ax-session-XXXXXX";
    int fd = mkstemp(tmpl);
    close(fd);
    auto appProcess = spawn("/usr/bin/python3", {AX_APP_SCRIPT, tmpl});
    pid_t app = appProcess->pid();
    bool ready = false;
    for (int i = 0; i < 600 && !ready; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        for (const json& j : reportLines(tmpl)) ready = ready || j.contains("ready");
    }
    ASSERT_TRUE(ready) << "the GTK application did not start";
    Op tree = run("axtree", {{"pid", app}});
    EXPECT_EQ(tree.line["ok"], true) << tree.line.dump();
    EXPECT_EQ(tree.line["window"], "Sornel Ax Test");
    EXPECT_FALSE(item(tree.line["items"], "AXButton", "Apply").is_null()) << tree.line.dump();
    appProcess.reset();
    bus.reset();
    unlink(tmpl);
}

namespace {

// Debian's Chromium showing a local page, on the same kind of private display and buses.
struct Browser {
    std::unique_ptr<ChildProcess> bus, process;
    pid_t pid = -1;
    bool ready = false;
    std::string dir;
};

const char* const CHROMIUM = "/usr/bin/chromium";           // Debian's start script
const char* const CHROMIUM_EXE = "/usr/lib/chromium/chromium";  // the browser itself

// Starts the browser (exe) on a page titled title with the given body; ready once its window is on
// the accessibility bus under the page's title.
void startBrowser(Browser& b, const std::string& exe, const std::string& title, const std::string& body) {
    if (!haveDesktop() || access(exe.c_str(), X_OK) != 0) return;
    b.bus = startAccessibilityBus();
    char tmpl[] = "/tmp/sornel-chromium-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return;
    b.dir = tmpl;
    std::ofstream(b.dir + "/page.html") << "<!doctype html><html><head><title>" << title << "</title></head><body>"
                                        << body << "</body></html>";
    ChildOptions opts;
    opts.args = {"--user-data-dir=" + b.dir + "/profile", "--no-first-run", "--no-default-browser-check",
                 "--disable-gpu", "--disable-dev-shm-usage", "--password-store=basic", "--window-position=0,0",
                 "--window-size=900,600"};
    if (geteuid() == 0) opts.args.push_back("--no-sandbox");  // Chromium refuses to run as root otherwise
    opts.args.push_back("file://" + b.dir + "/page.html");
    opts.ownGroup = true;  // its helper processes go with it
    opts.out = opts.err = ChildOptions::Stream::Null;  // its own log lines say nothing to the test
    // Chromium joins the accessibility bus only when the desktop says accessibility is on;
    // the private session's settings are the defaults, which say off.
    opts.env["ACCESSIBILITY_ENABLED"] = "1";
    opts.endGraceMs = 0;
    opts.endSignal = SIGTERM;
    b.process = std::make_unique<ChildProcess>(exe, opts);
    b.pid = b.process->pid();
    // Depth 3 leaves the wake out, so this look changes nothing.
    for (int i = 0; i < 300 && !b.ready; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        Op o = run("axtree", {{"pid", b.pid}, {"depth", 3}});
        b.ready = o.line.value("window", "") == title + " - Chromium";
    }
}

void stopBrowser(Browser& b) {
    b.process.reset();
    b.bus.reset();
    if (!b.dir.empty()) std::filesystem::remove_all(b.dir);
}

// Many controls, so that the page is built over a while after the wake.
std::string manyButtons(int n) {
    std::string out = "<div>";
    for (int i = 0; i < n; ++i) out += "<button>B" + std::to_string(i) + "</button>";
    return out + "</div>";
}

const int PAGE_BUTTONS = 2000;

class ChromiumAccess : public testing::Test {
protected:
    static void SetUpTestSuite() {
        startBrowser(b_, CHROMIUM, "Wake page",
                     "<h1>Hello wake</h1><button>Press me</button>"
                     "<input type=text value='field text' aria-label='Name field'> <a href='#x'>A link</a>" +
                         manyButtons(PAGE_BUTTONS));
    }
    static void TearDownTestSuite() { stopBrowser(b_); }
    void SetUp() override {
        if (!haveDesktop()) GTEST_SKIP() << "run through tests/desktop/with-desktop.sh --dbus";
        if (access(CHROMIUM, X_OK) != 0) GTEST_SKIP() << "Debian's chromium is needed (scripts/deps.sh installs it)";
        ASSERT_TRUE(b_.ready) << "Chromium's window did not come up on the accessibility bus";
        browser_ = b_.pid;
    }
    static Browser b_;
    pid_t browser_ = -1;
};

Browser ChromiumAccess::b_;

// The browser's executable started directly: no desktop entry names its window.
class ChromiumExecutable : public testing::Test {
protected:
    static void SetUpTestSuite() {
        startBrowser(b_, CHROMIUM_EXE, "Plain page",
                     "<button>Press me</button><input type=text value='field text' aria-label='Name field'>");
    }
    static void TearDownTestSuite() { stopBrowser(b_); }
    void SetUp() override {
        if (!haveDesktop()) GTEST_SKIP() << "run through tests/desktop/with-desktop.sh --dbus";
        if (access(CHROMIUM_EXE, X_OK) != 0) GTEST_SKIP() << "Debian's chromium is needed (scripts/deps.sh installs it)";
        ASSERT_TRUE(b_.ready) << "Chromium's window did not come up on the accessibility bus";
        browser_ = b_.pid;
    }
    static Browser b_;
    pid_t browser_ = -1;
};

Browser ChromiumExecutable::b_;

}  // namespace

// One test, in order: Chromium's accessibility mode stays on once it is on.
TEST_F(ChromiumAccess, TheWakeBringsThePageInAndRestCannotTakeItAway) {
    // Before any wake the window is an empty shell, and there is nothing to put to rest.
    Op shell = run("axtree", {{"pid", browser_}, {"depth", 3}});
    EXPECT_EQ(shell.line["woke"], false) << shell.line.dump();
    EXPECT_EQ(shell.line["web"], false);
    EXPECT_EQ(shell.line["visited"], 1);
    Op rest = run("axrest", {{"pids", {browser_}}});
    EXPECT_EQ(rest.line["rested"], json::array({browser_})) << rest.line.dump();

    // The wake: the page and its controls, where they are drawn (the field right of the button).
    // The first, waking walk waits for the page to be loaded and built, not just present.
    Op woke = run("axtree", {{"pid", browser_}, {"ms", 8000}});
    ASSERT_EQ(woke.status, 0) << woke.line.dump();
    EXPECT_EQ(woke.line["woke"], true);
    EXPECT_EQ(woke.line["web"], true);
    // Complete on a machine with time to spare; on a loaded one it may run out of time, but it
    // never passes the browser's frame, or a page half built, off as the whole window.
    EXPECT_TRUE(woke.line["partial"] == true || woke.line["kept"].get<int>() >= PAGE_BUTTONS + 3)
        << "kept " << woke.line["kept"] << " visited " << woke.line["visited"];
    EXPECT_TRUE(woke.line["partial"] == true || !item(woke.line["items"], "AXButton", "Press me").is_null());
    std::cout << "[ INFO     ] first waking walk: kept " << woke.line["kept"] << ", visited " << woke.line["visited"]
              << ", partial " << woke.line["partial"] << ", " << woke.ms << " ms\n";
    // The page is there within the walk's own wait here; a loaded machine may take longer.
    json r = woke.line;
    for (int i = 0; i < 10 && (r["web"] != true || r["partial"] == true); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        r = run("axtree", {{"pid", browser_}, {"ms", 8000}}).line;
    }
    EXPECT_EQ(r["web"], true);
    json button = item(r["items"], "AXButton", "Press me");
    json field = item(r["items"], "AXTextField", "Name field");
    json link = item(r["items"], "AXLink", "A link");
    ASSERT_FALSE(button.is_null()) << r.dump();
    ASSERT_FALSE(field.is_null()) << r.dump();
    ASSERT_FALSE(link.is_null()) << r.dump();
    EXPECT_EQ(field["value"], "field text");
    for (const json* n : {&button, &field, &link}) {
        EXPECT_GT((*n)["w"].get<double>(), 0) << n->dump();
        EXPECT_GT((*n)["h"].get<double>(), 0) << n->dump();
        EXPECT_LT((*n)["x"].get<double>() + (*n)["w"].get<double>(), 900) << n->dump();
        EXPECT_LT((*n)["y"].get<double>() + (*n)["h"].get<double>(), 600) << n->dump();
    }
    // Frames are whole pixels of fractional boxes: neighbours may share one.
    EXPECT_LE(button["x"].get<double>() + button["w"].get<double>(), field["x"].get<double>() + 1);
    EXPECT_LE(field["x"].get<double>() + field["w"].get<double>(), link["x"].get<double>() + 1);
    EXPECT_NEAR(button["y"].get<double>() + button["h"].get<double>() / 2,
                field["y"].get<double>() + field["h"].get<double>() / 2, 4);

    // Awake already: no second wake. And no request switches Chromium's mode off again.
    Op again = run("axtree", {{"pid", browser_}, {"limit", 1}});
    EXPECT_EQ(again.line["woke"], false) << again.line.dump();
    EXPECT_EQ(again.line["web"], true);
    Op kept = run("axrest", {{"pids", {browser_}}});
    EXPECT_EQ(kept.line["kept"], json::array({browser_})) << kept.line.dump();
    EXPECT_EQ(kept.line["rested"], json::array());

    // The short walk answers as the walk that reads everything, here too: whole pages, a later page.
    for (json args : {json{{"limit", 400}}, json{{"offset", 150}, {"limit", 100}}}) {
        args["pid"] = browser_;
        args["ms"] = 8000;
        RunOptions opts;
        opts.args = {"axtree", args.dump()};
        opts.env["SORNEL_AX_PLAIN_WALK"] = "1";
        json plain = json::parse(runProgram(SORNEL_INPUT_BIN, opts).out, nullptr, false);
        opts.env["SORNEL_AX_PLAIN_WALK"] = std::nullopt;
        json shortWalk = json::parse(runProgram(SORNEL_INPUT_BIN, opts).out, nullptr, false);
        ASSERT_EQ(plain.value("ok", false), true) << plain.dump();
        // A walk that ran out of time on a loaded machine is not the whole answer to compare.
        if (plain["partial"] == true || shortWalk["partial"] == true) {
            std::cout << "[ INFO     ] not compared, a walk was cut short: " << args.dump() << "\n";
            continue;
        }
        EXPECT_EQ(shortWalk, plain) << args.dump();
        EXPECT_EQ(shortWalk["kept"].get<int>(), plain["kept"].get<int>());
    }
}

TEST_F(ChromiumExecutable, IsWokenAndAFrozenOneIsNeitherRestedNorEmpty) {
    Op woke = run("axtree", {{"pid", browser_}, {"ms", 8000}});
    ASSERT_EQ(woke.status, 0) << woke.line.dump();
    EXPECT_EQ(woke.line["woke"], true) << woke.line.dump();
    EXPECT_EQ(woke.line["web"], true);
    EXPECT_EQ(woke.line["partial"], false);
    EXPECT_FALSE(item(woke.line["items"], "AXButton", "Press me").is_null()) << woke.line.dump();

    // Stopped: it cannot be put to rest, and what it shows is not taken for the whole window.
    kill(browser_, SIGSTOP);
    Op rest = run("axrest", {{"pids", {browser_}}});
    Op tree = run("axtree", {{"pid", browser_}});
    Op menus = run("axmenus", {{"pid", browser_}});
    kill(browser_, SIGCONT);
    EXPECT_EQ(rest.line["kept"], json::array({browser_})) << rest.line.dump();
    EXPECT_EQ(rest.line["rested"], json::array());
    auto didNotAnswer = [](const json& line) {
        std::string e = line.value("error", "");
        return e.size() > 15 && e.compare(e.size() - 15, 15, " did not answer") == 0;
    };
    if (tree.line["ok"] == true) {
        EXPECT_EQ(tree.line["partial"], true) << tree.line.dump();
    } else {
        EXPECT_TRUE(didNotAnswer(tree.line)) << tree.line.dump();
    }
    EXPECT_TRUE(didNotAnswer(menus.line)) << menus.line.dump();
}
