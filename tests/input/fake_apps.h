// The running applications of the recording desktop.
#pragma once

#include <optional>
#include <vector>

#include "platform/platform.h"

struct FakeApps {
    std::vector<plat::RunningApp> running;  // in the platform's order
    std::optional<int32_t> frontPid;        // the frontmost one, when any
    int queries = 0;                        // lookups made, of any kind
};

// Reset together with the rest of the fake desktop by resetFake().
FakeApps& fakeApps();
