#!/usr/bin/env python3
"""Waits until a Wine prefix has finished starting: its wineboot and every other start-up
helper have ended and its own processes (services and the like) have stopped coming and
going, so that the first test program does not start while the prefix's first processes
are still starting.

Usage: wine-settle.py PREFIXDIR [TIMEOUT_SECONDS]   (default 300)
       wine-settle.py --list PREFIXDIR
           names the prefix's processes, with how long each has run and its state, and exits
           (what a step that waited too long shows of the prefix)

The prefix's processes are the Wine programs and the Wine server (by the executable they run)
whose environment names it as WINEPREFIX, in any form that resolves to the same directory
(through symbolic links, say). The prefix's server must stay up meanwhile (started with enough
persistence). Exit code 0 once settled;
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


# What runs Wine's processes: its loaders (32-bit ones through qemu) and its server.
WINE_EXECUTABLES = ("wine", "wine64", "wine-preloader", "wine64-preloader", "wineserver", "wineserver64")


def runs_wine(pid):
    """Whether the process is a Wine program or server, by the executable it runs: the other
    processes that name the prefix (the scripts that start it, timeout, a shell of the user's)
    are not the prefix's."""
    try:
        exe = os.path.basename(os.readlink("/proc/%d/exe" % pid)).split(" ", 1)[0]
    except OSError:
        return False
    return exe in WINE_EXECUTABLES or exe.startswith("qemu-i386") or exe.startswith("i386-binfmt")


def prefix_processes(prefix):
    """{pid: program name} of the Wine processes running in the prefix (PREFIX resolved)."""
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/environ" % entry, "rb") as f:
                named = [v[len(b"WINEPREFIX="):] for v in f.read().split(b"\0") if v.startswith(b"WINEPREFIX=")]
            if not named or resolved(named[0]) != prefix or not runs_wine(int(entry)):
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
        found[int(entry)] = (name + " " + " ".join(argv[1:])).strip()
    return found


def describe(processes):
    """The processes as "pid name (running N s, state S)", one after the other."""
    now = time.time()
    try:
        with open("/proc/uptime") as f:
            boot = now - float(f.read().split()[0])
        ticks = os.sysconf("SC_CLK_TCK")
    except (OSError, ValueError):
        boot, ticks = None, None
    parts = []
    for pid, name in sorted(processes.items()):
        detail = ""
        try:
            with open("/proc/%d/stat" % pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            if boot is not None:
                detail = " (running %d s, state %s)" % (now - boot - int(fields[19]) / ticks, fields[0])
        except (OSError, IndexError, ValueError):
            pass
        parts.append("%d %s%s" % (pid, name, detail))
    return "; ".join(parts) if parts else "nothing"


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    if sys.argv[1] == "--list":
        if len(sys.argv) != 3:
            sys.exit(__doc__)
        print(describe(prefix_processes(os.path.realpath(sys.argv[2]))))
        return 0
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
            print("wine-settle: %s still starting after %d s: %s" % (prefix, timeout, describe(waiting)),
                  file=sys.stderr)
            return 1
        time.sleep(0.5)


if __name__ == "__main__":
    sys.exit(main())
