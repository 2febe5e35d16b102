#!/usr/bin/env bash
# A whole-program build of both programs for macOS, for arm64 and x86_64 (deployment target 13.0),
# on this Linux machine. Nothing is run; it proves what a Mac's compiler and linker would refuse:
#   1. every translation unit of sornel-input, sornel-sim and sornel-sim-records (logic, main and
#      macOS backend) and of the test executables the macOS workflow builds is compiled against
#      our own declarations of Apple's interfaces (tests/macos-sdk) and libc++, with
#      -Wall -Wextra -Werror;
#   2. calls and macros that Darwin's C library lacks are refused in those sources;
#   3. the three programs are linked into Mach-O executables by ld64.lld against text stubs of our
#      own (tests/macos-sdk/stubs/*.tbd) that list, per Apple library, exactly the symbols the code
#      uses: any symbol no stub lists is undefined, and the link fails.
# CHECK_MACOS_KEEP=<dir> keeps the objects and programs there.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

CLANG=${CLANG:-clang++-16}
LD64=${LD64:-ld64.lld-16}
LIBCXX=${LIBCXX:-/usr/lib/llvm-16/include/c++/v1}
for tool in "$CLANG" "$LD64"; do
  command -v "$tool" >/dev/null || { echo "check-macos: needs $tool (scripts/deps.sh installs it)" >&2; exit 1; }
done
[ -d "$LIBCXX" ] || { echo "check-macos: needs libc++ headers in $LIBCXX (scripts/deps.sh installs them)" >&2; exit 1; }

# ---- what is built: the same folders the CMake targets take their sources from ----
ls_src() { find "$@" -maxdepth 1 -type f \( -name '*.cpp' -o -name '*.mm' \) 2>/dev/null | sort; }
input_logic=$(ls_src input/frontend input/events input/apps input/access input/ocr | grep -v '/main.cpp$')
input_mac=$(ls_src input/platform/mac)
sim_logic=$(ls_src sim | grep -vE '/(main|transport)\.cpp$')
sim_mac=$(ls_src sim/platform/mac)
# The tests the workflow builds (.github/workflows/macos.yml): the unit and process tests of
# sornel-input and the unit tests of the bridge's logic.
tests_input=$(ls_src tests/input tests/support | grep -E '/(unit_[^/]*|fake_[^/]*|test_support|proc_[^/]*|child_process|signal_caught_other)\.cpp$')
tests_sim=$(printf '%s\n' tests/sim/unit_records_test.cpp tests/sim/unit_commands_test.cpp tests/sim/unit_startup_test.cpp \
  tests/sim/unit_dispatch_test.cpp tests/sim/unit_reader_test.cpp tests/sim/recording_transport.cpp)

