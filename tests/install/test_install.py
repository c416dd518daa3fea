#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""test_install.py -- the asset folder lookup order, and an install into a
temporary prefix started from another directory with its assets found.

usage: test_install.py SOURCE_DIR BUILD_DIR REPLAY_BINARY
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SOURCE, BUILD, REPLAY = sys.argv[1:4]
FOLDER = "素材"
DECIDE = "素材/ボタン/決定、ボタン押下4.mp3"
CURSOR = "素材/ボタン/カーソル移動1.mp3"
# Title loads in passes 1-3; pass 4 is the first menu frame: down moves the
# cursor (cursor sound), then decide (decide sound).
SCRIPT = "4 -\n1 D\n1 -\n1 E\n"

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def put_sound(base, asset):
    target = os.path.join(base, asset)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    shutil.copy(os.path.join(SOURCE, asset), target)


def sounds_played(replay, cwd):
    run = subprocess.run([replay, "--keys", "-", "--trace"], input=SCRIPT.encode(), cwd=cwd,
                         capture_output=True, timeout=60)
    check(run.returncode == 0, "replay exit code %d: %s" % (run.returncode, run.stderr.decode()))
    played = []
    for line in run.stdout.decode().splitlines():
        played += json.loads(line)["sounds"]
    return played, run.stderr.decode()


def lookup_order():
    root = tempfile.mkdtemp(prefix="pluviota-lookup-")
    prefix = os.path.join(root, "prefix")
    bindir = os.path.join(prefix, "bin")
    os.makedirs(bindir)
    replay = os.path.join(bindir, "pluviota-replay")
    shutil.copy(REPLAY, replay)
    work = os.path.join(root, "work")
    os.makedirs(work)
    # Each place holds a different set of sounds, so what plays tells which
    # place was used.
    put_sound(work, DECIDE)
    put_sound(os.path.join(prefix, "share", "pluviota"), CURSOR)
    put_sound(bindir, CURSOR)
    put_sound(bindir, DECIDE)

    played, _ = sounds_played(replay, work)
    check(played == [DECIDE], "working directory first: %s" % played)

    shutil.rmtree(os.path.join(work, FOLDER))
    played, _ = sounds_played(replay, work)
    check(played == [CURSOR], "installed data folder second: %s" % played)

    # A moved install still finds its data: the lookup follows the program.
    moved = os.path.join(root, "moved")
    shutil.move(prefix, moved)
    played, _ = sounds_played(os.path.join(moved, "bin", "pluviota-replay"), work)
    check(played == [CURSOR], "relocated install: %s" % played)

    shutil.rmtree(os.path.join(moved, "share"))
    played, _ = sounds_played(os.path.join(moved, "bin", "pluviota-replay"), work)
    check(played == [CURSOR, DECIDE], "beside the program third: %s" % played)

    shutil.rmtree(os.path.join(moved, "bin", FOLDER))
    played, err = sounds_played(os.path.join(moved, "bin", "pluviota-replay"), work)
    check(played == [], "nothing found plays nothing: %s" % played)
    lines = [l for l in err.splitlines() if "no %s folder" % FOLDER in l]
    check(len(lines) == 1 and work in lines[0] and os.path.join(moved, "bin") in lines[0],
          "one line says where it looked: %r" % err)
    shutil.rmtree(root)


def installed_game():
    root = tempfile.mkdtemp(prefix="pluviota-install-")
    # Deeper than any fixed path buffer: every path the system takes works.
    stage = os.path.join(root, *(["stage-" + "d" * 200] * 6))
    check(len(stage) > 1000, "the install folder is over 1,000 characters long")
    run = subprocess.run(["cmake", "--install", BUILD, "--prefix", "/opt/pluviota"],
                         env=dict(os.environ, DESTDIR=stage), capture_output=True, timeout=120)
    check(run.returncode == 0, "cmake --install: %s" % run.stderr.decode())
    prefix = os.path.join(stage, "opt", "pluviota")
    expected = [
        "bin/pluviota",
        "share/pluviota/素材/タイトル/タイトルイラスト.jpg",
        "share/pluviota/素材/ゲーム/Happy_City_Life.mp3",
        "share/applications/io.github.pluviota.Pluviota.desktop",
        "share/metainfo/io.github.pluviota.Pluviota.metainfo.xml",
        "share/icons/hicolor/48x48/apps/io.github.pluviota.Pluviota.png",
        "share/man/man6/pluviota.6",
        "share/doc/pluviota/LICENSE",
        "share/doc/pluviota/THIRD-PARTY-NOTICES.md",
    ]
    for path in expected:
        check(os.path.isfile(os.path.join(prefix, path)), "installed " + path)
    desktop = open(os.path.join(prefix, expected[3]), encoding="utf-8").read()
    check("Categories=Game;ArcadeGame;" in desktop, "desktop categories")
    if shutil.which("appstreamcli"):
        v = subprocess.run(["appstreamcli", "validate", "--no-net", os.path.join(prefix, expected[4])],
                           capture_output=True, timeout=60)
        check(v.returncode == 0, "appstreamcli validate: %s" % v.stdout.decode())
    if shutil.which("desktop-file-validate"):
        v = subprocess.run(["desktop-file-validate", os.path.join(prefix, expected[3])], capture_output=True)
        check(v.returncode == 0, "desktop-file-validate: %s" % v.stdout.decode())

    game = os.path.join(prefix, "bin", "pluviota")
    out = subprocess.run([game, "--version"], capture_output=True, timeout=30)
    check(out.returncode == 0 and out.stdout.decode().startswith("pluviota "), "--version")
    out = subprocess.run([game, "--help"], capture_output=True, timeout=30)
    check(out.returncode == 0 and "usage" in out.stdout.decode(), "--help")

    # Started from elsewhere with no display of its own: SDL's off-screen
    # video and silent audio. A clean stop by SIGTERM ends it with 0. The
    # folder it starts in holds somebody else's 素材 (as a shared /tmp may):
    # the installed game reads its own, never those.
    elsewhere = os.path.join(root, "elsewhere")
    for rel in ("タイトル/タイトルイラスト.jpg", "タイトル/Rainbow_Friends.mp3", "ボタン/決定、ボタン押下4.mp3"):
        planted = os.path.join(elsewhere, FOLDER, rel)
        os.makedirs(os.path.dirname(planted), exist_ok=True)
        with open(planted, "wb") as f:
            f.write(b"planted by another user\n")
    env = dict(os.environ, SDL_VIDEODRIVER="offscreen", SDL_AUDIODRIVER="dummy",
               XDG_RUNTIME_DIR=root)
    proc = subprocess.Popen([game], cwd=elsewhere, env=env, stderr=subprocess.PIPE)
    time.sleep(2)  # lets it load the title; the verdict comes from its output, not the time
    proc.send_signal(signal.SIGTERM)
    try:
        _, err = proc.communicate(timeout=30)
    except subprocess.TimeoutExpired:
        proc.kill()
        _, err = proc.communicate()
    err = err.decode()
    check(proc.returncode == 0, "installed game exit code %s" % proc.returncode)
    check("cannot load" not in err and "no %s folder" % FOLDER not in err,
          "its own assets found, none of the working folder's read: %r" % err)
    shutil.rmtree(root)


lookup_order()
installed_game()
print("FAILED" if failures else "ok")
sys.exit(1 if failures else 0)
