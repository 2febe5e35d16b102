#!/usr/bin/env bash
# touch.sh [build-dir] [touches]: builds an optimised tree (default build/bench) and measures the
# time from writing a "touch" line with an "id" to reading its acknowledgement, and touches per
# second sent back to back, on the Indigo and the digitizer transport while frames stream at 60 fps.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
dir=${1:-$root/build/bench}
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$dir" --target sim_touch_bench sornel-sim sim_vframeworks >/dev/null
"$dir/bench/sim/sim_touch_bench" "$dir/sim/sornel-sim" "$dir/sim-root" "${2:-1000}"
