#!/usr/bin/env python3
"""Draws the status window's tree pictures (bitmaps 135-148, 16 x 16, 16
colours, white background) and its logo icon 158, and writes them beside
this script. Run it again after changing a picture; the outputs are
committed so the build needs nothing but windres."""
import os
import struct

# The standard 16-colour palette; index 5 (128, 0, 128) is the image list's
# mask colour and is never drawn.
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
BLACK, DGREEN, NAVY, SILVER, GREY, RED, LIME, YELLOW, BLUE, WHITE = 0, 2, 4, 7, 8, 9, 10, 11, 12, 15


class Canvas:
    def __init__(self, size=16, fill=WHITE):
        self.size = size
        self.px = [[fill] * size for _ in range(size)]

    def put(self, x, y, c):
        if 0 <= x < self.size and 0 <= y < self.size:
            self.px[y][x] = c

    def rect(self, x0, y0, x1, y1, outline, fill=None):
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                edge = x in (x0, x1) or y in (y0, y1)
                if edge:
                    self.put(x, y, outline)
                elif fill is not None:
                    self.put(x, y, fill)

    def art(self, x0, y0, rows, colours):
        for dy, row in enumerate(rows):
            for dx, ch in enumerate(row):
                if ch != '.':
                    self.put(x0 + dx, y0 + dy, colours[ch])

    def cross(self, x0, y0, x1, y1, c=RED):
        n = max(x1 - x0, y1 - y0)
        for i in range(n + 1):
            x = x0 + (x1 - x0) * i // n
            y = y0 + (y1 - y0) * i // n
            for dx in (0, 1):
                self.put(x + dx, y, c)
                self.put(x1 - (x - x0) + dx - 1, y, c)


def drive(cv, x0, y0, greyed=False, lamp=True):
    """A 5-row drive front: outline, face, a lamp at the right."""
    outline = GREY if greyed else BLACK
    face = SILVER if not greyed else WHITE
    cv.rect(x0, y0, x0 + 11, y0 + 4, outline, face)
    for x in range(x0 + 2, x0 + 7):
        cv.put(x, y0 + 2, GREY)
    if lamp:
        cv.put(x0 + 9, y0 + 2, GREY if greyed else LIME)


def two_drives(cv, x0=2, greyed_upper=False, greyed_lower=False):
    drive(cv, x0, 2, greyed_upper)
    drive(cv, x0, 9, greyed_lower)


def red_arrow_down(cv, x, y0, y1):
    for y in range(y0, y1 + 1):
        cv.put(x, y, RED)
    for i in range(1, 3):
        cv.put(x - i, y1 - i, RED)
        cv.put(x + i, y1 - i, RED)


EXCLAIM = ["kk", "kk", "kk", "kk", "kk", "..", "kk", "kk"]


def exclaim(cv, x, y, colour):
    rows = [r.replace('k', 'c') for r in EXCLAIM]
    cv.art(x, y, rows, {'c': colour})


def img_normal():
    cv = Canvas()
    two_drives(cv)
    return cv


def img_degrading():
    cv = Canvas()
    two_drives(cv, greyed_lower=True)
    cv.cross(2, 8, 14, 14)
    return cv


def img_rebuilding():
    cv = Canvas()
    drive(cv, 4, 1)
    drive(cv, 4, 10)
    red_arrow_down(cv, 2, 3, 12)
    return cv


def img_rebuild_pause():
    cv = Canvas()
    two_drives(cv, x0=1)
    cv.art(12, 3, [
        "kkkk",
        "kyyk",
        "kyyk",
        "kyyk",
        "kyyk",
        "kkkk",
        "kyyk",
        "kkkk",
    ], {'k': BLACK, 'y': YELLOW})
    return cv


def img_system_pause():
    cv = Canvas()
    two_drives(cv, x0=1, greyed_upper=True, greyed_lower=True)
    exclaim(cv, 13, 4, RED)
    cv.put(13, 12, RED)
    cv.put(14, 12, RED)
    return cv


def img_system_stop():
    cv = Canvas()
    two_drives(cv, greyed_upper=True, greyed_lower=True)
    cv.cross(0, 0, 15, 15)
    return cv


def img_unknown():
    cv = Canvas()
    cv.art(3, 1, [
        "..rrrrrr..",
        ".rrrrrrrr.",
        "rrr....rrr",
        "rr......rr",
        "........rr",
        ".......rrr",
        ".....rrrr.",
        "....rrr...",
        "....rr....",
        "....rr....",
        "..........",
        "....rr....",
        "....rr....",
    ], {'r': RED})
    return cv


