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
# such names into Unix ones only under a locale the C library knows. It is listed in
# /etc/locale.gen, not only compiled: every later install or upgrade of the locales package
# (the 32-bit Wine setup brings one) rebuilds the locales from that list and drops the rest.
if ! grep -qx 'zh_CN.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null; then
  echo 'zh_CN.UTF-8 UTF-8' >> /etc/locale.gen
fi
if ! locale -a 2>/dev/null | grep -qix 'zh_CN.utf8'; then
  locale-gen >/dev/null
fi
