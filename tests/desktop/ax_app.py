#!/usr/bin/python3
# A small GTK application for the accessibility tests and the tour: a menu bar with shortcuts, a
# submenu and a disabled item, a text field, a password field, buttons and a check box.
# ax_app.py <report-file> [--widgets N] [--labels N] [--nested]: once shown, writes one JSON line
# per control with its screen rectangle ("place"), then one line per menu item activated or button
# clicked ("event").
import json
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402

report = open(sys.argv[1], "a", buffering=1)
extra = int(sys.argv[sys.argv.index("--widgets") + 1]) if "--widgets" in sys.argv else 0
labels = int(sys.argv[sys.argv.index("--labels") + 1]) if "--labels" in sys.argv else 0
nested = "--nested" in sys.argv


def say(**kw):
    report.write(json.dumps(kw) + "\n")


win = Gtk.Window(title="Sornel Ax Test")
win.set_default_size(520, 360)
win.move(40, 30)
win.connect("destroy", Gtk.main_quit)
accel = Gtk.AccelGroup()
win.add_accel_group(accel)
box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=6)
win.add(box)

status = Gtk.Label(label="Nothing pressed")


def item(menu, title, key=None, mods=Gtk.accelerator_parse("<Control>")[1], sensitive=True, submenu=None):
    mi = Gtk.MenuItem.new_with_mnemonic(title)
    if key is not None:
        mi.add_accelerator("activate", accel, Gdk_keyval(key), mods, Gtk.AccelFlags.VISIBLE)
    mi.set_sensitive(sensitive)
    if submenu is not None:
        mi.set_submenu(submenu)
    else:
        def activated(_w, t=title.replace("_", "")):
            status.set_text("Pressed " + t)
            say(event="menu", title=t)
        mi.connect("activate", activated)
    menu.append(mi)
    return mi


def Gdk_keyval(name):
    return Gtk.accelerator_parse(name)[0]


bar = Gtk.MenuBar()
file_menu = Gtk.Menu()
item(file_menu, "_New", "n")
item(file_menu, "_Open…", "o")
item(file_menu, "Export", "F5", mods=0)
file_menu.append(Gtk.SeparatorMenuItem())
recent = Gtk.Menu()
item(recent, "Doc One")
item(recent, "Doc Two", "2", mods=Gtk.accelerator_parse("<Control><Shift>")[1])
item(file_menu, "Recent", submenu=recent)
item(file_menu, "Disabled Thing", sensitive=False)
item(file_menu, "_Quit", "q")
file_top = Gtk.MenuItem.new_with_mnemonic("_File")
file_top.set_submenu(file_menu)
bar.append(file_top)
edit_menu = Gtk.Menu()
item(edit_menu, "Mark", "m", mods=Gtk.accelerator_parse("<Alt>")[1])
item(edit_menu, "Select All", "a", mods=Gtk.accelerator_parse("<Control><Shift>")[1])
edit_top = Gtk.MenuItem.new_with_mnemonic("_Edit")
edit_top.set_submenu(edit_menu)
bar.append(edit_top)
box.pack_start(bar, False, False, 0)

grid = Gtk.Grid(column_spacing=8, row_spacing=6)
grid.set_margin_start(10)
box.pack_start(grid, False, False, 0)
grid.attach(Gtk.Label(label="Name:"), 0, 0, 1, 1)
entry = Gtk.Entry()
entry.set_text("hello")
grid.attach(entry, 1, 0, 1, 1)
grid.attach(Gtk.Label(label="Secret:"), 0, 1, 1, 1)
secret = Gtk.Entry()
secret.set_visibility(False)
secret.set_text("hunter2")
grid.attach(secret, 1, 1, 1, 1)
apply_button = Gtk.Button(label="Apply")
apply_button.connect("clicked", lambda _b: say(event="button", title="Apply"))
grid.attach(apply_button, 0, 2, 1, 1)
check = Gtk.CheckButton(label="Remember me")
check.set_active(True)
grid.attach(check, 1, 2, 1, 1)
box.pack_start(status, False, False, 0)

if extra:
    scroll = Gtk.ScrolledWindow()
    scroll.set_min_content_height(150)
    flow = Gtk.FlowBox()
    flow.set_max_children_per_line(40)
    for i in range(extra):
        flow.add(Gtk.Button(label="B%d" % i))
    scroll.add(flow)
    box.pack_start(scroll, True, True, 0)

if labels:
    # Labels held directly by one grid, with nothing below them.
    scroll = Gtk.ScrolledWindow()
    scroll.set_min_content_height(100)
    grid_of_labels = Gtk.Grid()
    for i in range(labels):
        grid_of_labels.attach(Gtk.Label(label="L%d" % i), i % 10, i // 10, 1, 1)
    scroll.add(grid_of_labels)
    box.pack_start(scroll, True, True, 0)

if nested:
    # A box of 67 children with more elements below them, its first child a box holding a box:
    # twice as many elements below it as children, and as many elements of the first child's
    # role as children, yet neither every second element nor those are its children; its last
    # three children are empty boxes.
    outer = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
    first = Gtk.Box()
    inner = Gtk.Box()
    for i in range(4):
        inner.pack_start(Gtk.Label(label="N%d" % i), False, False, 0)
    first.pack_start(inner, False, False, 0)
    outer.pack_start(first, False, False, 0)
    for i in range(62):
        row = Gtk.Box()
        row.pack_start(Gtk.Label(label="R%d" % i), False, False, 0)
        outer.pack_start(row, False, False, 0)
    outer.pack_start(Gtk.Button(label="After nested"), False, False, 0)
    for i in range(3):
        outer.pack_start(Gtk.Box(), False, False, 0)
    scroll = Gtk.ScrolledWindow()
    scroll.set_min_content_height(100)
    scroll.add(outer)
    box.pack_start(scroll, True, True, 0)


def report_places():
    for name, w in (("entry", entry), ("secret", secret), ("apply", apply_button), ("check", check),
                    ("file", file_top), ("edit", edit_top)):
        a = w.get_allocation()
        _, ox, oy = w.get_window().get_origin()
        if not w.get_has_window():
            ox, oy = ox + a.x, oy + a.y
        say(place=name, x=ox, y=oy, w=a.width, h=a.height)
    say(ready=True)
    return False


win.show_all()
entry.grab_focus()
GLib.timeout_add(300, report_places)
Gtk.main()
