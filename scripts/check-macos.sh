#!/usr/bin/env bash
# Compiles every source of the macOS backends (*/platform/mac/) for macOS targets, syntax and types
# only, against our own declarations of the Apple interfaces they call (tests/macos-sdk/) and the
# C++ library headers of libc++. Nothing is linked or run: it fails on a wrong type, a wrong
# number of arguments, an undeclared function or an unknown Objective-C selector.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

CLANG=${CLANG:-clang++-16}
LIBCXX=${LIBCXX:-/usr/lib/llvm-16/include/c++/v1}
if ! command -v "$CLANG" >/dev/null || [ ! -d "$LIBCXX" ]; then
  echo "check-macos: needs $CLANG and libc++ headers in $LIBCXX (scripts/deps.sh installs them)" >&2
  exit 1
fi
# The C library headers of the same processor: Debian's own for x86_64, the cross ones for arm64.
declare -A LIBC=([x86_64]="/usr/include/x86_64-linux-gnu /usr/include" [arm64]="/usr/aarch64-linux-gnu/include")

# libc++ built for Darwin expects Darwin's C library; these stand in with the Debian one:
# <xlocale.h> and the *_l formatting functions it declares on macOS, glibc's __nonnull macro
# (a nullability keyword on Darwin), its GNU extensions, and its ctype macros that want a glibc locale.
shim=$(mktemp -d)
trap 'rm -rf "$shim"' EXIT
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

common=(-fsyntax-only -std=c++20 -nostdinc++
        -isystem tests/macos-sdk -isystem "$LIBCXX" -isystem "$shim"
        -U__nonnull '-D__nonnull(p)=' -D_GNU_SOURCE -D__NO_CTYPE
        -Wall -Wextra -Werror
        # Objective-C: a message no declared class or protocol answers, a selector nobody declares,
        # and a method called on a receiver type that does not declare it are errors.
        -Werror=objc-method-access -Werror=undeclared-selector)

status=0
# Headers there are checked through the sources that include them.
files=$(find . \( -path ./build -o -path ./.git \) -prune -o -path '*/platform/mac/*' -type f \
        \( -name '*.cpp' -o -name '*.mm' \) -print | sed 's|^\./||' | sort)
if [ -z "$files" ]; then
  echo "check-macos: no sources under */platform/mac" >&2
  exit 1
fi
for arch in x86_64 arm64; do
  target=$arch-apple-macos13
  libc=()
  for d in ${LIBC[$arch]}; do libc+=(-isystem "$d"); done
  for f in $files; do
    case "$f" in
      *.mm) lang=(-x objective-c++ -fobjc-exceptions) ;;
      *) lang=(-x c++) ;;
    esac
    inc=(-I"${f%%/platform/mac/*}")  # the program's folder, as its build includes it
    if ! "$CLANG" -target "$target" "${lang[@]}" "${common[@]}" "${libc[@]}" -nostdlibinc "${inc[@]}" "$f"; then
      echo "check-macos: $f does not compile for $target" >&2
      status=1
    fi
  done
done
[ $status -eq 0 ] && echo "check-macos: $(echo "$files" | wc -l) files compile for x86_64 and arm64 macOS"
exit $status
