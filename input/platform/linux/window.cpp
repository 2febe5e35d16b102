// Finding the window that key events for one process go to.
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

#include "typing.h"
#include "xconn.h"

namespace {

// Empty when the property is absent, of another type or not exactly one value; an empty optional
// never equals a pid, so such windows simply fail the caller's comparison.
std::optional<int32_t> windowPid(xcb_window_t w, xcb_atom_t pidAtom) {
    std::optional<std::vector<uint32_t>> v = xCardinalProperty(w, pidAtom, XCB_ATOM_CARDINAL);
    if (!v || v->size() != 1) return std::nullopt;
    return static_cast<int32_t>((*v)[0]);
}

std::vector<xcb_window_t> children(xcb_connection_t* c, xcb_window_t w) {
    std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> r(
        xReply<xcb_query_tree_reply_t>(xcb_query_tree(c, w)), &std::free);
    if (!r) return {};
    const xcb_window_t* kids = xcb_query_tree_children(r.get());
    return std::vector<xcb_window_t>(kids, kids + xcb_query_tree_children_length(r.get()));
}

// Climbs from w through its parents, one round trip per level; w itself counts as inside. The
// depth limit ends the climb even if windows are reparented between queries.
bool isInside(xcb_connection_t* c, xcb_window_t w, xcb_window_t ancestor) {
    for (int depth = 0; w != XCB_NONE && depth < 64; ++depth) {
        if (w == ancestor) return true;
        std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> r(
            xReply<xcb_query_tree_reply_t>(xcb_query_tree(c, w)), &std::free);
        if (!r || w == r->root) return false;
        w = r->parent;
    }
    return false;
}

std::optional<xcb_window_t> findPidWindow(xcb_connection_t* c, int32_t pid) {
    // Asks only for an existing atom: if no client ever created the name, no window can carry the
    // property and the search is skipped.
    xcb_atom_t pidAtom = xAtom("_NET_WM_PID", true);
    if (pidAtom == XCB_ATOM_NONE) return std::nullopt;
    std::vector<xcb_window_t> top;
    xcb_atom_t listAtom = xAtom("_NET_CLIENT_LIST", true);
    if (listAtom != XCB_ATOM_NONE) {
        for (uint32_t w : xCardinalProperty(xRoot(), listAtom, XCB_ATOM_WINDOW).value_or(std::vector<uint32_t>{})) {
            if (windowPid(w, pidAtom) == pid) top.push_back(w);
        }
    }
    if (top.empty()) {
        // No window manager list (or a stale one): search the window tree breadth first.
        std::vector<xcb_window_t> queue = children(c, xRoot());
        // The queue grows while it is walked, so its size is read again on each pass. Levels are
        // visited in order, the first match ends the search, and at most 20000 windows are asked.
        for (size_t i = 0; i < queue.size() && i < 20000 && top.empty(); ++i) {
            if (windowPid(queue[i], pidAtom) == pid) {
                top.push_back(queue[i]);
            } else {
                for (xcb_window_t k : children(c, queue[i])) queue.push_back(k);
            }
        }
    }
    if (top.empty()) return std::nullopt;
    std::unique_ptr<xcb_get_input_focus_reply_t, decltype(&std::free)> focus(
        xReply<xcb_get_input_focus_reply_t>(xcb_get_input_focus(c)), &std::free);
    // Focus None is 0, PointerRoot is 1: neither is inside a window of the process.
    if (focus && focus->focus > XCB_INPUT_FOCUS_POINTER_ROOT) {
        // The focused window is often a descendant of the top-level one, so it is returned itself;
        // without such a match the first window found is used.
        for (xcb_window_t w : top) {
            if (isInside(c, focus->focus, w)) return focus->focus;
        }
    }
    return top.front();
}

}  // namespace

// Failures are cached too: a pid without a window at the first call stays without one for the run.
std::optional<xcb_window_t> windowForPid(xcb_connection_t* c, int32_t pid) {
    static std::map<int32_t, std::optional<xcb_window_t>> cache;
    auto it = cache.find(pid);
    if (it != cache.end()) return it->second;
    std::optional<xcb_window_t> w = findPidWindow(c, pid);
    cache[pid] = w;
    return w;
}
