#!/bin/bash
# Run a 32-bit Windows program with Debian's 32-bit Wine through qemu-user.
#
# Usage:
#   tools/win32-wine.sh PREFIXDIR program.exe [args...]
#       Creates a 32-bit Wine prefix at PREFIXDIR if it is not there yet,
#       runs program.exe with args and exits with the program's exit code
#       (as Linux passes it on: the low 8 bits). The program's own stdout and
#       stderr are passed through; Wine's start-up output goes to /dev/null.
#   tools/win32-wine.sh --stop PREFIXDIR
#       Stops the prefix's wineserver and helper processes (and waits).
#   tools/win32-wine.sh --init PREFIXDIR
#       Only creates the prefix and starts it (stays up as below).
#
# The machine must have been prepared once with tools/win32-wine-setup.sh
# (as root).
#
# Environment:
#   W32WINE_PERSIST  seconds the prefix's wineserver and its helper processes
#                    (services, explorer, ...) stay up after the last program
#                    exits (default 60), so that the next start is fast;
#                    'inf' keeps them until --stop. A server started here must
#                    outlast the prefix's start-up, which is waited for before
#                    the program starts (a run fails if the server ends first).
#   WINE_STEP_DEADLINE  the time (seconds since the epoch) by which every step
#                    of the prefix's creation, start and stop must have ended
#                    (tests/wine-step.sh); each step also has a limit of its
#                    own. A step that waits too long ends the run with exit
#                    code 125, naming what it waited for and what of the prefix
#                    still ran. The program itself has no limit.
#   WINEDEBUG        default -all.
#   WINEDLLOVERRIDES appended to "mscoree,mshtml=;winemenubuilder.exe=d" (no
#                    Mono/Gecko prompts, no menu entries or file associations
#                    written into $HOME).
#   QEMU_RESERVED_VA passed to qemu if set (not needed with qemu >= 8).
#
# Arguments are handed to the program unchanged; Unix absolute paths work
# as arguments for most programs because / is drive Z: and the current
# directory is the caller's (on Z:).
set -u

W32_WINE=/usr/lib/wine/wine
W32_SERVER=/usr/lib/wine/wineserver64     # native; serves 32-bit clients too
MARKER=.win32-wine-ready
PERSIST=${W32WINE_PERSIST:-60}

msg() { printf 'win32-wine: %s\n' "$*" >&2; }
die() { msg "error: $*"; exit 125; }

STEP_NAME=win32-wine
STEP_EXIT=125
STEP_TESTS_DIR=$(cd "$(dirname "$0")/../tests" && pwd)
. "$STEP_TESTS_DIR/wine-step.sh"
usage() {
    sed -n '3,15p' "$0" | sed 's/^# \{0,1\}//' >&2
    exit 125
}

mode=run
case "${1:-}" in
    --stop) mode=stop; shift ;;
    --init) mode=init; shift ;;
    -h|--help|"") usage ;;
esac
[ $# -ge 1 ] || usage
[ "$mode" != run ] || [ $# -ge 2 ] || usage

PREFIX=$(realpath -m -- "$1")
shift

# ------------------------------------------------------------ environment
unset DISPLAY WAYLAND_DISPLAY WINELOADER WINESERVER
export WINEPREFIX="$PREFIX"
export WINEARCH=win32
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d${WINEDLLOVERRIDES:+;$WINEDLLOVERRIDES}"

# The server of the prefix told to end, with every process of the prefix, and waited for.
stop_server() {
    step 60 "the server of $PREFIX to take the order to end (wineserver -k)" "$W32_SERVER" -k
    must 120 "the server of $PREFIX and its processes to end (wineserver -w)" "$W32_SERVER" -w
}

if [ "$mode" = stop ]; then
    [ -d "$PREFIX" ] || exit 0
    stop_server
    exit 0
fi

case "$PERSIST" in
    inf) pflag=-p ;;
    ''|*[!0-9]*) die "W32WINE_PERSIST must be a number of seconds or 'inf'" ;;
    *) pflag=-p$PERSIST ;;
esac

if [ ! -x "$W32_WINE" ] || [ ! -x "$W32_SERVER" ]; then
    die "32-bit Wine is not installed: run tools/win32-wine-setup.sh as root"
fi
step 120 "the 32-bit Wine loader to start (wine --version)" "$W32_WINE" --version \
    || die "the 32-bit Wine loader does not start (no binfmt/qemu for i386?): run tools/win32-wine-setup.sh as root"

