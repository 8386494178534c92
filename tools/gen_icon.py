#!/usr/bin/env python3
"""Draws the program's icon and writes manifest/icons/icon.png and icon.ico.

A dark rounded square with a light slate edge and a 2 x 2 grid of coloured
tiles, 256 x 256 RGBA. Standard library only; the output is deterministic, so
running it again changes nothing. Usage: tools/gen_icon.py [output folder]
"""

import math
import os
import struct
import sys
import zlib

SIZE = 256
# The square from 10 to 246 on both axes, its edge drawn centred on that line.
SQUARE_LO, SQUARE_HI, RADIUS, EDGE = 10.0, 246.0, 28.0, 3.0
FILL = (30, 40, 59, 245)
EDGE_COLOUR = (148, 163, 184, 255)
TILES = [  # (x0, y0, x1, y1), colour; whole pixels, sharp corners
    ((57, 57, 117, 117), (0x60, 0xA5, 0xFA)),
    ((139, 57, 199, 117), (0xFB, 0xBF, 0x24)),
    ((57, 139, 117, 199), (0x34, 0xD3, 0x99)),
    ((139, 139, 199, 199), (0xA7, 0x8B, 0xFA)),
]


def rounded_square_distance(x, y):
    """Signed distance from (x, y) to the square's outline; negative inside."""
    centre = (SQUARE_LO + SQUARE_HI) / 2
    half = (SQUARE_HI - SQUARE_LO) / 2 - RADIUS
    qx = abs(x - centre) - half
    qy = abs(y - centre) - half
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - RADIUS


def clamp01(v):
    return 0.0 if v < 0.0 else 1.0 if v > 1.0 else v


def over(top, bottom):
    """Source-over of two straight-alpha colours with alpha in 0..1."""
    (tr, tg, tb, ta), (br, bg, bb, ba) = top, bottom
    a = ta + ba * (1 - ta)
    if a == 0:
        return (0.0, 0.0, 0.0, 0.0)
    mix = lambda t, b: (t * ta + b * ba * (1 - ta)) / a
    return (mix(tr, br), mix(tg, bg), mix(tb, bb), a)


def draw():
    pixels = bytearray(SIZE * SIZE * 4)
    for y in range(SIZE):
        for x in range(SIZE):
            # Coverage from the distance at the pixel's centre: one pixel of
            # anti-aliasing across every edge.
            d = rounded_square_distance(x + 0.5, y + 0.5)
            fill_cover = clamp01(0.5 - d)
            edge_cover = clamp01(EDGE / 2 + 0.5 - abs(d))
            colour = (0.0, 0.0, 0.0, 0.0)
            if fill_cover:
                colour = over((*FILL[:3], FILL[3] / 255 * fill_cover), colour)
            if edge_cover:
                colour = over((*EDGE_COLOUR[:3], edge_cover), colour)
            for (x0, y0, x1, y1), rgb in TILES:
                if x0 <= x < x1 and y0 <= y < y1:
                    colour = (*rgb, 1.0)
            r, g, b, a = colour
            i = (y * SIZE + x) * 4
            pixels[i : i + 4] = bytes((round(r), round(g), round(b), round(a * 255)))
    return pixels


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def filter_rows(pixels, width, height, bpp=4):
    """Each scan line with the filter whose output has the smallest sum of
    absolute values (the usual heuristic)."""
    stride = width * bpp
    out = bytearray()
    previous = bytes(stride)
    for y in range(height):
        row = pixels[y * stride : (y + 1) * stride]
        candidates = []
        for kind in range(5):
            f = bytearray(stride)
            for i in range(stride):
                a = row[i - bpp] if i >= bpp else 0
                b = previous[i]
                c = previous[i - bpp] if i >= bpp else 0
                predictor = (0, a, b, (a + b) // 2, paeth(a, b, c))[kind]
                f[i] = (row[i] - predictor) & 0xFF
            cost = sum(v if v < 128 else 256 - v for v in f)
            candidates.append((cost, kind, f))
        cost, kind, f = min(candidates, key=lambda t: (t[0], t[1]))
        out.append(kind)
        out += f
        previous = row
    return bytes(out)


def png(pixels, width, height):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)  # 8-bit RGBA, not interlaced
    data = zlib.compress(filter_rows(pixels, width, height), 9)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", data) + chunk(b"IEND", b"")


def ico(png_bytes):
    # One entry; width and height 0 mean 256. The image follows the 22-byte header.
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", 0, 0, 0, 0, 1, 32, len(png_bytes), 6 + 16)
    return directory + entry + png_bytes


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "manifest", "icons")
    os.makedirs(folder, exist_ok=True)
    image = png(draw(), SIZE, SIZE)
    with open(os.path.join(folder, "icon.png"), "wb") as f:
        f.write(image)
    with open(os.path.join(folder, "icon.ico"), "wb") as f:
        f.write(ico(image))
    print(f"icon.png: {len(image)} bytes")


if __name__ == "__main__":
    main()
