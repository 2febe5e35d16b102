// "apps", "front", "activate" and "windows" against small applications of ours on the private
// display, once under a light EWMH window manager (openbox) and once with none.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "child_process.h"

// Last: Xlib defines names (None, Bool) that clash with the test framework's.
#include <X11/Xlib.h>
#undef None

namespace {

using json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// A child process whose standard input stays open while it should run: closing it asks it to
// end, SIGKILL follows after a second.
std::unique_ptr<ChildProcess> startChild(const std::string& exe, std::vector<std::string> args, bool quiet = false) {
    ChildOptions o;
    o.args = std::move(args);
    o.in = ChildOptions::Stream::Pipe;
    if (quiet) o.out = o.err = ChildOptions::Stream::Null;
    return std::make_unique<ChildProcess>(exe, o);
}

// One of our applications: its pid and windows once they are up.
struct App {
    std::unique_ptr<ChildProcess> child;
    int pid = 0;
    std::vector<unsigned long> windows;
};

App startApp(std::vector<std::string> args, const std::string& exe = XAPP_BIN) {
    App app;
    app.child = startChild(exe, std::move(args));
    std::istringstream ready(app.child->line(10000));
    std::string word;
    ready >> word;
    if (word != "ready") return app;
    ready >> app.pid;
    unsigned long w = 0;
    while (ready >> w) app.windows.push_back(w);
    return app;
}

json runOp(const std::vector<std::string>& args, const std::map<std::string, std::optional<std::string>>& env = {}) {
    RunOptions opts;
    opts.args = args;
    opts.env = env;
    RunResult r = runProgram(SORNEL_INPUT_BIN, opts);
    EXPECT_EQ(r.err, "");
    json j = json::parse(r.out, nullptr, false);
    if (!j.is_object()) {
        ADD_FAILURE() << "not a result line: " << r.out;
        j = json::object();
    }
    j["status"] = r.status;
    return j;
}

const json* recordOf(const json& apps, int pid) {
    for (const json& a : apps)
        if (a["pid"] == pid) return &a;
    return nullptr;
}

std::vector<json> windowsOf(const json& windows, int pid) {
    std::vector<json> out;
    for (const json& w : windows)
        if (w["pid"] == pid) out.push_back(w);
    return out;
}

bool viewable(unsigned long window) {
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) return false;
    XWindowAttributes a{};
    bool ok = XGetWindowAttributes(d, window, &a) != 0 && a.map_state == IsViewable;
    XCloseDisplay(d);
    return ok;
}

bool managerRunning() {
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) return false;
    bool owned = XGetSelectionOwner(d, XInternAtom(d, "WM_S0", False)) != 0;
    XCloseDisplay(d);
    return owned;
}

// The manager has finished starting: it announces itself on the root window only after it took
// over the windows already there (owning WM_S0 comes earlier, while map requests still get lost).
bool managerReady() {
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) return false;
    Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    auto windowOf = [&](Window w) -> Window {
        Atom type = 0;
        int format = 0;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        Window found = 0;
        if (XGetWindowProperty(d, w, check, 0, 1, False, 33 /* XA_WINDOW */, &type, &format, &n, &after, &data) ==
                Success &&
            data != nullptr && n == 1 && format == 32)
            found = static_cast<Window>(*reinterpret_cast<unsigned long*>(data));
        if (data != nullptr) XFree(data);
        return found;
    };
    Window w = windowOf(DefaultRootWindow(d));
    bool ready = w != 0 && windowOf(w) == w;
    XCloseDisplay(d);
    return ready;
}

// Polls until the condition holds, for managers that act a moment after being asked.
template <typename F>
bool eventually(F f, int ms = 3000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (f()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return f();
}

int ignoreXErrors(Display*, XErrorEvent*) { return 0; }

// A manager hands the focus to newly mapped windows a moment after mapping them, and a request
// to activate something else that arrives in between loses (wmctrl -a fares the same): wait
// until the front application has stayed the same for a while.
void letFocusSettle() {
    json last;
    int same = 0;
    for (int i = 0; i < 40 && same < 3; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        json now = runOp({"front"})["pid"];
        same = now == last ? same + 1 : 0;
        last = now;
    }
}

class AppsDesktop : public testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        // A manager that has gone leaves names of its windows behind; asking about them is no fault.
        XSetErrorHandler(ignoreXErrors);
        if (std::getenv("DISPLAY") == nullptr || std::getenv("DISPLAY")[0] == '\0') {
            GTEST_SKIP() << "no display: run through tests/desktop/with-desktop.sh";
        }
        if (GetParam()) {
            wm_ = startChild("/usr/bin/openbox", {"--sm-disable"}, true);
            ASSERT_TRUE(eventually(managerReady, 10000)) << "openbox did not start";
        }
    }
    void TearDown() override {
        apps_.clear();
        if (wm_) {
            wm_->signal(SIGTERM);
            wm_->end();
            eventually([] { return !managerRunning(); });
        }
    }
    App& start(std::vector<std::string> args, const std::string& exe = XAPP_BIN) {
        apps_.push_back(startApp(std::move(args), exe));
        EXPECT_GT(apps_.back().pid, 0) << "xapp did not come up";
        return apps_.back();
    }

    std::unique_ptr<ChildProcess> wm_;
    std::deque<App> apps_;  // stable references
};

