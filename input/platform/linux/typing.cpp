#include "typing.h"

// xcb/xkb.h names a struct member "explicit", which C++ reserves.
#define explicit xkb_explicit
#include <xcb/xkb.h>
#undef explicit
#include <xcb/xtest.h>
#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "xconn.h"

namespace {

using Clock = std::chrono::steady_clock;

// A spare keycode rebound or restored sooner than this after its key event makes toolkits that
// read the keymap lazily (GTK) look up the new binding and type the wrong character or none.
constexpr auto kRebindAfter = std::chrono::milliseconds(20);

using KeySym = xcb_keysym_t;
using KeyCode = xcb_keycode_t;
constexpr KeySym NoSymbol = 0;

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
    std::map<KeySym, KeyCode> firstKey;   // keysym -> the lowest keycode carrying it
    std::vector<Spare> spares;            // keycodes with no symbol at all, free to bind
    KeyCode shift = 0;
};

Keymap gMap;

template <typename T>
std::unique_ptr<T, decltype(&std::free)> owned(T* r) {
    return {r, &std::free};
}

bool isKeypadKey(KeySym s) { return s >= XKB_KEY_KP_Space && s <= XKB_KEY_KP_Equal; }

// The XKB group the server has selected, 0 when XKB cannot say.
uint8_t currentGroup(xcb_connection_t* c) {
    auto use = owned(xcb_xkb_use_extension_reply(c, xcb_xkb_use_extension(c, 1, 0), nullptr));
    if (!use || use->supported == 0) return 0;
    auto st = owned(xcb_xkb_get_state_reply(c, xcb_xkb_get_state(c, XCB_XKB_ID_USE_CORE_KBD), nullptr));
    return st ? st->group : 0;
}

void loadKeymap(xcb_connection_t* c) {
    gMap.loaded = true;
    const xcb_setup_t* setup = xcb_get_setup(c);
    KeyCode minKc = setup->min_keycode, maxKc = setup->max_keycode;
    auto map = owned(xcb_get_keyboard_mapping_reply(
        c, xcb_get_keyboard_mapping(c, minKc, static_cast<uint8_t>(maxKc - minKc + 1)), nullptr));
    auto mods = owned(xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr));
    if (!map) return;
    const int per = map->keysyms_per_keycode;
    const KeySym* syms = xcb_get_keyboard_mapping_keysyms(map.get());
    gMap.perCode = per;
    std::vector<bool> isModifier(256, false);
    if (mods) {
        const KeyCode* m = xcb_get_modifier_mapping_keycodes(mods.get());
        for (int i = 0; i < xcb_get_modifier_mapping_keycodes_length(mods.get()); ++i) isModifier[m[i]] = true;
    }
    // Keys are only pressed directly while the first group is active: its levels are the ones
    // the core mapping lists first.
    bool firstGroup = currentGroup(c) == 0;
    for (int kc = minKc; kc <= maxKc; ++kc) {
        const KeySym* row = syms + (kc - minKc) * per;
        bool empty = true;
        for (int i = 0; i < per; ++i) empty = empty && row[i] == NoSymbol;
        auto code = static_cast<KeyCode>(kc);
        if (empty) {
            if (!isModifier[code]) gMap.spares.push_back({code, NoSymbol, {}});
            continue;
        }
        for (int i = 0; i < per; ++i) {
            if (row[i] != NoSymbol) gMap.firstKey.try_emplace(row[i], code);
        }
        if (!firstGroup) continue;
        KeySym lower = row[0];
        KeySym upper = per > 1 ? row[1] : NoSymbol;
        if (isKeypadKey(lower) || isKeypadKey(upper)) continue;  // their level depends on Num Lock
        if (upper == NoSymbol) {
            // Core protocol rule: a lone letter's second level is its capital.
            KeySym u = xkb_keysym_to_upper(lower);
            upper = u != lower ? u : NoSymbol;
        }
        for (auto [sym, shift] : {std::pair{lower, false}, std::pair{upper, true}}) {
            if (sym == NoSymbol) continue;
            char32_t cp = xkb_keysym_to_utf32(sym);
            if (cp != 0) gMap.direct.try_emplace(cp, KeyPlace{code, shift});
        }
    }
    if (auto it = gMap.firstKey.find(XKB_KEY_Shift_L); it != gMap.firstKey.end()) gMap.shift = it->second;
}