# ---- 2. what Darwin lacks: Linux-only calls, flags and files ----
deny='\b(ppoll|pipe2|accept4|dup3|SOCK_CLOEXEC|SOCK_NONBLOCK|MSG_NOSIGNAL|O_PATH|epoll_[a-z_]+|eventfd[a-z_]*|signalfd|timerfd_[a-z_]+|inotify_[a-z_]+|memfd_create|prctl|gettid|sched_getaffinity|sched_setaffinity|clock_nanosleep|malloc_trim|mallopt|get_nprocs|program_invocation_name)\b|/proc/'
# The sources, and the project's own headers beside them.
scan=$(printf '%s\n' $input_logic input/frontend/main.cpp $input_mac $sim_logic sim/main.cpp sim/transport.cpp $sim_mac \
       sim/tools/sim_records.cpp $tests_input $tests_sim
       find common input/frontend input/events input/apps input/access input/ocr input/platform/mac sim/platform/mac sim/tools \
         -maxdepth 1 -name '*.h'
       printf '%s\n' input/platform/platform.h sim/platform/sim_platform.h sim/bridge.h tests/input/*.h tests/sim/*.h tests/support/*.h)
if hits=$(grep -nE "$deny" $scan | grep -vE '^[^:]+:[0-9]+:\s*//'); then
  echo "$hits"
  echo "check-macos: the lines above use what Darwin's C library lacks" >&2
  exit 1
fi

# ---- 1. compile ----
work=${CHECK_MACOS_KEEP:-$(mktemp -d)}
mkdir -p "$work"
[ -n "${CHECK_MACOS_KEEP:-}" ] || trap 'rm -rf "$work"' EXIT
shim=$work/shim
mkdir -p "$shim/generated"
# libc++ built for Darwin expects Darwin's C library; Debian's glibc headers stand in for it, with
# <xlocale.h> and the *_l formatting functions Darwin declares, glibc's __nonnull macro (a
# nullability keyword on Darwin) and its ctype macros (which want a glibc locale) kept out.
cat >"$shim/xlocale.h" <<'SHIM'
#pragma once
#include <locale.h>
#include <stddef.h>
extern "C" {
int snprintf_l(char*, size_t, locale_t, const char*, ...);
int sscanf_l(const char*, locale_t, const char*, ...);
int asprintf_l(char**, locale_t, const char*, ...);
}
SHIM
# Third-party headers the code includes, without the rest of /usr/include for the arm64 build.
for d in nlohmann gtest gmock unicode; do ln -sfn "/usr/include/$d" "$shim/$d"; done
# The build identity the CMake build generates; its value does not matter here. The version is
# the project's own.
printf '#pragma once\n#define SORNEL_INPUT_SOURCE_SHA_TEXT "%064d"\n' 0 >"$shim/generated/source_sha.h"
printf '#pragma once\n#define SORNEL_SIM_SOURCE_SHA "%064d"\n' 0 >"$shim/generated/sim_source_sha.h"
version=$(sed -n 's/^project(sornel VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
printf '#pragma once\n#define SORNEL_VERSION "%s"\n' "$version" >"$shim/generated/sornel_version.h"

declare -A LIBC=([x86_64]="/usr/include/x86_64-linux-gnu /usr/include" [arm64]="/usr/aarch64-linux-gnu/include")
common=(-std=c++20 -nostdinc++ -isystem tests/macos-sdk -isystem "$LIBCXX" -isystem "$shim"
        -U__nonnull '-D__nonnull(p)=' -D_GNU_SOURCE -D__NO_CTYPE -U_FORTIFY_SOURCE -O0 -fPIC
        -Wall -Wextra -Werror
        # Objective-C: a message no declared class or protocol answers, a selector nobody declares,
        # and a method called on a receiver type that does not declare it are errors.
        -Werror=objc-method-access -Werror=undeclared-selector)

# compile <arch> <object-dir|-> <extra flags...> -- <sources...>: adds one compiler command per
# source to the job list, run afterwards one per processor. With "-" instead of a folder the sources are
# only checked (the tests are compiled, not linked). C++ sources take the processor's precompiled
# JSON and GoogleTest headers, which every group is compiled with the same macros for.
joblist=$work/jobs
: >"$joblist"
defines=(-DU_DISABLE_RENAMING=1 -DSORNEL_INPUT_BIN='"sornel-input"' -DOCR_IMAGES_SCRIPT='"ocr_images.py"' -DOCR_SCREENSHOTS='"images"'
         -DSORNEL_SANITIZED_BUILD=0)
# The target, then the common flags (libc++ first), then the C library of that processor.
archflags() {
  local d
  printf '%s\n' -target "$1-apple-macos13.0" "${common[@]}"
  for d in ${LIBC[$1]}; do printf '%s\n' -isystem "$d"; done
}
compile() {
  local arch=$1 out=$2; shift 2
  local flags=()
  while [ "$1" != "--" ]; do flags+=("$1"); shift; done
  shift
  local f target
  mapfile -t target < <(archflags "$arch")
  for f in "$@"; do
    local lang=(-x c++ -include-pch "$work/$arch.pch")
    case "$f" in *.mm) lang=(-x objective-c++ -fobjc-exceptions) ;; esac
    local what=(-fsyntax-only "$f")
    if [ "$out" != - ]; then mkdir -p "$out"; what=(-c "$f" -o "$out/$(echo "$f" | tr / _).o"); fi
    printf '%q ' "$CLANG" "${target[@]}" "${lang[@]}" -nostdlibinc "${defines[@]}" "${flags[@]}" \
      "${what[@]}" >>"$joblist"
    printf '\0' >>"$joblist"
  done
}
printf '#include <gtest/gtest.h>\n#include <nlohmann/json.hpp>\n' >"$work/pch.h"
pids=()
for arch in x86_64 arm64; do
  mapfile -t target < <(archflags "$arch")
  "$CLANG" "${target[@]}" -x c++-header -nostdlibinc "${defines[@]}" "$work/pch.h" -o "$work/$arch.pch" &
  pids+=($!)
  o=$work/$arch
  compile $arch "$o/input" -Iinput -Icommon -I"$shim/generated" -- $input_logic input/frontend/main.cpp $input_mac
  compile $arch "$o/sim" -Isim -Icommon -I"$shim/generated" -- $sim_logic sim/main.cpp sim/transport.cpp $sim_mac
  compile $arch "$o/tool" -Isim/tools -- sim/tools/sim_records.cpp
  compile $arch - -Iinput -Icommon -Itests/input -Itests/support -I"$shim/generated" -- $tests_input
  compile $arch - -Isim -Icommon -Isim/tools -Itests/sim -I"$shim/generated" -- $tests_sim
done
for p in "${pids[@]}"; do wait "$p" || { echo "check-macos: the precompiled header does not build" >&2; exit 1; }; done
units=$(tr -cd '\0' <"$joblist" | wc -c)
if ! xargs -0 -P "$(nproc)" -n 1 bash -c <"$joblist" >"$work/compile.log" 2>&1; then
  cat "$work/compile.log"
  echo "check-macos: compiling for macOS failed" >&2
  exit 1
fi

# ---- 3. link ----
stubs=tests/macos-sdk/stubs
# link <arch> <program> <objects...> -- <stubs...>
link() {
  local arch=$1 prog=$2; shift 2
  local objs=()
  while [ "$1" != "--" ]; do objs+=("$1"); shift; done
  shift
  local tbds=()
  for s in "$@"; do tbds+=("$stubs/$s.tbd"); done
  "$LD64" -arch "$arch" -platform_version macos 13.0 13.0 -execute -dead_strip -o "$work/$arch/$prog" \
    "${objs[@]}" "${tbds[@]}"
}
# Every program: the C and C++ libraries and the Objective-C runtime, and the names glibc's headers
# give some of the C library's symbols (see the stub).
libc="libSystem glibc-spellings libc++ libobjc"
status=0
for arch in x86_64 arm64; do
  o=$work/$arch
  # The frameworks each program's CMake target links (Carbon and ApplicationServices bring in
  # HIToolbox, HIServices and CoreServices).
  link $arch sornel-input "$o"/input/*.o -- $libc CoreFoundation CoreGraphics ApplicationServices CoreServices \
    Carbon AppKit Foundation Vision || status=1
  link $arch sornel-sim "$o"/sim/*.o -- $libc CoreFoundation CoreGraphics Foundation ImageIO IOSurface || status=1
  link $arch sornel-sim-records "$o"/tool/*.o -- $libc || status=1
done
if [ $status -ne 0 ]; then
  echo "check-macos: linking for macOS failed (a symbol no stub in $stubs lists is undefined above)" >&2
  exit 1
fi
for arch in x86_64 arm64; do
  for p in sornel-input sornel-sim sornel-sim-records; do
    head -c 4 "$work/$arch/$p" | od -An -tx1 | grep -q 'cf fa ed fe' \
      || { echo "check-macos: $arch/$p is not a 64-bit Mach-O executable" >&2; exit 1; }
  done
done
echo "check-macos: $units translation units compiled, 3 programs linked for arm64 and x86_64 (macOS 13.0)"
