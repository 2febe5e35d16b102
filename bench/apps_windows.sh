#!/usr/bin/env bash
# Benchmark of "windows" and "apps" with 50 client windows (not a test):
#   bench/apps_windows.sh [build-dir]
# On a private Xvfb under openbox, ten applications of ours with five windows each; hyperfine
# times `sornel-input windows` and `sornel-input apps` against `wmctrl -lp` (which lists the
# managed windows with their pids) in the same run, and `sornel-input version` for the start-up
# cost that every operation pays.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$root/build/plain}")
if [ -z "${SORNEL_BENCH_INNER:-}" ]; then
  SORNEL_BENCH_INNER=1 exec "$root/tests/desktop/with-desktop.sh" bash "$0" "$build"
fi
bin="$build/input/sornel-input"
xapp="$build/tests/desktop/xapp"
tmp=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
openbox --sm-disable >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 200); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break; sleep 0.05; done
mkfifo "$tmp/hold"
exec 7<>"$tmp/hold"
for i in $(seq 0 9); do
  specs=()
  for j in $(seq 0 4); do specs+=("normal:120x80+$((i * 100 + j * 10))+$((j * 120))"); done
  "$xapp" --class "Bench$i" "${specs[@]}" <&7 >"$tmp/ready$i" 2>/dev/null &
  pids+=($!)
done
for i in $(seq 0 9); do
  for _ in $(seq 200); do [ -s "$tmp/ready$i" ] && break; sleep 0.05; done
done
echo "managed windows: $(wmctrl -l | wc -l); listed by windows: $("$bin" windows | /usr/bin/python3 -c 'import json,sys; print(len(json.load(sys.stdin)["windows"]))')"

hf() {  # hf <name> <command>
  hyperfine -N --style none --warmup 3 --runs 40 --export-json "$tmp/$1.json" "$2" >/dev/null 2>&1
}
hf version "$bin version"
hf windows "$bin windows"
hf apps "$bin apps"
hf apps_all "$bin apps '{\"all\":true}'"
hf wmctrl "wmctrl -lp"
/usr/bin/python3 - "$tmp" <<'PY'
import json, sys
tmp = sys.argv[1]
m = {n: json.load(open(f"{tmp}/{n}.json"))["results"][0]["mean"] * 1000 for n in
     ["version", "windows", "apps", "apps_all", "wmctrl"]}
for n in ["version", "windows", "apps", "apps_all", "wmctrl"]:
    print(f"{n:10s} {m[n]:7.2f} ms")
# These operations post nothing, so no settle wait is in the figures.
for n in ["windows", "apps", "apps_all"]:
    print(f"{n}: {m[n] / m['wmctrl']:.2f}x wmctrl -lp")
PY
