#!/usr/bin/python3
# Does a real application answer _NET_WM_PING only after handling the keys sent before the ping?
# (run by bench/typing_goal.sh --ping-order, on its display; not a test). For each application:
# what its window lists in WM_PROTOCOLS; then 60 key presses through XTest, a ping right after them,
# and, once the answer comes, how many of the 60 characters the application has (GTK: asked at
# once; chromium's page reports its field every 100 ms, so it is asked 150 ms later), with the time
# the answer took. For xterm, which lists no ping, the time until the last key's byte arrives.
import ctypes
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import typing_goal as goal  # noqa: E402

x = ctypes.cdll.LoadLibrary("libX11.so.6")
xt = ctypes.cdll.LoadLibrary("libXtst.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
x.XPending.argtypes = [ctypes.c_void_p]
x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
x.XFlush.argtypes = [ctypes.c_void_p]
xt.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]


class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]


CLIENT_MESSAGE = 33
SUBSTRUCTURE_NOTIFY = 1 << 19


def protocols(window):
    r = subprocess.run(["xprop", "-id", str(window), "WM_PROTOCOLS"], capture_output=True, text=True)
    return r.stdout.strip().split("protocols", 1)[-1].strip()


def toplevel_with_ping(window):
    # The window or an ancestor that lists the protocols (xterm and chromium report inner windows).
    w = window
    for _ in range(10):
        if "WM_PROTOCOLS" in subprocess.run(["xprop", "-id", str(w), "WM_PROTOCOLS"], capture_output=True,
                                            text=True).stdout and "not found" not in protocols(w):
            return w
        r = subprocess.run(["xwininfo", "-children", "-id", str(w)], capture_output=True, text=True).stdout
        parent = [ln for ln in r.splitlines() if "Parent window id" in ln]
        if not parent:
            return window
        w = int(parent[0].split()[3], 16)
    return window


def measure(app, d, keys=60):
    root = x.XDefaultRootWindow(d)
    x.XSelectInput(d, root, SUBSTRUCTURE_NOTIFY)
    wm_protocols = x.XInternAtom(d, b"WM_PROTOCOLS", 0)
    ping = x.XInternAtom(d, b"_NET_WM_PING", 0)
    window = toplevel_with_ping(app.window)
    listed = protocols(window)
    goal.focus(app.window)
    time.sleep(0.5)
    before = len(app.text())
    kc = x.XKeysymToKeycode(d, ord("a"))
    t0 = time.time()
    for _ in range(keys):
        xt.XTestFakeKeyEvent(d, kc, 1, 0)
        xt.XTestFakeKeyEvent(d, kc, 0, 0)
    x.XFlush(d)
    if "_NET_WM_PING" not in listed:
        while len(app.text()) - before < keys and time.time() - t0 < 10:
            time.sleep(0.002)
        return "%-9s WM_PROTOCOLS %s; no ping: all %d characters there after %.0f ms" % (
            app.name, listed, keys, (time.time() - t0) * 1000)
    ev = XEvent()
    ev.xclient.type = CLIENT_MESSAGE
    ev.xclient.window = window
    ev.xclient.message_type = wm_protocols
    ev.xclient.format = 32
    token = 4242
    ev.xclient.data[0] = ping
    ev.xclient.data[1] = token
    ev.xclient.data[2] = window
    x.XSendEvent(d, window, 0, 0, ctypes.byref(ev))
    x.XFlush(d)
    while time.time() - t0 < 10:
        while x.XPending(d):
            e = XEvent()
            x.XNextEvent(d, ctypes.byref(e))
            if e.type == CLIENT_MESSAGE and e.xclient.data[0] == ping and e.xclient.data[1] == token:
                answered = (time.time() - t0) * 1000
                if app.name == "chromium":
                    time.sleep(0.15)
                have = len(app.text()) - before
                return "%-9s WM_PROTOCOLS %s; ping answered after %.0f ms with %d of %d characters there" % (
                    app.name, listed, answered, have, keys)
        time.sleep(0.001)
    return "%-9s WM_PROTOCOLS %s; no answer to the ping within 10 s" % (app.name, listed)


def main():
    slow = int(sys.argv[1]) if len(sys.argv) > 1 else 30
    subprocess.run(["setxkbmap", "-layout", "us"], check=True)
    d = x.XOpenDisplay(None)
    for kind in [goal.GtkView, goal.Xterm, goal.Chromium]:
        app = kind(slow)
        for _ in range(3):
            print(measure(app, d), flush=True)
        app.close()


if __name__ == "__main__":
    main()
