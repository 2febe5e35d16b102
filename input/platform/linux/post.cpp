// Delivering events to the X server through XTest, or to one client's window with XSendEvent.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "keytable.h"
#include "platform/platform.h"
#include "typing.h"
#include "x11.h"

namespace plat {

namespace {

// Wheel clicks posted for one scroll axis at most: X has no line delta, only one button click
// per line, and a delta in the millions would flood every client.
constexpr int64_t kMaxWheelClicks = 1000;

// X button numbers: 1 left, 2 middle, 3 right; further macOS buttons follow on 8, 9, ...
unsigned int xButton(int button) {
    switch (button) {
        case 0: return 1;
        case 1: return 3;
        case 2: return 2;
        default: return static_cast<unsigned int>(button + 5);
    }
}

// macOS modifier bits as X modifier masks: Shift, Control, Option as Alt (Mod1), Command as Super (Mod4).
unsigned int xState(uint64_t flags) {
    unsigned int state = 0;
    if ((flags & 0x20000) != 0) state |= ShiftMask;
    if ((flags & 0x40000) != 0) state |= ControlMask;
    if ((flags & 0x80000) != 0) state |= Mod1Mask;
    if ((flags & 0x100000) != 0) state |= Mod4Mask;
    return state;
}

uint64_t modifierFlag(uint16_t code) {
    switch (code) {
        case 56: case 60: return 0x20000;
        case 59: case 62: return 0x40000;
        case 58: case 61: return 0x80000;
        case 55: case 54: return 0x100000;
        default: return 0;
    }
}

void postKey(Display* d, const Event& e, std::optional<Window> target) {
    bool press = e.type == kEventFlagsChanged ? (e.flags & modifierFlag(e.keycode)) != 0 : e.keyDown;
    if (!e.unicode.empty()) {
        // The whole character is typed on the key-down; its key-up has nothing left to release.
        if (press) typeCharacter(d, e.unicode, target);
        return;
    }
    std::optional<int> evdev = evdevForMacKey(e.keycode);
    if (!evdev) return;  // a key Linux keyboards do not have
    auto kc = static_cast<unsigned int>(*evdev + 8);
    if (target) {
        // X reports the modifier state from before the event; a modifier's own bit flips with it.
        uint64_t before = e.flags;
        if (e.type == kEventFlagsChanged) before = press ? (before & ~modifierFlag(e.keycode)) : (before | modifierFlag(e.keycode));
        sendKeyEvent(d, *target, kc, press, xState(before));
        return;
    }
    xl::XTestFakeKeyEvent(d, kc, press ? True : False, CurrentTime);
}

void wheel(Display* d, int32_t delta, unsigned int positive, unsigned int negative) {
    int64_t clicks = std::min<int64_t>(std::llabs(static_cast<int64_t>(delta)), kMaxWheelClicks);
    unsigned int button = delta > 0 ? positive : negative;
    for (int64_t i = 0; i < clicks; ++i) {
        xl::XTestFakeButtonEvent(d, button, True, CurrentTime);
        xl::XTestFakeButtonEvent(d, button, False, CurrentTime);
    }
}

void postMouse(Display* d, const Event& e) {
    if (e.type == kEventScrollWheel) {
        // Positive wheel1 scrolls up (button 4), negative down (5); positive wheel2 scrolls
        // left (6), negative right (7): one click per line, at the pointer.
        wheel(d, e.wheel1, 4, 5);
        wheel(d, e.wheel2, 6, 7);
        return;
    }
    auto x = static_cast<int>(std::lround(e.location.x));
    auto y = static_cast<int>(std::lround(e.location.y));
    xl::XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
    switch (e.type) {
        case kEventLeftMouseDown:
        case kEventRightMouseDown:
        case kEventOtherMouseDown:
            xl::XTestFakeButtonEvent(d, xButton(e.button), True, CurrentTime);
            break;
        case kEventLeftMouseUp:
        case kEventRightMouseUp:
        case kEventOtherMouseUp:
            xl::XTestFakeButtonEvent(d, xButton(e.button), False, CurrentTime);
            break;
        default:
            break;
    }
}

}  // namespace

void postEvent(const Event& event, std::optional<int32_t> pid) {
    Display* d = xDisplay();
    if (d == nullptr) return;
    switch (event.type) {
        case kEventKeyDown:
        case kEventKeyUp:
        case kEventFlagsChanged: {
            std::optional<Window> target;
            if (pid) {
                target = windowForPid(d, *pid);
                if (!target) return;  // no window of that process: nothing to deliver to
            }
            postKey(d, event, target);
            break;
        }
        default:
            postMouse(d, event);
            break;
    }
    xl::XFlush(d);
}

void finishPosting() {
    if (Display* d = xDisplayIfOpen(); d != nullptr) {
        restoreSpareKeycodes(d);
        xl::XSync(d, False);
    }
}

}  // namespace plat
