// Typed text reaching applications that translate their keys late (a busy application reading
// each key press 10-30 ms after the last), with and without _NET_WM_PING, in a second layout
// group, and from several runs at once; and how often a run changes the keymap. The same in real
// applications: a GTK text view slow to handle its keys, xterm; the third and fourth groups.
#include "desktop_recorder.h"

#include <X11/XKBlib.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string_view>

#include "utf16.h"

namespace {

// Our X application in its key-reading mode, as a child process; it ends when its input closes.
class SlowReader {
public:
    explicit SlowReader(std::vector<std::string> options) : child_(XAPP_BIN, childOptions(std::move(options))) {
        std::istringstream ready(child_.line(10000));
        std::string word;
        unsigned long pid = 0;
        ready >> word >> pid >> window_;
        if (word != "ready") window_ = 0;
        display_ = XOpenDisplay(nullptr);
        if (display_ != nullptr && window_ != 0) {
            XRaiseWindow(display_, window_);
            XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
            XSync(display_, False);
        }
    }
    ~SlowReader() {
        if (display_ != nullptr) XCloseDisplay(display_);
    }
    bool ok() const { return window_ != 0 && display_ != nullptr; }

    // The text of the next `count` key presses that type a character (waiting up to timeoutMs for them all).
    std::u32string text(size_t count, int timeoutMs) {
        std::u32string out;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (out.size() < count) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            std::string l = child_.line(static_cast<int>(std::max<long>(left.count(), 0)));
            if (l.empty()) break;
            unsigned long sym = std::stoul(l.substr(4), nullptr, 16);
            // Modifier keys (Shift for a second level) type nothing.
            if (sym >= 0xffe1 && sym <= 0xffee) continue;
            char32_t cp = xkb_keysym_to_utf32(static_cast<xkb_keysym_t>(sym));
            out += cp == 0 ? U'\uFFFD' : cp;
        }
        return out;
    }

private:
    static ChildOptions childOptions(std::vector<std::string> options) {
        ChildOptions o;
        o.args = {"--keys"};
        o.args.insert(o.args.end(), options.begin(), options.end());
        o.args.push_back("normal:600x400+10+10");
        o.in = ChildOptions::Stream::Pipe;
        o.endGraceMs = 10000;
        return o;
    }

    ChildProcess child_;
    Display* display_ = nullptr;
    unsigned long window_ = 0;
};

std::string printable(const std::u32string& s) {
    std::string out;
    for (char32_t cp : s) {
        char buf[8] = {};
        if (xkb_keysym_to_utf8(cp < 0x100 ? cp : 0x01000000 | cp, buf, sizeof buf) > 0) out += buf;
    }
    return out;
}

// Accented Latin, Greek, Cyrillic, CJK, Hangul, emoji (one with a skin tone), a combining mark.
const std::string kMixed =
    "Zoë déjà vu — naïve façade, Ærø; 你好世界，日本語のテキスト 한국어 👍🏽🎉🚀 Ωμέγα Жизнь ĉiuĵaŭde e\u0301!";

// How many times each character occurs.
std::map<char32_t, int> characterCounts(std::u32string_view text) {
    std::map<char32_t, int> counts;
    for (char32_t cp : text) ++counts[cp];
    return counts;
}

// Eight "type" runs started at once, each with characters of its own, so that one run's characters
// coming out as another's show in the counts.
struct ConcurrentRuns {
    std::vector<std::unique_ptr<ChildProcess>> runs;
    std::map<char32_t, int> want;  // what they type together
    size_t characters = 0;
    size_t bytes = 0;
};

