/*
 * Serves application, window and bundle folder queries from lists the test sets in fakeApps(), and
 * logs what was asked. Requests to unhide or activate are recorded but change neither the running
 * list nor the frontmost pid, so a test that expects an effect sets it up itself.
 */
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
    // A front pid missing from the running list gives no application, the same answer as having no
    // front pid.
    for (const RunningApp& app : fakeApps().running)
        if (app.pid == *fakeApps().frontPid) return app;
    return std::nullopt;
}

bool unhideApplication(int32_t pid) {
    fakeApps().requests.push_back("unhide " + std::to_string(pid));
    return true;
}

bool activateApplication(int32_t pid, uint64_t options) {
    fakeApps().requests.push_back("activate " + std::to_string(pid) + " " + std::to_string(options));
    return fakeApps().activateAnswer;
}

bool systemAtLeast(int major, int minor) {
    // The system is either exactly 14.0 or just below 14. With systemIs14 set, 13.6 and 14.0 are
    // true and 14.1 is false; without it, 13.6 is true and 14.0 false.
    return fakeApps().systemIs14 ? (major < 14 || (major == 14 && minor == 0)) : major < 14;
}

std::vector<std::string> directoryEntries(const std::string& path) {
    auto it = fakeApps().folders.find(path);
    return it == fakeApps().folders.end() ? std::vector<std::string>{} : it->second;
}

// The macOS layout, so that the fake folders read like bundles.
std::string engineFolder(const std::string& bundlePath) { return bundlePath + "/Contents/Frameworks"; }

std::vector<std::string> localChromiumBundles() { return fakeApps().localChromiumBundles; }
std::vector<std::string> localChromiumExecutables() { return fakeApps().localChromiumExecutables; }

std::optional<std::vector<std::optional<WindowInfo>>> copyWindowList(uint32_t option, uint32_t) {
    fakeApps().windowListOptions.push_back(option);
    return fakeApps().windowList;
}

}  // namespace plat
