#!/usr/bin/env bash
# tour-sim.sh <build-dir> <output-dir>: starts sornel-sim on the default virtual device, changes
# the stream settings, forces a frame, saves the frames as JPEG files and prints the events.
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
  echo '{"op":"key","usage":4}'
  echo '{"op":"orient","value":3,"id":1}'
  echo 'this is not JSON'
  sleep 0.3
} | "$build/sim/sornel-sim" "$udid" >"$stream"
echo "exit status $?"
echo "== the record stream, read back"
"$build/sim/sornel-sim-records" -o "$out" "$stream"