ConcurrentRuns startConcurrentRuns() {
    const std::vector<std::string> alphabets = {"éñüß你", "ЖЩЯЮ好", "ΩΔΨΣ界", "ĉĝĥĵ日", "ąęłż本", "ğışç語",
                                                "ŵŷẁẃ한", "øåæð국"};
    ConcurrentRuns c;
    for (const std::string& a : alphabets) {
        std::string text;
        for (int k = 0; k < 8; ++k) text += a;
        const std::u32string cps = sornel::codePoints(text);
        for (char32_t cp : cps) ++c.want[cp];
        c.characters += cps.size();
        c.bytes += text.size();
        c.runs.push_back(startInput("type", {{"text", text}}));
    }
    return c;
}

}  // namespace

TEST(SlowReaders, TextArrivesExactlyWithPingWithQuietTimeAndInASecondGroup) {
    ServerState server;
    const std::u32string want = sornel::codePoints(kMixed);
    struct Case {
        std::vector<std::string> options;
        const char* layout;  // setxkbmap layouts; the last group is locked
        std::string text;
    };
    const Case cases[] = {
        {{"--slow", "30", "--ping"}, "us", kMixed},
        {{"--slow", "10"}, "us", kMixed},
        // Cyrillic is on the second group's own keys; Latin letters are not.
        {{"--slow", "30", "--ping"}, "us,ru", kMixed + " Съешь же ещё этих мягких французских булок quick brown fox"},
    };
    for (const Case& c : cases) {
        std::string setxkbmap = std::string("setxkbmap -layout ") + c.layout;
        ASSERT_EQ(std::system(setxkbmap.c_str()), 0);
        XkbLockGroup(server.d, XkbUseCoreKbd, std::string(c.layout).find(',') != std::string::npos ? 1 : 0);
        XSync(server.d, False);
        const std::vector<KeySym> before = server.keymap();
        SlowReader reader(c.options);
        ASSERT_TRUE(reader.ok());
        RunResult r = runInput("type", {{"text", c.text}});
        EXPECT_EQ(r.status, 0) << r.out;
        const std::u32string expected = sornel::codePoints(c.text);
        std::u32string got = reader.text(expected.size(), 30000);
        EXPECT_EQ(printable(got), c.text) << c.options.size() << " options, layout " << c.layout;
        EXPECT_EQ(server.keymap(), before) << c.layout;
        EXPECT_TRUE(server.keysDown().empty());
    }
    XkbLockGroup(server.d, XkbUseCoreKbd, 0);
    XSync(server.d, False);
    ASSERT_EQ(std::system("setxkbmap -layout us"), 0);
}

TEST(SlowReaders, ConcurrentRunsDeliverEveryCharacterOfEveryRun) {
    ServerState server;
    const std::vector<KeySym> before = server.keymap();
    SlowReader reader({"--slow", "2", "--ping"});
    ASSERT_TRUE(reader.ok());
    ConcurrentRuns c = startConcurrentRuns();
    for (auto& run : c.runs) EXPECT_EQ(run->wait().code(), 0);
    std::u32string got = reader.text(c.characters, 60000);
    EXPECT_EQ(characterCounts(got), c.want) << printable(got);
    EXPECT_EQ(server.keymap(), before);
}

