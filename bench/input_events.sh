#!/usr/bin/env bash
# Benchmark of sornel-input's event operations on a private Xvfb (not a test):
#   bench/input_events.sh [build-dir]
# "type" of 200 characters against the sum of its fixed waits (what we add per character) and
# against `xdotool type` of the same text; "click" and "move" against xdotool. Our fixed waits
# (3 ms after each typed character, the 60 ms settle after posting) are behaviour, so they are
# taken off before comparing; process start-up is measured with "version" and reported apart.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$root/build/plain}")
if [ -z "${SORNEL_BENCH_INNER:-}" ]; then
  SORNEL_BENCH_INNER=1 exec "$root/tests/desktop/with-desktop.sh" bash "$0" "$build"
fi
bin="$build/input/sornel-input"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# 200 characters each: mixed (mostly keymap letters, some that need a spare keycode: accents, CJK,
# emoji), only keymap characters (ASCII), and only characters that need spares (accented Latin,
# Greek, Cyrillic and CJK, 40 distinct).
mk() {  # mk <python expression>: the text, and its JSON argument in $tmp/<name>.json
  /usr/bin/python3 -c "import sys; sys.stdout.write($1)"
}
text=$(mk '("The quick brown fox jumps over the lazy dog; cafe\u0301, naïve, Grüße, 你好 👍 " * 4)[:200]')
ascii=$(mk '("The quick brown fox jumps over the lazy dog; 0123456789 (ASCII only) " * 4)[:200]')
nonascii=$(mk '("éèêëàâäôöùûüçñßøåæœÆ" "ΩΔΨΣЖЩЯЮ" "你好世界日本語한국어中文" * 5)[:200]')
asjson() { printf '%s' "$1" | /usr/bin/python3 -c 'import json,sys; print(json.dumps({"text": sys.stdin.read()}, ensure_ascii=False))'; }
json=$(asjson "$text")
json_ascii=$(asjson "$ascii")
json_nonascii=$(asjson "$nonascii")

hf() {  # hf <name> <runs> <command>
  hyperfine -N --style none --warmup 2 --runs "$2" --export-json "$tmp/$1.json" "$3" >/dev/null 2>&1
}
hf version 30 "$bin version"
hf type 10 "$bin type '$json'"
hf xdotool_type 10 "xdotool type --delay 3 '$text'"
hf xdotool_type_nodelay 10 "xdotool type --delay 0 '$text'"
hf type_ascii 10 "$bin type '$json_ascii'"
hf xdotool_type_ascii 10 "xdotool type --delay 3 '$ascii'"
hf type_nonascii 10 "$bin type '$json_nonascii'"
hf xdotool_type_nonascii 10 "xdotool type --delay 3 '$nonascii'"
hf click 20 "$bin click '{\"x\":40,\"y\":40}'"
hf xdotool_click 20 "xdotool mousemove 40 40 click 1"
hf move 20 "$bin move '{\"x\":50,\"y\":60}'"
hf xdotool_move 20 "xdotool mousemove 50 60"
chars=$(printf '%s' "$text" | /usr/bin/python3 -c 'import sys; print(len(sys.stdin.read()))')

/usr/bin/python3 - "$tmp" "$chars" <<'PY'
import json, sys
tmp, chars = sys.argv[1], int(sys.argv[2])
m = {n: json.load(open(f"{tmp}/{n}.json"))["results"][0]["mean"] * 1000 for n in
     ["version", "type", "xdotool_type", "xdotool_type_nodelay", "click", "xdotool_click", "move", "xdotool_move",
      "type_ascii", "xdotool_type_ascii", "type_nonascii", "xdotool_type_nonascii"]}
settle = 60.0
type_fixed = 3.0 * chars + settle
own = m["type"] - type_fixed - m["version"]
print(f"start-up (sornel-input version):       {m['version']:8.2f} ms")
print(f"type, {chars} characters:                {m['type']:8.2f} ms  (fixed waits {type_fixed:.0f} ms)")
print(f"  our own time per character:          {own / chars:8.3f} ms  (goal < 0.2 ms)")
print(f"  xdotool type --delay 3:              {m['xdotool_type']:8.2f} ms")
print(f"  xdotool type --delay 0:              {m['xdotool_type_nodelay']:8.2f} ms")
print(f"  ours without the settle vs xdotool --delay 3: {m['type'] - settle:8.2f} vs {m['xdotool_type']:.2f} ms")
# Per character beyond the 3 ms both wait: ours less start-up and settle, xdotool's whole run.
print("per character beyond the 3 ms wait (200 characters), ours vs xdotool type --delay 3:")
for kind in ["ascii", "nonascii", ""]:
    ours = m["type_" + kind if kind else "type"]
    peer = m["xdotool_type_" + kind if kind else "xdotool_type"]
    label = kind or "mixed"
    print(f"  {label:9s} ours {(ours - type_fixed - m['version']) / chars:6.3f} ms "
          f"({ours:7.1f} ms in all)   xdotool {(peer - 3.0 * chars) / chars:6.3f} ms ({peer:7.1f} ms in all)")
for op, peer in [("click", "xdotool_click"), ("move", "xdotool_move")]:
    print(f"{op}: {m[op]:8.2f} ms, without the 60 ms settle {m[op] - settle:6.2f} ms; "
          f"{peer.replace('_', ' ')}: {m[peer]:6.2f} ms")
PY
