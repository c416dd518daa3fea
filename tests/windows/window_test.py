#!/usr/bin/python3
# window_test.py -- the Windows game in a real window, under Wine on a
# private Xvfb: the title shows pixel for pixel as the Linux replay driver
# draws it, a key reaches the menu, a second copy is refused with one line
# and exit code 255, and closing the window (Alt+F4, as a Windows player
# closes it) ends the game with exit code 0.
# Usage: window_test.py GAME.exe LINUX_REPLAY SOURCE_DIR
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "window"))
import xsession  # noqa: E402
from xsession import check  # noqa: E402

WINE_PROGRAM = os.path.join(HERE, "wine-program.sh")
SCREEN_W, SCREEN_H = 1024, 768
# Wine starts its own services the first time in a session: a longer bound.
START_TIMEOUT = 90


def start_x(session):
    """Xvfb on a display of its own other than :0, where Wine 8 could not
    make a window on this machine (SDL: "Couldn't create window")."""
    for number in range(61, 400):
        if os.path.exists("/tmp/.X%d-lock" % number):
            continue
        log = open(os.path.join(session.root, "xvfb.log"), "wb")
        session.xvfb = subprocess.Popen(["Xvfb", ":%d" % number, "-screen", "0", session.screen, "-nolisten", "tcp"],
                                        stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        log.close()
        session.display = ":%d" % number
        if xsession.wait_for(lambda: session.xvfb.poll() is not None or session.x("xwininfo", "-root")[0] == 0,
                             xsession.START_TIMEOUT) and session.xvfb.poll() is None:
            return
        session.xvfb.wait()
    raise RuntimeError("Xvfb did not start")


def main(game, replay, source):
    xsession.require_tools("Xvfb", "xdotool", "xwd", "wine")
    tmp = tempfile.mkdtemp(prefix="pluviota-wine-window-")
    title, down = xsession.reference_frames(replay, source, tmp)
    with xsession.Session(screen="%dx%dx24" % (SCREEN_W, SCREEN_H)) as session:
        start_x(session)
        # A Wine prefix of its own: Wine's desktop belongs to the first
        # program of a prefix's session, and the headless tests' has no display.
        deps = os.environ.get("WINDOWS_DEPS", os.path.join(source, "build", "windows-deps"))
        prefix = os.path.join(os.path.abspath(deps), "wine-window")
        env = session.env(WINEPREFIX=prefix)
        subprocess.run(["wineserver", "-k"], env=env, capture_output=True)
        # A game unpacked from the zip finds 素材 beside itself, from any
        # working folder; one in the build folder, in the source tree's.
        if not os.path.isdir(os.path.join(os.path.dirname(os.path.abspath(game)), "素材")):
            session.workdir = source
        pluviota = session.start([WINE_PROGRAM, os.path.abspath(game)], "pluviota", env=env)

        def window():
            code, out = session.x("xdotool", "search", "--onlyvisible", "--name", "^PLUVIOTA$")
            return out.split()[0] if code == 0 and out.split() else (None if pluviota.running() else "ended")

        wid = xsession.wait_for(window, START_TIMEOUT, interval=0.5)
        if not check(wid not in (None, "ended"), "the window titled PLUVIOTA shows (stderr %r)" % pluviota.stderr()):
            session.report_x()
            return xsession.finish()
        where = []

        def title_shows():
            found = xsession.find_frame(xsession.xwd_pixels(session), title)
            if found:
                where.append(found)
            return bool(found) or not pluviota.running()

        xsession.wait_for(title_shows, 60, interval=1.0)
        if not check(bool(where), "the window shows the 800 x 600 title pixel for pixel (stderr %r)" %
                     pluviota.stderr()):
            pluviota.stop()
            return xsession.finish()
        print("the picture stands at %d, %d of the screen" % where[0])

        # One copy at a time: a second is refused at once, in one line.
        second = session.start([WINE_PROGRAM, os.path.abspath(game)], "second", env=env)
        code = second.wait_exit(START_TIMEOUT)
        lines = [l for l in second.stderr().splitlines() if l.strip()]
        check(code == 255, "a second copy ends with exit code 255 (got %s)" % code)
        check(lines == ["pluviota: another copy of the game is already running"],
              "a second copy says why in one line: %r" % lines)
        check(pluviota.running(), "the first copy plays on")

        # Held for a few frames: the game samples its keys once a frame.
        session.x("xdotool", "windowactivate", "--sync", wid)
        session.x("xdotool", "windowfocus", "--sync", wid, "keydown", "Down", "sleep", "0.3", "keyup", "Down")
        check(xsession.wait_for(lambda: xsession.frame_at(xsession.xwd_pixels(session), down, where[0]), 20,
                                interval=1.0),
              "Down reaches the menu: the cursor on EXIT GAME, pixel for pixel")

        # Alt+F4 asks the window to close, as the close button does.
        session.x("xdotool", "windowfocus", "--sync", wid, "key", "alt+F4")
        code = pluviota.wait_exit(30)
        check(code == 0, "closing the window ends the game with exit code 0 (got %s)" % code)
        lines = [l for l in pluviota.stderr().splitlines() if l.strip()]
        check(lines == [], "nothing on stderr: %r" % lines)
    return xsession.finish()


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:4]))