def one_drive(cv, greyed=False, y0=6):
    drive(cv, 2, y0, greyed)


def img_mirror():
    cv = Canvas()
    one_drive(cv)
    return cv


def img_main():
    cv = Canvas()
    one_drive(cv, y0=9)
    cv.art(4, 1, [
        "kk...kk",
        "kkk.kkk",
        "kk.k.kk",
        "kk...kk",
        "kk...kk",
        "kk...kk",
    ], {'k': BLACK})
    return cv


def img_hdd_rebuilding():
    cv = Canvas()
    one_drive(cv, y0=9)
    red_arrow_down(cv, 7, 0, 7)
    return cv


def img_hdd_error():
    cv = Canvas()
    one_drive(cv)
    cv.cross(1, 3, 14, 13)
    return cv


def img_empty_bay():
    cv = Canvas()
    cv.rect(2, 6, 13, 10, GREY)
    return cv


def case(cv):
    cv.rect(4, 1, 11, 14, NAVY, BLUE)
    for y in (3, 5, 7):
        for x in range(6, 10):
            cv.put(x, y, NAVY)
    cv.put(9, 12, LIME)


def img_case():
    cv = Canvas()
    case(cv)
    return cv


def img_case_error():
    cv = Canvas()
    case(cv)
    cv.cross(1, 1, 14, 14)
    return cv


# Bitmap resource number -> picture, as the tree's image kinds name them.
BITMAPS = {
    135: img_normal,
    136: img_rebuilding,
    137: img_rebuild_pause,
    138: img_system_pause,
    139: img_degrading,
    140: img_system_stop,
    141: img_unknown,
    142: img_main,
    143: img_mirror,
    144: img_hdd_rebuilding,
    145: img_hdd_error,
    146: img_empty_bay,
    147: img_case,
    148: img_case_error,
}


def bmp4(cv):
    """A bottom-up 4-bit BMP file with the 16-colour palette."""
    row_bytes = ((cv.size * 4 + 31) // 32) * 4
    pixels = bytearray()
    for y in reversed(range(cv.size)):
        row = bytearray(row_bytes)
        for x in range(cv.size):
            c = cv.px[y][x]
            if x % 2 == 0:
                row[x // 2] |= c << 4
            else:
                row[x // 2] |= c
        pixels += row
    palette = b''.join(struct.pack('<BBBB', b, g, r, 0) for (r, g, b) in PALETTE)
    info = struct.pack('<IiiHHIIiiII', 40, cv.size, cv.size, 1, 4, 0, len(pixels), 2835, 2835, 16, 16)
    offset = 14 + len(info) + len(palette)
    head = struct.pack('<2sIHHI', b'BM', offset + len(pixels), 0, 0, offset)
    return head + info + palette + bytes(pixels)


def logo_icon():
    """32 x 32 true-colour icon: a blue tile with two white drive slots."""
    size = 32
    px = [[(0, 0, 0, 0)] * size for _ in range(size)]
    for y in range(2, 30):
        for x in range(2, 30):
            px[y][x] = (0, 64, 160, 255)
    for y0 in (7, 17):
        for y in range(y0, y0 + 7):
            for x in range(6, 26):
                edge = y in (y0, y0 + 6) or x in (6, 25)
                px[y][x] = (255, 255, 255, 255) if edge else (192, 192, 192, 255)
        for y in range(y0 + 3, y0 + 5):
            for x in range(21, 23):
                px[y][x] = (0, 220, 0, 255)
    xor = bytearray()
    for y in reversed(range(size)):
        for x in range(size):
            r, g, b, a = px[y][x]
            xor += bytes((b, g, r, a))
    and_mask = bytearray()
    for y in reversed(range(size)):
        bits = 0
        for x in range(size):
            if px[y][x][3] == 0:
                bits |= 1 << (31 - x)
        and_mask += struct.pack('>I', bits)
    info = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, 32, 0, len(xor) + len(and_mask), 0, 0, 0, 0)
    image = info + bytes(xor) + bytes(and_mask)
    head = struct.pack('<HHH', 0, 1, 1)
    entry = struct.pack('<BBBBHHII', size, size, 0, 0, 1, 32, len(image), 6 + 16)
    return head + entry + image


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    for number, draw in BITMAPS.items():
        with open(os.path.join(here, f'tree{number}.bmp'), 'wb') as f:
            f.write(bmp4(draw()))
    with open(os.path.join(here, 'logo158.ico'), 'wb') as f:
        f.write(logo_icon())


if __name__ == '__main__':
    main()
