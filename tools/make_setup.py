#!/usr/bin/env python3
"""Test setup builder: turns a built loader executable into a complete loader file.

The loader file is the loader's image with its offset table filled in, followed by

    stored-files area   (FilesOffset; only passed on to the setup program)
    setup-data area     (SetupDataOffset: 64-byte signature, block 1, block 2)
    setup program block (ProgramOffset .. PayloadSize)
    padding             (anything; ignored by the loader)

Everything here is written with Python's own lzma and zlib modules, independent of the
loader's decoder and CRC. Damaged files for the tests are made through the fields of
`Recipe` and, for anything else, through its `post` hook.

Library use:

    import make_setup as ms
    r = ms.Recipe(program=open("standin.exe", "rb").read(),
                  title=b"Demo", languages=[ms.english(), ms.chinese()])
    built = ms.build(open("loader.exe", "rb").read(), r)
    open("out.exe", "wb").write(built.data)      # built.layout holds every offset
"""

from __future__ import annotations

import argparse
import dataclasses
import lzma
import re
import struct
import sys
import zlib
from dataclasses import dataclass, field
from typing import Callable, Dict, List, Optional, Sequence, Union

# ---------------------------------------------------------------------------------------
# Constants of the file format

IDENTIFIER = b"rDlPtS" + bytes([0xCD, 0xE6, 0xD7, 0x7B, 0x0B, 0x2A])
TABLE_SIZE = 44
TABLE_FIELDS = ("FormatVersion", "PayloadSize", "ProgramOffset", "ProgramSize",
                "ProgramCrc", "SetupDataOffset", "FilesOffset", "TableCrc")

SETUP_DATA_SIGNATURE = b"Qivo Setup Setup Data (5.1.10)".ljust(64, b"\0")
MESSAGES_SIGNATURE = b"Qivo Setup Messages (5.1.11)".ljust(64, b"\0")
MESSAGE_COUNT = 207

CHUNK_DATA_MAX = 4096
LZMA_DICT_SIZE = 0x200000
LZMA_FILTERS = [{"id": lzma.FILTER_LZMA1, "dict_size": LZMA_DICT_SIZE,
                 "lc": 3, "lp": 0, "pb": 2}]
LZMA_PROPS = bytes([0x5D]) + struct.pack("<I", LZMA_DICT_SIZE)

HEADER_TEXTS, HEADER_FIXED = 27, 178          # TSetupHeaderRecord: S = 286
ENTRY_TEXTS, ENTRY_FIXED = 10, 24             # TSetupLanguageEntry: S = 64
HDR_LANGUAGE_COUNT = 32                       # offsets inside the header's fixed part
HDR_LANGUAGE_DETECTION = 168
HDR_OPTION_BITS = 172

# Language detection values of the header
DETECT_UI_LANGUAGE, DETECT_USER_LANGID, DETECT_NOTHING = 0, 1, 2


def crc32(data: bytes) -> int:
    return zlib.crc32(data) & 0xFFFFFFFF


def u32(v: int) -> bytes:
    return struct.pack("<I", v & 0xFFFFFFFF)


# ---------------------------------------------------------------------------------------
# Call-operand transform, the builder's direction (relative -> buffer-absolute)

_CALL_OPCODE = re.compile(b"[\xe8\xe9]")


def convert_call_targets(data: bytes, to_absolute: bool = True) -> bytes:
    """Rewrites the 32-bit word behind every E8/E9 byte that the scan reaches: + (or -)
    the offset just behind that word. The operand's own bytes are skipped by the scan."""
    buf = bytearray(data)
    size = len(buf)
    if size < 5:
        return bytes(buf)
    sign = 1 if to_absolute else -1
    i = 0
    while i < size - 4:
        m = _CALL_OPCODE.search(buf, i, size - 4)
        if m is None:
            break
        i = m.start() + 5
        word = struct.unpack_from("<I", buf, i - 4)[0]
        struct.pack_into("<I", buf, i - 4, (word + sign * i) & 0xFFFFFFFF)
    return bytes(buf)


# ---------------------------------------------------------------------------------------
# Compressed blocks

def lzma_stream(content: bytes) -> bytes:
    """One LZMA stream as the loader reads it: 5 property bytes, range-coded data, end marker."""
    return LZMA_PROPS + lzma.compress(content, format=lzma.FORMAT_RAW, filters=LZMA_FILTERS)


def chunked(data: bytes) -> bytes:
    out = bytearray()
    for pos in range(0, len(data), CHUNK_DATA_MAX):
        piece = data[pos:pos + CHUNK_DATA_MAX]
        out += u32(crc32(piece)) + piece
    return bytes(out)


