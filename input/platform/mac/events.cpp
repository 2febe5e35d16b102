// Quartz Event Services: the event source, the logic's event values turned into CGEvents and
// posted, and the probe and pointer queries.
#include <ApplicationServices/ApplicationServices.h>
#include <CoreFoundation/CoreFoundation.h>
#include <CoreGraphics/CoreGraphics.h>

#include "platform/platform.h"

namespace plat {

namespace {

// Kept for the whole run: every event of the run is created from it.
CGEventSourceRef gSource = nullptr;

bool isKeyboard(int type) { return type == kEventKeyDown || type == kEventKeyUp || type == kEventFlagsChanged; }

CGEventRef createEvent(const Event& e) {
    if (isKeyboard(e.type)) {
        // Modifier key codes come back as flags-changed events, as the logic expects.
        CGEventRef ev = CGEventCreateKeyboardEvent(gSource, e.keycode, e.keyDown);
        if (ev == nullptr) return nullptr;
        // Keyboard events always carry the flags the logic chose, 0 included.
        CGEventSetFlags(ev, e.flags);
        if (!e.unicode.empty())
            CGEventKeyboardSetUnicodeString(ev, e.unicode.size(), reinterpret_cast<const UniChar*>(e.unicode.data()));
        return ev;
    }
    if (e.type == kEventScrollWheel) {
        CGEventRef ev = CGEventCreateScrollWheelEvent2(gSource, static_cast<CGScrollEventUnit>(e.scrollUnits),
                                                       static_cast<uint32_t>(e.wheelCount), e.wheel1, e.wheel2,
                                                       e.wheel3);
        if (ev != nullptr && e.flags != 0) CGEventSetFlags(ev, e.flags);
        return ev;
    }
    CGEventRef ev = CGEventCreateMouseEvent(gSource, static_cast<CGEventType>(e.type), CGPointMake(e.location.x, e.location.y),
                                            static_cast<CGMouseButton>(e.button));
    if (ev == nullptr) return nullptr;
    if (e.clickState > 0) CGEventSetIntegerValueField(ev, kCGMouseEventClickState, e.clickState);
    if (e.flags != 0) CGEventSetFlags(ev, e.flags);
    // The logic's pressure starts as the created event's (1 for presses and drags, else 0).
    CGEventSetDoubleValueField(ev, kCGMouseEventPressure, e.pressure);
    if (e.subtype != 0) {
        CGEventSetIntegerValueField(ev, kCGMouseEventSubtype, e.subtype);
        CGEventSetDoubleValueField(ev, kCGTabletEventPointPressure, e.tabletPressure);
    }
    return ev;
}

}  // namespace

void* createEventSource() {
    gSource = CGEventSourceCreate(kCGEventSourceStateHIDSystemState);
    return gSource;
}

void postEvent(const Event& event, std::optional<int32_t> pid) {
    CGEventRef ev = createEvent(event);
    if (ev == nullptr) return;
    if (pid)
        CGEventPostToPid(*pid, ev);
    else
        CGEventPost(kCGHIDEventTap, ev);
    CFRelease(ev);
}

void finishPosting() {}

bool axTrusted() { return AXIsProcessTrusted() != 0; }

bool screenAllowed() { return CGPreflightScreenCaptureAccess(); }

bool postAllowed() { return CGPreflightPostEventAccess(); }

bool eventProbe() {
    CGEventRef ev = CGEventCreate(nullptr);
    if (ev == nullptr) return false;
    CFRelease(ev);
    return true;
}

std::optional<Point> pointerLocation() {
    CGEventRef ev = CGEventCreate(nullptr);
    if (ev == nullptr) return std::nullopt;
    CGPoint p = CGEventGetLocation(ev);
    CFRelease(ev);
    return Point{p.x, p.y};
}

}  // namespace plat
