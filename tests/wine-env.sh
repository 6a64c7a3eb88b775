# Sourced by the test scripts: the environment of the tests' Wine prefix.
# Usage: [WINE_TEST_ARCH=win32] . wine-env.sh PREFIXDIR
# Sets WINE (the loader that runs the test programs) and WINESERVER. win32 is Debian's 32-bit
# Wine (its loader is an i386 program, run through qemu-user; the native 64-bit wineserver
# serves it), in a 32-bit prefix.
WINEPREFIX="$1"
case "$WINEPREFIX" in /*) ;; *) WINEPREFIX="$PWD/$WINEPREFIX" ;; esac
export WINEPREFIX
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
if [ "${WINE_TEST_ARCH:-win64}" = win32 ]; then
  export WINEARCH=win32
  WINE=/usr/lib/wine/wine
  WINESERVER=/usr/lib/wine/wineserver64
else
  if command -v wine64 >/dev/null 2>&1; then WINE=$(command -v wine64)
  else WINE=/usr/lib/wine/wine64; fi
  if command -v wineserver64 >/dev/null 2>&1; then WINESERVER=$(command -v wineserver64)
  elif [ -x /usr/lib/wine/wineserver64 ]; then WINESERVER=/usr/lib/wine/wineserver64
  elif [ -x /usr/lib/wine/wineserver ]; then WINESERVER=/usr/lib/wine/wineserver
  else WINESERVER=$(command -v wineserver); fi
fi
export WINE WINESERVER
