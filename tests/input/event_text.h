// One recorded event as short text, so that a test states a whole sequence as a list:
// key events "kd|ku|fc <code> <flags hex>" (+ " '<text>'" for a Unicode key event), mouse events
// "<type> <x>,<y> b<button> c<click state> f<flags hex>", scroll events "wheel <dy> <dx> f<flags hex>".
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "events/events.h"
#include "fake_platform.h"

inline std::string eventText(const Event& e) {
    char buf[160];
    if (e.type == kEventKeyDown || e.type == kEventKeyUp || e.type == kEventFlagsChanged) {
        const char* kind = e.type == kEventFlagsChanged ? "fc" : e.keyDown ? "kd" : "ku";
        std::snprintf(buf, sizeof buf, "%s %u %llx", kind, e.keycode, static_cast<unsigned long long>(e.flags));
        std::string s = buf;
        if (!e.unicode.empty()) s += " '" + toUtf8(e.unicode) + "'";
        return s;
    }
    if (e.type == kEventScrollWheel) {
        std::snprintf(buf, sizeof buf, "wheel %d %d f%llx", e.wheel1, e.wheel2, static_cast<unsigned long long>(e.flags));
        return buf;
    }
    std::snprintf(buf, sizeof buf, "%d %g,%g b%d c%lld f%llx", e.type, e.location.x, e.location.y, e.button,
                  static_cast<long long>(e.clickState), static_cast<unsigned long long>(e.flags));
    return buf;
}

inline std::vector<std::string> postedText() {
    std::vector<std::string> out;
    for (const PostedEvent& p : fake().posted) out.push_back(eventText(p.event));
    return out;
}

// Milliseconds between two recorded events.
inline double msBetween(size_t a, size_t b) {
    return std::chrono::duration<double, std::milli>(fake().posted.at(b).at - fake().posted.at(a).at).count();
}

inline double msSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}
