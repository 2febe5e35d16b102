#include "typing.h"

// xcb/xkb.h names a struct member "explicit", which C++ reserves.
#define explicit xkb_explicit
#include <xcb/xkb.h>
#undef explicit
#include <xcb/xtest.h>
#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <algorithm>
#include <map>
#include <sys/uio.h>
#include <unistd.h>
#include <xcb/xcbext.h>
#include <optional>
#include <memory>
#include <vector>

#include "xconn.h"

namespace {

// Before a spare keycode is rebound or put back, the client that received keys typed with it must
// have translated them: toolkits read the keymap when they handle a key, which may be long after
// it was sent. A client that lists _NET_WM_PING answers a ping after the events before it (GTK and
// chromium do). It is pinged every few keys while the run types, so that a long wait for the last
// answer can tell a slow client, whose earlier answers keep coming, from one that has stopped
// answering: kPingWaitMs without any answer ends the wait (a GTK view busy with its keys went 3 s
// between answers). A client that has not answered since it was given up on gets kSilentWaitMs.
// For the others a quiet time passes after the last such key, longer the more keys it may still
// have to read.
constexpr uint32_t kPingWaitMs = 10000;
constexpr uint32_t kSilentWaitMs = 500;
constexpr uint32_t kPingEveryKeys = 4;
constexpr uint32_t kQuietBaseMs = 150;
constexpr uint32_t kQuietPerKeyMs = 15;
constexpr uint32_t kQuietMaxMs = 2000;
// After a stop the run still puts the keyboard back, but waits for the client only this long.
constexpr uint32_t kStopWaitMs = 300;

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
    uint32_t unused = 0;   // 0 (once the time of its last use)
    uint32_t keysym = 0;   // what it is bound to; 0: unbound
};

xcb_atom_t gMarksAtom = XCB_ATOM_NONE;
xcb_window_t gMarker = XCB_NONE;  // this run's marker window

// This run's bindings, once it holds the typing lock: one entry per spare keycode.
struct Binding {
    KeyCode code = 0;
    KeySym sym = NoSymbol;       // what it types now (NoSymbol: as it was)
    bool orphan = false;         // bound by a run that ended without putting it back
    uint64_t lastUse = 0;        // this run's tick of its last key event
    std::vector<uint8_t> original;  // its XKB key symbol map as it was (wire form), once read
};
std::vector<Binding> gBindings;
bool gLocked = false;
uint64_t gTick = 0;
// Keys typed through spare keycodes that the receiving client has not been seen to handle yet.
uint32_t gUnconfirmed = 0;
uint32_t gLastSpareKeyMs = 0;
std::optional<xcb_window_t> gLastTarget;
// The pings of this run: the window that receives its keys when it answers pings (looked up once,
// when the text needs spare keycodes), how many were sent and the last one answered.
struct Pings {
    bool looked = false;
    std::optional<xcb_window_t> window;
    uint32_t sent = 0;
    uint32_t answered = 0;
    uint32_t lastAnswerMs = 0;
    uint32_t keysSince = 0;
    bool gaveUp = false;          // a wait ended without its answer
    uint32_t answeredThen = 0;    // the last answer before it
    xcb_atom_t protocols = XCB_ATOM_NONE;
    xcb_atom_t ping = XCB_ATOM_NONE;
};
Pings gPings;
// The text still to come (code points), so that one binding change covers many characters.
std::vector<char32_t> gAhead;
size_t gAheadPos = 0;
// The selection that only one run at a time owns while it binds spare keycodes.
xcb_atom_t gLockAtom = XCB_ATOM_NONE;

template <typename T>
std::unique_ptr<T, decltype(&std::free)> owned(T* r) {
    return {r, &std::free};
}

uint32_t nowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000);
}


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
    for (const SpareMark& m : marks) words.insert(words.end(), {m.keycode, m.owner, m.unused, m.keysym});
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, xRoot(), marksAtom(), XCB_ATOM_INTEGER, 32,
                        static_cast<uint32_t>(words.size()), words.data());
}

// The XKB group the server has selected, 0 when XKB cannot say.
uint8_t currentGroup(xcb_connection_t* c) {
    if (!gMap.xkb) return 0;
    auto st = owned(xReply<xcb_xkb_get_state_reply_t>(xcb_xkb_get_state(c, XCB_XKB_ID_USE_CORE_KBD)));
    return st ? st->group : 0;
}

