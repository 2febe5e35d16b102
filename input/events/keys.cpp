/*
 * Keeps downKeys in step with the posted key events and provides the stop-aware wait. keyDown adds
 * an entry with its target pid, keyUp removes the newest match, and releaseAll lifts what remains,
 * newest first, then the mouse button in downButton.
 */
#include <algorithm>

#include "events/events.h"

static void forgetKey(uint16_t code, std::optional<int32_t> pid) {
    for (auto it = downKeys.rbegin(); it != downKeys.rend(); ++it) {
        if (it->code == code && it->pid == pid) {
            // A reverse iterator's base() lies one element further on, hence the extra step before
            // erasing.
            downKeys.erase(std::next(it).base());
            return;
        }
    }
}

void keyDown(uint16_t code, uint64_t flags, std::optional<int32_t> pid) {
    post(key(code, true, flags), pid);
    downKeys.push_back({code, pid});
}

void keyUp(uint16_t code, uint64_t flags, std::optional<int32_t> pid) {
    post(key(code, false, flags), pid);
    forgetKey(code, pid);
}

void releaseAll() {
    for (auto it = downKeys.rbegin(); it != downKeys.rend(); ++it) post(key(it->code, false, 0), it->pid);
    downKeys.clear();
    if (downButton) {
        if (std::optional<Point> at = plat::pointerLocation()) {
            Event e;
            e.type = downButton->up;
            e.location = *at;
            e.button = downButton->btn;
            // Posted as created: no flags, no click state.
            if (eventSource != nullptr) post(e);
        }
    }
    downButton.reset();
}

void sornel::pause(double ms) {
    double remaining = ms;
    while (remaining > 0) {
        // Only returns early: the caller must check for the stop itself.
        if (stopRequested != 0) return;
        double step = std::min(10.0, remaining);
        sleepMicros(static_cast<int64_t>(step * 1000));
        remaining -= step;
    }
}
