# SPDX-License-Identifier: MIT
# mix_test.py -- a whole torrential round played in the real window, with
# every menu effect over both musics, through SDL's disk audio driver: the
# mix it writes must not clip once. Usage: mix_test.py GAME ASSET_ROOT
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
# machine. Bursts of presses put up to three cursor sounds on top of each
# other, as a player hammering the arrows does.
HOLD = 0.07
GAP = 0.08


def keys(session, *names):
    """Presses and releases the keys one after another, in one xdotool run."""
    argv = ["xdotool"]
    for name in names:
        argv += ["keydown", name, "sleep", str(HOLD), "keyup", name, "sleep", str(GAP)]
    code, _ = session.x(*argv, timeout=60)
    return code == 0


def pcm_summary(path):
    """(seconds, peak, samples at full scale) of 16-bit little-endian stereo."""
    with open(path, "rb") as f:
        data = f.read()
    samples = memoryview(data[: len(data) // 2 * 2]).cast("h")
    peak = max((abs(s) for s in samples), default=0)
    at_full = sum(1 for s in samples if s in FULL_SCALE)
    return len(samples) / (RATE * CHANNELS), peak, at_full


def main(game, assets):
    xsession.require_tools("Xvfb", "xdotool", "xwininfo")
    with xsession.Session(screen="1024x768x24") as session:
        session.start_x()
        mix = os.path.join(session.root, "mix.raw")
        env = session.env(SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=mix, PLUVIOTA_ASSETS=os.path.abspath(assets))
        started = time.monotonic()
        pluviota, wid = session.start_window([game], "pluviota", "PLUVIOTA", env=env)
        if not check(wid is not None, "the game's window appears"):
            return xsession.finish()
        check(session.focus(wid), "the window has the input focus")
        time.sleep(3.0)  # the title loads and its music starts

        # The title: cursor bursts over its music (an even count leaves the
        # arrow on "GAME START"), then the decide sound.
        check(keys(session, "Down", "Down", "Down", "Up", "Up", "Up"), "cursor sounds over the title music")
        check(keys(session, "Return"), "GAME START")
        time.sleep(3.5)  # the countdown, then the game's pictures and music load

        # The rain: three downs come back to the first row, up wraps to
        # TORRENTIAL RAIN.
        check(keys(session, "Down", "Down", "Down", "Up"), "cursor sounds over the game music")
        check(keys(session, "Return"), "TORRENTIAL RAIN")
        time.sleep(1.0)
        check(keys(session, "Left"), "the round starts")
        time.sleep(2.0)

        # Pauses in the round: the pause menu's sounds over the game music,
        # then CONTINUE.
        for n in range(3):
            check(keys(session, "Return"), "pause %d" % (n + 1))
            time.sleep(0.3)
            check(keys(session, "Down", "Up", "Down", "Up"), "cursor sounds in the pause menu")
            check(keys(session, "Return"), "CONTINUE")
            time.sleep(0.7)

        # The round lasts under twelve seconds of play with the bucket at
        # rest; wait well past it for the result panel.
        time.sleep(16.0)
        check(keys(session, "Down", "Up", "Down"), "cursor sounds on the result panel")
        check(keys(session, "Return"), "RETURN TO TITLE")
        time.sleep(3.5)  # the countdown, then the title loads again

        check(keys(session, "Down", "Up", "Down"), "cursor sounds over the title music again")
        check(keys(session, "Return"), "EXIT GAME")
        code = pluviota.wait_exit()
        elapsed = time.monotonic() - started
        if not check(code == 0, "EXIT GAME ends the session with exit code 0 (got %s)" % code):
            # Not through the menus as planned: the sounds may not be where
            # this test put them.
            print(pluviota.stderr())
            return xsession.finish()

        if not check(os.path.exists(mix), "the disk audio driver wrote the mix"):
            return xsession.finish()
        seconds, peak, at_full = pcm_summary(mix)
        print("mix: %.1f s of sound in %.1f s, peak %d (%.1f dBFS), %d samples at full scale" % (
            seconds, elapsed, peak, 20 * math.log10(max(peak, 1) / 32768), at_full))
        # The driver writes in step with the clock, so the file covers the
        # session; the music sounds through it.
        check(seconds >= elapsed - 5.0, "the mix covers the session (%.1f s)" % seconds)
        check(peak >= 4000, "the music and effects are heard in the mix")
        check(at_full == 0, "no sample of the mix clips (%d at full scale)" % at_full)
    return xsession.finish()


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: mix_test.py GAME ASSET_ROOT")
    sys.exit(main(sys.argv[1], sys.argv[2]))
