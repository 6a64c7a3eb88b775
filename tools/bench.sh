#!/bin/sh
# The benchmark command (not a test; nothing runs it automatically). In one run under
# wine64, with an x86_64 build made with the product's compiler settings (MinSizeRel), it
# prints side by side:
#   - extraction of a 64 MiB setup program (Wine's own DLLs): what a loader run does from the
#     work directory's creation through the program's second check (the directory made and
#     held, its final path and, the token being elevated under wine64, the checks of its drive
#     and its volume; the program's name; the extraction step: block reader, LZMA decoder, transform, CRC
#     check, writing the file; the second check: the program opened again, read whole for its
#     size and CRC-32, its final path read, opened by that path and compared), timed in process
#     by tools/bench/bench.cpp, the clean-up untimed after each run, against the bare LZMA
#     decoder decoding the same stream from memory into one fresh buffer
#     (tools/bench/bare.cpp), as MB/s and as a ratio (goal: at least 0.90). The temporary root
#     is a folder in /dev/shm when there is one (Z:\dev\shm under Wine, a drive that Wine does
#     not report as remote), so that the disk's write-back does not blur the figure;
#   - the start-up of the loader with a small setup program (tools/bench/program.cpp, which
#     ends at once), from starting the loader to its end, against a launcher that takes only
#     the same platform steps (tools/bench/launcher.cpp), as a ratio (goal: at most 1.10).
# Extraction: each of the ROUNDS rounds runs the loader's side twice in one process, then the
# bare decoder twice in another, so that the sides alternate in pairs (2 x ROUNDS runs each).
# Start-up: the two sides alternate run by run, 30 x ROUNDS runs each after one untimed run of
# each. Each side's figure is the run at place len // 10 of its runs sorted by time, counted
# from 0: other load on the machine only slows runs down, and start-up times under Wine scatter
# widely. With the default 4 rounds that is the fastest of the 8 extraction runs of each side
# (fewer than 10 runs), and the 13th fastest of the 120 start-up runs of each side (the 10th
# percentile). Medians are shown beside.
#
# Usage: sh tools/bench.sh [ROUNDS]     (default 4)
set -eu
cd "$(dirname "$0")/.."
rounds=${1:-4}
root=$(pwd)
build=$root/build/bench
data=$build/data
prefix=$build/wineprefix

cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-x86_64-mingw.cmake" \
    -DCMAKE_BUILD_TYPE=MinSizeRel -DLOADER_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target loader bench bench_bare bench_launcher bench_program >/dev/null
sizes=$(python3 tools/bench/make_bench_setup.py "$build/loader.exe" "$build/tools/bench/bench_program.exe" "$data")
size=${sizes% *}

outdir=$build/out
[ -d /dev/shm ] && outdir=/dev/shm/qv-bench-$$
mkdir -p "$outdir"
sh tests/wine-prefix.sh start "$prefix"
trap 'sh tests/wine-prefix.sh stop "$prefix"; rm -rf "$outdir"' EXIT
set -- "$prefix"
. tests/wine-env.sh
win() { printf 'Z:%s' "$1" | tr / '\\'; }

out=$build/bench.log
: >"$out"
i=0
while [ "$i" -lt "$rounds" ]; do
    run_wine "$build/tools/bench/bench.exe" extract "$(win "$data/large.exe")" "$(win "$outdir")" 2 \
        </dev/null >>"$out"
    run_wine "$build/tools/bench/bench_bare.exe" "$(win "$data/program.lzma")" "$size" 2 </dev/null >>"$out"
    i=$((i + 1))
done
run_wine "$build/tools/bench/bench.exe" start $((rounds * 30)) "\"$(win "$data/small.exe")\"" \
    "\"$(win "$build/tools/bench/bench_launcher.exe")\" \"$(win "$build/tools/bench/bench_program.exe")\"" \
    </dev/null >>"$out"

python3 - "$out" "$size" <<'PY'
import statistics, sys
runs = {}
for line in open(sys.argv[1]):
    k, v = line.split()
    runs.setdefault(k, []).append(float(v))
size = int(sys.argv[2])
def fast(ms):  # place len // 10 of the sorted runs: the fastest of fewer than 10
    return sorted(ms)[len(ms) // 10]
def show(name, ms, extra=""):
    print("  %-24s %8.1f ms  (median %8.1f ms)%s" % (name, fast(ms), statistics.median(ms), extra))
mbs = lambda ms: "  %6.1f MB/s" % (size / 1e6 / (fast(ms) / 1000))
print("extraction of a %d-byte setup program (%d runs each)" % (size, len(runs["extract"])))
show("loader, workdir to check", runs["extract"], mbs(runs["extract"]))
show("bare LZMA decoder", runs["bare"], mbs(runs["bare"]))
print("  speed ratio              %.3f  (goal >= 0.90)" % (fast(runs["bare"]) / fast(runs["extract"])))
print("start-up with a small setup program (%d runs each)" % len(runs["a"]))
show("loader", runs["a"])
show("launcher", runs["b"])
print("  time ratio               %.3f  (goal <= 1.10)" % (fast(runs["a"]) / fast(runs["b"])))
PY
