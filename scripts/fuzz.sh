#!/usr/bin/env bash
# fuzz.sh <seconds> <target>...: builds the named libFuzzer targets with Clang, AddressSanitizer and
# UndefinedBehaviorSanitizer in build/fuzz, then runs them side by side for <seconds>, each on a
# scratch copy of its seeds (tests/corpus/<target>/), so the committed seeds stay as they are. Fails
# on any crash, leak, undefined behaviour or broken contract; the input that did it is left in
# build/fuzz/crashes. FUZZ_BUILD_ONLY=1 builds the targets and stops there.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
secs=$1; shift
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSORNEL_SANITIZE=ON -DSORNEL_FUZZ=ON -DSORNEL_TESTS=OFF >/dev/null
cmake --build build/fuzz -j"$(nproc)" --target "$@"
[ -z "${FUZZ_BUILD_ONLY:-}" ] || exit 0
mkdir -p build/fuzz/crashes
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The targets run side by side, one core each, then report in order.
declare -A pids works logs
for target in "$@"; do
  works[$target]=$(mktemp -d)
  logs[$target]=$(mktemp)
  cp -r "tests/corpus/$target/." "${works[$target]}/" 2>/dev/null || true
  echo "== fuzzing $target for ${secs}s =="
  "build/fuzz/fuzzers/$target" -max_total_time="$secs" -print_final_stats=1 \
    -artifact_prefix=build/fuzz/crashes/ "${works[$target]}" >"${logs[$target]}" 2>&1 &
  pids[$target]=$!
done
failed=0
for target in "$@"; do
  status=0
  wait "${pids[$target]}" || status=$?
  log=${logs[$target]}
  echo "== $target =="
  grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb|SUMMARY|==[0-9]+==ERROR|broken contract|contract broken)' "$log" || true
  if [ "$status" -ne 0 ]; then tail -n 60 "$log"; echo "fuzzing $target failed (status $status)"; failed=1; fi
  rm -rf "${works[$target]}" "$log"
done
exit $failed
