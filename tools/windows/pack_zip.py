#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""pack_zip.py STAGING OUT.zip -- packs the staged Windows game into one zip.

Every entry lies under one folder named after the zip (pluviota-1.0.0-
windows-x64/...), so that "Extract All" gives one folder wherever it is
unpacked. The zip is the same byte for byte on every run: entries sorted by
name, one fixed time stamp, fixed attributes. Names are UTF-8 and flagged as
such (bit 11), so Explorer shows 素材 and its files by their names.
"""
import os
import sys
import zipfile

# 2000-01-01 00:00:00, the time stamp of every entry (zip keeps local time
# with no zone; a fixed value keeps the zip reproducible).
STAMP = (2000, 1, 1, 0, 0, 0)
# Attributes: Unix modes in the high half (Info-ZIP's unzip mangles UTF-8
# names of entries marked as made on MS-DOS), MS-DOS bits in the low half.
DIRECTORY_ATTR = (0o040755 << 16) | 0x10
FILE_ATTR = (0o100644 << 16) | 0x20


def entries(staging):
    """Relative paths (with /) of every folder and file under staging, sorted."""
    out = []
    for root, dirs, files in os.walk(staging):
        rel = os.path.relpath(root, staging)
        for d in dirs:
            out.append((os.path.normpath(os.path.join(rel, d)).replace(os.sep, "/") + "/", None))
        for f in files:
            path = os.path.join(root, f)
            if os.path.islink(path):
                raise SystemExit(f"pack_zip: {path} is a symbolic link; stage real files")
            out.append((os.path.normpath(os.path.join(rel, f)).replace(os.sep, "/"), path))
    return sorted(out)


def pack(staging, out_path):
    top = os.path.basename(out_path)
    if top.endswith(".zip"):
        top = top[:-4]
    os.makedirs(os.path.dirname(os.path.abspath(out_path)), exist_ok=True)
    tmp = out_path + ".tmp"
    with zipfile.ZipFile(tmp, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        z.writestr(make_info(top + "/", True), b"")
        for name, path in entries(staging):
            info = make_info(f"{top}/{name}", path is None)
            if path is None:
                z.writestr(info, b"")
            else:
                with open(path, "rb") as f:
                    z.writestr(info, f.read(), compresslevel=9)
    os.replace(tmp, out_path)
    return top


def make_info(name, is_dir):
    info = zipfile.ZipInfo(name, STAMP)
    info.create_system = 3
    info.external_attr = DIRECTORY_ATTR if is_dir else FILE_ATTR
    info.compress_type = zipfile.ZIP_STORED if is_dir else zipfile.ZIP_DEFLATED
    # zipfile sets the UTF-8 flag itself for names that are not ASCII.
    return info


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def verify(out_path, staging, top):
    """Reads the zip back: every file's bytes and every name as staged."""
    with zipfile.ZipFile(out_path) as z:
        bad = z.testzip()
        if bad:
            raise SystemExit(f"pack_zip: {bad} is damaged in {out_path}")
        for info in z.infolist():
            if not info.filename.isascii() and not info.flag_bits & 0x800:
                raise SystemExit(f"pack_zip: {info.filename} lacks the UTF-8 flag")
        names = {i.filename for i in z.infolist()}
        for name, path in entries(staging):
            full = f"{top}/{name}"
            if full not in names:
                raise SystemExit(f"pack_zip: {full} is missing from the zip")
            if path is not None and z.read(full) != read_bytes(path):
                raise SystemExit(f"pack_zip: {full} differs from the staged file")


def main():
    if len(sys.argv) != 3:
        raise SystemExit("usage: pack_zip.py STAGING OUT.zip")
    staging, out_path = sys.argv[1], sys.argv[2]
    if not os.path.isdir(staging):
        raise SystemExit(f"pack_zip: no folder {staging}")
    top = pack(staging, out_path)
    verify(out_path, staging, top)
    with zipfile.ZipFile(out_path) as z:
        count = sum(1 for i in z.infolist() if not i.is_dir())
    print(f"pack_zip: {out_path}: {count} files, {os.path.getsize(out_path)} bytes")


if __name__ == "__main__":
    main()
