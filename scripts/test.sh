#!/usr/bin/env bash
# test.sh: installs what is missing, builds plain and sanitizer builds (GCC) and a user's Release
# build (Clang), runs every test in both test builds, the install and package test, the macOS
# whole-program build and a minute of each fuzz target, then prints where the time went.
# Each desktop test starts (and stops) its own Xvfb, D-Bus session and accessibility bus.
#
# test.sh --quick: the developer's loop. The plain build only, and the tests that need no desktop
# (unit, backend and process tests of both programs, dry runs and the virtual simulator device).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
quick=0
[ "${1:-}" = "--quick" ] && quick=1

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
timing=$(mktemp)
logs=$(mktemp -d)
trap 'rm -rf "$timing" "$logs"' EXIT
status=0
# phase <name> <command...>: runs it, notes its time; a failure fails the run at the end.
phase() {
  local name=$1; shift
  local t0=$SECONDS rc=0
  "$@" || rc=$?
  printf '%-34s %5d s%s\n' "$name" $((SECONDS - t0)) "$([ $rc -eq 0 ] || echo "  FAILED ($rc)")" >>"$timing"
  [ $rc -eq 0 ] || status=1
  return 0
}
table() {
  echo "== where the time went =="
  cat "$timing"
  printf '%-34s %5d s\n' "total" "$SECONDS"
}
build() { bash scripts/build.sh "$@" || { table; echo "test.sh: the build $1 failed" >&2; exit 1; }; }

phase "packages" bash scripts/deps.sh
plain=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DSORNEL_WERROR=ON)
if [ $quick -eq 1 ]; then
  phase "configure+build plain" build build/plain "${plain[@]}"
  echo "== plain build: tests without a desktop =="
  phase "tests plain (no desktop)" ctest --test-dir build/plain --output-on-failure -j2 \
    -E '^input_(access_)?desktop$' </dev/null
  table
  exit $status
fi

phase "configure+build plain" build build/plain "${plain[@]}"

# The macOS build and the fuzz targets' build need nothing of the others. They run beside the
# rest at the lowest priority: they take the processor time the other builds leave (configuring,
# linking) and the tests leave (which mostly wait for child processes, displays and the virtual
# device), and the tests' timing is not at their mercy. Their output is shown afterwards.
(
  t0=$SECONDS; rc=0
  nice -n 19 bash scripts/check-macos.sh >"$logs/macos" 2>&1 || rc=$?
  echo "$rc $((SECONDS - t0))" >"$logs/macos.rc"
  t0=$SECONDS; rc=0
  FUZZ_BUILD_ONLY=1 nice -n 19 bash scripts/fuzz.sh 0 sim_commands_fuzz args_fuzz >"$logs/fuzzbuild" 2>&1 || rc=$?
  echo "$rc $((SECONDS - t0))" >"$logs/fuzzbuild.rc"
) </dev/null &
side=$!

# The benchmarks are built (and so checked) in the plain build only.
phase "configure+build sanitizers" build build/asan -DCMAKE_BUILD_TYPE=Debug -DSORNEL_SANITIZE=ON -DSORNEL_WERROR=ON \
  -DSORNEL_BENCH=OFF
# A user's build: Release with Clang (warnings in the programs checked as errors here), installed
# and packaged. The tests' own code is checked by the two builds above.
export CC=clang CXX=clang++
phase "configure+build Release (Clang)" build build/release-clang -DCMAKE_BUILD_TYPE=Release -DSORNEL_WERROR=ON \
  -DSORNEL_TESTS=OFF -DSORNEL_BENCH=OFF
unset CC CXX

echo "== install and package =="
phase "install and package test" bash scripts/install-test.sh build/release-clang </dev/null
echo "== plain build =="
phase "tests plain" ctest --test-dir build/plain --output-on-failure -j2 </dev/null
echo "== sanitizer build =="
phase "tests sanitizers" ctest --test-dir build/asan --output-on-failure -j2 </dev/null

t0=$SECONDS
wait $side || true
[ $((SECONDS - t0)) -eq 0 ] || printf '%-34s %5d s\n' "(waiting for the side jobs)" $((SECONDS - t0)) >>"$timing"
for job in macos:"macOS whole-program build" fuzzbuild:"fuzz targets build (Clang)"; do
  file=${job%%:*} name=${job#*:}
  echo "== $name =="
  cat "$logs/$file"
  read -r rc secs <"$logs/$file.rc" || { rc=1; secs=0; }
  printf '%-34s %5d s%s\n' "$name (beside the rest)" "$secs" "$([ "$rc" -eq 0 ] || echo "  FAILED ($rc)")" >>"$timing"
  [ "$rc" -eq 0 ] || status=1
done
echo "== fuzzing (about a minute, side by side) =="
phase "fuzzing" bash scripts/fuzz.sh 60 sim_commands_fuzz args_fuzz </dev/null
table
exit $status