def make_block(content: bytes, compressed: bool = True, *, raw_stream: Optional[bytes] = None,
               is_compressed_byte: Optional[int] = None) -> bytes:
    """A compressed block holding `content` (LZMA-compressed unless `compressed` is false).
    `raw_stream` replaces the block's data bytes as they are (no compression applied)."""
    data = raw_stream if raw_stream is not None else (
        lzma_stream(content) if compressed else content)
    flag = is_compressed_byte if is_compressed_byte is not None else (1 if compressed else 0)
    body = chunked(data)
    head = u32(len(body)) + bytes([flag])
    return u32(crc32(head)) + head + body


# ---------------------------------------------------------------------------------------
# Packed records

@dataclass(frozen=True)
class LongText:
    """A text whose length field says `length` while only `data` follows (damaged records)."""
    length: int
    data: bytes = b""


Text = Union[bytes, str, LongText]


def _b(t: Union[bytes, str]) -> bytes:
    return t.encode("latin-1") if isinstance(t, str) else bytes(t)


def pack_text(t: Text) -> bytes:
    if isinstance(t, LongText):
        return u32(t.length) + t.data
    b = _b(t)
    return u32(len(b)) + b


def pack_record(texts: Sequence[Text], fixed: bytes) -> bytes:
    return b"".join(pack_text(t) for t in texts) + bytes(fixed)


# ---------------------------------------------------------------------------------------
# Message tables

ENGLISH_MESSAGES: Dict[int, bytes] = {
    47: b'Unable to create a directory "%1"',
    66: b"Setup was unable to restart the computer. Please do this manually.",
    68: b"Error",
    69: b'Unable to create a file in the directory "%1" because it contains too many files',
    96: b"%1.\r\n\r\nError %2: %3",
    97: b"Unable to create a temporary file. Setup aborted",
    98: b"Unable to execute file in the temporary directory. Setup aborted",
    108: b"This program does not support the version of Windows your computer is running (%1).",
    148: b"Setup",
    149: b"The setup files are corrupted. Please obtain a new copy of the program.",
    152: b"This will install %1. Do you wish to continue?",
}

CHINESE_MESSAGES: Dict[int, bytes] = {k: v.encode("cp936") for k, v in {
    47: "无法创建目录“%1”",
    66: "安装程序无法重新启动计算机。请手动重新启动。",
    68: "错误",
    69: "无法在目录“%1”中创建文件，因为该目录中的文件太多",
    96: "%1。\r\n\r\n错误 %2: %3",
    97: "无法创建临时文件。安装已中止",
    98: "无法执行临时目录中的文件。安装已中止",
    108: "本程序不支持您的计算机所运行的 Windows 版本 (%1)。",
    148: "安装",
    149: "安装文件已损坏。请获取该程序的新副本。",
    152: "即将安装 %1。您要继续吗？",
}.items()}


def message_texts(lang: str = "en", overrides: Optional[Dict[int, Union[bytes, str]]] = None,
                  count: int = MESSAGE_COUNT) -> List[bytes]:
    """The texts of a message set: "en" or "zh" (code page 936). Slots without a real text
    read "msgNNN" / "消息NNN". `count` other than 207 drops or adds texts at the end.
    str overrides are encoded in the set's code page."""
    if lang == "en":
        known, filler, cp = ENGLISH_MESSAGES, "msg%03d", "cp1252"
    elif lang == "zh":
        known, filler, cp = CHINESE_MESSAGES, "消息%03d", "cp936"
    else:
        raise ValueError("unknown message set %r" % lang)
    texts = [known.get(i, (filler % i).encode(cp)) for i in range(max(count, MESSAGE_COUNT))]
    for k, v in (overrides or {}).items():
        texts[k] = v.encode(cp) if isinstance(v, str) else bytes(v)
    return texts[:count]


def make_message_blob(texts: Sequence[bytes], *, signature: Optional[bytes] = None,
                      message_count: Optional[int] = None, table_size: Optional[int] = None,
                      complement: Optional[int] = None, text_crc: Optional[int] = None,
                      last_byte: Optional[int] = None, tail: bytes = b"") -> bytes:
    """A message-table blob. Without keywords it is intact; each keyword damages one field:
    `table_size` (the complement follows it unless `complement` is given too), `last_byte`
    (replaces the final NUL; the CRC is computed after it unless `text_crc` is given),
    `tail` (bytes appended behind the texts, counted in TableSize and the CRC)."""
    area = bytearray(b"".join(bytes(t) + b"\0" for t in texts) + tail)
    if last_byte is not None:
        area[-1] = last_byte
    size = 80 + len(area) if table_size is None else table_size
    comp = (~size & 0xFFFFFFFF) if complement is None else complement
    return ((signature if signature is not None else MESSAGES_SIGNATURE)
            + u32(MESSAGE_COUNT if message_count is None else message_count)
            + u32(size) + u32(comp)
            + u32(crc32(bytes(area)) if text_crc is None else text_crc)
            + bytes(area))


