#!/bin/sh
# Builds the real 32-bit loader and runs a demo setup under 32-bit Wine: a sample setup
# program (the stand-in, which writes down what it was given) is put into a loader file; the
# loader verifies itself, extracts the program into a fresh temporary directory, runs it,
# serves its language request, cleans up and exits with the program's exit code.
#
# Usage: sh tools/demo.sh [--check]
#   --check  also fail unless the exit code, the program's command line and the clean-up are
#            what they must be (the test command runs it so).
set -eu
cd "$(dirname "$0")/.."
check=0
[ "${1:-}" = "--check" ] && check=1

sh tools/install-deps.sh
bash tools/win32-wine-setup.sh
cmake --preset win32 >/dev/null
cmake --build --preset win32

demo=$(pwd)/build/demo
rm -rf "$demo/tmp" "$demo/setup.exe" "$demo/program.log"
mkdir -p "$demo/tmp"
python3 tools/make_setup.py --loader build/win32/loader.exe --program build/win32/tools/standin.exe \
    --out "$demo/setup.exe" --title "Qivo Demo Product" --languages en,zh

# Wine gives its programs the prefix's own TMP and TEMP: cmd sets ours inside Wine before it
# starts the setup, so that the work directory is made where we can watch it. cmd also writes
# down the setup's exit code as Windows gives it: what Linux reports of a Wine program's own end
# is not always that (see README.md, "How the tests run").
wintmp="Z:$(printf '%s' "$demo/tmp" | tr / '\\')"
winsetup="Z:$(printf '%s' "$demo/setup.exe" | tr / '\\')"
export QV_STANDIN_LOG="$demo/program.log"
export QV_STANDIN_SCRIPT="lang:1;exit:42"
# The demo leaves nothing running: its prefix's server, kept up for the whole run, and the
# prefix's processes are stopped at the end, and the script returns only once they are gone.
trap 'bash tools/win32-wine.sh --stop "$demo/wineprefix"' EXIT
printf 'Running %s /SP- (the sample program asks for language 1, then exits with 42)\n' "$winsetup"
# The prefix is made and started first (on a fresh machine this takes the longest), then the
# setup gets ten minutes: time enough on a loaded machine, and a setup that waits for an answer
# that nobody can give (a box, under the null graphics driver) does not hold the run for ever.
W32WINE_PERSIST=inf bash tools/win32-wine.sh --init "$demo/wineprefix"
set +e
output=$(W32WINE_PERSIST=inf timeout -k 10 600 bash tools/win32-wine.sh "$demo/wineprefix" cmd /v:on /c \
    "set TMP=$wintmp&& set TEMP=$wintmp&& $winsetup /SP- /DEMO=yes& echo exit code of the setup: !ERRORLEVEL!")
status=$?
set -e
[ "$status" != 124 ] || echo "demo: the setup did not end within 600 s (a box waiting for an answer?)" >&2
code=$(printf '%s\n' "$output" | tr -d '\r' | sed -n 's/^exit code of the setup: \([0-9-]*\)$/\1/p')
[ -n "$code" ] || code="none (cmd ended with status $status before it wrote the code)"

echo "--- what the setup program wrote down"
cat "$QV_STANDIN_LOG" 2>/dev/null || echo "(nothing: it did not run)"
echo "--- left in the temporary root: $(ls -A "$demo/tmp" | wc -l) entries"
echo "--- exit code of the setup: $code"

if [ "$check" = 1 ]; then
    fail() { echo "demo check failed: $*" >&2; exit 1; }
    [ "$code" = 42 ] || fail "exit code $code, expected 42"
    python3 - "$QV_STANDIN_LOG" "$wintmp" "$winsetup" <<'PY' || fail "unexpected command line of the setup program"
import re, sys
log, tmp, setup = sys.argv[1:]
line = next(l for l in open(log, encoding="latin-1").read().splitlines() if l.startswith("cmdline="))
name = re.escape(tmp) + r"\\qv-[0-9A-V]{5}\.tmp"
want = '"%s\\\\qv-[0-9A-V]{5}\\.tmp" /SL4 \\$[1-9A-F][0-9A-F]* "%s" [0-9]+ [0-9]+ /SP- /DEMO=yes' % (name, re.escape(setup))
sys.exit(0 if re.fullmatch(want, line[len("cmdline="):]) else 1)
PY
    grep -q "^window_title=QivoSetupLdrWindow" "$QV_STANDIN_LOG" || fail "loader window not found"
    grep -q "^lang:1=0" "$QV_STANDIN_LOG" || fail "language request not answered"
    [ -z "$(ls -A "$demo/tmp")" ] || fail "the temporary root is not empty"
    echo "demo check passed"
fi