void quietXkbLog(xkb_context*, xkb_log_level, const char*, va_list) {}

// The keys of a group beyond the second (the core mapping does not list them in a fixed place):
// each key's symbol at the level no modifier selects, and at the level Shift alone selects.
void addGroupKeys(xcb_connection_t* c, uint8_t group, const std::vector<bool>& marked, const std::vector<bool>& isModifier) {
    xkb_context* context = nullptr;
    xkb_keymap* keymap = nullptr;
    // xkbcommon makes round trips of its own: they run under the display deadline.
    xGuarded([&] {
        if (xkb_x11_setup_xkb_extension(c, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                        XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr) != 1) {
            return;
        }
        int32_t device = xkb_x11_get_core_keyboard_device_id(c);
        if (device < 0) return;
        context = xkb_context_new(
            static_cast<xkb_context_flags>(XKB_CONTEXT_NO_DEFAULT_INCLUDES | XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
        if (context == nullptr) return;
        xkb_context_set_log_fn(context, quietXkbLog);
        keymap = xkb_x11_keymap_new_from_device(context, c, device, XKB_KEYMAP_COMPILE_NO_FLAGS);
    });
    xkb_state* state = keymap != nullptr ? xkb_state_new(keymap) : nullptr;
    const xkb_mod_index_t shiftIndex = keymap != nullptr ? xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_SHIFT) : XKB_MOD_INVALID;
    if (state != nullptr && shiftIndex != XKB_MOD_INVALID && xConnectionIfOpen() != nullptr) {
        const xkb_mod_mask_t shiftMask = 1u << shiftIndex;
        // The group each key gives in the active one (a key with fewer groups wraps or clamps).
        xkb_state_update_mask(state, 0, 0, 0, 0, 0, group);
        for (xkb_keycode_t kc = xkb_keymap_min_keycode(keymap); kc <= xkb_keymap_max_keycode(keymap) && kc < 256; ++kc) {
            if (marked[kc] || isModifier[kc]) continue;
            const xkb_layout_index_t layout = xkb_state_key_get_layout(state, kc);
            if (layout == XKB_LAYOUT_INVALID) continue;
            std::optional<KeySym> lower, upper;
            const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap, kc, layout);
            for (xkb_level_index_t level = 0; level < levels; ++level) {
                const xkb_keysym_t* syms = nullptr;
                if (xkb_keymap_key_get_syms_by_level(keymap, kc, layout, level, &syms) != 1) continue;
                xkb_mod_mask_t masks[8];
                size_t n = xkb_keymap_key_get_mods_for_level(keymap, kc, layout, level, masks, 8);
                for (size_t i = 0; i < n; ++i) {
                    if (masks[i] == 0 && !lower) lower = syms[0];
                    if (masks[i] == shiftMask && !upper) upper = syms[0];
                }
            }
            // Their level depends on Num Lock.
            if ((lower && isKeypadKey(*lower)) || (upper && isKeypadKey(*upper))) continue;
            for (auto [sym, shift] : {std::pair{lower, false}, std::pair{upper, true}}) {
                if (!sym) continue;
                char32_t cp = xkb_keysym_to_utf32(*sym);
                if (cp != 0) gMap.direct.try_emplace(cp, KeyPlace{static_cast<KeyCode>(kc), shift});
            }
        }
    }
    if (state != nullptr) xkb_state_unref(state);
    if (keymap != nullptr) xkb_keymap_unref(keymap);
    if (context != nullptr) xkb_context_unref(context);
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
    // Keys are pressed directly in the group the server has active: the core mapping lists the
    // first group's two levels first and the second group's next. The third and fourth groups are
    // read from the whole XKB keymap (a few milliseconds more, so only for them).
    const uint8_t group = currentGroup(c);
    const int column = group == 0 ? 0 : group == 1 && per >= 4 ? 2 : -1;
    if (column < 0) addGroupKeys(c, group, marked, isModifier);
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
        if (column < 0) continue;
        KeySym lower = row[column];
        KeySym upper = per > column + 1 ? row[column + 1] : NoSymbol;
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

// ---- waiting until the receiving client has handled the keys sent so far ----

bool listsPing(xcb_connection_t* c, xcb_window_t w, xcb_atom_t protocols, xcb_atom_t ping) {
    auto r = owned(xReply<xcb_get_property_reply_t>(xcb_get_property(c, 0, w, protocols, XCB_ATOM_ATOM, 0, 64)));
    if (!r || r->format != 32 || r->type != XCB_ATOM_ATOM) return false;
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(r.get()));
    int n = xcb_get_property_value_length(r.get()) / 4;
    return std::find(atoms, atoms + n, ping) != atoms + n;
}