# ---------------------------------------------------------------------------------------
# Setup-data records

@dataclass
class Language:
    """One TSetupLanguageEntry. `messages` is the raw MessageTableData text; None builds an
    intact blob from `message_set` with `message_overrides`."""
    key: bytes = b"en"
    title: bytes = b"English"
    lang_id: int = 0x0409
    code_page: int = 0
    message_set: str = "en"
    message_overrides: Dict[int, Union[bytes, str]] = field(default_factory=dict)
    messages: Optional[bytes] = None
    fonts: Sequence[Text] = (b"Tahoma", b"Tahoma", b"Tahoma", b"Arial")
    font_sizes: Sequence[int] = (8, 8, 12, 29)
    extra_texts: Sequence[Text] = (b"", b"", b"")
    texts: Optional[Sequence[Text]] = None      # all 10 texts as given (overrides the above)
    fixed: Optional[bytes] = None               # the 24 fixed bytes as given

    def blob(self) -> bytes:
        if self.messages is not None:
            return self.messages
        return make_message_blob(message_texts(self.message_set, self.message_overrides))

    def pack(self) -> bytes:
        texts = list(self.texts) if self.texts is not None else (
            [self.key, self.title, *self.fonts, self.blob(), *self.extra_texts])
        if len(texts) != ENTRY_TEXTS:
            raise ValueError("a language entry has %d texts" % ENTRY_TEXTS)
        fixed = self.fixed if self.fixed is not None else (
            struct.pack("<II4i", self.lang_id, self.code_page, *self.font_sizes))
        return pack_record(texts, fixed)


def english(**kw) -> Language:
    return Language(**kw)


def chinese(**kw) -> Language:
    args = dict(key=b"zh", title="简体中文".encode("cp936"), lang_id=0x0804,
                code_page=936, message_set="zh",
                fonts=("宋体".encode("cp936"),) * 3 + (b"Arial",))
    args.update(kw)
    return Language(**args)


LANGUAGES = {"en": english, "zh": chinese}


# ---------------------------------------------------------------------------------------
# The recipe

@dataclass
class Recipe:
    """What to build. Every field has an intact default; the fields under "damage" break
    the file in one precise way each."""
    program: bytes = b"MZ" + bytes(100)
    title: bytes = b"Qivo Test Product"
    languages: List[Language] = field(default_factory=lambda: [english(), chinese()])
    language_detection: int = DETECT_UI_LANGUAGE
    no_question: bool = False
    option_bits: Optional[bytes] = None          # all 6 bytes (overrides no_question)
    header_texts: Dict[int, Text] = field(default_factory=dict)   # text index -> text
    header_fixed: Optional[bytes] = None         # the 178 fixed bytes as given
    language_count: Optional[int] = None         # LanguageEntryCount as written
    extra_records: bytes = b"SETUP-PROGRAM-RECORDS" * 8    # rest of block 1
    setup_data_compressed: bool = True
    block2: bytes = b"further setup data " * 40
    block2_compressed: bool = True
    program_compressed: bool = True
    files_area: bytes = b"stored files area\0" * 16
    padding: bytes = b""                         # behind PayloadSize

    # damage
    block1_content: Optional[Callable[[bytes], bytes]] = None     # edits block 1's content
    block1_raw: Optional[bytes] = None           # block 1 replaced by these bytes
    block1_stream: Optional[Callable[[bytes], bytes]] = None  # edits block 1's data bytes
                                                 # (the LZMA stream); CRCs made afterwards
    program_stream: Optional[Callable[[bytes], bytes]] = None  # the same for the program
    program_content: Optional[bytes] = None      # block content instead of transform(program)
    program_block_raw: Optional[bytes] = None    # program block replaced by these bytes
    program_size: Optional[int] = None           # ProgramSize as written
    program_size_delta: int = 0                  # added to ProgramSize
    program_crc: Optional[int] = None            # ProgramCrc as written
    table: Dict[str, int] = field(default_factory=dict)  # field name -> value as written
    recompute_table_crc: bool = True             # TableCrc over the table as written;
                                                 # False keeps the intact table's CRC
    identifier: Optional[bytes] = None           # 12 bytes written as the Identifier
    signature: Optional[bytes] = None            # 64 bytes at SetupDataOffset
    patches: List["Patch"] = field(default_factory=list)
    truncate: int = 0                            # bytes cut from the end of the file
    append: bytes = b""                          # bytes added at the very end
    post: Optional[Callable[[bytearray, "Layout"], Optional[bytes]]] = None