TEST_F(DesktopEvents, ARunChangesTheKeymapOncePerBatchAndOnceToPutItBack) {
    // Spare keycodes: no symbol and no modifier.
    int spares = 0;
    {
        int lo = 0, hi = 0, per = 0;
        XDisplayKeycodes(server.d, &lo, &hi);
        KeySym* syms = XGetKeyboardMapping(server.d, static_cast<KeyCode>(lo), hi - lo + 1, &per);
        XModifierKeymap* mods = XGetModifierMapping(server.d);
        for (int kc = lo; kc <= hi; ++kc) {
            bool empty = true;
            for (int i = 0; i < per; ++i) empty = empty && syms[(kc - lo) * per + i] == NoSymbol;
            bool modifier = false;
            for (int i = 0; i < 8 * mods->max_keypermod; ++i) modifier = modifier || mods->modifiermap[i] == kc;
            if (empty && !modifier) ++spares;
        }
        XFreeModifiermap(mods);
        XFree(syms);
    }
    ASSERT_GT(spares, 4);
    runInput("type", {{"text", "a"}});  // the server's keyboard is the XTest one from now on
    recorder.drain();
    // Fewer distinct characters than spares, many times over: one change, one restore.
    std::string few = "éüöäß你好ЖЩ";
    std::string text;
    for (int k = 0; k < 10; ++k) text += few;
    EXPECT_EQ(result(runInput("type", {{"text", text}}))["chars"], 90);
    std::vector<Line> lines = recorder.drain();
    EXPECT_EQ(typedText(lines, false), text);
    EXPECT_EQ(only(lines, "mapping").size(), 2u);
    // Three times as many distinct characters as spares, each once: one change per batch.
    std::u32string many;
    for (char32_t cp = 0x4E00; many.size() < static_cast<size_t>(3 * spares); ++cp) many += cp;
    const std::string manyText = printable(many);
    EXPECT_EQ(result(runInput("type", {{"text", manyText}}))["chars"], 3 * spares);
    lines = recorder.drain();
    EXPECT_EQ(typedText(lines, false), manyText);
    EXPECT_LE(only(lines, "mapping").size(), 4u);
}

// ---- real applications: a GTK text view, xterm ----

namespace {

// Our GTK text view (tests/desktop/gtk_text.py) as a child process; it ends when its input closes.
class GtkTextView {
public:
    explicit GtkTextView(int slowMs, const std::string& stall = "0:0")
        : child_("/usr/bin/python3", childOptions(slowMs, stall)) {
        std::istringstream ready(child_.line(20000));
        std::string word;
        unsigned long pid = 0, window = 0;
        ready >> word >> pid >> window;
        // The focus goes to it whatever the pointer's place and earlier windows left behind.
        display_ = XOpenDisplay(nullptr);
        ok_ = word == "ready" && window != 0 && display_ != nullptr;
        if (ok_) {
            XRaiseWindow(display_, window);
            XSetInputFocus(display_, window, RevertToParent, CurrentTime);
            XSync(display_, False);
        }
    }
    ~GtkTextView() {
        if (display_ != nullptr) XCloseDisplay(display_);
    }
    bool ok() const { return ok_; }
    pid_t pid() const { return child_.pid(); }

    std::string text() {
        child_.write("text\n");
        auto j = nlohmann::json::parse(child_.line(10000), nullptr, false);
        return j.is_object() && j["text"].is_string() ? j["text"].get<std::string>() : "";
    }

private:
    static ChildOptions childOptions(int slowMs, const std::string& stall) {
        ChildOptions o;
        o.args = {GTK_TEXT_SCRIPT, "--slow", std::to_string(slowMs), "--stall", stall};
        o.in = ChildOptions::Stream::Pipe;  // it ends when its input closes
        o.endGraceMs = 10000;
        return o;
    }

    ChildProcess child_;
    bool ok_ = false;
    Display* display_ = nullptr;
};

// xterm running cat in raw mode, which appends every byte the terminal sends to a file.
class Xterm {
public:
    Xterm() {
        char dir[] = "/tmp/sornel-xterm-XXXXXX";
        dir_ = mkdtemp(dir) != nullptr ? dir : "";
        out_ = dir_ + "/typed";
        const std::string idFile = dir_ + "/window";
        const std::string script = "stty raw -echo; echo $WINDOWID > " + idFile + ".new; mv " + idFile + ".new " +
                                   idFile + "; exec cat >> " + out_;
        ChildOptions o;
        o.args = {"-u8", "-geometry", "80x24+0+0", "-e", "sh", "-c", script};
        o.env["LC_ALL"] = "C.UTF-8";
        o.out = ChildOptions::Stream::Inherit;
        o.err = ChildOptions::Stream::Null;
        o.endGraceMs = 0;
        o.endSignal = SIGTERM;
        child_ = std::make_unique<ChildProcess>("xterm", o);
        // The shell says which window is the terminal's once raw mode is on.
        for (int i = 0; i < 200 && window_ == 0; ++i) {
            std::ifstream id(idFile);
            id >> window_;
            if (window_ == 0) usleep(50000);
        }
        display_ = XOpenDisplay(nullptr);
        if (display_ != nullptr && window_ != 0) {
            XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
            XSync(display_, False);
        }
    }
    ~Xterm() {
        child_.reset();
        if (display_ != nullptr) XCloseDisplay(display_);
        std::filesystem::remove_all(dir_);
    }
    bool ok() const { return window_ != 0 && display_ != nullptr; }

