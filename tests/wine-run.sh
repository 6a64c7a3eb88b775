#!/bin/sh
# Runs a Windows test program in the tests' Wine prefix.
# Usage: wine-run.sh [--win32] PREFIXDIR program.exe [args...]
#   --win32  a 32-bit program in a 32-bit prefix (default: a 64-bit one under wine64)
WINE_TEST_ARCH=win64
[ "$1" = --win32 ] && { WINE_TEST_ARCH=win32; shift; }
prefix="$1"
# dash passes no arguments to ".": wine-env.sh reads the prefix from our own $1.
. "$(dirname "$0")/wine-env.sh" "$prefix"
shift
exec "$WINE" "$@"
