#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""make_icon.py PNG ICO -- the Windows icon of the game from its 48 x 48
RGBA picture: one .ico with 16, 20, 24, 32, 40 and 48 pixel images, the
sizes Explorer, the taskbar and the title bar ask for at 100 % to 250 %
scaling. Smaller images are area averages of the picture in premultiplied
alpha, so edges do not darken. Pillow (python3-pil) reads the picture; the
output is the same on every run.
"""
import struct
import sys

from PIL import Image

SIZES = (16, 20, 24, 32, 40, 48)


def read_png_rgba(path):
    """The picture's pixels as rows of RGBA bytes: (width, height, rows)."""
    with Image.open(path) as picture:
        rgba = picture.convert("RGBA")
    width, height = rgba.size
    data = rgba.tobytes()
    return width, height, [data[y * width * 4:(y + 1) * width * 4] for y in range(height)]


def resample(width, height, rows, size):
    """Area-average resampling in premultiplied alpha, rounded to nearest."""
    if size == width == height:
        return [bytes(r) for r in rows]
    out = []
    sx, sy = width / size, height / size
    for oy in range(size):
        y0, y1 = oy * sy, (oy + 1) * sy
        line = bytearray()
        for ox in range(size):
            x0, x1 = ox * sx, (ox + 1) * sx
            acc = [0.0, 0.0, 0.0, 0.0]
            area = 0.0
            for y in range(int(y0), min(height, int(-(-y1 // 1)))):
                wy = min(y1, y + 1) - max(y0, y)
                if wy <= 0:
                    continue
                for x in range(int(x0), min(width, int(-(-x1 // 1)))):
                    wx = min(x1, x + 1) - max(x0, x)
                    if wx <= 0:
                        continue
                    w = wx * wy
                    r, g, b, a = rows[y][4 * x:4 * x + 4]
                    acc[0] += r * a * w
                    acc[1] += g * a * w
                    acc[2] += b * a * w
                    acc[3] += a * w
                    area += w
            alpha = acc[3] / area
            if alpha <= 0:
                line += b"\0\0\0\0"
                continue
            line += bytes(min(255, int(c / acc[3] + 0.5)) for c in acc[:3]) + bytes([min(255, int(alpha + 0.5))])
        out.append(bytes(line))
    return out


def bmp_entry(size, rows):
    """An icon image as a 32-bit DIB: BGRA rows bottom-up, then the AND mask."""
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = bytearray()
    for row in reversed(rows):
        for x in range(size):
            r, g, b, a = row[4 * x:4 * x + 4]
            pixels += bytes((b, g, r, a))
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(mask_stride)
        for x in range(size):
            if row[4 * x + 3] == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + bytes(pixels) + bytes(mask)


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: make_icon.py PNG ICO")
    width, height, rows = read_png_rgba(sys.argv[1])
    images = [bmp_entry(s, resample(width, height, rows, s)) for s in SIZES if s <= min(width, height)]
    sizes = [s for s in SIZES if s <= min(width, height)]
    out = bytearray(struct.pack("<HHH", 0, 1, len(images)))
    offset = 6 + 16 * len(images)
    for size, image in zip(sizes, images):
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    for image in images:
        out += image
    with open(sys.argv[2], "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
