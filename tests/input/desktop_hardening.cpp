// Several runs on one display at once, runs killed half-way, Caps Lock, the right-hand modifiers,
// and a display that stops answering or goes away in the middle of a run.
#include "desktop_recorder.h"

#include <X11/XKBlib.h>
#include <X11/keysym.h>

#include <map>
#include <set>
#include <thread>

#include "utf16.h"

namespace {

unsigned lockedMods(Display* d) {
    XkbStateRec st{};
    XkbGetState(d, XkbUseCoreKbd, &st);
    return st.locked_mods;
}

// A private X server of the test's own, to stop or kill under a run.
struct PrivateX {
    std::unique_ptr<ChildProcess> server;
    std::string display;
    PrivateX() {
        int fds[2];
        if (pipe(fds) != 0) return;
        closeOnExec(fds[0]);  // the write end is the server's, to tell its display number
        ChildOptions o;
        o.args = {"-displayfd", std::to_string(fds[1]), "-screen", "0", "640x480x24", "-noreset", "-nolisten", "tcp"};
        o.err = ChildOptions::Stream::Null;
        o.endGraceMs = 0;
        server = std::make_unique<ChildProcess>("Xvfb", o);
        close(fds[1]);
        std::string num;
        char c = 0;
        while (read(fds[0], &c, 1) == 1 && c != '\n') num += c;
        close(fds[0]);
        if (!num.empty()) display = ":" + num;
    }
    pid_t pid() const { return server->pid(); }
};

RunResult runOn(const std::string& display, const std::string& op, const nlohmann::json& args, int signal = 0,
                int afterMs = 0) {
    RunOptions opts;
    opts.args = {op, args.dump()};
    opts.env = {{"SORNEL_INPUT_DRY", std::nullopt}, {"DISPLAY", display}};
    opts.signal = signal;
    opts.signalAfterMs = afterMs;
    return runProgram(SORNEL_INPUT_BIN, opts);
}

}  // namespace

TEST_F(DesktopEvents, ConcurrentRunsEachTypeTheirTextExactly) {
    const std::vector<KeySym> before = server.keymap();
    // Each run has characters of its own (accents, CJK, emoji through spare keys; a capital and a
    // small letter on the keymap), so the recorder's stream can be split by run.
    const std::vector<std::string> alphabets = {"é你👍Aa", "ñ漢🎉Bb", "ö字🚀Cc", "ç好🌟Dd"};
    for (size_t runs : {2u, 4u}) {
        std::vector<std::string> texts;
        std::vector<std::unique_ptr<ChildProcess>> pids;
        for (size_t i = 0; i < runs; ++i) {
            std::string t;
            for (int k = 0; k < 8; ++k) t += alphabets[i];
            texts.push_back(t);
        }
        for (size_t i = 0; i < runs; ++i) pids.push_back(startInput("type", {{"text", texts[i]}}));
        for (auto& p : pids) EXPECT_EQ(p->wait().code(), 0);
        std::u32string typed = sornel::codePoints(typedText(recorder.drain(), false));
        for (size_t i = 0; i < runs; ++i) {
            std::u32string mine = sornel::codePoints(alphabets[i]);
            std::u32string got;
            for (char32_t cp : typed) {
                if (mine.find(cp) != std::u32string::npos) got += cp;
            }
            EXPECT_TRUE(got == sornel::codePoints(texts[i])) << runs << " runs, run " << i;
        }
        EXPECT_EQ(typed.size(), runs * sornel::codePoints(texts[0]).size()) << runs << " runs";
        EXPECT_EQ(server.keymap(), before) << runs << " runs";
    }
}

TEST_F(DesktopEvents, SpareKeysOfAKilledRunAreReclaimedAndNothingIsLost) {
    const std::vector<KeySym> before = server.keymap();
    std::string longText;
    for (int i = 0; i < 40; ++i) longText += "é€ñ你ÆЖ";
    auto victim = startInput("type", {{"text", longText}});
    usleep(400 * 1000);
    victim->signal(SIGKILL);
    victim->wait();
    recorder.drain();
    ASSERT_NE(server.keymap(), before) << "the killed run had bound no spare key yet";

    // The next run types through them (they are old enough to take) and then puts every one back.
    RunResult r = runInput("type", {{"text", "aЖéb"}});
    EXPECT_EQ(result(r), (nlohmann::json{{"ok", true}, {"chars", 4}}));
    EXPECT_EQ(typedText(recorder.drain(), false), "aЖéb");
    EXPECT_EQ(server.keymap(), before);
}

