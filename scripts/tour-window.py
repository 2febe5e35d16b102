"""A small GTK window for the tour: a text field, a click marker and a canvas that draws strokes.

Run with /usr/bin/python3 (it has the GTK bindings). Prints "ready" once it has the input focus and,
on SIGTERM, the text of the field, then exits.
"""
import signal
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

win = Gtk.Window(title="sornel tour")
win.move(0, 0)
win.set_default_size(800, 520)
css = Gtk.CssProvider()
css.load_from_data(b".ink { background: #1a4dcc; } .hit { background: #e01a1a; } .paper { background: white; }")
Gtk.StyleContext.add_provider_for_screen(Gdk.Screen.get_default(), css, Gtk.STYLE_PROVIDER_PRIORITY_USER)
box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=6)
entry = Gtk.Entry()
entry.set_placeholder_text("typed text arrives here")
status = Gtk.Label(label="no click yet")
# The canvas: dots placed where the pointer went with a button held (no cairo bindings needed).
paper = Gtk.EventBox()
paper.get_style_context().add_class("paper")
paper.add_events(Gdk.EventMask.BUTTON_PRESS_MASK | Gdk.EventMask.BUTTON_RELEASE_MASK
                 | Gdk.EventMask.POINTER_MOTION_MASK)
fixed = Gtk.Fixed()
paper.add(fixed)


def dot(x, y, size, cls):
    d = Gtk.Box()
    d.set_size_request(size, size)
    d.get_style_context().add_class(cls)
    fixed.put(d, int(x - size / 2), int(y - size / 2))
    d.show()


def on_press(_w, ev):
    status.set_text("button %d at %d, %d" % (ev.button, ev.x_root, ev.y_root))
    dot(ev.x, ev.y, 12, "hit")


def on_motion(_w, ev):
    if ev.state & (Gdk.ModifierType.BUTTON1_MASK | Gdk.ModifierType.BUTTON3_MASK):
        dot(ev.x, ev.y, 5, "ink")


paper.connect("button-press-event", on_press)
paper.connect("motion-notify-event", on_motion)
box.pack_start(entry, False, False, 0)
box.pack_start(status, False, False, 0)
box.pack_start(paper, True, True, 0)
win.add(box)
win.show_all()


def take_focus():
    # Without a window manager nobody gives the window the focus: take it.
    win.get_window().focus(0)
    entry.grab_focus()
    print("ready", flush=True)
    return False


def quit_():
    print("field text: " + entry.get_text(), flush=True)
    Gtk.main_quit()
    return False


GLib.timeout_add(300, take_focus)
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, quit_)
Gtk.main()
sys.exit(0)
