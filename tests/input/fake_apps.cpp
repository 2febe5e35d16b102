#include "fake_apps.h"

FakeApps& fakeApps() {
    static FakeApps apps;
    return apps;
}

namespace plat {

std::vector<RunningApp> runningApplications() {
    fakeApps().queries++;
    return fakeApps().running;
}

std::optional<RunningApp> runningApplication(int32_t pid) {
    fakeApps().queries++;
    for (const RunningApp& app : fakeApps().running)
        if (app.pid == pid) return app;
    return std::nullopt;
}

std::optional<RunningApp> frontmostApplication() {
    fakeApps().queries++;
    if (!fakeApps().frontPid) return std::nullopt;
    for (const RunningApp& app : fakeApps().running)
        if (app.pid == *fakeApps().frontPid) return app;
    return std::nullopt;
}

}  // namespace plat
