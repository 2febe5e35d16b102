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
#include <algorithm>
#include <map>
#include <optional>
#include <memory>
#include <vector>

#include "xconn.h"

namespace {

// A spare keycode rebound or restored sooner than this after its key event makes toolkits that
// read the keymap lazily (GTK) look up the new binding and type the wrong character or none.
constexpr uint32_t kRebindAfterMs = 20;

using KeySym = xcb_keysym_t;
using KeyCode = xcb_keycode_t;
constexpr KeySym NoSymbol = 0;

struct KeyPlace {
    KeyCode code = 0;
    bool shift = false;
};

struct Keymap {
    bool loaded = false;
    int perCode = 0;
    std::map<char32_t, KeyPlace> direct;  // code point -> its key on the first group
    std::map<KeySym, KeyCode> firstKey;   // keysym -> the lowest keycode carrying it
    std::vector<KeyCode> spares;          // keycodes with no symbol at all when the run began
    KeyCode shift = 0;
    bool xkb = false;                     // the XKB extension is there (Caps Lock can be read)
};

Keymap gMap;

// Who holds which spare keycode, shared by every run on the display: the root window property
// _SORNEL_INPUT_SPARES, four 32-bit words per spare. Only read and written inside the server grab.
struct SpareMark {
    uint32_t keycode = 0;
    uint32_t owner = 0;    // the run's marker window (gone when the run is); 0: nobody
    uint32_t lastUse = 0;  // monotonic clock, milliseconds (low 32 bits) of its last key event
    uint32_t keysym = 0;   // what it is bound to; 0: unbound
};

xcb_atom_t gMarksAtom = XCB_ATOM_NONE;
xcb_window_t gMarker = XCB_NONE;  // this run's marker window
bool gTouchedSpares = false;

template <typename T>
std::unique_ptr<T, decltype(&std::free)> owned(T* r) {
    return {r, &std::free};
}

uint32_t nowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000);
}

uint32_t ageMs(const SpareMark& m, uint32_t now) { return now - m.lastUse; }  // wraps correctly

bool isKeypadKey(KeySym s) { return s >= XKB_KEY_KP_Space && s <= XKB_KEY_KP_Equal; }

xcb_atom_t marksAtom() {
    if (gMarksAtom == XCB_ATOM_NONE) gMarksAtom = xAtom("_SORNEL_INPUT_SPARES", false);
    return gMarksAtom;
}

std::vector<SpareMark> parseMarks(xcb_get_property_reply_t* r) {
    std::vector<SpareMark> marks;
    if (r == nullptr || r->format != 32 || r->type != XCB_ATOM_INTEGER) return marks;
    const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(r));
    int n = xcb_get_property_value_length(r) / 16;
    for (int i = 0; i < n; ++i) marks.push_back({v[i * 4], v[i * 4 + 1], v[i * 4 + 2], v[i * 4 + 3]});
    return marks;
}

void writeMarks(xcb_connection_t* c, const std::vector<SpareMark>& marks) {
    std::vector<uint32_t> words;
    for (const SpareMark& m : marks) words.insert(words.end(), {m.keycode, m.owner, m.lastUse, m.keysym});
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, xRoot(), marksAtom(), XCB_ATOM_INTEGER, 32,
                        static_cast<uint32_t>(words.size()), words.data());
}

// The XKB group the server has selected, 0 when XKB cannot say.
uint8_t currentGroup(xcb_connection_t* c) {
    if (!gMap.xkb) return 0;
    auto st = owned(xReply<xcb_xkb_get_state_reply_t>(xcb_xkb_get_state(c, XCB_XKB_ID_USE_CORE_KBD)));
    return st ? st->group : 0;
}

