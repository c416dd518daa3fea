#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""test_faults.py -- the whole game without an audio device, without any
usable font, and where no thread can be started: it runs to the same end,
silently, without text or loading between frames, with a line on stderr
saying so for each.

usage: test_faults.py SOURCE_DIR REPLAY_BINARY
"""
import json
import os
import shutil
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


def run(env_extra, shots, prefix=(), cwd=SOURCE, replay=REPLAY):
    env = dict(os.environ)
    env.update(env_extra)
    args = list(prefix) + [replay, "--keys", "-", "--trace"]
    for k, path in shots.items():
        args += ["--shot", "%d=%s" % (k, path)]
    r = subprocess.run(args, input=SCRIPT.encode(), cwd=cwd, env=env, capture_output=True, timeout=300)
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

# No thread can be started (the process limit reached): the loads run on the
# frame loop's own thread between passes, and the session is the same. The
# limit holds for root only through another user: nobody, where there is one.
prefix = ["prlimit", "--nproc=1"]
if os.geteuid() == 0:
    prefix = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] + prefix
nobody = tempfile.mkdtemp(prefix="pluviota-nothread-")
shutil.copytree(os.path.join(SOURCE, "素材"), os.path.join(nobody, "素材"))
# The build folder may be private to its owner (a clone in a mktemp folder):
# the other user runs a copy of the driver.
replay_copy = os.path.join(nobody, os.path.basename(REPLAY))
shutil.copy2(REPLAY, replay_copy)
for folder, dirs, files in os.walk(nobody):
    os.chmod(folder, 0o755)
    for name in files:
        os.chmod(os.path.join(folder, name), 0o755)
if shutil.which("prlimit") and shutil.which("setpriv"):
    # The leak checker needs a thread of its own at exit: off for this run.
    env = {"HOME": nobody, "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0"}
    code, lines, err = run(env, {}, prefix, cwd=nobody, replay=replay_copy)
    check(code == 0, "no threads: exit code %d (%r)" % (code, err))
    check(strip(lines, "sounds", "live") == strip(good, "sounds", "live"), "no threads: same session")
    check("loading between frames" in err and "terminate" not in err, "no threads: said once: %r" % err)
    check(all("pluviota:" in l for l in err.splitlines()), "no threads: only the game's own lines: %r" % err)
else:
    print("skipped: no prlimit or setpriv")
shutil.rmtree(nobody, ignore_errors=True)

print("FAILED" if failures else "ok")
sys.exit(1 if failures else 0)
