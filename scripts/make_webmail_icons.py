#!/usr/bin/env python3
"""Draws the small GIF icons of the webmail pages into webui/wwwroot/img/.

Usage: make_webmail_icons.py [<source root>]   (default: the folder above this script)

Every image the webmail pages name gets a 16 x 16 icon of its own, drawn here from a few
shapes and written as a GIF89a with a transparent background (index 0): the folder tree's
buttons, the size bar's buttons, the message list's sort arrows, state icons (each
combination of deleted, answered, forwarded and flagged on a read or an unread letter),
importance and sensitivity marks, the message view's and compose page's buttons, and one
icon per attachment type below "types/". The files were made once with this script and
committed; run it again only to change them.
"""

import os
import struct
import sys

SIZE = 16
# Palette: 0 transparent, then the colours the shapes use.
PALETTE = [
    (255, 255, 255),  # 0 transparent
    (40, 48, 64),     # 1 outline
    (245, 205, 80),   # 2 folder yellow
    (255, 255, 255),  # 3 paper white
    (200, 40, 40),    # 4 red
    (40, 110, 200),   # 5 blue
    (60, 150, 70),    # 6 green
    (150, 150, 160),  # 7 grey
]
OUTLINE, YELLOW, WHITE, RED, BLUE, GREEN, GREY = range(1, 8)


class Canvas:
    def __init__(self, width=SIZE, height=SIZE):
        self.width = width
        self.height = height
        self.pixels = [0] * (width * height)

    def set(self, x, y, colour):
        if 0 <= x < self.width and 0 <= y < self.height:
            self.pixels[y * self.width + x] = colour

    def rect(self, x0, y0, x1, y1, fill, outline=OUTLINE):
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                edge = x in (x0, x1) or y in (y0, y1)
                self.set(x, y, outline if edge and outline else fill)

    def line(self, x0, y0, x1, y1, colour):
        steps = max(abs(x1 - x0), abs(y1 - y0), 1)
        for i in range(steps + 1):
            self.set(round(x0 + (x1 - x0) * i / steps), round(y0 + (y1 - y0) * i / steps), colour)

    def triangle(self, points, colour):
        xs = [p[0] for p in points]
        ys = [p[1] for p in points]
        for y in range(min(ys), max(ys) + 1):
            for x in range(min(xs), max(xs) + 1):
                if inside(points, x + 0.5, y + 0.5):
                    self.set(x, y, colour)


def inside(points, x, y):
    (ax, ay), (bx, by), (cx, cy) = points

    def side(px, py, qx, qy):
        return (x - qx) * (py - qy) - (px - qx) * (y - qy)

    d1, d2, d3 = side(ax, ay, bx, by), side(bx, by, cx, cy), side(cx, cy, ax, ay)
    negative = d1 < 0 or d2 < 0 or d3 < 0
    positive = d1 > 0 or d2 > 0 or d3 > 0
    return not (negative and positive)


def lzw(pixels, minimum=3):
    """The GIF LZW code stream of the pixels as sub-blocks."""
    clear, end = 1 << minimum, (1 << minimum) + 1
    table = {(i,): i for i in range(clear)}
    next_code, width = end + 1, minimum + 1
    bits, count, out = 0, 0, bytearray()

    def emit(code):
        nonlocal bits, count
        bits |= code << count
        count += width
        while count >= 8:
            out.append(bits & 0xFF)
            bits >>= 8
            count -= 8

    emit(clear)
    current = (pixels[0],)
    for pixel in pixels[1:]:
        extended = current + (pixel,)
        if extended in table:
            current = extended
            continue
        emit(table[current])
        if next_code < 4096:
            table[extended] = next_code
            next_code += 1
            if next_code > (1 << width) and width < 12:
                width += 1
        else:
            emit(clear)
            table = {(i,): i for i in range(clear)}
            next_code, width = end + 1, minimum + 1
        current = (pixel,)
    emit(table[current])
    # The reader widens its codes by the count of codes read, the last one included.
    if next_code >= (1 << width) and width < 12:
        width += 1
    emit(end)
    if count:
        out.append(bits & 0xFF)
    blocks = bytearray()
    for start in range(0, len(out), 255):
        chunk = out[start:start + 255]
        blocks += bytes([len(chunk)]) + chunk
    return bytes([minimum]) + bytes(blocks) + b"\x00"


