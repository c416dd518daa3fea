#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""make_icon.py PNG ICO -- the Windows icon of the game from its 48 x 48
RGBA picture: one .ico with 16, 20, 24, 32, 40 and 48 pixel images, the
sizes Explorer, the taskbar and the title bar ask for at 100 % to 250 %
scaling. Smaller images are area averages of the picture in premultiplied
alpha, so edges do not darken. Uses the standard library alone, so the
build needs nothing more than Python; the output is the same on every run.
"""
import struct
import sys
import zlib

SIZES = (16, 20, 24, 32, 40, 48)


def read_png_rgba(path):
    """Decodes an 8-bit, non-interlaced RGBA or RGB PNG into rows of RGBA."""
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(f"{path}: not a PNG")
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace:
        raise ValueError(f"{path}: only 8-bit RGB or RGBA PNGs without interlacing are read")
    channels = 4 if colour == 6 else 3
    stride = width * channels
    raw = zlib.decompress(idat)
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                pred = left if pa <= pb and pa <= pc else (up if pb <= pc else corner)
                line[i] = (line[i] + pred) & 0xFF
        previous = line
        if channels == 3:
            line = bytearray(b for x in range(width) for b in (*line[3 * x:3 * x + 3], 255))
        rows.append(line)
    return width, height, rows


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
