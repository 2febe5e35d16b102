#!/usr/bin/env bash
# install-test.sh <build-dir>: installs the build into a temporary prefix, hides the build folder,
# and checks that the installed programs work from the prefix alone and name no path of the build;
# then builds the Debian package and shows its dependencies. Touches nothing outside the build
# folder and its own temporary directory.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
udid=5E1A0C4B-1D2E-4F60-8A7B-9C0D1E2F3A4B
work=$(mktemp -d)
hidden="$build.hidden-for-install-test"
restore() { [ -d "$hidden" ] && mv "$hidden" "$build"; rm -rf "$work"; }
trap restore EXIT
fail() { echo "install test: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$work/prefix" >/dev/null
for f in bin/sornel-input bin/sornel-sim bin/sornel-sim-records share/man/man1/sornel-input.1.gz \
         share/man/man1/sornel-sim.1.gz share/man/man1/sornel-sim-records.1.gz; do
  [ -e "$work/prefix/$f" ] || fail "$f was not installed"
done
devices=$(find "$work/prefix" -name sornel-sim-devices | head -n1)
[ -n "$devices" ] || fail "the default devices file was not installed"

# Nothing installed may point back into the build: no RUNPATH, no baked-in path.
if grep -rlaF "$build" "$work/prefix"; then fail "the files above mention $build"; fi
for exe in "$work"/prefix/bin/*; do
  if readelf -d "$exe" | grep -qE 'RPATH|RUNPATH'; then fail "$exe has a run path"; fi
done

mv "$build" "$hidden"
line=$("$work/prefix/bin/sornel-input" version)
echo "installed sornel-input version: $line"
echo "$line" | grep -q '^{"ok":true,"version":"1.5.0",' || fail "unexpected version line"
first=$("$work/prefix/bin/sornel-sim" "$udid" </dev/null | "$work/prefix/bin/sornel-sim-records" | head -n1)
echo "installed sornel-sim, first record: $first"
case "$first" in 'J {"ev":"ready"'*) ;; *) fail "sornel-sim did not start from the prefix" ;; esac
mv "$hidden" "$build"

(cd "$build" && cpack -G DEB >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack failed"; }
deb=$(ls -t "$build"/sornel-helpers_*.deb | head -n1)
echo "package $(basename "$deb"), depends: $(dpkg-deb -f "$deb" Depends)"
dpkg-deb -c "$deb" >"$work/contents"
grep -q 'usr/bin/sornel-sim$' "$work/contents" || fail "the package lacks sornel-sim"
if [ "$(id -u)" -eq 0 ]; then
  # The package's dependencies resolve on this system (a simulated install changes nothing).
  apt-get install -s -qq "$deb" >/dev/null || fail "apt-get cannot install $deb"
fi
echo "install test passed"
