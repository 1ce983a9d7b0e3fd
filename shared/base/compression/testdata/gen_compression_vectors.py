#!/usr/bin/env python3
"""Writes compression_vectors.inc: compressed strings framed and deflated by Python's own
zlib module, which compressed_str_test.cpp decompresses and compares with the inputs. The
committed file was made with Python 3.11 (zlib 1.2.13).

  python3 gen_compression_vectors.py > compression_vectors.inc

The built-in dictionary is read from shared/base/stored_formats_compression_dictionary.h
(the adjacent string literals of kCompressionDictionary), so the vectors prove that the
header's bytes are the ones a foreign zlib must be given. The form: "191605D2" (kind 1) or
"59662D2T" and the kind byte, the length as "%10d", a zero byte, the zlib stream.
"""

import ast
import os
import re
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
HEADER = os.path.join(HERE, "..", "..", "stored_formats_compression_dictionary.h")


def built_in_dictionary():
    text = open(HEADER, encoding="ascii").read()
    body = text.split("kCompressionDictionary[] =", 1)[1]
    body = body.split("kCompressionDictionaryLength", 1)[0]
    pieces = re.findall(r'"(?:[^"\\]|\\.)*"', body)
    return "".join(ast.literal_eval(p) for p in pieces).encode("latin-1")


MESSAGE = (
    b"Return-Path: <alice@example.org>\r\n"
    b"Received: from mail.example.org (mail.example.org [192.0.2.7])\r\n"
    b"\tby mx.example.net (Postfix) with ESMTP id 4F2A81C0042\r\n"
    b"\tfor <bob@example.net>; Tue, 17 Jun 2025 19:03:00 +0200 (CEST)\r\n"
    b"DKIM-Signature: v=1; a=rsa-sha256; c=relaxed/relaxed; d=example.org; s=selector1;\r\n"
    b"        h=From:To:Subject:Date:Message-ID:MIME-Version:Content-Type;\r\n"
    b"        bh=47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=; b=dGVzdA==\r\n"
    b"Message-ID: <20250617190300.4711@mail.example.org>\r\n"
    b"Date: Tue, 17 Jun 2025 19:03:00 +0200\r\n"
    b"From: \"Alice Example\" <alice@example.org>\r\n"
    b"To: \"Bob\" <bob@example.net>\r\n"
    b"Subject: Re: Invoice for June\r\n"
    b"MIME-Version: 1.0\r\n"
    b"Content-Type: text/plain; charset=\"UTF-8\"\r\n"
    b"Content-Transfer-Encoding: 7bit\r\n"
    b"\r\n"
    b"Hello Bob,\r\n\r\nplease find attached the invoice for June.\r\n\r\n"
    b"Best regards,\r\nAlice\r\n"
    b"<qzvml><type>email</type><uid>6650a1b2c3</uid><smtppayload pointer=\"712\" "
    b"length=\"98\"/><emailtype>0</emailtype><emaildir>1</emaildir></qzvml>"
)

CALLER_DICTIONARY = b"caller dictionary: invoice payment reminder overdue account"

# (name, kind, level, dictionary, input)
VECTORS = [
    ("abc plain", 1, -1, None, b"abc"),
    ("one byte plain", 1, -1, None, b"x"),
    ("zero bytes inside plain", 1, 9, None, b"a\x00b\x00\x00c" * 40),
    ("all byte values plain", 1, 6, None, bytes(range(256)) * 3),
    ("message plain", 1, -1, None, MESSAGE),
    ("message built-in dictionary", 3, 9, "built-in", MESSAGE),
    ("abc built-in dictionary", 3, 9, "built-in", b"abc"),
    ("long run built-in dictionary", 3, 9, "built-in", b"Received: " * 300),
    ("message caller dictionary", 6, 1, CALLER_DICTIONARY, MESSAGE),
    ("kind 6 without a dictionary", 6, -1, None, b"payment reminder " * 10),
]


def compress(kind, level, dictionary, data):
    if dictionary is None:
        compressor = zlib.compressobj(level)
    else:
        compressor = zlib.compressobj(level, zlib.DEFLATED, 15, 8, zlib.Z_DEFAULT_STRATEGY,
                                      dictionary)
    stream = compressor.compress(data) + compressor.flush()
    marker = b"191605D2" if kind == 1 else b"59662D2T" + bytes([kind])
    return marker + b"%10d" % len(data) + b"\x00" + stream


def main():
    built_in = built_in_dictionary()
    assert len(built_in) == 7043, len(built_in)
    print("// Made by testdata/gen_compression_vectors.py with Python's zlib; do not edit.")
    print("// Built-in dictionary: %d bytes, Adler-32 0x%08X." % (len(built_in),
                                                                zlib.adler32(built_in)))
    print("// {name, kind, caller dictionary (hex), input (hex), compressed form (hex)}")
    for name, kind, level, dictionary, data in VECTORS:
        use = built_in if dictionary == "built-in" else dictionary
        framed = compress(kind, level, use, data)
        caller = dictionary.hex() if isinstance(dictionary, bytes) else ""
        print('{"%s", %d, "%s",' % (name, kind, caller))
        for label, blob in (("input", data), ("framed", framed)):
            text = blob.hex()
            chunks = [text[i:i + 80] for i in range(0, len(text), 80)] or [""]
            print("\n".join('     "%s"' % c for c in chunks) + ("," if label == "input" else "},"))


if __name__ == "__main__":
    main()
