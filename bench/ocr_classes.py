"""Text recognition by kind of screen: sornel-input "ocr" at enlargement 1 and 2 (and the fast level)
against the tesseract program with its automatic layout, on images with known text:
  paragraphs 9-11 px, application layouts (light and dark), colour chips, grey on grey, selected
  items, multi-column pages, screens full of 9 px text (chromium --headless screenshots of pages this
  script writes, DejaVu and Liberation fonts), and gtk3-widget-factory (its three pages, light and
  dark, on this display).
Prints per class the character accuracy (of the sorted words, so that the order of reading does not
count there), the line order on multi-column pages, the selected items read, and the time against
tesseract's. Run through bench/ocr.sh, which provides the private display.
Usage: ocr_classes.py <sornel-input> [image-dir]"""
import html
import os
import random
import re
import statistics
import subprocess
import sys
import tempfile
import time

from ocr_measure import accuracy, ours, peer

BIN = sys.argv[1]
OUT = sys.argv[2] if len(sys.argv) > 2 else tempfile.mkdtemp(prefix="ocr-classes.")
os.makedirs(OUT, exist_ok=True)
CONVERT = "/usr/bin/convert"

WORDS = ("account archive budget calendar channel contract delivery design draft editor export folder "
         "garden harbour invoice journal kernel lantern meadow message network notice orchard package "
         "payment printer project quarter receipt release report review sample schedule server session "
         "signal source station summary ticket update upload version weather window workshop").split()
NAMES = "Alice Bruno Chiara Dmitri Elena Farid Greta Hiroshi Ingrid Jonas Kamala Luis Maren Nadia Oskar".split()
SANS = ["DejaVu Sans", "Liberation Sans"]
FONTS = ["DejaVu Sans", "Liberation Sans", "Liberation Serif", "DejaVu Serif", "DejaVu Sans Mono", "Liberation Mono"]


# ---- images -------------------------------------------------------------------------------------

class Sample:
    def __init__(self, cls, name, w, h, body, truth, lines=None, selected=None, bg="#ffffff"):
        self.cls, self.name, self.w, self.h, self.body = cls, name, w, h, body
        self.truth = truth            # every word shown, in any order
        self.lines = lines            # lines in reading order (multi-column pages)
        self.selected = selected or []  # words on a selection
        self.bg = bg
        self.path = os.path.join(OUT, "%s.png" % name)


def esc(t):
    return html.escape(t, quote=False)


def sentence(rng, n):
    words = [rng.choice(WORDS) for _ in range(n)]
    if rng.random() < 0.5:
        words.insert(rng.randrange(len(words)), str(rng.randrange(2, 9999)))
    words[0] = words[0].capitalize()
    return " ".join(words) + rng.choice([".", ".", ",", ";"])


def paragraphs(rng):
    out = []
    k = 0
    for size in (9, 10, 11):
        for font in FONTS:
            text = " ".join(sentence(rng, rng.randrange(6, 11)) for _ in range(4))
            body = ('<div style="font:%dpx \'%s\';color:#202020;width:%dpx;line-height:1.35;padding:8px">%s</div>'
                    % (size, font, 40 * size, esc(text)))
            out.append(Sample("paragraphs 9-11 px", "para-%d" % k, 40 * size + 16, 16 * size + 24, body, text))
            k += 1
    return out


def dense(rng, k):
    """A screen full of small text: three columns of 9 px lines (a log, a terminal, a long list)."""
    font = ["DejaVu Serif", "Liberation Sans"][k]
    cols, truth = [], []
    for c in range(3):
        lines = [" ".join(rng.choice(WORDS) for _ in range(5)) + " " + str(rng.randrange(100, 9999)) for _ in range(60)]
        truth += lines
        cols.append('<div style="position:absolute;left:%dpx;top:8px;white-space:pre;line-height:13px">%s</div>'
                    % (8 + 420 * c, "<br>".join(esc(l) for l in lines)))
    body = '<div style="font:9px \'%s\';color:#303030">%s</div>' % (font, "".join(cols))
    return Sample("dense small text", "dense-%d" % k, 1280, 800, body, " ".join(truth))