def gif(canvas):
    palette = b"".join(bytes(colour) for colour in PALETTE)
    header = b"GIF89a" + struct.pack("<HHBBB", canvas.width, canvas.height, 0xF2, 0, 0)
    control = b"\x21\xF9\x04\x01\x00\x00\x00\x00"  # transparent index 0
    image = b"\x2C" + struct.pack("<HHHHB", 0, 0, canvas.width, canvas.height, 0)
    return header + palette + control + image + lzw(canvas.pixels) + b"\x3B"


# --- Shapes --------------------------------------------------------------------------------

def folder():
    c = Canvas()
    c.rect(1, 3, 6, 5, YELLOW)
    c.rect(1, 5, 14, 13, YELLOW)
    return c


def box_sign(plus):
    c = Canvas()
    c.rect(3, 3, 12, 12, WHITE)
    c.line(5, 7, 10, 7, OUTLINE)
    c.line(5, 8, 10, 8, OUTLINE)
    if plus:
        c.line(7, 5, 7, 10, OUTLINE)
        c.line(8, 5, 8, 10, OUTLINE)
    return c


def size_button(kind):
    c = Canvas()
    if kind == "min":
        c.rect(3, 11, 12, 12, OUTLINE)
    elif kind == "med":
        c.rect(4, 5, 11, 11, WHITE)
        c.line(4, 6, 11, 6, OUTLINE)
    elif kind == "max":
        c.rect(2, 2, 13, 13, WHITE)
        c.line(2, 3, 13, 3, OUTLINE)
    else:
        c.line(3, 3, 12, 12, OUTLINE)
        c.line(3, 12, 12, 3, OUTLINE)
        c.line(4, 3, 12, 11, OUTLINE)
        c.line(3, 11, 11, 3, OUTLINE)
    return c


def arrow(direction, colour=OUTLINE):
    c = Canvas()
    shapes = {
        "up": [(8, 3), (2, 12), (14, 12)],
        "down": [(2, 4), (14, 4), (8, 13)],
        "left": [(2, 8), (10, 2), (10, 14)],
        "right": [(14, 8), (6, 2), (6, 14)],
    }
    c.triangle(shapes[direction], colour)
    return c


def envelope(unread, c=None):
    c = c or Canvas()
    c.rect(1, 4, 14, 12, YELLOW if unread else WHITE)
    c.line(1, 4, 7, 9, OUTLINE)
    c.line(14, 4, 8, 9, OUTLINE)
    return c


def add_marks(c, marks):
    if "del" in marks:
        c.line(9, 9, 15, 15, RED)
        c.line(9, 15, 15, 9, RED)
    if "ans" in marks:
        c.triangle([(0, 13), (4, 10), (4, 15)], BLUE)
    if "fwd" in marks:
        c.triangle([(15, 2), (11, 0), (11, 4)], GREEN)
    if "flg" in marks:
        c.line(1, 0, 1, 6, OUTLINE)
        c.rect(2, 0, 5, 3, RED, outline=None)
    return c


def paperclip(c=None, x=5):
    c = c or Canvas()
    c.line(x, 2, x, 12, GREY)
    c.line(x + 4, 4, x + 4, 13, GREY)
    c.line(x, 2, x + 2, 0, GREY)
    c.line(x + 2, 0, x + 4, 2, GREY)
    c.line(x + 4, 13, x + 6, 15, GREY)
    c.line(x + 6, 15, x + 8, 13, GREY)
    c.line(x + 8, 13, x + 8, 5, GREY)
    return c


