# SPDX-License-Identifier: MIT
# inactive_test.py -- while the window has lost the input focus the loop is
# held (no pass runs), it goes on once the focus is back, and a close while
# held still ends the program with 0. Usage: inactive_test.py PROBE CLOSER
import sys
import time

import xsession
from xsession import check

# How long the pass count must stand still to count as held. A running loop
# makes 60 passes a second, so even a badly loaded machine shows progress.
STILL = 1.0


def runs_on(probe, beyond, count=20):
    """True once the probe has made `count` passes after pass `beyond`."""
    return xsession.wait_for(lambda: xsession.last_pass(probe) >= beyond + count, xsession.START_TIMEOUT)


def held(probe):
    """Waits (bounded) until the pass count stands still for STILL seconds."""
    deadline = time.monotonic() + xsession.START_TIMEOUT
    count, since = xsession.last_pass(probe), time.monotonic()
    while time.monotonic() < deadline:
        time.sleep(0.1)
        now = xsession.last_pass(probe)
        if now != count:
            count, since = now, time.monotonic()
        elif time.monotonic() - since >= STILL:
            return True
    return False


def main(probe_path, closer):
    xsession.require_tools("Xvfb", "xdotool", "xwininfo")
    with xsession.Session(screen="1024x768x24") as session:
        session.start_x()
        root = session.root_window()
        probe, wid = session.start_window([probe_path, "--passes"], "probe", "PLUVIOTA probe")
        if not check(wid is not None, "the probe's window appears"):
            return xsession.finish()
        check(session.focus(wid), "the probe's window has the input focus")
        check(runs_on(probe, xsession.last_pass(probe)), "the loop runs while the window is active")

        check(session.focus(root), "the focus moves away from the window")
        check(held(probe), "the loop is held while the window is inactive")
        stopped = xsession.last_pass(probe)

        check(session.focus(wid), "the window gets the focus back")
        check(runs_on(probe, stopped), "the loop goes on once the window is active again")

        check(session.focus(root), "the focus moves away again")
        check(held(probe), "held again")
        check(session.close(closer, wid), "WM_DELETE_WINDOW sent while held")
        code = probe.wait_exit()
        check(code == 0, "a close while held ends the program with exit code 0 (got %s)" % code)
    return xsession.finish()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
