#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""stage_page.py -- writes the browser page into a folder ready to host.

    stage_page.py OUT [--game DIR] [--repo DIR]

Copies the page (web/), makes its icons from the game's icon at larger sizes,
adds the game's files from DIR (pluviota.js, pluviota.wasm, pluviota.data and
the licence texts there, .txt and .md), and writes the build's id and file list into the
page and its service worker. The id is a digest of every file, so any change
gives a new id and with it a new offline cache.

OUT is replaced as a whole, and only when it is missing or was written by
this script (it holds .pluviota-page).
"""
import argparse
import hashlib
import json
import os
import shutil
import struct
import sys
import tempfile
import zlib

from PIL import Image

PAGE_FILES = ["index.html", "page.css", "page.js", "touch.js", "records.js", "sharing.js", "sw.js", "manifest.webmanifest"]
GAME_FILES = ["pluviota.js", "pluviota.wasm", "pluviota.data"]
MARKER = ".pluviota-page"
# The game's files, asked for from the page's head: they then download while
# the page's own scripts load and run, instead of one after the other. The
# loader asks for the package and the wasm as fetch() and XMLHttpRequest do
# (same origin, no credentials beyond it), which a preload "as fetch" with
# crossorigin matches.
PRELOAD = {
    "pluviota.js": '<link rel="preload" href="pluviota.js" as="script">',
    "pluviota.wasm": '<link rel="preload" href="pluviota.wasm" as="fetch" type="application/wasm" crossorigin>',
    "pluviota.data": '<link rel="preload" href="pluviota.data" as="fetch" crossorigin>',
}


def read_png_rgba(path):
    """The picture's pixels as rows of RGBA bytes: (width, height, rows)."""
    with Image.open(path) as picture:
        rgba = picture.convert("RGBA")
    width, height = rgba.size
    data = rgba.tobytes()
    return width, height, [data[y * width * 4:(y + 1) * width * 4] for y in range(height)]


def write_png_rgba(path, width, height, rows):
    """Written here, not by Pillow, whose encoder picks filters and
    compression of its own: the icons' bytes, and with them the build's
    id, stay as they were."""
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)
    raw = b"".join(b"\x00" + row for row in rows)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


def scaled_icon(width, height, rows, factor, size):
    """The icon enlarged by a whole factor (pixels stay square and sharp),
    centred on a transparent square of the given size."""
    out_w, out_h = width * factor, height * factor
    left, top = (size - out_w) // 2, (size - out_h) // 2
    blank = bytes(size * 4)
    result = []
    for y in range(size):
        sy = y - top
        if sy < 0 or sy >= out_h:
            result.append(blank)
            continue
        src = rows[sy // factor]
        line = bytearray(blank)
        for x in range(out_w):
            sx = x // factor
            line[(left + x) * 4:(left + x) * 4 + 4] = src[sx * 4:sx * 4 + 4]
        result.append(bytes(line))
    return result


def make_icons(icon, out):
    width, height, rows = read_png_rgba(icon)
    os.makedirs(os.path.join(out, "icons"))
    shutil.copyfile(icon, os.path.join(out, "icons", f"pluviota-{width}.png"))
    for size in (192, 512):
        factor = size // max(width, height)
        write_png_rgba(os.path.join(out, "icons", f"pluviota-{size}.png"), size, size,
                       scaled_icon(width, height, rows, factor, size))


def build_id(folder, files):
    digest = hashlib.sha256()
    for name in sorted(files):
        with open(os.path.join(folder, name), "rb") as f:
            content = f.read()
        digest.update(name.encode() + b"\0" + str(len(content)).encode() + b"\0" + content)
    return digest.hexdigest()[:16]


def stage(out, repo, game):
    parent = os.path.dirname(os.path.abspath(out)) or "."
    if os.path.exists(out) and not os.path.exists(os.path.join(out, MARKER)):
        sys.exit(f"stage_page: {out} exists and was not written by this script; not replacing it")
    os.makedirs(parent, exist_ok=True)
    work = tempfile.mkdtemp(prefix=".stage-", dir=parent)
    try:
        for name in PAGE_FILES:
            shutil.copyfile(os.path.join(repo, "web", name), os.path.join(work, name))
        make_icons(os.path.join(repo, "data", "icons", "pluviota.png"), work)
        if game:
            for name in sorted(os.listdir(game)):
                if name in GAME_FILES or name.startswith("LICENSE") or name.endswith((".txt", ".md")):
                    shutil.copyfile(os.path.join(game, name), os.path.join(work, name))
        files = []
        for base, _, names in os.walk(work):
            for name in names:
                rel = os.path.relpath(os.path.join(base, name), work).replace(os.sep, "/")
                if rel != "sw.js":
                    files.append(rel)
        files.sort()
        ident = build_id(work, files + ["sw.js"])
        preload = "\n".join(PRELOAD[name] for name in GAME_FILES if name in files)
        for name, extra in (("index.html", {"__PLUVIOTA_PRELOAD__\n": preload + "\n" if preload else ""}),
                            ("sw.js", {"__PLUVIOTA_FILES__": json.dumps(files)})):
            path = os.path.join(work, name)
            with open(path, encoding="utf-8") as f:
                text = f.read()
            text = text.replace("__PLUVIOTA_BUILD__", ident)
            for key, value in extra.items():
                text = text.replace(key, value)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
        with open(os.path.join(work, MARKER), "w") as f:
            f.write(ident + "\n")
        os.chmod(work, 0o755)
        if os.path.exists(out):
            shutil.rmtree(out)
        os.rename(work, out)
    except BaseException:
        shutil.rmtree(work, ignore_errors=True)
        raise
    return ident, files


def main():
    parser = argparse.ArgumentParser(description="Writes the browser page into a folder ready to host.")
    parser.add_argument("out")
    parser.add_argument("--game", help="folder with pluviota.js, pluviota.wasm, pluviota.data")
    parser.add_argument("--repo", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
    args = parser.parse_args()
    ident, files = stage(args.out, args.repo, args.game)
    missing = [f for f in GAME_FILES if f not in files]
    print(f"stage_page: {args.out}: build {ident}, {len(files) + 1} files"
          + (f" (without {', '.join(missing)})" if missing else ""))


if __name__ == "__main__":
    main()