LIGHT = dict(bg="#ffffff", panel="#f6f5f4", text="#241f31", dim="#5e5c64", line="#deddda", sel="#3584e4",
             seltext="#ffffff", button="#ededed")
DARK = dict(bg="#1e1e1e", panel="#2a2a2a", text="#eeeeec", dim="#c0bfbc", line="#3d3d3d", sel="#3584e4",
            seltext="#ffffff", button="#353535")


def layout(rng, k, theme, cls):
    """A window: title, menu bar, toolbar of buttons, a sidebar with a selected row, a table, a status line."""
    font = SANS[k % 2]
    size = 12 + (k % 3)
    t = theme
    texts, selected = [], []

    def put(s):
        texts.append(s)
        return esc(s)
    title = put("%s %s" % (rng.choice(WORDS).capitalize(), rng.choice(["Manager", "Viewer", "Studio", "Mail"])))
    menus = "".join('<span style="margin-right:16px">%s</span>' % put(m)
                    for m in ["File", "Edit", "View", rng.choice(["Go", "Tools", "Insert"]), "Help"])
    buttons = "".join('<span style="display:inline-block;border:1px solid %s;background:%s;border-radius:4px;'
                      'padding:4px 10px;margin-right:6px">%s</span>' % (t["line"], t["button"], put(b))
                      for b in rng.sample(["New", "Reply", "Forward", "Delete", "Refresh", "Share", "Print", "Move"], 4))
    side = ""
    chosen = rng.randrange(1, 5)
    for i, f in enumerate(rng.sample(["Inbox", "Drafts", "Sent", "Archive", "Projects", "Photos", "Music",
                                      "Downloads", "Trash", "Starred"], 6)):
        style = "padding:4px 10px"
        if i == chosen:
            style += ";background:%s;color:%s" % (t["sel"], t["seltext"])
            selected.append(f)
        side += '<div style="%s">%s</div>' % (style, put(f))
    rows = ""
    head = [put(h) for h in ["Subject", "From", "Date"]]
    rows += "".join('<th style="text-align:left;padding:3px 8px;color:%s;border-bottom:1px solid %s">%s</th>'
                    % (t["dim"], t["line"], h) for h in head)
    rows = "<tr>%s</tr>" % rows
    for _ in range(6):
        cells = [put("%s %s" % (rng.choice(WORDS).capitalize(), rng.choice(WORDS))), put(rng.choice(NAMES)),
                 put("%02d/%02d/2026" % (rng.randrange(1, 29), rng.randrange(1, 13)))]
        rows += "<tr>%s</tr>" % "".join('<td style="padding:3px 8px">%s</td>' % c for c in cells)
    status = put("%d items, %d selected" % (rng.randrange(10, 500), 1))
    body = f'''<div style="font:{size}px '{font}';color:{t["text"]};background:{t["bg"]};width:640px;height:400px;white-space:nowrap">
<div style="background:{t["panel"]};text-align:center;padding:6px;font-weight:bold;border-bottom:1px solid {t["line"]}">{title}</div>
<div style="padding:5px 10px;border-bottom:1px solid {t["line"]}">{menus}</div>
<div style="padding:6px 10px;border-bottom:1px solid {t["line"]}">{buttons}</div>
<div style="display:flex"><div style="width:150px;background:{t["panel"]};height:260px;padding-top:6px">{side}</div>
<div style="padding:6px"><table style="border-collapse:collapse;font-size:{size}px;color:{t["text"]}">{rows}</table></div></div>
<div style="padding:4px 10px;color:{t["dim"]};border-top:1px solid {t["line"]}">{status}</div></div>'''
    return Sample(cls, "%s-%d" % ("dark" if theme is DARK else "layout", k), 640, 400, body, " ".join(texts),
                  selected=selected, bg=t["bg"])


