#!/usr/bin/env bash
# Text recognition in the tour: recognises the screenshot that the events part saved and prints
# the lines and words found. tour-ocr.sh <build-dir> <out-dir>
set -uo pipefail
bin="$1/input/sornel-input"
shot="$2/events.png"
echo "== text recognition of the screenshot =="
if [ ! -f "$shot" ]; then
  echo "no screenshot at $shot"
  exit 0
fi
for upscale in 1 2; do
  args="{\"path\":\"$shot\",\"upscale\":$upscale}"
  echo "\$ sornel-input ocr '$args'"
  result=$("$bin" ocr "$args")
  echo "  (exit status $?)"
  printf '%s' "$result" | /usr/bin/python3 -c '
import json, sys
r = json.load(sys.stdin)
if not r.get("ok"):
    print("  ", r); sys.exit(0)
print("  image %dx%d, %d lines" % (r["width"], r["height"], len(r["words"])))
for line in r["words"]:
    print("  %-40s conf %.2f  at %d,%d %dx%d" % (line["text"], line["conf"], line["x"], line["y"], line["w"], line["h"]))
print("  words:", " ".join(t["text"] for line in r["words"] for t in line["tokens"]))
'
done
