#!/usr/bin/env bash
# The accessibility operations of sornel-input on our GTK application (tests/desktop/ax_app.py),
# on the display named by DISPLAY and the D-Bus session of the caller: tour-access.sh <build-dir>
# <out-dir>. Saves access-before.png and access-after.png around a menu press.
set -uo pipefail
build=$1
out=$2
bin="$build/input/sornel-input"
root=$(cd "$(dirname "$0")/.." && pwd)
source "$(dirname "$0")/tour-run.sh"
echo "== accessibility: a GTK application read and driven through AT-SPI =="
/usr/libexec/at-spi-bus-launcher --launch-immediately & bus=$!
report=$(mktemp)
/usr/bin/python3 "$root/tests/desktop/ax_app.py" "$report" 2>/dev/null & app=$!
trap 'kill $app $bus 2>/dev/null; rm -f "$report"' EXIT
for _ in $(seq 600); do grep -q ready "$report" && break; sleep 0.1; done
xdotool search --sync --name 'Sornel Ax Test' windowfocus --sync >/dev/null 2>&1
sleep 0.3
run status '{}'
run axtree "{\"pid\":$app,\"limit\":10}"
run axfocus "{\"pid\":$app}"
echo "   (the field holds \"hello\": 5 UTF-16 units and their FNV-1a hash, never the text)"
run axmenus "{\"pid\":$app}"
/usr/bin/import -window root "$out/access-before.png"
run axpress "{\"pid\":$app,\"path\":[\"Edit\",\"Mark\"]}"
sleep 0.5
/usr/bin/import -window root "$out/access-after.png"
echo "   (the status line now reads \"Pressed Mark\": compare access-before.png and access-after.png)"
run axtree "{\"pid\":$app,\"limit\":1,\"offset\":6}"
