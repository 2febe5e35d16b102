"""Text recognition benchmark: sornel-input "ocr" against the tesseract command-line program (its
defaults) on rendered text lines, on screenshots of GTK windows, on selected items (white on a
selection colour) and on pages of columns (line order), in one run.
Run through bench/ocr.sh, which provides the private display."""
import json
import os
import statistics
import subprocess
import sys
import tempfile

from ocr_measure import accuracy, ours, peer

BIN = sys.argv[1]
HERE = os.path.dirname(os.path.abspath(__file__))
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
PHRASES = ["Open Recent Files", "Save the document as PDF", "Account settings and privacy",
           "Invoice 2041 due on Friday"]
SIZES = [8, 10, 12, 14, 16, 18, 20, 24]
TMP = tempfile.mkdtemp(prefix="ocr-bench.")


CONFIGS = [("sornel u1", lambda p: ours(BIN, p, 1)), ("sornel u2", lambda p: ours(BIN, p, 2)),
           ("sornel u1 fast", lambda p: ours(BIN, p, 1, "fast")), ("tesseract", lambda p: peer(p)),
           ("tesseract psm6", lambda p: peer(p, 6)), ("tesseract psm11", lambda p: peer(p, 11))]


def bag(lines):
    return " ".join(sorted(" ".join(lines).split()))


def report(title, rows):
    print("\n" + title)
    print("| set | " + " | ".join(c for c, _ in CONFIGS) + " |")
    print("|---|" + "---|" * len(CONFIGS))
    for name, cells in rows:
        print("| %s | " % name + " | ".join(cells) + " |")


# Rendered lines: 4 phrases at 8 sizes, 32 images.
lines = []
for size in SIZES:
    for k, phrase in enumerate(PHRASES):
        path = "%s/line-%d-%d.png" % (TMP, size, k)
        w = int(size * len(phrase) * 0.7) + 2 * size
        subprocess.run(["/usr/bin/convert", "-size", "%dx%d" % (w, size * 3), "xc:white", "-font", FONT,
                        "-pointsize", str(size), "-fill", "black", "-draw", "text %d,%d '%s'" % (size, size * 2, phrase),
                        path], check=True)
        lines.append((size, phrase, path))

acc = {c: {s: [] for s in SIZES} for c, _ in CONFIGS}
ms = {c: [] for c, _ in CONFIGS}
for size, phrase, path in lines:
    for c, fn in CONFIGS:
        got, t = fn(path)
        acc[c][size].append(accuracy(" ".join(got), phrase))
        ms[c].append(t)
rows = [("%d px" % s, ["%.3f" % statistics.mean(acc[c][s]) for c, _ in CONFIGS]) for s in SIZES]
rows.append(("all lines", ["%.3f" % statistics.mean(sum(acc[c].values(), [])) for c, _ in CONFIGS]))
rows.append(("mean ms", ["%.0f" % statistics.mean(ms[c]) for c, _ in CONFIGS]))
report("Rendered lines (character accuracy, 4 phrases per size)", rows)

# Screenshots of GTK windows on this display.
shots = []
for n in range(6):
    proc = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "ocr_windows.py"), str(n)],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    texts = json.loads(proc.stdout.readline())
    path = "%s/window-%d.png" % (TMP, n)
    subprocess.run(["/usr/bin/import", "-window", "root", "-crop", "640x400+0+0", "+repage", path], check=True)
    proc.terminate()
    proc.wait()
    shots.append((n, texts, path))

sacc = {c: [] for c, _ in CONFIGS}
sms = {c: [] for c, _ in CONFIGS}
rows = []
for n, texts, path in shots:
    cells = []
    for c, fn in CONFIGS:
        got, t = fn(path)
        a = accuracy(bag(got), bag(texts))
        sacc[c].append(a)
        sms[c].append(t)
        cells.append("%.3f" % a)
    rows.append(("window %d" % n, cells))
