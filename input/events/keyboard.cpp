/*
 * Presses chords, types text and holds keys by posting key events. runKey goes through pressChord,
 * and so does typeText for line breaks and tabs; modsDown and modsUp do the modifier part alone,
 * around mouse operations. Keys sent through keyDown stay listed in downKeys until keyUp or
 * releaseAll takes them out, which is what lets an interrupted chord be undone.
 */
#include <algorithm>
#include <cmath>

#include "events/events.h"

void pressChord(uint16_t code, uint64_t flags, std::optional<int32_t> pid) {
    // Each modifier goes down carrying the bits of those already down, as a real keyboard reports.
    uint64_t held = 0;
    std::vector<Modifier> pressed;
    for (const Modifier& m : MODIFIERS) {
        if ((flags & m.flag) == 0) continue;
        held |= m.flag;
        keyDown(m.code, held, pid);
        pressed.push_back(m);
    }
    keyDown(code, flags, pid);
    // A stop skips only the 8 ms hold; the key and its modifiers still go up below.
    if (stopRequested == 0) sleepMicros(8000);
    keyUp(code, flags, pid);
    // Last pressed goes up first, and its bit is cleared before its event is posted. With two
    // modifiers down, the first release still carries the other's bit and the second carries
    // neither.
    for (auto it = pressed.rbegin(); it != pressed.rend(); ++it) {
        held &= ~it->flag;
        keyUp(it->code, held, pid);
    }
}

// "\r\n" is a single grapheme cluster, so such a line end is one key press and one counted
// character.
static bool isLineBreak(std::u16string_view c) { return c == u"\n" || c == u"\r\n" || c == u"\r"; }

int64_t typeText(const std::string& text, std::optional<int32_t> pid) {
    const std::u16string units = toUtf16(text);
    if (!DRY) plat::announceText(units);
    int64_t count = 0;
    for (std::u16string_view ch : graphemeClusters(units)) {
        if (stopRequested != 0) stopNow();
        if (isLineBreak(ch)) {
            pressChord(36, 0, pid);
        } else if (ch == u"\t") {
            pressChord(48, 0, pid);
        } else {
            // The whole character travels in one pair, however many code units it has.
            std::optional<Event> down = key(0, true, 0);
            // The text must be set on the events before posting, so this pair bypasses keyDown and
            // never enters downKeys. No stop check comes between the two posts.
            std::optional<Event> up = key(0, false, 0);
            if (!down || !up) continue;
            down->unicode = ch;
            up->unicode = ch;
            post(down, pid);
            post(up, pid);
        }
        ++count;
        if (stopRequested == 0) sleepMicros(3000);
    }
    return count;
}

// The caller must hand the result to modsUp, or the modifiers stay down. The pause is spent only
// when something was pressed.
std::vector<Modifier> modsDown() {
    uint64_t held = 0;
    std::vector<Modifier> pressed;
    for (const Modifier& m : MODIFIERS) {
        if ((mouseFlags & m.flag) == 0) continue;
        held |= m.flag;
        keyDown(m.code, held, std::nullopt);
        pressed.push_back(m);
    }
    if (!pressed.empty()) sornel::pause(20);
    return pressed;
}

void modsUp(const std::vector<Modifier>& pressed) {
    uint64_t held = mouseFlags;
    for (auto it = pressed.rbegin(); it != pressed.rend(); ++it) {
        held &= ~it->flag;
        keyUp(it->code, held, std::nullopt);
    }
}

Json runType() {
    requirePosting();
    int64_t count = typeText(str("text"), targetPid());
    return withDryReport(Json{{"ok", true}, {"chars", count}});
}

Json runKey() {
    requirePosting();
    int64_t flags = std::max<int64_t>(intArg("flags", 0), 0);
    std::string ch = str("char");
    std::optional<uint16_t> code;
    if (!ch.empty()) code = keycodeForChar(ch);
    // code is the fallback, used when char is empty or no key on the layout types it.
    if (!code) {
        std::optional<double> c = num("code");
        // The range is tested before truncation: 127.9 passes as 127, but -0.5 is refused.
        if (!c || !std::isfinite(*c) || *c < 0 || *c >= 128) {
            fail("no-key", "no key code for this chord on the current keyboard layout");
        }
        code = static_cast<uint16_t>(std::trunc(*c));
    }
    pressChord(*code, static_cast<uint64_t>(flags), targetPid());
    return Json{{"ok", true}, {"code", *code}};
}

Json runHold() {
    requirePosting();
    std::vector<uint16_t> codes;
    if (auto it = args.find("codes"); it != args.end() && it->is_array()) {
        for (const Json& v : *it) {
            std::optional<double> n = jsonNumber(v);
            if (!n) continue;
            // Truncation comes first here, so -0.5 counts as key 0 and 127.9 as 127; entries out
            // of range are dropped.
            double t = std::trunc(*n);
            if (t >= 0 && t <= 127) codes.push_back(static_cast<uint16_t>(t));
        }
    }
    if (codes.empty()) fail("bad-args", "hold needs key codes");
    uint64_t flags = static_cast<uint64_t>(std::max<int64_t>(intArg("flags", 0), 0));
    int64_t ms = std::clamp<int64_t>(intArg("ms", 500), 20, 10000);
    uint64_t held = 0;
    for (uint16_t code : codes) {
        uint64_t modifierFlag = 0;
        for (const Modifier& m : MODIFIERS) {
            if (m.code == code) {
                modifierFlag = m.flag;
                break;
            }
        }
        // Modifiers gather their bits in held, in the order the codes are listed. Other keys carry
        // the flags argument instead, whatever modifiers are already down.
        if (modifierFlag != 0) {
            held |= modifierFlag;
            keyDown(code, held, std::nullopt);
        } else {
            keyDown(code, flags, std::nullopt);
        }
    }
    sornel::pause(static_cast<double>(ms));
    checkStop();
    releaseAll();
    return withDryReport(Json{{"ok", true}, {"ms", ms}});
}

void opType() { succeed(runType()); }
void opKey() { succeed(runKey()); }
void opHold() { succeed(runHold()); }
