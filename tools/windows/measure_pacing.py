#!/usr/bin/python3
"""measure_pacing.py WINDOWS_BUILD [PASSES] -- the Windows game's pacing and
processor use in a real window, under Wine on a private Xvfb.

Runs pluviota-timed.exe (the game stopped after a number of passes) twice,
for 60 and for 60 + PASSES passes (600 by default), and reports for the
PASSES between them: the wall-clock seconds the game itself measured, and
the processor time of the game's process and of the Wine server, each as a
share of one core. Taking the difference leaves Wine's and the game's
start-up out. Processor time comes from the kernel (wait4 and /proc), not
from the program: the Windows C library's clock() counts wall-clock time.
"""
import os
import re
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.normpath(os.path.join(HERE, "..", ".."))
TICKS = os.sysconf("SC_CLK_TCK")


def wineserver_cpu(prefix):
    """Seconds of processor time of the Wine server of this prefix."""
    total = 0.0
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/comm" % pid) as f:
                if f.read().strip() != "wineserver":
                    continue
            with open("/proc/%s/environ" % pid, "rb") as f:
                env = f.read().split(b"\0")
            if ("WINEPREFIX=" + prefix).encode() not in env:
                continue
            with open("/proc/%s/stat" % pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += (int(fields[11]) + int(fields[12])) / TICKS
        except OSError:
            continue
    return total


def run(exe, passes, env, warm_up=False):
    before = wineserver_cpu(env["WINEPREFIX"])
    with tempfile.TemporaryFile() as log:
        proc = subprocess.Popen([os.path.join(REPO, "tools", "windows", "wine-run.sh"), os.path.relpath(exe, REPO),
                                 str(passes)], cwd=REPO, env=env, stdout=subprocess.DEVNULL, stderr=log)
        _, status, usage = os.wait4(proc.pid, 0)
        proc.returncode = os.waitstatus_to_exitcode(status)
        log.seek(0)
        err = log.read().decode("utf-8", "replace")
    m = re.search(r"(\d+) passes in ([0-9.]+) s", err)
    if warm_up:
        return None
    if proc.returncode != 0 or not m:
        raise SystemExit("pluviota-timed.exe %d: exit code %d, %r" % (passes, proc.returncode, err))
    return float(m.group(2)), usage.ru_utime + usage.ru_stime, wineserver_cpu(env["WINEPREFIX"]) - before


def main():
    if len(sys.argv) not in (2, 3):
        raise SystemExit(__doc__)
    exe = os.path.join(os.path.abspath(sys.argv[1]), "pluviota-timed.exe")
    passes = int(sys.argv[2]) if len(sys.argv) == 3 else 600
    deps = os.path.abspath(os.environ.get("WINDOWS_DEPS", os.path.join(REPO, "build", "windows-deps")))
    env = dict(os.environ, WINEPREFIX=os.path.join(deps, "wine-window"), SDL_AUDIODRIVER="dummy",
               WINDOWS_DEPS=deps)
    # A display number of its own other than :0, where Wine 8 could not
    # make a window on this machine (SDL: "Couldn't create window").
    display = next(n for n in range(59, 200) if not os.path.exists("/tmp/.X%d-lock" % n))
    xvfb = subprocess.Popen(["Xvfb", ":%d" % display, "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                            stderr=subprocess.DEVNULL)
    env["DISPLAY"] = ":%d" % display
    time.sleep(1)
    try:
        # A Wine server of the prefix started without this display would
        # keep its desktop off it: a new one.
        subprocess.run(["wineserver", "-k"], env=env, capture_output=True)
        time.sleep(2)
        # Wine starts its services with the first program (whose output it
        # may lose then): not measured.
        run(exe, 10, env, warm_up=True)
        short = run(exe, 60, env)
        long = run(exe, 60 + passes, env)
    finally:
        subprocess.run(["wineserver", "-k"], env=env, capture_output=True)
        xvfb.terminate()
        xvfb.wait()
    game_cpu = long[1] - short[1]
    server_cpu = long[2] - short[2]
    span = long[0] - short[0]
    print("pluviota-timed.exe %d passes in %.3f s as the game measured them (%d passes: %.3f s)" %
          (60 + passes, long[0], 60, short[0]))
    print("%d passes: %.3f s; game process %.2f s of processor (%.1f %% of a core), wineserver %.2f s (%.1f %%)" %
          (passes, span, game_cpu, 100 * game_cpu / span, server_cpu, 100 * server_cpu / span))


if __name__ == "__main__":
    main()
