/*
 * Takes a snapshot of the X server's top-level windows and tells whether a process still runs. The
 * snapshot sends its requests in batches and reads the replies afterwards, so the waiting grows
 * with the number of stages, not of windows. Each stage needs the one before: atoms, then the
 * root's children and properties, then the managed clients' places in the tree, then per-window
 * properties, and last a pid query for windows that gave none. A failed reply arrives as null and
 * becomes an empty value, so a window that vanishes midway costs its own entry or fields, not the
 * whole reading.
 */
#include "xdesktop.h"

#include <signal.h>
#include <xcb/res.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string_view>

#include "xconn.h"

namespace {

// XCB replies are malloc'd, so they must go back through free, not delete. A null reply is fine:
// unique_ptr doesn't run its deleter on null.
template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T>
Reply<T> own(T* r) {
    return Reply<T>(r, &std::free);
}

// Atoms interned together: one round trip for all of them.
enum AtomId {
    // These values index both ATOM_NAMES and the array from internAtoms, so a new entry needs its
    // name at the same position there. kAtomCount must stay last to equal the number of entries.
    kSupportingWmCheck, kClientList, kActiveWindow, kWmPid, kWmWindowType, kWmState, kIcccmState,
    kStateHidden, kStateAbove, kStateModal,
    kTypeNormal, kTypeDialog, kTypeUtility, kTypeToolbar, kTypeMenu, kTypeDock, kTypeSplash,
    kTypeNotification, kTypeDropdown, kTypePopup, kTypeTooltip, kTypeCombo, kTypeDesktop, kTypeDnd,
    kAtomCount
};
// A missing name would still compile and leave a null pointer at the end, which strlen in
// internAtoms would then read.
constexpr std::array<const char*, kAtomCount> ATOM_NAMES{
    "_NET_SUPPORTING_WM_CHECK", "_NET_CLIENT_LIST", "_NET_ACTIVE_WINDOW", "_NET_WM_PID",
    "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "WM_STATE",
    "_NET_WM_STATE_HIDDEN", "_NET_WM_STATE_ABOVE", "_NET_WM_STATE_MODAL",
    "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_DIALOG", "_NET_WM_WINDOW_TYPE_UTILITY",
    "_NET_WM_WINDOW_TYPE_TOOLBAR", "_NET_WM_WINDOW_TYPE_MENU", "_NET_WM_WINDOW_TYPE_DOCK",
    "_NET_WM_WINDOW_TYPE_SPLASH", "_NET_WM_WINDOW_TYPE_NOTIFICATION", "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU",
    "_NET_WM_WINDOW_TYPE_POPUP_MENU", "_NET_WM_WINDOW_TYPE_TOOLTIP", "_NET_WM_WINDOW_TYPE_COMBO",
    "_NET_WM_WINDOW_TYPE_DESKTOP", "_NET_WM_WINDOW_TYPE_DND",
};

std::array<xcb_atom_t, kAtomCount> internAtoms(xcb_connection_t* c) {
    std::array<xcb_intern_atom_cookie_t, kAtomCount> cookies{};
    // Every request leaves before the first reply is awaited; waiting inside this loop would cost
    // a round trip per name. The 0 (only_if_exists) lets the server create unknown atoms.
    for (size_t i = 0; i < kAtomCount; ++i)
        cookies[i] = xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(ATOM_NAMES[i])), ATOM_NAMES[i]);
    std::array<xcb_atom_t, kAtomCount> atoms{};
    for (size_t i = 0; i < kAtomCount; ++i) {
        auto r = own(xReply<xcb_intern_atom_reply_t>(cookies[i]));
        // A failed reply leaves XCB_ATOM_NONE in its slot, a value kindOf and contains refuse to
        // match.
        atoms[i] = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    }
    return atoms;
}

xcb_get_property_cookie_t askProperty(xcb_connection_t* c, xcb_window_t w, xcb_atom_t prop, xcb_atom_t type) {
    // The length counts 4-byte units, so at most 4096 items of 32 bits come back and a longer list
    // is read only that far. The first 0 keeps the property on the server.
    return xcb_get_property(c, 0, w, prop, type, 0, 4096);
}

