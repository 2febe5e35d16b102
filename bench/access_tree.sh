#!/usr/bin/env bash
# bench/access_tree.sh [build-dir] [widgets] [controls]: elements read per second by "axtree" on our
# GTK application with about <widgets> buttons (default 2000), and on a Chromium page of <controls>
# buttons (default 3000; skipped without Debian's chromium), each against a plain libatspi walk in C
# of the same tree and against "axtree" reading everything (SORNEL_AX_PLAIN_WALK=1) in the same run;
# D-Bus messages per node of all three; the "ms" budget on that tree (the default budget on the
# page); start-up of "axfocus" against "version". RUNS=<n> in the environment: timed runs of each
# walk (5), summed up by their median ratio.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$root/build/plain}")
widgets=${2:-2000}
controls=${3:-3000}
runs=${RUNS:-5}  # timed runs of each walk
if [ -z "${DISPLAY:-}" ] || [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  exec "$root/tests/desktop/with-desktop.sh" --dbus bash "$0" "$build" "$widgets" "$controls"
fi
work=$(mktemp -d)
bin="$build/input/sornel-input"
chromium=/usr/lib/chromium/chromium
browser=""
gcc -O2 -o "$work/atspi_walk" "$root/bench/access/atspi_walk.c" $(pkg-config --cflags --libs atspi-2 gobject-2.0)
/usr/libexec/at-spi-bus-launcher --launch-immediately & bus=$!
/usr/bin/python3 "$root/tests/desktop/ax_app.py" "$work/report" --widgets "$widgets" 2>/dev/null & app=$!
stop_all() {
  if [ -n "$browser" ]; then kill -- -"$browser" 2>/dev/null; wait "$browser" 2>/dev/null; fi
  kill $app $bus 2>/dev/null
  rm -rf "$work" 2>/dev/null || true
}
trap stop_all EXIT
for _ in $(seq 600); do grep -q ready "$work/report" 2>/dev/null && break; sleep 0.1; done
ms() { echo $(( $(date +%s%N) / 1000000 )); }
field() {  # field <json-file> <key>...: the values of those keys, space separated
  python3 -c 'import json,sys; r=json.load(open(sys.argv[1])); print(*[r.get(k) for k in sys.argv[2:]])' "$@"
}

# An application keeps working for a while after a walk (the first above all: it builds its
# accessibles): each timed walk, ours and the floor's, starts once the application is idle (at most
# one clock tick of CPU time over 0.3 s; waiting at most 10 s), so no walk pays for the one before.
settle() {  # settle <pid>
  local t=() now
  for i in $(seq 100); do
    now=$(awk '{print $14 + $15}' "/proc/$1/stat" 2>/dev/null) || return 0
    t[i]=$now
    [ "$i" -gt 3 ] && [ $((now - t[i - 3])) -le 1 ] && return 0
    sleep 0.1
  done
}

side_by_side() {  # side_by_side <pid>: RUNS runs of axtree, the floor walk and the walk that reads everything
  local pid=$1 args="{\"pid\":$1,\"depth\":40,\"limit\":400,\"ms\":8000}" ratios=()
  for i in $(seq "$runs"); do
    settle "$pid"
    t0=$(ms); "$bin" axtree "$args" >"$work/run" || true; t1=$(ms)
    read -r n partial <<<"$(field "$work/run" visited partial)"
    settle "$pid"
    read -r fn fms <<<"$("$work/atspi_walk" "$pid" "$n")"
    settle "$pid"
    t2=$(ms); SORNEL_AX_PLAIN_WALK=1 "$bin" axtree "$args" >"$work/plain" || true; t3=$(ms)
    same=$(cmp -s "$work/run" "$work/plain" && echo same || echo differs)
    awk -v n="$n" -v ms=$((t1 - t0)) -v fn="$fn" -v fms="$fms" -v p="$partial" -v pms=$((t3 - t2)) -v same="$same" 'BEGIN {
      printf "axtree: %d elements in %d ms (%.0f/s, partial %s)   libatspi floor: %d in %.0f ms (%.0f/s)   ratio %.2f   (every read, SORNEL_AX_PLAIN_WALK=1: %d ms, ratio %.2f, answer %s)\n",
        n, ms, n / ms * 1000, p, fn, fms, fn / fms * 1000, ms / fms, pms, pms / fms, same }'
    ratios+=("$(awk -v a=$((t1 - t0)) -v b="$fms" 'BEGIN { printf "%.6f", a / b }')")
  done
  printf '%s\n' "${ratios[@]}" | sort -n | awk '{ r[NR] = $1 } END {
    printf "median ratio %.2f of %d runs (lowest %.2f, highest %.2f)\n", (NR % 2 ? r[(NR + 1) / 2] : (r[NR / 2] + r[NR / 2 + 1]) / 2), NR, r[1], r[NR] }'
}

