#!/bin/sh
# Installs what a fresh Debian 12 machine lacks to build and test the loader (as root).
set -eu
packages="cmake ninja-build python3 g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine64 lzma-dev googletest"
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends $missing
fi
