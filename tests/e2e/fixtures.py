#!/usr/bin/env python3
"""Writes the loader files that the end-to-end tests run, with the stand-in inside.

    python3 tests/e2e/fixtures.py --loader build/win64/loader.exe \
        --standin build/win64/tools/standin.exe --out-dir build/win64/fixtures [--stamp F]

For each fixture NAME it writes NAME.exe and NAME.json (the layout: every offset and the
offset-table fields as written, for tests that check the stand-in's command line).
A fixture is a function below that returns a make_setup.Recipe, registered with @fixture.
"""

import argparse
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
import make_setup as ms  # noqa: E402

FIXTURES = {}     # name -> (recipe function, loader variant)
LOADERS = {}      # loader variant -> executable bytes ("default": --loader)


def fixture(name, loader="default"):
    def register(fn):
        FIXTURES[name] = (fn, loader)
        return fn
    return register


# ---------------------------------------------------------------------------------------
# Intact files

def entry_language(index, lang_id, code_page=0, **kw):
    """A language whose question caption (message 148) reads "entry<index>"."""
    return ms.english(key=b"k%d" % index, lang_id=lang_id, code_page=code_page,
                      message_overrides={148: "entry%d" % index}, **kw)


@fixture("basic")
def basic(standin):
    """English and Chinese, the start-up question asked, the stand-in inside."""
    return ms.Recipe(program=standin, title=b"Qivo Test Product",
                     languages=[ms.english(), ms.chinese()])


@fixture("noquestion")
def noquestion(standin):
    return ms.Recipe(program=standin, no_question=True)


@fixture("exact")
def exact(standin):
    """Exactly PayloadSize bytes long."""
    return ms.Recipe(program=standin)


@fixture("longer")
def longer(standin):
    """Bytes behind PayloadSize, as a builder padding the last section leaves them."""
    return ms.Recipe(program=standin, padding=bytes(512))


@fixture("ident_changed_crc")
def ident_changed_crc(standin):
    """An Identifier byte changed and TableCrc recomputed: the Identifier is not compared."""
    return ms.Recipe(program=standin, identifier=ms.IDENTIFIER[:11] + b"\x00")


@fixture("block1_stored")
def block1_stored(standin):
    return ms.Recipe(program=standin, setup_data_compressed=False)


@fixture("nolanguages")
def nolanguages(standin):
    return ms.Recipe(program=standin, languages=[])


@fixture("large")
def large(standin):
    """The stand-in with several MB of data behind its image."""
    import random
    rnd = random.Random(1234)
    tail = bytes(rnd.getrandbits(8) for _ in range(1 << 20)) * 3 + bytes(1 << 20) + \
        b"\xE8\x00\x10\x00\x00\xE9\xFF\xFF\xFF\xFF" * 50000
    return ms.Recipe(program=standin + tail, no_question=True)


@fixture("prog_extra")
def prog_extra(standin):
    """The program block holds more than ProgramSize bytes: the rest is never looked at."""
    return ms.Recipe(program=standin,
                     program_content=ms.convert_call_targets(standin, True) + b"trailing" * 100)


@fixture("notexe")
def notexe(standin):
    """A "setup program" that is no program at all."""
    return ms.Recipe(program=b"this is not a program\r\n" * 40)


@fixture("prog_empty")
def prog_empty(standin):
    """A setup program of 0 bytes: extracted as an empty file, which cannot be started."""
    return ms.Recipe(program=b"", no_question=True)


@fixture("badtable")
def badtable(standin):
    """Entry 1 ("bad") carries a message table whose CRC does not match."""
    good = ms.english(key=b"en")
    blob = bytearray(good.blob())
    blob[100] ^= 0x20
    return ms.Recipe(program=standin, languages=[good, ms.english(key=b"bad", messages=bytes(blob))])


@fixture("primary")
def primary(standin):
    """Under English (0x0409): nothing fits exactly, 0x0809 fits by primary language."""
    return ms.Recipe(program=standin, languages=[entry_language(0, 0x0401), entry_language(1, 0x0809)])


@fixture("fallback")
def fallback(standin):
    """Under English (0x0409): nothing fits at all; entry 0 is loaded."""
    return ms.Recipe(program=standin, languages=[entry_language(0, 0x0401), entry_language(1, 0x0407)])


@fixture("codepages")
def codepages(standin):
    """Entries for the locale runs: Chinese (0x0804, code page 936) takes entry 2 by the exact
    pass; German (0x0407, code page 1252) skips entry 3 for its code page and takes entry 4 by
    the primary-language pass; English takes entry 0."""
    return ms.Recipe(program=standin, languages=[
        entry_language(0, 0x0409), entry_language(1, 0x0804, 1252), entry_language(2, 0x0804, 936),
        entry_language(3, 0x0407, 936), entry_language(4, 0x0807)])


