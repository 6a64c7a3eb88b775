#!/bin/sh
# Runs a Windows test program in the tests' Wine prefix.
# Usage: wine-run.sh [--win32] PREFIXDIR program.exe [args...]
#   --win32  a 32-bit program in a 32-bit prefix (default: a 64-bit one under wine64)
#
# Wine's error channel is on (WINEDEBUG=+pid,err+all,fixme-all) for the program and every
# process it starts, and goes to a file of the program's own, named to it in WINE_ERROR_LOG
# (a Unix path), from which a test takes the lines that one run wrote, to show them beside
# that run's failure. When the program fails the whole file follows its output; then, or when
# it passes, the file is removed. A WINE_ERROR_LOG given by the caller is used and kept.
WINE_TEST_ARCH=win64
[ "$1" = --win32 ] && { WINE_TEST_ARCH=win32; shift; }
prefix="$1"
# dash passes no arguments to ".": wine-env.sh reads the prefix from our own $1.
. "$(dirname "$0")/wine-env.sh" "$prefix"
shift
export WINEDEBUG=+pid,err+all,fixme-all
keep=1
if [ -z "${WINE_ERROR_LOG:-}" ]; then
  keep=0
  mkdir -p "$WINEPREFIX.logs"
  WINE_ERROR_LOG=$(mktemp "$WINEPREFIX.logs/$(basename "$1" .exe).XXXXXX") || exit 125
fi
export WINE_ERROR_LOG
run_wine "$@" 2>>"$WINE_ERROR_LOG"
status=$?
if [ "$status" -ne 0 ] && [ -s "$WINE_ERROR_LOG" ]; then
  echo "--- what Wine's error channel got from $(basename "$1") and the processes it started:" >&2
  cat "$WINE_ERROR_LOG" >&2
fi
[ "$keep" = 1 ] || rm -f "$WINE_ERROR_LOG"
exit "$status"