# libatspi talks to applications peer to peer, past the bus, so the messages are counted where they
# are sent.
count_sends() {  # count_sends <command...>: sendmsg calls of the command, its output in $work/out
  strace -f -e trace=sendmsg -o "$work/strace" "$@" >"$work/out" || true
  grep -c 'sendmsg(' "$work/strace" || true
}
messages() {  # messages <pid>
  local pid=$1 args="{\"pid\":$1,\"depth\":40,\"limit\":400,\"ms\":8000}"
  sends=$(count_sends "$bin" axtree "$args")
  n=$(field "$work/out" visited)
  fsends=$(count_sends "$work/atspi_walk" "$pid" "$n")
  psends=$(SORNEL_AX_PLAIN_WALK=1 count_sends "$bin" axtree "$args")
  read -r pn ppartial <<<"$(field "$work/out" visited partial)"
  awk -v c="$sends" -v n="$n" -v f="$fsends" -v p="$psends" -v pn="$pn" -v pp="$ppartial" 'BEGIN {
    printf "axtree: %d messages for %d nodes (%.2f per node)   floor: %d messages (%.2f per node)   every read (SORNEL_AX_PLAIN_WALK=1): %d for %d nodes (%.2f per node, partial %s under strace)\n", c, n, c / n, f, f / n, p, pn, p / pn, pp }'
}

# The application builds its accessibles on the first walk: one walk first, untimed, so every run
# below reads the same, already built tree.
"$bin" axtree "{\"pid\":$app,\"depth\":40,\"limit\":400,\"ms\":8000}" >/dev/null || true
echo "== GTK: axtree on $widgets buttons (depth 40, limit 400, ms 8000), $runs runs each"
side_by_side "$app"
echo "== GTK: messages per node: D-Bus messages sent (sendmsg calls) by one axtree and by the floor walk"
messages "$app"
echo "== GTK: budget: ms 1000 on the same tree"
for i in 1 2 3; do
  settle "$app"
  t0=$(ms); "$bin" axtree "{\"pid\":$app,\"depth\":40,\"limit\":400,\"ms\":1000}" >/dev/null || true; t1=$(ms)
  echo "elapsed $((t1 - t0)) ms (budget 1000 ms, process start included)"
done
echo "== start-up: axfocus against version"
# No window manager: give the window the input focus, as a click would, so axfocus has a control.
xdotool search --sync --name 'Sornel Ax Test' windowfocus --sync >/dev/null 2>&1 || true
"$bin" axfocus "{\"pid\":$app}" || true
hyperfine -N -i --warmup 3 --runs 30 "$bin version" "$bin axfocus {\"pid\":$app}" 2>/dev/null | grep -E "Time|±|faster|version|axfocus" || true
kill $app 2>/dev/null || true

if [ ! -x "$chromium" ]; then
  echo "== Chromium: skipped, $chromium is not installed"
  exit 0
fi
# A page of <controls> buttons, a heading, a field and a link, in a 900x600 window.
mkdir -p "$work/page"
{
  printf '<!doctype html><html><head><title>Bench page</title></head><body><h1>Bench</h1>'
  printf '<input type=text value="field text" aria-label="Name field"> <a href="#x">A link</a><div>'
  for ((i = 0; i < controls; i++)); do printf '<button>B%d</button>' "$i"; done
  printf '</div></body></html>'
} >"$work/page/page.html"
sandbox=()
[ "$(id -u)" = 0 ] && sandbox=(--no-sandbox)  # Chromium refuses to run as root otherwise
# Chromium joins the accessibility bus only when the desktop says accessibility is on. setsid: its
# helper processes are stopped with it.
ACCESSIBILITY_ENABLED=1 setsid "$chromium" --user-data-dir="$work/page/profile" --no-first-run \
  --no-default-browser-check --disable-gpu --disable-dev-shm-usage --password-store=basic \
  --window-position=0,0 --window-size=900,600 "${sandbox[@]}" "file://$work/page/page.html" >/dev/null 2>&1 &
browser=$!
for _ in $(seq 300); do
  "$bin" axtree "{\"pid\":$browser,\"depth\":3}" >"$work/run" 2>/dev/null || true
  grep -q '"window":"Bench page' "$work/run" && break
  sleep 0.2
done
# The first deep walk wakes the browser's accessibility; then the page is built: wait until a walk
# sees all of it.
for _ in $(seq 30); do
  "$bin" axtree "{\"pid\":$browser,\"depth\":40,\"limit\":1,\"ms\":8000}" >"$work/run" 2>/dev/null || true
  read -r kept partial <<<"$(field "$work/run" kept partial)"
  [ "$partial" = False ] && [ "$kept" -ge "$controls" ] && break
  sleep 0.5
done
# The browser keeps working on the page for a while after it first shows all of it: one full walk,
# untimed, and a moment, so the timed walks below do not meet a browser still busy.
"$bin" axtree "{\"pid\":$browser,\"depth\":40,\"limit\":400,\"ms\":8000}" >/dev/null 2>&1 || true
sleep 5
echo "== Chromium: axtree on a page of $controls buttons ($kept controls kept; depth 40, limit 400, ms 8000), $runs runs each"
side_by_side "$browser"
echo "== Chromium: messages per node"
messages "$browser"
echo "== Chromium: the default budget (ms 3000, depth 25, limit 150)"
for i in 1 2 3; do
  settle "$browser"
  t0=$(ms); "$bin" axtree "{\"pid\":$browser}" >"$work/run" || true; t1=$(ms)
  read -r kept visited partial <<<"$(field "$work/run" kept visited partial)"
  echo "elapsed $((t1 - t0)) ms: kept $kept, visited $visited, partial $partial (process start included)"
done
