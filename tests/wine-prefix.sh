#!/bin/sh
# Creates (once) and starts, or stops, the Wine prefix that the tests run in.
# Usage: wine-prefix.sh [--win32] start|stop PREFIXDIR
#   --win32  a 32-bit prefix for 32-bit Wine (default: a 64-bit one for wine64)
set -eu
WINE_TEST_ARCH=win64
[ "$1" = --win32 ] && { WINE_TEST_ARCH=win32; shift; }
action="$1"; shift
# dash passes no arguments to ".": wine-env.sh reads the prefix from our own $1.
. "$(dirname "$0")/wine-env.sh" "$1"
tools="$(dirname "$0")/../tools"
case "$WINE_TEST_ARCH-$action" in
win32-start)
  # The 32-bit runner makes the prefix (null graphics driver) and starts its server and
  # processes with no output; the server stays until stop.
  W32WINE_PERSIST=inf bash "$tools/win32-wine.sh" --init "$WINEPREFIX"
  ;;
win32-stop)
  bash "$tools/win32-wine.sh" --stop "$WINEPREFIX"
  ;;
win64-start)
  if [ ! -f "$WINEPREFIX/.loader-test-prefix" ]; then
    rm -rf "$WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    "$WINE" wineboot -i >/dev/null 2>&1 </dev/null
    # No display: windows and message boxes still work with the null graphics driver.
    "$WINE" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1 </dev/null
    "$WINESERVER" -w
    touch "$WINEPREFIX/.loader-test-prefix"
  fi
  # A persistent wineserver makes each program start cheap for the rest of the run. The
  # prefix's own processes (services and the like) are started here too, with no output:
  # started by the first test program instead, they would inherit its output pipe and keep
  # ctest waiting for it to close.
  "$WINESERVER" -p >/dev/null 2>&1 </dev/null || true
  "$WINE" wineboot </dev/null >/dev/null 2>&1
  # The first test program starts only once wineboot and the services it starts are done.
  python3 "$(dirname "$0")/wine-settle.py" "$WINEPREFIX"
  ;;
win64-stop)
  "$WINESERVER" -k >/dev/null 2>&1 || true
  "$WINESERVER" -w >/dev/null 2>&1 || true
  ;;
*)
  echo "usage: wine-prefix.sh [--win32] start|stop PREFIXDIR" >&2; exit 2 ;;
esac
