# SPDX-License-Identifier: MIT
# keys_test.py -- real X key presses reach GetHitKeyStateAll under the codes
# the game reads, both Enter keys included. Usage: keys_test.py PROBE CLOSER
import sys

import xsession
from xsession import check

# X key name -> what the probe prints while it alone is down. The main
# Enter key is also the keypad Enter (156), so either Enter decides.
SINGLE_KEYS = [
    ("Up", "held 200"),
    ("Down", "held 208"),
    ("Left", "held 203"),
    ("Right", "held 205"),
    ("Return", "held 28 156"),
    ("KP_Enter", "held 156"),
    # Keypad 8, 2, 4 and 6 with Num Lock off (as the X server starts) are
    # arrows too.
    ("KP_Up", "held 200"),
    ("KP_Down", "held 208"),
    ("KP_Left", "held 203"),
    ("KP_Right", "held 205"),
]
# Steps of (xdotool command, X key name, the line the probe prints next or
# None for no change). The buffer is the state of every key at once, not the
# last one pressed; releasing one Enter leaves 156 held while the other is down.
CHORDS = [
    [("keydown", "Left", "held 203"), ("keydown", "Up", "held 200 203"),
     ("keyup", "Left", "held 200"), ("keyup", "Up", "held none")],
    [("keydown", "KP_Enter", "held 156"), ("keydown", "Return", "held 28 156"),
     ("keyup", "Return", "held 156"), ("keyup", "KP_Enter", "held none")],
    [("keydown", "Return", "held 28 156"), ("keydown", "KP_Enter", None),
     ("keyup", "KP_Enter", None), ("keyup", "Return", "held none")],
    # Num Lock on, then off again: the keypad arrows are arrows again.
    [("key", "Num_Lock", None), ("key", "Num_Lock", None),
     ("keydown", "KP_Up", "held 200"), ("keyup", "KP_Up", "held none")],
]
# Alt+Enter switches between window and full screen; that Enter is not a
# decision, not even while it stays down after Alt is let go. Twice, so the
# window ends as it began.
for enter in ("Return", "KP_Enter"):
    CHORDS.append([("keydown", "Alt_L", None), ("keydown", enter, None), ("keyup", "Alt_L", None),
                   ("keyup", enter, None), ("keydown", enter, "held 28 156" if enter == "Return" else "held 156"),
                   ("keyup", enter, "held none")])
# With Num Lock on, keypad 8, 2, 4 and 6 are digits: releasing the arrow
# while the keypad key is still down leaves nothing held.
for arrow, keypad, code in [("Up", "KP_Up", 200), ("Down", "KP_Down", 208),
                            ("Left", "KP_Left", 203), ("Right", "KP_Right", 205)]:
    CHORDS.append([("key", "Num_Lock", None), ("keydown", arrow, "held %d" % code), ("keydown", keypad, None),
                   ("keyup", arrow, "held none"), ("keyup", keypad, None), ("key", "Num_Lock", None)])


def held_lines(probe):
    return [line for line in probe.stdout().splitlines() if line.startswith("held")]


def next_held(probe, after):
    """The first held line after the first `after` ones, waiting for it."""
    lines = xsession.wait_for(lambda: held_lines(probe)[after:], 10.0)
    return lines[0] if lines else None


def run_steps(session, probe, steps):
    """Runs key steps; the probe must print exactly the expected lines, in
    order. None: the step changes no code, so the probe must print nothing;
    it is given two passes to show otherwise, so a key state that a step
    brings is read before the next step changes it again."""
    seen = len(held_lines(probe))
    for action, key, expected in steps:
        session.x("xdotool", action, key)
        if expected is None:
            now = xsession.last_pass(probe)
            check(xsession.wait_for(lambda: xsession.last_pass(probe) >= now + 2, 10.0),
                  "the probe runs on after %s %s" % (action, key))
            extra = held_lines(probe)[seen:]
            check(not extra, "%s %s changes nothing held (got %r)" % (action, key, extra))
            seen += len(extra)
            continue
        got = next_held(probe, seen)
        check(got == expected, "%s %s -> %s (got %r)" % (action, key, expected, got))
        seen += 1


def main(probe_path, closer):
    xsession.require_tools("Xvfb", "xdotool", "xwininfo")
    with xsession.Session(screen="1024x768x24") as session:
        session.start_x()
        probe, wid = session.start_window([probe_path, "--passes"], "probe", "PLUVIOTA probe")
        if not check(wid is not None, "the probe's window appears"):
            return xsession.finish()
        check(session.focus(wid), "the probe's window has the input focus")
        first = next_held(probe, 0)
        check(first == "held none", "nothing is held at the start (got %r)" % first)

        for key, expected in SINGLE_KEYS:
            run_steps(session, probe, [("keydown", key, expected), ("keyup", key, "held none")])
        for steps in CHORDS:
            run_steps(session, probe, steps)

        check(session.close(closer, wid), "WM_DELETE_WINDOW sent")
        code = probe.wait_exit()
        check(code == 0, "closing the probe's window ends it with exit code 0 (got %s)" % code)
    return xsession.finish()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
