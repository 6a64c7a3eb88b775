#!/bin/sh
# Creates (once) and starts, or stops, the Wine prefix that the tests run in.
# Usage: wine-prefix.sh start|stop PREFIXDIR
set -eu
action="$1"; shift
# dash passes no arguments to ".": wine-env.sh reads the prefix from our own $1.
. "$(dirname "$0")/wine-env.sh" "$1"
case "$action" in
start)
  if [ ! -f "$WINEPREFIX/.loader-test-prefix" ]; then
    rm -rf "$WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    "$WINE64" wineboot -i >/dev/null 2>&1 </dev/null
    # No display: windows and message boxes still work with the null graphics driver.
    "$WINE64" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1 </dev/null
    "$WINESERVER" -w
    touch "$WINEPREFIX/.loader-test-prefix"
  fi
  # A persistent wineserver makes each program start cheap for the rest of the run. The
  # prefix's own processes (services and the like) are started here too, with no output:
  # started by the first test program instead, they would inherit its output pipe and keep
  # ctest waiting for it to close.
  "$WINESERVER" -p >/dev/null 2>&1 </dev/null || true
  "$WINE64" wineboot </dev/null >/dev/null 2>&1
  ;;
stop)
  "$WINESERVER" -k >/dev/null 2>&1 || true
  ;;
esac
