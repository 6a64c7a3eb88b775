# Sourced by the test scripts: the environment of the tests' Wine prefix.
# Usage: . wine-env.sh PREFIXDIR
WINEPREFIX="$1"
case "$WINEPREFIX" in /*) ;; *) WINEPREFIX="$PWD/$WINEPREFIX" ;; esac
export WINEPREFIX
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
if command -v wine64 >/dev/null 2>&1; then WINE64=$(command -v wine64)
else WINE64=/usr/lib/wine/wine64; fi
if command -v wineserver64 >/dev/null 2>&1; then WINESERVER=$(command -v wineserver64)
elif [ -x /usr/lib/wine/wineserver64 ]; then WINESERVER=/usr/lib/wine/wineserver64
elif [ -x /usr/lib/wine/wineserver ]; then WINESERVER=/usr/lib/wine/wineserver
else WINESERVER=$(command -v wineserver); fi
export WINE64 WINESERVER