# ------------------------------------------------------------ the prefix
mkdir -p "$PREFIX" || die "cannot create $PREFIX"
# Serialises creation and start-up between runners using the same prefix.
exec 9>"$PREFIX/.win32-wine.lock" || die "cannot write in $PREFIX"
wait_lock=$(step_left)
[ "$wait_lock" -le 900 ] || wait_lock=900
[ "$wait_lock" -ge 1 ] && flock -w "$wait_lock" 9 \
    || die "waited $wait_lock s for the lock of $PREFIX (another run making or starting it), in vain"

reg_seed() {
    # The null graphics driver: windows and message boxes work without a
    # display. Written before the first start so that even the desktop
    # process made while creating the prefix uses it.
    printf '%s\n' 'WINE REGISTRY Version 2' \
        ';; All keys relative to REGISTRY\\User\\S-1-5-21-0-0-0-1000' '' '#arch=win32' ''
}
reg_graphics_null() {
    printf '%s\n' '[Software\\Wine\\Drivers] 1700000000' '"Graphics"="null"' ''
}

if [ ! -e "$PREFIX/$MARKER" ]; then
    if [ -f "$PREFIX/system.reg" ] && ! grep -qx '#arch=win32' "$PREFIX/system.reg"; then
        die "$PREFIX is not a 32-bit (win32) prefix"
    fi
    stop_server                          # leftovers of an interrupted creation
    if [ ! -f "$PREFIX/user.reg" ]; then
        { reg_seed; reg_graphics_null; } > "$PREFIX/user.reg"
    fi
    msg "creating 32-bit prefix $PREFIX"
    start=$(date +%s)
    must 900 "the creation of $PREFIX (wineboot -i; see: WINEDEBUG=err+all $W32_WINE wineboot -i)" \
        "$W32_WINE" wineboot -i
    # Wait until the server and every helper are gone: the registry is then
    # on disk.
    must 120 "the server of $PREFIX to end after its creation (wineserver -w)" \
        "$W32_SERVER" -w
    if [ ! -f "$PREFIX/system.reg" ] || [ ! -f "$PREFIX/drive_c/windows/system32/kernel32.dll" ]; then
        die "prefix creation failed in $PREFIX (see: WINEDEBUG=err+all $W32_WINE wineboot -i)"
    fi
    grep -qx '#arch=win32' "$PREFIX/system.reg" || die "$PREFIX was not made as a win32 prefix"
    if ! grep -A3 -F '[Software\\Wine\\Drivers]' "$PREFIX/user.reg" | grep -qx '"Graphics"="null"'; then
        # server is down, so the file may be edited
        { echo; reg_graphics_null; } >> "$PREFIX/user.reg"
    fi
    touch "$PREFIX/$MARKER"
    msg "prefix ready after $(( $(date +%s) - start )) s"
fi

# Start the server (with its persistence) and the prefix's helper processes
# with all output to /dev/null: helpers inherit the stdio of whichever
# client starts them, and would otherwise write into (and hold open) the
# caller's pipes. Exit code 2 from the server = it is already running.
# A server started here starts the prefix's own processes; wait until they have finished
# starting (wineboot and the services it starts), so that the program does not start while
# they still do.
server=0
step 60 "the server of $PREFIX to start (wineserver $pflag)" "$W32_SERVER" "$pflag" \
    || server=$?
case "$server" in
    0)  must 600 "the start of $PREFIX (wineboot)" "$W32_WINE" wineboot
        settle=$(step_left)
        [ "$settle" -le 300 ] || settle=300
        python3 "$STEP_TESTS_DIR/wine-settle.py" "$PREFIX" "$settle" 9>&- \
            || die "the prefix's processes did not finish starting" ;;
    2)  ;;
    124) exit 125 ;;
    *)  die "the server of $PREFIX did not start (exit code $server)" ;;
esac
flock -u 9
exec 9>&-

[ "$mode" = init ] && exit 0

# ------------------------------------------------------------ the program
# A program Wine cannot find makes it print a message box text on stdout
# (and exit 1): refuse early instead. Bare names (e.g. cmd) may be found in
# the prefix's system directories; Windows paths are left to Wine.
prog=$1
if [ ! -e "$prog" ]; then
    case "$prog" in
        */*) die "no such program: $prog" ;;
        *\\*|?:*) ;;
        *) found=$(find "$PREFIX/drive_c/windows/system32" "$PREFIX/drive_c/windows" \
                       -maxdepth 1 \( -iname "$prog" -o -iname "$prog.exe" \) -print -quit 2>/dev/null)
           [ -n "$found" ] || die "no such program: $prog" ;;
    esac
fi
"$W32_WINE" "$@"
exit $?
