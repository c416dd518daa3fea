# SPDX-License-Identifier: MIT
# fullscreen_test.py -- F11 and Alt+Enter toggle desktop full screen under a
# window manager, the picture letterboxed (black bars, 4:3 kept) on a 16:9
# screen, and back to the 800 x 600 window.
# Usage: fullscreen_test.py GAME CLOSER
import os
import shutil
import struct
import sys

import xsession
from xsession import check

SCREEN_W, SCREEN_H = 1280, 720
# The largest 4:3 area on 1280 x 720 is 960 x 720, centred: x 160 to 1119.
AREA_X0, AREA_X1 = 160, 1120


def window_pixels(session, wid):
    """The window's picture as rows of (r, g, b), read from xwd's dump."""
    code, _ = session.x("sh", "-c", "xwd -id %d -silent > '%s/root.xwd'" % (wid, session.root))
    if code != 0:
        return None
    data = open("%s/root.xwd" % session.root, "rb").read()
    fields = struct.unpack(">25I", data[:100])
    header_size, width, height = fields[0], fields[4], fields[5]
    bits_per_pixel, bytes_per_line, ncolors = fields[11], fields[12], fields[19]
    byte_order = fields[7]
    if bits_per_pixel != 32:
        return None
    start = header_size + ncolors * 12
    rows = []
    for y in range(height):
        row = data[start + y * bytes_per_line:start + y * bytes_per_line + width * 4]
        fmt = "<%dI" % width if byte_order == 0 else ">%dI" % width
        rows.append([((p >> 16) & 255, (p >> 8) & 255, p & 255) for p in struct.unpack(fmt, row)])
    return rows


def press(session, *keys):
    for key in keys:
        session.x("xdotool", "keydown", key)
    for key in reversed(keys):
        session.x("xdotool", "keyup", key)


def size_is(session, wid, w, h):
    info = session.window_info(wid)
    return (info.get("Width"), info.get("Height")) == (str(w), str(h))


ATTEMPTS = 3


def main(game, closer):
    xsession.require_tools("Xvfb", "xdotool", "xwininfo", "xwd", "openbox")
    for attempt in range(1, ATTEMPTS + 1):
        with xsession.Session(screen="%dx%dx24" % (SCREEN_W, SCREEN_H)) as session:
            outcome = run(session, game, closer, last=attempt == ATTEMPTS)
        if outcome != "again":
            return outcome
        print("starting over with a new X server (attempt %d)" % (attempt + 1))
    return xsession.finish()


def run(session, game, closer, last):
    session.start_x()
    wm = session.start(["openbox"], "openbox")
    # Full screen is the window manager's to give: wait until it runs.
    wm_ready = xsession.wait_for(
        lambda: "window id" in session.x("xprop", "-root", "_NET_SUPPORTING_WM_CHECK")[1], 30)
    if not wm_ready and not last:
        return "again"
    if not check(wm_ready, "the window manager runs"):
        return xsession.finish()
    # A copy of the program outside its build folder, run from an empty
    # folder, finds no assets: the title is black but for its menu box.
    lone = os.path.join(session.workdir, "bin", "pluviota")
    os.makedirs(os.path.dirname(lone), exist_ok=True)
    shutil.copy2(game, lone)
    pluviota, wid = session.start_window([lone], "pluviota", "PLUVIOTA")
    # This X server now and then drops a client's connection; when that
    # client is the window manager, a managed window is never shown. A game
    # whose window never shows fails every attempt all the same.
    if wid is None and not last:
        print("no window (window manager %s)" % ("running" if wm.running() else "gone"))
        return "again"
    if not check(wid is not None, "the game's window appears"):
        return xsession.finish()
    session.focus(wid)
    press(session, "F11")
    check(xsession.wait_for(lambda: size_is(session, wid, SCREEN_W, SCREEN_H), 10),
          "F11: the window covers the 1280 x 720 screen")

    # The game runs in an empty folder: the title shows only its menu
    # box of three items (x 30-330, y 470-570), here scaled by 720 / 600 =
    # 1.2 and moved right by the 160-pixel bar: x 196-556, y 564-684.
    def letterboxed():
        rows = window_pixels(session, wid)
        if not rows or len(rows) != SCREEN_H:
            return False
        bars = all(rows[y][x] == (0, 0, 0) for y in range(0, SCREEN_H, 37)
                   for x in (0, 80, AREA_X0 - 1, AREA_X1, SCREEN_W - 1))
        box = all(rows[y][x][2] > 100
                  for y in range(568, 681, 8) for x in range(200, 553, 16))
        outside = all(rows[y][x] == (0, 0, 0) for y in (554, 690) for x in range(200, 553, 16)) and \
            all(rows[y][x] == (0, 0, 0) for y in range(568, 681, 8) for x in (190, 562))
        return bars and box and outside
    check(xsession.wait_for(letterboxed, 15, interval=0.5),
          "full screen: black bars left and right, the picture scaled by 1.2 into the 960 x 720 middle")

    press(session, "F11")
    check(xsession.wait_for(lambda: size_is(session, wid, 800, 600), 10), "F11 again: back to 800 x 600")

    press(session, "Alt_L", "Return")
    check(xsession.wait_for(lambda: size_is(session, wid, SCREEN_W, SCREEN_H), 10),
          "Alt+Enter: full screen")
    press(session, "Alt_L", "Return")
    check(xsession.wait_for(lambda: size_is(session, wid, 800, 600), 10), "Alt+Enter again: back")

    check(session.close(closer, wid), "close request sent")
    code = pluviota.wait_exit()
    check(code == 0, "closing ends the game with exit code 0 (got %s)" % code)
    return xsession.finish()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
