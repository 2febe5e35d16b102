// Delivering events to the X server through XTest.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cstdlib>

#include "keytable.h"
#include "platform/platform.h"
#include "x11.h"

namespace plat {

// X button numbers: 1 left, 2 middle, 3 right; further macOS buttons follow on 8, 9, ...
static unsigned int xButton(int button) {
    switch (button) {
        case 0: return 1;
        case 1: return 3;
        case 2: return 2;
        default: return static_cast<unsigned int>(button + 5);
    }
}

static void postKey(Display* d, const Event& e) {
    std::optional<int> evdev = evdevForMacKey(e.keycode);
    if (!evdev) return;  // a key Linux keyboards do not have
    XTestFakeKeyEvent(d, static_cast<unsigned int>(*evdev + 8), e.keyDown ? True : False, CurrentTime);
}

static void postMouse(Display* d, const Event& e) {
    int x = static_cast<int>(e.location.x);
    int y = static_cast<int>(e.location.y);
    switch (e.type) {
        case kEventLeftMouseDown:
        case kEventRightMouseDown:
        case kEventOtherMouseDown:
            XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
            XTestFakeButtonEvent(d, xButton(e.button), True, CurrentTime);
            break;
        case kEventLeftMouseUp:
        case kEventRightMouseUp:
        case kEventOtherMouseUp:
            XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
            XTestFakeButtonEvent(d, xButton(e.button), False, CurrentTime);
            break;
        default:
            XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
            break;
    }
}

void postEvent(const Event& event, std::optional<int32_t>) {
    Display* d = xDisplay();
    if (d == nullptr) return;
    switch (event.type) {
        case kEventKeyDown:
        case kEventKeyUp:
        case kEventFlagsChanged:
            postKey(d, event);
            break;
        default:
            postMouse(d, event);
            break;
    }
    XFlush(d);
}

void finishPosting() {
    if (Display* d = xDisplayIfOpen(); d != nullptr) XSync(d, False);
}

}  // namespace plat
