// xrecorder: a window of ours that covers the screen, takes the input focus and prints one line per
// input event it receives, for the desktop tests. Lines (fields separated by single spaces):
//   ready <window id, decimal> <pid>
//   key <press|release> <keycode> <state> <keysym hex> <text as UTF-8 hex, "-" when none> <sent 0|1>
//   button <press|release> <button> <x> <y> <state>
//   motion <x> <y> <state>
//   mapping <first keycode> <count>   (a keyboard mapping change the server told of)
//   mark <number>            (a client message of type SORNEL_MARK: everything before it has arrived)
// It ends when standard input closes or on SIGTERM.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// The keyboard mapping, read again as soon as the server says it changed: reading it only when a
// key arrives (as Xlib does) would see a binding that a typing client has already put back.
struct Mapping {
    int minKc = 0;
    int maxKc = 0;
    int per = 0;
    std::vector<KeySym> syms;

    void load(Display* d, int first, int count) {
        int n = 0;
        KeySym* got = XGetKeyboardMapping(d, static_cast<KeyCode>(first), count, &n);
        if (got == nullptr) return;
        if (per == 0) {
            per = n;
            syms.assign(static_cast<size_t>((maxKc - minKc + 1) * per), NoSymbol);
        }
        for (int k = 0; k < count; ++k) {
            for (int i = 0; i < per; ++i) {
                syms[static_cast<size_t>((first - minKc + k) * per + i)] = i < n ? got[k * n + i] : NoSymbol;
            }
        }
        XFree(got);
    }

    KeySym lookup(unsigned int keycode, unsigned int state) const {
        if (per == 0 || static_cast<int>(keycode) < minKc || static_cast<int>(keycode) > maxKc) return NoSymbol;
        const KeySym* row = &syms[static_cast<size_t>((static_cast<int>(keycode) - minKc) * per)];
        KeySym lower = row[0];
        KeySym upper = per > 1 ? row[1] : NoSymbol;
        if (upper == NoSymbol) {
            KeySym l = NoSymbol, u = NoSymbol;
            XConvertCase(lower, &l, &u);
            upper = u;
        }
        return (state & ShiftMask) != 0 ? upper : lower;
    }
};

static std::string hex(const char* s, int n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < n; ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out.empty() ? "-" : out;
}

int main() {
    // A core-protocol client: the server then tells it of every keyboard mapping change with a
    // MappingNotify, which XKB-aware Xlib would only ask for once it first looks up a key.
    XkbIgnoreExtension(True);
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) return 1;
    int screen = DefaultScreen(d);
    Window root = RootWindow(d, screen);
    XSetWindowAttributes attrs{};
    attrs.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                       StructureNotifyMask;
    attrs.override_redirect = False;
    attrs.background_pixel = WhitePixel(d, screen);
    Window w = XCreateWindow(d, root, 0, 0, static_cast<unsigned>(DisplayWidth(d, screen)),
                             static_cast<unsigned>(DisplayHeight(d, screen)), 0, CopyFromParent, InputOutput,
                             CopyFromParent, CWEventMask | CWBackPixel | CWOverrideRedirect, &attrs);
    long pid = getpid();
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pid), 1);
    XStoreName(d, w, "xrecorder");
    Atom mark = XInternAtom(d, "SORNEL_MARK", False);
    Mapping mapping;
    XDisplayKeycodes(d, &mapping.minKc, &mapping.maxKc);
    mapping.load(d, mapping.minKc, mapping.maxKc - mapping.minKc + 1);
    XMapRaised(d, w);
    for (;;) {
        XEvent ev;
        XNextEvent(d, &ev);
        if (ev.type == MapNotify) break;
    }
    XSetInputFocus(d, w, RevertToParent, CurrentTime);
    XSync(d, False);
    std::printf("ready %lu %ld\n", w, pid);
    std::fflush(stdout);

    pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    for (;;) {
        while (XPending(d) > 0) {
            XEvent ev;
            XNextEvent(d, &ev);
            switch (ev.type) {
                case MappingNotify:
                    if (ev.xmapping.request == MappingKeyboard) {
                        mapping.load(d, ev.xmapping.first_keycode, ev.xmapping.count);
                        std::printf("mapping %d %d\n", ev.xmapping.first_keycode, ev.xmapping.count);
                    }
                    break;
                case KeyPress:
                case KeyRelease: {
                    KeySym sym = mapping.lookup(ev.xkey.keycode, ev.xkey.state);
                    char text[16];
                    int n = sym == NoSymbol ? 0 : xkb_keysym_to_utf8(static_cast<xkb_keysym_t>(sym), text, sizeof text);
                    // xkb_keysym_to_utf8 counts the terminating NUL.
                    n = n > 0 ? n - 1 : 0;
                    std::printf("key %s %u %u %lx %s %d\n", ev.type == KeyPress ? "press" : "release", ev.xkey.keycode,
                                ev.xkey.state, sym, hex(text, n).c_str(), ev.xkey.send_event ? 1 : 0);
                    break;
                }
                case ButtonPress:
                case ButtonRelease:
                    std::printf("button %s %u %d %d %u\n", ev.type == ButtonPress ? "press" : "release",
                                ev.xbutton.button, ev.xbutton.x_root, ev.xbutton.y_root, ev.xbutton.state);
                    break;
                case MotionNotify:
                    std::printf("motion %d %d %u\n", ev.xmotion.x_root, ev.xmotion.y_root, ev.xmotion.state);
                    break;
                case ClientMessage:
                    if (ev.xclient.message_type == mark) std::printf("mark %ld\n", ev.xclient.data.l[0]);
                    break;
                default:
                    break;
            }
            std::fflush(stdout);
        }
        if (poll(fds, 2, -1) < 0) continue;
        if ((fds[1].revents & (POLLIN | POLLHUP)) != 0) {
            char buf[64];
            if (read(STDIN_FILENO, buf, sizeof buf) <= 0) break;
        }
    }
    XCloseDisplay(d);
    return 0;
}
