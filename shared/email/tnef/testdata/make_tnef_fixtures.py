#!/usr/bin/env python3
"""Writes tnef_fixtures.inc: TNEF streams ("winmail.dat") built from the published TNEF
and compressed-RTF formats, one {name, size, bytes} entry per stream, for
tnef_message_test.cpp.

Usage: make_tnef_fixtures.py > tnef_fixtures.inc

TNEF: the signature 0x223E9F78, a 16-bit key, then attributes: level (1 message,
2 attachment), 32-bit tag (type << 16 | id), 32-bit length, the data and a 16-bit
checksum (sum of the data bytes). MAPI properties (attMAPIProps, attAttachment): a
32-bit count, then per property its 16-bit type and id, for a named property (a tag id
from 0x8000) the property set's GUID, the kind (0: numeric id) and the named id; a text or binary
value is a count of values (1), each a 32-bit length and the bytes padded to 4.
Compressed RTF: a 16-byte header (size of the rest, raw size, "LZFu", CRC-32 of the
compressed bytes without pre- and post-inversion), then runs of a control byte and 8
tokens, its flag bits 0 for a literal byte; the last run ends with the end-of-stream
reference (flag bit 1).
"""

import struct
import zlib

SIGNATURE = 0x223E9F78
LVL_MESSAGE, LVL_ATTACHMENT = 1, 2

# Attribute tags.
ATT_TNEF_VERSION = 0x00089006
ATT_OEM_CODEPAGE = 0x00069007
ATT_MESSAGE_CLASS = 0x00078008
ATT_SUBJECT = 0x00018004
ATT_MAPI_PROPS = 0x00069003
ATT_ATTACH_RENDDATA = 0x00069002
ATT_ATTACH_TITLE = 0x00018010
ATT_ATTACH_DATA = 0x0006800F
ATT_ATTACHMENT = 0x00069005

PT_LONG, PT_STRING8, PT_UNICODE, PT_BINARY = 0x0003, 0x001E, 0x001F, 0x0102

PSETID_MEETING = bytes.fromhex('90DAD86E0B451B1098DA00AA003F1305')
PSETID_APPOINTMENT = bytes.fromhex('0220060000000000C000000000000046')


def pad4(data):
    return data + b'\0' * (-len(data) % 4)


def attribute(level, tag, data):
    checksum = sum(data) & 0xFFFF
    return struct.pack('<BII', level, tag, len(data)) + data + struct.pack('<H', checksum)


def prop(ptype, pid, value, named_set=None):
    """One MAPI property; value: int for PT_LONG, bytes otherwise. A named property's
    tag carries an id mapped above 0x8000; its own id follows the property set."""
    if named_set is None:
        head = struct.pack('<HH', ptype, pid)
    else:
        head = struct.pack('<HH', ptype, 0x8000 | pid) + named_set + struct.pack('<II', 0, pid)
    if ptype == PT_LONG:
        return head + struct.pack('<I', value)
    return head + struct.pack('<II', 1, len(value)) + pad4(value)


def props(*entries):
    return struct.pack('<I', len(entries)) + b''.join(entries)


def string8(text):
    return text.encode('cp1252') + b'\0'


def unicode(text):
    return text.encode('utf-16-le') + b'\0\0'


def compressed_rtf(rtf, claimed_size=None):
    """Compressed RTF made of literal runs, closed by the end-of-stream reference (one
    that points at the dictionary's write position, 207 bytes of preset text plus what
    was written)."""
    tokens = [bytes([b]) for b in rtf] + [None]
    end_reference = struct.pack('>H', ((207 + len(rtf)) % 4096) << 4)
    body = b''
    for i in range(0, len(tokens), 8):
        run = tokens[i:i + 8]
        body += bytes([sum(1 << k for k, token in enumerate(run) if token is None)])
        body += b''.join(end_reference if token is None else token for token in run)
    crc = zlib.crc32(body, 0xFFFFFFFF) ^ 0xFFFFFFFF
    raw_size = len(rtf) if claimed_size is None else claimed_size
    return struct.pack('<IIII', len(body) + 12, raw_size, 0x75465A4C, crc) + body


def uncompressed_rtf(rtf):
    """The uncompressed form: the same header with the kind "MELA" and no CRC."""
    return struct.pack('<IIII', len(rtf) + 12, len(rtf), 0x414C454D, 0) + rtf


