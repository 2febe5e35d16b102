// Running applications on X: a process that owns at least one top-level window, one application
// per process id. README ("Applications and windows on Linux") has the whole mapping.
#include <dirent.h>
#include <limits.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>

#include "desktopentry.h"
#include "platform/platform.h"
#include "xconn.h"
#include "xdesktop.h"

namespace {

std::optional<std::string> exePath(int32_t pid) {
    char buf[PATH_MAX];
    ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), buf, sizeof buf - 1);
    if (n <= 0) return std::nullopt;
    std::string path(buf, static_cast<size_t>(n));
    // A replaced executable reads back with this suffix; the path is still the application's.
    const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
        path.resize(path.size() - deleted.size());
    return path;
}

std::optional<std::string> processName(int32_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    if (!std::getline(in, name) || name.empty()) return std::nullopt;
    return name;
}

}  // namespace

AppIdentity appIdentity(int32_t pid, const std::vector<const XTopWindow*>& windows) {
    AppIdentity id;
    // The class of an application window names it better than that of a helper window.
    std::optional<std::string> wmClass;
    for (int pass = 0; pass < 2 && !wmClass; ++pass) {
        for (const XTopWindow* w : windows) {
            if ((pass == 0 && !w->clientWindow) || !w->wmClass) continue;
            wmClass = w->wmClass;
            break;
        }
    }
    id.exePath = exePath(pid);
    if (std::optional<DesktopEntry> entry = desktopEntryFor(pid, wmClass, id.exePath)) {
        id.bundleId = entry->id;
        id.name = entry->name;
    } else {
        id.name = wmClass ? wmClass : processName(pid);
    }
    return id;
}

namespace {

bool regularKind(XWindowKind k) { return k == XWindowKind::kNormal || k == XWindowKind::kDialog; }

// One application from the windows of its process; the windows are front to back.
plat::RunningApp makeApp(int32_t pid, const std::vector<const XTopWindow*>& windows, bool active) {
    plat::RunningApp app;
    app.pid = pid;
    app.active = active;
    std::vector<const XTopWindow*> clients;
    for (const XTopWindow* w : windows)
        if (w->clientWindow) clients.push_back(w);
    if (clients.empty()) {
        app.activationPolicy = 2;
    } else {
        bool regular = std::any_of(clients.begin(), clients.end(), [](const XTopWindow* w) { return regularKind(w->kind); });
        app.activationPolicy = regular ? 0 : 1;
        app.hidden = std::all_of(clients.begin(), clients.end(), [](const XTopWindow* w) { return w->iconic; });
    }
    AppIdentity id = appIdentity(pid, windows);
    app.name = id.name;
    app.bundleId = id.bundleId;
    app.bundlePath = id.exePath;
    return app;
}

struct Grouped {
    std::map<int32_t, std::vector<const XTopWindow*>> byPid;  // ascending pid: roughly launch order
    int32_t activePid = 0;
};

Grouped group(const XDesktop& d) {
    Grouped g;
    for (const XTopWindow& w : d.windows) {
        if (w.pid <= 0) continue;
        g.byPid[w.pid].push_back(&w);
    }
    if (d.active) g.activePid = d.windows[*d.active].pid;
    return g;
}

std::optional<plat::RunningApp> appOf(const XDesktop& d, int32_t pid) {
    if (pid <= 0) return std::nullopt;
    Grouped g = group(d);
    auto it = g.byPid.find(pid);
    if (it == g.byPid.end() || !processAlive(pid)) return std::nullopt;
    return makeApp(pid, it->second, pid == g.activePid);
}

// The window activation brings forward: the frontmost regular one, else the frontmost at all.
const XTopWindow* recentWindow(const XDesktop& d, int32_t pid) {
    const XTopWindow* any = nullptr;
    for (const XTopWindow& w : d.windows) {
        if (w.pid != pid || !w.clientWindow) continue;
        if (regularKind(w.kind)) return &w;
        if (any == nullptr) any = &w;
    }
    return any;
}

// The server's current time, read from the change of a property on a window of our own: a
// manager weighs an activation against the time the focus last moved, and "now" as the constant
// CurrentTime loses against a window it has just focused.
xcb_timestamp_t serverTime(xcb_connection_t* c) {
    xcb_window_t w = xcb_generate_id(c);
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c, 0, w, xRoot(), -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT,
                      XCB_CW_EVENT_MASK, &mask);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0, nullptr);
    xcb_flush(c);
    xcb_timestamp_t t = XCB_CURRENT_TIME;
    for (int i = 0; i < 64; ++i) {
        xcb_generic_event_t* ev = xcb_wait_for_event(c);
        if (ev == nullptr) break;
        bool mine = (ev->response_type & 0x7f) == XCB_PROPERTY_NOTIFY &&
                    reinterpret_cast<xcb_property_notify_event_t*>(ev)->window == w;
        if (mine) t = reinterpret_cast<xcb_property_notify_event_t*>(ev)->time;
        std::free(ev);
        if (mine) break;
    }
    xcb_destroy_window(c, w);
    return t;
}

