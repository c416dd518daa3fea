# SPDX-License-Identifier: MIT
"""The bytes of a replay file as a forger rewrites them: its checksum put
right, its key runs read and written again in LEB128."""

import struct
import zlib

HEADER = 36  # bytes before the key runs; their length is at offset 32


def reseal(data):
    """The file with its CRC-32 put right."""
    return data[:-4] + struct.pack("<I", zlib.crc32(data[:-4]) & 0xFFFFFFFF)


def leb(v):
    """v in its shortest LEB128."""
    out = bytearray()
    while v >= 0x80:
        out.append(v & 0x7F | 0x80)
        v >>= 7
    out.append(v)
    return bytes(out)


def key_runs(data):
    """(offset, value, length) of each key run."""
    at, end, out = HEADER, HEADER + struct.unpack_from("<I", data, 32)[0], []
    while at < end:
        start, v, shift = at, 0, 0
        while True:
            v |= (data[at] & 0x7F) << shift
            shift += 7
            at += 1
            if not data[at - 1] & 0x80:
                break
        out.append((start, v, at - start))
    return out


def re_encoded(data, rewrite):
    """The same keys under other bytes: rewrite(value) gives each run's new
    bytes; the runs' length and the checksum put right."""
    runs = b"".join(rewrite(v) for _, v, _ in key_runs(data))
    size = struct.unpack_from("<I", data, 32)[0]
    b = bytearray(data[:HEADER] + runs + data[HEADER + size:])
    struct.pack_into("<I", b, 32, len(runs))
    return reseal(bytes(b))