// 32-bit items of a property reply; empty when it is missing or of another format or type.
std::vector<uint32_t> items32(xcb_connection_t*, xcb_get_property_cookie_t cookie, xcb_atom_t type) {
    auto r = own(xReply<xcb_get_property_reply_t>(cookie));
    // A missing property answers with format 0, so this test covers it as well as a wrong format.
    if (!r || r->format != 32 || (type != XCB_GET_PROPERTY_TYPE_ANY && r->type != type)) return {};
    const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(r.get()));
    // The value length is in bytes: 12 bytes make 3 items.
    return std::vector<uint32_t>(v, v + xcb_get_property_value_length(r.get()) / 4);
}

std::optional<std::string> text8(xcb_connection_t*, xcb_get_property_cookie_t cookie) {
    auto r = own(xReply<xcb_get_property_reply_t>(cookie));
    // Absent gives nullopt, while a property that exists with no content gives an empty string.
    if (!r || r->format != 8) return std::nullopt;
    return std::string(static_cast<const char*>(xcb_get_property_value(r.get())),
                       static_cast<size_t>(xcb_get_property_value_length(r.get())));
}

// WM_CLASS is "instance\0class\0"; the class part names the application.
std::optional<std::string> classPart(const std::optional<std::string>& wmClass) {
    if (!wmClass) return std::nullopt;
    // For "xterm\0XTerm\0" the first nul is at 5, the rest is "XTerm\0", and cutting at its nul
    // leaves "XTerm". Text without any nul has no class part.
    size_t nul = wmClass->find('\0');
    if (nul == std::string::npos) return std::nullopt;
    std::string cls = wmClass->substr(nul + 1);
    if (size_t end = cls.find('\0'); end != std::string::npos) cls.resize(end);
    if (cls.empty()) return std::nullopt;
    return cls;
}

XWindowKind kindOf(const std::vector<uint32_t>& types, bool transient, const std::array<xcb_atom_t, kAtomCount>& a) {
    // The first type the window lists that we know wins, as EWMH asks.
    for (uint32_t t : types) {
        // Slots of atoms that failed to intern are also NONE, so a zero in the list would
        // otherwise match one of them.
        if (t == XCB_ATOM_NONE) continue;
        if (t == a[kTypeNormal]) return XWindowKind::kNormal;
        if (t == a[kTypeDialog]) return XWindowKind::kDialog;
        if (t == a[kTypeUtility] || t == a[kTypeToolbar]) return XWindowKind::kUtility;
        if (t == a[kTypeDock]) return XWindowKind::kDock;
        if (t == a[kTypeSplash]) return XWindowKind::kSplash;
        if (t == a[kTypeNotification]) return XWindowKind::kNotification;
        if (t == a[kTypeMenu] || t == a[kTypeDropdown] || t == a[kTypePopup] || t == a[kTypeCombo])
            return XWindowKind::kMenu;
        if (t == a[kTypeTooltip]) return XWindowKind::kTooltip;
        if (t == a[kTypeDesktop]) return XWindowKind::kDesktop;
        if (t == a[kTypeDnd]) return XWindowKind::kDnd;
    }
    // Being transient counts only when no listed type was recognised; an explicit normal type wins
    // over it.
    return transient ? XWindowKind::kDialog : XWindowKind::kNormal;
}

bool contains(const std::vector<uint32_t>& v, xcb_atom_t a) {
    // Keeps a state atom that failed to intern from being found in a list holding a zero.
    if (a == XCB_ATOM_NONE) return false;
    for (uint32_t x : v)
        if (x == a) return true;
    return false;
}

