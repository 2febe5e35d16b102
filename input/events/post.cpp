#include <cmath>
#include <cstdint>

#include "events/events.h"

int64_t roundHalfAway(double v) {
    // Beyond the 64-bit range (a coordinate of 1e19) the conversion would be undefined: pin it.
    constexpr double kLimit = 9223372036854775807.0;  // 2^63 as a double
    if (std::isnan(v)) return 0;
    if (v >= kLimit) return INT64_MAX;
    if (v <= -kLimit) return INT64_MIN;
    return static_cast<int64_t>(std::round(v));
}

static const char* dryKind(const Event& e) {
    switch (e.type) {
        case kEventLeftMouseDown:
        case kEventRightMouseDown:
        case kEventOtherMouseDown:
            return "mouseDown";
        case kEventLeftMouseUp:
        case kEventRightMouseUp:
        case kEventOtherMouseUp:
            return "mouseUp";
        case kEventKeyDown:
            return "keyDown";
        case kEventKeyUp:
            return "keyUp";
        case kEventFlagsChanged: {
            // A modifier going down carries its own flag; one going up does not.
            uint64_t flag = 0;
            for (const Modifier& m : MODIFIERS) {
                if (m.code == e.keycode) {
                    flag = m.flag;
                    break;
                }
            }
            return (e.flags & flag) != 0 ? "keyDown" : "keyUp";
        }
        default:
            return "other";
    }
}

static bool isDragged(int type) {
    return type == kEventLeftMouseDragged || type == kEventRightMouseDragged ||
           type == kEventOtherMouseDragged;
}

void post(const std::optional<Event>& event, std::optional<int32_t> pid) {
    if (!event) return;
    if (!DRY) {
        postedAny = true;
        plat::postEvent(*event, pid);
        if (stopping) return;  // the stop line is written whatever the desktop does now
        if (plat::lastTextDropped()) {
            fail("failed", "could not type the character \"" + toUtf8(event->unicode) +
                               "\": the desktop has no key for it and no spare key to bind it to");
        }
        // A stop that cut a wait short is acted on at the operation's next stop point, which releases
        // everything the run holds; ending the run here could leave one key of a pair down.
        if (plat::desktopState() != plat::DesktopState::interrupted) checkDesktop();
        return;
    }
    dryCount[dryKind(*event)] += 1;
    if (isDragged(event->type) && dryPath.size() <= 5999) {
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - dryStart).count();
        dryPath.push_back({roundHalfAway(event->location.x), roundHalfAway(event->location.y),
                           roundHalfAway(event->pressure * 1000.0), roundHalfAway(ms)});
    }
}

void checkDesktop() {
    switch (plat::desktopState()) {
        case plat::DesktopState::ok:
        case plat::DesktopState::none:
            return;
        case plat::DesktopState::interrupted:
            stopNow();
        case plat::DesktopState::notAnswering:
            fail("failed", "the display did not answer within 5 seconds");
        case plat::DesktopState::lost:
            fail("failed", "the connection to the display was lost");
    }
}

void requirePosting() {
    if (DRY) return;
    if (plat::axTrusted()) return;
    if (plat::postAllowed()) return;
    fail("not-trusted", plat::postingRefusedMessage());
}

std::optional<int32_t> targetPid() {
    std::optional<double> v = num("pid");
    // Below 1 it would truncate to 0, which names no process.
    if (!v || !std::isfinite(*v) || *v < 1 || *v >= 2147483647.0) return std::nullopt;
    return static_cast<int32_t>(std::trunc(*v));
}

Json dryReport() {
    if (!DRY) return Json::object();
    return Json{{"dry", dryCount}};
}
