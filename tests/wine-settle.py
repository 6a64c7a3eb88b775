#!/usr/bin/env python3
"""Waits until a Wine prefix has finished starting: its wineboot and every other start-up
helper have ended and its own processes (services and the like) have stopped coming and
going, so that the first test program does not start while the prefix's first processes
are still starting.

Usage: wine-settle.py PREFIXDIR [TIMEOUT_SECONDS]   (default 300)

The prefix's processes are those whose environment names it as WINEPREFIX, in any form that
resolves to the same directory (through symbolic links, say). The prefix's
server must stay up meanwhile (started with enough persistence). Exit code 0 once settled;
1 when the time ran out, after naming the processes still starting, or when the server
ended first.
"""
import os
import sys
import time

# The processes that stay for as long as the prefix's server runs.
RESIDENT = {"wineserver", "wineserver64", "services.exe", "winedevice.exe", "plugplay.exe",
            "svchost.exe", "explorer.exe", "rpcss.exe"}
# How long the set of the prefix's processes must stay the same.
QUIET_SECONDS = 3


def resolved(path, known={}):
    """A prefix's path as the system resolves it (through symbolic links), whatever form a
    process was given it in."""
    if path not in known:
        known[path] = os.path.realpath(os.fsdecode(path))
    return known[path]


def prefix_processes(prefix):
    """{pid: program name} of the processes running in the prefix (PREFIX resolved), this
    script's callers (shells and the like, which are no Wine programs) left out."""
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/environ" % entry, "rb") as f:
                named = [v[len(b"WINEPREFIX="):] for v in f.read().split(b"\0") if v.startswith(b"WINEPREFIX=")]
            if not named or resolved(named[0]) != prefix:
                continue
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                argv = [a.decode("utf-8", "replace") for a in f.read().split(b"\0") if a]
        except OSError:
            continue
        # 32-bit programs run as "qemu /usr/lib/wine/wine /usr/lib/wine/wine PROGRAM ...".
        while argv and os.path.basename(argv[0]) in ("i386-binfmt-P", "qemu-i386", "qemu-i386-static",
                                                     "wine", "wine64", "wine-preloader", "wine64-preloader"):
            argv = argv[1:]
        if not argv:
            continue
        name = argv[0].replace("\\", "/").rsplit("/", 1)[-1].lower()
        if name in ("sh", "bash", "dash", "python3", "flock", "sleep"):
            continue
        found[int(entry)] = (name + " " + " ".join(argv[1:])).strip()
    return found


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    prefix = os.path.realpath(sys.argv[1])
    timeout = float(sys.argv[2]) if len(sys.argv) > 2 else 300
    deadline = time.monotonic() + timeout
    last, since = None, time.monotonic()
    while True:
        now = prefix_processes(prefix)
        if not any(c.startswith("wineserver") for c in now.values()):
            # A server whose persistence ran out while its processes were starting: the next
            # program would start a new session, starting all over again.
            print("wine-settle: the server of %s ended while its processes were starting "
                  "(keep it up for longer)" % prefix, file=sys.stderr)
            return 1
        starting = {p: c for p, c in now.items() if c.split(" ", 1)[0] not in RESIDENT}
        if now != last:
            last, since = now, time.monotonic()
        elif not starting and time.monotonic() - since >= QUIET_SECONDS:
            return 0
        if time.monotonic() > deadline:
            waiting = starting or now
            print("wine-settle: %s still starting after %d s: %s" % (
                prefix, timeout, "; ".join("%d %s" % i for i in sorted(waiting.items()))), file=sys.stderr)
            return 1
        time.sleep(0.5)


if __name__ == "__main__":
    sys.exit(main())