def tnef(message_class, message_props, attachments=()):
    out = struct.pack('<IH', SIGNATURE, 0x0001)
    out += attribute(LVL_MESSAGE, ATT_TNEF_VERSION, struct.pack('<I', 0x00010000))
    out += attribute(LVL_MESSAGE, ATT_OEM_CODEPAGE, struct.pack('<II', 1252, 0))
    out += attribute(LVL_MESSAGE, ATT_MESSAGE_CLASS, message_class.encode('ascii') + b'\0')
    out += attribute(LVL_MESSAGE, ATT_MAPI_PROPS, props(*message_props))
    for title, data in attachments:
        out += attribute(LVL_ATTACHMENT, ATT_ATTACH_RENDDATA,
                         struct.pack('<HIHHI', 1, 0xFFFFFFFF, 0, 0, 0))
        if title is not None:
            out += attribute(LVL_ATTACHMENT, ATT_ATTACH_TITLE, title.encode('cp1252') + b'\0')
        out += attribute(LVL_ATTACHMENT, ATT_ATTACH_DATA, data)
        out += attribute(LVL_ATTACHMENT, ATT_ATTACHMENT,
                         props(prop(PT_LONG, 0x3705, 1)))  # PR_ATTACH_METHOD: by value
    return out


RTF_BODY = (b'{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss Arial;}}'
            b'{\\*\\generator Fixture;}\\pard\\f0 Hello from {\\b RTF}\\par Second line caf\\\'e9}')
REPORT = b'Line one of the report.\r\nLine two.\r\n'
BINARY = bytes(range(256)) * 3 + b'\0\xff'


def fixtures():
    yield 'message', tnef('IPM.Microsoft Mail.Note', [
        prop(PT_STRING8, 0x001A, string8('IPM.Note')),
        prop(PT_STRING8, 0x0037, string8('Quarterly figures')),
        prop(PT_UNICODE, 0x1000, unicode('Unicode body: caf\u00e9 \u20ac5 \u03a9 end')),
        prop(PT_BINARY, 0x1009, compressed_rtf(RTF_BODY)),
    ], [('report.txt', REPORT), ('data.bin', BINARY), (None, b'behind an empty title'),
        ('after.txt', b'never counted')])
    yield 'topic', tnef('IPM.Microsoft Mail.Note', [
        prop(PT_STRING8, 0x0070, string8('Topic only subject')),
        prop(PT_STRING8, 0x1000, string8('Plain 8-bit body')),
    ])
    yield 'meeting', tnef('IPM.Microsoft Schedule.MtgReq', [
        prop(PT_UNICODE, 0x001A, unicode('IPM.Meeting.Request')),
        prop(PT_UNICODE, 0x0037, unicode('Planning')),
        prop(PT_STRING8, 0x8208, string8('Hall B'), PSETID_APPOINTMENT),
        prop(PT_STRING8, 0x0002, string8('Room 4.12'), PSETID_MEETING),
        prop(PT_UNICODE, 0x8238, unicode('Ann Example; Bob Example'), PSETID_APPOINTMENT),
    ])
    yield 'meeting_fallback', tnef('IPM.Microsoft Schedule.MtgCncl', [
        prop(PT_STRING8, 0x001A, string8('IPM.Meeting.Request.Cancelled')),
        # A numbered property with a named property's id is not the named one.
        prop(PT_STRING8, 0x0002, string8('not a place')),
        prop(PT_UNICODE, 0x8208, unicode('Hall B'), PSETID_APPOINTMENT),
    ])
    # A Unicode property whose bytes are not UTF-16 (an odd count): kept as bytes.
    yield 'not_utf16', tnef('IPM.Microsoft Mail.Note', [
        prop(PT_UNICODE, 0x1000, b'8-bit body \xe9 text\0tails'),
    ])
    yield 'uncompressed_rtf', tnef('IPM.Microsoft Mail.Note', [
        prop(PT_BINARY, 0x1009, uncompressed_rtf(b'{\\rtf1 uncompressed}')),
    ])
    # A raw size of almost 2 GB claimed for a few bytes of RTF.
    yield 'huge_rtf_claim', tnef('IPM.Microsoft Mail.Note', [
        prop(PT_STRING8, 0x0037, string8('Claims too much')),
        prop(PT_BINARY, 0x1009, compressed_rtf(b'{\\rtf1 x}', claimed_size=0x7FFF0000)),
    ])
    yield 'not_tnef', b'This is not a TNEF stream at all, just text.\r\n'


def literal(data):
    out = []
    for i in range(0, len(data), 32):
        out.append('"' + ''.join('\\x%02x' % b for b in data[i:i + 32]) + '"')
    return '\n     '.join(out) if out else '""'


def main():
    print('// Generated by make_tnef_fixtures.py; do not edit.')
    for name, data in fixtures():
        print('{"%s", %d,\n     %s},' % (name, len(data), literal(data)))


if __name__ == '__main__':
    main()
