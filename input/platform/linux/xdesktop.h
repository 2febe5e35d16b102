// One reading of the X desktop's top-level windows, shared by the running-application and
// window-list answers of the Linux backend. Requests are pipelined: a few round trips in all,
// however many windows there are.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What a top-level window is for: the EWMH window type, reduced to what the answers need.
enum class XWindowKind { kNormal, kDialog, kUtility, kDock, kSplash, kNotification, kMenu, kTooltip, kDesktop, kDnd };

struct XTopWindow {
    xcb_window_t window = 0;       // the window carrying the client's properties
    xcb_window_t top = 0;          // the child of the root that holds it (its frame under a manager)
    int32_t pid = 0;               // _NET_WM_PID, else the X Resource extension's client pid; 0 unknown
    bool clientWindow = false;     // an application window: managed, or (no manager) mapped or iconic
    bool overrideRedirect = false;
    bool inputOnly = false;
    bool viewable = false;         // the top is mapped and all its ancestors are
    bool iconic = false;
    bool above = false;            // _NET_WM_STATE_ABOVE
    bool modal = false;            // _NET_WM_STATE_MODAL
    XWindowKind kind = XWindowKind::kNormal;
    std::optional<std::string> wmClass;  // the class part of WM_CLASS
    int32_t x = 0, y = 0;          // the top's outer box (border included), root coordinates
    int32_t w = 0, h = 0;
};

struct XDesktop {
    bool connected = false;
    bool windowManager = false;          // a live EWMH window manager answers
    int32_t screenWidth = 0;             // the root window's size
    int32_t screenHeight = 0;
    std::vector<XTopWindow> windows;     // front to back
    std::optional<size_t> active;        // index of the active application window
};

// Reads the desktop now; an empty one without a display.
XDesktop readDesktop();

// A process still exists (not a zombie).
bool processAlive(int32_t pid);

// What names the application of a process (apps.cpp): the desktop entry's name and id, else the
// window class, else the process name; and its executable.
struct AppIdentity {
    std::optional<std::string> name;
    std::optional<std::string> bundleId;
    std::optional<std::string> exePath;
};
AppIdentity appIdentity(int32_t pid, const std::vector<const XTopWindow*>& windows);
