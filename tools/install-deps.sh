#!/bin/sh
# Installs what a Debian 12 machine lacks to build and test the loader. Root is needed only
# when something is missing; where everything is in place, it changes nothing and runs as any
# user.
set -eu
packages="cmake ninja-build python3 g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine64 lzma-dev googletest locales"
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
# The Chinese test runs (code page 936) name files with double-byte characters: Wine turns
# such names into Unix ones only under a locale the C library knows. It is listed in
# /etc/locale.gen, not only compiled: every later install or upgrade of the locales package
# (the 32-bit Wine setup brings one) rebuilds the locales from that list and drops the rest.
listed=1
grep -qx 'zh_CN.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null || listed=0
generated=1
locale -a 2>/dev/null | grep -qix 'zh_CN.utf8' || generated=0
[ -z "$missing" ] && [ "$listed" = 1 ] && [ "$generated" = 1 ] && exit 0

if [ "$(id -u)" != 0 ]; then
  echo "install-deps: run as root once to install what is missing:${missing:+ the packages$missing}" \
    "$([ "$listed" = 1 ] && [ "$generated" = 1 ] || echo '(and the zh_CN.UTF-8 locale)')" >&2
  exit 1
fi
if [ -n "$missing" ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends $missing
fi
if ! grep -qx 'zh_CN.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null; then
  echo 'zh_CN.UTF-8 UTF-8' >> /etc/locale.gen
fi
if ! locale -a 2>/dev/null | grep -qix 'zh_CN.utf8'; then
  locale-gen >/dev/null
fi
