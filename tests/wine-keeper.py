#!/usr/bin/env python3
"""Ties a test prefix to the run that started it: one run at a time, and nothing of the prefix
left running once that run has ended, however it ended.

Usage: wine-keeper.py claim PREFIXDIR OWNER_PID WINESERVER
           Claims the prefix for the process OWNER_PID (the ctest run or the script that starts
           the prefix) and leaves a keeper process behind, which stops the prefix's server (and
           with it every process of the prefix) as soon as the owner has ended. Refused, with
           exit code 1, while the prefix belongs to another owner that still runs.
       wine-keeper.py release PREFIXDIR OWNER_PID WINESERVER
           Stops the prefix's server and its keeper, when the prefix belongs to OWNER_PID;
           a prefix of another run that still runs is left alone (exit code 0, with a message).
           Exit code 1 when the server has not ended by WINE_STEP_DEADLINE (seconds since the
           epoch; else within two minutes), after naming what still runs.

The claim is a lock on PREFIXDIR.owner, held by the keeper for as long as it runs; the file
names the owner and the keeper.
"""
import fcntl
import os
import signal
import subprocess
import sys
import time


def start_time(pid):
    """The start time of a process (to tell it from a later process of the same id), or None
    when there is no such process."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[19]
    except (OSError, IndexError):
        return None


def describe(pid):
    """The command line of a process, for messages."""
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return " ".join(a.decode("utf-8", "replace") for a in f.read().split(b"\0") if a)
    except OSError:
        return "?"


def read_owner(path):
    """(owner pid, owner start time, keeper pid) from the owner file, or None."""
    try:
        with open(path) as f:
            owner, started, keeper = f.read().split()
        return int(owner), started, int(keeper)
    except (OSError, ValueError):
        return None


def stop_server(prefix, wineserver):
    """Tells the prefix's server to end, with every process of the prefix, and waits for it,
    until WINE_STEP_DEADLINE (seconds since the epoch) or for two minutes; True once it has
    ended, else False after naming what it waited for and what of the prefix still runs."""
    env = dict(os.environ, WINEPREFIX=prefix)
    deadline = float(os.environ.get("WINE_STEP_DEADLINE") or time.time() + 120)
    for flag, what in (("-k", "to take the order to end (wineserver -k)"),
                       ("-w", "and its processes to end (wineserver -w)")):
        left = max(1.0, deadline - time.time())
        try:
            subprocess.run([wineserver, flag], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=left)
        except subprocess.TimeoutExpired:
            settle = os.path.join(os.path.dirname(os.path.abspath(__file__)), "wine-settle.py")
            running = subprocess.run([sys.executable, settle, "--list", prefix], stdout=subprocess.PIPE,
                                     universal_newlines=True).stdout.strip()
            print("wine-keeper: waited %d s for the server of %s %s, in vain; still running there: %s"
                  % (left, prefix, what, running), file=sys.stderr)
            return False
    return True


def claim(prefix, owner, wineserver):
    path = prefix + ".owner"
    owner_started = start_time(owner)
    if owner_started is None:
        sys.exit("wine-keeper: the owner %d of %s is not running" % (owner, prefix))
    fd = os.open(path, os.O_RDWR | os.O_CREAT, 0o644)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BlockingIOError:
        held = read_owner(path)
        who = "process %d (%s)" % (held[0], describe(held[0])) if held else "another run"
        print("wine-keeper: %s is in use by %s: one test run at a time per build tree"
              % (prefix, who), file=sys.stderr)
        return 1
    os.ftruncate(fd, 0)
    # The keeper: detached from the caller's session and output (ctest waits for the output
    # of its tests to close), holding the lock until it ends.
    if os.fork() > 0:
        # The caller goes on once the keeper has written the owner file.
        for _ in range(200):
            current = read_owner(path)
            if current and current[:2] == (owner, owner_started):
                return 0
            time.sleep(0.05)
        print("wine-keeper: the keeper of %s did not start" % prefix, file=sys.stderr)
        return 1
    os.setsid()
    if os.fork() > 0:
        os._exit(0)
    # The start's deadline is not the stop's: the keeper stops the prefix long after it.
    os.environ.pop("WINE_STEP_DEADLINE", None)
    null = os.open(os.devnull, os.O_RDWR)
    for std in (0, 1, 2):
        os.dup2(null, std)
    os.closerange(3, fd)
    os.closerange(fd + 1, 65536)
    os.pwrite(fd, ("%d %s %d\n" % (owner, owner_started, os.getpid())).encode(), 0)
    released = []
    signal.signal(signal.SIGTERM, lambda *_: released.append(True))
    while not released and start_time(owner) == owner_started:
        time.sleep(1)
    if not released:
        # The owner ended without stopping its prefix (an interrupted run).
        stop_server(prefix, wineserver)
    os._exit(0)


def release(prefix, owner, wineserver):
    path = prefix + ".owner"
    held = read_owner(path)
    if held and held[0] != owner and start_time(held[0]) == held[1]:
        print("wine-keeper: %s belongs to the run of process %d; left running" % (prefix, held[0]),
              file=sys.stderr)
        return 0
    stopped = stop_server(prefix, wineserver)
    if held and held[0] == owner and "wine-keeper.py claim" in describe(held[2]):
        try:
            os.kill(held[2], signal.SIGTERM)
        except ProcessLookupError:
            pass
    return 0 if stopped else 1


def main():
    if len(sys.argv) != 5 or sys.argv[1] not in ("claim", "release"):
        sys.exit(__doc__)
    action, prefix, owner, wineserver = sys.argv[1], os.path.realpath(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    return (claim if action == "claim" else release)(prefix, owner, wineserver)


if __name__ == "__main__":
    sys.exit(main())
