# Sourced by the test scripts: the environment of the tests' Wine prefix.
# Usage: [WINE_TEST_ARCH=win32] . wine-env.sh PREFIXDIR
# Sets WINE (the loader that runs the test programs) and WINESERVER, and defines run_wine, which
# runs a program with them as the tests run theirs. win32 is Debian's 32-bit Wine (its loader is
# an i386 program, run through qemu-user; the native 64-bit wineserver serves it), in a 32-bit
# prefix.
WINEPREFIX="$1"
case "$WINEPREFIX" in /*) ;; *) WINEPREFIX="$PWD/$WINEPREFIX" ;; esac
export WINEPREFIX
export WINEDEBUG=-all
WINE_TEST_ARCH="${WINE_TEST_ARCH:-win64}"
# No Mono or Gecko prompts; no menu entries or file associations written into $HOME.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY
if [ "$WINE_TEST_ARCH" = win32 ]; then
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

# wine64 programs run without address-space randomization (setarch -R; every process they
# start inherits it). Debian's wine64 comes without Wine's preloader, which would keep the
# addresses that Windows programs need free: its program is linked at 0x7d000000, and the
# kernel puts the C heap of each process at a random place up to 1 GiB above it, now and then
# over 0x7ffe0000, where Wine then fails to map the shared user data. That process dies while
# starting ("err:virtual:virtual_alloc_first_teb wine: failed to map the shared user data:
# c0000018"), and the program that started it gets error 1359 (about 2 starts in 10,000; see
# tools/start-rates.sh). Without randomization the heap starts right behind the program, far
# below that address. 32-bit Wine under qemu-user lays out its own address space: unchanged.
# WINE_LAUNCH is the same as a command line's start, for a program that runs another (timeout).
if [ "$WINE_TEST_ARCH" = win32 ]; then WINE_LAUNCH="$WINE"
else WINE_LAUNCH="setarch x86_64 -R $WINE"; fi
run_wine() {
  $WINE_LAUNCH "$@"
}
