#!/bin/sh
# Creates (once) and starts, or stops, the Wine prefix that the tests run in.
# Usage: wine-prefix.sh [--win32] start|stop PREFIXDIR [SECONDS]
#   --win32  a 32-bit prefix for 32-bit Wine (default: a 64-bit one for wine64)
#   SECONDS  how long the start may take in all (default 540): the wait for the prefix's
#            processes gets what is left of it, so that it ends, naming the processes still
#            starting, before the caller's own limit (the test's time-out) runs out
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
limit=${2:-540}
tests=$(dirname "$0")
tools="$tests/../tools"
owner=$PPID
fail() { echo "wine-prefix: $*" >&2; exit 1; }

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
    "$@" reg add 'HKLM\Software\Wine\Drives' /v "${drive%%=*}" /d "${drive#*=}" /f >/dev/null 2>&1 </dev/null \
      || fail "drive ${drive%%=*} could not be declared in $WINEPREFIX (exit code $?)"
  done
}
case "$action" in
start)
  began=$(date +%s)
  python3 "$tests/wine-keeper.py" claim "$WINEPREFIX" "$owner" "$WINESERVER"
  if [ "$WINE_TEST_ARCH" = win32 ]; then
    # The 32-bit runner makes the prefix (null graphics driver) and starts its server and
    # processes with no output; the server stays until stop.
    W32WINE_PERSIST=inf W32WINE_SETTLE_LIMIT=$((limit - ($(date +%s) - began))) \
      bash "$tools/win32-wine.sh" --init "$WINEPREFIX"
    if ! drives_declared; then
      # Not declared yet (a prefix made just now, or by a version of this script without the
      # drives): declared, then the server and the prefix's processes start again, with at
      # least a minute for that.
      declare_drives bash "$tools/win32-wine.sh" "$WINEPREFIX"
      bash "$tools/win32-wine.sh" --stop "$WINEPREFIX"
      drives_declared || fail "the drives' declarations did not reach the registry of $WINEPREFIX"
      rest=$((limit - ($(date +%s) - began)))
      [ "$rest" -ge 60 ] || rest=60
      W32WINE_PERSIST=inf W32WINE_SETTLE_LIMIT=$rest bash "$tools/win32-wine.sh" --init "$WINEPREFIX"
    fi
    exit 0
  fi
  if [ ! -f "$WINEPREFIX/.loader-test-prefix" ] || ! drives_declared; then
    rm -rf "$WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    run_wine wineboot -i >/dev/null 2>&1 </dev/null || fail "wineboot -i failed to make $WINEPREFIX (exit code $?)"
    # No display: windows and message boxes still work with the null graphics driver.
    run_wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1 </dev/null \
      || fail "the null graphics driver could not be set in $WINEPREFIX (exit code $?)"
    declare_drives run_wine
    "$WINESERVER" -w
    drives_declared || fail "the drives' declarations did not reach the registry of $WINEPREFIX"
    touch "$WINEPREFIX/.loader-test-prefix"
  fi
  # A persistent wineserver makes each program start cheap for the rest of the run. The
  # prefix's own processes (services and the like) are started here too, with no output:
  # started by the first test program instead, they would inherit its output pipe and keep
  # ctest waiting for it to close. Exit code 2: the server was running already.
  code=0
  "$WINESERVER" -p >/dev/null 2>&1 </dev/null || code=$?
  [ "$code" = 0 ] || [ "$code" = 2 ] || fail "the server of $WINEPREFIX did not start (exit code $code)"
  run_wine wineboot </dev/null >/dev/null 2>&1 || fail "wineboot failed in $WINEPREFIX (exit code $?)"
  # The first test program starts only once wineboot and the services it starts are done.
  python3 "$tests/wine-settle.py" "$WINEPREFIX" $((limit - ($(date +%s) - began)))
  ;;
stop)
  python3 "$tests/wine-keeper.py" release "$WINEPREFIX" "$owner" "$WINESERVER"
  ;;
*)
  echo "usage: wine-prefix.sh [--win32] start|stop PREFIXDIR [SECONDS]" >&2; exit 2 ;;
esac
