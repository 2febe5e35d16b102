#!/usr/bin/env bash
# Start-up latency of one sornel-input operation, the product's latency, on a private Xvfb:
# against a C++ program that only exits (the floor) and xdotool (the peer), in one hyperfine run.
# Usage: bench/startup.sh [build-dir]   (default build/plain; build it first)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$root/build/plain}")
bin="$build/input/sornel-input"
floor="$build/bench-floor"
echo 'int main() { return 0; }' | g++ -O2 -x c++ - -o "$floor"
if [ -z "${DISPLAY:-}" ] || [ "${SORNEL_BENCH_INNER:-}" != 1 ]; then
  SORNEL_BENCH_INNER=1 exec "$root/tests/desktop/with-desktop.sh" "$0" "$build"
fi
cmds=("$floor" "$bin version" "xdotool version" "$bin keycode '{\"char\":\"a\"}'" "xdotool getmouselocation")
"$bin" cursor >/dev/null 2>&1 && cmds+=("$bin cursor")
hyperfine -N --warmup 30 --runs "${RUNS:-500}" --export-markdown "$build/startup.md" "${cmds[@]}" >/dev/null
cat "$build/startup.md"
