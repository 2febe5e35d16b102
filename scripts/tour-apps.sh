#!/usr/bin/env bash
# Applications and windows on the display named by DISPLAY: tour-apps.sh <build-dir> <out-dir>.
# Opens two small applications of ours under openbox, lists them, brings the one behind to the
# front, and saves a screenshot as apps.png.
set -uo pipefail
build=$1
out=$2
bin="$build/input/sornel-input"
xapp="$build/tests/desktop/xapp"
source "$(dirname "$0")/tour-run.sh"
echo "-- applications and windows (openbox as the window manager)"
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
for _ in $(seq 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break; sleep 0.05; done
fifo=$(mktemp -u); mkfifo "$fifo"
exec 7<>"$fifo"; rm -f "$fifo"
"$xapp" --class Notes --title Notes normal:320x200+60+80 dialog:200x100+420+80 <&7 >"$out/notes.ready" 2>/dev/null &
notes=$!
"$xapp" --class Sketch --title Sketch normal:300x220+200+180 utility:120x160+560+200 <&7 >"$out/sketch.ready" 2>/dev/null &
sketch=$!
for _ in $(seq 100); do [ -s "$out/notes.ready" ] && [ -s "$out/sketch.ready" ] && break; sleep 0.05; done
run activate "{\"pid\":$sketch}"
sleep 0.3
run apps
run apps '{"all":true}'
run front
run windows
echo "# bring Notes (pid $notes) to the front"
run activate "{\"pid\":$notes}"
sleep 0.3
run front
run windows
run activate '{"pid":0}'
/usr/bin/import -window root "$out/apps.png" && echo "screenshot: $out/apps.png"
exec 7>&-
kill "$notes" "$sketch" 2>/dev/null
kill "$wm" 2>/dev/null
wait 2>/dev/null
rm -f "$out/notes.ready" "$out/sketch.ready"