@dataclass
class Patch:
    """XOR `xor` into (or, with `value`, overwrite) one byte at `offset` from the start of
    an area: "file", "table", "files", "setup_data" (at the signature), "block1", "block2",
    "program" (the program's block). Block offsets: 0..3 header CRC, 4..7 BlockSize,
    8 IsCompressed, 9..12 first chunk CRC, 13.. chunk data (13..17 the LZMA properties)."""
    area: str
    offset: int
    xor: int = 0xFF
    value: Optional[int] = None


@dataclass
class Layout:
    table_pos: int = 0                 # where the 44-byte table lies in the file
    files_offset: int = 0
    setup_data_offset: int = 0
    block1_offset: int = 0
    block1_size: int = 0               # whole block, header included
    block2_offset: int = 0
    block2_size: int = 0
    program_offset: int = 0
    program_block_size: int = 0
    payload_size: int = 0
    program_size: int = 0
    program_crc: int = 0
    table: Dict[str, int] = field(default_factory=dict)   # fields as written
    file_size: int = 0

    def to_dict(self) -> dict:
        return dataclasses.asdict(self)


@dataclass
class Built:
    data: bytes
    layout: Layout


def header_record(r: Recipe) -> bytes:
    texts: List[Text] = [b""] * HEADER_TEXTS
    texts[0] = r.title
    for k, v in r.header_texts.items():
        texts[k] = v
    if r.header_fixed is not None:
        fixed = bytearray(r.header_fixed)
    else:
        fixed = bytearray(HEADER_FIXED)
        struct.pack_into("<I", fixed, HDR_LANGUAGE_COUNT,
                         len(r.languages) if r.language_count is None else r.language_count)
        fixed[HDR_LANGUAGE_DETECTION] = r.language_detection & 0xFF
        bits = bytearray(r.option_bits if r.option_bits is not None else bytes(6))
        if r.option_bits is None and r.no_question:
            bits[0] |= 1
        fixed[HDR_OPTION_BITS:HDR_OPTION_BITS + 6] = bits
    return pack_record(texts, bytes(fixed))


def block1_content(r: Recipe) -> bytes:
    content = header_record(r) + b"".join(l.pack() for l in r.languages) + r.extra_records
    return r.block1_content(content) if r.block1_content else content


def _block(content: bytes, compressed: bool,
           edit: Optional[Callable[[bytes], bytes]]) -> bytes:
    if edit is None:
        return make_block(content, compressed)
    data = edit(lzma_stream(content) if compressed else content)
    return make_block(b"", compressed, raw_stream=data)


def find_offset_table(exe: bytes) -> int:
    """Position of the offset-table placeholder: the Identifier followed by 32 zero bytes."""
    placeholder = IDENTIFIER + bytes(TABLE_SIZE - len(IDENTIFIER))
    pos = exe.find(placeholder)
    if pos < 0:
        raise ValueError("offset-table placeholder not found in the loader executable")
    if exe.find(placeholder, pos + 1) >= 0:
        raise ValueError("offset-table placeholder found more than once")
    return pos


def pack_table(fields: Dict[str, int], identifier: bytes = IDENTIFIER,
               table_crc: Optional[int] = None) -> bytes:
    body = bytes(identifier) + b"".join(u32(fields[n]) for n in TABLE_FIELDS[:-1])
    assert len(body) == 40
    return body + u32(crc32(body) if table_crc is None else table_crc)


