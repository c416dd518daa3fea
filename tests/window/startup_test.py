# SPDX-License-Identifier: MIT
# startup_test.py -- start-up failures of the game program: no display, and
# a second copy while one runs; a crashed copy leaves no lock behind; the
# display going away under a running game.
# Usage: startup_test.py GAME CLOSER
import glob
import sys

import xsession
from xsession import check


def error_lines(program):
    return [line for line in program.stderr().splitlines() if line.strip()]


def no_display(game):
    # Where a console display is reachable SDL may rightly open the game on
    # it; only a machine without one has nothing to show a window on.
    if glob.glob("/dev/dri/card*"):
        print("note: /dev/dri/card* exists, the no-display cases are left out")
        return
    cases = [
        ("DISPLAY unset", {"DISPLAY": None}),
        ("DISPLAY=:9999 with no server", {"DISPLAY": ":9999"}),
    ]
    for what, env in cases:
        with xsession.Session() as session:
            game_run = session.start([game], "pluviota", env=session.env(**env))
            code = game_run.wait_exit()
            if code is None:
                game_run.stop()
            lines = error_lines(game_run)
            check(code == 255, "%s: exit code -1 (255), got %s" % (what, code))
            check(len(lines) == 1 and "display" in lines[0].lower(),
                  "%s: one line on stderr about the display, got %r" % (what, lines))
            check(game_run.stdout() == "", "%s: nothing on stdout" % what)


def second_copy(game, closer):
    with xsession.Session(screen="1024x768x24") as session:
        session.start_x()
        first, wid = session.start_window([game], "first", "PLUVIOTA")
        if not check(wid is not None, "the first copy opens its window"):
            return

        # Same user, same XDG_RUNTIME_DIR: the second copy must refuse.
        second = session.start([game], "second")
        code = second.wait_exit()
        lines = error_lines(second)
        check(code == 255, "second copy: exit code -1 (255), got %s" % code)
        check(len(lines) == 1, "second copy: one line on stderr, got %r" % lines)
        # The refused copy must leave the running copy's lock as it was.
        third = session.start([game], "third")
        check(third.wait_exit() == 255, "a third copy is refused too")

        check(first.running() and session.window_exists(wid), "the first copy runs on with its window")
        check(session.close(closer, wid), "WM_DELETE_WINDOW sent to the first copy")
        code = first.wait_exit()
        check(code == 0, "first copy: closed, exit code 0, got %s" % code)

        # A copy killed outright cannot tidy up; the next start must not
        # find it still "running".
        crashed, wid = session.start_window([game], "crashed", "PLUVIOTA")
        check(wid is not None, "a new copy starts once the first has ended")
        crashed.proc.kill()
        crashed.proc.wait()
        after, wid = session.start_window([game], "after", "PLUVIOTA")
        check(wid is not None, "after a copy was killed with SIGKILL, a new copy starts")
        if wid is not None:
            check(session.close(closer, wid), "WM_DELETE_WINDOW sent to the new copy")
            code = after.wait_exit()
            check(code == 0, "new copy: closed, exit code 0, got %s" % code)


def display_gone(game):
    # The X server ends under the running game (as when a session is torn
    # down): the game ends too, with a short message and a failure code, and
    # neither hangs nor aborts.
    with xsession.Session(screen="1024x768x24") as session:
        session.start_x()
        game_run, wid = session.start_window([game], "pluviota", "PLUVIOTA")
        if not check(wid is not None, "display gone: the game's window opens"):
            return
        session.xvfb.kill()
        session.xvfb.wait()
        code = game_run.wait_exit()
        if code is None:
            game_run.stop()
        lines = error_lines(game_run)
        check(code is not None, "display gone: the game ends by itself")
        check(code not in (None, 0, 134, -6) and code > 0,
              "display gone: a failure exit code, no abort, got %s" % code)
        check(len(lines) == 1, "display gone: one line on stderr, got %r" % lines)


def main(game, closer):
    xsession.require_tools("Xvfb", "xdotool", "xwininfo")
    no_display(game)
    second_copy(game, closer)
    display_gone(game)
    return xsession.finish()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
