# SPDX-License-Identifier: MIT
"""Small asset files for whole-game runs, and a PNG reader for the pictures the replay driver saves."""
#
# Everything is made with the standard library: PNGs with zlib, a flat grey
# baseline JPEG written block by block, and MP3s of silent MPEG-1 Layer III
# frames. The colours are chosen so that each blend in a saved picture gives
# a value that can be worked out by hand.

import itertools
import os
import struct
import zlib

# Colours of the fixture pictures, (r, g, b, a).
BACKGROUND_RGBA = (180, 140, 100, 255)
BUCKET_RGBA = (220, 30, 30, 255)
RAINDROP_RGBA = (30, 60, 230, 200)
WATER_RGBA = (20, 100, 220, 160)
TITLE_GREY = 96

BACKGROUND_SIZE = (800, 600)
BUCKET_SIZE = (100, 88)
RAINDROP_SIZE = (50, 75)
WATER_SIZE = (800, 200)
TITLE_SIZE = (800, 600)


# --- PNG ---------------------------------------------------------------------

def _chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png_bytes(width, height, rgba):
    """A width x height RGBA PNG filled with one colour."""
    row = b"\x00" + bytes(rgba) * width
    raw = row * height
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + _chunk(b"IHDR", header) + _chunk(b"IDAT", zlib.compress(raw, 9)) +
            _chunk(b"IEND", b""))


