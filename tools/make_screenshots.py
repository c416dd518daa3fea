#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""make_screenshots.py -- the pictures of the game with records in
docs/screenshots, made by the replay driver from the key scripts of
tests/replay/records, with the records' date fixed (SOURCE_DATE_EPOCH).

usage: make_screenshots.py [BUILD_DIR] [--out FOLDER]   (from the repository root)

Each script runs with --records into a fresh folder; the passes below are
saved as PNG by the driver and written here as JPEG. The same build gives
the same files.
"""
import os
import shutil
import subprocess
import sys
import tempfile

from PIL import Image

# 2026-01-01, the date the records screen shows.
EPOCH = "1767225600"
QUALITY = 90

# script -> [(pass, file, what it shows)]
SHOTS = {
    "records_two_rounds": [
        (1590, "result-new-record.jpg", "a second torrential round beats the first: 新記録！"),
        (1800, "replay-watching.jpg", "the best torrential round watched from the records screen"),
    ],
    "records_every_level": [
        (4692, "result-best-time.jpg", "a round shorter than the best: 最高記録11.42 秒"),
        (4781, "records-screen.jpg", "the records screen with a round of every level"),
    ],
}


def main(argv):
    args = argv[1:]
    out = "docs/screenshots"
    if "--out" in args:
        i = args.index("--out")
        if i + 1 >= len(args):
            sys.stderr.write(__doc__)
            return 2
        out = args[i + 1]
        del args[i:i + 2]
    if len(args) > 1:
        sys.stderr.write(__doc__)
        return 2
    replay = os.path.abspath(os.path.join(args[0] if args else "build", "pluviota-replay"))
    os.makedirs(out, exist_ok=True)
    tmp = tempfile.mkdtemp(prefix="pluviota-screenshots-")
    try:
        for script, shots in SHOTS.items():
            folder = os.path.join(tmp, script)
            os.makedirs(folder)
            command = [replay, "--records", folder, "--keys", os.path.join("tests", "replay", "records", script + ".keys")]
            for number, name, _ in shots:
                command += ["--shot", "%d=%s" % (number, os.path.join(tmp, name + ".png"))]
            subprocess.run(command, check=True, stdout=subprocess.DEVNULL,
                           env=dict(os.environ, SOURCE_DATE_EPOCH=EPOCH))
            for number, name, what in shots:
                Image.open(os.path.join(tmp, name + ".png")).convert("RGB").save(
                    os.path.join(out, name), quality=QUALITY, optimize=True)
                print("%s: pass %d of %s.keys, %s" % (os.path.join(out, name), number, script, what))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
