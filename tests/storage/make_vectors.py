#!/usr/bin/env python3
"""Writes the storage tests' vectors into the directory given as the only argument.

LZMA streams come from Python's lzma module (raw LZMA1, which ends the stream with the
end marker) and CRCs from zlib, so that the reader under test shares no code with the
writer of its data.

  <name>.lzma  5 property bytes + raw LZMA1 stream; <name>.raw  its decompressed content
  <name>.blk   a block: CRC-32 of the next 5 bytes, BlockSize, IsCompressed, chunks of
               CRC-32 + up to 4096 data bytes
  crc.bin / crc.txt  random bytes and "offset length crc" lines over them
"""
import lzma
import os
import random
import struct
import sys
import zlib

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
rng = random.Random(20240611)


def put(name, data):
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)


def props_byte(lc, lp, pb):
    return (pb * 5 + lp) * 9 + lc


def lzma_stream(data, dict_size=0x200000, lc=3, lp=0, pb=2, header_dict=None):
    raw = lzma.compress(data, format=lzma.FORMAT_RAW,
                        filters=[{"id": lzma.FILTER_LZMA1, "dict_size": dict_size,
                                  "lc": lc, "lp": lp, "pb": pb}])
    # The stream must decode back with liblzma too (end marker included).
    assert lzma.decompress(raw, format=lzma.FORMAT_RAW,
                           filters=[{"id": lzma.FILTER_LZMA1, "dict_size": dict_size,
                                     "lc": lc, "lp": lp, "pb": pb}]) == data
    d = dict_size if header_dict is None else header_dict
    return bytes([props_byte(lc, lp, pb)]) + struct.pack("<I", d) + raw