@fixture("hooks_basic", loader="testhooks")
def hooks_basic(standin):
    """The test build of the loader: English, Chinese, and an entry with a damaged table."""
    bad = bytearray(ms.make_message_blob(ms.message_texts("en")))
    bad[90] ^= 1
    return ms.Recipe(program=standin, no_question=True,
                     languages=[ms.english(), ms.chinese(), ms.english(key=b"bad", messages=bytes(bad))])


# ---------------------------------------------------------------------------------------
# Damaged files

@fixture("badtablecrc")
def badtablecrc(standin):
    """TableCrc off by one bit; everything else intact."""
    return ms.Recipe(program=standin, patches=[ms.Patch("table", 40, xor=0x01)])


@fixture("short")
def short(standin):
    """One byte shorter than PayloadSize."""
    return ms.Recipe(program=standin, truncate=1)


@fixture("rc43", loader="rc43")
def rc43(standin):
    return ms.Recipe(program=standin)


@fixture("rc45", loader="rc45")
def rc45(standin):
    return ms.Recipe(program=standin)


@fixture("ident_changed")
def ident_changed(standin):
    return ms.Recipe(program=standin, identifier=ms.IDENTIFIER[:11] + b"\x00",
                     recompute_table_crc=False)


@fixture("version2")
def version2(standin):
    return ms.Recipe(program=standin, table={"FormatVersion": 2})


@fixture("sig_case")
def sig_case(standin):
    return ms.Recipe(program=standin, signature=ms.SETUP_DATA_SIGNATURE.replace(b"Data", b"data"))


@fixture("sig_nul")
def sig_nul(standin):
    sig = bytearray(ms.SETUP_DATA_SIGNATURE)
    sig[50] = 0x20
    return ms.Recipe(program=standin, signature=bytes(sig))


@fixture("sig_near_end")
def sig_near_end(standin):
    """SetupDataOffset 10 bytes before the end of a file that is long enough."""
    r = ms.Recipe(program=standin)
    size = len(ms.build(LOADERS["default"], r).data)
    r.table = {"SetupDataOffset": size - 10}
    return r


@fixture("block1_headercrc")
def block1_headercrc(standin):
    return ms.Recipe(program=standin, patches=[ms.Patch("block1", 0)])


@fixture("block1_chunkcrc")
def block1_chunkcrc(standin):
    return ms.Recipe(program=standin, patches=[ms.Patch("block1", 9)])


@fixture("block1_beyond_eof")
def block1_beyond_eof(standin):
    """BlockSize (with a matching header CRC) reaching past the end of the file."""
    def grow(data, layout):
        at = layout.block1_offset
        size = int.from_bytes(data[at + 4:at + 8], "little") + len(data)
        data[at + 4:at + 8] = size.to_bytes(4, "little")
        data[at:at + 4] = ms.crc32(bytes(data[at + 4:at + 9])).to_bytes(4, "little")
        return None
    return ms.Recipe(program=standin, post=grow)


