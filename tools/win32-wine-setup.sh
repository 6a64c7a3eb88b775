#!/bin/bash
# Make this Debian 12 (amd64) machine able to run 32-bit Windows programs
# with Debian's 32-bit Wine through qemu-user (the kernel here cannot run
# 32-bit x86 Linux binaries natively).
#
# Idempotent; runs non-interactively (CI: no stdin, no systemd). Root is
# needed only when something is missing: where everything is in place it
# changes nothing and runs as any user.
#   1. mounts binfmt_misc if it is not mounted
#   2. installs qemu-user (static build) from Debian's bookworm-backports
#   3. registers it for i386 ELF binaries (Debian registers no i386 handler
#      on amd64 itself)
#   4. dpkg --add-architecture i386; installs wine32:i386 (+ wine64/wine at
#      the same version, so the 64-bit path keeps working)
#   5. self test: the 32-bit Wine loader starts through qemu
#
# Why qemu from bookworm-backports and not bookworm's qemu-user-static 7.2:
# qemu 7.2 ignores MAP_FIXED_NOREPLACE, so the 32-bit Wine loader's address
# space reservation degenerates into ~50,000 mmap/munmap probes of ~4 ms each:
# every 32-bit Wine process then needs 1-2 minutes of CPU just to start, and
# creating a prefix takes over 15 minutes. With qemu 10 a program starts in
# a few seconds and a prefix is made in about half a minute.
#
# Usage: tools/win32-wine-setup.sh [--check]
#   --check   only report whether everything is in place (exit 0 = ready)
set -euo pipefail

log() { printf 'win32-wine-setup: %s\n' "$*" >&2; }
die() { log "error: $*"; exit 1; }

CHECK_ONLY=0
case "${1:-}" in
    --check) CHECK_ONLY=1 ;;
    "") ;;
    *) die "usage: $0 [--check]" ;;
esac

BPO_SUITE=bookworm-backports
BPO_LIST=/etc/apt/sources.list.d/win32-wine-bookworm-backports.list
QEMU_BIN=/usr/bin/qemu-i386
# Debian's qemu-user ships this name for binfmt use: qemu started under it
# knows that binfmt_misc preserved argv[0] (flag P).
QEMU_INTERP=/usr/libexec/qemu-binfmt/i386-binfmt-P
QEMU_MIN_MAJOR=8
BINFMT_DIR=/proc/sys/fs/binfmt_misc
BINFMT_NAME=qemu-i386
# i386 ELF executables and shared objects (same magic/mask as qemu's own
# binfmt.d/qemu-i386.conf).
I386_MAGIC='\x7f\x45\x4c\x46\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
I386_MASK='\xff\xff\xff\xff\xff\xfe\xfe\xfc\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
# O: pass an open fd of the binary, P: keep argv[0], F: open the interpreter
# now (keeps working in other mount namespaces and chroots).
BINFMT_FLAGS=OPF

# ---------------------------------------------------------------- checks
have_i386_arch() { dpkg --print-foreign-architectures | grep -qx i386; }
pkg_ok() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
qemu_major() {
    [ -x "$QEMU_BIN" ] || { echo 0; return; }
    "$QEMU_BIN" --version 2>/dev/null | sed -n 's/^qemu-i386 version \([0-9]*\)\..*/\1/p' | head -n1
}
qemu_ok() {
    local m
    m=$(qemu_major)
    [ -n "$m" ] && [ "$m" -ge "$QEMU_MIN_MAJOR" ] && [ -x "$QEMU_INTERP" ]
}
wine_ok() {
    pkg_ok wine32:i386 && pkg_ok wine64 && pkg_ok wine && [ -x /usr/lib/wine/wine ] \
        && [ -x /usr/lib/wine/wine64 ] && [ -x /usr/lib/wine/wineserver64 ]
}
binfmt_mounted() { [ -e "$BINFMT_DIR/register" ]; }
# Entries (names) that match i386 ELF executables, whatever their interpreter.
binfmt_i386_entries() {
    local f
    binfmt_mounted || return 0
    for f in "$BINFMT_DIR"/*; do
        case "${f##*/}" in register|status) continue ;; esac
        [ -f "$f" ] || continue
        # magic as the kernel shows it: ELF, 32-bit, machine x86 (0x0003)
        if grep -Eq '^magic 7f454c4601[0-9a-f]{22}02000300' "$f"; then
            echo "${f##*/}"
        fi
    done
}
entry_is_ours() {
    local f="$BINFMT_DIR/$1"
    grep -qx enabled "$f" && grep -qx "interpreter $QEMU_INTERP" "$f"
}
binfmt_ok() {
    local e found=0
    for e in $(binfmt_i386_entries); do
        if entry_is_ours "$e"; then found=1
        elif grep -qx enabled "$BINFMT_DIR/$e"; then return 1   # another handler may win
        fi
    done
    [ "$found" = 1 ]
}

# Says what is not in place (nothing when all is), and fails when anything is not.
check_all() {
    local ok=1
    binfmt_mounted || { log "binfmt_misc is not mounted"; ok=0; }
    binfmt_mounted && [ "$(cat "$BINFMT_DIR/status")" != enabled ] && { log "binfmt_misc is disabled"; ok=0; }
    have_i386_arch || { log "i386 architecture not enabled"; ok=0; }
    qemu_ok || { log "qemu-user >= $QEMU_MIN_MAJOR missing (have: $(qemu_major))"; ok=0; }
    wine_ok || { log "wine32:i386 / wine64 / wine missing"; ok=0; }
    binfmt_ok || { log "i386 ELF is not handled (only) by $QEMU_INTERP"; ok=0; }
    [ "$ok" = 1 ]
}