// The child of the root that holds each window, found by walking up a level per round trip for
// all of them at once.
std::vector<xcb_window_t> topsOf(xcb_connection_t* c, xcb_window_t root, const std::vector<xcb_window_t>& windows) {
    // The result runs parallel to windows. Client 30 in frame 20 under the root: the first pass
    // moves 30 to its parent 20, the second sees that 20's parent is the root and keeps 20.
    std::vector<xcb_window_t> cur = windows;
    std::vector<bool> done(windows.size(), false);
    // Each pass costs a round trip, so the depth is bounded.
    for (int depth = 0; depth < 8; ++depth) {
        std::vector<std::pair<size_t, xcb_query_tree_cookie_t>> asks;
        // The index travels with the cookie because finished windows drop out of later passes.
        for (size_t i = 0; i < cur.size(); ++i)
            if (!done[i]) asks.emplace_back(i, xcb_query_tree(c, cur[i]));
        if (asks.empty()) break;
        for (auto& [i, cookie] : asks) {
            auto r = own(xReply<xcb_query_tree_reply_t>(cookie));
            if (!r) {
                // The window went away during the walk, so it has no top.
                cur[i] = XCB_NONE;
                done[i] = true;
            } else if (r->parent == root || r->parent == XCB_NONE) {
                done[i] = true;
            } else {
                cur[i] = r->parent;
            }
        }
    }
    // Windows still short of the root after the last pass count as having no top, rather than
    // reporting some inner window.
    for (size_t i = 0; i < cur.size(); ++i)
        if (!done[i]) cur[i] = XCB_NONE;
    return cur;
}

}  // namespace

bool processAlive(int32_t pid) {
    // To kill, zero and negative values mean process groups, so they must not reach it.
    if (pid <= 0) return false;
    // Signal 0 delivers nothing and only checks existence; EPERM means the process exists but may
    // not be signalled.
    if (kill(pid, 0) != 0 && errno != EPERM) return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;  // no /proc: trust kill
    // The name in parentheses may itself contain ")", so the last one counts. In "42 (a) b) Z 1"
    // the state sits two characters after it: Z, a zombie, which kill still reports as existing.
    size_t paren = line.rfind(')');
    return paren == std::string::npos || paren + 2 >= line.size() || line[paren + 2] != 'Z';
}