    std::string text() {
        std::ifstream f(out_, std::ios::binary);
        std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        return s;
    }

private:
    std::unique_ptr<ChildProcess> child_;
    std::string dir_, out_;
    unsigned long window_ = 0;
    Display* display_ = nullptr;
};

// The application's text once it has `bytes` bytes beyond `before`, or nothing changed for 3 s.
template <typename App>
std::string settledText(App& app, size_t before, size_t bytes) {
    std::string last;
    auto lastChange = std::chrono::steady_clock::now();
    const auto start = lastChange;
    for (;;) {
        std::string t = app.text();
        t = t.size() > before ? t.substr(before) : "";
        const auto now = std::chrono::steady_clock::now();
        if (t != last) {
            last = t;
            lastChange = now;
        }
        if (last.size() >= bytes || now - lastChange > std::chrono::seconds(3) || now - start > std::chrono::seconds(120)) {
            return last;
        }
        usleep(100000);
    }
}

// Locks the XKB group (0-based) after setting the layouts.
void useLayouts(Display* d, const std::string& layouts, int group) {
    ASSERT_EQ(std::system(("setxkbmap -layout " + layouts).c_str()), 0);
    XkbLockGroup(d, XkbUseCoreKbd, static_cast<unsigned int>(group));
    XSync(d, False);
}

// Counts the keymap changes the server announces (XKB map notifications).
class KeymapChanges {
public:
    KeymapChanges() {
        int opcode = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
        if (d_ != nullptr && XkbQueryExtension(d_, &opcode, &base_, &error, &major, &minor)) {
            XkbSelectEvents(d_, XkbUseCoreKbd, XkbMapNotifyMask, XkbMapNotifyMask);
        }
        count();
    }
    ~KeymapChanges() { XCloseDisplay(d_); }
    // Those since the last call.
    int count() {
        XSync(d_, False);
        int n = 0;
        while (XPending(d_) > 0) {
            XEvent ev;
            XNextEvent(d_, &ev);
            if (ev.type == base_ && reinterpret_cast<XkbEvent*>(&ev)->any.xkb_type == XkbMapNotify) ++n;
        }
        return n;
    }

private:
    Display* d_ = XOpenDisplay(nullptr);
    int base_ = -1;
};

}  // namespace

TEST(RealApplications, AGtkViewSpending30MsPerKeyGetsExactTextInOneAndTwoGroups) {
    ServerState server;
    const std::string cyrillic = " Съешь же ещё этих мягких французских булок";
    // A long queue of keys before the first rebinding: the view is seconds behind when it comes.
    std::string backlog;
    for (int k = 0; k < 3; ++k) backlog += "The quick brown fox jumps over the lazy dog. ";
    std::u32string cjk;
    for (char32_t cp = 0x4E00; cp < 0x4E00 + 40; ++cp) cjk += cp;
    backlog += printable(cjk);
    struct Case {
        const char* layouts;
        int group;
        std::string text;
        std::string stall = "0:0";  // a pause of MS ms before the Nth key press
    };
    const Case cases[] = {
        {"us", 0, kMixed},
        // Several seconds without an answer to any ping, halfway through the first batch.
        {"us", 0, kMixed, "6000:10"},
        {"us", 0, kMixed + cyrillic},
        {"us", 0, backlog},
        // Latin letters are not on the second group's keys: even ASCII goes through spare keys.
        {"us,ru", 1, kMixed + cyrillic + " quick brown fox"},
        {"us,ru", 1, "The quick brown fox jumps over the lazy dog " + kMixed},
    };
    for (const Case& c : cases) {
        useLayouts(server.d, c.layouts, c.group);
        const std::vector<KeySym> before = server.keymap();
        GtkTextView view(30, c.stall);
        ASSERT_TRUE(view.ok());
        RunResult r = runInput("type", {{"text", c.text}});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(settledText(view, 0, c.text.size()), c.text) << c.layouts << ", pause " << c.stall;
        EXPECT_EQ(server.keymap(), before) << c.layouts;
        EXPECT_TRUE(server.keysDown().empty());
    }
    useLayouts(server.d, "us", 0);
}

