# SPDX-License-Identifier: MIT
# mix_test.py -- a whole torrential round played in the real window, with
# every menu effect over both musics, through SDL's disk audio driver: the
# mix it writes must not clip once. Usage: mix_test.py GAME REPLAY ASSET_ROOT
import math
import os
import sys
import time

import xsession
from xsession import check

RATE = 44100
CHANNELS = 2
FULL_SCALE = (32767, -32768)

# Key timing: a press is held over several passes and followed by as long a
# release, so that every press is a new one for the menu even on a loaded
# machine. Bursts of presses start a cursor sound every few frames over the
# music, as a player hurrying through a menu does. A machine slower still
# may merge two presses into one; the steps below then put the cursor right.
HOLD = 0.1
GAP = 0.12


def keys(session, *names):
    return xsession.press_keys(session, *names, hold=HOLD, gap=GAP)


def pcm_summary(path):
    """(seconds, peak, samples at full scale) of 16-bit little-endian stereo."""
    with open(path, "rb") as f:
        data = f.read()
    samples = memoryview(data[: len(data) // 2 * 2]).cast("h")
    peak = max((abs(s) for s in samples), default=0)
    at_full = sum(1 for s in samples if s in FULL_SCALE)
    return len(samples) / (RATE * CHANNELS), peak, at_full


# Key scripts for the replay driver whose last pass is a picture the window
# must show before the test goes on: the session is steered by what the
# game shows, not by the clock, so a slow machine only makes it longer.
TITLE = "100 -\n"
TITLE_EXIT = TITLE + "1 D\n20 -\n"
RAIN_LIGHT = "4 -\n1 E\n60 -\n"
RAIN_HEAVY = RAIN_LIGHT + "1 D\n20 -\n"
RAIN_TORRENTIAL = RAIN_LIGHT + "1 U\n20 -\n"
PRESS_ANY = RAIN_TORRENTIAL + "1 E\n60 -\n"
# The round with the bucket at rest, started with Enter: its 50th miss
# comes 685 steps after the start, and pauses do not change that.
RESULT = PRESS_ANY + "1 E\n720 -\n"


def pictures(replay, assets, tmp):
    """The picture of the last pass of each script, by name."""
    out = {}
    for name, script in [("title", TITLE), ("title-exit", TITLE_EXIT), ("rain-light", RAIN_LIGHT),
                         ("rain-heavy", RAIN_HEAVY),                          ("rain-torrential", RAIN_TORRENTIAL), ("press-any", PRESS_ANY), ("result", RESULT)]:
        last = sum(int(line.split()[0]) for line in script.splitlines())
        out[name] = xsession.reference_frames(replay, assets, tmp, script=script, passes=(last,), classic=True)[0]
    return out


def main(game, replay, assets):
    xsession.require_tools("Xvfb", "xdotool", "xwininfo", "xwd")
    with xsession.Session(screen="1024x768x24") as session:
        frames = pictures(replay, os.path.abspath(assets), session.root)
        session.start_x()
        mix = os.path.join(session.root, "mix.raw")
        env = session.env(SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=mix, PLUVIOTA_ASSETS=os.path.abspath(assets))
        started = time.monotonic()
        # The classic game: its title menu's second item ends it.
        pluviota, wid = session.start_window([game, "--classic"], "pluviota", "PLUVIOTA", env=env)
        if not check(wid is not None, "the game's window appears"):
            return xsession.finish()
        check(session.focus(wid), "the window has the input focus")
        where = []

        def showing(names, timeout=60):
            """Waits until the window shows one of the pictures pixel for
            pixel; its name, or None."""
            def now():
                if not pluviota.running():
                    return "ended"
                screen = xsession.xwd_pixels(session, wid)
                for name in names:
                    if not where:
                        found = xsession.find_frame(screen, frames[name])
                        if found:
                            where.append(found)
                            return name
                    elif xsession.frame_at(screen, frames[name], where[0]):
                        return name
                return None
            found = xsession.wait_for(now, timeout, interval=0.3)
            return found if found in names else None

        def shows(name, timeout=60):
            return check(showing([name], timeout) == name, "the window shows " + name)

        def cursor_to(wanted, others, key):
            """Presses key until the menu shows the wanted row."""
            for _ in range(4):
                found = showing([wanted] + others)
                if found == wanted:
                    return check(True, "the window shows " + wanted)
                if found is None or not keys(session, key):
                    break
            return check(False, "the window shows " + wanted)

        def steps():
            # The title: cursor bursts over its music (an even count leaves
            # the arrow on "GAME START"), then the decide sound.
            yield shows("title")
            yield keys(session, "Down", "Down", "Down", "Up", "Up", "Up")
            yield cursor_to("title", ["title-exit"], "Down")
            yield keys(session, "Return")  # GAME START
            # The rain, over the game music: three downs come back to the
            # first row, up wraps to TORRENTIAL RAIN.
            yield shows("rain-light")
            yield keys(session, "Down", "Down", "Down", "Up")
            yield cursor_to("rain-torrential", ["rain-light", "rain-heavy"], "Up")
            yield keys(session, "Return")
            yield shows("press-any")
            # Enter starts the round without moving the bucket. (No pause
            # in it: a press a loaded machine missed would leave the round
            # paused for good, and the decide sound has already sounded over
            # this music.)
            yield keys(session, "Return")
            yield shows("result", timeout=240)
            # One item: the arrow stays, the cursor sound plays.
            yield keys(session, "Down", "Up", "Down", "Up", "Down")
            yield keys(session, "Return")  # RETURN TO TITLE
            yield shows("title")
            yield keys(session, "Down", "Up", "Down", "Up", "Down")
            yield cursor_to("title-exit", ["title"], "Down")
            yield keys(session, "Return")  # EXIT GAME

        for ok in steps():
            if not ok:
                # Not through the menus as planned: the sounds may not be
                # where this test put them.
                print(pluviota.stderr())
                return xsession.finish()
        code = pluviota.wait_exit()
        elapsed = time.monotonic() - started
        if not check(code == 0, "EXIT GAME ends the session with exit code 0 (got %s)" % code):
            print(pluviota.stderr())
            return xsession.finish()

        if not check(os.path.exists(mix), "the disk audio driver wrote the mix"):
            return xsession.finish()
        seconds, peak, at_full = pcm_summary(mix)
        print("mix: %.1f s of sound in %.1f s, peak %d (%.1f dBFS), %d samples at full scale" % (
            seconds, elapsed, peak, 20 * math.log10(max(peak, 1) / 32768), at_full))
        # The driver writes in step with the clock (a little behind it on a
        # loaded machine): the file holds at least the round's play and its
        # menus, and the music sounds through it.
        check(seconds >= 15.0, "the mix covers the session (%.1f s)" % seconds)
        check(peak >= 4000, "the music and effects are heard in the mix")
        check(at_full == 0, "no sample of the mix clips (%d at full scale)" % at_full)
    return xsession.finish()


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit("usage: mix_test.py GAME REPLAY ASSET_ROOT")
    sys.exit(main(sys.argv[1], sys.argv[2], sys.argv[3]))
