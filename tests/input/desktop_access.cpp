// The accessibility operations against a real GTK application of ours (tests/desktop/ax_app.py)
// on the private display, with its own accessibility bus.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "run_program.h"

namespace {

using json = nlohmann::json;

pid_t spawn(const std::vector<std::string>& argv) {
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    return pid;
}

void finish(pid_t& pid) {
    if (pid <= 0) return;
    kill(pid, SIGCONT);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    pid = -1;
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

class Access : public testing::Test {
protected:
    static void SetUpTestSuite() {
        if (std::getenv("DISPLAY") == nullptr || std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) return;
        bus_ = spawn({"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"});
        for (int i = 0; i < 200 && run("status", json::object()).line["accessibility"] != true; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        char tmpl[] = "/tmp/sornel-ax-XXXXXX";
        int fd = mkstemp(tmpl);
        close(fd);
        report_ = tmpl;
        app_ = spawn({"/usr/bin/python3", AX_APP_SCRIPT, report_});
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
        finish(app_);
        finish(bus_);
        if (!report_.empty()) unlink(report_.c_str());
    }
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr || std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
            GTEST_SKIP() << "run through tests/desktop/with-desktop.sh --dbus";
        }
        ASSERT_EQ(places_.count("ready"), 1u) << "the GTK application did not start";
    }
    static json item(const json& items, const std::string& role, const std::string& name = "") {
        for (const json& i : items) {
            if (i["role"] == role && (name.empty() || i.value("name", "") == name)) return i;
        }
        return json();
    }
    static void expectAt(const json& node, const std::string& place) {
        const json& p = places_[place];
        EXPECT_EQ(node["x"], p["x"]) << place << node.dump();
        EXPECT_EQ(node["y"], p["y"]) << place;
        EXPECT_EQ(node["w"], p["w"]) << place;
        EXPECT_EQ(node["h"], p["h"]) << place;
    }

    static pid_t bus_;
    static pid_t app_;
    static std::string report_;
    static std::map<std::string, json> places_;
};

pid_t Access::bus_ = -1;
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
    // Paths lead to the same element again.
    Op page = run("axtree", {{"pid", app_}, {"offset", 1}, {"limit", 1}});
    ASSERT_EQ(page.line["items"].size(), 1u);
    EXPECT_EQ(page.line["items"][0], r["items"][1]);
    EXPECT_EQ(page.line["kept"], r["kept"]);
}

TEST_F(Access, FocusHashesTheFieldsTextWithoutShowingIt) {
    Op o = run("axfocus", {{"pid", app_}});
    ASSERT_EQ(o.status, 0) << o.line.dump();
    EXPECT_EQ(o.line, (json{{"ok", true}, {"role", "AXTextField"}, {"hasValue", true}, {"len", 5},
                            {"hash", fnv1a(u"hello")}}));
    Op none = run("axfocus", {{"pid", 999999}});
    EXPECT_EQ(none.line["code"], "no-focus");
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
    EXPECT_TRUE(o.line.is_object());
    EXPECT_TRUE(o.line["ok"] == true || o.line["code"] == "no-window") << o.line.dump();
    EXPECT_TRUE(menus.line["ok"] == true || menus.line["code"] == "no-menu") << menus.line.dump();
    // Once it runs again, it answers in full.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(run("axtree", {{"pid", app_}}).line["partial"], false);
}
