#!/usr/bin/env python3
"""Draws the shell's icon (a rounded teal square with a white "T") and writes it
as an .ico file holding 16, 24, 32, 48, 64, 128 and 256 pixel images in 32-bit
colour with alpha. Usage: make_icon.py OUT.ico"""
import struct
import sys

SIZES = (16, 24, 32, 48, 64, 128, 256)
BACKGROUND = (0x1F, 0x8A, 0x8A)  # teal, RGB
FOREGROUND = (0xFF, 0xFF, 0xFF)


def coverage(size, px, py):
    """Alpha (0..255) of the rounded square at the pixel centre (px, py)."""
    radius = size * 0.22
    x, y = px + 0.5, py + 0.5
    cx = min(max(x, radius), size - radius)
    cy = min(max(y, radius), size - radius)
    dist = ((x - cx) ** 2 + (y - cy) ** 2) ** 0.5
    return int(max(0.0, min(1.0, radius - dist + 0.5)) * 255)


def in_letter(size, px, py):
    """True inside the letter T: a bar across the top and a stem below it."""
    u, v = (px + 0.5) / size, (py + 0.5) / size
    bar = 0.22 <= v <= 0.36 and 0.22 <= u <= 0.78
    stem = 0.22 <= v <= 0.80 and 0.43 <= u <= 0.57
    return bar or stem


def image(size):
    """BITMAPINFOHEADER + bottom-up BGRA rows + AND mask (all zero: alpha decides)."""
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    rows = []
    for py in reversed(range(size)):
        row = bytearray()
        for px in range(size):
            alpha = coverage(size, px, py)
            r, g, b = FOREGROUND if in_letter(size, px, py) else BACKGROUND
            row += bytes((b, g, r, alpha))
        rows.append(bytes(row))
    mask_row = bytes(((size + 31) // 32) * 4)
    return header + b"".join(rows) + mask_row * size


def main(out_path):
    images = [image(s) for s in SIZES]
    data = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, body in zip(SIZES, images):
        dim = 0 if size == 256 else size
        data += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(body), offset)
        offset += len(body)
    data += b"".join(images)
    with open(out_path, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main(sys.argv[1])
