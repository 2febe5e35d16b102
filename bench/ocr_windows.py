"""GTK windows for the text-recognition benchmark: ocr_windows.py <n> shows layout n (0..5) at the
top left, prints its texts as one JSON line once drawn, and stays until killed.
Run with /usr/bin/python3 (it has the GTK bindings)."""
import json
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402

n = int(sys.argv[1])
win = Gtk.Window(title="Bench window %d" % n)
win.move(0, 0)
win.set_default_size(640, 400)
texts = []


def label(text, **kw):
    texts.append(text)
    w = Gtk.Label(label=text, **kw)
    w.set_xalign(0)
    return w


def button(text):
    texts.append(text)
    return Gtk.Button(label=text)


box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=8)
box.set_border_width(12)
if n == 0:  # a menu-like list
    bar = Gtk.MenuBar()
    for t in ["File", "Edit", "View", "Help"]:
        texts.append(t)
        bar.append(Gtk.MenuItem(label=t))
    box.pack_start(bar, False, False, 0)
    for t in ["New Window", "Open File", "Save As", "Print Preview", "Close Tab", "Quit Application"]:
        box.pack_start(label(t), False, False, 0)
elif n == 1:  # a form
    grid = Gtk.Grid(column_spacing=12, row_spacing=8)
    for i, t in enumerate(["Full name", "Email address", "Phone number", "Company"]):
        grid.attach(label(t), 0, i, 1, 1)
        e = Gtk.Entry()
        grid.attach(e, 1, i, 1, 1)
    box.pack_start(grid, False, False, 0)
    row = Gtk.Box(spacing=8)
    for t in ["Cancel", "Apply", "Save Changes"]:
        row.pack_start(button(t), False, False, 0)
    box.pack_start(row, False, False, 0)
elif n == 2:  # columns
    grid = Gtk.Grid(column_spacing=40, row_spacing=6)
    rows = [["Project", "Owner", "Status"], ["Harbour", "Alice", "Running"], ["Lantern", "Bruno", "Stopped"],
            ["Meadow", "Chiara", "Paused"], ["Orchard", "Dmitri", "Failed"], ["Quarry", "Elena", "Finished"]]
    for r, cells in enumerate(rows):
        for c, t in enumerate(cells):
            grid.attach(label(t), c, r, 1, 1)
    box.pack_start(grid, False, False, 0)
elif n == 3:  # a paragraph
    para = ("The quick brown fox jumps over the lazy dog while the committee reviews "
            "the annual budget and the garden needs water before the evening train leaves the station.")
    w = label(para)
    w.set_line_wrap(True)
    w.set_max_width_chars(60)
    box.pack_start(w, False, False, 0)
    box.pack_start(button("Continue reading"), False, False, 0)
elif n == 4:  # a toolbar and a status line
    row = Gtk.Box(spacing=6)
    for t in ["Back", "Forward", "Reload", "Home", "Bookmarks"]:
        row.pack_start(button(t), False, False, 0)
    box.pack_start(row, False, False, 0)
    box.pack_start(label("Loading page contents"), False, False, 0)
    box.pack_start(label("Downloads finished"), False, False, 0)
else:  # check boxes and a dialog text
    box.pack_start(label("Display settings"), False, False, 0)
    for t in ["Show hidden files", "Sort folders first", "Use dark theme", "Confirm before deleting"]:
        texts.append(t)
        box.pack_start(Gtk.CheckButton(label=t), False, False, 0)
    box.pack_start(button("Close"), False, False, 0)
win.add(box)
win.connect("destroy", Gtk.main_quit)
win.show_all()


def ready():
    print(json.dumps(texts), flush=True)
    return False


GLib.timeout_add(600, ready)
Gtk.main()