std::string paramName(const testing::TestParamInfo<bool>& info) { return info.param ? "Openbox" : "NoManager"; }

}  // namespace

INSTANTIATE_TEST_SUITE_P(Desktop, AppsDesktop, testing::Values(false, true), paramName);

TEST_P(AppsDesktop, AppsListsRegularApplicationsAndAllListsEveryKind) {
    App& editor = start({"--class", "Alpha", "normal:200x150+50+60", "dialog:120x80+300+60"});
    App& palette = start({"--class", "Beta", "utility:100x100+500+100"});
    App& dock = start({"--class", "Dock", "dock:1280x30+0+770"});
    App& iconic = start({"--class", "Gamma", "normal:150x100+100+400:iconic"});
    App& anonymous = start({"--class", "Nopid", "--no-pid", "normal:80x80+700+300"});
    ASSERT_FALSE(HasFailure());

    json regular = runOp({"apps"});
    ASSERT_EQ(regular["ok"], true) << regular;
    EXPECT_EQ(regular["status"], 0);
    json all = runOp({"apps", R"({"all": true})"});
    ASSERT_EQ(all["ok"], true) << all;

    struct Case {
        const App* app;
        const char* name;
        const char* policy;
        bool hidden;
    };
    const Case cases[] = {
        {&editor, "Alpha", "regular", false},    {&palette, "Beta", "accessory", false},
        {&dock, "Dock", "accessory", false},     {&iconic, "Gamma", "regular", true},
        {&anonymous, "Nopid", "regular", false},  // its pid comes from the X server
    };
    for (const Case& c : cases) {
        const json* inAll = recordOf(all["apps"], c.app->pid);
        ASSERT_NE(inAll, nullptr) << c.name << " missing from " << all;
        EXPECT_EQ((*inAll)["name"], c.name);
        EXPECT_EQ((*inAll)["policy"], c.policy) << c.name;
        EXPECT_EQ((*inAll)["hidden"], c.hidden) << c.name;
        EXPECT_EQ((*inAll)["bundleId"], "") << c.name;
        EXPECT_EQ((*inAll)["file"], "xapp") << c.name;
        EXPECT_EQ((*inAll)["chromium"], false) << c.name;
        bool listed = recordOf(regular["apps"], c.app->pid) != nullptr;
        EXPECT_EQ(listed, std::string(c.policy) == "regular") << c.name;
    }
    // Keys in the record's order.
    const json& first = regular["apps"][0];
    std::vector<std::string> keys;
    for (auto it = first.begin(); it != first.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "pid", "bundleId", "file", "active", "hidden", "chromium",
                                              "policy"}));
    if (GetParam()) {
        // The manager owns windows but none of its own to show: a background application.
        const json* wm = recordOf(all["apps"], wm_->pid());
        ASSERT_NE(wm, nullptr) << all;
        EXPECT_EQ((*wm)["policy"], "prohibited");
        EXPECT_EQ(recordOf(regular["apps"], wm_->pid()), nullptr);
    }
}

TEST_P(AppsDesktop, ActivateChangesTheFrontApplication) {
    App& alpha = start({"--class", "Alpha", "normal:200x150+50+60"});
    App& gamma = start({"--class", "Gamma", "normal:150x100+300+300:iconic"});
    ASSERT_FALSE(HasFailure());
    ASSERT_FALSE(viewable(gamma.windows[0]));
    letFocusSettle();

    json a = runOp({"activate", json{{"pid", alpha.pid}}.dump()});
    EXPECT_EQ(a, (json{{"ok", true}, {"asked", true}, {"status", 0}}));
    ASSERT_TRUE(eventually([&] { return runOp({"front"})["pid"] == alpha.pid; })) << runOp({"front"});
    json front = runOp({"front"});
    EXPECT_EQ(front["name"], "Alpha");
    EXPECT_EQ(front["active"], true);
    EXPECT_EQ(front["ok"], true);
    EXPECT_FALSE(front.contains("title"));  // not asked for
    json apps = runOp({"apps"});
    EXPECT_EQ(apps["frontPid"], alpha.pid);
    ASSERT_NE(recordOf(apps["apps"], alpha.pid), nullptr);
    EXPECT_EQ((*recordOf(apps["apps"], alpha.pid))["active"], true);
    ASSERT_NE(recordOf(apps["apps"], gamma.pid), nullptr);
    EXPECT_EQ((*recordOf(apps["apps"], gamma.pid))["active"], false);

    // The iconified application comes back and takes the front.
    json g = runOp({"activate", json{{"pid", gamma.pid}}.dump()});
    EXPECT_EQ(g, (json{{"ok", true}, {"asked", true}, {"status", 0}}));
    EXPECT_TRUE(eventually([&] { return viewable(gamma.windows[0]); }));
    EXPECT_TRUE(eventually([&] { return runOp({"front"})["pid"] == gamma.pid; })) << runOp({"front"});
    json after = runOp({"apps"});
    ASSERT_NE(recordOf(after["apps"], gamma.pid), nullptr);
    EXPECT_EQ((*recordOf(after["apps"], gamma.pid))["hidden"], false);
    EXPECT_EQ(after["frontPid"], gamma.pid);
}

