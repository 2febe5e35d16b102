// Delivering events to the X server through XTest, or to one client's window with SendEvent.
#include <xcb/xtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "keytable.h"
#include "platform/modifiers.h"
#include "platform/platform.h"
#include "typing.h"
#include "xconn.h"

namespace plat {

namespace {

bool gSentInput = false;
bool gTextDropped = false;
// Keycodes this run pressed through XTest and has not released yet, in pressing order. Whatever is
// left here when the run ends (a release that a stop kept from going out) is released then.
std::vector<uint8_t> gHeld;

// Wheel clicks posted for one scroll axis at most: X has no line delta, only one button click
// per line, and a delta in the millions would flood every client.
constexpr int64_t kMaxWheelClicks = 1000;

// X button numbers: 1 left, 2 middle, 3 right; further macOS buttons follow on 8, 9, ...
uint8_t xButton(int button) {
    switch (button) {
        case 0: return 1;
        case 1: return 3;
        case 2: return 2;
        default: return static_cast<uint8_t>(std::clamp(button + 5, 8, 255));
    }
}

// macOS modifier bits as X modifier masks: Shift, Control, Option as Alt (Mod1), Command as Super (Mod4).
uint16_t xState(uint64_t flags) {
    uint16_t state = 0;
    if ((flags & plat::kFlagShift) != 0) state |= XCB_MOD_MASK_SHIFT;
    if ((flags & plat::kFlagControl) != 0) state |= XCB_MOD_MASK_CONTROL;
    if ((flags & plat::kFlagOption) != 0) state |= XCB_MOD_MASK_1;
    if ((flags & plat::kFlagCommand) != 0) state |= XCB_MOD_MASK_4;
    return state;
}

void fake(xcb_connection_t* c, uint8_t type, uint8_t detail, int16_t x = 0, int16_t y = 0) {
    xcb_test_fake_input(c, type, detail, XCB_CURRENT_TIME, type == XCB_MOTION_NOTIFY ? xRoot() : XCB_NONE, x, y, 0);
}

void noteReleased(uint8_t kc) {
    auto it = std::find(gHeld.rbegin(), gHeld.rend(), kc);
    if (it != gHeld.rend()) gHeld.erase(std::next(it).base());
}

bool held(uint8_t kc) { return std::find(gHeld.begin(), gHeld.end(), kc) != gHeld.end(); }

std::optional<uint8_t> xKeycode(uint16_t macCode) {
    std::optional<int> evdev = evdevForMacKey(macCode);
    if (!evdev) return std::nullopt;
    return static_cast<uint8_t>(*evdev + 8);
}

// The modifier keys a key-down's flags name that this run does not hold: a macOS key event typed
// with those flags set acts as if they were down, so they go down around the press.
std::vector<uint8_t> missingModifiers(uint64_t flags) {
    std::vector<uint8_t> out;
    for (const plat::ModifierKeys& f : plat::kModifierKeys) {
        if ((flags & f.flag) == 0) continue;
        std::optional<uint8_t> left = xKeycode(f.left), right = xKeycode(f.right);
        if ((left && held(*left)) || (right && held(*right))) continue;
        if (left) out.push_back(*left);
    }
    return out;
}

uint64_t modifierFlag(uint16_t code) {
    for (const plat::ModifierKeys& m : plat::kModifierKeys)
        if (code == m.left || code == m.right) return m.flag;
    return 0;
}

void postKey(xcb_connection_t* c, const Event& e, std::optional<xcb_window_t> target) {
    // Whether the key goes down is what the event was created for: a modifier that is not one of
    // the four flags (right-hand keys, Caps Lock) would otherwise never go down.
    bool press = e.keyDown;
    if (!e.unicode.empty()) {
        // The whole character is typed on the key-down; its key-up has nothing left to release.
        if (press && typeCharacter(c, e.unicode, target) == TypeOutcome::untypable) gTextDropped = true;
        return;
    }
    std::optional<int> evdev = evdevForMacKey(e.keycode);
    if (!evdev) return;  // a key Linux keyboards do not have
    auto kc = static_cast<uint8_t>(*evdev + 8);
    if (target) {
        // X reports the modifier state from before the event; a modifier's own bit flips with it.
        uint64_t before = e.flags;
        if (e.type == kEventFlagsChanged) before = press ? (before & ~modifierFlag(e.keycode)) : (before | modifierFlag(e.keycode));
        sendKeyEvent(c, *target, kc, press, xState(before));
        return;
    }
    if (press && e.type != kEventFlagsChanged) {
        gHeld.push_back(kc);
        pressKeyIgnoringLock(c, kc, missingModifiers(e.flags));
        return;
    }
    if (press) {
        gHeld.push_back(kc);
    } else {
        noteReleased(kc);
    }
    fake(c, press ? XCB_KEY_PRESS : XCB_KEY_RELEASE, kc);
}

bool isRelease(const Event& e) {
    return e.unicode.empty() && !e.keyDown && (e.type == kEventKeyUp || e.type == kEventFlagsChanged);
}

void wheel(xcb_connection_t* c, int32_t delta, uint8_t positive, uint8_t negative) {
    int64_t clicks = std::min<int64_t>(std::llabs(static_cast<int64_t>(delta)), kMaxWheelClicks);
    uint8_t button = delta > 0 ? positive : negative;
    for (int64_t i = 0; i < clicks; ++i) {
        fake(c, XCB_BUTTON_PRESS, button);
        fake(c, XCB_BUTTON_RELEASE, button);
    }
}

void postMouse(xcb_connection_t* c, const Event& e) {
    if (e.type == kEventScrollWheel) {
        // Positive wheel1 scrolls up (button 4), negative down (5); positive wheel2 scrolls
        // left (6), negative right (7): one click per line, at the pointer.
        wheel(c, e.wheel1, 4, 5);
        wheel(c, e.wheel2, 6, 7);
        return;
    }
    // X coordinates are 16-bit: a point beyond them is pinned to the edge of that range.
    // Clamped before rounding: a coordinate beyond the range of long would overflow the rounding.
    auto coord = [](double v) { return static_cast<int16_t>(std::lround(std::clamp(v, -32768.0, 32767.0))); };
    fake(c, XCB_MOTION_NOTIFY, 0, coord(e.location.x), coord(e.location.y));
    switch (e.type) {
        case kEventLeftMouseDown:
        case kEventRightMouseDown:
        case kEventOtherMouseDown:
            fake(c, XCB_BUTTON_PRESS, xButton(e.button));
            break;
        case kEventLeftMouseUp:
        case kEventRightMouseUp:
        case kEventOtherMouseUp:
            fake(c, XCB_BUTTON_RELEASE, xButton(e.button));
            break;
        default:
            break;
    }
}

}  // namespace

void postEvent(const Event& event, std::optional<int32_t> pid) {
    xcb_connection_t* c = xConnection();
    // A stop that cut a wait short ends the operation's requests, but never a key's release: the
    // press before it may have reached the server.
    if (c == nullptr && isRelease(event)) c = xConnectionAlive();
    if (c == nullptr) return;
    if (!gSentInput && !xHasExtension(&xcb_test_id)) return;
    gSentInput = true;
    switch (event.type) {
        case kEventKeyDown:
        case kEventKeyUp:
        case kEventFlagsChanged: {
            std::optional<xcb_window_t> target;
            if (pid) {
                target = windowForPid(c, *pid);
                if (!target) return;  // no window of that process: nothing to deliver to
            }
            postKey(c, event, target);
            break;
        }
        default:
            postMouse(c, event);
            break;
    }
    xcb_flush(c);
}

void announceText(std::u16string_view text) { typingAhead(text); }

void finishPosting() {
    xExiting();
    // Only a run that sent input has mappings to put back and requests to see through; the
    // others leave at once.
    if (!gSentInput) return;
    if (xcb_connection_t* c = xConnectionIfOpen(); c != nullptr) {
        for (auto it = gHeld.rbegin(); it != gHeld.rend(); ++it) fake(c, XCB_KEY_RELEASE, *it);
        gHeld.clear();
        xcb_flush(c);
        restoreSpareKeycodes(c);
        xSync();
    }
}

static DesktopState fromX(XDisplayState s) {
    switch (s) {
        case XDisplayState::ok: return DesktopState::ok;
        case XDisplayState::none: return DesktopState::none;
        case XDisplayState::notAnswering: return DesktopState::notAnswering;
        case XDisplayState::lost: return DesktopState::lost;
        case XDisplayState::interrupted: return DesktopState::interrupted;
    }
    return DesktopState::ok;
}

DesktopState desktopState() { return fromX(xDisplayState()); }

DesktopState confirmPosted() {
    if (gSentInput && xConnectionIfOpen() != nullptr) xSync();
    return desktopState();
}

bool lastTextDropped() {
    bool dropped = gTextDropped;
    gTextDropped = false;
    return dropped;
}

void stopRequestedSignal() { xStopRequested(); }

void beginExit() { xExiting(); }

}  // namespace plat
