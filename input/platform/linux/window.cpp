// Finding the window that key events for one process go to.
#include <X11/Xatom.h>

#include <map>
#include <vector>

#include "typing.h"
#include "x11.h"

namespace {

std::optional<int32_t> windowPid(Display* d, Window w, Atom pidAtom) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<int32_t> pid;
    if (xl::XGetWindowProperty(d, w, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &data) ==
            Success &&
        data != nullptr) {
        if (format == 32 && items == 1) pid = static_cast<int32_t>(*reinterpret_cast<unsigned long*>(data));
        xl::XFree(data);
    }
    return pid;
}

std::vector<Window> clientList(Display* d) {
    std::vector<Window> out;
    Atom list = xl::XInternAtom(d, "_NET_CLIENT_LIST", True);
    if (list == None) return out;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (xl::XGetWindowProperty(d, DefaultRootWindow(d), list, 0, 65536, False, XA_WINDOW, &type, &format, &items, &after,
                           &data) == Success &&
        data != nullptr) {
        if (format == 32) {
            auto* ids = reinterpret_cast<unsigned long*>(data);
            out.assign(ids, ids + items);
        }
        xl::XFree(data);
    }
    return out;
}

std::vector<Window> children(Display* d, Window w) {
    std::vector<Window> out;
    Window root = 0, parent = 0;
    Window* kids = nullptr;
    unsigned int n = 0;
    if (xl::XQueryTree(d, w, &root, &parent, &kids, &n) != 0 && kids != nullptr) {
        out.assign(kids, kids + n);
        xl::XFree(kids);
    }
    return out;
}

bool isInside(Display* d, Window w, Window ancestor) {
    for (int depth = 0; w != None && depth < 64; ++depth) {
        if (w == ancestor) return true;
        Window root = 0, parent = 0;
        Window* kids = nullptr;
        unsigned int n = 0;
        if (xl::XQueryTree(d, w, &root, &parent, &kids, &n) == 0) return false;
        if (kids != nullptr) xl::XFree(kids);
        if (w == root) return false;
        w = parent;
    }
    return false;
}

std::optional<Window> findPidWindow(Display* d, int32_t pid) {
    Atom pidAtom = xl::XInternAtom(d, "_NET_WM_PID", True);
    if (pidAtom == None) return std::nullopt;
    std::vector<Window> top;
    for (Window w : clientList(d)) {
        if (windowPid(d, w, pidAtom) == pid) top.push_back(w);
    }
    if (top.empty()) {
        // No window manager list (or a stale one): search the window tree breadth first.
        std::vector<Window> queue = children(d, DefaultRootWindow(d));
        for (size_t i = 0; i < queue.size() && i < 20000 && top.empty(); ++i) {
            if (windowPid(d, queue[i], pidAtom) == pid) {
                top.push_back(queue[i]);
            } else {
                for (Window c : children(d, queue[i])) queue.push_back(c);
            }
        }
    }
    if (top.empty()) return std::nullopt;
    Window focus = None;
    int revert = 0;
    xl::XGetInputFocus(d, &focus, &revert);
    if (focus != None && focus != PointerRoot) {
        for (Window w : top) {
            if (isInside(d, focus, w)) return focus;
        }
    }
    return top.front();
}

}  // namespace

std::optional<Window> windowForPid(Display* d, int32_t pid) {
    static std::map<int32_t, std::optional<Window>> cache;
    auto it = cache.find(pid);
    if (it != cache.end()) return it->second;
    takeXErrors();
    std::optional<Window> w = findPidWindow(d, pid);
    takeXErrors();
    cache[pid] = w;
    return w;
}
