#!/bin/sh
# The start-rate command of the rig (not a test; nothing runs it automatically): counts the
# program starts that fail under wine64 when many programs start at once in brand-new
# prefixes, for each way of starting a program that the tests and the loader use
# (tools/startrate/startrate.cpp), and for the loader itself started as the tests start it.
#
# Usage: sh tools/start-rates.sh [--randomized] [--loader-only] [PREFIXES [PROBES [COUNT]]]
#                                                                          (default 3 4 100)
#   --randomized   the probes run with the kernel's address-space randomization, as the tests
#                  ran before tests/wine-env.sh took it away (the figure before that change);
#                  else they run as tests/wine-run.sh runs the test programs
#   --loader-only  every probe runs the loader file
#   Makes PREFIXES brand-new prefixes under build/start-rates (-randomized) (each started as the tests
#   start theirs), and in each runs PROBES probes at once: PROBES-1 that start the stand-in
#   COUNT times in each of the 16 ways, and one that runs a loader file COUNT times. Wine's
#   error channel of every probe is kept (probe-N.err beside its output); each failed start
#   is shown, then the rates per thousand, then every kind of line that Wine's error channel
#   wrote, with how often.
# Needs the win64 test build (cmake --preset win64 && cmake --build --preset win64).
set -eu
cd "$(dirname "$0")/.."
randomized=0
[ "${1:-}" = --randomized ] && { randomized=1; shift; }
loader_only=0
[ "${1:-}" = --loader-only ] && { loader_only=1; shift; }
prefixes=${1:-3}
probes=${2:-4}
count=${3:-100}
root=$(pwd)
build=$root/build/win64
out=$root/build/start-rates
[ "$randomized" = 0 ] || out=$out-randomized
[ -x "$build/tools/startrate.exe" ] || { echo "start-rates: build the win64 preset first" >&2; exit 2; }
rm -rf "$out"
mkdir -p "$out"
win() { printf 'Z:%s' "$1" | tr / '\\'; }
ways=""
for f in F -; do for h in H -; do for s in S -; do for a in A -; do ways="$ways $f$h$s$a"; done; done; done; done

stop_all() {
    i=0
    while [ "$i" -lt "$prefixes" ]; do
        sh tests/wine-prefix.sh stop "$out/prefix-$i" || true
        i=$((i + 1))
    done
}
trap stop_all EXIT

# The prefixes are made and started at once, as parallel test runs make theirs.
i=0
while [ "$i" -lt "$prefixes" ]; do
    sh tests/wine-prefix.sh start "$out/prefix-$i" >"$out/prefix-$i.start" 2>&1 &
    i=$((i + 1))
done
wait
start=$(date +%s)
i=0
while [ "$i" -lt "$prefixes" ]; do
    j=0
    while [ "$j" -lt "$probes" ]; do
        probe=$out/prefix-$i-probe-$j
        mkdir -p "$probe.work"
        (
            if [ "$j" -eq 0 ] || [ "$loader_only" = 1 ]; then
                set -- "$build/tools/startrate.exe" --loader "$(win "$build/fixtures/basic.exe")" "$count"
            else
                # shellcheck disable=SC2086
                set -- "$build/tools/startrate.exe" "$(win "$build/tools/standin.exe")" "$(win "$probe.work")" \
                    "$count" $ways
            fi
            if [ "$randomized" = 1 ]; then
                prefix=$out/prefix-$i program=$1
                shift
                set -- "$prefix" "$program" "$@"
                . tests/wine-env.sh
                shift
                export WINEDEBUG=+pid,err+all,fixme-all
                exec "$WINE" "$@" 2>"$probe.err"
            fi
            WINE_ERROR_LOG=$probe.err exec sh tests/wine-run.sh "$out/prefix-$i" "$@"
        ) </dev/null >"$probe.out" &
        j=$((j + 1))
    done
    i=$((i + 1))
done
wait
echo "start-rates: $prefixes prefixes, $probes probes each, $count starts per way, $([ "$randomized" = 1 ] && echo "with" || echo "without") address-space randomization, $(( $(date +%s) - start )) s"
python3 - "$out" <<'PY'
import glob, os, re, sys
out = sys.argv[1]
ways, loader = {}, [0, 0, 0]
for path in sorted(glob.glob(os.path.join(out, "*.out"))):
    for line in open(path, errors="replace"):
        m = re.match(r"way (\S+): (\d+) starts, (\d+) failed", line)
        if m:
            w = ways.setdefault(m[1], [0, 0])
            w[0] += int(m[2]); w[1] += int(m[3])
        m = re.match(r"loader: (\d+) starts, (\d+) failed; its runs: (\d+) with a failure", line)
        if m:
            loader = [a + int(b) for a, b in zip(loader, m.groups())]
        m = re.match(r"(\d\d):(\d\d):(\d\d\.\d+) (.*)", line)
        if m:
            print("%s: %s" % (os.path.basename(path), line.rstrip()))
for name, (starts, failed) in sorted(ways.items()):
    print("way %s: %6d starts, %4d failed, %.2f per thousand" % (name, starts, failed, 1000.0 * failed / max(starts, 1)))
kinds = {}
for path in sorted(glob.glob(os.path.join(out, "*.err"))):
    for line in open(path, errors="replace"):
        # "<seconds>:<pid>:<tid>:err:<channel>:<function> <text>": the kind without the numbers.
        kind = re.sub(r"^[\d.]+:[0-9a-f]+:[0-9a-f]+:", "", line.rstrip())
        kind = re.sub(r"\b(0x)?[0-9a-f]{4,}\b", "N", kind)
        kinds[kind] = kinds.get(kind, 0) + 1
for kind, n in sorted(kinds.items(), key=lambda k: -k[1]):
    print("%6d  %s" % (n, kind[:200]))
print("loader started by the probe: %d starts, %d failed; the loader's start of its program failed in %d runs"
      % tuple(loader))
PY
