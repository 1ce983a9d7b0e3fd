#!/usr/bin/env python3
"""Prints the expected-value rows of crc_test.cpp (kStandardVectors) from Python's own
checksums; the committed rows were made with Python 3.11.

  Crc32(data) == zlib.crc32(data, 0xFFFFFFFF) ^ 0xFFFFFFFF   (initial 0, no inversion)
  Crc16(data) for bytes below 0x80: low 16 bits binascii.crc_hqx(data, 0) (CRC-16/XMODEM);
      bits 16..23 the high byte of the CRC of all bytes but the last, bits 24..31 that of
      all bytes but the last two (the unmasked register keeps them).

Bytes from 0x80 up take Crc16's second table, which no standard CRC has; rows with such
bytes carry only the Crc32 value (kNoStandardCrc16: the test skips Crc16 there). The
input of each row is written in hexadecimal.
"""

import binascii
import zlib


def crc16_register(data):
    def hi(k):
        return binascii.crc_hqx(data[:max(0, k)], 0) >> 8
    n = len(data)
    return ((hi(n - 2) << 24) | (hi(n - 1) << 16) | binascii.crc_hqx(data, 0)) & 0xFFFFFFFF


VECTORS = [
    b"123456789",
    b"a",
    b"ab",
    b"abc",
    b"The quick brown fox jumps over the lazy dog",
    b"Message-ID: <20030617190300.1234@example.com>\r\n",
    bytes(range(1, 128)),
    b"\x00\x00\x00\x00",
    bytes(range(256)),
    "Bl\u00e5b\u00e6rsyltet\u00f8y".encode("latin-1"),
    b"\xff" * 16,
]

for data in VECTORS:
    crc32 = zlib.crc32(data, 0xFFFFFFFF) ^ 0xFFFFFFFF
    has_high = any(b >= 0x80 for b in data)
    crc16 = "kNoStandardCrc16" if has_high else "0x%08X" % crc16_register(data)
    print('    {"%s", %s, 0x%08X},' % (data.hex().upper(), crc16, crc32))
