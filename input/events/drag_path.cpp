/*
 * Drags the mouse along a list of timed points, with optional pressure. parsePathPoints drops
 * malformed entries and clamps the others, pathProblem holds what is left against the limits, and
 * runDragPath then posts press, drags and release through stroke. While the path runs, the shared
 * downButton tells releaseAll which button to let go.
 */
#include <algorithm>
#include <cmath>

#include "events/events.h"

namespace {

// A strict JSON boolean, else the default.
bool flagArg(const char* key, bool def) {
    auto it = args.find(key);
    return it != args.end() && it->is_boolean() ? it->get<bool>() : def;
}

// Gives no event when mouse gives none. The tablet fields are filled only together with a
// pressure, so a tablet stroke without one stays an ordinary mouse event.
std::optional<Event> stroke(int type, Point p, std::optional<double> pressure, int button, bool tablet) {
    std::optional<Event> e = mouse(type, p, button, 0);
    if (!e) return e;
    // Without pressure data the event keeps the pressure it was created with.
    if (pressure) {
        e->pressure = *pressure;
        e->pressureSet = true;
        if (tablet) {
            e->subtype = 1;
            e->tabletPressure = *pressure;
        }
    }
    return e;
}

}  // namespace

std::vector<PathPoint> parsePathPoints(const Json& points) {
    std::vector<PathPoint> out;
    if (!points.is_array()) return out;
    for (const Json& item : points) {
        if (!item.is_array() || item.size() < 2) continue;
        std::optional<double> x = jsonNumber(item[0]);
        std::optional<double> y = jsonNumber(item[1]);
        if (!x || !y || !std::isfinite(*x) || !std::isfinite(*y)) continue;
        PathPoint pt;
        pt.p = {*x, *y};
        // The 8 ms default is for two-item entries only: [10, 20] waits 8 ms, [10, 20, 5000] waits
        // 1000, and a third item that is no number waits 0. NaN is sorted out before std::clamp,
        // which cannot order it.
        if (item.size() == 2) {
            pt.dt = 8;
        } else {
            std::optional<double> ms = jsonNumber(item[2]);
            pt.dt = ms && !std::isnan(*ms) ? std::clamp(*ms, 0.0, 1000.0) : 0.0;
        }
        if (item.size() >= 4) {
            std::optional<double> pr = jsonNumber(item[3]);
            // A pressure of 1.7 becomes 1.0; a negative one is ignored, but the point stays.
            if (pr && std::isfinite(*pr) && *pr >= 0) pt.pr = std::min(*pr, 1.0);
        }
        out.push_back(pt);
    }
    return out;
}

std::optional<std::string> pathProblem(const std::vector<PathPoint>& points) {
    if (points.size() < 2) return "drag_path needs at least two points [x, y, ms, pressure?]";
    if (points.size() > 6000) return "drag_path takes at most 6000 points";
    // The first point's wait counts here too, although runDragPath skips it when it does the press
    // itself.
    double total = 0;
    for (const PathPoint& pt : points) total += pt.dt;
    if (total > 30000) return "drag_path lasts at most 30 seconds";
    return std::nullopt;
}

Json runDragPath() {
    requirePosting();
    auto it = args.find("points");
    std::vector<PathPoint> points = parsePathPoints(it != args.end() ? *it : Json());
    if (std::optional<std::string> problem = pathProblem(points)) fail("bad-args", *problem);
    MouseTypes t = mouseTypes(buttonArg());
    bool press = flagArg("press", true);
    bool release = flagArg("release", true);
    bool tablet = flagArg("tablet", false);

    auto start = std::chrono::steady_clock::now();
    std::vector<Modifier> pressed = modsDown();
    if (press) {
        post(mouse(kEventMouseMoved, points.front().p, 0, 0));
        sornel::pause(30);
        // pause returns early on a stop, so this check has to come before the button goes down.
        checkStop();
        post(stroke(t.down, points.front().p, points.front().pr, t.btn, tablet));
        sornel::pause(40);
    }
    // Held from here on even without a press of our own: a stop must still let the button go.
    downButton = HeldButton{t.up, t.btn};
    int64_t count = 0;
    // The press has already used the first point: three points give two drags and a count of 2, or
    // three drags without a press.
    for (size_t j = press ? 1 : 0; j < points.size(); ++j) {
        if (stopRequested != 0) stopNow();
        if (points[j].dt > 0) sornel::pause(points[j].dt);
        post(stroke(t.drag, points[j].p, points[j].pr, t.btn, tablet));
        ++count;
    }
    if (release) {
        sornel::pause(30);
        post(stroke(t.up, points.back().p, 0.0, t.btn, tablet));
    }
    // Cleared even when release is false: the button then stays down, and a later run with press
    // false can carry the stroke on.
    downButton.reset();
    modsUp(pressed);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    Json result{{"ok", true}, {"points", count}, {"ms", roundHalfAway(ms)}, {"flags", mouseFlags}};
    if (DRY) result["dryPath"] = dryPath;
    return withDryReport(result);
}

void opDragPath() { succeed(runDragPath()); }
