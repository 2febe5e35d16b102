#!/usr/bin/env bash
# run.sh [build-dir] [frames-for-memory] [seconds-at-60fps]: builds an optimised tree (default
# build/bench) and runs the frame benchmark on the animated virtual device.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
dir=${1:-$root/build/bench}
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$dir" --target sim_frame_bench >/dev/null
SORNEL_SIM_ROOT="$dir/sim-root" "$dir/bench/sim/sim_frame_bench" "${2:-10000}" "${3:-5}"
