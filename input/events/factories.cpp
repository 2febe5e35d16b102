#include "events/events.h"
#include "platform/modifiers.h"

std::optional<Event> key(uint16_t code, bool down, uint64_t flags) {
    if (eventSource == nullptr) return std::nullopt;
    Event e;
    // Modifier keys (Right Command 54 .. Function 63) produce flags-changed events, as the macOS
    // factory does; the flags then tell whether the modifier went down.
    e.type = (code >= plat::kKeyRightCommand && code <= plat::kKeyFunction) ? kEventFlagsChanged : (down ? kEventKeyDown : kEventKeyUp);
    e.keycode = code;
    e.keyDown = down;
    e.flags = flags;
    return e;
}

std::optional<Event> mouse(int type, Point p, int button, int64_t clickState) {
    if (eventSource == nullptr) return std::nullopt;
    Event e;
    e.type = type;
    e.location = p;
    e.button = button;
    // A created button-down or dragged event starts with full pressure, the others with none.
    switch (type) {
        case kEventLeftMouseDown:
        case kEventRightMouseDown:
        case kEventOtherMouseDown:
        case kEventLeftMouseDragged:
        case kEventRightMouseDragged:
        case kEventOtherMouseDragged:
            e.pressure = 1.0;
            break;
        default:
            break;
    }
    if (clickState > 0) e.clickState = clickState;
    if (mouseFlags != 0) e.flags = mouseFlags;
    return e;
}
