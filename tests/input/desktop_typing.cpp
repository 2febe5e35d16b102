// Typed text reaching applications that translate their keys late (a busy application reading
// each key press 10-30 ms after the last), with and without _NET_WM_PING, in a second layout
// group, and from several runs at once; and how often a run changes the keymap.
#include "desktop_recorder.h"

#include <X11/XKBlib.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <map>
#include <memory>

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
    // Each run has characters of its own, so that one run's characters coming out as another's
    // show in the counts.
    const std::vector<std::string> alphabets = {"éñüß你", "ЖЩЯЮ好", "ΩΔΨΣ界", "ĉĝĥĵ日", "ąęłż本", "ğışç語",
                                                "ŵŷẁẃ한", "øåæð국"};
    std::map<char32_t, int> want;
    std::vector<std::unique_ptr<ChildProcess>> runs;
    size_t total = 0;
    for (const std::string& a : alphabets) {
        std::string text;
        for (int k = 0; k < 8; ++k) text += a;
        for (char32_t cp : sornel::codePoints(text)) ++want[cp];
        total += sornel::codePoints(text).size();
        runs.push_back(startInput("type", {{"text", text}}));
    }
    for (auto& run : runs) EXPECT_EQ(run->wait().code(), 0);
    std::u32string got = reader.text(total, 60000);
    std::map<char32_t, int> seen;
    for (char32_t cp : got) ++seen[cp];
    EXPECT_EQ(seen, want) << printable(got);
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
