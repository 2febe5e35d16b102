#!/usr/bin/env bash
# fuzz.sh <seconds> <target>...: builds the named libFuzzer targets with Clang, AddressSanitizer and
# UndefinedBehaviorSanitizer in build/fuzz, then runs each for <seconds> on a scratch copy of its
# seeds (tests/corpus/<target>/), so the committed seeds stay as they are. Fails on the first crash,
# leak, undefined behaviour or broken contract; the input that did it is left in build/fuzz/crashes.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
secs=$1; shift
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSORNEL_SANITIZE=ON -DSORNEL_FUZZ=ON -DSORNEL_TESTS=OFF >/dev/null
cmake --build build/fuzz -j"$(nproc)" --target "$@"
mkdir -p build/fuzz/crashes
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
for target in "$@"; do
  work=$(mktemp -d)
  cp -r "tests/corpus/$target/." "$work/" 2>/dev/null || true
  echo "== fuzzing $target for ${secs}s =="
  log=$(mktemp)
  status=0
  "build/fuzz/fuzzers/$target" -max_total_time="$secs" -print_final_stats=1 \
    -artifact_prefix=build/fuzz/crashes/ "$work" >"$log" 2>&1 || status=$?
  grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb|SUMMARY|==[0-9]+==ERROR)' "$log" || true
  if [ "$status" -ne 0 ]; then tail -n 60 "$log"; echo "fuzzing $target failed (status $status)"; fi
  rm -rf "$work" "$log"
  [ "$status" -eq 0 ] || exit 1
done
