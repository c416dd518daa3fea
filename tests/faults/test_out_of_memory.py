#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""test_out_of_memory.py -- whole sessions with the address space limited,
from limits that let the start-up through but not the title's picture to
ones where only the game's later loads find no room: every load that fails
for want of memory is a failed load like any other (one line naming the
file and "out of memory"), the session plays on to the same end, and a
picture that cannot be written is one line naming it and exit code 1.
Nothing ends in an abort. A limit so low that the driver itself cannot
start is refused in one line, never an abort either.

usage: test_out_of_memory.py SOURCE_DIR REPLAY_BINARY
"""
import concurrent.futures
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

SOURCE, REPLAY = sys.argv[1:3]
# Title loading, "GAME START", light rain, a few steps of play, pause,
# "RETURN TO TITLE": every picture and sound is loaded at least once.
SCRIPT = "5 -\n1 E\n40 -\n1 E\n35 -\n1 R\n100 -\n1 E\n1 -\n1 D\n1 -\n1 E\n40 -\n"
SHOT_PASS = 150
TITLE_ASSETS = {"素材/タイトル/タイトルイラスト.jpg", "素材/タイトル/Rainbow_Friends.mp3"}
GAME_ASSETS = {
    "素材/ゲーム/背景/背景画像.png",
    "素材/ゲーム/Happy_City_Life.mp3",
    "素材/ゲーム/キャラクタ/バケツ.png",
    "素材/ゲーム/キャラクタ/雨粒.png",
    "素材/ゲーム/キャラクタ/水面.png",
}
BUTTON_ASSETS = {"素材/ボタン/決定、ボタン押下4.mp3", "素材/ボタン/カーソル移動1.mp3"}
TITLE_PICTURE = "素材/タイトル/タイトルイラスト.jpg"
# Address-space limits in bytes, 3 MB apart: at the low end the start-up
# gets through with neither the loading thread nor the sound output and no
# room for the title's picture; in the middle each thread that starts takes
# room from the loads; at the high end only the game's music finds none.
# Below 59 MB the system's own libraries fail in start-up, before the game
# (the font configuration's parser, out of memory, then crashes; the HTTP
# library and its TLS and the libraries they bring take some 12 MB of
# address space at load).
LIMITS = [mb * 1000000 for mb in range(59, 141, 3)]
# What the start-up says when it goes on without a part.
STARTUP_NOTES = re.compile(r"^pluviota: (no sound at all: |no loading thread \(|text disabled: )")
LOAD_FAILURE = re.compile(r"^pluviota: cannot load (.+): out of memory$")
# The PNG decoder's own words when its memory runs out; they may come only
# beside the game's line for a picture that failed.
PNG_LIBRARY = re.compile(r"^libpng (warning|error): ")
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def run(limit, shot):
    args = [REPLAY, "--keys", "-", "--trace", "--shot", "%d=%s" % (SHOT_PASS, shot)]
    if limit:
        args = ["prlimit", "--as=%d" % limit] + args
    r = subprocess.run(args, input=SCRIPT.encode(), cwd=SOURCE, capture_output=True, timeout=300)
    lines = [json.loads(l) for l in r.stdout.decode().splitlines()]
    return r.returncode, lines, r.stderr.decode()


def strip(lines):
    return [{k: v for k, v in l.items() if k not in ("sounds", "live")} for l in lines]


def check_limit(limit, good, tmp):
    """Checks one run; returns the files it failed to load, or None when the
    driver could not start."""
    shot = os.path.join(tmp, "shot-%d.png" % limit)
    code, lines, err = run(limit, shot)
    name = "limit %d" % limit
    check(code >= 0 and "terminate" not in err and "bad_alloc" not in err,
          "%s: ended by a signal or an abort: %d %r" % (name, code, err))
    if not lines:
        # Refused before the game: one line saying what had no room.
        check(code in (1, 2) and len(err.splitlines()) == 1 and "out of memory" in err,
              "%s: the start-up refused without naming why: %d %r" % (name, code, err))
        return None
    failed, shot_failed, png_library = [], False, False
    for line in err.splitlines():
        load = LOAD_FAILURE.match(line)
        if load:
            failed.append(load.group(1))
        elif line.startswith("pluviota-replay: cannot write %s: " % shot):
            shot_failed = True
        elif PNG_LIBRARY.match(line):
            png_library = True
        else:
            check(STARTUP_NOTES.match(line), "%s: unexpected line on stderr: %r" % (name, line))
    check(not png_library or any(f.endswith(".png") for f in failed),
          "%s: the PNG decoder ran out of memory, but no picture's load failed: %r" % (name, err))
    check(len(failed) == len(set(failed)), "%s: a failure reported twice: %r" % (name, failed))
    check(set(failed) <= TITLE_ASSETS | GAME_ASSETS | BUTTON_ASSETS, "%s: unknown files: %r" % (name, failed))
    check(code == (1 if shot_failed else 0), "%s: exit code %d (picture failed: %s) %r" % (name, code, shot_failed, err))
    check(os.path.exists(shot) != shot_failed, "%s: the picture is there although reported, or missing" % name)
    check(strip(lines) == strip(good), "%s: the session differs from the one with all memory" % name)
    return set(failed)


tmp = tempfile.mkdtemp(prefix="pluviota-oom-")
good_code, good, good_err = run(None, os.path.join(tmp, "good.png"))
check(good_code == 0 and good_err == "" and len(good) > 200, "good run: %d %d %r" % (good_code, len(good), good_err))
check(os.path.exists(os.path.join(tmp, "good.png")), "good run: no picture")

with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
    results = dict(zip(LIMITS, pool.map(lambda limit: check_limit(limit, good, tmp), LIMITS)))
for limit, failed in sorted(results.items()):
    print(limit, "start-up refused" if failed is None else sorted(failed) or "nothing failed")

ran = {limit: failed for limit, failed in results.items() if failed is not None}
# The table reaches every kind of run it is meant to.
check(any(TITLE_PICTURE in failed for failed in ran.values()), "no limit failed the title's picture")
check(any(failed and failed <= GAME_ASSETS for failed in ran.values()), "no limit failed only the game's loads")
check(not ran.get(LIMITS[-1], {1}), "the highest limit failed loads: %r" % ran.get(LIMITS[-1]))
check(len(ran) >= len(LIMITS) - 3, "the start-up was refused at %d limits" % (len(LIMITS) - len(ran)))
shutil.rmtree(tmp, ignore_errors=True)

print("FAILED" if failures else "ok")
sys.exit(1 if failures else 0)
