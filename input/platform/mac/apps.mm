// Running applications through AppKit's NSWorkspace and NSRunningApplication; activation, the
// system version and bundle folders through AppKit and Foundation.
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

// nil for a path that is not valid UTF-8 or holds a NUL (its C string would name another file).
NSString* pathString(const std::string& path) {
    if (path.find('\0') != std::string::npos) return nil;
    return [NSString stringWithUTF8String:path.c_str()];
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

bool unhideApplication(int32_t pid) {
    @autoreleasepool {
        NSRunningApplication* app = [NSRunningApplication runningApplicationWithProcessIdentifier:pid];
        return app != nil && [app unhide];
    }
}

bool activateApplication(int32_t pid, uint64_t options) {
    static_assert(ACTIVATE_ALL_WINDOWS == NSApplicationActivateAllWindows);
    @autoreleasepool {
        NSRunningApplication* app = [NSRunningApplication runningApplicationWithProcessIdentifier:pid];
        return app != nil && [app activateWithOptions:static_cast<NSApplicationActivationOptions>(options)];
    }
}

bool systemAtLeast(int major, int minor) {
    @autoreleasepool {
        NSOperatingSystemVersion version{major, minor, 0};
        return [[NSProcessInfo processInfo] isOperatingSystemAtLeastVersion:version];
    }
}

std::vector<std::string> directoryEntries(const std::string& path) {
    std::vector<std::string> names;
    @autoreleasepool {
        NSString* folder = pathString(path);
        if (folder == nil) return names;
        // An error (no such folder, not a folder, no permission) lists nothing.
        for (NSString* name in [[NSFileManager defaultManager] contentsOfDirectoryAtPath:folder error:nil]) {
            if (std::optional<std::string> utf8 = text(name)) names.push_back(std::move(*utf8));
        }
    }
    return names;
}

std::string engineFolder(const std::string& bundlePath) {
    @autoreleasepool {
        NSString* path = pathString(bundlePath);
        if (path == nil) return "";
        NSURL* bundle = [NSURL fileURLWithPath:path isDirectory:YES];
        return text([bundle URLByAppendingPathComponent:@"Contents/Frameworks"].path).value_or("");
    }
}

// The logic's own list is the macOS one.
std::vector<std::string> localChromiumBundles() { return {}; }
std::vector<std::string> localChromiumExecutables() { return {}; }

}  // namespace plat