def block(content, compressed_flag=0, block_size=None, chunk_crc_fix=None):
    chunks = b""
    for i in range(0, len(content), 4096):
        piece = content[i:i + 4096]
        crc = zlib.crc32(piece)
        if chunk_crc_fix is not None:
            crc = chunk_crc_fix(i // 4096, crc)
        chunks += struct.pack("<I", crc) + piece
    size = len(chunks) if block_size is None else block_size
    hdr = struct.pack("<IB", size, compressed_flag)
    return struct.pack("<I", zlib.crc32(hdr)) + hdr + chunks


def text_like(n):
    words = [b"setup", b"loader", b"block", b"chunk", b"stream", b"window", b"\r\n",
             b"language", b"message", b" ", b" ", b"0x", b"E8", b"\x00\x00"]
    parts = []
    total = 0
    while total < n:
        if rng.random() < 0.05:
            w = bytes(rng.getrandbits(8) for _ in range(rng.randint(1, 300)))
        else:
            w = rng.choice(words)
        parts.append(w)
        total += len(w)
    return b"".join(parts)[:n]


def vector(name, content, **kw):
    put(name + ".lzma", lzma_stream(content, **kw))
    put(name + ".raw", content)


# A mixed content of about 150 KB: repeats near and far, random runs.
mixed = text_like(150000)
vector("mixed", mixed)
# Matches within 4 KB and a 4096-byte dictionary: the dictionary ring wraps many times.
vector("ring4k", text_like(30000), dict_size=4096)
# Other lc/lp/pb combinations.
small = text_like(20000)
for lc, lp, pb in [(0, 4, 0), (4, 0, 4), (1, 3, 1), (0, 0, 0)]:
    vector("props_%d" % props_byte(lc, lp, pb), small, lc=lc, lp=lp, pb=pb)
# Only matches at distance 1: decodable with a 1-byte dictionary, so the header may say 0.
vector("run_a_dict0", b"a" * 5000, dict_size=4096, header_dict=0)
# Distance 2 is further back than a 1-byte dictionary reaches.
vector("abab_dict0", b"ab" * 2000, dict_size=4096, header_dict=0)
# The largest accepted dictionary (declared; the data needs far less) and one byte more.
vector("dict_max", small[:3000], dict_size=4096, header_dict=0x2000000)
vector("dict_over", small[:3000], dict_size=4096, header_dict=0x2000001)
# Second streams for a restart: the same properties as "mixed", and another work-area size.
vector("second_same", text_like(40000))
vector("second_other", text_like(40000), dict_size=0x10000)

# CRC-32 over random data: every start alignment with every short length (each way a
# buffer can begin and end around whole words), lengths around one, two and three blocks of
# the two-lane steps (4096 bytes) at several alignments, and long runs.
crc_data = bytes(rng.getrandbits(8) for _ in range(70000))
put("crc.bin", crc_data)
lines = []
spans = [(off, ln) for off in range(16) for ln in range(48)]
spans += [(off, blocks * 4096 + d) for off in (0, 1, 6, 15) for blocks in (1, 2, 3)
          for d in (-17, -16, -1, 0, 1, 15, 16, 17, 2047, 2048, 2049)]
spans += [(0, 70000), (69999, 1), (1, 4096), (3, 4095), (7, 4097), (3, 65537), (13, 65536)]
for off, ln in spans:
    lines.append("%d %d %08X" % (off, ln, zlib.crc32(crc_data[off:off + ln])))
put("crc.txt", ("\n".join(lines) + "\n").encode())

# Call operands: programs and the setup builder's transform of them (its own Python code),
# with the CRC-32 of each program. The body has opcodes behind 0 to 40 plain bytes (so that
# a scan that steps over plain bytes in groups meets an opcode at every alignment), runs of
# E8 and E9, operands made of E8/E9 bytes, and a part of random bytes dense with opcodes;
# the endings put an opcode at Size-5 (converted), at Size-4 (left alone) or several in the
# last bytes. "calls.txt" lists "name crc".
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from make_setup import convert_call_targets  # noqa: E402

body = bytearray(b"\xE8\x01\x02\x03\x04")      # an operand in the first bytes
for k in range(41):
    body += b"\x90" * k + bytes([0xE8 + k % 2]) + bytes(rng.getrandbits(8) for _ in range(4))
for k in range(1, 12):
    body += b"\xE8" * k + b"\x00" + b"\xE9" * k + b"\x00"
body += b"\xE9\xE8\xE8\xE9\xE8" * 9
for _ in range(5000):
    body.append(0xE8 + rng.getrandbits(1) if rng.random() < 0.2 else rng.getrandbits(8))
# Four plain bytes, then an opcode that the scan surely meets, so that it comes to the
# ending's plain bytes at their first byte.
body += b"\x90" * 4 + b"\xE8\x05\x06\x07\x08"
endings = {
    "calls_size5": b"\x90" * 16 + b"\xE8\x11\x22\x33\x44",
    "calls_size4": b"\x90" * 16 + b"\xE8\x11\x22\x33",
    "calls_last4": b"\x90" * 16 + b"\xE9\xE8\xE9\xE8",
    "calls_odd": b"\x90" * 7 + b"\xE9" * 2,
}
# And a program of several 4096-byte blocks: sparse opcodes as in machine code, with operands
# that straddle each block boundary and the boundaries of the 32-byte groups of the scan.
lrng = random.Random(4096)  # a generator of its own: the vectors below stay as they were
long_body = bytearray()
while len(long_body) < 5 * 4096:
    long_body += bytes(lrng.getrandbits(8) & 0x7F for _ in range(lrng.randint(0, 90)))
    long_body += bytes([0xE8 + lrng.getrandbits(1)]) + bytes(lrng.getrandbits(8) for _ in range(4))
for k in range(1, 5):
    at = k * 4096 - lrng.randint(1, 4)
    long_body[at:at + 5] = b"\xE8\x01\x02\x03\x04"
programs = [(name, bytes(body + ending)) for name, ending in endings.items()]
programs.append(("calls_long", bytes(long_body + body[:1000] + endings["calls_size5"])))
lines = []
for name, program in programs:
    put(name + ".rel", program)
    put(name + ".abs", convert_call_targets(program, True))
    lines.append("%s %08X" % (name, zlib.crc32(program)))
put("calls.txt", ("\n".join(lines) + "\n").encode())

# Blocks.
put("abc.blk", block(b"abc"))
stored = text_like(10000)
put("stored10000.raw", stored)
put("stored10000.blk", block(stored))
c4097 = bytes(rng.getrandbits(8) for _ in range(4097))
put("stored4097.raw", c4097)
put("stored4097.blk", block(c4097))
put("empty.blk", block(b""))
put("compressed.blk", block(lzma_stream(mixed), 1))
ring = open(os.path.join(out, "ring4k.lzma"), "rb").read()
put("compressed_flag2.blk", block(ring, 2))
# A stored block followed directly by a compressed one.
put("sequence.blk", block(stored) + block(ring, 1))
# Damaged blocks.
put("header_only8.blk", block(b"abc")[:8])
bad = bytearray(block(b"abc"))
bad[0] ^= 0x01
put("bad_header_crc.blk", bytes(bad))
put("size_past_end.blk", block(b"abc", block_size=8))
put("size4104.blk", block(c4097[:4100], block_size=4104)[:9 + 4104])
put("bad_chunk2.blk", block(stored, chunk_crc_fix=lambda i, c: c ^ 1 if i == 1 else c))
put("bad_chunk2_compressed.blk", block(lzma_stream(mixed), 1,
                                       chunk_crc_fix=lambda i, c: c ^ 1 if i == 1 else c))
# Only the header of a block of 0x80000000 bytes; the test makes the file that large.
put("huge_header.blk", block(b"", block_size=0x80000000))

put("stamp", b"")