def mark(letter_colour, kind):
    c = Canvas()
    if kind == "high":
        c.rect(6, 1, 9, 10, letter_colour, outline=None)
        c.rect(6, 12, 9, 14, letter_colour, outline=None)
    elif kind == "low":
        c.triangle([(3, 6), (13, 6), (8, 14)], letter_colour)
        c.rect(6, 1, 9, 6, letter_colour, outline=None)
    else:
        # A padlock; the colour tells the sensitivity.
        c.rect(3, 7, 12, 14, letter_colour)
        c.rect(5, 2, 10, 7, 0)
        c.rect(7, 3, 8, 6, 0, outline=None)
    return c


def book():
    c = Canvas()
    c.rect(2, 1, 13, 14, BLUE)
    c.line(4, 1, 4, 14, OUTLINE)
    c.rect(6, 4, 11, 6, WHITE)
    return c


def disk():
    c = Canvas()
    c.rect(1, 1, 14, 14, BLUE)
    c.rect(4, 1, 11, 6, WHITE)
    c.rect(4, 9, 11, 14, GREY)
    return c


def send():
    c = envelope(False)
    c.triangle([(15, 12), (10, 8), (10, 15)], GREEN)
    return c


def page(colour):
    c = Canvas()
    c.rect(3, 1, 12, 14, WHITE)
    c.rect(5, 9, 10, 12, colour, outline=None)
    for y in (4, 6):
        c.line(5, y, 10, y, GREY)
    return c


def spacer():
    return Canvas(1, 1)


STATE_MARKS = ["del", "ans", "fwd", "flg"]
TYPE_COLOURS = {
    "unknown": GREY, "txt": GREY, "csv": GREEN, "rtf": BLUE, "pdf": RED, "doc": BLUE, "docx": BLUE,
    "xls": GREEN, "xlsx": GREEN, "ppt": RED, "pptx": RED, "zip": YELLOW, "rar": YELLOW, "gz": YELLOW,
    "jpg": GREEN, "jpeg": GREEN, "png": GREEN, "gif": GREEN, "bmp": GREEN, "tif": GREEN,
    "htm": BLUE, "html": BLUE, "xml": BLUE, "eml": YELLOW, "msg": YELLOW, "exe": RED,
    "mp3": BLUE, "wav": BLUE, "mp4": RED, "avi": RED, "ics": GREEN, "vcf": GREEN,
}


def icons():
    yield "fldr.gif", folder()
    yield "expand.gif", box_sign(True)
    yield "collapse.gif", box_sign(False)
    for kind in ("min", "med", "max", "close"):
        yield kind + ".gif", size_button(kind)
    yield "up.gif", arrow("up")
    yield "down.gif", arrow("down")
    yield "spcr.gif", spacer()
    yield "minirply.gif", arrow("left", BLUE)
    yield "minifwd.gif", arrow("right", GREEN)
    yield "attach.gif", paperclip()
    yield "high.gif", mark(RED, "high")
    yield "low.gif", mark(BLUE, "low")
    yield "personal.gif", mark(GREEN, "lock")
    yield "private.gif", mark(BLUE, "lock")
    yield "confidential.gif", mark(RED, "lock")
    for mask in range(16):
        marks = [m for bit, m in enumerate(STATE_MARKS) if mask & (1 << bit)]
        for unread in (False, True):
            name = ("emlunr" if unread else "eml") + "".join(marks) + ".gif"
            yield name, add_marks(envelope(unread), marks)
    yield "ab.gif", book()
    yield "btnsave.gif", disk()
    yield "btnsend.gif", send()
    yield "emlattach.gif", paperclip(envelope(False), x=6)
    for extension, colour in TYPE_COLOURS.items():
        yield "types/" + extension + ".gif", page(colour)


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    target = os.path.join(root, "webui", "wwwroot", "img")
    os.makedirs(os.path.join(target, "types"), exist_ok=True)
    for name, canvas in icons():
        with open(os.path.join(target, name), "wb") as out:
            out.write(gif(canvas))


if __name__ == "__main__":
    main()