def read_png(path):
    """Decodes an 8-bit RGB or RGBA PNG (filters 0-4, no interlace).
    Returns (width, height, pixel) where pixel(x, y) gives (r, g, b)."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("%s: not a PNG" % path)
    pos = 8
    idat = b""
    width = height = colour_type = None
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        kind = data[pos + 4:pos + 8]
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            width, height, depth, colour_type, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if depth != 8 or colour_type not in (2, 6) or interlace != 0:
                raise ValueError("%s: unsupported PNG (depth %d, colour type %d, interlace %d)"
                                 % (path, depth, colour_type, interlace))
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
    bpp = 4 if colour_type == 6 else 3
    raw = zlib.decompress(idat)
    stride = width * bpp
    low7 = int.from_bytes(b"\x7f" * stride, "big")
    high = int.from_bytes(b"\x80" * stride, "big")
    rows = []
    prev = bytes(stride)
    for y in range(height):
        start = y * (stride + 1)
        ftype = raw[start]
        line = raw[start + 1:start + 1 + stride]
        if ftype == 0:
            out = bytes(line)
        elif ftype == 2:
            # Bytewise sum modulo 256 of the row and the row above, all at once.
            a = int.from_bytes(line, "big")
            b = int.from_bytes(prev, "big")
            out = (((a & low7) + (b & low7)) ^ ((a ^ b) & high)).to_bytes(stride, "big")
        elif ftype == 1:
            out = bytearray(stride)
            for c in range(bpp):
                out[c::bpp] = bytes(v & 0xFF for v in itertools.accumulate(line[c::bpp]))
            out = bytes(out)
        elif ftype in (3, 4):
            out = bytearray(line)
            for i in range(stride):
                a = out[i - bpp] if i >= bpp else 0
                b = prev[i]
                if ftype == 3:
                    pred = (a + b) // 2
                else:
                    c = prev[i - bpp] if i >= bpp else 0
                    p = a + b - c
                    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                    pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                out[i] = (out[i] + pred) & 0xFF
            out = bytes(out)
        else:
            raise ValueError("%s: bad filter type %d" % (path, ftype))
        rows.append(out)
        prev = out

    def pixel(x, y):
        row = rows[y]
        return tuple(row[x * bpp:x * bpp + 3])

    return width, height, pixel


# --- JPEG --------------------------------------------------------------------

class _BitWriter:
    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.n = 0

    def put(self, value, length):
        for i in range(length - 1, -1, -1):
            self.acc = (self.acc << 1) | ((value >> i) & 1)
            self.n += 1
            if self.n == 8:
                self.out.append(self.acc)
                if self.acc == 0xFF:
                    self.out.append(0)
                self.acc = 0
                self.n = 0

    def flush(self):
        while self.n:
            self.put(1, 1)
        return bytes(self.out)


def jpeg_bytes(width, height, grey):
    """A baseline one-component JPEG of one flat grey. With a DC quantiser of 8
    each block's only coefficient is grey - 128, which decodes back exactly."""
    def segment(marker, body):
        return bytes([0xFF, marker]) + struct.pack(">H", len(body) + 2) + body

    quant = bytes([0]) + bytes([8] * 64)
    sof = struct.pack(">BHHB", 8, height, width, 1) + bytes([1, 0x11, 0])
    # The usual DC luminance table; an AC table with one symbol, end of block.
    dc_bits = [0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0]
    dc_vals = list(range(12))
    ac_bits = [1] + [0] * 15
    ac_vals = [0x00]
    dht = bytes([0x00] + dc_bits + dc_vals) + bytes([0x10] + ac_bits + ac_vals)
    sos = bytes([1, 1, 0x00, 0, 63, 0])
    # Canonical codes of the DC table.
    dc_codes = {}
    code = 0
    k = 0
    for length, count in enumerate(dc_bits, start=1):
        for _ in range(count):
            dc_codes[dc_vals[k]] = (code, length)
            code += 1
            k += 1
        code <<= 1
    bits = _BitWriter()
    blocks = ((width + 7) // 8) * ((height + 7) // 8)
    previous = 0
    for _ in range(blocks):
        diff = (grey - 128) - previous
        previous = grey - 128
        size = abs(diff).bit_length()
        code, length = dc_codes[size]
        bits.put(code, length)
        if size:
            bits.put(diff if diff > 0 else diff + (1 << size) - 1, size)
        bits.put(0, 1)  # end of block
    return (b"\xFF\xD8" + segment(0xDB, quant) + segment(0xC0, sof) + segment(0xC4, dht) +
            segment(0xDA, sos) + bits.flush() + b"\xFF\xD9")


# --- MP3 ---------------------------------------------------------------------

def mp3_bytes(frames=40):
    """MPEG-1 Layer III, 128 kbit/s, 44.1 kHz, mono: frames of silence (all
    side information zero), about a second for 40 frames."""
    header = bytes([0xFF, 0xFB, 0x90, 0xC0])
    frame = header + bytes(417 - len(header))
    return frame * frames


# --- the asset tree ------------------------------------------------------------

def asset_files():
    """Relative path ('/' separated) -> bytes, for all nine asset files."""
    return {
        "素材/ボタン/決定、ボタン押下4.mp3": mp3_bytes(8),
        "素材/ボタン/カーソル移動1.mp3": mp3_bytes(8),
        "素材/タイトル/タイトルイラスト.jpg": jpeg_bytes(TITLE_SIZE[0], TITLE_SIZE[1], TITLE_GREY),
        "素材/タイトル/Rainbow_Friends.mp3": mp3_bytes(40),
        "素材/ゲーム/背景/背景画像.png": png_bytes(BACKGROUND_SIZE[0], BACKGROUND_SIZE[1], BACKGROUND_RGBA),
        "素材/ゲーム/Happy_City_Life.mp3": mp3_bytes(40),
        "素材/ゲーム/キャラクタ/バケツ.png": png_bytes(BUCKET_SIZE[0], BUCKET_SIZE[1], BUCKET_RGBA),
        "素材/ゲーム/キャラクタ/雨粒.png": png_bytes(RAINDROP_SIZE[0], RAINDROP_SIZE[1], RAINDROP_RGBA),
        "素材/ゲーム/キャラクタ/水面.png": png_bytes(WATER_SIZE[0], WATER_SIZE[1], WATER_RGBA),
    }


def write_assets(directory, files):
    for rel, data in files.items():
        path = os.path.join(directory, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
