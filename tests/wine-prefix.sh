#!/bin/sh
# Creates (once) and starts, or stops, the Wine prefix that the tests run in.
# Usage: wine-prefix.sh [--win32] start|stop PREFIXDIR [SECONDS]
#   --win32  a 32-bit prefix for 32-bit Wine (default: a 64-bit one for wine64)
#   SECONDS  how long the start may take in all (default 540), or the stop (default 120): every
#            step gets what is left of it at most (tests/wine-step.sh), so that a step that
#            waits too long ends the run, naming what it waited for and what of the prefix
#            still runs, before the caller's own limit (the test's time-out) runs out
#
# The prefix belongs to the process that starts it (ctest, or the script that calls this), and
# one at a time: a start is refused while the prefix belongs to another process that still
# runs, and a stop leaves such a prefix alone. A keeper (tests/wine-keeper.py) stops the
# prefix's server, and with it every process of the prefix, as soon as its owner has ended,
# also when a test run was interrupted before its stop.
set -eu
WINE_TEST_ARCH=win64
[ "$1" = --win32 ] && { WINE_TEST_ARCH=win32; shift; }
action="$1"; shift
# dash passes no arguments to ".": wine-env.sh reads the prefix from our own $1.
. "$(dirname "$0")/wine-env.sh" "$1"
tests=$(cd "$(dirname "$0")" && pwd)
tools="$tests/../tools"
owner=$PPID
fail() { echo "wine-prefix: $*" >&2; exit 1; }
STEP_NAME=wine-prefix
STEP_TESTS_DIR=$tests
. "$tests/wine-step.sh"

# Two drives for the tests' temporary roots, each a folder of the prefix: R: declared a network
# drive, L: a local disk (HKLM\Software\Wine\Drives). Wine reads the declarations when the
# prefix's server starts; from then on GetDriveTypeW calls R: remote. They are declared when the
# prefix is made, with its server running (the arguments of declare_drives: the command that runs
# a Windows program in the prefix), so that no test has to restart a prefix that other tests use.
# Declared means: on disk, in the registry file that the server writes when it ends.
drives_declared() {
  [ -L "$WINEPREFIX/dosdevices/r:" ] && [ -L "$WINEPREFIX/dosdevices/l:" ] &&
    grep -qx '"r:"="network"' "$WINEPREFIX/system.reg" 2>/dev/null &&
    grep -qx '"l:"="hd"' "$WINEPREFIX/system.reg" 2>/dev/null
}
declare_drives() {
  mkdir -p "$WINEPREFIX/drives/network" "$WINEPREFIX/drives/local"
  ln -sfn ../drives/network "$WINEPREFIX/dosdevices/r:"
  ln -sfn ../drives/local "$WINEPREFIX/dosdevices/l:"
  for drive in r:=network l:=hd; do
    must 120 "the declaration of drive ${drive%%=*} in $WINEPREFIX (reg add)" \
      "$@" reg add 'HKLM\Software\Wine\Drives' /v "${drive%%=*}" /d "${drive#*=}" /f
  done
}
case "$action" in
start)
  WINE_STEP_DEADLINE=$(($(date +%s) + ${2:-540}))
  export WINE_STEP_DEADLINE
  python3 "$tests/wine-keeper.py" claim "$WINEPREFIX" "$owner" "$WINESERVER"
  if [ "$WINE_TEST_ARCH" = win32 ]; then
    # The 32-bit runner makes the prefix (null graphics driver) and starts its server and
    # processes with no output; the server stays until stop. Each of its steps is held to the
    # deadline as well.
    W32WINE_PERSIST=inf bash "$tools/win32-wine.sh" --init "$WINEPREFIX" || exit 1
    if ! drives_declared; then
      # Not declared yet (a prefix made just now, or by a version of this script without the
      # drives): declared, then the server and the prefix's processes start again.
      declare_drives bash "$tools/win32-wine.sh" "$WINEPREFIX"
      bash "$tools/win32-wine.sh" --stop "$WINEPREFIX" || exit 1
      drives_declared || fail "the drives' declarations did not reach the registry of $WINEPREFIX"
      W32WINE_PERSIST=inf bash "$tools/win32-wine.sh" --init "$WINEPREFIX" || exit 1
    fi
    exit 0
  fi
  if [ ! -f "$WINEPREFIX/.loader-test-prefix" ] || ! drives_declared; then
    rm -rf "$WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    must 900 "the creation of $WINEPREFIX (wineboot -i)" $WINE_LAUNCH wineboot -i
    # No display: windows and message boxes still work with the null graphics driver.
    must 120 "the null graphics driver's setting in $WINEPREFIX (reg add)" \
      $WINE_LAUNCH reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f
    declare_drives $WINE_LAUNCH
    must 120 "the server of $WINEPREFIX to end after its creation (wineserver -w)" "$WINESERVER" -w
    drives_declared || fail "the drives' declarations did not reach the registry of $WINEPREFIX"
    touch "$WINEPREFIX/.loader-test-prefix"
  fi
  # A persistent wineserver makes each program start cheap for the rest of the run. The
  # prefix's own processes (services and the like) are started here too, with no output:
  # started by the first test program instead, they would inherit its output pipe and keep
  # ctest waiting for it to close. Exit code 2: the server was running already.
  code=0
  step 60 "the server of $WINEPREFIX to start (wineserver -p)" "$WINESERVER" -p || code=$?
  [ "$code" = 124 ] && exit 1
  [ "$code" = 0 ] || [ "$code" = 2 ] || fail "the server of $WINEPREFIX did not start (exit code $code)"
  must 600 "the start of $WINEPREFIX (wineboot)" $WINE_LAUNCH wineboot
  # The first test program starts only once wineboot and the services it starts are done.
  python3 "$tests/wine-settle.py" "$WINEPREFIX" "$(step_left)"
  ;;
stop)
  WINE_STEP_DEADLINE=$(($(date +%s) + ${2:-120}))
  export WINE_STEP_DEADLINE
  python3 "$tests/wine-keeper.py" release "$WINEPREFIX" "$owner" "$WINESERVER"
  ;;
*)
  echo "usage: wine-prefix.sh [--win32] start|stop PREFIXDIR [SECONDS]" >&2; exit 2 ;;
esac
