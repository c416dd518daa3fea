# SPDX-License-Identifier: MIT
# wayland_test.py -- the game as a native Wayland client: under weston (its
# X11 backend, inside Xvfb) the window opens showing the title pixel for
# pixel as the replay driver draws it, a key reaches the menu, and a close
# request ends the game with exit code 0.
# Usage: wayland_test.py GAME REPLAY SOURCE_DIR
import os
import signal
import sys
import tempfile

import xsession
from xsession import check

SOCKET = "wayland-pluviota"
OUTPUT_W, OUTPUT_H = 1024, 768


def main(game, replay, source):
    xsession.require_tools("Xvfb", "xdotool", "xwininfo", "xwd", "weston")
    tmp = tempfile.mkdtemp(prefix="pluviota-wayland-")
    title, down = xsession.reference_frames(replay, source, tmp)
    with xsession.Session(screen="1280x1024x24") as session:
        session.start_x()
        env = session.env()
        weston = session.start(["weston", "--backend=x11-backend.so", "--socket=" + SOCKET,
                                "--width=%d" % OUTPUT_W, "--height=%d" % OUTPUT_H, "--idle-time=0"],
                               "weston", env=env)
        ready = xsession.wait_for(lambda: os.path.exists(os.path.join(session.runtime, SOCKET)), 30)
        if not check(ready and weston.running(), "weston runs"):
            return xsession.finish()
        def output_window():
            return session.x("xdotool", "search", "--class", "Weston Compositor")[1].split()

        wid = output_window()[0] if xsession.wait_for(output_window, 30) else None
        if not check(wid is not None, "weston's output window shows"):
            return xsession.finish()
        # Weston draws its own pointer: keep it off the game's picture, in
        # the top right of its desktop.
        session.x("xdotool", "mousemove", str(OUTPUT_W - 20), "60")

        game_env = session.env(WAYLAND_DISPLAY=SOCKET, SDL_VIDEODRIVER="wayland", DISPLAY=None)
        pluviota = session.start([game], "pluviota", env=game_env)
        where = []

        def title_shows():
            found = xsession.find_frame(xsession.xwd_pixels(session, wid), title)
            if found:
                where.append(found)
            return bool(found) or not pluviota.running()

        xsession.wait_for(title_shows, 30, interval=0.5)
        if not check(bool(where), "the window shows the 800 x 600 title pixel for pixel (stderr %r)" %
                     pluviota.stderr()):
            pluviota.stop()
            return xsession.finish()
        print("the picture stands at %d, %d of weston's output" % where[0])

        # Held for a few frames: a press and release within one frame is
        # not seen by a game that samples its keys once a frame. On a busy
        # machine weston may give the game's surface the keyboard only after
        # the press: while the title stands exactly as it was, the press went
        # nowhere and is made again (a cursor moved anywhere else still fails).
        def cursor_down():
            return xsession.frame_at(xsession.xwd_pixels(session, wid), down, where[0])

        moved = False
        presses = 0
        for _ in range(3):
            presses += 1
            session.x("xdotool", "windowfocus", wid, "keydown", "Down", "sleep", "0.2", "keyup", "Down")
            moved = xsession.wait_for(cursor_down, 5, interval=0.5)
            if moved or not xsession.frame_at(xsession.xwd_pixels(session, wid), title, where[0]):
                break
        if not moved:
            still = xsession.frame_at(xsession.xwd_pixels(session, wid), title, where[0])
            print("after %d presses the output shows %s" % (presses, "the title as it was" if still else
                                                             "neither the title nor the cursor moved"))
        check(moved, "Down reaches the menu: the cursor on the second item, pixel for pixel")

        # A close request from outside (the session ending) is a close.
        pluviota.proc.send_signal(signal.SIGTERM)
        code = pluviota.wait_exit()
        check(code == 0, "closing ends the game with exit code 0 (got %s)" % code)
        lines = [l for l in pluviota.stderr().splitlines() if l.strip()]
        check(lines == [], "nothing on stderr: %r" % lines)
    return xsession.finish()


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:4]))