struct KeyReceiver {
    bool any = false;                  // keys go to some client's window (not nowhere, not the root)
    std::optional<xcb_window_t> ping;  // that window or an ancestor lists _NET_WM_PING
};

// Who receives the keys: the target, else the input focus (with PointerRoot, the top-level window
// under the pointer).
KeyReceiver keyReceiver(xcb_connection_t* c, std::optional<xcb_window_t> target, xcb_atom_t protocols, xcb_atom_t ping) {
    xcb_window_t w = XCB_NONE;
    if (target) {
        w = *target;
    } else {
        auto focus = owned(xReply<xcb_get_input_focus_reply_t>(xcb_get_input_focus(c)));
        if (!focus) return {true, std::nullopt};
        w = focus->focus;
        if (w == XCB_INPUT_FOCUS_POINTER_ROOT) {
            auto at = owned(xReply<xcb_query_pointer_reply_t>(xcb_query_pointer(c, xRoot())));
            if (!at) return {true, std::nullopt};
            w = at->child;
        }
    }
    if (w == XCB_NONE || w == xRoot()) return {};
    for (int depth = 0; depth < 16 && w != XCB_NONE && w != xRoot(); ++depth) {
        if (listsPing(c, w, protocols, ping)) return {true, w};
        auto tree = owned(xReply<xcb_query_tree_reply_t>(xcb_query_tree(c, w)));
        if (!tree) break;
        w = tree->parent;
    }
    return {true, std::nullopt};
}

void listenForAnswers(xcb_connection_t* c) {
    static bool listening = false;
    if (listening) return;
    // Answers go to the root window.
    auto attrs = owned(xReply<xcb_get_window_attributes_reply_t>(xcb_get_window_attributes(c, xRoot())));
    uint32_t mask = (attrs ? attrs->your_event_mask : 0) | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, xRoot(), XCB_CW_EVENT_MASK, &mask);
    listening = true;
}

// Sends a ping numbered with the run's next number; the answer carries this run's marker window and
// process id back (a client returns the message as it came, with the root as its window), since a
// later run may get the same marker id.
void sendPing(xcb_connection_t* c, xcb_window_t w, xcb_atom_t protocols, xcb_atom_t ping) {
    listenForAnswers(c);
    xcb_client_message_event_t m{};
    m.response_type = XCB_CLIENT_MESSAGE;
    m.format = 32;
    m.window = w;
    m.type = protocols;
    m.data.data32[0] = ping;
    m.data.data32[1] = ++gPings.sent;
    m.data.data32[2] = w;
    m.data.data32[3] = marker(c);
    m.data.data32[4] = static_cast<uint32_t>(getpid());
    char wire[32] = {};
    static_assert(sizeof m <= sizeof wire);
    std::memcpy(wire, &m, sizeof m);
    xcb_send_event(c, 0, w, XCB_EVENT_MASK_NO_EVENT, wire);
    xcb_flush(c);
}

// Takes in the answers that have come (other events are of no use to a typing run).
void readAnswers(xcb_connection_t* c, xcb_atom_t protocols, xcb_atom_t ping) {
    while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
        if ((e->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
            const auto* r = reinterpret_cast<const xcb_client_message_event_t*>(e);
            if (r->type == protocols && r->data.data32[0] == ping && r->data.data32[3] == gMarker &&
                r->data.data32[4] == static_cast<uint32_t>(getpid()) &&
                r->data.data32[1] > gPings.answered && r->data.data32[1] <= gPings.sent) {
                gPings.answered = r->data.data32[1];
                gPings.lastAnswerMs = nowMs();
            }
        }
        std::free(e);
    }
}

// After each key to a client that answers pings: a ping every few keys, and the answers so far.
void notePingedKey(xcb_connection_t* c) {
    if (!gPings.window) return;
    if (++gPings.keysSince >= kPingEveryKeys) {
        gPings.keysSince = 0;
        sendPing(c, *gPings.window, gPings.protocols, gPings.ping);
    }
    readAnswers(c, gPings.protocols, gPings.ping);
}

