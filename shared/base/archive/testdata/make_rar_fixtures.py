#!/usr/bin/env python3
"""Writes the RAR test archives of the archive wrappers: a RAR4 archive
("old_format_stored.rar") and a RAR5 archive ("new_format_stored.rar"), each with two
stored (uncompressed) entries, built byte by byte from the published layouts of the two
formats (no free program writes RAR). The names differ in words, not in a digit, so
that listers do not take the two files for volumes of one archive.

Usage: make_rar_fixtures.py [folder]   (default: the folder of this script)
Writes the two archives and "rar_fixtures.inc", their bytes as C++ arrays for the tests.
"""
import os
import struct
import sys
import zlib

ENTRIES = [("first entry.txt", b"The first stored entry.\n"),
           ("second.txt", b"Second entry, also stored, a little longer than the first.\n")]
# 2024-05-17 12:34:56 as a DOS date-time and as Unix seconds.
DOS_TIME = ((2024 - 1980) << 25) | (5 << 21) | (17 << 16) | (12 << 11) | (34 << 5) | (56 // 2)
UNIX_TIME = 1715949296


def crc32(data):
    return zlib.crc32(data) & 0xFFFFFFFF


def rar4_block(head_type, flags, body):
    """A RAR4 block: HEAD_CRC (low 16 bits of the CRC-32 from HEAD_TYPE on), HEAD_TYPE,
    HEAD_FLAGS, HEAD_SIZE, then the type's fields."""
    rest = struct.pack("<BHH", head_type, flags, 7 + len(body)) + body
    return struct.pack("<H", crc32(rest) & 0xFFFF) + rest


def rar4():
    out = b"Rar!\x1a\x07\x00"                                   # marker block
    out += rar4_block(0x73, 0x0000, struct.pack("<HI", 0, 0))   # archive header
    for name, data in ENTRIES:
        raw_name = name.encode("ascii")
        fields = struct.pack("<IIBIIBBHI",
                             len(data),      # PACK_SIZE
                             len(data),      # UNP_SIZE
                             2,              # HOST_OS: Win32
                             crc32(data),    # FILE_CRC
                             DOS_TIME,       # FTIME
                             29,             # UNP_VER
                             0x30,           # METHOD: store
                             len(raw_name),  # NAME_SIZE
                             0x20)           # ATTR: archive
        out += rar4_block(0x74, 0x8000, fields + raw_name) + data
    out += rar4_block(0x7B, 0x4000, b"")                       # end of archive
    return out


def vint(value):
    out = bytearray()
    while True:
        byte = value & 0x7F
        value >>= 7
        if value:
            out.append(byte | 0x80)
        else:
            out.append(byte)
            return bytes(out)


def rar5_header(fields):
    """A RAR5 header: CRC-32 of everything behind it, the size of the header from its type
    on, then the fields (type, flags, ...)."""
    sized = vint(len(fields)) + fields
    return struct.pack("<I", crc32(sized)) + sized


def rar5():
    out = b"Rar!\x1a\x07\x01\x00"                               # signature
    out += rar5_header(vint(1) + vint(0) + vint(0))            # main header, no flags
    for name, data in ENTRIES:
        raw_name = name.encode("utf-8")
        fields = (vint(2)                  # type: file header
                  + vint(0x0002)           # header flags: a data area follows
                  + vint(len(data))        # data size
                  + vint(0x0002 | 0x0004)  # file flags: time and CRC-32 present
                  + vint(len(data))        # unpacked size
                  + vint(0o100644)         # attributes: a regular file, rw-r--r--
                  + struct.pack("<I", UNIX_TIME)
                  + struct.pack("<I", crc32(data))
                  + vint(0)                # compression: version 0, method 0 (store)
                  + vint(1)                # host OS: Unix
                  + vint(len(raw_name)) + raw_name)
        out += rar5_header(fields) + data
    out += rar5_header(vint(5) + vint(0) + vint(0))            # end of archive
    return out


def c_array(name, content):
    lines = ["inline constexpr unsigned char %s[] = {" % name]
    for start in range(0, len(content), 16):
        lines.append("    " + " ".join("0x%02x," % b for b in content[start:start + 16]))
    lines.append("};")
    return "\n".join(lines) + "\n"


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    archives = (("old_format_stored.rar", "kOldFormatStoredRar", rar4()),
                ("new_format_stored.rar", "kNewFormatStoredRar", rar5()))
    include = ["// Made by make_rar_fixtures.py; do not edit.\n"]
    for file_name, array_name, content in archives:
        with open(os.path.join(folder, file_name), "wb") as out:
            out.write(content)
        include.append(c_array(array_name, content))
    with open(os.path.join(folder, "rar_fixtures.inc"), "w") as out:
        out.write("\n".join(include))


if __name__ == "__main__":
    main()