rows.append(("all windows", ["%.3f" % statistics.mean(sacc[c]) for c, _ in CONFIGS]))
rows.append(("mean ms", ["%.0f" % statistics.mean(sms[c]) for c, _ in CONFIGS]))
report("GTK window screenshots (character accuracy of the sorted words)", rows)

# Selected items: a list with a selected row and a button, white on six selection colours.
SELECTION = ["#3584e4", "#2a76c6", "#e01b24", "#33a02c", "#6a3d9a", "#555555"]
found = {c: 0 for c, _ in CONFIGS}
for colour in SELECTION:
    path = "%s/selected-%s.png" % (TMP, colour[1:])
    subprocess.run(["/usr/bin/convert", "-size", "320x200", "xc:#f6f5f4", "-font", FONT, "-pointsize", "13",
                    "-fill", "black", "-draw", "text 16,30 'Drafts'", "-fill", colour, "-draw", "rectangle 0,44 320,70",
                    "-fill", "white", "-draw", "text 16,62 'Inbox'", "-fill", "black", "-draw", "text 16,94 'Sent items'",
                    "-draw", "text 16,126 'Archive'", "-fill", colour, "-draw", "rectangle 200,160 300,188",
                    "-fill", "white", "-draw", "text 222,179 'Submit'", path], check=True)
    for c, fn in CONFIGS:
        words = " ".join(fn(path)[0]).lower().split()
        found[c] += ("inbox" in words) + ("submit" in words)
report("Selected items (white on a selection colour: Inbox and Submit found, of %d)" % (2 * len(SELECTION)),
       [("found", [str(found[c]) for c, _ in CONFIGS])])

# Columns: line order on pages of two and three columns, as the longest run of lines in the right
# order among the lines read exactly, over all lines.
PAGES = [
    (700, 330, [("Quarterly report for the team", 20, 35, 22), ("The first column begins here", 20, 80, 15),
                ("and it carries on below with", 20, 102, 15), ("a second and a third line", 20, 124, 15),
                ("Another paragraph starts", 20, 168, 15), ("after a blank line in it", 20, 190, 15),
                ("Right column opens with this", 370, 80, 15), ("sentence that runs along", 370, 102, 15),
                ("for three lines as well", 370, 124, 15), ("and then a fourth one", 370, 146, 15),
                ("Last words on the right", 370, 190, 15), ("Footer across the page width", 20, 300, 15)]),
    (720, 140, [("Mail folders", 15, 30, 14), ("Inbox and sent", 15, 52, 14), ("Drafts to finish", 15, 74, 14),
                ("Messages today", 250, 30, 14), ("Lunch on Friday", 250, 52, 14), ("Build results", 250, 74, 14),
                ("Reading pane", 490, 30, 14), ("Hello from the team", 490, 52, 14), ("See you soon", 490, 74, 14),
                ("Archive older mail", 490, 96, 14)]),
]


def order_score(got, truth):
    index = {t: i for i, t in enumerate(truth)}
    seq = [index[g] for g in got if g in index]
    best = [1] * len(seq)
    for i in range(len(seq)):
        for j in range(i):
            if seq[j] < seq[i]:
                best[i] = max(best[i], best[j] + 1)
    return max(best, default=0) / len(truth)


order = {c: [] for c, _ in CONFIGS}
for k, (w, h, texts) in enumerate(PAGES):
    path = "%s/columns-%d.png" % (TMP, k)
    cmd = ["/usr/bin/convert", "-size", "%dx%d" % (w, h), "xc:white", "-font", FONT, "-fill", "black"]
    for t, x, y, size in texts:
        cmd += ["-pointsize", str(size), "-draw", "text %d,%d '%s'" % (x, y, t)]
    subprocess.run(cmd + [path], check=True)
    for c, fn in CONFIGS:
        order[c].append(order_score(fn(path)[0], [t for t, _, _, _ in texts]))
report("Columns (line order, 1.000 = every line read and in reading order)",
       [("page %d" % k, ["%.3f" % order[c][k] for c, _ in CONFIGS]) for k in range(len(PAGES))])
print("\nimages in", TMP)
