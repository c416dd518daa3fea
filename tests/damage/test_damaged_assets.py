#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""test_damaged_assets.py -- a whole session with each of the nine asset
files damaged in each way a player's copy can be, or replaced by something
that is not a file at all (a FIFO that would block whoever opens it, a
folder): it plays to its end with the same trace as with good assets (apart
from sounds and live handles), no library prints its own complaint, and the
damaged file is reported exactly once on stderr.

usage: test_damaged_assets.py SOURCE_DIR REPLAY_BINARY
"""
import concurrent.futures
import json
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

SOURCE, REPLAY = sys.argv[1:3]
ASSETS = [
    "素材/ボタン/決定、ボタン押下4.mp3",
    "素材/ボタン/カーソル移動1.mp3",
    "素材/タイトル/タイトルイラスト.jpg",
    "素材/タイトル/Rainbow_Friends.mp3",
    "素材/ゲーム/背景/背景画像.png",
    "素材/ゲーム/Happy_City_Life.mp3",
    "素材/ゲーム/キャラクタ/バケツ.png",
    "素材/ゲーム/キャラクタ/雨粒.png",
    "素材/ゲーム/キャラクタ/水面.png",
]

# Title, "GAME START", torrential rain, a round to its 50th miss with the
# bucket still, the result, back to the title, "EXIT GAME".
SESSION = """
5 -
1 E        # GAME START
40 -
1 D
1 -
1 D
1 -
1 E        # TORRENTIAL RAIN
35 -
1 U        # any key starts the round
2400 -     # the round runs out
1 E        # RETURN TO TITLE
40 -
1 D
1 -
1 E        # EXIT GAME
40 -
"""


def wav_bytes():
    samples = b"".join(struct.pack("<h", (i * 97) % 4000 - 2000) for i in range(4410))
    fmt = struct.pack("<HHIIHH", 1, 1, 44100, 88200, 2, 16)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(samples)) + samples
    return b"RIFF" + struct.pack("<I", len(body)) + body


def png_bomb():
    # A valid PNG header for 100000 x 100000 pixels, with a tiny data stream.
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    ihdr = struct.pack(">IIBBBBB", 100000, 100000, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(b"\0" * 64)) + chunk(b"IEND", b"")


def jpeg_bomb():
    # Start of image, a baseline frame header of 65000 x 65000, end of image.
    sof = b"\xff\xc0" + struct.pack(">HBHHB", 17, 8, 65000, 65000, 3) + b"\x01\x22\x00\x02\x11\x01\x03\x11\x01"
    return b"\xff\xd8" + sof + b"\xff\xd9"


def png_bad_crc(good):
    # The first chunk's checksum is wrong; its contents are not.
    at = 8 + 8 + struct.unpack(">I", good[8:12])[0]
    return good[:at] + bytes([good[at] ^ 0xFF]) + good[at + 1:]


def mp3_corrupt_middle(good):
    # A stretch in the middle overwritten, headers and all: the decoder has
    # to skip it.
    middle, length = len(good) // 2, max(2048, len(good) // 20)
    return good[:middle] + random.Random(7).randbytes(length) + good[middle + length:]


def mp3_two_hours():
    # 8 kbit/s MPEG-2 layer III at 22.05 kHz, mono: two hours of silence in
    # about 7 MB, that would decode to 1.2 GB at the game's output rate.
    frame = b"\xff\xf3\x10\xc0" + bytes(22)
    return frame * (7200 * 22050 // 576)


def damaged(asset, case, good):
    if case == "empty":
        return b""
    if case == "cut":
        return good[: len(good) // 2]
    if case == "random":
        return random.Random(asset).randbytes(len(good))
    if case == "other":
        if asset.endswith(".mp3"):
            return wav_bytes()
        other = "素材/ゲーム/背景/背景画像.png" if asset.endswith(".jpg") else "素材/タイトル/タイトルイラスト.jpg"
        return open(os.path.join(SOURCE, other), "rb").read()
    if case == "bomb":
        return jpeg_bomb() if asset.endswith(".jpg") else png_bomb()
    if case == "crc":
        return png_bad_crc(good)
    if case == "corrupt":
        return mp3_corrupt_middle(good)
    if case == "long":
        return mp3_two_hours()
    raise ValueError(case)


def kinds_for(asset):
    kinds = ["missing", "empty", "cut", "random", "other", "fifo", "folder"]
    if asset.endswith(".mp3"):
        return kinds + ["corrupt", "long"]
    return kinds + ["bomb"] + (["crc"] if asset.endswith(".png") else [])


def run_session(workdir):
    run = subprocess.run([REPLAY, "--keys", "-", "--trace"], input=SESSION.encode(), cwd=workdir,
                         capture_output=True, timeout=300)
    lines = [json.loads(l) for l in run.stdout.decode().splitlines()]
    for line in lines:
        del line["sounds"], line["live"]
    return run.returncode, lines, run.stderr.decode()


def case_list():
    cases = []
    for asset in ASSETS:
        cases += [(asset, kind) for kind in kinds_for(asset)]
    # Under the sanitizers a session is several times slower: each file is
    # damaged once, the kinds taken in turn, so every file and every kind
    # still comes up.
    if os.environ.get("PLUVIOTA_DAMAGE_SAMPLE"):
        kinds = ["missing", "empty", "cut", "random", "other", "bomb", "fifo", "folder", "crc", "corrupt", "long"]
        cases = []
        for i, asset in enumerate(ASSETS):
            applicable = kinds_for(asset)
            cases.append((asset, next(k for k in kinds[i % len(kinds):] + kinds if k in applicable)))
    return cases


def run_case(asset, kind, reference):
    work = tempfile.mkdtemp(prefix="pluviota-damage-")
    try:
        shutil.copytree(os.path.join(SOURCE, "素材"), os.path.join(work, "素材"))
        target = os.path.join(work, asset)
        good = open(target, "rb").read()
        if kind == "missing":
            os.remove(target)
        elif kind == "fifo":
            os.remove(target)
            os.mkfifo(target)
        elif kind == "folder":
            os.remove(target)
            os.mkdir(target)
        else:
            open(target, "wb").write(damaged(asset, kind, good))
        code, lines, err = run_session(work)
        problems = []
        if code != 0:
            problems.append("exit code %d" % code)
        if lines != reference:
            first = next((i for i, (a, b) in enumerate(zip(lines, reference)) if a != b), min(len(lines), len(reference)))
            problems.append("trace differs at line %d (lengths %d, %d)" % (first + 1, len(lines), len(reference)))
        reports = [l for l in err.splitlines() if asset in l]
        if len(reports) != 1:
            problems.append("reported %d times: %r" % (len(reports), err))
        others = [l for l in err.splitlines() if asset not in l]
        if others:
            problems.append("other lines on stderr: %r" % others)
        return problems
    finally:
        shutil.rmtree(work)


def main():
    work = tempfile.mkdtemp(prefix="pluviota-damage-good-")
    shutil.copytree(os.path.join(SOURCE, "素材"), os.path.join(work, "素材"))
    code, reference, err = run_session(work)
    shutil.rmtree(work)
    assert code == 0 and err == "", "good session: exit %d, stderr %r" % (code, err)
    last = reference[-1]
    assert last["scene"] == 2, "the session must end by EXIT GAME: %r" % last
    assert any(l["state"] == 4 and l["miss"] == 50 for l in reference), "the round must reach its result"

    failures = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
        jobs = {pool.submit(run_case, asset, kind, reference): (asset, kind) for asset, kind in case_list()}
        for job in concurrent.futures.as_completed(jobs):
            asset, kind = jobs[job]
            problems = job.result()
            if problems:
                failures += 1
                print("FAIL %s %s: %s" % (kind, asset, "; ".join(problems)))
    print("%d of %d cases failed" % (failures, len(jobs)))
    return 1 if failures else 0


sys.exit(main())