// Pings the window and waits for its answer, as long as some answer of this run's came within the
// last waitMs (the client is working through the keys). False when it stopped answering, or the
// wait was ended.
bool pingAnswered(xcb_connection_t* c, xcb_window_t w, xcb_atom_t protocols, xcb_atom_t ping, uint32_t waitMs,
                  bool capTotal) {
    sendPing(c, w, protocols, ping);
    const uint32_t last = gPings.sent;
    const uint32_t start = nowMs();
    for (;;) {
        readAnswers(c, protocols, ping);
        if (gPings.answered >= last) {
            gPings.gaveUp = false;
            return true;
        }
        const uint32_t now = nowMs();
        const uint32_t progress = capTotal || gPings.lastAnswerMs == 0 || now - gPings.lastAnswerMs > now - start
                                      ? start
                                      : gPings.lastAnswerMs;
        const bool silent = gPings.gaveUp && gPings.answered == gPings.answeredThen;
        if (now - progress >= (silent ? std::min(waitMs, kSilentWaitMs) : waitMs)) {
            gPings.gaveUp = true;
            gPings.answeredThen = gPings.answered;
            return false;
        }
        if (!xPause(2)) return false;
    }
}

// Returns once the client that received this run's keys on spare keycodes has handled them (or
// may be taken to have): only then may those keycodes change. False when the wait was ended.
bool waitUntilHandled(xcb_connection_t* c, bool exiting) {
    if (gUnconfirmed == 0) return true;
    const xcb_atom_t protocols = xAtom("WM_PROTOCOLS", false);
    const xcb_atom_t ping = xAtom("_NET_WM_PING", false);
    const bool stopped = exiting && xStopWasRequested();
    KeyReceiver to = keyReceiver(c, gLastTarget, protocols, ping);
    bool answered = !to.any || (to.ping && pingAnswered(c, *to.ping, protocols, ping,
                                                        stopped ? kStopWaitMs : kPingWaitMs, stopped));
    if (!answered) {
        if (xConnectionIfOpen() == nullptr) return false;
        uint32_t quiet = std::min(kQuietMaxMs, kQuietBaseMs + kQuietPerKeyMs * gUnconfirmed);
        if (stopped) quiet = std::min(quiet, kStopWaitMs);
        while (nowMs() - gLastSpareKeyMs < quiet) {
            if (!xPause(5)) return false;
        }
    }
    gUnconfirmed = 0;
    return true;
}

// ---- the typing lock: one run at a time binds spare keycodes on a display ----

xcb_atom_t lockAtom() {
    if (gLockAtom == XCB_ATOM_NONE) gLockAtom = xAtom("_SORNEL_INPUT_TYPING", false);
    return gLockAtom;
}

// Takes the lock (the selection _SORNEL_INPUT_TYPING, owned by this run's marker window, so that it
// ends with the run however the run ends). With wait false, tries once.
bool takeTypingLock(xcb_connection_t* c, bool wait) {
    gBindings.clear();
    xcb_window_t me = marker(c);
    const xcb_atom_t atom = lockAtom();
    for (;;) {
        xcb_grab_server(c);
        auto owner = owned(xReply<xcb_get_selection_owner_reply_t>(xcb_get_selection_owner(c, atom)));
        bool free = owner && owner->owner == XCB_NONE;
        if (free) xcb_set_selection_owner(c, me, atom, XCB_CURRENT_TIME);
        xcb_ungrab_server(c);
        xcb_flush(c);
        if (free) break;
        if (!owner || !wait || !xPause(5)) return false;
    }
    gLocked = true;
    // Whatever is still marked as bound belongs to runs that ended without putting it back (their
    // marker window is gone); a binding whose owner lives on is left to it.
    auto r = owned(xReply<xcb_get_property_reply_t>(xcb_get_property(c, 0, xRoot(), marksAtom(), XCB_ATOM_INTEGER, 0, 1 << 16)));
    std::vector<SpareMark> marks = parseMarks(r.get());
    for (KeyCode kc : gMap.spares) gBindings.push_back(Binding{kc, NoSymbol, false, 0, {}});
    for (const SpareMark& m : marks) {
        if (m.keysym == NoSymbol || m.keycode < 8 || m.keycode > 255) continue;
        auto it = std::find_if(gBindings.begin(), gBindings.end(), [&](const Binding& b) { return b.code == m.keycode; });
        bool alive = false;
        if (m.owner != 0 && m.owner != me) {
            xcb_generic_error_t* e = nullptr;
            auto a = owned(xReply<xcb_get_window_attributes_reply_t>(xcb_get_window_attributes(c, m.owner), &e));
            alive = a != nullptr;
            std::free(e);
        }
        if (alive) {
            if (it != gBindings.end()) gBindings.erase(it);
            continue;
        }
        if (it == gBindings.end()) {
            gBindings.push_back(Binding{static_cast<KeyCode>(m.keycode), m.keysym, true, 0, {}});
        } else {
            it->sym = m.keysym;
            it->orphan = true;
        }
    }
    return true;
}

