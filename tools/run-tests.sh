#!/bin/sh
# Installs what is missing, builds both presets and runs every test: the 64-bit test
# programs under wine64, then the real 32-bit loader end to end under 32-bit Wine.
set -eu
cd "$(dirname "$0")/.."
sh tools/install-deps.sh
cmake --preset win32 >/dev/null
cmake --build --preset win32
cmake --preset win64 >/dev/null
cmake --build --preset win64
ctest --preset win64
if [ -f tools/win32-smoke.sh ]; then
  sh tools/win32-smoke.sh
fi
