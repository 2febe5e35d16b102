/*
 * Plays back the desktop states a test has scripted: postEvent reports each event here, and the
 * code under test then asks for the outcome.
 */
#include "fake_health.h"

FakeHealth& fakeHealth() {
    static FakeHealth health;
    return health;
}

void fakeHealthPosted(const plat::Event& event) {
    FakeHealth& h = fakeHealth();
    if (h.stateAfterNextPost) {
        h.state = *h.stateAfterNextPost;
        h.stateAfterNextPost.reset();
    }
    // Overwritten by each post, so only the latest event counts. An empty untypable matches
    // nothing.
    h.pendingDrop = !h.untypable.empty() && event.unicode == h.untypable;
}

namespace plat {

DesktopState desktopState() { return fakeHealth().state; }

DesktopState confirmPosted() {
    FakeHealth& h = fakeHealth();
    h.confirmCalls++;
    if (h.stateOnConfirm) h.state = *h.stateOnConfirm;
    return h.state;
}

bool lastTextDropped() {
    FakeHealth& h = fakeHealth();
    bool dropped = h.pendingDrop;
    // Reading clears the answer, so one drop is reported once.
    h.pendingDrop = false;
    return dropped;
}

void stopRequestedSignal() { fakeHealth().stopSignals++; }

void beginExit() { fakeHealth().exitBegun = true; }

}  // namespace plat