CHIPS = [("#e01b24", "#ffffff"), ("#1c71d8", "#ffffff"), ("#26a269", "#ffffff"), ("#9141ac", "#ffffff"),
         ("#c64600", "#ffffff"), ("#1a5fb4", "#ffffff"), ("#f6d32d", "#000000"), ("#8ff0a4", "#000000"),
         ("#99c1f1", "#000000"), ("#ffa348", "#000000"), ("#dc8add", "#000000"), ("#2190a4", "#ffffff")]


def chips(rng, k):
    font = FONTS[k % 4]
    size = 11 + k % 4
    texts = []
    rows = ""
    for r in range(5):
        row = ""
        for _ in range(4):
            bg, fg = rng.choice(CHIPS)
            label = rng.choice(WORDS).capitalize() if rng.random() < 0.7 else "%s %d" % (rng.choice(WORDS), rng.randrange(1, 99))
            texts.append(label)
            row += ('<span style="display:inline-block;background:%s;color:%s;border-radius:%dpx;padding:3px 9px;'
                    'margin:0 10px 0 0">%s</span>' % (bg, fg, 3 + 6 * (k % 2), esc(label)))
        rows += '<div style="margin:10px">%s</div>' % row
    body = '<div style="font:%dpx \'%s\';background:#ffffff;white-space:nowrap;width:560px;height:%dpx;padding-top:4px">%s</div>' % (
        size, font, 5 * (size + 26) + 16, rows)
    return Sample("colour chips", "chips-%d" % k, 560, 5 * (size + 26) + 20, body, " ".join(texts))


GREYS = [("#6e6e6e", "#b4b4b4"), ("#909090", "#d2d2d2"), ("#c8c8c8", "#808080"), ("#5a5a5a", "#969696"),
         ("#a0a0a0", "#e0e0e0"), ("#b4b4b4", "#6e6e6e")]


def greys(rng, k):
    fg, bg = GREYS[k % len(GREYS)]
    font = FONTS[k % 4]
    size = 12 + 2 * (k % 3)
    texts = []
    lines = ""
    for _ in range(3):
        s = sentence(rng, rng.randrange(4, 7))
        texts.append(s)
        lines += "<div>%s</div>" % esc(s)
    labels = ""
    for _ in range(3):
        s = rng.choice(WORDS).capitalize()
        texts.append(s)
        labels += '<span style="border:1px solid %s;padding:3px 10px;margin-right:8px">%s</span>' % (fg, esc(s))
    body = ('<div style="font:%dpx \'%s\';color:%s;background:%s;width:520px;height:%dpx;padding:10px;'
            'box-sizing:border-box;white-space:nowrap;line-height:1.6">%s<div style="margin-top:10px">%s</div></div>'
            % (size, font, fg, bg, 6 * size + 50, lines, labels))
    return Sample("grey on grey", "grey-%d" % k, 520, 6 * size + 50, body, " ".join(texts), bg=bg)


SELECTIONS = ["#3584e4", "#2a76c6", "#e01b24", "#33a02c", "#6a3d9a", "#555555", "#15539e", "#c061cb"]


def selections(rng, k):
    colour = SELECTIONS[k]
    dark = k >= 6
    fg, bg = ("#eeeeec", "#242424") if dark else ("#241f31", "#f6f5f4")
    font = SANS[k % 2]
    items = rng.sample(["Inbox", "Drafts", "Sent items", "Archive", "Calendar", "Contacts", "Notes",
                        "Reminders", "Settings", "Accounts"], 6)
    chosen = rng.randrange(6)
    rows = ""
    for i, it in enumerate(items):
        style = "padding:5px 14px"
        if i == chosen:
            style += ";background:%s;color:#ffffff" % colour
        rows += '<div style="%s">%s</div>' % (style, esc(it))
    button = rng.choice(["Submit", "Continue", "Install", "Confirm"])
    body = ('<div style="font:13px \'%s\';color:%s;background:%s;width:320px;height:270px;white-space:nowrap">%s'
            '<div style="margin:16px 0 0 170px;display:inline-block;background:%s;color:#ffffff;border-radius:5px;'
            'padding:6px 16px">%s</div></div>' % (font, fg, bg, rows, colour, button))
    return Sample("selected items", "selected-%d" % k, 320, 270, body, " ".join(items + [button]),
                  selected=items[chosen].split() + [button], bg=bg)


