#include "fake_health.h"

FakeHealth& fakeHealth() {
    static FakeHealth health;
    return health;
}

void fakeHealthPosted(const Event& event) {
    FakeHealth& h = fakeHealth();
    if (h.stateAfterNextPost) {
        h.state = *h.stateAfterNextPost;
        h.stateAfterNextPost.reset();
    }
    (void)event;
}

namespace plat {

DesktopState desktopState() { return fakeHealth().state; }

DesktopState confirmPosted() {
    fakeHealth().confirmCalls++;
    return fakeHealth().state;
}

bool lastTextDropped() {
    FakeHealth& h = fakeHealth();
    bool dropped = false;
    if (h.dropNextText) {
        dropped = true;
        h.dropNextText = false;
    }
    return dropped;
}

void stopRequestedSignal() { fakeHealth().stopSignals++; }

}  // namespace plat
