#!/usr/bin/env python3
"""Draws Kestrin's icon, a mosaic of MCU squares with one retouched, and
writes it as a 16-colour .ico with 16, 32 and 48 pixel images.

    python3 app/res/make_icon.py app/res/kestrin.ico
"""
import struct
import sys

# The standard 16-colour palette, as (red, green, blue).
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0), (0, 0, 255), (255, 0, 255), (0, 255, 255),
    (255, 255, 255),
]
BLACK, NAVY, TEAL, SILVER, GREY, RED, YELLOW, BLUE, CYAN, WHITE = 0, 4, 6, 7, 8, 9, 11, 12, 14, 15

# A 4x4 picture of MCUs: a sky, a hill, and the one square a user retouched.
TILES = [
    [CYAN, CYAN, WHITE, CYAN],
    [CYAN, BLUE, CYAN, CYAN],
    [TEAL, TEAL, RED, TEAL],
    [NAVY, TEAL, TEAL, NAVY],
]


def pixel(x, y, size):
    tile = size // 4
    if x % tile == tile - 1 or y % tile == tile - 1 or x == 0 or y == 0:
        return BLACK  # the block grid
    colour = TILES[y // tile][x // tile]
    if colour == RED and (x + y) % 4 == 0:
        return YELLOW  # the retouch shows
    return colour


def image(size):
    row_bytes = (size // 2 + 3) // 4 * 4
    mask_row_bytes = (size // 8 + 3) // 4 * 4
    pixels = b""
    for y in reversed(range(size)):  # bottom-up
        row = bytearray(row_bytes)
        for x in range(size):
            row[x // 2] |= pixel(x, y, size) << (4 if x % 2 == 0 else 0)
        pixels += bytes(row)
    mask = bytes(mask_row_bytes * size)  # every pixel opaque
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 4, 0, len(pixels) + len(mask), 0, 0, 16, 0)
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in PALETTE)
    return header + palette + pixels + mask


def icon(sizes):
    images = [image(size) for size in sizes]
    offset = 6 + 16 * len(sizes)
    directory = struct.pack("<HHH", 0, 1, len(sizes))
    for size, data in zip(sizes, images):
        directory += struct.pack("<BBBBHHII", size, size, 16, 0, 1, 4, len(data), offset)
        offset += len(data)
    return directory + b"".join(images)


if __name__ == "__main__":
    with open(sys.argv[1], "wb") as out:
        out.write(icon([16, 32, 48]))