void sendActivate(xcb_connection_t* c, xcb_window_t w, xcb_timestamp_t time) {
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = w;
    ev.type = xAtom("_NET_ACTIVE_WINDOW", false);
    ev.data.data32[0] = 2;  // source: a pager, which managers obey without focus-stealing checks
    ev.data.data32[1] = time;
    xcb_send_event(c, 0, xRoot(), XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&ev));
}

}  // namespace

namespace plat {

std::vector<RunningApp> runningApplications() {
    XDesktop d = readDesktop();
    Grouped g = group(d);
    std::vector<RunningApp> apps;
    for (const auto& [pid, windows] : g.byPid)
        if (processAlive(pid)) apps.push_back(makeApp(pid, windows, pid == g.activePid));
    return apps;
}

std::optional<RunningApp> frontmostApplication() {
    XDesktop d = readDesktop();
    if (!d.active) return std::nullopt;
    return appOf(d, d.windows[*d.active].pid);
}

std::optional<RunningApp> runningApplication(int32_t pid) { return appOf(readDesktop(), pid); }

bool unhideApplication(int32_t pid) {
    XDesktop d = readDesktop();
    xcb_connection_t* c = xConnectionIfOpen();
    if (c == nullptr) return false;
    bool any = false;
    // Mapping an iconic window is how a client asks to be shown again; a manager turns it into
    // de-iconifying, and without one it simply appears.
    for (const XTopWindow& w : d.windows) {
        if (w.pid != pid || !w.clientWindow || !w.iconic) continue;
        xcb_map_window(c, w.window);
        any = true;
    }
    return any && xcb_flush(c) > 0;
}

bool activateApplication(int32_t pid, uint64_t options) {
    XDesktop d = readDesktop();
    xcb_connection_t* c = xConnectionIfOpen();
    const XTopWindow* target = recentWindow(d, pid);
    if (c == nullptr || target == nullptr) return false;
    std::vector<const XTopWindow*> raise;
    if ((options & ACTIVATE_ALL_WINDOWS) != 0) {
        // Every other window of the application comes up too, beneath the one that gets focus.
        for (auto it = d.windows.rbegin(); it != d.windows.rend(); ++it)
            if (it->pid == pid && it->clientWindow && &*it != target && !it->iconic) raise.push_back(&*it);
    }
    if (d.windowManager) {
        xcb_timestamp_t now = serverTime(c);
        for (const XTopWindow* w : raise) sendActivate(c, w->window, now);
        sendActivate(c, target->window, now);
        return xcb_flush(c) > 0;
    }
    const uint32_t above = XCB_STACK_MODE_ABOVE;
    for (const XTopWindow* w : raise) xcb_configure_window(c, w->window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    xcb_map_window(c, target->window);
    xcb_configure_window(c, target->window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    xcb_void_cookie_t focus =
        xcb_set_input_focus_checked(c, XCB_INPUT_FOCUS_POINTER_ROOT, target->window, XCB_CURRENT_TIME);
    xcb_generic_error_t* err = xcb_request_check(c, focus);
    bool ok = err == nullptr;
    std::free(err);
    return ok;
}

// Activation on Linux raises one window as current macOS does; the answer lets the logic pick
// that behaviour.
bool systemAtLeast(int, int) { return true; }

std::vector<std::string> directoryEntries(const std::string& path) {
    std::vector<std::string> names;
    DIR* d = opendir(path.c_str());
    if (d == nullptr) return names;
    while (dirent* ent = readdir(d)) {
        std::string name = ent->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
    return names;
}

// An application's engine ships beside its executable on Linux (no bundle folders).
std::string engineFolder(const std::string& bundlePath) {
    size_t slash = bundlePath.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return bundlePath.substr(0, slash);
}

// Desktop entry ids of the Chromium-family browsers as Linux distributions and their vendors
// package them (chromium, chromium-browser, google-chrome-beta, vivaldi-stable, ...), and the
// Flatpak ids that differ from the macOS identifiers.
std::vector<std::string> localChromiumBundles() {
    return {"chromium", "google-chrome", "brave-browser", "microsoft-edge", "vivaldi", "opera",
            "com.microsoft.edge", "com.opera.opera"};
}

// The browsers' own executables (/usr/lib/chromium/chromium, /opt/google/chrome/chrome, ...), for a
// browser started directly, whose window class names no desktop entry.
std::vector<std::string> localChromiumExecutables() {
    return {"chromium", "chromium-browser", "chrome", "google-chrome", "brave", "msedge", "vivaldi-bin", "opera"};
}

}  // namespace plat
