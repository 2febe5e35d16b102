// Running applications through AppKit's NSWorkspace and NSRunningApplication.
#import <AppKit/AppKit.h>
#import <Foundation/Foundation.h>

#include "platform/platform.h"

namespace plat {

namespace {

std::optional<std::string> text(NSString* s) {
    if (s == nil) return std::nullopt;
    const char* utf8 = s.UTF8String;
    return std::string(utf8 != nullptr ? utf8 : "");
}

RunningApp record(NSRunningApplication* app) {
    RunningApp r;
    r.pid = app.processIdentifier;
    r.name = text(app.localizedName);
    r.bundleId = text(app.bundleIdentifier);
    r.bundlePath = text(app.bundleURL.path);
    r.active = app.active;
    r.hidden = app.hidden;
    r.terminated = app.terminated;
    r.activationPolicy = static_cast<int64_t>(app.activationPolicy);
    return r;
}

}  // namespace

std::vector<RunningApp> runningApplications() {
    std::vector<RunningApp> out;
    @autoreleasepool {
        for (NSRunningApplication* app in [[NSWorkspace sharedWorkspace] runningApplications])
            out.push_back(record(app));
    }
    return out;
}

std::optional<RunningApp> frontmostApplication() {
    @autoreleasepool {
        NSRunningApplication* app = [[NSWorkspace sharedWorkspace] frontmostApplication];
        if (app == nil) return std::nullopt;
        return record(app);
    }
}

std::optional<RunningApp> runningApplication(int32_t pid) {
    @autoreleasepool {
        NSRunningApplication* app = [NSRunningApplication runningApplicationWithProcessIdentifier:pid];
        if (app == nil) return std::nullopt;
        return record(app);
    }
}

// The logic's own list is the macOS one.
std::vector<std::string> localChromiumBundles() { return {}; }

}  // namespace plat
