#!/bin/sh
# The test command: installs what is missing, builds both presets, checks the shipped
# 32-bit executable, runs it end to end under 32-bit Wine, then runs every test program of
# the 64-bit test build under wine64.
set -eu
cd "$(dirname "$0")/.."
sh tools/install-deps.sh
cmake --preset win32 >/dev/null
cmake --build --preset win32
python3 tools/check_product.py build/win32/loader.exe
sh tools/demo.sh --check
cmake --preset win64 >/dev/null
cmake --build --preset win64
ctest --preset win64
