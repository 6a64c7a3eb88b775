#!/usr/bin/env python3
"""Writes the benchmark's input files into OUTDIR (tools/bench.sh runs it).

  program.bin   the large setup program: 64 MiB of real PE content, Wine's own DLLs
                concatenated in name order (made once)
  program.lzma  its LZMA stream as the setup builder makes it, transform applied (made once)
  large.exe     LOADER carrying program.bin, no start-up question
  small.exe     LOADER carrying SMALLPROGRAM, no start-up question

Usage: make_bench_setup.py LOADER SMALLPROGRAM OUTDIR
"""
import glob
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import make_setup as ms  # noqa: E402

PROGRAM_SIZE = 64 << 20
DLL_DIRS = ["/usr/lib/x86_64-linux-gnu/wine/x86_64-windows", "/usr/lib/wine/x86_64-windows"]


def large_program():
    for d in DLL_DIRS:
        names = sorted(glob.glob(os.path.join(d, "*.dll")))
        if names:
            break
    else:
        sys.exit("no Wine DLLs found in %s" % " or ".join(DLL_DIRS))
    out = bytearray()
    for name in names:
        with open(name, "rb") as f:
            out += f.read()
        if len(out) >= PROGRAM_SIZE:
            return bytes(out[:PROGRAM_SIZE])
    sys.exit("the Wine DLLs hold less than %d bytes" % PROGRAM_SIZE)


def cached(path, make):
    if not os.path.exists(path):
        data = make()
        with open(path + ".part", "wb") as f:
            f.write(data)
        os.replace(path + ".part", path)
    with open(path, "rb") as f:
        return f.read()


def main():
    loader, small_program, out = sys.argv[1:4]
    os.makedirs(out, exist_ok=True)
    program = cached(os.path.join(out, "program.bin"), large_program)
    stream = cached(os.path.join(out, "program.lzma"),
                    lambda: ms.lzma_stream(ms.convert_call_targets(program, True)))
    with open(loader, "rb") as f:
        exe = f.read()
    with open(small_program, "rb") as f:
        small = f.read()
    large = ms.build(exe, ms.Recipe(program=program, no_question=True,
                                    program_block_raw=ms.make_block(b"", raw_stream=stream)))
    with open(os.path.join(out, "large.exe"), "wb") as f:
        f.write(large.data)
    with open(os.path.join(out, "small.exe"), "wb") as f:
        f.write(ms.build(exe, ms.Recipe(program=small, no_question=True)).data)
    print("%d %d" % (PROGRAM_SIZE, len(stream)))


if __name__ == "__main__":
    main()
