#!/usr/bin/env python3
"""Draws the tray program's own pictures (no outside art):

    make_images.py <out-dir>
    make_images.py --monitor <out-dir>   (pelkar-u: its About logo only)

  icon1.ico    window icon, 32x32 and 16x16, 256 colours
  icon131.ico  tray icon, normal: an enclosure with two drives, green lamps
  icon145.ico  tray icon, error: the same enclosure under a red cross
  logo157.bmp  the About dialog's logo, 110x30, 256 colours

The outputs are kept in the tree beside this script; run it again after a
change and commit what it wrote.
"""
import struct
import sys

# Palette: index -> (r, g, b). Index 0 is the transparent background of the
# icons; it must be black there, so the masked pixels leave the screen as is.
PALETTE = [
    (0, 0, 0),        # 0 background (masked in icons)
    (0, 0, 0),        # 1 black
    (64, 64, 72),     # 2 dark case
    (128, 128, 136),  # 3 grey
    (192, 192, 200),  # 4 light grey
    (0, 176, 64),     # 5 green lamp
    (220, 0, 0),      # 6 red
    (0, 64, 160),     # 7 blue
    (255, 255, 255),  # 8 white
    (255, 200, 0),    # 9 amber
]
PALETTE += [(0, 0, 0)] * (256 - len(PALETTE))


def canvas(w, h, fill=0):
    return [[fill] * w for _ in range(h)]


def rect(c, x0, y0, x1, y1, v):
    for y in range(max(0, y0), min(len(c), y1)):
        for x in range(max(0, x0), min(len(c[0]), x1)):
            c[y][x] = v


def enclosure(size, frame=2):
    """An enclosure box with two drive bays and a lamp each."""
    c = canvas(size, size)
    s = size / 32.0
    r = lambda v: int(round(v * s))
    rect(c, r(3), r(4), r(29), r(28), 1)
    rect(c, r(4), r(5), r(28), r(27), frame)
    for top in (8, 17):
        rect(c, r(6), r(top), r(26), r(top + 7), 4)
        rect(c, r(7), r(top + 1), r(20), r(top + 6), 3)
        rect(c, r(22), r(top + 2), r(25), r(top + 5), 5)
    return c


def cross(c, v=6):
    n = len(c)
    w = max(2, n // 8)
    for i in range(n):
        for d in range(-w // 2, w - w // 2):
            for x, y in ((i + d, i), (n - 1 - i + d, i)):
                if 0 <= x < n:
                    c[y][x] = v
    return c


def dib(c, mask):
    """BITMAPINFOHEADER + palette + 8-bit pixels (+ AND mask for icons)."""
    h = len(c)
    w = len(c[0])
    row = (w + 3) & ~3
    pixels = b""
    for y in range(h - 1, -1, -1):
        pixels += bytes(c[y]) + b"\0" * (row - w)
    and_bits = b""
    if mask:
        mrow = ((w + 31) // 32) * 4
        for y in range(h - 1, -1, -1):
            bits = bytearray(mrow)
            for x in range(w):
                if c[y][x] == 0:
                    bits[x // 8] |= 0x80 >> (x % 8)
            and_bits += bytes(bits)
    header = struct.pack("<IiiHHIIiiII", 40, w, h * 2 if mask else h, 1, 8, 0,
                         len(pixels) + len(and_bits), 0, 0, 256, 0)
    pal = b"".join(struct.pack("BBBB", b, g, r, 0) for (r, g, b) in PALETTE)
    return header + pal + pixels + and_bits


def ico(images):
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    blobs = []
    for c in images:
        data = dib(c, True)
        w = len(c[0])
        out += struct.pack("<BBBBHHII", w % 256, len(c) % 256, 0, 0, 1, 8, len(data), offset)
        offset += len(data)
        blobs.append(data)
    return out + b"".join(blobs)


FONT = {  # 5x7 capitals for the logo
    "N": ["10001", "11001", "10101", "10011", "10001", "10001", "10001"],
    "A": ["01110", "10001", "10001", "11111", "10001", "10001", "10001"],
    "V": ["10001", "10001", "10001", "10001", "01010", "01010", "00100"],
    "L": ["10000", "10000", "10000", "10000", "10000", "10000", "11111"],
    "I": ["11111", "00100", "00100", "00100", "00100", "00100", "11111"],
    "X": ["10001", "01010", "00100", "00100", "00100", "01010", "10001"],
    "P": ["11110", "10001", "10001", "11110", "10000", "10000", "10000"],
    "E": ["11111", "10000", "10000", "11110", "10000", "10000", "11111"],
    "K": ["10001", "10010", "10100", "11000", "10100", "10010", "10001"],
    "R": ["11110", "10001", "10001", "11110", "10100", "10010", "10001"],
}


def logo(word="NAVLIX"):
    c = canvas(110, 30, 8)
    rect(c, 0, 0, 110, 3, 7)
    rect(c, 0, 27, 110, 30, 7)
    x = 8
    for ch in word:
        for gy, line in enumerate(FONT[ch]):
            for gx, bit in enumerate(line):
                if bit == "1":
                    rect(c, x + gx * 3, 5 + gy * 3, x + gx * 3 + 3, 5 + gy * 3 + 3, 7)
        x += 16
    return c


def bmp(c):
    data = dib(c, False)
    return struct.pack("<2sIHHI", b"BM", 14 + len(data), 0, 0, 14 + 40 + 1024) + data


def main(out):
    with open(out + "/icon1.ico", "wb") as f:
        f.write(ico([enclosure(32, 7), enclosure(16, 7)]))
    with open(out + "/icon131.ico", "wb") as f:
        f.write(ico([enclosure(32)]))
    with open(out + "/icon145.ico", "wb") as f:
        f.write(ico([cross(enclosure(32))]))
    with open(out + "/logo157.bmp", "wb") as f:
        f.write(bmp(logo()))


def main_monitor(out):
    # The monitor edition's program shares the pictures; its About logo
    # carries its own name.
    with open(out + "/logo157.bmp", "wb") as f:
        f.write(bmp(logo("PELKAR")))


if __name__ == "__main__":
    if len(sys.argv) > 2 and sys.argv[1] == "--monitor":
        main_monitor(sys.argv[2])
    else:
        main(sys.argv[1] if len(sys.argv) > 1 else ".")
