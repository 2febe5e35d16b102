#!/usr/bin/python3
# The typing goal in real applications (run by bench/typing_goal.sh on a private display, not a test):
# sornel-input types texts into a GTK text view that spends --slow ms on each key press, into xterm
# and into a text field of a local page in chromium, in the first group of a us layout and with a
# second group (us,ru, group 2 locked) active, and several runs type into one field at once. For each
# case it prints how many runs delivered exactly the text (for concurrent runs: the multiset of
# characters) out of how many.
#   typing_goal.py --bin sornel-input [--apps gtk,xterm,chromium] [--slow MS] [--runs N]
#                  [--long-runs N] [--concurrent-runs N] [--groups us,us+ru]
import argparse
import http.server
import json
import os
import random
import subprocess
import sys
import tempfile
import threading
import time
import unicodedata
from collections import Counter

HERE = os.path.dirname(os.path.abspath(__file__))
GTK_APP = os.path.join(HERE, "..", "tests", "desktop", "gtk_text.py")

ACCENTED = "éèêëàâäôöùûüçñßøåæœÆÉÀÇÑÖÜĉĝĥĵŝŭąęłżźćńśğışţăőűřžčšďťň"
GREEK_CYRILLIC = "ΩΔΨΣΦΛΞΠαβγδεζηθЖЩЯЮБГДЛФЦжщяюбгдлфц"
CJK = "你好世界日本語中文字漢語東京北京上海山川田人口大小月火水木金土天気雨雪風花鳥魚犬猫한국어서울"
EMOJI = ["👍", "🎉", "🚀", "😀", "🌍", "🍕", "⚽", "🎵", "👍🏽", "👋🏿", "❤", "✨", "🐍", "🔥", "🌈", "🍎"]


def mixed200(seed):
    # 200 user-perceived characters, drawn from accented Latin, CJK and emoji (some of two code points).
    rnd = random.Random(seed)
    pools = [list(ACCENTED), list(CJK), EMOJI]
    return "".join(rnd.choice(rnd.choice(pools)) for _ in range(200))


def mixed5000(seed):
    # 5,000 characters of words in ASCII, accented Latin, Greek, Cyrillic, CJK and emoji, with spaces
    # and line breaks, as a long document would mix them.
    rnd = random.Random(seed)
    ascii_letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.,;:!?'-()"
    out, count, line = [], 0, 0
    while count < 5000:
        kind = rnd.random()
        pool = (list(ascii_letters) if kind < 0.45 else list(ACCENTED) if kind < 0.65 else
                list(GREEK_CYRILLIC) if kind < 0.8 else list(CJK) if kind < 0.95 else EMOJI)
        for _ in range(rnd.randint(2, 8)):
            if count >= 5000:
                break
            out.append(rnd.choice(pool))
            count += 1
            line += 1
        if count < 5000:
            sep = "\n" if line > 70 else " "
            line = 0 if sep == "\n" else line
            out.append(sep)
            count += 1
    return "".join(out)


# The concurrent runs: each has characters of its own, so that one run's characters coming out as
# another's show in the counts.
ALPHABETS = ["éñüß你", "ЖЩЯЮ好", "ΩΔΨΣ界", "ĉĝĥĵ日", "ąęłż本", "ğışç語", "ŵŷẁẃ한", "øåæð국"]


def normal(s):
    return unicodedata.normalize("NFC", s.replace("\r", "\n"))


class GtkView:
    name = "gtk"

    def __init__(self, slow):
        self.p = subprocess.Popen([sys.executable, GTK_APP, "--slow", str(slow)], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, text=True, encoding="utf-8")
        line = self.p.stdout.readline().split()
        if not line or line[0] != "ready":
            raise RuntimeError("the GTK view did not start")
        self.window = int(line[2])

    def text(self):
        self.p.stdin.write("text\n")
        self.p.stdin.flush()
        return json.loads(self.p.stdout.readline())["text"]

    def close(self):
        self.p.stdin.close()
        self.p.wait(10)