TEST_F(DesktopEvents, LayoutLookupIgnoresAnotherRunsSpareKey) {
    // Another (live) run has "é" bound on the spare keycode 97 (macOS key 94): its marker is the
    // recorder's window, which is alive.
    Display* d = server.d;
    const std::vector<KeySym> before = server.keymap();
    int per = 0;
    KeySym* row = XGetKeyboardMapping(d, 97, 1, &per);
    bool spare = true;
    for (int i = 0; i < per; ++i) spare = spare && row[i] == NoSymbol;
    XFree(row);
    ASSERT_TRUE(spare) << "keycode 97 is not a spare on this keymap";
    KeySym eacute[2] = {XK_eacute, XK_eacute};
    XChangeKeyboardMapping(d, 97, 2, eacute, 1);
    Atom marks = XInternAtom(d, "_SORNEL_INPUT_SPARES", False);
    long words[4] = {97, static_cast<long>(XRootWindow(d, 0)), 0, XK_eacute};
    XChangeProperty(d, XRootWindow(d, 0), marks, XA_INTEGER, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(words), 4);
    XSync(d, False);

    RunResult lookup = runInput("keycode", {{"char", "é"}});
    EXPECT_EQ(lookup.status, 1);
    EXPECT_EQ(result(lookup)["code"], "no-key");
    RunResult key = runInput("key", {{"char", "é"}});
    EXPECT_EQ(key.status, 1);
    EXPECT_EQ(result(key)["code"], "no-key");
    EXPECT_TRUE(only(recorder.drain(), "key").empty());

    // Typing "é" meanwhile may use that binding but must not take the key away from its owner.
    RunResult typed = runInput("type", {{"text", "éa"}});
    EXPECT_EQ(result(typed)["chars"], 2);
    EXPECT_EQ(typedText(recorder.drain(), false), "éa");

    XDeleteProperty(d, XRootWindow(d, 0), marks);
    KeySym none[2] = {NoSymbol, NoSymbol};
    XChangeKeyboardMapping(d, 97, 2, none, 1);
    XSync(d, False);
    EXPECT_EQ(server.keymap(), before);
}

TEST_F(DesktopEvents, CapsLockChangesNeitherTypedTextNorKeysAndStaysOn) {
    Display* d = server.d;
    XkbLockModifiers(d, XkbUseCoreKbd, LockMask, LockMask);
    XSync(d, False);
    ASSERT_NE(lockedMods(d) & LockMask, 0u);

    RunResult typed = runInput("type", {{"text", "Hello World 123 é"}});
    EXPECT_EQ(result(typed)["chars"], 17);
    RunResult key = runInput("key", {{"char", "a"}});
    EXPECT_EQ(result(key)["code"], 0);
    std::vector<Line> lines = recorder.drain();
    // Clients see no Caps Lock on these keys, so they type exactly what was asked.
    for (const Line& l : only(lines, "key")) {
        if (l[1] == "press" && l[5] != "-") {
            EXPECT_EQ(std::stoul(l[3]) & LockMask, 0u) << l[4];
        }
    }
    EXPECT_EQ(typedText(lines, false), "Hello World 123 éa");
    EXPECT_NE(lockedMods(d) & LockMask, 0u) << "the user's Caps Lock was turned off";

    XkbLockModifiers(d, XkbUseCoreKbd, LockMask, 0);
    XSync(d, False);
}

TEST_F(DesktopEvents, RightHandModifiersAndCapsLockAreRealKeys) {
    Display* d = server.d;
    // macOS code: X keycode (evdev + 8).
    const std::map<int, int> xcode = {{54, 134}, {57, 66}, {60, 62}, {61, 108}, {62, 105}};
    RunResult hold = runInput("hold", {{"codes", {54, 60, 61, 62}}, {"ms", 20}});
    EXPECT_EQ(hold.status, 0);
    std::vector<std::string> seen;
    for (const Line& l : only(recorder.drain(), "key")) seen.push_back(l[1] + " " + l[2]);
    EXPECT_EQ(seen, (std::vector<std::string>{"press 134", "press 62", "press 108", "press 105", "release 105",
                                              "release 108", "release 62", "release 134"}));

    for (int code : {60, 57}) {
        RunResult key = runInput("key", {{"code", code}});
        EXPECT_EQ(result(key)["code"], code);
        seen.clear();
        for (const Line& l : only(recorder.drain(), "key")) seen.push_back(l[1] + " " + l[2]);
        std::string kc = std::to_string(xcode.at(code));
        EXPECT_EQ(seen, (std::vector<std::string>{"press " + kc, "release " + kc})) << code;
    }
    // Caps Lock pressed through "key" toggles the lock, as the key does; put it back.
    EXPECT_NE(lockedMods(d) & LockMask, 0u);
    runInput("key", {{"code", 57}});
    recorder.drain();
    EXPECT_EQ(lockedMods(d) & LockMask, 0u);
    EXPECT_TRUE(server.keysDown().empty());
}

TEST(DisplayTrouble, ALostDisplayFailsTheRunAndASilentOneToo) {
    std::string text(400, 'x');
    {
        PrivateX x;
        ASSERT_FALSE(x.display.empty()) << "no private Xvfb";
        pid_t xpid = x.pid();
        std::thread killer([xpid] {
            usleep(300 * 1000);
            kill(xpid, SIGKILL);
        });
        RunResult r = runOn(x.display, "type", {{"text", text}});
        killer.join();
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "{\"ok\":false,\"code\":\"failed\",\"error\":\"the connection to the display was lost\"}\n");
    }
    {
        PrivateX x;
        ASSERT_FALSE(x.display.empty()) << "no private Xvfb";
        pid_t xpid = x.pid();
        std::thread stopper([xpid] {
            usleep(300 * 1000);
            kill(xpid, SIGSTOP);
        });
        RunResult r = runOn(x.display, "type", {{"text", text}});
        stopper.join();
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "{\"ok\":false,\"code\":\"failed\",\"error\":\"the display did not answer within 5 seconds\"}\n");
        EXPECT_LT(r.elapsedMs, 9000);

        // Stopped while it waits for the silent display: the stop line at once.
        RunResult stopped = runOn(x.display, "type", {{"text", text}}, SIGTERM, 1500);
        EXPECT_EQ(stopped.status, 3);
        EXPECT_EQ(stopped.out, "{\"ok\":false,\"code\":\"stopped\",\"error\":\"stopped before it finished\"}\n");
        EXPECT_LT(stopped.elapsedMs, 3000);
    }
}