TEST_P(AppsDesktop, ActivateRefusesWhatIsNotARunningApplication) {
    App& exited = start({"normal:50x50+0+0"});
    ASSERT_FALSE(HasFailure());
    int gone = exited.pid;
    exited.child->signal(SIGKILL);
    exited.child->wait();
    std::vector<std::string> pids = {"0", "-1", std::to_string(gone), std::to_string(getpid()), "\"twelve\"", "null", "2147483647"};
    for (const std::string& pid : pids) {
        json r = runOp({"activate", "{\"pid\": " + pid + "}"});
        EXPECT_EQ(r, (json{{"ok", false}, {"code", "not-running"}, {"error", "no running application with that pid"},
                           {"status", 1}}))
            << pid;
    }
    EXPECT_EQ(runOp({"activate"})["code"], "not-running");
}

TEST_P(AppsDesktop, WindowsReportsBoundsLayersAndStacking) {
    App& alpha = start({"--class", "Alpha", "normal:200x150+50+60"});
    App& dock = start({"--class", "Dock", "dock:1280x30+0+770"});
    App& palette = start({"--class", "Beta", "utility:100x120+500+100"});
    App& gamma = start({"--class", "Gamma", "normal:150x100+300+300:iconic"});
    ASSERT_FALSE(HasFailure());

    json r = runOp({"windows"});
    ASSERT_EQ(r["ok"], true) << r;
    EXPECT_EQ(r["status"], 0);
    for (const json& w : r["windows"]) {
        std::vector<std::string> keys;
        for (auto it = w.begin(); it != w.end(); ++it) keys.push_back(it.key());
        EXPECT_EQ(keys, (std::vector<std::string>{"pid", "owner", "layer", "x", "y", "w", "h"}));
    }
    struct Case {
        const App* app;
        const char* owner;
        int layer;
        int x, y, w, h;  // the geometry we asked for
    };
    const Case cases[] = {
        {&alpha, "Alpha", 0, 50, 60, 200, 150},
        {&dock, "Dock", 20, 0, 770, 1280, 30},
        {&palette, "Beta", 3, 500, 100, 100, 120},
    };
    for (const Case& c : cases) {
        std::vector<json> mine = windowsOf(r["windows"], c.app->pid);
        ASSERT_EQ(mine.size(), 1u) << c.owner << " in " << r;
        const json& w = mine[0];
        EXPECT_EQ(w["owner"], c.owner);
        EXPECT_EQ(w["layer"], c.layer) << c.owner;
        // The frame the user sees starts where we asked; a manager's decorations add to the size.
        EXPECT_EQ(w["x"], c.x) << c.owner;
        EXPECT_EQ(w["y"], c.y) << c.owner;
        if (GetParam() && c.layer != 20) {
            EXPECT_GE(w["w"].get<double>(), c.w) << c.owner;
            EXPECT_LE(w["w"].get<double>(), c.w + 40) << c.owner;
            EXPECT_GE(w["h"].get<double>(), c.h) << c.owner;
            EXPECT_LE(w["h"].get<double>(), c.h + 60) << c.owner;
        } else {
            EXPECT_EQ(w["w"], c.w) << c.owner;
            EXPECT_EQ(w["h"], c.h) << c.owner;
        }
    }
    // The iconified window is not on screen.
    EXPECT_TRUE(windowsOf(r["windows"], gamma.pid).empty());
    // Front to back: the palette, mapped after the editor, lies above it.
    auto indexOf = [&](int pid) {
        for (size_t i = 0; i < r["windows"].size(); ++i)
            if (r["windows"][i]["pid"] == pid) return static_cast<int>(i);
        return -1;
    };
    EXPECT_LT(indexOf(palette.pid), indexOf(alpha.pid)) << r;
}