TEST(RealApplications, EightRunsAtOnceIntoASlowGtkViewDeliverEveryCharacter) {
    ServerState server;
    GtkTextView view(30);
    ASSERT_TRUE(view.ok());
    ConcurrentRuns c = startConcurrentRuns();
    for (auto& run : c.runs) EXPECT_EQ(run->wait().code(), 0);
    const std::string got = settledText(view, 0, c.bytes);
    EXPECT_EQ(characterCounts(sornel::codePoints(got)), c.want) << got;
}

TEST(RealApplications, XtermGetsExactTextInOneAndTwoGroups) {
    ServerState server;
    const std::string ascii = "The quick brown fox jumps over the lazy dog; 0123456789 ^`~ {[(<>)]} @#$%&*";
    for (auto [layouts, group] : {std::pair{"us", 0}, std::pair{"us,ru", 1}}) {
        useLayouts(server.d, layouts, group);
        Xterm term;
        ASSERT_TRUE(term.ok());
        for (const std::string& text : {ascii, kMixed}) {
            const size_t before = term.text().size();
            RunResult r = runInput("type", {{"text", text}});
            EXPECT_EQ(r.status, 0) << r.out;
            EXPECT_EQ(settledText(term, before, text.size()), text) << layouts;
        }
    }
    useLayouts(server.d, "us", 0);
}

TEST(RealApplications, TheThirdAndFourthGroupsTypeTheirOwnKeysWithoutAKeymapChange) {
    ServerState server;
    struct Case {
        int group;
        std::string text;
    };
    // German and French letters on their own keys (with Shift for capitals), and ASCII they share.
    const Case cases[] = {
        {2, "Grüße aus Köln: Äpfel, Öl, Übermaß zyZY"},
        {3, "Où est la forme ? çà et là, aéèù AZERTY"},
    };
    for (const Case& c : cases) {
        useLayouts(server.d, "us,ru,de,fr", c.group);
        GtkTextView view(0);
        ASSERT_TRUE(view.ok());
        KeymapChanges changes;
        RunResult r = runInput("type", {{"text", c.text}});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(settledText(view, 0, c.text.size()), c.text) << "group " << c.group + 1;
        EXPECT_EQ(changes.count(), 0) << "group " << c.group + 1;
    }
    useLayouts(server.d, "us", 0);
}

TEST(RealApplications, AViewThatStopsAnsweringPingsCostsOneLongWaitPerRun) {
    ServerState server;
    const std::vector<KeySym> before = server.keymap();
    GtkTextView view(0);
    ASSERT_TRUE(view.ok());
    // Four batches of spare keys into a view that has stopped (it lists _NET_WM_PING): the first
    // change waits for it in vain, the later ones only briefly. (Once it runs again it reads the
    // keys with the keymap put back: a stopped application cannot get its text.)
    std::u32string cjk;
    for (char32_t cp = 0x4E00; cp < 0x4E00 + 70; ++cp) cjk += cp;
    kill(view.pid(), SIGSTOP);
    RunResult r = runInput("type", {{"text", printable(cjk)}});
    kill(view.pid(), SIGCONT);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_GT(r.elapsedMs, 9000);
    EXPECT_LT(r.elapsedMs, 25000);
    EXPECT_EQ(server.keymap(), before);
}
