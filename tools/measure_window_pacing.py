#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""measure_window_pacing.py BUILD_DIR [PASSES] [RUNS] -- the Linux game's
pacing and processor use in a real window, on the displays this machine can
give: Xvfb (X11, drawn by SDL's software renderer, paced by the clock) and
weston's X11 backend inside Xvfb (Wayland, OpenGL ES emulated on the
processor, whose frame callbacks come at weston's own pace, about 49 a
second here).

Runs BUILD_DIR/bench/pluviota-timed (the game stopped after PASSES passes,
600 by default, on the title screen) RUNS times on each and prints what the
game measured: the seconds from its first pass to the last and the share of
one core it used over them. The goal is 60 passes a second within 1 % on
both (PASSES / 60 seconds).
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

SOCKET = "wayland-pluviota-pacing"


def free_display():
    return next(n for n in range(80, 300) if not os.path.exists("/tmp/.X%d-lock" % n))


def timed(program, passes, env):
    out = subprocess.run([program, str(passes)], env=env, capture_output=True, text=True, timeout=passes / 10 + 120)
    m = re.search(r"(\d+) passes in ([0-9.]+) s, ([0-9.]+)% of one core", out.stderr)
    if out.returncode != 0 or not m:
        raise SystemExit("pluviota-timed: exit code %d: %s" % (out.returncode, out.stderr.strip()))
    return float(m.group(2)), float(m.group(3))


def report(name, results, passes):
    goal = passes / 60.0
    for wall, cpu in results:
        print("%-8s %d passes in %7.3f s (%+.2f %% from %.1f s), %5.2f %% of one core" %
              (name, passes, wall, 100 * (wall - goal) / goal, goal, cpu))


def main():
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    program = os.path.join(sys.argv[1], "bench", "pluviota-timed")
    passes = int(sys.argv[2]) if len(sys.argv) > 2 else 600
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    runtime = tempfile.mkdtemp(prefix="pluviota-pacing-")
    os.chmod(runtime, 0o700)
    display = ":%d" % free_display()
    base = dict(os.environ, XDG_RUNTIME_DIR=runtime, SDL_AUDIODRIVER="dummy")
    xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                            stderr=subprocess.DEVNULL)
    weston = None
    try:
        time.sleep(1)
        x11 = dict(base, DISPLAY=display)
        report("X11", [timed(program, passes, x11) for _ in range(runs)], passes)
        if not shutil.which("weston"):
            print("Wayland  skipped: no weston")
            return
        weston = subprocess.Popen(["weston", "--backend=x11-backend.so", "--socket=" + SOCKET, "--width=1024",
                                   "--height=768", "--idle-time=0"], env=x11, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        for _ in range(300):
            if os.path.exists(os.path.join(runtime, SOCKET)):
                break
            time.sleep(0.1)
        time.sleep(1)
        wayland = dict(base, WAYLAND_DISPLAY=SOCKET, SDL_VIDEODRIVER="wayland")
        wayland.pop("DISPLAY", None)
        report("Wayland", [timed(program, passes, wayland) for _ in range(runs)], passes)
    finally:
        for p in (weston, xvfb):
            if p:
                p.terminate()
                p.wait()
        shutil.rmtree(runtime, ignore_errors=True)


if __name__ == "__main__":
    main()
