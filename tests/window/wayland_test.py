# wayland_test.py -- the game as a native Wayland client: under weston (its
# X11 backend, inside Xvfb) the window opens showing the title pixel for
# pixel as the replay driver draws it, a key reaches the menu, and a close
# request ends the game with exit code 0.
# Usage: wayland_test.py GAME REPLAY SOURCE_DIR
import os
import signal
import struct
import subprocess
import sys
import tempfile

import xsession
from xsession import check

SOCKET = "wayland-pluviota"
OUTPUT_W, OUTPUT_H = 1024, 768


def reference_frames(replay, source, tmp):
    """The title after it settled, and after one Down, as the replay driver
    draws them: lists of rows of (r, g, b)."""
    script = "100 -\n1 D\n20 -\n"
    shots = {100: os.path.join(tmp, "title.png"), 121: os.path.join(tmp, "down.png")}
    args = [replay, "--keys", "-"]
    for k, path in shots.items():
        args += ["--shot", "%d=%s" % (k, path)]
    subprocess.run(args, input=script.encode(), cwd=source, check=True, capture_output=True, timeout=120)
    from PIL import Image
    frames = {}
    for k, path in shots.items():
        img = Image.open(path).convert("RGB")
        data = list(img.getdata())
        frames[k] = [data[y * 800:(y + 1) * 800] for y in range(600)]
    return frames[100], frames[121]


def output_pixels(session, wid):
    """Weston's output window as rows of (r, g, b), read from xwd."""
    path = os.path.join(session.root, "output.xwd")
    code, _ = session.x("sh", "-c", "xwd -id %s -silent > '%s'" % (wid, path))
    if code != 0:
        return None
    data = open(path, "rb").read()
    fields = struct.unpack(">25I", data[:100])
    header, width, height, order = fields[0], fields[4], fields[5], fields[7]
    bits, per_line, colours = fields[11], fields[12], fields[19]
    if bits != 32:
        return None
    start = header + colours * 12
    fmt = ("<%dI" if order == 0 else ">%dI") % width
    return [[((p >> 16) & 255, (p >> 8) & 255, p & 255)
             for p in struct.unpack(fmt, data[start + y * per_line:start + y * per_line + width * 4])]
            for y in range(height)]


def find_frame(screen, frame):
    """Where the 800 x 600 frame stands whole in the screen, or None."""
    if not screen:
        return None
    first = frame[0][:64]
    for y in range(len(screen) - 600 + 1):
        row = screen[y]
        for x in range(len(row) - 800 + 1):
            if row[x:x + 64] == first and all(screen[y + j][x:x + 800] == frame[j] for j in range(600)):
                return x, y
    return None


def frame_at(screen, frame, where):
    x, y = where
    return screen is not None and all(screen[y + j][x:x + 800] == frame[j] for j in range(600))


def main(game, replay, source):
    xsession.require_tools("Xvfb", "xdotool", "xwininfo", "xwd", "weston")
    tmp = tempfile.mkdtemp(prefix="pluviota-wayland-")
    title, down = reference_frames(replay, source, tmp)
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
            found = find_frame(output_pixels(session, wid), title)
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
        # not seen by a game that samples its keys once a frame.
        session.x("xdotool", "windowfocus", wid, "keydown", "Down", "sleep", "0.2", "keyup", "Down")
        check(xsession.wait_for(lambda: frame_at(output_pixels(session, wid), down, where[0]), 15, interval=0.5),
              "Down reaches the menu: the cursor on EXIT GAME, pixel for pixel")

        # A close request from outside (the session ending) is a close.
        pluviota.proc.send_signal(signal.SIGTERM)
        code = pluviota.wait_exit()
        check(code == 0, "closing ends the game with exit code 0 (got %s)" % code)
        lines = [l for l in pluviota.stderr().splitlines() if l.strip()]
        check(lines == [], "nothing on stderr: %r" % lines)
    return xsession.finish()


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:4]))
