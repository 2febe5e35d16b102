// The recording desktop's answers about its own health: a display gone silent or away, text it
// could not type. Reset by resetFake().
#pragma once

#include <optional>

#include "platform/platform.h"

struct FakeHealth {
    plat::DesktopState state = plat::DesktopState::ok;
    // The state after the next posted event (a desktop that breaks while events are posted).
    std::optional<plat::DesktopState> stateAfterNextPost;
    // The next posted Unicode string is reported as not typed.
    bool dropNextText = false;
    int confirmCalls = 0;
    int stopSignals = 0;
};

FakeHealth& fakeHealth();
// Called by the fake's postEvent.
void fakeHealthPosted(const Event& event);
