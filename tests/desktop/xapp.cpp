// xapp: a small application of ours for the desktop tests of the application and window
// operations. It opens the windows it is given and prints one line once they are up:
//   ready <pid> <window id>...        (decimal, in the order given)
// then stays until standard input closes or a signal ends it.
//
//   xapp [--class NAME] [--no-pid] [--title TEXT] [--keys] [--slow MS] [--ping] WINDOW...
//   WINDOW = TYPE:WxH+X+Y[:iconic]    TYPE one of normal dialog utility dock splash
//
// With --keys it reads its key presses as a toolkit does, translating each with the keymap of the
// moment it handles it, and prints one line per press: "key <keysym hex>" (0: none).
// --slow spends MS milliseconds on each key press before translating it (a busy application);
// --ping lists _NET_WM_PING in WM_PROTOCOLS and answers pings in the order of its events.
//
// An iconic window starts iconified: with a window manager it is mapped with the iconic hint, as
// toolkits do; without one it stays unmapped with that hint, which is all "iconified" can mean there.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct WindowArg {
    std::string type = "normal";
    int w = 100, h = 100, x = 0, y = 0;
    bool iconic = false;
};

bool parseWindowArg(const std::string& s, WindowArg& arg) {
    size_t colon = s.find(':');
    if (colon == std::string::npos) return false;
    arg.type = s.substr(0, colon);
    std::string rest = s.substr(colon + 1);
    size_t colon2 = rest.find(':');
    if (colon2 != std::string::npos) {
        arg.iconic = rest.substr(colon2 + 1) == "iconic";
        rest.resize(colon2);
    }
    return std::sscanf(rest.c_str(), "%dx%d+%d+%d", &arg.w, &arg.h, &arg.x, &arg.y) == 4;
}

void setAtomProperty(Display* d, Window w, const char* prop, const char* value) {
    Atom v = XInternAtom(d, value, False);
    XChangeProperty(d, w, XInternAtom(d, prop, False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&v), 1);
}

}  // namespace

