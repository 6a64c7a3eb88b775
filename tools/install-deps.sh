#!/bin/sh
# Installs what a fresh Debian 12 machine lacks to build and test the loader (as root).
set -eu
packages="cmake ninja-build python3 g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine64 lzma-dev googletest locales"
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends $missing
fi
# The Chinese test runs (code page 936) name files with double-byte characters: Wine turns
# such names into Unix ones only under a locale the C library knows.
if ! locale -a 2>/dev/null | grep -qix 'zh_CN.utf8'; then
  localedef -i zh_CN -f UTF-8 zh_CN.UTF-8
fi
