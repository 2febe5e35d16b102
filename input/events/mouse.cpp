/*
 * Moves, clicks, drags and scrolls by posting mouse events, and reports the pointer position. The
 * posting operations call requirePosting first, then read their arguments and post what mouse or
 * scrollWheel builds. All but the plain move put modsDown and modsUp around their button or wheel
 * events. runDrag also fills downButton while its button is held.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "events/events.h"

// Case does not matter, and a name that is not recognised means the left button.
Button buttonArg() {
    std::u16string name = lowerCase(toUtf16(str("button")));
    if (name == u"right") return Button::right;
    if (name == u"middle" || name == u"center") return Button::middle;
    return Button::left;
}

MouseTypes mouseTypes(Button b) {
    switch (b) {
        case Button::right:
            return {kEventRightMouseDown, kEventRightMouseUp, kEventRightMouseDragged, 1};
        case Button::middle:
            return {kEventOtherMouseDown, kEventOtherMouseUp, kEventOtherMouseDragged, 2};
        case Button::left:
            break;
    }
    return {kEventLeftMouseDown, kEventLeftMouseUp, kEventLeftMouseDragged, 0};
}

std::optional<Event> scrollWheel(int32_t dy, int32_t dx) {
    if (eventSource == nullptr) return std::nullopt;
    Event e;
    e.type = kEventScrollWheel;
    e.scrollUnits = 1;  // lines
    e.wheelCount = 2;
    e.wheel1 = dy;
    e.wheel2 = dx;
    e.wheel3 = 0;
    if (mouseFlags != 0) e.flags = mouseFlags;
    return e;
}

static Json withFlags() { return Json{{"ok", true}, {"flags", mouseFlags}}; }

Json runCursor() {
    std::optional<Point> at = plat::pointerLocation();
    if (!at) fail("failed", "cursor position unavailable");
    return Json{{"ok", true}, {"x", roundHalfAway(at->x)}, {"y", roundHalfAway(at->y)}};
}

Json runMove() {
    requirePosting();
    Point p = needPoint("x", "y");
    post(mouse(kEventMouseMoved, p, 0, 0));
    return Json{{"ok", true}};
}

Json runClick() {
    requirePosting();
    Point p = needPoint("x", "y");
    MouseTypes t = mouseTypes(buttonArg());
    // The reply reports the clamped number: a request for 9 clicks makes 3 and says 3.
    int64_t count = std::clamp<int64_t>(intArg("count", 1), 1, 3);
    post(mouse(kEventMouseMoved, p, 0, 0));
    std::vector<Modifier> pressed = modsDown();
    post(mouse(t.down, p, t.btn, 1));
    post(mouse(t.up, p, t.btn, 1));
    // Each pair carries its own number as click state, so a triple click posts pairs numbered 1, 2
    // and 3, which is how macOS tells it from three single clicks.
    for (int64_t k = 2; k <= count; ++k) {
        sornel::pause(60);
        // Between pairs the button is up, so a stop here leaves at most the modifiers held, and
        // downKeys lists those.
        checkStop();
        post(mouse(t.down, p, t.btn, k));
        post(mouse(t.up, p, t.btn, k));
    }
    modsUp(pressed);
    return withDryReport(Json{{"ok", true}, {"count", count}, {"flags", mouseFlags}});
}

// A press leaves the button down after the run. downButton stays unset, so releaseAll would not
// lift it; a later call with down false does.
Json runDownUp(bool down) {
    requirePosting();
    Point p = needPoint("x", "y");
    MouseTypes t = mouseTypes(buttonArg());
    post(mouse(kEventMouseMoved, p, 0, 0));
    std::vector<Modifier> pressed = modsDown();
    post(mouse(down ? t.down : t.up, p, t.btn, 0));
    modsUp(pressed);
    return withFlags();
}

Json runDrag() {
    requirePosting();
    Point p1 = needPoint("x1", "y1");
    Point p2 = needPoint("x2", "y2");
    MouseTypes t = mouseTypes(buttonArg());
    int64_t steps = std::clamp<int64_t>(intArg("steps", 10), 2, 60);
    post(mouse(kEventMouseMoved, p1, 0, 0));
    sornel::pause(50);
    checkStop();
    std::vector<Modifier> pressed = modsDown();
    post(mouse(t.down, p1, t.btn, 0));
    // Set once the press is posted and cleared only after the release, so releaseAll can lift the
    // button if a checkStop in between ends the run.
    downButton = HeldButton{t.up, t.btn};
    sornel::pause(120);
    for (int64_t i = 1; i <= steps; ++i) {
        checkStop();
        // Starting at 1 skips the pressed point and ends exactly on p2: from x 100 to 200 in 10
        // steps, the first drag is at 110 and the last at 200.
        double f = static_cast<double>(i) / static_cast<double>(steps);
        post(mouse(t.drag, {p1.x + (p2.x - p1.x) * f, p1.y + (p2.y - p1.y) * f}, t.btn, 0));
        sornel::pause(30);
    }
    sornel::pause(60);
    post(mouse(t.up, p2, t.btn, 0));
    downButton.reset();
    modsUp(pressed);
    return withDryReport(withFlags());
}

// Saturates where a bare cast would change the sign: 3000000000 becomes 2147483647.
static int32_t clampInt32(int64_t v) {
    return static_cast<int32_t>(
        std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

Json runScroll() {
    requirePosting();
    int32_t dy = clampInt32(intArg("dy", 0));
    int32_t dx = clampInt32(intArg("dx", 0));
    std::optional<Event> wheel = scrollWheel(dy, dx);
    std::vector<Modifier> pressed = modsDown();
    post(wheel);
    modsUp(pressed);
    return withDryReport(withFlags());
}

void opCursor() { succeed(runCursor()); }
void opMove() { succeed(runMove()); }
void opClick() { succeed(runClick()); }
// Any op other than "down" is taken as the release.
void opDownUp() { succeed(runDownUp(op == "down")); }
void opDrag() { succeed(runDrag()); }
void opScroll() { succeed(runScroll()); }