int main(int argc, char** argv) {
    std::string cls = "Xapp";
    std::string title = "xapp";
    bool withPid = true;
    bool keys = false;
    bool ping = false;
    long slowMs = 0;
    std::vector<WindowArg> wanted;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--class" && i + 1 < argc) {
            cls = argv[++i];
        } else if (a == "--title" && i + 1 < argc) {
            title = argv[++i];
        } else if (a == "--no-pid") {
            withPid = false;
        } else if (a == "--keys") {
            keys = true;
        } else if (a == "--ping") {
            ping = true;
        } else if (a == "--slow" && i + 1 < argc) {
            slowMs = std::atol(argv[++i]);
        } else {
            WindowArg s;
            if (!parseWindowArg(a, s)) {
                std::fprintf(stderr, "xapp: bad window %s\n", a.c_str());
                return 2;
            }
            wanted.push_back(s);
        }
    }
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) {
        std::fprintf(stderr, "xapp: no display\n");
        return 1;
    }
    Atom wmState = XInternAtom(d, "WM_STATE", False);
    bool manager = XGetSelectionOwner(d, XInternAtom(d, "WM_S0", False)) != None;
    long pid = static_cast<long>(getpid());
    std::vector<Window> windows;
    std::vector<bool> waitMap;
    for (const WindowArg& s : wanted) {
        Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), s.x, s.y, static_cast<unsigned>(s.w),
                                       static_cast<unsigned>(s.h), 0, 0, 0xc0c0c0);
        XSelectInput(d, w, StructureNotifyMask | PropertyChangeMask | (keys ? KeyPressMask : 0));
        if (ping) {
            Atom protocols[2] = {XInternAtom(d, "WM_DELETE_WINDOW", False), XInternAtom(d, "_NET_WM_PING", False)};
            XSetWMProtocols(d, w, protocols, 2);
        }
        XStoreName(d, w, title.c_str());
        XClassHint hint{const_cast<char*>("xapp"), const_cast<char*>(cls.c_str())};
        XSetClassHint(d, w, &hint);
        XSizeHints size{};
        size.flags = USPosition | USSize;
        size.x = s.x;
        size.y = s.y;
        size.width = s.w;
        size.height = s.h;
        XSetWMNormalHints(d, w, &size);
        XWMHints wm{};
        wm.flags = StateHint | InputHint;
        wm.input = True;
        wm.initial_state = s.iconic ? IconicState : NormalState;
        XSetWMHints(d, w, &wm);
        if (withPid) {
            XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(&pid), 1);
        }
        std::string type = "_NET_WM_WINDOW_TYPE_" + s.type;
        for (char& ch : type) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        setAtomProperty(d, w, "_NET_WM_WINDOW_TYPE", type.c_str());
        bool map = !s.iconic || manager;
        if (map) XMapWindow(d, w);
        windows.push_back(w);
        // A window that starts iconified under a manager is up once the manager has set its
        // WM_STATE; until then the manager may still be shuffling the focus for it.
        waitMap.push_back(map);
    }
    XSync(d, False);
    // Wait until each window that should show is mapped, so that the test sees them at once.
    size_t left = 0;
    for (bool b : waitMap) left += b ? 1 : 0;
    // A manager that is still starting may drop a map request: ask again now and then.
    while (left > 0) {
        if (XPending(d) == 0) {
            pollfd p{ConnectionNumber(d), POLLIN, 0};
            if (poll(&p, 1, 500) == 0) {
                for (size_t i = 0; i < windows.size(); ++i)
                    if (waitMap[i]) XMapWindow(d, windows[i]);
                XFlush(d);
                continue;
            }
        }
        XEvent ev;
        XNextEvent(d, &ev);
        Window mapped = ev.type == MapNotify ? ev.xmap.window : 0;
        Window stated = ev.type == PropertyNotify && ev.xproperty.atom == wmState &&
                                ev.xproperty.state == PropertyNewValue
                            ? ev.xproperty.window
                            : 0;
        for (size_t i = 0; i < windows.size(); ++i) {
            if (waitMap[i] && windows[i] == (wanted[i].iconic ? stated : mapped)) {
                waitMap[i] = false;
                --left;
            }
        }
    }
    std::string line = std::string("ready ").append(std::to_string(pid));
    for (Window w : windows) line.append(" ").append(std::to_string(w));
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    if (keys) {
        // Load the keyboard map now, as toolkits do when they start, rather than when the first key
        // press is translated.
        XKeyEvent probe{};
        probe.type = KeyPress;
        probe.display = d;
        probe.keycode = XKeysymToKeycode(d, XK_a);
        char text[8];
        KeySym sym = NoSymbol;
        XLookupString(&probe, text, sizeof text, &sym, nullptr);
    }
    // Stay until standard input closes, answering the server meanwhile.
    pollfd fds[2] = {{0, POLLIN, 0}, {ConnectionNumber(d), POLLIN, 0}};
    const Atom wmProtocols = XInternAtom(d, "WM_PROTOCOLS", False);
    const Atom netWmPing = XInternAtom(d, "_NET_WM_PING", False);
    for (;;) {
        while (XPending(d) > 0) {
            XEvent ev;
            XNextEvent(d, &ev);
            if (ev.type == KeyPress && keys) {
                if (slowMs > 0) usleep(static_cast<useconds_t>(slowMs * 1000));
                char text[64];
                KeySym sym = NoSymbol;
                XLookupString(&ev.xkey, text, sizeof text, &sym, nullptr);
                std::printf("key %lx\n", sym);
                std::fflush(stdout);
            } else if (ev.type == MappingNotify) {
                XRefreshKeyboardMapping(&ev.xmapping);  // as every Xlib client should
            } else if (ev.type == ClientMessage && ping && ev.xclient.message_type == wmProtocols &&
                       static_cast<Atom>(ev.xclient.data.l[0]) == netWmPing) {
                ev.xclient.window = DefaultRootWindow(d);
                XSendEvent(d, DefaultRootWindow(d), False, SubstructureNotifyMask | SubstructureRedirectMask, &ev);
                XFlush(d);
            }
        }
        if (poll(fds, 2, -1) < 0) continue;
        if ((fds[0].revents & (POLLIN | POLLHUP)) != 0) {
            char buf[64];
            if (read(0, buf, sizeof buf) <= 0) break;
        }
    }
    XCloseDisplay(d);
    return 0;
}
