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
# 200 characters: mostly keymap letters, some that need a spare keycode (accents, CJK, emoji).
text=$(/usr/bin/python3 -c '
base = "The quick brown fox jumps over the lazy dog; cafe\u0301, naïve, Grüße, 你好 👍 "
print((base * 4)[:200], end="")')
json=$(printf '%s' "$text" | /usr/bin/python3 -c 'import json,sys; print(json.dumps({"text": sys.stdin.read()}, ensure_ascii=False))')

hf() {  # hf <name> <runs> <command>
  hyperfine -N --style none --warmup 2 --runs "$2" --export-json "$tmp/$1.json" "$3" >/dev/null 2>&1
}
hf version 30 "$bin version"
hf type 10 "$bin type '$json'"
hf xdotool_type 10 "xdotool type --delay 3 '$text'"
hf xdotool_type_nodelay 10 "xdotool type --delay 0 '$text'"
hf click 20 "$bin click '{\"x\":40,\"y\":40}'"
hf xdotool_click 20 "xdotool mousemove 40 40 click 1"
hf move 20 "$bin move '{\"x\":50,\"y\":60}'"
hf xdotool_move 20 "xdotool mousemove 50 60"
chars=$(printf '%s' "$text" | /usr/bin/python3 -c 'import sys; print(len(sys.stdin.read()))')

/usr/bin/python3 - "$tmp" "$chars" <<'PY'
import json, sys
tmp, chars = sys.argv[1], int(sys.argv[2])
m = {n: json.load(open(f"{tmp}/{n}.json"))["results"][0]["mean"] * 1000 for n in
     ["version", "type", "xdotool_type", "xdotool_type_nodelay", "click", "xdotool_click", "move", "xdotool_move"]}
settle = 60.0
type_fixed = 3.0 * chars + settle
own = m["type"] - type_fixed - m["version"]
print(f"start-up (sornel-input version):       {m['version']:8.2f} ms")
print(f"type, {chars} characters:                {m['type']:8.2f} ms  (fixed waits {type_fixed:.0f} ms)")
print(f"  our own time per character:          {own / chars:8.3f} ms  (goal < 0.2 ms)")
print(f"  xdotool type --delay 3:              {m['xdotool_type']:8.2f} ms")
print(f"  xdotool type --delay 0:              {m['xdotool_type_nodelay']:8.2f} ms")
print(f"  ours without the settle vs xdotool --delay 3: {m['type'] - settle:8.2f} vs {m['xdotool_type']:.2f} ms")
for op, peer in [("click", "xdotool_click"), ("move", "xdotool_move")]:
    print(f"{op}: {m[op]:8.2f} ms, without the 60 ms settle {m[op] - settle:6.2f} ms; "
          f"{peer.replace('_', ' ')}: {m[peer]:6.2f} ms")
PY
