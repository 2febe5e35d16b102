// The program against a private X display (started by the test runner, DISPLAY set).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "child_process.h"

namespace {

nlohmann::json runOp(std::vector<std::string> args, std::map<std::string, std::optional<std::string>> env = {}) {
    RunOptions opts;
    opts.args = std::move(args);
    opts.env = std::move(env);
    RunResult r = runProgram(SORNEL_INPUT_BIN, opts);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;
    nlohmann::json j = nlohmann::json::parse(r.out, nullptr, false);
    j["status"] = r.status;
    return j;
}

nlohmann::json keycode(const std::string& ch) {
    return runOp({"keycode", nlohmann::json{{"char", ch}}.dump()});
}

void setLayout(const char* layout) {
    std::string cmd = std::string("setxkbmap ") + layout;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

class Desktop : public testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr || std::getenv("DISPLAY")[0] == '\0') {
            GTEST_SKIP() << "no display: run through tests/desktop/with-desktop.sh";
        }
    }
    void TearDown() override { std::system("setxkbmap us"); }
};

}  // namespace

TEST_F(Desktop, KeycodeFollowsTheServersLayout) {
    struct Case {
        const char* layout;
        const char* ch;
        int code;  // -1: no key
    };
    const Case cases[] = {
        {"us", "a", 0},  {"us", "A", 0},  {"us", "z", 6},   {"us", "y", 16},  {"us", "1", 18},
        {"us", "\r", 36}, {"us", "\t", 48}, {"us", " ", 49}, {"us", "/", 44},  {"us", "é", -1},
        {"us", "!", -1}, {"us", "ab", -1},
        // German: Y and Z swap, ß and umlauts have keys, ^ and ´ are dead keys and never match.
        {"de", "z", 16}, {"de", "Y", 6},  {"de", "ß", 27},  {"de", "Ü", 33},  {"de", "ö", 41},
        {"de", "^", -1}, {"de", "´", -1}, {"de", "+", 30},
        // French: the digit row types symbols without Shift; the keypad, as on a Mac, its digits.
        {"fr", "a", 12}, {"fr", "&", 18}, {"fr", "1", 83}, {"fr", "5", 87}, {"us", ".", 47},
    };
    for (const Case& c : cases) {
        setLayout(c.layout);
        nlohmann::json j = keycode(c.ch);
        if (c.code < 0) {
            EXPECT_EQ(j["code"], "no-key") << c.layout << " " << c.ch;
            EXPECT_EQ(j["error"], std::string("no key on this layout types ") + c.ch);
            EXPECT_EQ(j["status"], 1);
        } else {
            EXPECT_EQ(j["code"], c.code) << c.layout << " " << c.ch;
            EXPECT_EQ(j["status"], 0);
        }
    }
}

TEST_F(Desktop, SelfcheckReadsTheLayout) {
    nlohmann::json j = runOp({"selfcheck"});
    EXPECT_EQ(j["ok"], true);
    EXPECT_EQ(j["eventsCreatable"], true);
    EXPECT_EQ(j["layoutReadable"], true);
    EXPECT_EQ(j["postEvent"], true);
    EXPECT_EQ(j["screen"], true);
    EXPECT_EQ(j["status"], 0);
    setLayout("ru");  // no key types a Latin "a"
    j = runOp({"selfcheck"});
    EXPECT_EQ(j["ok"], true);
    EXPECT_EQ(j["layoutReadable"], false);
}

TEST_F(Desktop, StatusSeesTheAccessibilityBusOnlyWhileItRuns) {
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) GTEST_SKIP() << "needs a D-Bus session (--dbus)";
    // Earlier runs here may have had the session bus start a launcher (which set the root window's
    // property). Without the session bus and that property there is nothing to go by.
    std::system("xprop -root -remove AT_SPI_BUS");
    std::map<std::string, std::optional<std::string>> xOnly = {{"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
                                                              {"XDG_RUNTIME_DIR", std::nullopt}};
    nlohmann::json before = runOp({"status"}, xOnly);
    EXPECT_EQ(before, (nlohmann::json{{"ok", true}, {"accessibility", false}, {"screen", true}, {"postEvent", true},
                                      {"display", "ok"}, {"status", 0}}));

    // A launcher of a session of its own, so that only the root window's property tells of it.
    ChildOptions busOptions;
    busOptions.args = {"--", "/usr/libexec/at-spi-bus-launcher", "--launch-immediately"};
    busOptions.ownGroup = true;
    busOptions.out = ChildOptions::Stream::Inherit;
    busOptions.endGraceMs = 0;
    busOptions.endSignal = SIGTERM;
    ChildProcess bus("/usr/bin/dbus-run-session", busOptions);
    bool up = false;
    for (int i = 0; i < 100 && !up; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        up = runOp({"status"}, xOnly)["accessibility"] == true;
    }
    EXPECT_TRUE(up);
    bus.end();
    // Whether or not its root-window property outlives it, a dead bus is not reachable.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(runOp({"status"}, xOnly)["accessibility"], false);
}
