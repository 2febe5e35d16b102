#!/usr/bin/env bash
# Time to "ready" of sornel-sim against `sornel-sim version` (the floor: process start and
# nothing loaded), in one hyperfine run: the built-in devices file, and a file of ten devices.
# With standard input empty the bridge emits "ready" and leaves at once.
# Usage: bench/sim/startup.sh [build-dir]   (default build/plain; build it first)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath "${1:-$root/build/plain}")
bin="$build/sim/sornel-sim"
udid=5E1A0C4B-1D2E-4F60-8A7B-9C0D1E2F3A4B
contents=$build/sim-root/Applications/Xcode.app/Contents
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# A developer directory of its own beside the built SimulatorKit.
mkdir -p "$tmp/Contents/Developer"
ln -s "$contents/SharedFrameworks" "$tmp/Contents/SharedFrameworks"
ten=$tmp/Contents/Developer
{ echo "version 1155.4"
  for i in 0 1 2 3 4 5 6 7 8; do echo "device 00000000-0000-0000-0000-00000000000$i 1170x2532"; done
  echo "device $udid 1170x2532"; } >"$ten/sornel-sim-devices"
hyperfine -N --warmup 10 --runs "${RUNS:-100}" --output /dev/null \
  --export-markdown "$tmp/startup.md" \
  "$bin version" "$bin $udid" "$bin $udid $ten" >/dev/null
cat "$tmp/startup.md"
