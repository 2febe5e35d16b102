#include "typing.h"

#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <xkbcommon/xkbcommon.h>

#include <chrono>
#include <ctime>
#include <map>
#include <vector>

#include "x11.h"

namespace {

using Clock = std::chrono::steady_clock;

// A spare keycode rebound or restored sooner than this after its key event makes toolkits that
// read the keymap lazily (GTK) look up the new binding and type the wrong character or none.
constexpr auto kRebindAfter = std::chrono::milliseconds(20);

struct KeyPlace {
    KeyCode code = 0;
    bool shift = false;
};

struct Spare {
    KeyCode code = 0;
    KeySym bound = NoSymbol;
    Clock::time_point lastUsed{};
};

struct Keymap {
    bool loaded = false;
    int perCode = 0;
    std::map<char32_t, KeyPlace> direct;  // code point -> its key on the first group
    std::vector<Spare> spares;            // keycodes with no symbol at all, free to bind
    KeyCode shift = 0;
};

Keymap gMap;

bool isModifierKey(const XModifierKeymap* mods, KeyCode kc) {
    if (mods == nullptr) return false;
    for (int i = 0; i < 8 * mods->max_keypermod; ++i) {
        if (mods->modifiermap[i] == kc) return true;
    }
    return false;
}

void loadKeymap(Display* d) {
    gMap.loaded = true;
    int minKc = 0, maxKc = 0;
    xl::XDisplayKeycodes(d, &minKc, &maxKc);
    int per = 0;
    KeySym* syms = xl::XGetKeyboardMapping(d, static_cast<KeyCode>(minKc), maxKc - minKc + 1, &per);
    if (syms == nullptr) return;
    gMap.perCode = per;
    // Keys are only pressed directly while the first group is active: its levels are the ones
    // the core mapping lists first.
    XkbStateRec state{};
    bool firstGroup = xl::XkbGetState(d, XkbUseCoreKbd, &state) == Success && state.group == 0;
    XModifierKeymap* mods = xl::XGetModifierMapping(d);
    for (int kc = minKc; kc <= maxKc; ++kc) {
        const KeySym* row = syms + (kc - minKc) * per;
        bool empty = true;
        for (int i = 0; i < per; ++i) empty = empty && row[i] == NoSymbol;
        auto code = static_cast<KeyCode>(kc);
        if (empty) {
            if (!isModifierKey(mods, code)) gMap.spares.push_back({code, NoSymbol, {}});
            continue;
        }
        if (!firstGroup) continue;
        KeySym lower = row[0];
        KeySym upper = per > 1 ? row[1] : NoSymbol;
        if (IsKeypadKey(lower) || IsKeypadKey(upper)) continue;  // their level depends on Num Lock
        if (upper == NoSymbol) {
            // Core protocol rule: a lone letter's second level is its capital.
            KeySym l = NoSymbol, u = NoSymbol;
            xl::XConvertCase(lower, &l, &u);
            upper = u != lower ? u : NoSymbol;
        }
        for (auto [sym, shift] : {std::pair{lower, false}, std::pair{upper, true}}) {
            if (sym == NoSymbol) continue;
            char32_t cp = xkb_keysym_to_utf32(static_cast<xkb_keysym_t>(sym));
            if (cp != 0) gMap.direct.try_emplace(cp, KeyPlace{code, shift});
        }
    }
    if (mods != nullptr) xl::XFreeModifiermap(mods);
    xl::XFree(syms);
    gMap.shift = xl::XKeysymToKeycode(d, XK_Shift_L);
}

// Backspace and Delete both delete backward on a Mac; Escape cancels; Enter (U+0003) confirms.
KeySym controlKeysym(char32_t cp) {
    switch (cp) {
        case 0x08:
        case 0x7F:
            return XK_BackSpace;
        case 0x1B:
            return XK_Escape;
        case 0x03:
            return XK_KP_Enter;
        default:
            return NoSymbol;
    }
}

KeySym keysymFor(char32_t cp) {
    if ((cp >= 0x20 && cp <= 0x7E) || (cp >= 0xA0 && cp <= 0xFF)) return cp;  // Latin-1 keysyms
    return 0x01000000 | cp;
}

void sleepUntil(Clock::time_point t) {
    auto left = t - Clock::now();
    if (left <= Clock::duration::zero()) return;
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    while (nanosleep(&ts, &ts) != 0) {
    }
}

void bindSpare(Display* d, Spare& s, KeySym sym) {
    std::vector<KeySym> row(static_cast<size_t>(gMap.perCode > 0 ? gMap.perCode : 1), NoSymbol);
    if (sym != NoSymbol) {
        // Both levels, so that a Shift held by someone else still gives this character.
        row[0] = sym;
        if (row.size() > 1) row[1] = sym;
    }
    xl::XChangeKeyboardMapping(d, s.code, static_cast<int>(row.size()), row.data(), 1);
    s.bound = sym;
}

// A spare keycode that types sym: one already bound to it, else the one left alone longest.
Spare* spareFor(Display* d, KeySym sym) {
    if (gMap.spares.empty()) return nullptr;
    Spare* oldest = &gMap.spares.front();
    for (Spare& s : gMap.spares) {
        if (s.bound == sym) return &s;
        if (s.lastUsed < oldest->lastUsed) oldest = &s;
    }
    if (oldest->bound != NoSymbol) sleepUntil(oldest->lastUsed + kRebindAfter);
    bindSpare(d, *oldest, sym);
    return oldest;
}

void pressAndRelease(Display* d, KeyCode kc, bool shift, std::optional<Window> target) {
    if (target) {
        unsigned int state = shift ? ShiftMask : 0;
        sendKeyEvent(d, *target, kc, true, state);
        sendKeyEvent(d, *target, kc, false, state);
        return;
    }
    if (shift) xl::XTestFakeKeyEvent(d, gMap.shift, True, CurrentTime);
    xl::XTestFakeKeyEvent(d, kc, True, CurrentTime);
    xl::XTestFakeKeyEvent(d, kc, False, CurrentTime);
    if (shift) xl::XTestFakeKeyEvent(d, gMap.shift, False, CurrentTime);
}

std::vector<char32_t> codePoints(std::u16string_view units) {
    std::vector<char32_t> out;
    for (size_t i = 0; i < units.size(); ++i) {
        char32_t u = units[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            out.push_back(0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else {
            out.push_back(u);
        }
    }
    return out;
}

}  // namespace

void sendKeyEvent(Display* d, Window target, unsigned int keycode, bool press, unsigned int state) {
    XEvent ev{};
    XKeyEvent& k = ev.xkey;
    k.type = press ? KeyPress : KeyRelease;
    k.display = d;
    k.window = target;
    k.root = DefaultRootWindow(d);
    k.subwindow = None;
    k.time = CurrentTime;
    k.x = k.y = k.x_root = k.y_root = 1;
    k.state = state;
    k.keycode = keycode;
    k.same_screen = True;
    // An empty event mask delivers to the client that created the window, whatever it selected.
    xl::XSendEvent(d, target, False, 0, &ev);
}

bool typeCharacter(Display* d, std::u16string_view units, std::optional<Window> target) {
    if (!gMap.loaded) loadKeymap(d);
    bool all = true;
    for (char32_t cp : codePoints(units)) {
        if (auto it = gMap.direct.find(cp); it != gMap.direct.end() && (!it->second.shift || gMap.shift != 0)) {
            pressAndRelease(d, it->second.code, it->second.shift, target);
            continue;
        }
        // The control characters that a Mac text view acts on are keys of their own here.
        if (KeySym fn = controlKeysym(cp); fn != NoSymbol) {
            if (KeyCode kc = xl::XKeysymToKeycode(d, fn); kc != 0) {
                pressAndRelease(d, kc, false, target);
                continue;
            }
        }
        // Other control characters and lone surrogates have no keysym of their own.
        if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0) || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
            all = false;
            continue;
        }
        Spare* s = spareFor(d, keysymFor(cp));
        if (s == nullptr) {
            all = false;
            continue;
        }
        pressAndRelease(d, s->code, false, target);
        s->lastUsed = Clock::now();
    }
    return all;
}

void restoreSpareKeycodes(Display* d) {
    for (Spare& s : gMap.spares) {
        if (s.bound == NoSymbol) continue;
        sleepUntil(s.lastUsed + kRebindAfter);
        bindSpare(d, s, NoSymbol);
    }
}
