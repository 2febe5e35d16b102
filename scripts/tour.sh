#!/usr/bin/env bash
# The programs' main job on an embedded default: installs what is missing, builds, then runs a
# short tour of real operations on a private headless X display and on the default virtual
# simulator device, printing each command and its result. Files it makes go to out/tour (or $1).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
out=$(realpath -m "${1:-out/tour}")
mkdir -p "$out"
bash scripts/deps.sh
# Only what the tour runs: the three programs (with the virtual frameworks) and the X client xapp.
bash scripts/build.sh build/plain -- sornel-input sornel-sim sornel-sim-records xapp
tests/desktop/with-desktop.sh bash scripts/tour-input.sh "$root/build/plain" "$out" </dev/null
tests/desktop/with-desktop.sh --dbus bash scripts/tour-access.sh "$root/build/plain" "$out" </dev/null
bash scripts/tour-sim.sh "$root/build/plain" "$out" </dev/null
echo "tour files are in $out"
