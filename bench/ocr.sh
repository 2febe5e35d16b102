#!/usr/bin/env bash
# Text recognition quality and time: sornel-input "ocr" against the tesseract command-line program.
# Part one (ocr_bench.py): tesseract with its defaults and with --psm 6 and 11, on 32 rendered text
# lines (8..24 px), 6 screenshots of GTK windows on a private Xvfb, 6 lists with a selected row and
# 2 pages of columns (line order). Part two (ocr_classes.py): by kind of screen, against tesseract's
# automatic layout: paragraphs 9-11 px, application layouts light and dark, colour chips, grey on
# grey, selected items, multi-column pages, screens full of 9 px text (chromium screenshots of pages
# it writes) and gtk3-widget-factory.
# Both run with OMP_THREAD_LIMIT=1, as sornel-input sets it for itself.
# Usage: bench/ocr.sh [build-dir] [lines|classes]   (default build/plain, both parts; build it first)
# SORNEL_BENCH_REPEAT=3 times each reading three times and takes the fastest (one reading varies).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$root/build/plain}")
part=${2:-all}
if [ -z "${DISPLAY:-}" ] || [ "${SORNEL_BENCH_INNER:-}" != 1 ]; then
  SORNEL_BENCH_INNER=1 exec "$root/tests/desktop/with-desktop.sh" "$0" "$build" "$part"
fi
if [ "$part" != classes ]; then
  /usr/bin/python3 -u "$root/bench/ocr_bench.py" "$build/input/sornel-input"
fi
if [ "$part" != lines ]; then
  /usr/bin/python3 -u "$root/bench/ocr_classes.py" "$build/input/sornel-input"
fi
