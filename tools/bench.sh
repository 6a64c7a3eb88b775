#!/bin/sh
# The benchmark command (not a test; nothing runs it automatically). In one run under
# wine64, with an x86_64 build made with the product's compiler settings (MinSizeRel), it
# prints side by side:
#   - extraction of a 64 MiB setup program (Wine's own DLLs) through the loader's extraction
#     step (block reader, LZMA decoder, transform, CRC check, writing the file), timed in
#     process by tools/bench/bench.cpp, against the bare LZMA decoder decoding the same
#     stream from memory (tools/bench/bare.cpp), as MB/s and as a ratio (goal: at least
#     0.90). The program file is written to /dev/shm when there is one, so that the disk's
#     write-back does not blur the figure;
#   - the start-up of the loader with a small setup program (tools/bench/program.cpp, which
#     ends at once), from starting the loader to its end, against a launcher that takes only
#     the same platform steps (tools/bench/launcher.cpp), as a ratio (goal: at most 1.10).
# The two sides of each figure alternate run by run. Each side's figure is its fastest tenth
# (the 10th percentile of its runs; the best run when there are fewer than ten): other load
# on the machine only slows runs down, and start-up times under Wine scatter widely, so a
# low percentile of many runs is steadier than the single best one. Medians are shown beside.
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
def fast(ms):  # the 10th percentile
    return sorted(ms)[len(ms) // 10]
def show(name, ms, extra=""):
    print("  %-24s %8.1f ms  (median %8.1f ms)%s" % (name, fast(ms), statistics.median(ms), extra))
mbs = lambda ms: "  %6.1f MB/s" % (size / 1e6 / (fast(ms) / 1000))
print("extraction of a %d-byte setup program (%d runs each)" % (size, len(runs["extract"])))
show("loader extraction step", runs["extract"], mbs(runs["extract"]))
show("bare LZMA decoder", runs["bare"], mbs(runs["bare"]))
print("  speed ratio              %.3f  (goal >= 0.90)" % (fast(runs["bare"]) / fast(runs["extract"])))
print("start-up with a small setup program (%d runs each)" % len(runs["a"]))
show("loader", runs["a"])
show("launcher", runs["b"])
print("  time ratio               %.3f  (goal <= 1.10)" % (fast(runs["a"]) / fast(runs["b"])))
PY