class Xterm:
    # cat in raw mode appends every byte the terminal sends to a file.
    name = "xterm"

    def __init__(self, _slow):
        self.dir = tempfile.mkdtemp()
        self.out = os.path.join(self.dir, "typed")
        open(self.out, "wb").close()
        env = dict(os.environ, LC_ALL="C.UTF-8")
        self.p = subprocess.Popen(["xterm", "-u8", "-title", "goal-xterm", "-geometry", "100x30+0+0", "-e", "sh", "-c",
                                   "stty raw -echo; exec cat >> " + self.out], env=env)
        self.window = wait_window("goal-xterm")
        focus(self.window)
        time.sleep(0.5)  # the shell sets raw mode

    def text(self):
        with open(self.out, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def close(self):
        self.p.terminate()
        self.p.wait(10)


PAGE = """<!doctype html><meta charset=utf-8><title>goal-page</title>
<textarea id=t autofocus style="width:95vw;height:90vh"></textarea>
<script>
const t = document.getElementById('t');
let sent = null;
setInterval(() => {
  if (t.value === sent) return;
  sent = t.value;
  fetch('/text', {method: 'POST', body: sent});
}, 100);
</script>"""


class Chromium:
    # A local page whose text field reports its value to this script.
    name = "chromium"

    def __init__(self, _slow):
        self.value = ""
        self.lock = threading.Lock()
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                body = PAGE.encode()
                self.send_response(200)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def do_POST(self):
                n = int(self.headers["Content-Length"])
                v = self.rfile.read(n).decode("utf-8")
                with owner.lock:
                    owner.value = v
                self.send_response(204)
                self.end_headers()

            def log_message(self, *a):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.profile = tempfile.mkdtemp()
        url = "http://127.0.0.1:%d/" % self.server.server_address[1]
        self.p = subprocess.Popen(["chromium", "--no-sandbox", "--no-first-run", "--disable-gpu",
                                   "--disable-features=Translate", "--user-data-dir=" + self.profile,
                                   "--window-position=0,0", "--window-size=900,700", "--app=" + url],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.window = wait_window("goal-page", 60)
        focus(self.window)
        time.sleep(2)

    def text(self):
        with self.lock:
            return self.value

    def close(self):
        self.p.terminate()
        self.p.wait(20)
        self.server.shutdown()


def wait_window(title, seconds=20):
    end = time.time() + seconds
    while time.time() < end:
        r = subprocess.run(["xdotool", "search", "--name", title], capture_output=True, text=True)
        ids = r.stdout.split()
        if ids:
            return int(ids[-1])
        time.sleep(0.2)
    raise RuntimeError("no window " + title)


def focus(window):
    subprocess.run(["xdotool", "windowactivate", "--sync", str(window)], capture_output=True, timeout=10)
    subprocess.run(["xdotool", "windowfocus", "--sync", str(window)], capture_output=True, timeout=10)


def settled(app, before, want_len, quiet=3.0, limit=600.0):
    # The application's new text once it has all the characters expected, or nothing came for `quiet` s.
    start = last_change = time.time()
    last = None
    while time.time() - start < limit:
        t = app.text()
        new = t[len(before):] if t.startswith(before) else t
        if new != last:
            last, last_change = new, time.time()
        if len(normal(new)) >= want_len and time.time() - last_change > 0.3:
            return new
        if time.time() - last_change > quiet:
            return new
        time.sleep(0.1)
    return last


def type_run(binary, text):
    r = subprocess.run([binary, "type", json.dumps({"text": text})], capture_output=True, text=True)
    return r.returncode, r.stdout


def set_groups(groups):
    # The layouts, with the last one's group locked.
    subprocess.run(["setxkbmap", "-layout", groups.replace("+", ",")], check=True)
    subprocess.run([sys.executable, "-c", LOCK_GROUP, str(groups.count("+"))], check=True)


LOCK_GROUP = """
import ctypes, sys
x = ctypes.cdll.LoadLibrary('libX11.so.6')
x.XOpenDisplay.restype = ctypes.c_void_p
d = x.XOpenDisplay(None)
x.XkbLockGroup(ctypes.c_void_p(d), 0x100, int(sys.argv[1]))
x.XSync(ctypes.c_void_p(d), 0)
"""


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--apps", default="gtk,xterm,chromium")
    ap.add_argument("--slow", type=int, default=30)
    ap.add_argument("--runs", type=int, default=10)
    ap.add_argument("--long-runs", type=int, default=10)
    ap.add_argument("--concurrent-runs", type=int, default=10)
    ap.add_argument("--groups", default="us,us+ru")
    a = ap.parse_args()
    kinds = {"gtk": GtkView, "xterm": Xterm, "chromium": Chromium}
    failed = False
    for groups in a.groups.split(","):
        set_groups(groups)
        for appname in a.apps.split(","):
            app = kinds[appname](a.slow)
            label = "%s%s, layout %s" % (appname, " (%d ms per key)" % a.slow if appname == "gtk" else "", groups)
            cases = [("200 mixed", a.runs, mixed200), ("5,000 mixed", a.long_runs, mixed5000)]
            for cname, runs, make in cases:
                exact, t0 = 0, time.time()
                for i in range(runs):
                    text = make(i)
                    before = app.text()
                    status, out = type_run(a.bin, text)
                    got = settled(app, before, len(normal(text)))
                    ok = status == 0 and normal(got) == normal(text)
                    exact += ok
                    if not ok:
                        g, w = normal(got), normal(text)
                        at = next((k for k in range(min(len(g), len(w))) if g[k] != w[k]), min(len(g), len(w)))
                        print("  %s, %s run %d: status %d, %d of %d characters, first difference at %d: %r vs %r"
                              % (label, cname, i, status, len(g), len(w), at, g[at:at + 12], w[at:at + 12]),
                              flush=True)
                if runs:
                    print("%-40s %-12s exact %d/%d  (%.0f s)" % (label, cname, exact, runs, time.time() - t0), flush=True)
                    failed = failed or exact != runs
            if a.concurrent_runs:
                exact, t0 = 0, time.time()
                for i in range(a.concurrent_runs):
                    texts = [alpha * 8 for alpha in ALPHABETS]
                    want = Counter("".join(normal(t) for t in texts))
                    before = app.text()
                    procs = [subprocess.Popen([a.bin, "type", json.dumps({"text": t})], stdout=subprocess.DEVNULL)
                             for t in texts]
                    statuses = [p.wait() for p in procs]
                    got = settled(app, before, sum(want.values()))
                    ok = all(s == 0 for s in statuses) and Counter(normal(got)) == want
                    exact += ok
                    if not ok:
                        print("  %s, 8 at once, round %d: statuses %s, %d of %d characters, missing %s, extra %s"
                              % (label, i, statuses, len(normal(got)), sum(want.values()),
                                 dict(want - Counter(normal(got))), dict(Counter(normal(got)) - want)), flush=True)
                print("%-40s %-12s exact %d/%d  (%.0f s)" % (label, "8 at once", exact, a.concurrent_runs,
                                                              time.time() - t0), flush=True)
                failed = failed or exact != a.concurrent_runs
            app.close()
    set_groups("us")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
