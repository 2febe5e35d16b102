#!/usr/bin/env bash
# Installs what is missing, builds plain and sanitizer builds, and runs every test in both.
# Each desktop test starts (and stops) its own Xvfb, D-Bus session and accessibility bus.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/deps.sh
bash scripts/build.sh build/plain -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSORNEL_WERROR=ON
bash scripts/build.sh build/asan -DCMAKE_BUILD_TYPE=Debug -DSORNEL_SANITIZE=ON -DSORNEL_WERROR=ON
# A user's build: Release with Clang (warnings in the programs checked as errors here), installed
# and packaged. The tests' own code is checked by the two builds above.
CC=clang CXX=clang++ bash scripts/build.sh build/release-clang -DCMAKE_BUILD_TYPE=Release -DSORNEL_WERROR=ON \
  -DSORNEL_TESTS=OFF
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
echo "== install and package =="
bash scripts/install-test.sh build/release-clang </dev/null || status=1
echo "== plain build =="
ctest --test-dir build/plain --output-on-failure -j2 </dev/null || status=1
echo "== sanitizer build =="
ctest --test-dir build/asan --output-on-failure -j2 </dev/null || status=1
echo "== macOS backends: compile check =="
bash scripts/check-macos.sh || status=1
echo "== fuzzing (about a minute, side by side) =="
bash scripts/fuzz.sh 60 sim_commands_fuzz args_fuzz </dev/null || status=1
exit $status
