#!/usr/bin/env bash
# Keyboard, mouse and drag input of sornel-input into a small GTK window of ours, on the display
# named by DISPLAY: tour-events.sh <build-dir> <out-dir>. Saves a screenshot as events.png.
set -uo pipefail
build=$1
out=$2
bin="$build/input/sornel-input"
here=$(cd "$(dirname "$0")" && pwd)
source "$(dirname "$0")/tour-run.sh"
echo "== keyboard, mouse and drag paths into a GTK window =="
log=$(mktemp)
/usr/bin/python3 "$here/tour-window.py" >"$log" 2>/dev/null &
app=$!
for _ in $(seq 1 100); do grep -q ready "$log" && break; sleep 0.1; done
sentence='Grüße aus Zürich — ça va? 你好 ☕ 👍🏽 e'$'\u0301'' ok'
run click '{"x":300,"y":14}'
run type "{\"text\":\"$sentence\"}"
run key '{"char":"a","flags":262144}'
echo "   (Control+A selects the field's text; typing goes on after the arrow key)"
run key '{"code":124}'
run type '{"text":"!"}'
run click '{"x":120,"y":200}'
points=$(/usr/bin/python3 -c 'import json,math; print(json.dumps({"points":[[150+i*6, 300+60*math.sin(i/8), 6, 0.2+i/120] for i in range(90)]}))')
run drag_path "$points"
run drag '{"x1":200,"y1":450,"x2":700,"y2":420,"button":"left","steps":20}'
run cursor '{}'
sleep 0.3  # let the window draw
/usr/bin/import -window root "$out/events.png" && echo "screenshot: $out/events.png"
kill -TERM "$app"
wait "$app"
echo "text the window received: $(sed -n 's/^field text: //p' "$log")"
echo "text that was typed:      $sentence!"
rm -f "$log"