// Backspace and Delete both delete backward on a Mac; Escape cancels; Enter (U+0003) confirms.
KeySym controlKeysym(char32_t cp) {
    switch (cp) {
        case 0x08:
        case 0x7F:
            return XKB_KEY_BackSpace;
        case 0x1B:
            return XKB_KEY_Escape;
        case 0x03:
            return XKB_KEY_KP_Enter;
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

void bindSpare(xcb_connection_t* c, Spare& s, KeySym sym) {
    std::vector<KeySym> row(static_cast<size_t>(gMap.perCode > 0 ? gMap.perCode : 1), NoSymbol);
    if (sym != NoSymbol) {
        // Both levels, so that a Shift held by someone else still gives this character.
        row[0] = sym;
        if (row.size() > 1) row[1] = sym;
    }
    xcb_change_keyboard_mapping(c, 1, s.code, static_cast<uint8_t>(row.size()), row.data());
    s.bound = sym;
}

// A spare keycode that types sym: one already bound to it, else the one left alone longest.
Spare* spareFor(xcb_connection_t* c, KeySym sym) {
    if (gMap.spares.empty()) return nullptr;
    Spare* oldest = &gMap.spares.front();
    for (Spare& s : gMap.spares) {
        if (s.bound == sym) return &s;
        if (s.lastUsed < oldest->lastUsed) oldest = &s;
    }
    if (oldest->bound != NoSymbol) sleepUntil(oldest->lastUsed + kRebindAfter);
    bindSpare(c, *oldest, sym);
    return oldest;
}

void fakeKey(xcb_connection_t* c, KeyCode kc, bool press) {
    xcb_test_fake_input(c, press ? XCB_KEY_PRESS : XCB_KEY_RELEASE, kc, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
}

void pressAndRelease(xcb_connection_t* c, KeyCode kc, bool shift, std::optional<xcb_window_t> target) {
    if (target) {
        uint16_t state = shift ? XCB_MOD_MASK_SHIFT : 0;
        sendKeyEvent(c, *target, kc, true, state);
        sendKeyEvent(c, *target, kc, false, state);
        return;
    }
    if (shift) fakeKey(c, gMap.shift, true);
    fakeKey(c, kc, true);
    fakeKey(c, kc, false);
    if (shift) fakeKey(c, gMap.shift, false);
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

void sendKeyEvent(xcb_connection_t* c, xcb_window_t target, uint8_t keycode, bool press, uint16_t state) {
    xcb_key_press_event_t k{};
    k.response_type = press ? XCB_KEY_PRESS : XCB_KEY_RELEASE;
    k.detail = keycode;
    k.time = XCB_CURRENT_TIME;
    k.root = xRoot();
    k.event = target;
    k.child = XCB_NONE;
    k.root_x = k.root_y = k.event_x = k.event_y = 1;
    k.state = state;
    k.same_screen = 1;
    // SendEvent takes a full 32-byte event; an empty event mask delivers to the client that
    // created the window, whatever it selected.
    char wire[32] = {};
    static_assert(sizeof k <= sizeof wire);
    std::memcpy(wire, &k, sizeof k);
    xcb_send_event(c, 0, target, XCB_EVENT_MASK_NO_EVENT, wire);
}

bool typeCharacter(xcb_connection_t* c, std::u16string_view units, std::optional<xcb_window_t> target) {
    if (!gMap.loaded) loadKeymap(c);
    bool all = true;
    for (char32_t cp : codePoints(units)) {
        if (auto it = gMap.direct.find(cp); it != gMap.direct.end() && (!it->second.shift || gMap.shift != 0)) {
            pressAndRelease(c, it->second.code, it->second.shift, target);
            continue;
        }
        // The control characters that a Mac text view acts on are keys of their own here.
        if (KeySym fn = controlKeysym(cp); fn != NoSymbol) {
            if (auto key = gMap.firstKey.find(fn); key != gMap.firstKey.end()) {
                pressAndRelease(c, key->second, false, target);
                continue;
            }
        }
        // Other control characters and lone surrogates have no keysym of their own.
        if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0) || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
            all = false;
            continue;
        }
        Spare* s = spareFor(c, keysymFor(cp));
        if (s == nullptr) {
            all = false;
            continue;
        }
        pressAndRelease(c, s->code, false, target);
        s->lastUsed = Clock::now();
    }
    return all;
}

void restoreSpareKeycodes(xcb_connection_t* c) {
    for (Spare& s : gMap.spares) {
        if (s.bound == NoSymbol) continue;
        sleepUntil(s.lastUsed + kRebindAfter);
        bindSpare(c, s, NoSymbol);
    }
}