def columns(rng, k):
    """Pages of 2 or 3 columns of lines (each line its own element, so the truth knows the lines)."""
    ncol = 2 + k % 2
    font = FONTS[k % 4]
    size = 13 + k % 3
    width = 300 if ncol == 2 else 230
    truth, cols = [], []
    heading = "%s %s %s" % (rng.choice(WORDS).capitalize(), rng.choice(WORDS), rng.choice(WORDS))
    truth.append(heading)
    for c in range(ncol):
        col = ""
        for p in range(2):
            for _ in range(rng.randrange(3, 6)):
                words = []
                while len(" ".join(words)) < (30 if ncol == 2 else 21):
                    words.append(rng.choice(WORDS + NAMES))
                line = " ".join(words)
                truth.append(line)
                col += "<div>%s</div>" % esc(line)
            col += '<div style="height:%dpx"></div>' % size
        cols.append('<div style="width:%dpx;margin-right:30px">%s</div>' % (width, col))
    footer = "Page %d of %d, %s" % (k + 1, 9, rng.choice(WORDS))
    truth.append(footer)
    h = 32 * (size + 5) + 80
    body = (f'<div style="font:{size}px \'{font}\';color:#202020;background:#fff;width:{ncol * (width + 30) + 20}px;'
            f'height:{h}px;padding:12px;box-sizing:border-box;white-space:nowrap;line-height:1.4">'
            f'<div style="font-size:{size + 5}px;font-weight:bold;margin-bottom:12px">{esc(heading)}</div>'
            f'<div style="display:flex">{"".join(cols)}</div><div style="margin-top:6px">{esc(footer)}</div></div>')
    return Sample("multi-column pages", "columns-%d" % k, ncol * (width + 30) + 20, h, body, " ".join(truth),
                  lines=truth)