void releaseTypingLock(xcb_connection_t* c) {
    if (!gLocked) return;
    xcb_set_selection_owner(c, XCB_NONE, lockAtom(), XCB_CURRENT_TIME);
    xcb_flush(c);
    gLocked = false;
}

// ---- binding several spare keycodes with one keymap change ----

// One key's symbol map in the XKB wire form: four key type indexes, group info, width, symbol
// count (16 bits), then the symbols.
std::vector<uint8_t> symMapWire(KeySym sym) {
    std::vector<uint8_t> out(8, 0);
    if (sym == NoSymbol) return out;  // no group: no symbol
    // One group of the two-level type with the character on both levels, so that a Shift held
    // by someone else still gives it.
    out[0] = 1;  // TWO_LEVEL
    out[4] = 1;  // one group
    out[5] = 2;  // width
    out[6] = 2;  // symbols
    for (int i = 0; i < 2; ++i) {
        uint8_t b[4];
        std::memcpy(b, &sym, 4);
        out.insert(out.end(), b, b + 4);
    }
    return out;
}

// Changes the given keycodes with XkbSetMap over the range they span, giving the keys in between
// their own symbol maps back unchanged: one change for clients to catch up with, however many keys.
// False when the server has no XKB or refused; nothing changed then.
bool setSymMaps(xcb_connection_t* c, const std::map<KeyCode, KeySym>& changes, bool restoreOriginals) {
    if (!gMap.xkb || changes.empty()) return false;
    const KeyCode lo = changes.begin()->first, hi = changes.rbegin()->first;
    const auto n = static_cast<uint8_t>(hi - lo + 1);
    auto map = owned(xReply<xcb_xkb_get_map_reply_t>(xcb_xkb_get_map(c, XCB_XKB_ID_USE_CORE_KBD, 0,
                                                                      XCB_XKB_MAP_PART_KEY_SYMS, 0, 0, lo, n, 0, 0, 0,
                                                                      0, 0, 0, 0, 0, 0, 0, 0)));
    if (!map || map->present != XCB_XKB_MAP_PART_KEY_SYMS || map->firstKeySym != lo || map->nKeySyms != n) return false;
    const auto* data = reinterpret_cast<const uint8_t*>(map.get()) + sizeof(xcb_xkb_get_map_reply_t);
    const size_t size = 32 + static_cast<size_t>(map->length) * 4 - sizeof(xcb_xkb_get_map_reply_t);
    std::vector<uint8_t> body;
    size_t at = 0;
    uint32_t totalSyms = 0;
    for (int k = lo; k <= hi; ++k) {
        if (at + 8 > size) return false;
        uint16_t count = 0;
        std::memcpy(&count, data + at + 6, 2);
        const size_t len = 8 + size_t{count} * 4;
        if (at + len > size) return false;
        std::vector<uint8_t> entry(data + at, data + at + len);
        at += len;
        auto change = changes.find(static_cast<KeyCode>(k));
        if (change != changes.end()) {
            auto b = std::find_if(gBindings.begin(), gBindings.end(), [&](const Binding& x) { return x.code == k; });
            // What a spare held before this run bound it; never what it holds when put back, which
            // is this run's own binding when the first one was cut short.
            if (b != gBindings.end() && b->original.empty() && !b->orphan && !restoreOriginals) b->original = entry;
            if (change->second == NoSymbol && restoreOriginals && b != gBindings.end() && !b->original.empty()) {
                entry = b->original;
            } else {
                entry = symMapWire(change->second);
            }
        }
        uint16_t syms = 0;
        std::memcpy(&syms, entry.data() + 6, 2);
        totalSyms += syms;
        body.insert(body.end(), entry.begin(), entry.end());
    }
    const xcb_setup_t* setup = xcb_get_setup(c);
    xcb_xkb_set_map_request_t req{};
    req.deviceSpec = XCB_XKB_ID_USE_CORE_KBD;
    req.present = XCB_XKB_MAP_PART_KEY_SYMS;
    req.minKeyCode = setup->min_keycode;
    req.maxKeyCode = setup->max_keycode;
    req.firstKeySym = lo;
    req.nKeySyms = n;
    req.totalSyms = static_cast<uint16_t>(totalSyms);
    std::vector<uint8_t> wire(sizeof req);
    std::memcpy(wire.data(), &req, sizeof req);
    wire.insert(wire.end(), body.begin(), body.end());
    wire.resize((wire.size() + 3) / 4 * 4, 0);
    iovec parts[4] = {};
    parts[2].iov_base = wire.data();
    parts[2].iov_len = wire.size();
    xcb_protocol_request_t proto{1, &xcb_xkb_id, XCB_XKB_SET_MAP, 1};
    xcb_void_cookie_t cookie{xcb_send_request(c, XCB_REQUEST_CHECKED, parts + 2, &proto)};
    // The answer to a later request tells that this one was processed; an error means it changed nothing.
    xcb_generic_error_t* err = nullptr;
    auto sync = owned(xReply<xcb_get_input_focus_reply_t>(xcb_get_input_focus(c)));
    err = xcb_request_check(c, cookie);
    bool ok = err == nullptr && sync != nullptr;
    std::free(err);
    return ok;
}

