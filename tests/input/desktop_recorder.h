// The desktop tests' helpers: the recorder window as a child process, runs of the program against
// the display, and the X server's key, button and keymap state.
// gtest and the JSON library come before Xlib, whose macros (None, Bool) clash with them.
#pragma once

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
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"

struct Line {
    std::vector<std::string> f;  // fields
    const std::string& operator[](size_t i) const { return f.at(i); }
};

inline std::string unhex(const std::string& h) {
    if (h == "-") return "";
    std::string out;
    for (size_t i = 0; i + 1 < h.size(); i += 2) out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    return out;
}

// The recorder as a child process; its standard input stays open while it should run.
class Recorder {
public:
    Recorder() : child_(XRECORDER_BIN, options()) {
        display_ = XOpenDisplay(nullptr);
        Line ready = next(10000);
        if (ready.f.size() == 3 && ready[0] == "ready") window_ = std::stoul(ready[1]);
    }
    ~Recorder() {
        if (display_ != nullptr) XCloseDisplay(display_);
    }
    bool ok() const { return window_ != 0 && display_ != nullptr; }
    pid_t pid() const { return child_.pid(); }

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
    static ChildOptions options() {
        ChildOptions o;
        o.in = ChildOptions::Stream::Pipe;  // it ends when its input closes
        o.endGraceMs = 10000;
        return o;
    }
    Line next(int timeoutMs) {
        Line l;
        std::istringstream words(child_.line(timeoutMs));
        for (std::string w; words >> w;) l.f.push_back(w);
        return l;
    }

    ChildProcess child_;
    Display* display_ = nullptr;
    Window window_ = 0;
    long marks_ = 0;
};

inline RunResult runInput(const std::string& op, const nlohmann::json& args, int signal = 0, int signalAfterMs = 0) {
    RunOptions opts;
    opts.args = {op, args.dump()};
    opts.env["SORNEL_INPUT_DRY"] = std::nullopt;
    opts.signal = signal;
    opts.signalAfterMs = signalAfterMs;
    return runProgram(SORNEL_INPUT_BIN, opts);
}

// A run the test does not wait for; it ends with the returned object.
inline std::unique_ptr<ChildProcess> startInput(const std::string& op, const nlohmann::json& args) {
    ChildOptions o;
    o.args = {op, args.dump()};
    o.env["SORNEL_INPUT_DRY"] = std::nullopt;
    o.out = ChildOptions::Stream::Null;
    return std::make_unique<ChildProcess>(SORNEL_INPUT_BIN, o);
}

inline nlohmann::json result(const RunResult& r) {
    EXPECT_EQ(r.err, "");
    return nlohmann::json::parse(r.out, nullptr, false);
}

// The text the recorder's key presses typed, in order.
inline std::string typedText(const std::vector<Line>& lines, bool wantSent) {
    std::string text;
    for (const Line& l : lines) {
        if (l[0] == "key" && l[1] == "press") {
            EXPECT_EQ(l[6], wantSent ? "1" : "0");
            text += unhex(l[5]);
        }
    }
    return text;
}

inline std::vector<Line> only(const std::vector<Line>& lines, const std::string& kind) {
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

