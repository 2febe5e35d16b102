// Quartz Event Services: the event source, the logic's event values turned into CGEvents and
// posted, and the probe and pointer queries.
#include <ApplicationServices/ApplicationServices.h>
#include <CoreFoundation/CoreFoundation.h>
#include <CoreGraphics/CoreGraphics.h>

#include <string_view>
#include <vector>

#include "platform/key_text.h"
#include "platform/platform.h"

namespace plat {

namespace {

// Kept for the whole run: every event of the run is created from it.
CGEventSourceRef gSource = nullptr;

bool isKeyboard(int type) { return type == kEventKeyDown || type == kEventKeyUp || type == kEventFlagsChanged; }

CGEventRef createKeyEvent(const Event& e, bool down, std::u16string_view unicode) {
    // Modifier key codes come back as flags-changed events, as the logic expects.
    CGEventRef ev = CGEventCreateKeyboardEvent(gSource, e.keycode, down);
    if (ev == nullptr) return nullptr;
    // Keyboard events always carry the flags the logic chose, 0 included.
    CGEventSetFlags(ev, e.flags);
    if (!unicode.empty())
        CGEventKeyboardSetUnicodeString(ev, unicode.size(), reinterpret_cast<const UniChar*>(unicode.data()));
    return ev;
}

CGEventRef createEvent(const Event& e) {
    if (isKeyboard(e.type)) return createKeyEvent(e, e.keyDown, e.unicode);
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
    // Only a stroke with pressure data sets the field; every other event keeps the pressure it was
    // created with.
    if (e.pressureSet) CGEventSetDoubleValueField(ev, kCGMouseEventPressure, e.pressure);
    if (e.subtype != 0) {
        CGEventSetIntegerValueField(ev, kCGMouseEventSubtype, e.subtype);
        CGEventSetDoubleValueField(ev, kCGTabletEventPointPressure, e.tabletPressure);
    }
    return ev;
}

void post(CGEventRef ev, std::optional<int32_t> pid) {
    if (ev == nullptr) return;
    if (pid)
        CGEventPostToPid(*pid, ev);
    else
        CGEventPost(kCGHIDEventTap, ev);
    CFRelease(ev);
}

}  // namespace

void* createEventSource() {
    gSource = CGEventSourceCreate(kCGEventSourceStateHIDSystemState);
    return gSource;
}

void postEvent(const Event& event, std::optional<int32_t> pid) {
    if (!isKeyboard(event.type) || event.unicode.size() <= KEY_TEXT_MAX_UNITS) {
        post(createEvent(event), pid);
        return;
    }
    // A longer text (one long emoji sequence is enough) goes in pieces of that size. The key-down
    // types every piece but the last as a press and release of its own and presses the last; the
    // key-up that follows releases that last one, so presses and releases pair up as the logic
    // posts them and the whole text arrives.
    std::vector<std::u16string_view> pieces = keyTextPieces(event.unicode, KEY_TEXT_MAX_UNITS);
    if (event.keyDown) {
        for (size_t k = 0; k + 1 < pieces.size(); ++k) {
            post(createKeyEvent(event, true, pieces[k]), pid);
            post(createKeyEvent(event, false, pieces[k]), pid);
        }
    }
    post(createKeyEvent(event, event.keyDown, pieces.back()), pid);
}

void announceText(std::u16string_view) {}

void finishPosting() {}

bool axTrusted() { return AXIsProcessTrusted() != 0; }

bool screenAllowed() { return CGPreflightScreenCaptureAccess(); }

bool postAllowed() { return CGPreflightPostEventAccess(); }

const char* postingRefusedMessage() {
    return "Accessibility is not turned on for Studio Sornel, so macOS would drop this input.";
}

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
