"""Text recognition benchmark: sornel-input "ocr" against the tesseract command-line program (its
defaults) on rendered text lines and on screenshots of GTK windows, in one run.
Run through bench/ocr.sh, which provides the private display."""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

BIN = sys.argv[1]
HERE = os.path.dirname(os.path.abspath(__file__))
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
PHRASES = ["Open Recent Files", "Save the document as PDF", "Account settings and privacy",
           "Invoice 2041 due on Friday"]
SIZES = [8, 10, 12, 14, 16, 18, 20, 24]
TMP = tempfile.mkdtemp(prefix="ocr-bench.")
ENV = dict(os.environ, OMP_THREAD_LIMIT="1")


def lev(a, b):
    prev = list(range(len(b) + 1))
    for i, ca in enumerate(a, 1):
        cur = [i]
        for j, cb in enumerate(b, 1):
            cur.append(min(prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (ca != cb)))
        prev = cur
    return prev[-1]


def accuracy(got, truth):
    return max(0.0, 1.0 - lev(got, truth) / max(1, len(truth)))


def timed(cmd):
    t = time.perf_counter()
    out = subprocess.run(cmd, capture_output=True, text=True, env=ENV).stdout
    return out, (time.perf_counter() - t) * 1000


def ours(path, upscale=1, level=None):
    a = {"path": path, "upscale": upscale}
    if level:
        a["level"] = level
    out, ms = timed([BIN, "ocr", json.dumps(a)])
    r = json.loads(out)
    return [l["text"] for l in r.get("words", [])], ms


def peer(path, psm=None):
    cmd = ["tesseract", path, "-"] + (["--psm", str(psm)] if psm else [])
    out, ms = timed(cmd)
    return [l.strip() for l in out.splitlines() if l.strip()], ms


CONFIGS = [("sornel u1", lambda p: ours(p, 1)), ("sornel u2", lambda p: ours(p, 2)),
           ("sornel u1 fast", lambda p: ours(p, 1, "fast")), ("tesseract", lambda p: peer(p)),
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
print("\nimages in", TMP)
