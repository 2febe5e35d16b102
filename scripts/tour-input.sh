#!/usr/bin/env bash
# sornel-input on the display named by DISPLAY: tour-input.sh <build-dir> <out-dir>
set -uo pipefail
build=$1
out=$2
bin="$build/input/sornel-input"
source "$(dirname "$0")/tour-run.sh"
echo "== sornel-input on private display $DISPLAY =="
run version
run status
run selfcheck
run echo '{"text":"héllo 👋","b":1,"a":2}'
setxkbmap us
echo "-- keyboard layout: us"
for c in a Z / 1; do run keycode "{\"char\":\"$c\"}"; done
run keycode '{"char":"ß"}'
setxkbmap de
echo "-- keyboard layout: de (y and z swapped, ß has a key, ^ is a dead key)"
for c in a z y ß ^; do run keycode "{\"char\":\"$c\"}"; done
setxkbmap us
bash "$(dirname "$0")/tour-events.sh" "$build" "$out"
bash "$(dirname "$0")/tour-ocr.sh" "$build" "$out"
bash "$(dirname "$0")/tour-apps.sh" "$build" "$out"
