#!/usr/bin/env bash
# Text recognition quality and time: sornel-input "ocr" against the tesseract command-line program
# with its defaults (and, for the choice of segmentation, with --psm 6 and 11) on 32 rendered text
# lines (8..24 px), 6 screenshots of GTK windows on a private Xvfb, 6 lists with a selected row and
# 2 pages of columns (line order), in one run.
# Both run with OMP_THREAD_LIMIT=1, as sornel-input sets it for itself.
# Usage: bench/ocr.sh [build-dir]   (default build/plain; build it first)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$root/build/plain}")
if [ -z "${DISPLAY:-}" ] || [ "${SORNEL_BENCH_INNER:-}" != 1 ]; then
  SORNEL_BENCH_INNER=1 exec "$root/tests/desktop/with-desktop.sh" "$0" "$build"
fi
/usr/bin/python3 -u "$root/bench/ocr_bench.py" "$build/input/sornel-input"
