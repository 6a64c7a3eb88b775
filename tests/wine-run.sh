#!/bin/sh
# Runs a 64-bit Windows test program in the tests' Wine prefix.
# Usage: wine-run.sh PREFIXDIR program.exe [args...]
prefix="$1"
# dash passes no arguments to ".": wine-env.sh reads the prefix from our own $1.
. "$(dirname "$0")/wine-env.sh" "$prefix"
shift
exec "$WINE64" "$@"