def build(loader_exe: bytes, r: Recipe) -> Built:
    lay = Layout()
    lay.table_pos = find_offset_table(loader_exe)
    out = bytearray(loader_exe)

    lay.files_offset = len(out)
    out += r.files_area

    lay.setup_data_offset = len(out)
    out += r.signature if r.signature is not None else SETUP_DATA_SIGNATURE

    block1 = r.block1_raw if r.block1_raw is not None else _block(
        block1_content(r), r.setup_data_compressed, r.block1_stream)
    lay.block1_offset, lay.block1_size = len(out), len(block1)
    out += block1
    block2 = make_block(r.block2, r.block2_compressed)
    lay.block2_offset, lay.block2_size = len(out), len(block2)
    out += block2

    program = bytes(r.program)
    if r.program_block_raw is not None:
        pblock = r.program_block_raw
    else:
        content = r.program_content if r.program_content is not None else (
            convert_call_targets(program, True))
        pblock = _block(content, r.program_compressed, r.program_stream)
    lay.program_offset, lay.program_block_size = len(out), len(pblock)
    out += pblock
    lay.payload_size = len(out)
    out += r.padding

    lay.program_size = (len(program) if r.program_size is None else r.program_size) \
        + r.program_size_delta
    lay.program_crc = crc32(program) if r.program_crc is None else r.program_crc
    fields = {"FormatVersion": 1, "PayloadSize": lay.payload_size,
              "ProgramOffset": lay.program_offset, "ProgramSize": lay.program_size,
              "ProgramCrc": lay.program_crc, "SetupDataOffset": lay.setup_data_offset,
              "FilesOffset": lay.files_offset}
    unknown = set(r.table) - set(TABLE_FIELDS)
    if unknown:
        raise ValueError("unknown table fields %s" % sorted(unknown))
    good_crc = crc32(IDENTIFIER + b"".join(u32(fields[n]) for n in TABLE_FIELDS[:-1]))
    fields.update({k: v for k, v in r.table.items() if k != "TableCrc"})
    ident = r.identifier if r.identifier is not None else IDENTIFIER
    if "TableCrc" in r.table:
        tcrc = r.table["TableCrc"]
    elif r.recompute_table_crc:
        tcrc = None                       # over the bytes as written, identifier included
    else:
        tcrc = good_crc                   # the CRC of the intact table: changes show
    table = pack_table(fields, ident, tcrc)
    out[lay.table_pos:lay.table_pos + TABLE_SIZE] = table
    fields["TableCrc"] = struct.unpack_from("<I", table, 40)[0]
    lay.table = fields

    bases = {"file": 0, "table": lay.table_pos, "files": lay.files_offset,
             "setup_data": lay.setup_data_offset, "block1": lay.block1_offset,
             "block2": lay.block2_offset, "program": lay.program_offset}
    for p in r.patches:
        at = bases[p.area] + p.offset
        out[at] = p.value if p.value is not None else out[at] ^ p.xor

    if r.truncate:
        del out[len(out) - r.truncate:]
    out += r.append
    if r.post:
        res = r.post(out, lay)
        if res is not None:
            out = bytearray(res)
    lay.file_size = len(out)
    return Built(bytes(out), lay)


def build_file(loader_path: str, out_path: str, r: Recipe) -> Layout:
    with open(loader_path, "rb") as f:
        built = build(f.read(), r)
    with open(out_path, "wb") as f:
        f.write(built.data)
    return built.layout


# ---------------------------------------------------------------------------------------
# Command line (the demo)

def main(argv: Optional[Sequence[str]] = None) -> int:
    ap = argparse.ArgumentParser(description="Builds a loader file around a setup program.")
    ap.add_argument("--loader", required=True, help="the built loader executable")
    ap.add_argument("--program", required=True, help="the setup program to carry")
    ap.add_argument("--out", required=True, help="the loader file to write")
    ap.add_argument("--title", default="Qivo Test Product",
                    help="ProductTitle (encoded in code page 936)")
    ap.add_argument("--no-question", action="store_true", help="set NoStartupQuestion")
    ap.add_argument("--languages", default="en,zh", help="comma-separated: en, zh")
    ap.add_argument("--detection", type=int, default=DETECT_UI_LANGUAGE,
                    help="LanguageDetection byte: 0 UI language, 1 user LANGID, 2 none")
    ap.add_argument("--stored", action="store_true", help="store every block uncompressed")
    ap.add_argument("--padding", type=int, default=0, help="zero bytes behind PayloadSize")
    a = ap.parse_args(argv)

    with open(a.program, "rb") as f:
        program = f.read()
    langs = [LANGUAGES[k.strip()]() for k in a.languages.split(",") if k.strip()]
    r = Recipe(program=program, title=a.title.encode("cp936"), languages=langs,
               language_detection=a.detection, no_question=a.no_question,
               setup_data_compressed=not a.stored, block2_compressed=not a.stored,
               program_compressed=not a.stored, padding=bytes(a.padding))
    lay = build_file(a.loader, a.out, r)
    print("%s: %d bytes; SetupDataOffset %d, FilesOffset %d, ProgramOffset %d, "
          "PayloadSize %d" % (a.out, lay.file_size, lay.setup_data_offset, lay.files_offset,
                              lay.program_offset, lay.payload_size))
    return 0


if __name__ == "__main__":
    sys.exit(main())
