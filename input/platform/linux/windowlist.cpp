// The window list on X: the top-level windows in stacking order, front to back, as dictionaries
// shaped like Quartz Window Services' entries. README has the layer table.
#include <map>

#include "platform/platform.h"
#include "xdesktop.h"

namespace {

// Window levels as macOS numbers them, so that their order holds: normal 0, floating 3, modal
// panel 8, dock 20, status 25, pop-up menu 101, help 200, dragging 500, desktop far below.
int32_t layerOf(const XTopWindow& w) {
    switch (w.kind) {
        case XWindowKind::kDesktop: return -2147483623;
        case XWindowKind::kDock: return 20;
        case XWindowKind::kNotification: return 25;
        case XWindowKind::kMenu: return 101;
        case XWindowKind::kTooltip: return 200;
        case XWindowKind::kDnd: return 500;
        case XWindowKind::kUtility:
        case XWindowKind::kSplash: return 3;
        case XWindowKind::kNormal:
        case XWindowKind::kDialog: break;
    }
    // An untyped window that bypasses the manager is a menu or pop-up of some toolkit.
    if (w.overrideRedirect && w.kind == XWindowKind::kNormal) return 101;
    if (w.modal) return 8;
    if (w.above) return 3;
    return 0;
}

plat::WindowValue number(double v) {
    plat::WindowValue value;
    value.kind = plat::WindowValue::kNumber;
    value.number = v;
    return value;
}

plat::WindowScalar scalar(double v) {
    plat::WindowScalar s;
    s.kind = plat::WindowScalar::kNumber;
    s.number = v;
    return s;
}

}  // namespace

namespace plat {

std::optional<std::vector<std::optional<WindowInfo>>> copyWindowList(uint32_t option, uint32_t) {
    XDesktop d = readDesktop();
    if (!d.connected) return std::nullopt;
    std::map<int32_t, std::vector<const XTopWindow*>> byPid;
    for (const XTopWindow& w : d.windows)
        if (w.pid > 0) byPid[w.pid].push_back(&w);
    std::map<int32_t, std::optional<std::string>> names;
    std::vector<std::optional<WindowInfo>> list;
    for (const XTopWindow& w : d.windows) {
        if (w.inputOnly) continue;
        // On screen: mapped and overlapping the screen (managers park helper windows outside it).
        bool onScreen = w.viewable && w.x < d.screenWidth && w.y < d.screenHeight && w.x + w.w > 0 && w.y + w.h > 0;
        if ((option & WINDOW_LIST_ON_SCREEN_ONLY) != 0 && !onScreen) continue;
        if ((option & WINDOW_LIST_EXCLUDE_DESKTOP) != 0 && w.kind == XWindowKind::kDesktop) continue;
        WindowInfo info;
        // An owner we cannot tell leaves its entries out, as the window server would.
        if (w.pid > 0) {
            info[WINDOW_OWNER_PID] = number(w.pid);
            auto it = names.find(w.pid);
            if (it == names.end()) it = names.emplace(w.pid, appIdentity(w.pid, byPid[w.pid]).name).first;
            if (it->second) {
                WindowValue name;
                name.kind = WindowValue::kString;
                name.text = *it->second;
                info[WINDOW_OWNER_NAME] = name;
            }
        }
        info[WINDOW_LAYER] = number(layerOf(w));
        WindowValue bounds;
        bounds.kind = WindowValue::kDictionary;
        bounds.entries = {{"X", scalar(w.x)}, {"Y", scalar(w.y)}, {"Width", scalar(w.w)}, {"Height", scalar(w.h)}};
        info[WINDOW_BOUNDS] = bounds;
        list.push_back(std::move(info));
    }
    return list;
}

}  // namespace plat