void loadKeymap(xcb_connection_t* c) {
    gMap.loaded = true;
    if (xHasExtension(&xcb_xkb_id)) {
        auto use = owned(xReply<xcb_xkb_use_extension_reply_t>(xcb_xkb_use_extension(c, 1, 0)));
        gMap.xkb = use && use->supported != 0;
    }
    const xcb_setup_t* setup = xcb_get_setup(c);
    KeyCode minKc = setup->min_keycode, maxKc = setup->max_keycode;
    auto map = owned(xReply<xcb_get_keyboard_mapping_reply_t>(
        xcb_get_keyboard_mapping(c, minKc, static_cast<uint8_t>(maxKc - minKc + 1))));
    auto mods = owned(xReply<xcb_get_modifier_mapping_reply_t>(xcb_get_modifier_mapping(c)));
    if (!map) return;
    const int per = map->keysyms_per_keycode;
    const KeySym* syms = xcb_get_keyboard_mapping_keysyms(map.get());
    gMap.perCode = per;
    std::vector<bool> isModifier(256, false);
    if (mods) {
        const KeyCode* m = xcb_get_modifier_mapping_keycodes(mods.get());
        for (int i = 0; i < xcb_get_modifier_mapping_keycodes_length(mods.get()); ++i) isModifier[m[i]] = true;
    }
    // Keycodes another run has bound for the moment are spares, not keys of the layout.
    std::vector<bool> marked(256, false);
    for (uint8_t kc : boundSpareKeycodes(c)) marked[kc] = true;
    // Keys are only pressed directly while the first group is active: its levels are the ones
    // the core mapping lists first.
    bool firstGroup = currentGroup(c) == 0;
    for (int kc = minKc; kc <= maxKc; ++kc) {
        const KeySym* row = syms + (kc - minKc) * per;
        bool empty = true;
        for (int i = 0; i < per; ++i) empty = empty && row[i] == NoSymbol;
        auto code = static_cast<KeyCode>(kc);
        if (empty || marked[code]) {
            if (!isModifier[code]) gMap.spares.push_back(code);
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

void bindSpare(xcb_connection_t* c, KeyCode code, KeySym sym) {
    std::vector<KeySym> row(static_cast<size_t>(gMap.perCode > 0 ? gMap.perCode : 1), NoSymbol);
    if (sym != NoSymbol) {
        // Both levels, so that a Shift held by someone else still gives this character.
        row[0] = sym;
        if (row.size() > 1) row[1] = sym;
    }
    xcb_change_keyboard_mapping(c, 1, code, static_cast<uint8_t>(row.size()), row.data());
}

void fakeKey(xcb_connection_t* c, KeyCode kc, bool press) {
    xcb_test_fake_input(c, press ? XCB_KEY_PRESS : XCB_KEY_RELEASE, kc, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
}

xcb_window_t marker(xcb_connection_t* c) {
    if (gMarker == XCB_NONE) {
        gMarker = xcb_generate_id(c);
        xcb_create_window(c, 0, gMarker, xRoot(), -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
    }
    return gMarker;
}

// One short exclusive section on the display: the server is grabbed, the spare marks and the
// keyboard lock state are read, and everything sent before leave() is processed before any other
// client's request. The grab ends when the section does, and with the connection.
class Section {
public:
    explicit Section(xcb_connection_t* c, bool wantLock) : c_(c) {
        xcb_grab_server(c);
        auto marksCookie = xcb_get_property(c, 0, xRoot(), marksAtom(), XCB_ATOM_INTEGER, 0, 1 << 16);
        std::optional<xcb_xkb_get_state_cookie_t> stateCookie;
        if (wantLock && gMap.xkb) stateCookie = xcb_xkb_get_state(c, XCB_XKB_ID_USE_CORE_KBD);
        auto marks = owned(xReply<xcb_get_property_reply_t>(marksCookie));
        if (stateCookie) {
            auto st = owned(xReply<xcb_xkb_get_state_reply_t>(*stateCookie));
            capsLocked_ = st && (st->lockedMods & XCB_MOD_MASK_LOCK) != 0;
        }
        ok_ = xConnectionIfOpen() != nullptr;
        this->marks = parseMarks(marks.get());
    }
    ~Section() { leave(); }
    Section(const Section&) = delete;
    Section& operator=(const Section&) = delete;

    bool ok() const { return ok_; }

    // Caps Lock off for the keys pressed between these two calls; the user's lock is back on after.
    void clearLock() {
        if (capsLocked_) {
            xcb_xkb_latch_lock_state(c_, XCB_XKB_ID_USE_CORE_KBD, XCB_MOD_MASK_LOCK, 0, 0, 0, 0, 0, 0);
        }
    }
    void restoreLock() {
        if (capsLocked_) {
            xcb_xkb_latch_lock_state(c_, XCB_XKB_ID_USE_CORE_KBD, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_LOCK, 0, 0, 0, 0, 0);
        }
    }

    void leave() {
        if (left_) return;
        left_ = true;
        xcb_ungrab_server(c_);
        xcb_flush(c_);
    }

    std::vector<SpareMark> marks;

private:
    xcb_connection_t* c_;
    bool ok_ = false;
    bool capsLocked_ = false;
    bool left_ = false;
};

void pressAndRelease(xcb_connection_t* c, Section& s, KeyCode kc, bool shift, std::optional<xcb_window_t> target) {
    if (target) {
        uint16_t state = shift ? XCB_MOD_MASK_SHIFT : 0;
        sendKeyEvent(c, *target, kc, true, state);
        sendKeyEvent(c, *target, kc, false, state);
        return;
    }
    s.clearLock();
    if (shift) fakeKey(c, gMap.shift, true);
    fakeKey(c, kc, true);
    fakeKey(c, kc, false);
    if (shift) fakeKey(c, gMap.shift, false);
    s.restoreLock();
}

// The spare to type sym with: one already bound to it, else a free one, else the one left alone
// longest if that was long enough ago. Null with *waitMs set when every spare is too fresh; null
// with *waitMs 0 when there are none.
SpareMark* chooseSpare(std::vector<SpareMark>& marks, KeySym sym, uint32_t now, uint32_t* waitMs) {
    *waitMs = 0;
    for (KeyCode kc : gMap.spares) {
        bool listed = false;
        for (const SpareMark& m : marks) listed = listed || m.keycode == kc;
        if (!listed) marks.push_back({kc, 0, now - kRebindAfterMs, 0});
    }
    SpareMark* freeOne = nullptr;
    SpareMark* oldest = nullptr;
    for (SpareMark& m : marks) {
        if (m.keysym == sym) return &m;
        if (m.keysym == NoSymbol && freeOne == nullptr) freeOne = &m;
        if (oldest == nullptr || ageMs(m, now) > ageMs(*oldest, now)) oldest = &m;
    }
    if (freeOne != nullptr) return freeOne;
    if (oldest == nullptr) return nullptr;
    if (ageMs(*oldest, now) >= kRebindAfterMs) return oldest;
    *waitMs = kRebindAfterMs - ageMs(*oldest, now);
    return nullptr;
}

TypeOutcome typeThroughSpare(xcb_connection_t* c, KeySym sym, std::optional<xcb_window_t> target) {
    xcb_window_t me = marker(c);
    for (;;) {
        Section s(c, !target);
        if (!s.ok()) return TypeOutcome::noDisplay;
        uint32_t now = nowMs();
        uint32_t waitMs = 0;
        SpareMark* m = chooseSpare(s.marks, sym, now, &waitMs);
        if (m == nullptr) {
            if (waitMs == 0) return TypeOutcome::untypable;
            s.leave();
            if (!xPause(waitMs)) return TypeOutcome::noDisplay;
            continue;
        }
        if (m->keysym != sym) {
            bindSpare(c, static_cast<KeyCode>(m->keycode), sym);
            m->keysym = sym;
            m->owner = me;  // the run that bound it puts it back
        }
        m->lastUse = now;
        gTouchedSpares = true;
        writeMarks(c, s.marks);
        pressAndRelease(c, s, static_cast<KeyCode>(m->keycode), false, target);
        return TypeOutcome::typed;
    }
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

TypeOutcome typeCharacter(xcb_connection_t* c, std::u16string_view units, std::optional<xcb_window_t> target) {
    if (!gMap.loaded) loadKeymap(c);
    for (char32_t cp : codePoints(units)) {
        if (xConnectionIfOpen() == nullptr) return TypeOutcome::noDisplay;
        std::optional<KeyPlace> place;
        // The control characters that a Mac text view acts on are keys of their own here; they
        // come first, as the keymap's Delete key also stands for U+007F.
        if (KeySym fn = controlKeysym(cp); fn != NoSymbol) {
            if (auto key = gMap.firstKey.find(fn); key != gMap.firstKey.end()) place = KeyPlace{key->second, false};
        } else if (auto it = gMap.direct.find(cp); it != gMap.direct.end() && (!it->second.shift || gMap.shift != 0)) {
            place = it->second;
        }
        if (place) {
            Section s(c, !target);
            if (!s.ok()) return TypeOutcome::noDisplay;
            pressAndRelease(c, s, place->code, place->shift, target);
            continue;
        }
        // Other control characters and lone surrogates have no keysym of their own.
        if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0) || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
            return TypeOutcome::untypable;
        }
        TypeOutcome o = typeThroughSpare(c, keysymFor(cp), target);
        if (o != TypeOutcome::typed) return o;
    }
    return TypeOutcome::typed;
}

void pressKeyIgnoringLock(xcb_connection_t* c, uint8_t keycode, const std::vector<uint8_t>& modifiers) {
    if (!gMap.loaded) loadKeymap(c);
    Section s(c, true);
    s.clearLock();
    for (uint8_t m : modifiers) fakeKey(c, m, true);
    fakeKey(c, keycode, true);
    for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) fakeKey(c, *it, false);
    s.restoreLock();
}

void restoreSpareKeycodes(xcb_connection_t* c) {
    if (!gTouchedSpares && !gMap.loaded) return;
    for (int round = 0; round < 1000; ++round) {
        Section s(c, false);
        if (!s.ok()) return;
        // Owners other than this run that are still alive keep their spares.
        std::map<uint32_t, xcb_get_window_attributes_cookie_t> asked;
        for (const SpareMark& m : s.marks) {
            if (m.keysym != NoSymbol && m.owner != gMarker && m.owner != 0 && !asked.count(m.owner)) {
                asked.emplace(m.owner, xcb_get_window_attributes(c, m.owner));
            }
        }
        std::map<uint32_t, bool> alive;
        for (auto& [owner, cookie] : asked) {
            xcb_generic_error_t* e = nullptr;
            auto r = owned(xReply<xcb_get_window_attributes_reply_t>(cookie, &e));
            alive[owner] = r != nullptr;
            std::free(e);
        }
        if (xConnectionIfOpen() == nullptr) return;
        uint32_t now = nowMs();
        uint32_t waitMs = 0;
        bool changed = false;
        for (SpareMark& m : s.marks) {
            if (m.keysym == NoSymbol) continue;
            bool mine = m.owner == gMarker && gMarker != XCB_NONE;
            bool orphaned = m.owner == 0 || (!mine && !alive[m.owner]);
            if (!mine && !orphaned) continue;
            if (ageMs(m, now) < kRebindAfterMs) {
                waitMs = std::max(waitMs, kRebindAfterMs - ageMs(m, now));
                continue;
            }
            bindSpare(c, static_cast<KeyCode>(m.keycode), NoSymbol);
            m = SpareMark{m.keycode, 0, m.lastUse, 0};
            changed = true;
        }
        if (changed) writeMarks(c, s.marks);
        s.leave();
        if (waitMs == 0) return;
        if (!xPause(waitMs)) return;
    }
}

std::vector<uint8_t> boundSpareKeycodes(xcb_connection_t* c) {
    std::vector<uint8_t> out;
    auto r = owned(xReply<xcb_get_property_reply_t>(
        xcb_get_property(c, 0, xRoot(), marksAtom(), XCB_ATOM_INTEGER, 0, 1 << 16)));
    for (const SpareMark& m : parseMarks(r.get())) {
        if (m.keysym != NoSymbol && m.keycode < 256) out.push_back(static_cast<uint8_t>(m.keycode));
    }
    return out;
}
