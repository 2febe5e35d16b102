#!/usr/bin/env bash
# Installs the Debian packages the build, the tour and the tests need (only those missing).
set -euo pipefail
PKGS=(g++ cmake ninja-build pkg-config
      libx11-dev libxtst-dev libxcb1-dev libxcb-xtest0-dev libxcb-xkb-dev libxcb-res0-dev libxkbcommon-dev libxkbcommon-x11-dev
      libturbojpeg0-dev libyuv-dev nlohmann-json3-dev libicu-dev libgtest-dev libatspi2.0-dev libglib2.0-dev
      xvfb x11-xkb-utils x11-utils at-spi2-core dbus-daemon
      libtesseract-dev libleptonica-dev tesseract-ocr tesseract-ocr-eng
      fonts-dejavu-core python3-gi gir1.2-gtk-3.0 imagemagick xdotool hyperfine openbox wmctrl
      clang libclang-rt-14-dev dpkg-dev file chromium
      strace  # bench/access_tree.sh counts the D-Bus messages a walk sends
      gtk-3-examples fonts-liberation2  # bench/ocr.sh: gtk3-widget-factory screenshots, pages in Liberation fonts
      xterm   # the typing tests and bench/typing_goal.sh type into a real terminal
      clang-16 libc++-16-dev lld-16 libc6-dev-arm64-cross)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  log=$(mktemp)
  echo "installing: ${missing[*]}"
  if ! { $SUDO apt-get update -qq && $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"; } \
      </dev/null >"$log" 2>&1; then
    cat "$log"
    exit 1
  fi
  rm -f "$log"
fi
