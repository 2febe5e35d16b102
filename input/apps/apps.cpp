#include "apps/apps.h"

#include "access/access.h"

#include <array>
#include <string_view>

#include "events/events.h"

namespace {

struct EngineMarker {
    enum Test { kPrefix, kSuffix, kExact } test;
    std::string_view text;
};

// Entry names of the engine folder that betray a Chromium-family engine. The first five are the
// framework bundles inside a macOS application; the rest are files that Chromium, Electron and
// CEF builds place beside their executable on Linux (resource packs, the V8 start-up snapshot,
// the CEF library). Each list only ever matches in its own kind of folder.
constexpr std::array<EngineMarker, 9> ENGINE_MARKERS{{
    {EngineMarker::kPrefix, "Electron Framework"},
    {EngineMarker::kPrefix, "Chromium Embedded Framework"},
    {EngineMarker::kSuffix, "Chrome Framework.framework"},
    {EngineMarker::kPrefix, "Microsoft Edge Framework"},
    {EngineMarker::kPrefix, "Brave Browser Framework"},
    {EngineMarker::kExact, "libcef.so"},
    {EngineMarker::kExact, "v8_context_snapshot.bin"},
    {EngineMarker::kExact, "chrome_100_percent.pak"},
    {EngineMarker::kExact, "libelectron.so"},
}};

bool marks(const EngineMarker& m, std::string_view name) {
    switch (m.test) {
        case EngineMarker::kPrefix: return name.substr(0, m.text.size()) == m.text;
        case EngineMarker::kSuffix:
            return name.size() >= m.text.size() && name.substr(name.size() - m.text.size()) == m.text;
        case EngineMarker::kExact: return name == m.text;
    }
    return false;
}

const char* policyName(int64_t policy) {
    if (policy == 0) return "regular";
    if (policy == 1) return "accessory";
    return "prohibited";
}

}  // namespace

std::string bundleFileName(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    if (p == "/") return p;
    size_t slash = p.rfind('/');
    std::string last = slash == std::string::npos ? p : p.substr(slash + 1);
    size_t dot = last.rfind('.');
    // A leading dot names a hidden file, not an extension.
    if (dot != std::string::npos && dot > 0) last.resize(dot);
    return last;
}

bool isChromiumFamily(const plat::RunningApp& app) {
    if (!app.bundlePath) return false;
    for (const std::string& name : plat::directoryEntries(plat::engineFolder(*app.bundlePath))) {
        for (const EngineMarker& m : ENGINE_MARKERS)
            if (marks(m, name)) return true;
    }
    return false;
}

Json appRecord(const plat::RunningApp& app) {
    Json r = Json::object();
    r["name"] = app.name.value_or("");
    r["pid"] = app.pid;
    r["bundleId"] = app.bundleId.value_or("");
    r["file"] = app.bundlePath ? bundleFileName(*app.bundlePath) : "";
    r["active"] = app.active;
    r["hidden"] = app.hidden;
    r["chromium"] = isChromiumFamily(app);
    r["policy"] = policyName(app.activationPolicy);
    return r;
}

Json runFront() {
    std::optional<plat::RunningApp> app = plat::frontmostApplication();
    if (!app) fail("failed", "no front application");
    Json result = appRecord(*app);
    result["ok"] = true;
    // The title is extra: without trust or without a window the record simply has none.
    if (boolArg("title") && plat::axTrusted()) {
        AxElement appElement = openApplication(app->pid, std::nullopt);
        std::optional<AxElement> window = axElement(appElement, "AXFocusedWindow");
        if (!window) window = axElement(appElement, "AXMainWindow");
        if (window) result["title"] = axString(*window, "AXTitle").value_or("");
    }
    return result;
}

Json runApps() {
    bool all = boolArg("all");
    Json list = Json::array();
    for (const plat::RunningApp& app : plat::runningApplications())
        if (all || app.activationPolicy == 0) list.push_back(appRecord(app));
    std::optional<plat::RunningApp> front = plat::frontmostApplication();
    return Json{{"ok", true}, {"apps", list}, {"frontPid", front ? front->pid : -1}};
}

Json runActivate() {
    std::optional<int32_t> pid = targetPid();
    if (!pid) fail("not-running", "no running application with that pid");
    std::optional<plat::RunningApp> app = plat::runningApplication(*pid);
    if (!app) fail("not-running", "no running application with that pid");
    if (app->hidden) plat::unhideApplication(app->pid);
    uint64_t options = plat::systemAtLeast(14, 0) ? 0 : plat::ACTIVATE_ALL_WINDOWS;
    bool asked = plat::activateApplication(app->pid, options);
    return Json{{"ok", true}, {"asked", asked}};
}

void opFront() { succeed(runFront()); }
void opApps() { succeed(runApps()); }
void opActivate() { succeed(runActivate()); }