// The same with core requests, one keycode at a time (each one a change of its own for clients).
void setCoreMaps(xcb_connection_t* c, const std::map<KeyCode, KeySym>& changes) {
    for (auto [code, sym] : changes) {
        std::vector<KeySym> row(static_cast<size_t>(gMap.perCode > 0 ? gMap.perCode : 1), NoSymbol);
        if (sym != NoSymbol) {
            row[0] = sym;
            if (row.size() > 1) row[1] = sym;
        }
        xcb_change_keyboard_mapping(c, 1, code, static_cast<uint8_t>(row.size()), row.data());
    }
}

// Applies the changes inside one server grab and marks the bindings on the root window.
bool applyBindings(xcb_connection_t* c, const std::map<KeyCode, KeySym>& changes, bool restoring) {
    Section s(c, false);
    if (!s.ok()) return false;
    // The core request is for servers without XKB, not for an XKB request a stop cut short.
    if (!setSymMaps(c, changes, restoring) && xConnectionIfOpen() != nullptr) setCoreMaps(c, changes);
    // Marks of keycodes this run does not manage (a live owner's) stay as they are.
    std::vector<SpareMark> marks;
    for (const SpareMark& m : s.marks) {
        bool mine = std::any_of(gBindings.begin(), gBindings.end(), [&](const Binding& b) { return b.code == m.keycode; });
        if (!mine && m.keysym != NoSymbol) marks.push_back(m);
    }
    for (Binding& b : gBindings) {
        if (auto it = changes.find(b.code); it != changes.end()) {
            b.sym = it->second;
            if (b.sym == NoSymbol) b.orphan = false;
        }
        if (b.sym != NoSymbol) marks.push_back({b.code, gMarker, 0, b.sym});
    }
    writeMarks(c, marks);
    return xConnectionIfOpen() != nullptr;
}

bool needsSpare(char32_t cp) {
    if (controlKeysym(cp) != NoSymbol || gMap.direct.count(cp) != 0) return false;
    return !(cp < 0x20 || (cp >= 0x7F && cp < 0xA0) || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF);
}

// One key of the text pressed and released in a section of its own, then the pings that follow the
// client's progress. False when the display is gone.
bool typeKey(xcb_connection_t* c, KeyCode code, bool shift, std::optional<xcb_window_t> target) {
    {
        Section s(c, !target);
        if (!s.ok()) return false;
        pressAndRelease(c, s, code, shift, target);
    }
    notePingedKey(c);
    return true;
}

