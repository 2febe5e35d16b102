#!/usr/bin/env bash
# with-desktop.sh [--dbus] <command...>: runs the command on a private headless X display (Xvfb with
# -noreset, so the keymap and pointer survive between one-shot clients), optionally inside a private
# D-Bus session, and stops everything it started afterwards, whatever the command's outcome.
set -u
use_dbus=0
if [ "${1:-}" = "--dbus" ]; then use_dbus=1; shift; fi
xvfb_pid=""
cleanup() { [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null; }
trap cleanup EXIT
trap 'exit 129' HUP INT TERM
# -displayfd lets Xvfb pick a free display number and tell us which one it took.
fifo=$(mktemp -u); mkfifo "$fifo"
Xvfb -displayfd 9 -screen 0 1280x800x24 -noreset -nolisten tcp 9>"$fifo" 2>/dev/null &
xvfb_pid=$!
read -r -t 20 num <"$fifo" || { echo "Xvfb did not start" >&2; rm -f "$fifo"; exit 1; }
rm -f "$fifo"
export DISPLAY=":$num"
unset DBUS_SESSION_BUS_ADDRESS AT_SPI_BUS_ADDRESS
if [ $use_dbus -eq 1 ]; then
  # Settings in memory: the user's own (a screen reader switched on, say) neither reach the tests
  # nor get written by them.
  GSETTINGS_BACKEND=memory dbus-run-session -- "$@"
else
  "$@"
fi