@fixture("block1_lzma_cut")
def block1_lzma_cut(standin):
    """The setup data's LZMA stream ends early (the chunks themselves are intact)."""
    return ms.Recipe(program=standin, block1_stream=lambda s: s[:len(s) // 3])


@fixture("block1_cut_in_header")
def block1_cut_in_header(standin):
    return ms.Recipe(program=standin, block1_content=lambda c: c[:200])


@fixture("block1_cut_in_entry")
def block1_cut_in_entry(standin):
    """Three entries announced, two stored, nothing behind them."""
    return ms.Recipe(program=standin, language_count=3, extra_records=b"")


@fixture("text_2g")
def text_2g(standin):
    return ms.Recipe(program=standin, header_texts={3: ms.LongText(0x80000000, b"abc")})


@fixture("langcount_huge")
def langcount_huge(standin):
    return ms.Recipe(program=standin, language_count=0x4000000)


@fixture("prog_badcrc")
def prog_badcrc(standin):
    return ms.Recipe(program=standin, no_question=True, program_crc=0x12345678)


@fixture("prog_short")
def prog_short(standin):
    """The program's block holds fewer bytes than ProgramSize."""
    return ms.Recipe(program=standin, no_question=True, program_size_delta=100)


@fixture("prog_chunkcrc")
def prog_chunkcrc(standin):
    return ms.Recipe(program=standin, no_question=True, patches=[ms.Patch("program", 9 + 4100)])


@fixture("prog_lzma_cut")
def prog_lzma_cut(standin):
    return ms.Recipe(program=standin, no_question=True, program_stream=lambda s: s[:len(s) // 2])


@fixture("prog_calls")
def prog_calls(standin):
    """3 MB of call opcodes (not a runnable program): a unit of 47 bytes (a prime), an opcode
    behind 32 plain bytes, then opcodes whose operands are E8 and E9 bytes, so that the
    boundaries of power-of-two pieces up to 64 KiB (47 boundaries or more) meet every
    position of the unit; an operand in the first bytes, an odd size."""
    unit = b"\x90" * 32 + b"\xE8\x10\x20\x30\x40" + b"\xE8" * 5 + b"\xE9\xE9\xE8\xE9\xE8"
    program = b"\xE8\x01\x02\x03\x04" + unit * 65536 + b"\x90" * 995 + b"\xE8\x05\x06"
    return ms.Recipe(program=program, no_question=True)


@fixture("prog_tiny")
def prog_tiny(standin):
    """Seven bytes, an opcode at Size-5."""
    return ms.Recipe(program=b"\x90\x90\xE8\x01\x02\x03\x04", no_question=True)


@fixture("prog_empty")
def prog_empty(standin):
    return ms.Recipe(program=b"", no_question=True)


@fixture("prog_empty_cut")
def prog_empty_cut(standin):
    """An empty program whose stream ends right after its property bytes."""
    return ms.Recipe(program=b"", no_question=True, program_stream=lambda s: s[:5])


# ---------------------------------------------------------------------------------------
# Another file under the loader's name: two loader files alike but for their programs, which
# have the same size and CRC-32 and carry a mark of their own near their end. Their programs
# are stored, so that both files have the same layout and carry the same offset table.

GENUINE_MARK = b"GENUINE-PROGRAM!"
FORGED_MARK = b"FORGED--PROGRAM!"


def crc_table():
    table = []
    for n in range(256):
        c = n
        for _ in range(8):
            c = (c >> 1) ^ 0xEDB88320 if c & 1 else c >> 1
        table.append(c)
    return table


def forge_crc(prefix, target):
    """Four bytes that, put behind prefix, give the CRC-32 target."""
    table = crc_table()
    by_top_byte = {entry >> 24: index for index, entry in enumerate(table)}
    # Backwards from the register wanted at the end: the table entry each step used.
    register = target ^ 0xFFFFFFFF
    indices = []
    for _ in range(4):
        index = by_top_byte[register >> 24]
        indices.append(index)
        register = ((register ^ table[index]) << 8) & 0xFFFFFFFF
    # Forwards from the register behind prefix: the bytes that make those entries.
    register = ms.crc32(prefix) ^ 0xFFFFFFFF
    forged = bytearray()
    for index in reversed(indices):
        forged.append((register ^ index) & 0xFF)
        register = (register >> 8) ^ table[index]
    assert ms.crc32(prefix + bytes(forged)) == target
    return bytes(forged)


def genuine_program(standin):
    return standin + GENUINE_MARK + bytes(4)


@fixture("own_genuine")
def own_genuine(standin):
    return ms.Recipe(program=genuine_program(standin), no_question=True, program_compressed=False)


@fixture("own_forged")
def own_forged(standin):
    prefix = standin + FORGED_MARK
    program = prefix + forge_crc(prefix, ms.crc32(genuine_program(standin)))
    return ms.Recipe(program=program, no_question=True, program_compressed=False)


# ---------------------------------------------------------------------------------------

def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--loader", required=True)
    ap.add_argument("--standin", required=True)
    ap.add_argument("--out-dir", required=True)
    ap.add_argument("--stamp", help="file touched when every fixture is written")
    ap.add_argument("--variant", action="append", default=[], metavar="NAME=PATH",
                    help="another build of the loader that fixtures may name")
    ap.add_argument("--only", help="comma-separated fixture names")
    a = ap.parse_args(argv)
    with open(a.loader, "rb") as f:
        LOADERS["default"] = f.read()
    for variant in a.variant:
        name, path = variant.split("=", 1)
        with open(path, "rb") as f:
            LOADERS[name] = f.read()
    with open(a.standin, "rb") as f:
        standin = f.read()
    os.makedirs(a.out_dir, exist_ok=True)
    names = a.only.split(",") if a.only else sorted(
        n for n, (_, loader) in FIXTURES.items() if loader in LOADERS)
    for name in names:
        recipe, loader = FIXTURES[name]
        built = ms.build(LOADERS[loader], recipe(standin))
        with open(os.path.join(a.out_dir, name + ".exe"), "wb") as f:
            f.write(built.data)
        with open(os.path.join(a.out_dir, name + ".json"), "w") as f:
            json.dump(built.layout.to_dict(), f, indent=1, sort_keys=True)
    if a.stamp:
        with open(a.stamp, "w") as f:
            f.write("\n".join(names) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
