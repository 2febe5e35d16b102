#!/usr/bin/env bash
# bench/access_tree.sh [build-dir] [widgets]: elements read per second by "axtree" on our GTK
# application with about <widgets> buttons (default 2000), against a plain libatspi walk in C of the
# same tree and against "axtree" reading everything (SORNEL_AX_PLAIN_WALK=1) in the same run; D-Bus
# messages per node of all three; the "ms" budget on that tree; start-up of "axfocus" against
# "version".
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$root/build/plain}")
widgets=${2:-2000}
if [ -z "${DISPLAY:-}" ] || [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  exec "$root/tests/desktop/with-desktop.sh" --dbus bash "$0" "$build" "$widgets"
fi
work=$(mktemp -d)
bin="$build/input/sornel-input"
gcc -O2 -o "$work/atspi_walk" "$root/bench/access/atspi_walk.c" $(pkg-config --cflags --libs atspi-2 gobject-2.0)
/usr/libexec/at-spi-bus-launcher --launch-immediately & bus=$!
/usr/bin/python3 "$root/tests/desktop/ax_app.py" "$work/report" --widgets "$widgets" 2>/dev/null & app=$!
trap 'kill $app $bus 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 600); do grep -q ready "$work/report" 2>/dev/null && break; sleep 0.1; done
ms() { echo $(( $(date +%s%N) / 1000000 )); }
# The application builds its accessibles on the first walk: one walk first, untimed, so every run
# below reads the same, already built tree.
"$bin" axtree "{\"pid\":$app,\"depth\":40,\"limit\":400,\"ms\":8000}" >/dev/null || true
echo "== axtree on $widgets buttons (depth 40, limit 400, ms 8000), 3 runs each"
for i in 1 2 3; do
  t0=$(ms); out=$("$bin" axtree "{\"pid\":$app,\"depth\":40,\"limit\":400,\"ms\":8000}"); t1=$(ms)
  visited=$(echo "$out" | python3 -c 'import json,sys; r=json.load(sys.stdin); print(r["visited"], r["partial"])')
  read -r n partial <<<"$visited"
  floor=$("$work/atspi_walk" "$app" "$n")
  read -r fn fms <<<"$floor"
  t2=$(ms); SORNEL_AX_PLAIN_WALK=1 "$bin" axtree "{\"pid\":$app,\"depth\":40,\"limit\":400,\"ms\":8000}" >/dev/null; t3=$(ms)
  awk -v n="$n" -v ms=$((t1 - t0)) -v fn="$fn" -v fms="$fms" -v p="$partial" -v pms=$((t3 - t2)) 'BEGIN {
    printf "axtree: %d elements in %d ms (%.0f/s, partial %s)   libatspi floor: %d in %.0f ms (%.0f/s)   ratio %.2f   (every read, SORNEL_AX_PLAIN_WALK=1: %d ms, ratio %.2f)\n",
      n, ms, n / ms * 1000, p, fn, fms, fn / fms * 1000, ms / fms, pms, pms / fms }'
done
echo "== messages per node: D-Bus messages sent (sendmsg calls) by one axtree and by the floor walk"
# libatspi talks to GTK applications peer to peer, past the bus, so the messages are counted where
# they are sent.
count_sends() {  # count_sends <command...>: sendmsg calls of the command, its output in $work/out
  strace -f -e trace=sendmsg -o "$work/strace" "$@" >"$work/out"
  grep -c 'sendmsg(' "$work/strace" || true
}
sends=$(count_sends "$bin" axtree "{\"pid\":$app,\"depth\":40,\"limit\":400,\"ms\":8000}")
n=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["visited"])' "$work/out")
fsends=$(count_sends "$work/atspi_walk" "$app" "$n")
psends=$(SORNEL_AX_PLAIN_WALK=1 count_sends "$bin" axtree "{\"pid\":$app,\"depth\":40,\"limit\":400,\"ms\":8000}")
pn=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["visited"])' "$work/out")
awk -v c="$sends" -v n="$n" -v f="$fsends" -v p="$psends" -v pn="$pn" 'BEGIN {
  printf "axtree: %d messages for %d nodes (%.2f per node)   floor: %d messages (%.2f per node)   every read (SORNEL_AX_PLAIN_WALK=1): %d for %d nodes (%.2f per node)\n", c, n, c / n, f, f / n, p, pn, p / pn }'
echo "== budget: ms 1000 on the same tree"
for i in 1 2 3; do
  t0=$(ms); "$bin" axtree "{\"pid\":$app,\"depth\":40,\"limit\":400,\"ms\":1000}" >/dev/null; t1=$(ms)
  echo "elapsed $((t1 - t0)) ms (budget 1000 ms, process start included)"
done
echo "== start-up: axfocus against version"
# No window manager: give the window the input focus, as a click would, so axfocus has a control.
xdotool search --sync --name 'Sornel Ax Test' windowfocus --sync >/dev/null 2>&1 || true
"$bin" axfocus "{\"pid\":$app}" || true
hyperfine -N -i --warmup 3 --runs 30 "$bin version" "$bin axfocus {\"pid\":$app}" 2>/dev/null | grep -E "Time|±|faster|version|axfocus" || true
