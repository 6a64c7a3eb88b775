#!/usr/bin/env python3
"""Checks the shipped loader executable: a 32-bit PE GUI program of at most 150 KiB that
imports Windows system DLLs only and carries its manifest, version block, icon and the
44-byte offset-table placeholder (RCDATA 11111); and, from the link map beside it
(loader.map), that none of the library members that would break the size limit came in.

    python3 tools/check_product.py build/win32/loader.exe [build/win32/loader.map]
"""

import os
import re
import struct
import sys

SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "advapi32.dll", "comctl32.dll", "msvcrt.dll",
               "gdi32.dll", "shell32.dll", "ntdll.dll"}
RT_ICON, RT_RCDATA, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 10, 14, 16, 24
IDENTIFIER = b"rDlPtS" + bytes([0xCD, 0xE6, 0xD7, 0x7B, 0x0B, 0x2A])
# The loader rides in front of every installer: its whole file, resources included.
SIZE_LIMIT = 150 * 1024
# Library members that common/libraryreplacements.cpp exists to keep out of the loader (each
# takes the loader far beyond its size limit), by archive member name.
UNWANTED_MEMBERS = [
    (re.compile(r"functexcept\.o$"), "the C++ library's throw helpers"),
    (re.compile(r"vterminate\.o$"), "the C++ library's verbose terminate handler"),
    (re.compile(r"cp-demangle\.o$"), "the C++ library's general demangler"),
    (re.compile(r"^(lt\d+-)?(cow-)?w?string(-io)?-inst\.o$"),
     "the C++ library's prebuilt string instantiations"),
    (re.compile(r"mingw_w?pformatw?\.o$"), "the MinGW printf engine"),
]
# "archive(member)" at the start of a line of the map's first part, which lists the members
# that the link took from archives and why.
MAP_MEMBER = re.compile(r"^(\S+\.a)\(([^)]+)\)")


def linked_members(map_text):
    """[(archive, member)] of the members that the link map says were taken from archives."""
    members = []
    for line in map_text.splitlines():
        if line.startswith("Discarded input sections") or line.startswith("Memory Configuration"):
            break
        found = MAP_MEMBER.match(line)
        if found:
            members.append((os.path.basename(found.group(1)), found.group(2)))
    return members


class Pe:
    def __init__(self, data):
        self.data = data
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        assert data[pe:pe + 4] == b"PE\0\0", "no PE signature"
        self.machine, nsections, _, _, _, opt_size, self.characteristics = \
            struct.unpack_from("<HHIIIHH", data, pe + 4)
        opt = pe + 24
        self.magic = struct.unpack_from("<H", data, opt)[0]
        self.subsystem = struct.unpack_from("<H", data, opt + 68)[0]
        dirs = opt + (96 if self.magic == 0x10B else 112)
        self.dirs = [struct.unpack_from("<II", data, dirs + 8 * i) for i in range(16)]
        sec = opt + opt_size
        self.sections = []
        for i in range(nsections):
            name, vsize, va, rawsize, rawptr = struct.unpack_from("<8sIIII", data, sec + 40 * i)
            self.sections.append((va, max(vsize, rawsize), rawptr))

    def offset(self, rva):
        for va, size, raw in self.sections:
            if va <= rva < va + size:
                return raw + rva - va
        raise ValueError("RVA %#x outside every section" % rva)

    def cstr(self, rva):
        at = self.offset(rva)
        return self.data[at:self.data.index(b"\0", at)].decode("ascii")

    def imports(self):
        rva = self.dirs[1][0]
        names = []
        while True:
            desc = struct.unpack_from("<IIIII", self.data, self.offset(rva))
            if desc[3] == 0:
                return names
            names.append(self.cstr(desc[3]))
            rva += 20

    def resources(self):
        """{(type, id): bytes} for the resources with numeric type and id."""
        base = self.offset(self.dirs[2][0])
        found = {}

        def entries(at):
            named, ids = struct.unpack_from("<HH", self.data, at + 12)
            for i in range(named + ids):
                ident, target = struct.unpack_from("<II", self.data, at + 16 + 8 * i)
                yield ident, target

        for rtype, t in entries(base):
            for rid, n in entries(base + (t & 0x7FFFFFFF)):
                for _, leaf in entries(base + (n & 0x7FFFFFFF)):
                    rva, size = struct.unpack_from("<II", self.data, base + leaf)
                    at = self.offset(rva)
                    found[(rtype, rid)] = self.data[at:at + size]
        return found


def main(path, map_path=None):
    if map_path is None:
        map_path = os.path.splitext(path)[0] + ".map"
    data = open(path, "rb").read()
    pe = Pe(data)
    checks = []

    def check(what, ok):
        checks.append((what, bool(ok)))
        print("%s: %s" % ("ok" if ok else "FAILED", what))

    check("32-bit x86 PE (PE32)", pe.machine == 0x14C and pe.magic == 0x10B)
    check("Windows GUI subsystem", pe.subsystem == 2)
    check("file size %d bytes, at most %d" % (len(data), SIZE_LIMIT), len(data) <= SIZE_LIMIT)
    imports = pe.imports()
    check("imports system DLLs only (%s)" % ", ".join(imports),
          imports and all(n.lower() in SYSTEM_DLLS for n in imports))
    res = pe.resources()
    manifest = res.get((RT_MANIFEST, 1), b"")
    check("manifest asks for administrator rights", b'level="requireAdministrator"' in manifest)
    check("manifest asks for common controls 6", b"Microsoft.Windows.Common-Controls" in manifest
          and b'version="6.0.0.0"' in manifest)
    check("manifest declares DPI awareness", b"<dpiAware" in manifest)
    check("version block", (RT_VERSION, 1) in res and "VS_VERSION_INFO".encode("utf-16-le") in res[(RT_VERSION, 1)])
    check("icon", any(t == RT_ICON for t, _ in res) and any(t == RT_GROUP_ICON for t, _ in res))
    table = res.get((RT_RCDATA, 11111))
    check("offset-table placeholder RCDATA 11111 of 44 bytes",
          table is not None and len(table) == 44 and table == IDENTIFIER + bytes(32))
    try:
        map_text = open(map_path, encoding="utf-8", errors="replace").read()
    except OSError as error:
        check("link map %s readable (%s)" % (map_path, error.strerror), False)
    else:
        members = linked_members(map_text)
        check("link map lists the archive members linked in (%d)" % len(members), members)
        for pattern, what in UNWANTED_MEMBERS:
            found = ["%s(%s)" % m for m in members if pattern.search(m[1])]
            check("%s kept out%s" % (what, ": linked in from " + ", ".join(found) if found else ""),
                  not found)
    failed = sum(1 for _, ok in checks if not ok)
    print("%d passed, %d failed" % (len(checks) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:3]))
