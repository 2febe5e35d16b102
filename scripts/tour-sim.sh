#!/usr/bin/env bash
# tour-sim.sh <build-dir> <output-dir>: starts sornel-sim on the default virtual device, changes
# the stream settings, forces a frame, touches, types and rotates the device, saves the frames as
# JPEG files (before and after each change) and prints the events.
set -euo pipefail
build=$(cd "$1" && pwd)
out=$2
mkdir -p "$out"
udid=5E1A0C4B-1D2E-4F60-8A7B-9C0D1E2F3A4B
stream="$out/sim-stream.bin"
echo "== sornel-sim version"
"$build/sim/sornel-sim" version
echo "== sornel-sim $udid (default virtual device, frameworks under $build/sim-root)"
{
  sleep 0.5
  echo '{"op":"config","fps":10,"scale":0.25,"quality":0.8,"id":"settings"}'
  sleep 0.5
  echo '{"op":"frame","id":"again"}'
  sleep 0.5
  # Touch: a stroke from the upper left towards the lower right; each point leaves a mark.
  echo '{"op":"touch","phase":"down","x":0.3,"y":0.3,"id":"touch"}'
  for i in 1 2 3 4 5 6 7 8; do
    echo "{\"op\":\"touch\",\"phase\":\"move\",\"x\":0.3$i,\"y\":0.3$i}"
  done
  echo '{"op":"touch","phase":"up","x":0.38,"y":0.38,"id":"lift"}'
  sleep 0.3
  # Type: reaches the device (the virtual device does not show text).
  echo '{"op":"text","text":"Hello!","id":"typed"}'
  echo '{"op":"key","usage":40}'
  echo '{"op":"button","name":"home","id":"home"}'
  # Rotate: landscape, then upright again; each turn sends a "size" event and a frame.
  echo '{"op":"orient","value":3,"id":"landscape"}'
  sleep 0.5
  echo '{"op":"orient","value":1,"id":"portrait"}'
  sleep 0.5
  echo 'this is not JSON'
  sleep 1
} | "$build/sim/sornel-sim" "$udid" >"$stream"
echo "exit status $?"
echo "== the record stream, read back"
"$build/sim/sornel-sim-records" -o "$out" "$stream"
