// The recording desktop's answers about its own health: a display gone silent or away, text it
// could not type. Reset by resetFake().
#pragma once

#include <optional>
#include <string>

#include "platform/platform.h"

struct FakeHealth {
    plat::DesktopState state = plat::DesktopState::ok;
    // The state after the next posted event (a desktop that breaks while events are posted).
    std::optional<plat::DesktopState> stateAfterNextPost;
    // A posted Unicode string equal to this one is reported as not typed.
    std::u16string untypable;
    bool pendingDrop = false;
    // The state confirmPosted finds (a desktop that went away after the last event).
    std::optional<plat::DesktopState> stateOnConfirm;
    int confirmCalls = 0;
    int stopSignals = 0;
    bool exitBegun = false;
};

FakeHealth& fakeHealth();
// Called by the fake's postEvent.
void fakeHealthPosted(const plat::Event& event);
