# Sourced by the tour scripts, which set $bin: `run <operation> [argument]` shows the command (a
# long argument cut short), runs sornel-input with it, then shows its exit status.
run() {
  local shown="sornel-input $1"
  if [ $# -gt 1 ]; then
    local arg=$2
    [ ${#arg} -gt 160 ] && arg="${arg:0:150} ... (${#2} characters)"
    shown="$shown '$arg'"
  fi
  echo "\$ $shown"
  "$bin" "$@"
  echo "  (exit status $?)"
}
