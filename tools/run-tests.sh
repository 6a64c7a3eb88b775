#!/bin/sh
# The test command: installs what is missing (root only then), builds the presets, checks the
# shipped 32-bit executable and that the program's units include one another without a circle,
# runs it end to end under 32-bit Wine (the demo), then runs every test program on both
# architectures: the 64-bit test build under wine64, and the 32-bit test build under 32-bit
# Wine, whose end-to-end tests start the shipped loader itself.
set -eu
cd "$(dirname "$0")/.."
sh tools/install-deps.sh
bash tools/win32-wine-setup.sh
cmake --preset win32 >/dev/null
cmake --build --preset win32
python3 tools/check_product.py build/win32/loader.exe
python3 tools/check_includes.py
sh tools/demo.sh --check
cmake --preset win64 >/dev/null
cmake --build --preset win64
cmake --preset win32-tests >/dev/null
cmake --build --preset win32-tests
status=0
ctest --preset win64 || status=1
ctest --preset win32-tests || status=1
exit $status
