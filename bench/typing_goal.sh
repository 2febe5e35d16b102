#!/usr/bin/env bash
# The typing goal in real applications, on a private display with openbox (not a test):
#   bench/typing_goal.sh [build-dir] [typing_goal.py options...]
# Prints, per application, layout and text, how many runs delivered the text exactly.
#   bench/typing_goal.sh [build-dir] --ping-order [ms per key]
# Whether each application answers _NET_WM_PING after handling the keys sent before it (ping_order.py).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$root/build/plain}")
[ $# -gt 0 ] && shift
if [ -z "${SORNEL_BENCH_INNER:-}" ]; then
  SORNEL_BENCH_INNER=1 exec "$root/tests/desktop/with-desktop.sh" --dbus bash "$0" "$build" "$@"
fi
openbox >/dev/null 2>&1 &
wm=$!
trap 'kill $wm 2>/dev/null; wait $wm 2>/dev/null' EXIT
sleep 1
if [ "${1:-}" = "--ping-order" ]; then
  shift
  /usr/bin/python3 "$root/bench/ping_order.py" "$@"
else
  /usr/bin/python3 "$root/bench/typing_goal.py" --bin "$build/input/sornel-input" "$@"
fi