XDesktop readDesktop() {
    XDesktop d;
    xcb_connection_t* c = xConnection();
    if (c == nullptr) return d;
    d.connected = true;
    xcb_window_t root = xRoot();

    // Has to finish first, since the property requests below carry these atoms.
    std::array<xcb_atom_t, kAtomCount> a = internAtoms(c);
    xcb_query_tree_cookie_t treeCookie = xcb_query_tree(c, root);
    xcb_get_property_cookie_t checkCookie = askProperty(c, root, a[kSupportingWmCheck], XCB_ATOM_WINDOW);
    xcb_get_property_cookie_t listCookie = askProperty(c, root, a[kClientList], XCB_ATOM_WINDOW);
    xcb_get_property_cookie_t activeCookie = askProperty(c, root, a[kActiveWindow], XCB_ATOM_WINDOW);
    xcb_get_input_focus_cookie_t focusCookie = xcb_get_input_focus(c);
    xcb_get_geometry_cookie_t rootGeoCookie = xcb_get_geometry(c, root);

    std::vector<xcb_window_t> children;  // bottom to top
    if (auto r = own(xReply<xcb_query_tree_reply_t>(treeCookie))) {
        const xcb_window_t* kids = xcb_query_tree_children(r.get());
        children.assign(kids, kids + xcb_query_tree_children_length(r.get()));
    }
    std::vector<uint32_t> check = items32(c, checkCookie, XCB_ATOM_WINDOW);
    std::vector<uint32_t> clientList = items32(c, listCookie, XCB_ATOM_WINDOW);
    std::vector<uint32_t> activeProp = items32(c, activeCookie, XCB_ATOM_WINDOW);
    xcb_window_t focus = XCB_NONE;
    if (auto r = own(xReply<xcb_get_input_focus_reply_t>(focusCookie))) focus = r->focus;
    if (auto r = own(xReply<xcb_get_geometry_reply_t>(rootGeoCookie))) {
        d.screenWidth = r->width;
        d.screenHeight = r->height;
    }

    // A manager that has gone leaves its root properties behind (the server keeps them): it is
    // alive only when its check window still names itself.
    if (!check.empty() && check[0] != XCB_NONE) {
        // Needs a round trip of its own: the window to ask is known only from the previous reply.
        std::vector<uint32_t> self = items32(c, askProperty(c, check[0], a[kSupportingWmCheck], XCB_ATOM_WINDOW),
                                             XCB_ATOM_WINDOW);
        d.windowManager = !self.empty() && self[0] == check[0];
    }
    // The client list may be a leftover too. Emptying it means no window is taken as managed, and
    // the rules for a desktop without a manager apply below.
    if (!d.windowManager) clientList.clear();

    // Attributes and geometry of every child of the root, and where each managed client lives.
    std::vector<xcb_get_window_attributes_cookie_t> attrCookies;
    // Both cookie lists stay parallel to children. They are sent before topsOf waits, so its round
    // trips carry them along.
    std::vector<xcb_get_geometry_cookie_t> geoCookies;
    for (xcb_window_t w : children) {
        attrCookies.push_back(xcb_get_window_attributes(c, w));
        geoCookies.push_back(xcb_get_geometry(c, w));
    }
    std::vector<xcb_window_t> clientTops = topsOf(c, root, std::vector<xcb_window_t>(clientList.begin(), clientList.end()));
    std::map<xcb_window_t, xcb_window_t> clientInTop;
    // emplace keeps the first client listed for a top; later ones in the same top are ignored.
    for (size_t i = 0; i < clientList.size(); ++i)
        if (clientTops[i] != XCB_NONE) clientInTop.emplace(clientTops[i], clientList[i]);

    // The fields are filled by position below, so their order must match that brace list.
    struct Pending {
        xcb_get_property_cookie_t pid, type, state, icccm, hints, cls, transient;
    };
    std::vector<XTopWindow> bottomUp;
    std::vector<Pending> pending;
    for (size_t i = 0; i < children.size(); ++i) {
        auto attr = own(xReply<xcb_get_window_attributes_reply_t>(attrCookies[i]));
        auto geo = own(xReply<xcb_get_geometry_reply_t>(geoCookies[i]));
        // Both replies are collected before this test, so a skipped window leaves none unread.
        // Skipping also keeps bottomUp and pending in step, as both grow only past this point.
        if (!attr || !geo) continue;  // gone meanwhile
        XTopWindow t;
        t.top = children[i];
        auto managed = clientInTop.find(children[i]);
        // Properties are read from the client, while geometry and mapping come from the top, which
        // under a manager may be a frame.
        t.window = managed != clientInTop.end() ? managed->second : children[i];
        t.clientWindow = managed != clientInTop.end();
        t.overrideRedirect = attr->override_redirect != 0;
        t.inputOnly = attr->_class == XCB_WINDOW_CLASS_INPUT_ONLY;
        t.viewable = attr->map_state == XCB_MAP_STATE_VIEWABLE;
        t.x = geo->x;
        t.y = geo->y;
        // X reports the size without the border but the position of the outer corner: width 100
        // with border 2 gives 104.
        t.w = geo->width + 2 * geo->border_width;
        t.h = geo->height + 2 * geo->border_width;
        bottomUp.push_back(t);
        pending.push_back({askProperty(c, t.window, a[kWmPid], XCB_ATOM_CARDINAL),
                           askProperty(c, t.window, a[kWmWindowType], XCB_ATOM_ATOM),
                           askProperty(c, t.window, a[kWmState], XCB_ATOM_ATOM),
                           askProperty(c, t.window, a[kIcccmState], a[kIcccmState]),
                           askProperty(c, t.window, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS),
                           xcb_get_property(c, 0, t.window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 1024),
                           askProperty(c, t.window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW)});
    }

    std::vector<std::pair<size_t, xcb_res_query_client_ids_cookie_t>> resAsks;
    for (size_t i = 0; i < bottomUp.size(); ++i) {
        XTopWindow& t = bottomUp[i];
        const Pending& p = pending[i];
        std::vector<uint32_t> pid = items32(c, p.pid, XCB_ATOM_CARDINAL);
        std::vector<uint32_t> types = items32(c, p.type, XCB_ATOM_ATOM);
        std::vector<uint32_t> states = items32(c, p.state, XCB_ATOM_ATOM);
        std::vector<uint32_t> icccm = items32(c, p.icccm, a[kIcccmState]);
        std::vector<uint32_t> hints = items32(c, p.hints, XCB_ATOM_WM_HINTS);
        t.wmClass = classPart(text8(c, p.cls));
        bool transient = !items32(c, p.transient, XCB_ATOM_WINDOW).empty();
        // The range keeps the cast positive; anything else leaves 0, which triggers the fallback
        // query below.
        if (pid.size() == 1 && pid[0] > 0 && pid[0] < 0x7fffffff) t.pid = static_cast<int32_t>(pid[0]);
        t.kind = kindOf(types, transient, a);
        t.above = contains(states, a[kStateAbove]);
        t.modal = contains(states, a[kStateModal]);
        bool iconicState = !icccm.empty() && icccm[0] == 3;
        // Without a manager nobody turns an initial iconic hint into a state: the client keeps
        // such a window unmapped, which is what iconified means there.
        bool iconicHint = hints.size() >= 3 && (hints[0] & 2u) != 0 && hints[2] == 3;  // flags, input, initial_state
        if (d.windowManager) {
            // A manager may mark a minimised window either way, so one sign is enough, but
            // unmanaged windows are never iconic here.
            t.iconic = t.clientWindow && (contains(states, a[kStateHidden]) || iconicState);
        } else {
            t.iconic = !t.viewable && (iconicState || iconicHint);
            // Reads the iconic value set just above, so the order matters. An unmapped window with
            // no iconic sign is not an application window.
            t.clientWindow = !t.overrideRedirect && !t.inputOnly && (t.viewable || t.iconic);
        }
        if (t.pid == 0) {
            xcb_res_client_id_spec_t askPid{t.window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
            resAsks.emplace_back(i, xcb_res_query_client_ids(c, 1, &askPid));
        }
    }
    // Windows whose query fails keep pid 0, meaning unknown.
    for (auto& [i, cookie] : resAsks) {
        auto r = own(xReply<xcb_res_query_client_ids_reply_t>(cookie));
        if (!r) continue;
        for (auto it = xcb_res_query_client_ids_ids_iterator(r.get()); it.rem > 0; xcb_res_client_id_value_next(&it)) {
            const auto& [client, valueBytes] = *it.data;  // the kind of id answered, and the size of its value
            // The value size is in bytes; fewer than four could not hold the pid read next.
            if ((client.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) == 0 || valueBytes < sizeof(uint32_t)) continue;
            uint32_t pid = *xcb_res_client_id_value_value(it.data);
            if (pid > 0 && pid < 0x7fffffff) bottomUp[i].pid = static_cast<int32_t>(pid);
        }
    }

    // Reverses into front-to-back order. The pids must be in place by now, because this copies the
    // entries.
    d.windows.assign(bottomUp.rbegin(), bottomUp.rend());

    // The active window: the manager's word, else the window holding the input focus.
    xcb_window_t activeWindow = XCB_NONE;
    if (d.windowManager) {
        if (!activeProp.empty()) activeWindow = activeProp[0];
    } else if (focus != XCB_NONE && focus != XCB_INPUT_FOCUS_POINTER_ROOT && focus != root) {
        // Focus often sits on an inner widget, so it is walked up to its top-level window.
        activeWindow = topsOf(c, root, {focus})[0];
    }
    if (activeWindow != XCB_NONE) {
        for (size_t i = 0; i < d.windows.size(); ++i) {
            const XTopWindow& t = d.windows[i];
            // The manager names a client and the focus walk yields a top, so either may match. The
            // index refers to the reversed list; without a match active stays unset.
            if (t.clientWindow && (t.window == activeWindow || t.top == activeWindow)) d.active = i;
        }
    }
    return d;
}