def render(samples):
    """All samples stacked in one page, one chromium screenshot, cut apart."""
    page = os.path.join(OUT, "page.html")
    width = max(s.w for s in samples)
    y = 0
    parts = []
    for s in samples:
        parts.append('<div style="position:absolute;left:0;top:%dpx;width:%dpx;height:%dpx;overflow:hidden;'
                     'background:%s">%s</div>' % (y, s.w, s.h, s.bg, s.body))
        s.y = y
        y += s.h + 10
    with open(page, "w") as f:
        f.write('<html><head><meta charset="utf-8"></head><body style="margin:0;background:#fff">%s</body></html>'
                % "".join(parts))
    shot = os.path.join(OUT, "page.png")
    subprocess.run(["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
                    "--force-device-scale-factor=1", "--screenshot=" + shot, "--window-size=%d,%d" % (width, y),
                    "file://" + page], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for s in samples:
        subprocess.run([CONVERT, shot, "-crop", "%dx%d+0+%d" % (s.w, s.h, s.y), "+repage", s.path], check=True)


# gtk3-widget-factory: its three pages, light and dark, cut short of the widgets that run off the
# screen. The truth is every text shown there (on page 1, the fourth notebook's tabs show "page" and
# are cut before their numbers).
FACTORY = {
    1: (1075, """Page 1 Page 2 Page 3 comboboxentry comboboxentry Click icon to change mode entry entry Left Middle
Right label label 50 checkbutton checkbutton checkbutton checkbutton checkbutton checkbutton radiobutton
radiobutton radiobutton radiobutton radiobutton radiobutton togglebutton togglebutton togglebutton
togglebutton Andrea Otto Sans Regular 12 (None) link button 50% 50.0 Inset Outset Groove Ridge
page 1 page 2 page 3 page 1 page 2 page 3 page 1 page 2 page 3 page page page"""),
    2: (1125, """Page 1 Page 2 Page 3 50 50 * Translation updates: Aragonese Assamese Basque Brazilian Portuguese
Dutch German Hebrew Hungarian Polish Portuguese Serbian Slovenian Spanish Uyghur Row 1 Row 2 Row 3 Row 4
File Edit View Help
Lorem ipsum dolor sit amet, consectetur adipiscing elit.
Nullam fringilla, est ut feugiat ultrices, elit lacus ultricies nibh, id commodo tortor nisi id elit.
Class aptent taciti sociosqu ad litora torquent per conubia nostra, per inceptos himenaeos.
Morbi vel elit erat. Maecenas dignissim, dui et pharetra rutrum, tellus lectus rutrum mi, a convallis libero nisi quis tellus.
Nulla facilisi. Nullam eleifend lobortis nisl, in porttitor tellus malesuada vitae.
Aenean lacus tellus, pellentesque quis molestie quis, fringilla in arcu.
Duis elementum, tellus sed tristique semper, metus metus accumsan augue, et porttitor augue orci a libero.
Ut sed justo ac felis placerat laoreet sed id sem. Proin mattis tincidunt odio vitae tristique.
Morbi massa libero, congue vitae scelerisque vel, ultricies vel nisl.
Vestibulum in tortor diam, quis aliquet quam. Praesent ut justo neque, tempus rutrum est.
Duis eu lectus quam. Vivamus eget metus a mauris molestie venenatis pulvinar eleifend nisi.
Nulla facilisi. Pellentesque at dolor sit amet purus dapibus pulvinar molestie quis neque.
Suspendisse feugiat quam quis dolor accumsan cursus.
All systems are operating normally. Left Right Top Bottom"""),
    3: (925, """Page 1 Page 2 Page 3 Name Birth Death Charlemagne 742 814 Pepin the Short 714 768 Charles Martel 688 741
Pepin of Herstal 635 714 Ansegisel 602 or 610 murdered before 679 Begga 615 693 Alpaida Rotrude
Liévin de Trèves Guérin Gunza Willigarde de Bavière Data source: Wikipedia Red 2.5 5 7.5 10 Red/Yellow 2.5 5
Open Record Lock Identity Birthdate Address Pages First Name Last Name Page 1 Page 2 Page 3"""),
}


def factory():
    out = []
    for theme in ("Adwaita", "Adwaita:dark"):
        proc = subprocess.Popen(["gtk3-widget-factory"], env=dict(os.environ, GTK_THEME=theme),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(4)
        for page, (width, truth) in FACTORY.items():
            if page > 1:
                # The page switcher's buttons, at the top of the window.
                subprocess.run(["xdotool", "mousemove", str(561 + 121 * (page - 1)), "27", "click", "1"], check=True)
                time.sleep(1)
            s = Sample("gtk3-widget-factory", "factory-%s-%d" % ("dark" if "dark" in theme else "light", page),
                       width, 740, "", " ".join(truth.split()))
            subprocess.run(["/usr/bin/import", "-window", "root", "-crop", "%dx740+0+0" % width, "+repage", s.path],
                           check=True)
            out.append(s)
        proc.terminate()
        proc.wait()
    return out


# ---- measures -----------------------------------------------------------------------------------







def bag(text):
    return " ".join(sorted(text.split()))


def line_order(got, truth):
    """Each line read is matched to the truth line it reads best (at least 0.8 alike); the score is the
    longest run of matched lines in reading order, over all truth lines."""
    seq = []
    for g in got:
        best, at = 0.0, -1
        for i, t in enumerate(truth):
            a = accuracy(g, t)
            if a > best:
                best, at = a, i
        if best >= 0.8:
            seq.append(at)
    run = [1] * len(seq)
    for i in range(len(seq)):
        for j in range(i):
            if seq[j] < seq[i]:
                run[i] = max(run[i], run[j] + 1)
    return max(run, default=0) / len(truth)


def norm_word(w):
    return re.sub(r"[^\w]", "", w.lower())


CONFIGS = [("ocr 1", lambda p: ours(BIN, p, 1)), ("ocr 2", lambda p: ours(BIN, p, 2)),
           ("ocr fast", lambda p: ours(BIN, p, 1, "fast")),
           ("tesseract", peer)]


def main():
    rng = random.Random(23)
    samples = paragraphs(rng)
    samples += [layout(rng, k, LIGHT, "application layouts") for k in range(6)]
    samples += [layout(rng, k, DARK, "dark theme") for k in range(6)]
    samples += [chips(rng, k) for k in range(6)]
    samples += [greys(rng, k) for k in range(6)]
    samples += [selections(rng, k) for k in range(8)]
    samples += [columns(rng, k) for k in range(4)]
    render(samples)
    # A page of their own: chromium takes no screenshot as tall as all of them together.
    screens = [dense(rng, k) for k in range(2)]
    render(screens)
    samples += screens
    samples += factory()

    classes = []
    for s in samples:
        if s.cls not in classes:
            classes.append(s.cls)
    acc = {(c, k): [] for c in classes for k, _ in CONFIGS}
    ms = {(c, k): [] for c in classes for k, _ in CONFIGS}
    order = {k: [] for k, _ in CONFIGS}
    sel = {k: [0, 0] for k, _ in CONFIGS}
    detail = []
    for s in samples:
        cells = []
        for k, fn in CONFIGS:
            got, t = fn(s.path)
            a = accuracy(bag(" ".join(got)), bag(s.truth))
            acc[(s.cls, k)].append(a)
            ms[(s.cls, k)].append(t)
            cells.append("%.3f" % a)
            if s.lines:
                order[k].append(line_order(got, s.lines))
            if s.selected:
                words = {norm_word(w) for w in " ".join(got).split()}
                sel[k][0] += sum(norm_word(w) in words for w in s.selected)
                sel[k][1] += len(s.selected)
        detail.append("| %s | %s |" % (s.name, " | ".join(cells)))

    names = [k for k, _ in CONFIGS]
    print("\nBy image (character accuracy of the sorted words)")
    print("| image | " + " | ".join(names) + " |\n|---|" + "---|" * len(names))
    print("\n".join(detail))
    print("\nBy class (character accuracy of the sorted words; time: mean ms an image, and against tesseract's)")
    print("| class | images | " + " | ".join(names) + " | ms " + " / ".join(names) + " | ocr 1 / tesseract | ocr 2 / tesseract |")
    print("|---|---|" + "---|" * len(names) + "---|---|---|")
    total = {k: 0.0 for k in names}
    for c in classes:
        n = len(acc[(c, names[0])])
        means = {k: statistics.mean(ms[(c, k)]) for k in names}
        for k in names:
            total[k] += sum(ms[(c, k)])
        print("| %s | %d | %s | %s | %.2f | %.2f |" % (
            c, n, " | ".join("%.3f" % statistics.mean(acc[(c, k)]) for k in names),
            " / ".join("%.0f" % means[k] for k in names), means["ocr 1"] / means["tesseract"],
            means["ocr 2"] / means["tesseract"]))
    print("| line order, multi-column pages | %d | %s | | | |" % (
        len(order[names[0]]), " | ".join("%.3f" % statistics.mean(order[k]) for k in names)))
    print("| selected words read (layouts, selected items) | | %s | | | |" % " | ".join(
        "%d of %d" % tuple(sel[k]) for k in names))
    print("| time, all images | %d | | | | | %s | %.2f | %.2f |" % (
        len(samples), " / ".join("%.0f s" % (total[k] / 1000) for k in names),
        total["ocr 1"] / total["tesseract"], total["ocr 2"] / total["tesseract"]))
    dense_cls = "dense small text"
    rest = {k: total[k] - sum(ms[(dense_cls, k)]) for k in names}
    dense_total = {k: sum(ms[(dense_cls, k)]) for k in names}
    for label, t in (("all images", total), ("without the screens of dense small text", rest),
                     ("the screens of dense small text", dense_total)):
        print("time against tesseract, %s: %s" % (label, ", ".join(
            "%s %.2f" % (k, t[k] / t["tesseract"]) for k in names if k != "tesseract")))
    print("\nimages in", OUT)


main()
