#!/usr/bin/python3
# A GTK text view that is slow to handle its keys, for the typing tests and the typing goal.
# gtk_text.py [--slow MS] [--stall MS:N] [--title TEXT]: a window with one text view holding the
# focus; every key press costs MS milliseconds before GTK goes on with it (a busy application), and
# with --stall the Nth key press costs MS milliseconds more (a long redraw, a font to load). Once the window has
# the focus it prints "ready <pid> <window id>". Commands on its standard input, one per line:
#   text   prints the view's text as one JSON line {"text": ...}
#   clear  empties the view and prints {"cleared": true}
# It ends when its standard input closes.
import json
import os
import sys
import time

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("GdkX11", "3.0")
from gi.repository import GdkX11, GLib, Gtk  # noqa: E402, F401  (GdkX11: get_xid)

slow_ms = int(sys.argv[sys.argv.index("--slow") + 1]) if "--slow" in sys.argv else 0
title = sys.argv[sys.argv.index("--title") + 1] if "--title" in sys.argv else "Slow Text View"
stall_ms, stall_at = (int(v) for v in sys.argv[sys.argv.index("--stall") + 1].split(":")) if "--stall" in sys.argv else (0, 0)
presses = 0

win = Gtk.Window(title=title)
win.set_default_size(600, 400)
win.connect("destroy", Gtk.main_quit)
scroll = Gtk.ScrolledWindow()
view = Gtk.TextView()
view.set_wrap_mode(Gtk.WrapMode.CHAR)
scroll.add(view)
win.add(scroll)


def on_key(_w, _event):
    global presses
    presses += 1
    if slow_ms > 0:
        time.sleep(slow_ms / 1000.0)
    if presses == stall_at:
        time.sleep(stall_ms / 1000.0)
    return False  # the view goes on to insert the text


view.connect("key-press-event", on_key)


def say(obj):
    sys.stdout.write(json.dumps(obj, ensure_ascii=False) + "\n")
    sys.stdout.flush()


announced = False


def on_focus(_w, _event):
    global announced
    if not announced:
        announced = True
        say_ready()
    return False


def say_ready():
    sys.stdout.write("ready %d %d\n" % (os.getpid(), win.get_window().get_xid()))
    sys.stdout.flush()


def on_map(_w, _event):
    # No window manager gives it the focus on a bare display; take it.
    win.get_window().focus(0)
    view.grab_focus()
    return False


win.connect("map-event", on_map)
win.connect("focus-in-event", on_focus)


def on_command(source, _cond):
    line = source.readline()
    if not line:
        Gtk.main_quit()
        return False
    cmd = line.strip()
    buf = view.get_buffer()
    if cmd == "text":
        say({"text": buf.get_text(buf.get_start_iter(), buf.get_end_iter(), True)})
    elif cmd == "clear":
        buf.set_text("")
        say({"cleared": True})
    return True


GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_command)
win.show_all()
Gtk.main()