TypeOutcome typeThroughSpare(xcb_connection_t* c, KeySym sym, std::optional<xcb_window_t> target) {
    if (!gLocked && !takeTypingLock(c, true)) return TypeOutcome::noDisplay;
    if (target) gLastTarget = target;
    auto bound = std::find_if(gBindings.begin(), gBindings.end(), [&](const Binding& b) { return b.sym == sym; });
    if (bound == gBindings.end()) {
        if (gBindings.empty()) return TypeOutcome::untypable;
        // Rebind only once the client has translated every key typed with the current bindings.
        if (!waitUntilHandled(c, false)) return TypeOutcome::noDisplay;
        // This character and the next distinct ones that need a spare, as many as there are spares.
        std::vector<KeySym> wanted{sym};
        for (size_t i = gAheadPos; i < gAhead.size() && wanted.size() < gBindings.size(); ++i) {
            if (!needsSpare(gAhead[i])) continue;
            KeySym k = keysymFor(gAhead[i]);
            if (std::find(wanted.begin(), wanted.end(), k) == wanted.end()) wanted.push_back(k);
        }
        // Spares whose binding is still wanted keep it; the others are taken, free ones first, then
        // the least recently used.
        std::vector<Binding*> takeable;
        for (Binding& b : gBindings) {
            if (b.sym == NoSymbol || std::find(wanted.begin(), wanted.end(), b.sym) == wanted.end()) takeable.push_back(&b);
        }
        std::stable_sort(takeable.begin(), takeable.end(), [](const Binding* a, const Binding* b) {
            if ((a->sym == NoSymbol) != (b->sym == NoSymbol)) return a->sym == NoSymbol;
            return a->lastUse < b->lastUse;
        });
        std::map<KeyCode, KeySym> changes;
        size_t next = 0;
        for (KeySym k : wanted) {
            bool have = std::any_of(gBindings.begin(), gBindings.end(), [&](const Binding& b) { return b.sym == k; });
            if (have || next >= takeable.size()) continue;
            changes[takeable[next++]->code] = k;
        }
        if (!applyBindings(c, changes, false)) return TypeOutcome::noDisplay;
        bound = std::find_if(gBindings.begin(), gBindings.end(), [&](const Binding& b) { return b.sym == sym; });
        if (bound == gBindings.end()) return TypeOutcome::untypable;
    }
    if (!typeKey(c, bound->code, false, target)) return TypeOutcome::noDisplay;
    bound->lastUse = ++gTick;
    ++gUnconfirmed;
    gLastSpareKeyMs = nowMs();
    return TypeOutcome::typed;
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
    if (!gPings.looked) {
        // Keys on spare keycodes will need a wait for the client: the pings that show its progress
        // go out from the first key on.
        gPings.looked = true;
        if (std::any_of(gAhead.begin(), gAhead.end(), needsSpare)) {
            gPings.protocols = xAtom("WM_PROTOCOLS", false);
            gPings.ping = xAtom("_NET_WM_PING", false);
            gPings.window = keyReceiver(c, target, gPings.protocols, gPings.ping).ping;
        }
    }
    for (char32_t cp : codePoints(units)) {
        if (xConnectionIfOpen() == nullptr) return TypeOutcome::noDisplay;
        // Where the run is in the text it announced (line breaks and tabs come as keys, unseen here).
        for (size_t i = gAheadPos; i < gAhead.size(); ++i) {
            if (gAhead[i] == cp) {
                gAheadPos = i + 1;
                break;
            }
        }
        std::optional<KeyPlace> place;
        // The control characters that a Mac text view acts on are keys of their own here; they
        // come first, as the keymap's Delete key also stands for U+007F.
        if (KeySym fn = controlKeysym(cp); fn != NoSymbol) {
            if (auto key = gMap.firstKey.find(fn); key != gMap.firstKey.end()) place = KeyPlace{key->second, false};
        } else if (auto it = gMap.direct.find(cp); it != gMap.direct.end() && (!it->second.shift || gMap.shift != 0)) {
            place = it->second;
        }
        if (place) {
            if (!typeKey(c, place->code, place->shift, target)) return TypeOutcome::noDisplay;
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
    // A run that read the keymap but bound nothing still puts back what dead runs left bound,
    // when no live run is typing with spares.
    if (!gLocked && (!gMap.loaded || boundSpareKeycodes(c).empty() || !takeTypingLock(c, false))) return;
    std::map<KeyCode, KeySym> changes;
    for (const Binding& b : gBindings) {
        if (b.sym != NoSymbol) changes[b.code] = NoSymbol;
    }
    if (!changes.empty() && waitUntilHandled(c, true)) applyBindings(c, changes, true);
    releaseTypingLock(c);
}

void typingAhead(std::u16string_view text) {
    gAhead = codePoints(text);
    gAheadPos = 0;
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
