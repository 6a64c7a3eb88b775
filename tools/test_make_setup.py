"""Self-check of the setup builder: reads back what it writes with a reader of its own.

Run: cd tools && python3 -m unittest test_make_setup   (or python3 tools/test_make_setup.py)
"""

import lzma
import os
import random
import struct
import sys
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_setup as ms  # noqa: E402

PLACEHOLDER = b"rDlPtS\xcd\xe6\xd7\x7b\x0b\x2a" + bytes(32)


def fake_loader(size=20000, at=7001):
    rnd = random.Random(5)
    body = bytearray(rnd.getrandbits(8) for _ in range(size))
    body[0:2] = b"MZ"
    body[at:at + 44] = PLACEHOLDER
    return bytes(body)


def crc(b):
    return zlib.crc32(b) & 0xFFFFFFFF


class Reader:
    """Reads a loader file the way the loader does, with none of the builder's code."""

    def __init__(self, data, table_pos):
        self.data = data
        t = data[table_pos:table_pos + 44]
        self.identifier = t[:12]
        (self.version, self.payload, self.prog_off, self.prog_size, self.prog_crc,
         self.sd_off, self.files_off, self.table_crc) = struct.unpack("<8I", t[12:])
        self.table_ok = crc(t[:40]) == self.table_crc

    def block(self, pos):
        """-> (content, is_compressed, end position); raises ValueError when damaged."""
        d = self.data
        hcrc, size, flag = struct.unpack_from("<IIB", d, pos)
        if crc(d[pos + 4:pos + 9]) != hcrc:
            raise ValueError("header crc")
        p, end, content = pos + 9, pos + 9 + size, bytearray()
        if end > len(d):
            raise ValueError("block beyond file")
        while p < end:
            if end - p <= 4:
                raise ValueError("chunk without data")
            n = min(end - p - 4, 4096)
            ccrc = struct.unpack_from("<I", d, p)[0]
            chunk = d[p + 4:p + 4 + n]
            if crc(chunk) != ccrc:
                raise ValueError("chunk crc")
            content += chunk
            p += 4 + n
        return bytes(content), flag != 0, end

    @staticmethod
    def unpack(content, compressed):
        if not compressed:
            return content
        props = content[0]
        lc, lp, pb = props % 9, (props // 9) % 5, props // 45
        dict_size = struct.unpack_from("<I", content, 1)[0]
        dec = lzma.LZMADecompressor(lzma.FORMAT_RAW, filters=[{
            "id": lzma.FILTER_LZMA1, "dict_size": dict_size, "lc": lc, "lp": lp, "pb": pb}])
        out = dec.decompress(content[5:])
        if not dec.eof or dec.unused_data:
            raise ValueError("stream does not end with its end marker at the block's end")
        return out


def undo_calls(buf):
    """The loader's direction of the call-operand transform, written out plainly."""
    b = bytearray(buf)
    i = 0
    while i < len(b) - 4:
        if b[i] in (0xE8, 0xE9):
            i += 5
            w = int.from_bytes(b[i - 4:i], "little")
            b[i - 4:i] = ((w - i) & 0xFFFFFFFF).to_bytes(4, "little")
        else:
            i += 1
    return bytes(b)


class Records:
    def __init__(self, content):
        self.c, self.p = content, 0

    def take(self, n):
        if self.p + n > len(self.c):
            raise ValueError("content ends inside a record")
        r = self.c[self.p:self.p + n]
        self.p += n
        return r

    def record(self, size, ntexts):
        texts = [self.take(struct.unpack("<I", self.take(4))[0]) for _ in range(ntexts)]
        return texts, self.take(size - 4 * ntexts)


def parse_messages(blob):
    assert blob[:64] == b"Qivo Setup Messages (5.1.11)" + bytes(36)
    count, size, comp, tcrc = struct.unpack_from("<4I", blob, 64)
    assert count == 207 and size == len(blob) and comp == size ^ 0xFFFFFFFF
    assert crc(blob[80:]) == tcrc and blob[-1] == 0
    return blob[80:-1].split(b"\0")


class BuilderTest(unittest.TestCase):
    def test_crc_and_block_match_the_published_examples(self):
        self.assertEqual(ms.crc32(b"123456789"), 0xCBF43926)
        self.assertEqual(ms.make_block(b"abc", compressed=False),
                         bytes.fromhex("0D2B0274 07000000 00 C2412435 616263"))
        self.assertEqual(ms.make_block(b"", compressed=False)[4:], bytes(5))

    def test_call_transform_examples(self):
        cases = [("E80000000000E910000000", None),
                 ("E800000000E910000000", "E805000000E91A000000"),
                 ("E8FBFFFFFF", "E800000000"),
                 ("E8E8E8E8E800", "E8EDE8E8E800"),
                 ("90E801020304", "90E807020304"),
                 ("0090E8010203", "0090E8010203"),
                 ("E8E8E8E8", "E8E8E8E8")]
        for src, want in cases:
            got = ms.convert_call_targets(bytes.fromhex(src), True)
            if want is not None:
                self.assertEqual(got.hex().upper(), want, src)
            self.assertEqual(undo_calls(got), bytes.fromhex(src), src)
        rnd = random.Random(1)
        data = bytes(rnd.choice(b"\xe8\xe9\x00\x90\xff") for _ in range(30011))
        self.assertEqual(undo_calls(ms.convert_call_targets(data)), data)
        self.assertEqual(ms.convert_call_targets(ms.convert_call_targets(data), False), data)

    def test_intact_file_reads_back(self):
        exe = fake_loader()
        rnd = random.Random(2)
        program = b"MZ" + bytes(rnd.choice(b"\xe8\xe9\x01\x02ABC") for _ in range(9000))
        r = ms.Recipe(program=program, title=b"Product X", no_question=True,
                      language_detection=1, padding=bytes(33))
        built = ms.build(exe, r)
        d, lay = built.data, built.layout
        self.assertEqual(d[:7001], exe[:7001])
        self.assertEqual(d[7045:len(exe)], exe[7045:])
        rd = Reader(d, 7001)
        self.assertTrue(rd.table_ok)
        self.assertEqual(rd.identifier, PLACEHOLDER[:12])
        self.assertEqual(rd.version, 1)
        self.assertEqual(rd.files_off, len(exe))
        self.assertEqual(d[rd.files_off:rd.sd_off], r.files_area)
        self.assertEqual(d[rd.sd_off:rd.sd_off + 64],
                         b"Qivo Setup Setup Data (5.1.10)" + bytes(34))
        self.assertEqual(rd.payload + 33, len(d))

        content, comp, end1 = rd.block(rd.sd_off + 64)
        self.assertTrue(comp)
        self.assertEqual(content[:5], bytes.fromhex("5D00002000"))
        recs = Records(Reader.unpack(content, comp))
        htexts, hfixed = recs.record(286, 27)
        self.assertEqual(htexts[0], b"Product X")
        self.assertEqual(htexts[1:], [b""] * 26)
        self.assertEqual(struct.unpack_from("<I", hfixed, 32)[0], 2)
        self.assertEqual(hfixed[168], 1)
        self.assertEqual(hfixed[172:178], b"\x01" + bytes(5))
        langs = [recs.record(64, 10) for _ in range(2)]
        self.assertEqual([l[0][0] for l in langs], [b"en", b"zh"])
        self.assertEqual([struct.unpack_from("<II", l[1]) for l in langs],
                         [(0x409, 0), (0x804, 936)])
        en, zh = parse_messages(langs[0][0][6]), parse_messages(langs[1][0][6])
        self.assertEqual(len(en), 207)
        self.assertEqual(en[149], b"The setup files are corrupted. Please obtain a new copy"
                                  b" of the program.")
        self.assertEqual(en[96], b"%1.\r\n\r\nError %2: %3")
        self.assertEqual(en[0], b"msg000")
        self.assertEqual(zh[68].decode("cp936"), "错误")
        self.assertEqual(zh[206].decode("cp936"), "消息206")
        self.assertEqual(recs.c[recs.p:], r.extra_records)

        content2, comp2, end2 = rd.block(end1)
        self.assertEqual(Reader.unpack(content2, comp2), r.block2)
        self.assertEqual(end2, rd.prog_off)
        pcontent, pcomp, pend = rd.block(rd.prog_off)
        self.assertEqual(pend, rd.payload)
        stored = Reader.unpack(pcontent, pcomp)
        self.assertNotEqual(stored, program)      # the transform did change something
        self.assertEqual(undo_calls(stored), program)
        self.assertEqual(rd.prog_size, len(program))
        self.assertEqual(rd.prog_crc, crc(program))
        self.assertEqual(lay.table["TableCrc"], rd.table_crc)

    def test_stored_blocks_and_multi_chunk(self):
        program = bytes(range(256)) * 40          # 10240 bytes: three chunks when stored
        built = ms.build(fake_loader(), ms.Recipe(
            program=program, program_compressed=False, setup_data_compressed=False))
        rd = Reader(built.data, 7001)
        content, comp, _ = rd.block(rd.prog_off)
        self.assertFalse(comp)
        self.assertEqual(built.layout.program_block_size, 9 + 10240 + 3 * 4)
        self.assertEqual(undo_calls(content), program)
        c1, comp1, _ = rd.block(rd.sd_off + 64)
        self.assertFalse(comp1)
        self.assertEqual(Records(c1).record(286, 27)[0][0], b"Qivo Test Product")

    def test_damage_options_do_what_they_say(self):
        exe = fake_loader()
        base = ms.build(exe, ms.Recipe()).data

        d = ms.build(exe, ms.Recipe(table={"FormatVersion": 2})).data
        rd = Reader(d, 7001)
        self.assertTrue(rd.table_ok)
        self.assertEqual(rd.version, 2)
        rd = Reader(ms.build(exe, ms.Recipe(table={"FormatVersion": 2},
                                            recompute_table_crc=False)).data, 7001)
        self.assertFalse(rd.table_ok)
        self.assertEqual(rd.table_crc, Reader(base, 7001).table_crc)

        ident = bytearray(PLACEHOLDER[:12])
        ident[3] ^= 1
        self.assertFalse(Reader(ms.build(exe, ms.Recipe(identifier=bytes(ident),
                                recompute_table_crc=False)).data, 7001).table_ok)
        self.assertTrue(Reader(ms.build(exe, ms.Recipe(identifier=bytes(ident))).data,
                               7001).table_ok)

        self.assertEqual(len(ms.build(exe, ms.Recipe(truncate=1)).data), len(base) - 1)
        for off, what in ((0, "header crc"), (9, "chunk crc"), (20, "chunk crc")):
            d = ms.build(exe, ms.Recipe(patches=[ms.Patch("block1", off)])).data
            rd = Reader(d, 7001)
            with self.assertRaisesRegex(ValueError, what):
                rd.block(rd.sd_off + 64)

        hlen = len(ms.header_record(ms.Recipe()))
        cut = ms.build(exe, ms.Recipe(block1_content=lambda c: c[:hlen + 100])).data
        rd = Reader(cut, 7001)
        recs = Records(Reader.unpack(rd.block(rd.sd_off + 64)[0], True))
        recs.record(286, 27)
        with self.assertRaisesRegex(ValueError, "inside a record"):
            recs.record(64, 10)

        def flip(stream):
            b = bytearray(stream)
            b[10] ^= 0x10
            return bytes(b)
        d = ms.build(exe, ms.Recipe(program_stream=flip)).data
        rd = Reader(d, 7001)
        pcontent, _, _ = rd.block(rd.prog_off)        # every CRC still right
        intact = Reader(base, 7001).block(Reader(base, 7001).prog_off)[0]
        self.assertEqual(len(pcontent), len(intact))
        self.assertEqual([i for i in range(len(intact)) if pcontent[i] != intact[i]], [10])

        lay = ms.build(exe, ms.Recipe(program_size_delta=-3, program_crc=7)).layout
        self.assertEqual((lay.table["ProgramSize"], lay.table["ProgramCrc"]),
                         (len(ms.Recipe().program) - 3, 7))

    def test_message_blob_damage(self):
        texts = ms.message_texts("en")
        good = ms.make_message_blob(texts)
        self.assertEqual(len(parse_messages(good)), 207)
        self.assertEqual(len(parse_messages(ms.make_message_blob(
            ms.message_texts("en", count=206)))), 206)
        self.assertEqual(parse_messages(ms.make_message_blob(
            ms.message_texts("zh", {152: "试 %1"}, count=208)))[152], "试 %1".encode("cp936"))
        bad = [ms.make_message_blob(texts, signature=b"qivo" + good[4:64]),
               ms.make_message_blob(texts, table_size=len(good) + 1),
               ms.make_message_blob(texts, complement=len(good)),
               ms.make_message_blob(texts, text_crc=crc(good[80:]) ^ 1),
               ms.make_message_blob(texts, last_byte=0x41)]
        for b in bad:
            with self.assertRaises(AssertionError):
                parse_messages(b)
        self.assertEqual(bad[4][-1], 0x41)
        self.assertEqual(crc(bad[4][80:]), struct.unpack_from("<I", bad[4], 76)[0])

    def test_real_loader_if_built(self):
        path = os.environ.get("LOADER_EXE") or os.path.join(
            os.path.dirname(os.path.abspath(__file__)), "..", "build", "win64", "loader.exe")
        if not os.path.exists(path):
            self.skipTest("no built loader at %s" % path)
        with open(path, "rb") as f:
            exe = f.read()
        pos = exe.find(PLACEHOLDER)
        built = ms.build(exe, ms.Recipe())
        self.assertEqual(built.layout.table_pos, pos)
        rd = Reader(built.data, pos)
        self.assertTrue(rd.table_ok)
        self.assertEqual((rd.files_off, rd.payload), (len(exe), len(built.data)))

    def test_placeholder_must_be_there_once(self):
        with self.assertRaises(ValueError):
            ms.build(b"MZ" + bytes(100), ms.Recipe())
        with self.assertRaises(ValueError):
            ms.build(fake_loader() + PLACEHOLDER, ms.Recipe())


if __name__ == "__main__":
    unittest.main()
