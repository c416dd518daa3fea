# SPDX-License-Identifier: MIT
# window_test.py -- the game's real window on an X server: caption, size,
# place, fixed size, icon, and a close from the window manager ending it with 0.
# Usage: window_test.py GAME CLOSER
import sys

import xsession
from xsession import check

WIDTH, HEIGHT = 800, 600


def icon_values(session, wid):
    """_NET_WM_ICON as a list of numbers: width, height, then ARGB pixels."""
    out = session.prop(wid, "-notype", "-f", "_NET_WM_ICON", "32c", " = $0+\n", "_NET_WM_ICON")
    if "=" not in out:
        return []
    return [int(v) for v in out.split("=", 1)[1].replace(",", " ").split()]


def size_hints(session, wid):
    """WM_NORMAL_HINTS' minimum and maximum sizes as (w, h) pairs."""
    out = session.prop(wid, "WM_NORMAL_HINTS")
    hints = {}
    for line in out.splitlines():
        line = line.strip()
        for kind in ("minimum", "maximum"):
            prefix = "program specified %s size: " % kind
            if line.startswith(prefix):
                w, _, h = line[len(prefix):].partition(" by ")
                hints[kind] = (int(w), int(h))
    return hints


def main(game, closer):
    xsession.require_tools("Xvfb", "xdotool", "xwininfo", "xprop")
    with xsession.Session(screen="1280x1024x24") as session:
        session.start_x()
        pluviota, wid = session.start_window([game], "pluviota", "PLUVIOTA")
        if not check(wid is not None, "a window titled exactly PLUVIOTA appears"):
            return xsession.finish()

        info = session.window_info(wid)
        check((info.get("Width"), info.get("Height")) == (str(WIDTH), str(HEIGHT)),
              "client area is 800 x 600 (got %s x %s)" % (info.get("Width"), info.get("Height")))
        # Without a window manager there is no frame: the client area sits
        # where the game put it, centred on the 1280 x 1024 screen.
        screen_w, screen_h = session.root_size()
        where = (info.get("Absolute upper-left X"), info.get("Absolute upper-left Y"))
        check(where == (str((screen_w - WIDTH) // 2), str((screen_h - HEIGHT) // 2)),
              "window centred on the screen: (240, 212), got %s" % (where,))

        names = session.prop(wid, "_NET_WM_NAME", "WM_NAME")
        check('_NET_WM_NAME(UTF8_STRING) = "PLUVIOTA"' in names and 'WM_NAME(STRING) = "PLUVIOTA"' in names,
              "caption is exactly PLUVIOTA for both name properties")

        hints = size_hints(session, wid)
        check(hints.get("minimum") == (WIDTH, HEIGHT) and hints.get("maximum") == (WIDTH, HEIGHT),
              "not resizable: minimum and maximum size are both 800 x 600 (got %s)" % hints)

        icon = icon_values(session, wid)
        check(icon[:2] == [48, 48] and len(icon) == 2 + 48 * 48,
              "one 48 x 48 icon (got %s, %d values)" % (icon[:2], len(icon)))
        if len(icon) == 2 + 48 * 48:
            pixels = icon[2:]
            alpha = lambda p: p >> 24
            red = lambda p: (p >> 16) & 0xFF
            blue = lambda p: p & 0xFF
            corners = [pixels[0], pixels[47], pixels[47 * 48], pixels[48 * 48 - 1]]
            check(all(alpha(p) == 0 for p in corners), "icon corners are transparent")
            opaque = [p for p in pixels if alpha(p) == 255]
            check(any(red(p) > blue(p) + 64 for p in opaque) and any(blue(p) > red(p) + 64 for p in opaque),
                  "icon has opaque red (bucket) and opaque blue (water) pixels")

        check(session.close(closer, wid), "WM_DELETE_WINDOW sent")
        code = pluviota.wait_exit()
        check(code == 0, "closing the window ends the game with exit code 0 (got %s)" % code)
    return xsession.finish()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
