// Keyboard, mouse and drag input reaching a real X server: a recorder window of ours takes the
// focus and reports every event it receives; the server's key and button state is read after runs.
// gtest and the JSON library come before Xlib, whose macros (None, Bool) clash with them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "run_program.h"
#include "stop_timing.h"

namespace {

struct Line {
    std::vector<std::string> f;  // fields
    const std::string& operator[](size_t i) const { return f.at(i); }
};

std::string unhex(const std::string& h) {
    if (h == "-") return "";
    std::string out;
    for (size_t i = 0; i + 1 < h.size(); i += 2) out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    return out;
}

// The recorder as a child process; its standard input stays open while it should run.
class Recorder {
public:
    Recorder() {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) std::abort();
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            execl(XRECORDER_BIN, XRECORDER_BIN, static_cast<char*>(nullptr));
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        stdin_ = in[1];
        stdout_ = out[0];
        display_ = XOpenDisplay(nullptr);
        Line ready = next(10000);
        if (ready.f.size() == 3 && ready[0] == "ready") window_ = std::stoul(ready[1]);
    }
    ~Recorder() {
        close(stdin_);
        int st = 0;
        waitpid(pid_, &st, 0);
        close(stdout_);
        if (display_ != nullptr) XCloseDisplay(display_);
    }
    bool ok() const { return window_ != 0 && display_ != nullptr; }
    pid_t pid() const { return pid_; }

    // Everything the recorder received up to now: a marker sent after the run arrives after it.
    std::vector<Line> drain() {
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = window_;
        ev.xclient.message_type = XInternAtom(display_, "SORNEL_MARK", False);
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = ++marks_;
        XSendEvent(display_, window_, False, 0, &ev);
        XFlush(display_);
        std::vector<Line> lines;
        for (;;) {
            Line l = next(10000);
            if (l.f.empty()) {
                ADD_FAILURE() << "the recorder went silent";
                break;
            }
            if (l[0] == "mark" && std::stol(l[1]) == marks_) break;
            lines.push_back(l);
        }
        return lines;
    }

private:
    Line next(int timeoutMs) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            size_t nl = buffer_.find('\n');
            if (nl != std::string::npos) {
                Line l;
                std::istringstream words(buffer_.substr(0, nl));
                for (std::string w; words >> w;) l.f.push_back(w);
                buffer_.erase(0, nl + 1);
                return l;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return {};
            pollfd p{stdout_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buf[4096];
            ssize_t n = read(stdout_, buf, sizeof buf);
            if (n <= 0) return {};
            buffer_.append(buf, static_cast<size_t>(n));
        }
    }

    pid_t pid_ = 0;
    int stdin_ = -1;
    int stdout_ = -1;
    std::string buffer_;
    Display* display_ = nullptr;
    Window window_ = 0;
    long marks_ = 0;
};

RunResult runInput(const std::string& op, const nlohmann::json& args, int signal = 0, int signalAfterMs = 0) {
    RunOptions opts;
    opts.args = {op, args.dump()};
    opts.env["SORNEL_INPUT_DRY"] = std::nullopt;
    opts.signal = signal;
    opts.signalAfterMs = signalAfterMs;
    return runProgram(SORNEL_INPUT_BIN, opts);
}

nlohmann::json result(const RunResult& r) {
    EXPECT_EQ(r.err, "");
    return nlohmann::json::parse(r.out, nullptr, false);
}

// The text the recorder's key presses typed, in order.
std::string typedText(const std::vector<Line>& lines, bool wantSent) {
    std::string text;
    for (const Line& l : lines) {
        if (l[0] == "key" && l[1] == "press") {
            EXPECT_EQ(l[6], wantSent ? "1" : "0");
            text += unhex(l[5]);
        }
    }
    return text;
}

std::vector<Line> only(const std::vector<Line>& lines, const std::string& kind) {
    std::vector<Line> out;
    for (const Line& l : lines) {
        if (l[0] == kind) out.push_back(l);
    }
    return out;
}

struct ServerState {
    Display* d = XOpenDisplay(nullptr);
    ~ServerState() { XCloseDisplay(d); }
    std::vector<int> keysDown() const {
        char keys[32];
        XQueryKeymap(d, keys);
        std::vector<int> down;
        for (int i = 0; i < 256; ++i) {
            if ((keys[i / 8] >> (i % 8)) & 1) down.push_back(i);
        }
        return down;
    }
    unsigned int buttonsDown() const {
        Window root = 0, child = 0;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned int mask = 0;
        XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rx, &ry, &wx, &wy, &mask);
        return mask & (Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask);
    }
    std::vector<KeySym> keymap() const {
        int lo = 0, hi = 0, per = 0;
        XDisplayKeycodes(d, &lo, &hi);
        KeySym* syms = XGetKeyboardMapping(d, static_cast<KeyCode>(lo), hi - lo + 1, &per);
        std::vector<KeySym> out(syms, syms + (hi - lo + 1) * per);
        XFree(syms);
        return out;
    }
};

class DesktopEvents : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(recorder.ok()) << "the recorder window did not come up"; }
    Recorder recorder;
    ServerState server;
};

}  // namespace

TEST_F(DesktopEvents, TypedTextArrivesExactlyAndTheKeymapIsPutBack) {
    const std::vector<KeySym> before = server.keymap();
    // Keymap letters with and without Shift, Latin-1 and other accented letters, CJK, an emoji with
    // a skin tone, a combining sequence, tab and line break.
    // Backspace and Escape go to their own keys; a control character no key types is dropped.
    const std::string text = "Typed: Zoë & Ærø déjà 你好 €5 👍🏽 e\u0301!\tok\n~\b\x1b\x01";
    RunResult r = runInput("type", {{"text", text}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(result(r), (nlohmann::json{{"ok", true}, {"chars", 40}}));
    std::string expected = text.substr(0, text.size() - 1);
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
