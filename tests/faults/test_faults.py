#!/usr/bin/python3
"""test_faults.py -- the whole game without an audio device and without any
usable font: it runs to the same end, silently or without text, with one line
on stderr saying so.

usage: test_faults.py SOURCE_DIR REPLAY_BINARY
"""
import json
import os
import subprocess
import sys
import tempfile

from PIL import Image

SOURCE, REPLAY = sys.argv[1:3]
# Title loading (pass 2 shows its loading line), the menu from pass 4,
# "GAME START", light rain, a few steps of play, pause, "RETURN TO TITLE".
SCRIPT = "5 -\n1 E\n40 -\n1 E\n35 -\n1 R\n100 -\n1 E\n1 -\n1 D\n1 -\n1 E\n40 -\n"
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def run(env_extra, shots):
    env = dict(os.environ)
    env.update(env_extra)
    args = [REPLAY, "--keys", "-", "--trace"]
    for k, path in shots.items():
        args += ["--shot", "%d=%s" % (k, path)]
    r = subprocess.run(args, input=SCRIPT.encode(), cwd=SOURCE, env=env, capture_output=True, timeout=300)
    lines = [json.loads(l) for l in r.stdout.decode().splitlines()]
    return r.returncode, lines, r.stderr.decode()


def strip(lines, *fields):
    return [{k: v for k, v in l.items() if k not in fields} for l in lines]


def white_pixels(path, box):
    img = Image.open(path).convert("RGB").crop(box)
    return sum(1 for p in img.getdata() if p == (255, 255, 255))


tmp = tempfile.mkdtemp(prefix="pluviota-faults-")
good_code, good, good_err = run({}, {2: tmp + "/good-loading.png", 4: tmp + "/good-menu.png"})
check(good_code == 0 and good_err == "", "good run: %d %r" % (good_code, good_err))
check(any(l["sounds"] for l in good), "the good run plays sounds")
check(white_pixels(tmp + "/good-loading.png", (0, 0, 200, 20)) > 20, "the good run shows its loading line")

# No audio device: everything else the same, not a single sound started.
code, lines, err = run({"SDL_AUDIODRIVER": "no-such-driver"}, {})
check(code == 0, "no audio: exit code %d" % code)
check(strip(lines, "sounds", "live") == strip(good, "sounds", "live"), "no audio: same session")
check(all(l["sounds"] == [] for l in lines), "no audio: silent")
check(len(err.splitlines()) == 1 and "sound" in err, "no audio: one line on stderr: %r" % err)

# No usable font: fontconfig configured with no fonts at all.
conf = os.path.join(tmp, "fonts.conf")
with open(conf, "w") as f:
    f.write('<?xml version="1.0"?>\n<!DOCTYPE fontconfig SYSTEM "fonts.dtd">\n<fontconfig></fontconfig>\n')
code, lines, err = run({"FONTCONFIG_FILE": conf, "FONTCONFIG_PATH": tmp, "XDG_CACHE_HOME": tmp},
                       {2: tmp + "/nofont-loading.png", 4: tmp + "/nofont-menu.png"})
check(code == 0, "no font: exit code %d" % code)
check(lines == good, "no font: same session, sounds included")
check(len(err.splitlines()) == 1 and "text" in err, "no font: one line on stderr: %r" % err)
check(white_pixels(tmp + "/nofont-loading.png", (0, 0, 200, 20)) == 0, "no font: no loading text")
check(white_pixels(tmp + "/nofont-menu.png", (30, 500, 330, 570)) == 0, "no font: no menu text")
check(white_pixels(tmp + "/good-menu.png", (30, 500, 330, 570)) > 50, "fonts: the menu has text")

print("FAILED" if failures else "ok")
sys.exit(1 if failures else 0)