if [ "$CHECK_ONLY" = 1 ]; then
    check_all || exit 1
    log "ready"
    exit 0
fi

if check_all 2>/dev/null; then
    out=$(/usr/lib/wine/wine --version 2>&1) || die "32-bit wine loader does not start through qemu: $out"
    log "ok: everything in place; $out runs through $("$QEMU_BIN" --version | head -n1)"
    exit 0
fi
[ "$(id -u)" = 0 ] || { check_all || true; die "run as root once to set up what is missing (above)"; }

export DEBIAN_FRONTEND=noninteractive
APT_OPTS=(-y -q -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold
          -o APT::Install-Recommends=false)

# ---------------------------------------------------------- 1. binfmt_misc
if ! binfmt_mounted; then
    log "mounting binfmt_misc at $BINFMT_DIR"
    mount -t binfmt_misc binfmt_misc "$BINFMT_DIR" \
        || die "cannot mount binfmt_misc (kernel module missing or not allowed here)"
fi
if [ "$(cat "$BINFMT_DIR/status")" != enabled ]; then
    echo 1 > "$BINFMT_DIR/status"
fi

# --------------------------------------------------------------- 2. qemu
# The archive the machine already installs its release from (the backports suite lives
# there too): the URI of its "bookworm" entry in the deb822 or the one-line sources.
release_archive_uri() {
    local uri
    uri=$(awk '
        /^URIs:/   { uri = $2 }
        /^Suites:/ { for (i = 2; i <= NF; i++) if ($i == "bookworm") { print uri; exit } }
        /^$/       { uri = "" }' /etc/apt/sources.list.d/*.sources 2>/dev/null | head -n1)
    if [ -z "$uri" ]; then
        uri=$(awk '$1 == "deb" { for (i = 2; i < NF; i++) if ($i ~ /^[a-z+]+:\/\// && $(i + 1) == "bookworm") { print $i; exit } }' \
            /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null | head -n1)
    fi
    printf '%s\n' "$uri"
}

need_update=0
if ! grep -Rqs "$BPO_SUITE" /etc/apt/sources.list /etc/apt/sources.list.d/; then
    archive=$(release_archive_uri)
    [ -n "$archive" ] || die "no apt source for bookworm found to take the $BPO_SUITE suite from"
    log "adding $BPO_SUITE to apt sources ($BPO_LIST)"
    echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $archive $BPO_SUITE main" \
        > "$BPO_LIST"
    need_update=1
fi
if ! have_i386_arch; then
    log "adding i386 architecture"
    dpkg --add-architecture i386
    need_update=1
fi
if ! qemu_ok || ! wine_ok; then
    if [ "$need_update" = 1 ] \
        || ! apt-cache policy qemu-user 2>/dev/null | grep -q "$BPO_SUITE" \
        || ! apt-cache show wine32:i386 >/dev/null 2>&1; then
        log "apt-get update"
        apt-get update -q </dev/null
    fi
fi

if ! qemu_ok; then
    log "installing qemu-user from $BPO_SUITE"
    # bookworm's qemu-user-static (7.2) conflicts with it and is too slow
    # for Wine (see above): remove it in the same transaction.
    remove=()
    pkg_ok qemu-user-static && remove+=(qemu-user-static-)
    pkg_ok qemu-user-binfmt && remove+=(qemu-user-binfmt-)
    apt-get install "${APT_OPTS[@]}" "qemu-user/$BPO_SUITE" "${remove[@]}" </dev/null
    qemu_ok || die "qemu-user >= $QEMU_MIN_MAJOR still missing after install"
fi

# ----------------------------------------------------------- 3. registration
if binfmt_ok; then
    log "i386 ELF already handled by $QEMU_INTERP"
else
    for e in $(binfmt_i386_entries); do
        log "removing binfmt entry $e ($(sed -n 's/^interpreter //p' "$BINFMT_DIR/$e"))"
        echo -1 > "$BINFMT_DIR/$e"
    done
    log "registering $QEMU_INTERP for i386 ELF (flags $BINFMT_FLAGS)"
    printf ':%s:M::%s:%s:%s:%s\n' "$BINFMT_NAME" "$I386_MAGIC" "$I386_MASK" \
        "$QEMU_INTERP" "$BINFMT_FLAGS" > "$BINFMT_DIR/register"
    binfmt_ok || die "binfmt registration did not take"
fi

# --------------------------------------------------------------- 4. wine32
# Installed after the registration so that i386 maintainer scripts (e.g.
# libglib2.0-0:i386 running its own helpers) can already run.
if ! wine_ok; then
    log "installing wine32:i386 wine64 wine"
    # No Recommends: they pull in sound, GL, X and printing stacks for both
    # architectures; none is needed with the null graphics driver.
    apt-get install "${APT_OPTS[@]}" wine32:i386 libwine:i386 wine64 wine </dev/null
    wine_ok || die "wine packages still missing after install"
fi

# ------------------------------------------------------------ 5. self test
# /usr/lib/wine/wine is an i386 ELF: this runs it through binfmt + qemu.
if ! out=$(/usr/lib/wine/wine --version 2>&1); then
    die "32-bit wine loader does not start through qemu: $out"
fi
log "ok: $out runs through $("$QEMU_BIN" --version | head -n1)"
