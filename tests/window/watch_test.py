# SPDX-License-Identifier: MIT
# watch_test.py -- `pluviota --watch FILE` in a real window: a replay made by
# the replay driver plays to its round's end and shows, pixel for pixel, the
# picture the driver draws at the end of the same watching; the right arrow
# speeds it up, Enter ends the program with 0. A damaged replay is refused
# with one line.
# Usage: watch_test.py GAME REPLAY_DRIVER SOURCE_DIR
import os
import shutil
import subprocess
import sys

import xsession
from xsession import check

def keys(session, *names):
    return xsession.press_keys(session, *names, hold=0.15, gap=0.15)


# The round of tests/replay/torrential_round.keys, then RECORDS and its
# TORRENTIAL RAIN: the best round watched in the game, long past its end.
WATCH_IN_GAME = "1 D\n1 -\n1 E\n32 -\n1 D\n1 -\n1 D\n1 -\n1 E\n30 -\n800 -\n"


def main(game, replay, source):
    xsession.require_tools("Xvfb", "xdotool", "xwininfo", "xwd")
    with xsession.Session(screen="1024x768x24") as session:
        tmp = session.root
        made = os.path.join(tmp, "made")
        with open(os.path.join(source, "tests", "replay", "torrential_round.keys"), "rb") as f:
            round_script = f.read()
        subprocess.run([replay, "--records", made, "--keys", "-"], input=round_script, cwd=source, check=True,
                       capture_output=True, timeout=120)
        best = os.path.join(made, "best-torrential.pluvrep")
        # The driver's picture at the end of watching that replay, with the
        # records of the session that made it (the panel shows its best).
        seen = os.path.join(tmp, "seen")
        shutil.copytree(made, seen)
        script = round_script + WATCH_IN_GAME.encode()
        last = sum(int(line.split()[0]) for line in script.decode().splitlines()
                   if line.strip() and not line.startswith("#"))
        shot = os.path.join(tmp, "end.png")
        subprocess.run([replay, "--records", seen, "--keys", "-", "--shot", "%d=%s" % (last, shot)],
                       input=script, cwd=source, check=True, capture_output=True, timeout=120)
        from PIL import Image
        data = list(Image.open(shot).convert("RGB").getdata())
        end_frame = [data[y * 800:(y + 1) * 800] for y in range(600)]

        session.start_x()
        watcher = os.path.join(tmp, "watcher")
        shutil.copytree(made, watcher)
        env = session.env(PLUVIOTA_DATA=watcher, PLUVIOTA_ASSETS=source)
        pluviota, wid = session.start_window([game, "--watch", best], "pluviota", "PLUVIOTA", env=env)
        if not check(wid is not None, "--watch opens the game's window"):
            return xsession.finish()
        check(session.focus(wid), "the window has the input focus")
        where = []

        def at_end():
            screen = xsession.xwd_pixels(session, wid)
            if not where:
                found = xsession.find_frame(screen, end_frame)
                if found:
                    where.append(found)
                return bool(found)
            return xsession.frame_at(screen, end_frame, where[0])

        check(xsession.wait_for(at_end, 90, interval=0.3),
              "the window shows the round's end, pixel for pixel as the replay driver draws it")
        check(keys(session, "Right"), "Right pressed")
        check(xsession.wait_for(lambda: not at_end(), 15, interval=0.3),
              "Right speeds it up: the mark changes")
        check(keys(session, "Return"), "Enter pressed")
        code = pluviota.wait_exit()
        check(code == 0, "Enter ends the watching and the program with 0 (got %s)" % code)
        check(pluviota.stderr() == "", "nothing on stderr (%r)" % pluviota.stderr())
        check(open(os.path.join(watcher, "records.txt"), "rb").read() ==
              open(os.path.join(made, "records.txt"), "rb").read(), "watching changes no record")

        damaged = os.path.join(tmp, "damaged.pluvrep")
        with open(best, "rb") as f:
            data = bytearray(f.read())
        data[40] ^= 1
        with open(damaged, "wb") as f:
            f.write(data)
        refused = session.start([game, "--watch", damaged], "refused", env)
        code = refused.wait_exit()
        err = refused.stderr()
        check(code == 1 and len(err.splitlines()) == 1 and "checksum does not match" in err,
              "a damaged replay: exit 1 and one line (%s, %r)" % (code, err))
        # A file opened with the program (dropped on it) is watched alike.
        dropped = session.start([game, damaged], "dropped", env)
        code = dropped.wait_exit()
        check(code == 1 and "replay %s refused" % damaged in dropped.stderr(),
              "a lone replay file is watched (and this one refused): %s, %r" % (code, dropped.stderr()))
    return xsession.finish()


if __name__ == "__main__":
    sys.exit(main(*[os.path.abspath(a) for a in sys.argv[1:4]]))
