#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Records and replays through whole sessions of the replay driver, as a
player meets them: rounds kept, the records screen, watching the best round,
a second start that finds everything, a new best that replaces the old one,
and replays that prove their rounds -- or are refused when they cannot.

usage: test_records_session.py REPLAY_DRIVER
Run from the source tree (the game's assets are found there).
"""

import json
import os
import struct
import subprocess
import sys
import tempfile

from replay_bytes import key_runs, leb, re_encoded, reseal

FAILED = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        FAILED.append(what)
    return ok


class Script:
    """A key script built from steps, counting its passes as it grows."""

    def __init__(self):
        self.lines = []
        self.passes = 0

    def add(self, count, keys="-"):
        self.lines.append("%d %s" % (count, keys))
        self.passes += count
        return self.passes

    def press(self, keys, then=1):
        """One pass with keys held, then `then` passes with none; the pass
        of the press."""
        at = self.add(1, keys)
        if then:
            self.add(then)
        return at

    def text(self):
        return ("\n".join(self.lines) + "\n").encode()


def run(driver, args, stdin=b""):
    p = subprocess.run([driver] + args, input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
    return p.returncode, p.stdout, p.stderr.decode("utf-8", "replace")


def trace(out):
    return [json.loads(line) for line in out.decode().splitlines()]


# The title of the game with records: GAME START, RECORDS, EXIT GAME; it
# shows its menu from pass 4 on and after each return from the game.
def torrential_round_at_rest(s):
    """GAME START, torrential rain, the bucket at rest until the 50th miss,
    then RETURN TO TITLE: the round of tests/replay/torrential_round.keys."""
    s.add(4)
    s.press("E", 31)
    s.add(1)
    s.press("U")
    s.press("E", 30)    # the decision: the round is ready ("PRESS ANY BUTTON")
    s.add(1)
    s.add(1, "L")       # play begins
    s.add(684)
    s.press("E", 20)    # the 50th miss
    s.press("E", 30)    # RETURN TO TITLE
    s.add(5)


def open_records(s, title_cursor_steps=1):
    for _ in range(title_cursor_steps):
        s.press("D")
    s.press("E", 30)
    s.add(2)


def choose(s, downs, ups=0):
    for _ in range(downs):
        s.press("D")
    for _ in range(ups):
        s.press("U")
    return s.press("E", 30)


LEVELS = ("light", "heavy", "torrential")


def records_file(folder):
    with open(os.path.join(folder, "records.txt"), encoding="utf-8") as f:
        lines = f.read().splitlines()
    out = {}
    for line in lines[1:-1]:
        name, best, date, played = line.split()
        out[name] = (int(best), date, int(played))
    return out


def verify(driver, path):
    code, out, err = run(driver, ["--verify", path])
    return code, out.decode(), err


ROUND_FIELDS = ("state", "keys", "difficulty", "divisor", "frameCount", "miss", "elapsed", "bucket", "drops")


def round_of(lines, first, last):
    return [{k: l[k] for k in ROUND_FIELDS} for l in lines if first <= l["pass"] <= last]


def first_pass(lines, predicate, after=0):
    for l in lines:
        if l["pass"] > after and predicate(l):
            return l["pass"]
    return None


def test_two_rounds_watch_and_restart(driver, tmp):
    folder = os.path.join(tmp, "player")
    s = Script()
    torrential_round_at_rest(s)
    end_of_round = s.passes
    open_records(s)
    choose(s, downs=2)              # TORRENTIAL RAIN: watch its best round
    watch_start = s.passes + 1
    s.add(720)                      # the round is 688 passes long; then it holds
    stop = s.add(6, "E")            # stop, Enter held on: back to the records screen
    s.add(3)
    after_watch = s.passes
    choose(s, downs=2)              # RETURN TO TITLE
    s.add(2)
    s.press("U")                    # GAME START (from RECORDS)
    s.press("E", 31)
    s.add(2)
    choose(s, downs=0)              # LIGHT RAIN
    s.add(2)
    s.add(240, "R")                 # play, the bucket moving
    s.add(120, "L")
    s.add(1)                        # a key let go: the next press counts
    s.press("E", 2)                 # pause
    choose(s, downs=1)              # RETURN TO TITLE: the round is left
    s.add(8)
    code, out, err = run(driver, ["--records", folder, "--keys", "-", "--trace"], s.text())
    check(code == 0, "the session runs to its end (exit %d, stderr %r)" % (code, err))
    check(err == "", "nothing on stderr (%r)" % err)
    lines = trace(out)
    by = {l["pass"]: l for l in lines}

    recs = records_file(folder)
    check(recs["torrential"][0] == 685 and recs["torrential"][2] == 1,
          "torrential: best 685 frames, 1 round (%r)" % (recs["torrential"],))
    check(recs["light"][0] == 0 and recs["light"][2] == 1,
          "light: a round left through the pause menu counts as played and sets no best (%r)" % (recs["light"],))
    check(recs["heavy"] == (0, "-", 0), "heavy: nothing (%r)" % (recs["heavy"],))
    for name in ("best-torrential.pluvrep", "last.pluvrep"):
        check(os.path.isfile(os.path.join(folder, name)), name + " kept")
    check(not os.path.exists(os.path.join(folder, "best-light.pluvrep")), "no best replay for a round left")

    # Watching shows the kept round pass for pass: the round began (ready)
    # at pass 70 and ended at its 50th miss.
    start = first_pass(lines, lambda l: l["scene"] == 1 and l["state"] == 1)
    end = first_pass(lines, lambda l: l["scene"] == 1 and l["state"] == 4)
    original = round_of(lines, start, end)
    watched = round_of(lines, watch_start, watch_start + (end - start))
    check(len(original) == end - start + 1 and original == watched,
          "watching shows passes %d-%d of the round again, every field the same" % (start, end))
    check(by[after_watch]["scene"] == 3, "stopping the watch returns to the records screen")
    check(all(not by[p]["watching"] and by[p]["menus"]["records"][1] < 0 for p in range(stop, after_watch + 1)),
          "the Enter that stopped the watch, held on, chooses nothing on the records screen")

    # The second round was played after the watching: its replay proves that
    # the session went on exactly where it was.
    code, text, err = verify(driver, os.path.join(folder, "last.pluvrep"))
    check(code == 0 and "light rain, left through the pause menu" in text and "it matches" in text,
          "the round played after watching verifies (%d %r %r)" % (code, text, err))
    code, text, err = verify(driver, os.path.join(folder, "best-torrential.pluvrep"))
    check(code == 0 and "685 frames (11.42 s) verified" in text, "the best round verifies (%r)" % text)

    # Starting again finds the records; a better round replaces the best,
    # the old records stay in the backup.
    before = open(os.path.join(folder, "records.txt"), "rb").read()
    s2 = Script()
    s2.add(4)
    s2.press("E", 31)
    s2.add(1)
    s2.press("U")
    s2.press("E", 30)
    s2.add(1)
    # Steering under the drops as they come keeps the round going longer.
    for _ in range(40):
        s2.add(12, "R")
        s2.add(12, "L")
    s2.add(1500)
    code, out, err = run(driver, ["--records", folder, "--keys", "-", "--trace"], s2.text())
    check(code == 0 and err == "", "the second start runs (exit %d, %r)" % (code, err))
    lines2 = trace(out)
    ended = first_pass(lines2, lambda l: l["scene"] == 1 and l["state"] == 4)
    frames = lines2[ended - 1]["elapsed"] if ended else 0
    recs2 = records_file(folder)
    check(frames > 685 and recs2["torrential"][0] == frames and recs2["torrential"][2] == 2,
          "a longer round (%d frames) is the new best, 2 rounds counted (%r)" % (frames, recs2["torrential"]))
    check(recs2["light"][2] == 1, "the first start's records are still there")
    check(open(os.path.join(folder, "records.txt.bak"), "rb").read() == before,
          "the records before the save are its backup")
    code, text, err = verify(driver, os.path.join(folder, "best-torrential.pluvrep"))
    check(code == 0 and ("%d frames" % frames) in text, "the new best replay verifies (%r)" % text)


def test_verify_refuses_what_it_cannot_prove(driver, tmp):
    folder = os.path.join(tmp, "verify")
    s = Script()
    torrential_round_at_rest(s)
    code, _, err = run(driver, ["--records", folder, "--keys", "-"], s.text())
    check(code == 0, "a round to check (%r)" % err)
    good = open(os.path.join(folder, "best-torrential.pluvrep"), "rb").read()

    def with_claim(frames):
        b = bytearray(good)
        struct.pack_into("<I", b, 24, frames)
        return reseal(bytes(b))

    def with_key_changed():
        # The longest key run is the round's play with the bucket at rest;
        # the forged file holds Right through it instead. A key's bits sit
        # in the low bits of a run's first byte.
        at = max(key_runs(good), key=lambda r: r[1] >> 6)[0]
        b = bytearray(good)
        b[at] = (b[at] & ~31 & 0xFF) | 4
        return reseal(bytes(b))

    longest = max(key_runs(good), key=lambda r: r[1] >> 6)[1]
    # Every number one byte longer: a continuation byte and a zero at its end.
    overlong = re_encoded(good, lambda v: bytes(b | 0x80 for b in leb(v)) + b"\x00")
    # The round's rest as two runs of the same keys: its passes but one, then one.
    split = re_encoded(good, lambda v: leb(v - 64) + leb(v & 63) if v == longest else leb(v))

    def with_version(v):
        b = bytearray(good)
        struct.pack_into("<H", b, 10, v)
        return reseal(bytes(b))

    cases = [
        ("the file as kept", good, 0, "it matches"),
        ("a claim of more frames than the round lasted", with_claim(700), 1, "it does not match"),
        ("a key changed: the bucket goes right", with_key_changed(), 1, "goes astray at pass 600"),
        ("another simulation version", with_version(99), 1, "made by another version of the game"),
        ("cut short", good[:-10], 1, "cut short"),
        ("a byte flipped", good[:40] + bytes([good[40] ^ 1]) + good[41:], 1, "checksum does not match"),
        ("not a replay", b"PLUVIOTA RECORDS 1\n", 1, "not a replay file"),
        ("re-encoded with longer numbers", overlong, 1, "damaged: a key run is not written in its shortest form"),
        ("re-encoded with a run split in two", split, 1, "damaged: two key runs in a row hold the same keys"),
    ]
    for name, data, want_code, want_text in cases:
        path = os.path.join(tmp, "case.pluvrep")
        with open(path, "wb") as f:
            f.write(data)
        code, text, err = verify(driver, path)
        said = text + err
        check(code == want_code and want_text in said and len(err.splitlines()) <= 1,
              "--verify, %s: exit %d, %r (got %d: %r)" % (name, want_code, want_text, code, said.strip()))


def random_script(seed, passes):
    """Random key runs, Enter often and arrows held for a while: sessions
    that go through menus, rounds, pauses, the records screen and watching."""
    import random
    rng = random.Random(seed)
    s = Script()
    while s.passes < passes:
        roll = rng.random()
        if roll < 0.3:
            s.press("E", rng.randint(1, 40))
        elif roll < 0.55:
            s.press(rng.choice("UD"), rng.randint(1, 5))
        elif roll < 0.85:
            s.add(rng.randint(1, 90), rng.choice(["L", "R", "LR"]))
        else:
            s.add(rng.randint(1, 400))
    return s


def test_random_sessions_keep_replays_that_prove_themselves(driver, tmp):
    for seed in (1, 2, 3):
        folder = os.path.join(tmp, "random-%d" % seed)
        s = random_script(seed, 40000)
        code, _, err = run(driver, ["--records", folder, "--keys", "-"], s.text())
        ok = check(code == 0 and err == "", "random session %d runs (exit %d, %r)" % (seed, code, err[:200]))
        if not ok or not os.path.isfile(os.path.join(folder, "records.txt")):
            check(False, "random session %d kept a round" % seed)
            continue
        recs = records_file(folder)
        kept = [n for n in sorted(os.listdir(folder)) if n.endswith(".pluvrep")]
        for name in kept:
            code, text, err = verify(driver, os.path.join(folder, name))
            check(code == 0 and "it matches" in text, "random session %d: %s verifies (%r)" % (seed, name, text + err))
            level = name[len("best-"):-len(".pluvrep")] if name.startswith("best-") else None
            if level:
                check(("%d frames" % recs[level][0]) in text, "random session %d: %s is the best the records name"
                      % (seed, name))


def main(argv):
    if len(argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    driver = os.path.abspath(argv[1])
    with tempfile.TemporaryDirectory() as tmp:
        os.environ["SOURCE_DATE_EPOCH"] = "1765800000"
        test_two_rounds_watch_and_restart(driver, tmp)
        test_verify_refuses_what_it_cannot_prove(driver, tmp)
        test_random_sessions_keep_replays_that_prove_themselves(driver, tmp)
    print("%d failed" % len(FAILED))
    return 1 if FAILED else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
