"""What both text recognition benchmarks measure with: edit distance, character accuracy, and one
timed reading (the fastest of a few, if asked) by sornel-input "ocr" or by the tesseract program."""
import json
import os
import subprocess
import time

# Tesseract's own threads would make the timing depend on the machine's load.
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


# How many times each reading is timed (SORNEL_BENCH_REPEAT, default 1); the fastest counts, since
# one reading varies with what else the machine is doing. The answer is the same every time.
REPEAT = max(1, int(os.environ.get("SORNEL_BENCH_REPEAT", "1")))


def timed(cmd):
    best = None
    for _ in range(REPEAT):
        t = time.perf_counter()
        out = subprocess.run(cmd, capture_output=True, text=True, env=ENV).stdout
        ms = (time.perf_counter() - t) * 1000
        best = ms if best is None else min(best, ms)
    return out, best


def ours(binary, path, upscale=1, level=None):
    """The lines sornel-input reads, and the milliseconds the run took."""
    a = {"path": path, "upscale": upscale}
    if level:
        a["level"] = level
    out, ms = timed([binary, "ocr", json.dumps(a)])
    return [l["text"] for l in json.loads(out).get("words", [])], ms


def peer(path, psm=None):
    """The lines the tesseract program reads (its defaults, or the page segmentation given)."""
    out, ms = timed(["tesseract", path, "-"] + (["--psm", str(psm)] if psm else []))
    return [l.strip() for l in out.splitlines() if l.strip()], ms
