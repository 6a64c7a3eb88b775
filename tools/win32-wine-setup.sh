#!/bin/bash
# Make this Debian 12 (amd64) machine able to run 32-bit Windows programs
# with Debian's 32-bit Wine through qemu-user (the kernel here cannot run
# 32-bit x86 Linux binaries natively).
#
# Idempotent; runs non-interactively as root (CI: no stdin, no systemd).
#   - dpkg --add-architecture i386 (+ apt-get update when needed)
#   - apt-get install wine32:i386 qemu-user-static (+ wine64/wine so the
#     64-bit path keeps working and both loaders are the same version)
#   - mounts binfmt_misc if needed and registers qemu-i386-static for i386
#     ELF binaries (flag F, so it keeps working inside new mount namespaces)
#   - optional self test: run a 32-bit ELF through the registration
#
# Usage: tools/win32-wine-setup.sh [--check]
#   --check   only report whether everything is in place (exit 0 = ready)
set -euo pipefail

log() { printf 'win32-wine-setup: %s\n' "$*" >&2; }
die() { log "error: $*"; exit 1; }

CHECK_ONLY=0
[ "${1:-}" = "--check" ] && CHECK_ONLY=1

QEMU=/usr/bin/qemu-i386-static
BINFMT_DIR=/proc/sys/fs/binfmt_misc
# i386 ELF executables (ET_EXEC and ET_DYN), the same magic/mask that
# qemu's own qemu-binfmt-conf.sh uses for "i386".
I386_MAGIC='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
I386_MASK='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'

# ---------------------------------------------------------------- checks
have_i386_arch() { dpkg --print-foreign-architectures | grep -qx i386; }
pkg_ok() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
packages_ok() {
    pkg_ok wine32:i386 && pkg_ok qemu-user-static && pkg_ok wine64 && pkg_ok wine \
        && [ -x /usr/lib/wine/wine ] && [ -x "$QEMU" ]
}
binfmt_mounted() { [ -e "$BINFMT_DIR/register" ]; }
# Any enabled entry that handles i386 ELF with a qemu-i386 interpreter counts.
binfmt_i386_entry() {
    local f
    binfmt_mounted || return 1
    for f in "$BINFMT_DIR"/*; do
        case "$(basename "$f")" in register|status) continue ;; esac
        [ -f "$f" ] || continue
        if grep -qx 'enabled' "$f" && grep -Eq '^interpreter .*/qemu-i386(-static)?$' "$f"; then
            echo "$f"; return 0
        fi
    done
    return 1
}

if [ "$CHECK_ONLY" = 1 ]; then
    ok=1
    have_i386_arch || { log "i386 architecture not enabled"; ok=0; }
    packages_ok || { log "packages missing (wine32:i386 / qemu-user-static / wine64 / wine)"; ok=0; }
    binfmt_i386_entry >/dev/null || { log "no binfmt_misc entry for i386 ELF -> qemu-i386"; ok=0; }
    [ "$ok" = 1 ] && { log "ready"; exit 0; }
    exit 1
fi

[ "$(id -u)" = 0 ] || die "must run as root"

export DEBIAN_FRONTEND=noninteractive
APT_OPTS=(-y -q -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold)

# ---------------------------------------------------------- 1. binfmt_misc
if ! binfmt_mounted; then
    log "mounting binfmt_misc at $BINFMT_DIR"
    mount -t binfmt_misc binfmt_misc "$BINFMT_DIR" \
        || die "cannot mount binfmt_misc (kernel module missing or not allowed here)"
fi
if [ -e "$BINFMT_DIR/status" ] && [ "$(cat "$BINFMT_DIR/status")" != enabled ]; then
    echo 1 > "$BINFMT_DIR/status"
fi

apt_update_done=0
apt_update() {
    [ "$apt_update_done" = 1 ] && return 0
    log "apt-get update"
    apt-get update -q </dev/null
    apt_update_done=1
}

# ------------------------------------------------------ 2. qemu-user-static
# Installed and registered before any i386 package, so that i386 maintainer
# scripts (e.g. libglib2.0-0:i386 running its own helpers) can already run.
if ! pkg_ok qemu-user-static || [ ! -x "$QEMU" ]; then
    apt-cache show qemu-user-static >/dev/null 2>&1 || apt_update
    log "installing qemu-user-static"
    apt-get install "${APT_OPTS[@]}" --no-install-recommends qemu-user-static </dev/null
fi

# Debian's qemu-user-static registers no i386 handler on amd64 (it treats
# i386 as native), so do it here unless something already handles it.
if entry=$(binfmt_i386_entry); then
    log "i386 ELF already handled by binfmt entry $(basename "$entry")"
else
    name=qemu-i386
    if [ -e "$BINFMT_DIR/$name" ]; then
        # Present but disabled, or pointing at something else: replace it.
        log "replacing existing binfmt entry $name"
        echo -1 > "$BINFMT_DIR/$name"
    fi
    log "registering $QEMU for i386 ELF (flags OCF)"
    # O: pass the open file (works for unreadable binaries), C: credentials
    # from the binary, F: interpreter opened now (survives chroot/namespaces)
    printf ':%s:M::%s:%s:%s:OCF\n' "$name" "$I386_MAGIC" "$I386_MASK" "$QEMU" \
        > "$BINFMT_DIR/register"
    binfmt_i386_entry >/dev/null || die "registration did not take"
fi
# qemu must reserve most of the 32-bit address space up front, or Wine
# cannot map its shared memory at the addresses it wants.
export QEMU_RESERVED_VA=0xf7000000

# --------------------------------------------------------------- 3. wine32
if ! have_i386_arch; then
    log "adding i386 architecture"
    dpkg --add-architecture i386
    apt_update_done=0
    apt_update
fi
if ! packages_ok; then
    apt-cache show wine32:i386 >/dev/null 2>&1 || apt_update
    log "installing wine32:i386 wine64 wine"
    # Recommends are skipped on purpose: they pull in sound, GL, X and
    # printing stacks for both architectures; none is needed with the null
    # graphics driver. wine64 is kept at the same version as wine32 (they
    # share /usr/lib/wine and the 'wine' package's wrappers).
    apt-get install "${APT_OPTS[@]}" --no-install-recommends \
        wine32:i386 libwine:i386 wine64 wine </dev/null
fi
packages_ok || die "packages still missing after install"

# ------------------------------------------------------------ 4. self test
# /usr/lib/wine/wine is an i386 ELF: if binfmt works it prints its usage.
if ! out=$(QEMU_RESERVED_VA=0xf7000000 /usr/lib/wine/wine --version 2>&1); then
    die "32-bit wine loader does not start through qemu: $out"
fi
log "ok: 32-bit loader runs through qemu ($out)"