TEST_P(AppsDesktop, DesktopEntryNamesTheApplication) {
    char tmpl[] = "/tmp/sornel-apps-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    fs::path data = tmpl;
    fs::create_directories(data / "applications" / "org");
    std::ofstream(data / "applications" / "org.sornel.Alpha.desktop")
        << "[Desktop Entry]\nType=Application\nName=Alpha Editor\nExec=alpha %F\nStartupWMClass=AlphaWin\n";
    // A nested folder gives a dashed id; this one is matched by its id against the class.
    std::ofstream(data / "applications" / "org" / "sornel.Beta.desktop")
        << "[Desktop Entry]\nType=Application\nName=Beta Tool\nExec=beta\n";
    // Matched by its program alone: a name on PATH that links to the running executable. A
    // terminal entry for the same program comes first in order and is passed over.
    fs::create_directories(data / "bin");
    fs::copy_file(XAPP_BIN, data / "gamma-real");
    fs::create_symlink(data / "gamma-real", data / "bin" / "gamma");
    std::ofstream(data / "applications" / "a-console.desktop")
        << "[Desktop Entry]\nType=Application\nName=Gamma Console\nExec=gamma\nTerminal=true\n";
    std::ofstream(data / "applications" / "b-gamma.desktop")
        << "[Desktop Entry]\nType=Application\nName=Gamma Viewer\nExec=env LANG=C gamma --view %U\n";
    App& alpha = start({"--class", "AlphaWin", "normal:100x100+10+10"});
    App& beta = start({"--class", "beta", "normal:100x100+200+10"});
    App& other = start({"--class", "Other", "normal:100x100+400+10"});
    App& gamma = start({"--class", "GammaClass", "normal:100x100+600+10"}, (data / "gamma-real").string());
    ASSERT_FALSE(HasFailure());
    std::string path = (data / "nowhere").string() + ":" + (data / "bin").string() + ":/usr/bin:/bin";
    json r = runOp({"apps"}, {{"XDG_DATA_DIRS", data.string()}, {"XDG_DATA_HOME", (data / "none").string()},
                              {"PATH", path}});
    struct Case {
        const App* app;
        const char* name;
        const char* bundleId;
    };
    const Case cases[] = {
        {&alpha, "Alpha Editor", "org.sornel.Alpha"},
        {&beta, "Beta Tool", "org-sornel.Beta"},
        {&other, "Other", ""},
        {&gamma, "Gamma Viewer", "b-gamma"},
    };
    for (const Case& c : cases) {
        const json* rec = recordOf(r["apps"], c.app->pid);
        ASSERT_NE(rec, nullptr) << r;
        EXPECT_EQ((*rec)["name"], c.name);
        EXPECT_EQ((*rec)["bundleId"], c.bundleId);
    }
    json w = runOp({"windows"}, {{"XDG_DATA_DIRS", data.string()}, {"XDG_DATA_HOME", (data / "none").string()}});
    std::vector<json> mine = windowsOf(w["windows"], alpha.pid);
    ASSERT_EQ(mine.size(), 1u);
    EXPECT_EQ(mine[0]["owner"], "Alpha Editor");
    apps_.clear();
    fs::remove_all(data);
}

// Fake install trees: a copy of our application beside the files that an engine ships.
TEST_P(AppsDesktop, ChromiumFamilyFromTheFilesBesideTheExecutable) {
    char tmpl[] = "/tmp/sornel-engine-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    fs::path root = tmpl;
    struct Case {
        const char* dir;
        const char* marker;  // nullptr: nothing beside the executable
        bool chromium;
    };
    const Case cases[] = {
        {"electron", "v8_context_snapshot.bin", true},
        {"cef", "libcef.so", true},
        {"chromium", "chrome_100_percent.pak", true},
        {"plain", nullptr, false},
        {"lookalike", "resources.pak", false},
    };
    std::vector<const App*> started;
    for (const Case& c : cases) {
        fs::create_directories(root / c.dir);
        fs::copy_file(XAPP_BIN, root / c.dir / "app");
        if (c.marker != nullptr) std::ofstream(root / c.dir / c.marker) << "x";
        started.push_back(&start({"--class", c.dir, "normal:60x60+0+0"}, (root / c.dir / "app").string()));
    }
    ASSERT_FALSE(HasFailure());
    json r = runOp({"apps"});
    for (size_t i = 0; i < std::size(cases); ++i) {
        const json* rec = recordOf(r["apps"], started[i]->pid);
        ASSERT_NE(rec, nullptr) << r;
        EXPECT_EQ((*rec)["chromium"], cases[i].chromium) << cases[i].dir;
        EXPECT_EQ((*rec)["file"], "app");
    }
    apps_.clear();
    fs::remove_all(root);
}
