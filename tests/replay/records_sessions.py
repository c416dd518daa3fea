# SPDX-License-Identifier: MIT
"""The game with records, whole: the key scripts of tests/replay/records run
with --records into a fresh folder each, then the records file, the replays
kept and --verify of each are checked against the run's own trace, watching
against the round it shows, and the records screen's and the watching
mark's pixels against the pictures underneath.

Used by run_replay_tests.py (--group records) and, for the facts of each
script, by compare_replay_files.py."""

import json
import os
import re
import struct
import subprocess
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPTS_DIR = os.path.join(HERE, "records")

# The date every record of these runs carries.
EPOCH = "1767225600"
DATE = "2026-01-01"
LEVELS = ("light", "heavy", "torrential")

PLAYING, RESULT = 3, 4
SCENE_EXIT, SCENE_RECORDS = 2, 3
BLUE = (0, 0, 255)


class Script:
    """What a records script does, pass by pass, as its comments say."""

    def __init__(self, name, rounds, kept, records_at, watch, stop, end):
        self.name = name
        self.path = os.path.join(SCRIPTS_DIR, name + ".keys")
        # (pass of the 50th miss, level, frames, pass where PRESS ANY BUTTON shows)
        self.rounds = rounds
        # kept replay file -> the round (1-based) it holds
        self.kept = kept
        self.records_at = records_at   # first pass of the records screen
        # (first pass of watching, the round watched, [(pass, speed) changes])
        self.watch = watch
        self.stop = stop               # the pass whose Enter stops watching
        self.end = end                 # the pass that ends the game


SCRIPTS = [
    Script("records_two_rounds",
           rounds=[(757, 2, 685, 70), (1585, 2, 705, 878)],
           kept={"best-torrential.pluvrep": 2, "last.pluvrep": 2},
           records_at=1673, watch=(1718, 2, [(1989, 2), (2050, 4)]), stop=2111, end=2214),
    Script("records_every_level",
           rounds=[(757, 2, 685, 70), (2115, 1, 1235, 878), (3913, 0, 1675, 2236), (4691, 2, 655, 4034)],
           kept={"best-light.pluvrep": 3, "best-heavy.pluvrep": 2, "best-torrential.pluvrep": 1,
                 "last.pluvrep": 4},
           records_at=4779, watch=(4826, 4, []), stop=4897, end=4998),
]


def expected_records(script):
    """records.txt as the script's rounds leave it, byte for byte."""
    best = [0, 0, 0]
    played = [0, 0, 0]
    for _, level, frames, _ in script.rounds:
        best[level] = max(best[level], frames)
        played[level] += 1
    lines = ["PLUVIOTA RECORDS 1"]
    for level, name in enumerate(LEVELS):
        lines.append("%s %d %s %d" % (name, best[level], DATE if best[level] else "-", played[level]))
    body = ("\n".join(lines) + "\n").encode()
    return body + b"check %08x\n" % zlib.crc32(body)


def replay_header(data):
    """The fields of a replay file's 36-byte header."""
    magic, fmt, sim, level, ending, _, index, start, claimed, passes, _ = struct.unpack(
        "<8sHHBBHIIIII", data[:36])
    return {"magic": magic, "level": level, "ending": ending, "index": index, "start": start,
            "claimed": claimed, "passes": passes}


VERIFIED = re.compile(r"^(light|heavy|torrential) rain, ended at its 50th miss: (\d+) frames "
                      r"\([0-9.]+ s\) verified; the file claims (\d+) \([0-9.]+ s\): it matches$")


def watch_mapping(script):
    """{watching pass: pass of the session it shows}, from the script's speeds:
    the first watching pass shows the state just before the round's first."""
    first, round_number, changes = script.watch
    shown = script.rounds[round_number - 1][3] - 1
    speed = 1
    changes = dict(changes)
    mapping = {first: shown}
    for number in range(first + 1, script.stop):
        speed = changes.get(number, speed)
        shown += speed
        mapping[number] = shown
    return mapping


def run_driver(replay, args, cwd, env=None):
    e = dict(os.environ, SOURCE_DATE_EPOCH=EPOCH)
    e.update(env or {})
    return subprocess.run(replay + list(args), cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=600, env=e)


def verify(replay, path, cwd):
    """(exit code, its one line) of --verify."""
    p = run_driver(replay, ["--verify", path], cwd)
    return p.returncode, p.stdout.decode("utf-8", "replace").strip()


# Fields that a watched pass shares with the pass it shows; the sounds only
# at its own pace (skipped passes are silent).
SHARED = ("scene", "state", "keys", "trigger", "titleLoading", "titleStep", "gameStep", "difficulty",
          "divisor", "frameCount", "miss", "elapsed", "bucket", "drops", "menus", "overlay", "live")


def shot_passes(script):
    """The passes whose pictures the checks look at."""
    first = script.watch[0]
    mapping = watch_mapping(script)
    return sorted({4, script.records_at + 1, first + 20, mapping[first + 20], script.stop + 1})


def check_run(checks, name, script, code, lines, folder, shots, replay, cwd):
    """Every fact of one records run. shots: {pass: (w, h, pixel)}."""
    by_pass = {l["pass"]: l for l in lines}
    checks.equal(code, 0, "%s: exit code" % name)
    checks.equal((lines[-1]["pass"], lines[-1]["scene"]) if lines else None, (script.end, SCENE_EXIT),
                 "%s: the last pass and its scene" % name)
    # The rounds: each 50th miss where the script says, at its level and length.
    ends = [(l["pass"], l["difficulty"], l["frameCount"]) for a, l in zip(lines, lines[1:])
            if a["state"] == PLAYING and l["state"] == RESULT and l["pass"] < script.watch[0]]
    checks.equal(ends, [r[:3] for r in script.rounds], "%s: rounds ended (pass, level, frames)" % name)
    # The records file and the replays kept.
    try:
        with open(os.path.join(folder, "records.txt"), "rb") as f:
            records = f.read()
    except OSError as e:
        records = repr(e).encode()
    checks.equal(records, expected_records(script), "%s: records.txt" % name)
    kept = sorted(n for n in os.listdir(folder) if n.endswith(".pluvrep"))
    checks.equal(kept, sorted(script.kept), "%s: replays kept" % name)
    for file_name, round_number in sorted(script.kept.items()):
        end_pass, level, frames, ready = script.rounds[round_number - 1]
        path = os.path.join(folder, file_name)
        if not os.path.exists(path):
            continue
        with open(path, "rb") as f:
            header = replay_header(f.read())
        checks.equal(header, {"magic": b"PLUVREPL", "level": level, "ending": 0, "index": round_number,
                              "start": ready, "claimed": frames, "passes": end_pass},
                     "%s: %s header" % (name, file_name))
        code, out = verify(replay, path, cwd)
        m = VERIFIED.match(out)
        checks.check(code == 0 and m is not None, "%s: --verify %s: exit code %d, %r" % (name, file_name, code, out))
        if m:
            # What --verify finds is what the trace showed at the round's end.
            checks.equal((m.group(1), int(m.group(2)), int(m.group(3))),
                         (LEVELS[by_pass[end_pass]["difficulty"]], by_pass[end_pass]["frameCount"], frames),
                         "%s: --verify %s against the trace" % (name, file_name))
    # The records screen.
    checks.equal(by_pass.get(script.records_at, {}).get("scene"), SCENE_RECORDS,
                 "%s: pass %d shows the records screen" % (name, script.records_at))
    # Watching: every pass shows the pass of the round it replays, at the
    # speed the keys chose, with the game's state as it was then.
    mapping = watch_mapping(script)
    speeds = {}
    bad = []
    for watched, shown in sorted(mapping.items()):
        a, b = by_pass.get(watched), by_pass.get(shown)
        if a is None or b is None:
            bad.append("pass %d: no trace line" % watched)
            continue
        # The first pass also ran the session unseen up to the round, with
        # its music started on the way; later ones at 1x share their sounds.
        at_own_pace = not script.watch[2] or watched < script.watch[2][0][0]
        fields = SHARED + (("sounds",) if at_own_pace and watched > script.watch[0] else ())
        differ = [f for f in fields if a[f] != b[f]]
        if differ:
            bad.append("pass %d shows pass %d: %s differ" % (watched, shown, ",".join(differ)))
    checks.check(not bad, "%s: watching: %d passes wrong, first %s" % (name, len(bad), bad[:2]))
    # Stopped: the session is back on the records screen as it was.
    before, after = by_pass.get(script.watch[0] - 1), by_pass.get(script.stop)
    if checks.check(before is not None and after is not None, "%s: passes around watching traced" % name):
        differ = [f for f in ("scene", "state", "difficulty", "frameCount", "miss", "elapsed", "drops", "bucket",
                              "live") if before[f] != after[f]]
        checks.check(not differ, "%s: pass %d after watching, as pass %d before it: %s differ" % (
            name, script.stop, script.watch[0] - 1, differ))
    check_pictures(checks, name, script, shots, mapping)


def blend(src, alpha, dst):
    a = (2 * 255 * alpha + 255) // 510
    return tuple(min(255, (2 * s * a + 255) // 510 + (2 * d * (255 - a) + 255) // 510) for s, d in zip(src, dst))


def check_pictures(checks, name, script, shots, mapping):
    title = shots.get(4)
    table = shots.get(script.records_at + 1)
    if title and table:
        # The table's box over the title picture, blended; outside it, the picture.
        bad = []
        for x, y in ((45, 45), (755, 45), (755, 225), (400, 228)):
            if table[2](x, y) != blend(BLUE, 150, title[2](x, y)):
                bad.append((x, y))
        for x, y in ((755, 235), (35, 35), (790, 300), (790, 595)):
            if table[2](x, y) != title[2](x, y):
                bad.append((x, y))
        checks.check(not bad, "%s: pass %d records table box at %s" % (name, script.records_at + 1, bad))
    first = script.watch[0] + 20
    watched, original = shots.get(first), shots.get(mapping[first])
    if watched and original:
        # The replay's picture with the REPLAY mark over its top right corner.
        bad = [(x, y) for y in range(0, 600, 7) for x in range(0, 800, 7)
               if not (560 <= x < 790 and 10 <= y < 70) and watched[2](x, y) != original[2](x, y)]
        checks.check(not bad, "%s: pass %d shows pass %d's picture: %d pixels differ, first %s" % (
            name, first, mapping[first], len(bad), bad[:3]))
        checks.equal(watched[2](785, 65), blend(BLUE, 150, original[2](785, 65)),
                     "%s: pass %d REPLAY mark's box" % (name, first))
    stopped = shots.get(script.stop + 1)
    if stopped and table:
        bad = [(x, y) for x, y in ((785, 65), (700, 20), (755, 225), (300, 100)) if stopped[2](x, y) != table[2](x, y)]
        checks.check(not bad, "%s: pass %d the records screen again, no REPLAY mark: differs at %s" % (
            name, script.stop + 1, bad))


def run_records(replay, dirs, tmp, checks, read_png):
    """Each records script in each asset folder, into a fresh records folder."""
    for script in SCRIPTS:
        for assets in dirs:
            name = "%s.keys [%s, --records]" % (script.name, assets.name)
            base = os.path.join(tmp, "records-%s-%s" % (script.name, assets.name))
            folder = os.path.join(base, "data")
            os.makedirs(folder)
            args = ["--records", folder, "--keys", script.path, "--trace"]
            files = {}
            for number in shot_passes(script):
                files[number] = os.path.join(base, "%d.png" % number)
                args += ["--shot", "%d=%s" % (number, files[number])]
            p = run_driver([replay], args, assets.path)
            lines = [json.loads(l) for l in p.stdout.decode("utf-8").splitlines()]
            shots = {n: read_png(f) for n, f in files.items() if os.path.exists(f)}
            checks.equal(sorted(shots), sorted(files), "%s: pictures written" % name)
            check_run(checks, name, script, p.returncode, lines, folder, shots, [replay], assets.path)


# --- every script with records ----------------------------------------------------

PAUSED, LEAVING = 2, 6
SCENE_GAME = 1


def live_passes(lines):
    """The trace lines of the live session, numbered by its own passes: the
    frames of a replay being watched are not part of it. The frame that
    starts watching is a pass of the session (the choice on the records
    screen), and so is the frame that stops it (the session's next pass
    draws it); every frame between shows the replay."""
    live = []
    previous = None
    for line in lines:
        if not (previous is not None and previous.get("watching") and line.get("watching")):
            live.append(line)
        previous = line
    return live


def rounds_of(live):
    """(session pass, level, ending, frames) of every round that ended, as
    the trace shows them: at its 50th miss, or left through the pause menu."""
    out = []
    for number, (a, b) in enumerate(zip(live, live[1:]), 2):
        if a["scene"] != SCENE_GAME or b["scene"] != SCENE_GAME:
            continue
        if a["state"] == PLAYING and b["state"] == RESULT:
            out.append((number, b["difficulty"], 0, b["elapsed"]))
        elif a["state"] == PAUSED and b["state"] == LEAVING:
            out.append((number, b["difficulty"], 1, b["elapsed"]))
    return out


def check_kept_agree(checks, name, lines, folder, replay, cwd):
    """Whatever a session did, the replays it kept are its rounds: the last
    round ended, each level's first longest round, and --verify of each
    finds the frames the trace showed when that round ended."""
    rounds = rounds_of(live_passes(lines))
    want = {}
    if rounds:
        want["last.pluvrep"] = rounds[-1]
    for level, level_name in enumerate(LEVELS):
        ended = [r for r in rounds if r[1] == level and r[2] == 0 and r[3] > 0]
        if ended:
            # The first of the longest: a tie is no new record.
            want["best-%s.pluvrep" % level_name] = max(ended, key=lambda r: (r[3], -r[0]))
    kept = sorted(n for n in os.listdir(folder) if n.endswith(".pluvrep"))
    checks.equal(kept, sorted(want), "%s: replays kept for %d rounds" % (name, len(rounds)))
    for file_name, (end_pass, level, ending, frames) in sorted(want.items()):
        path = os.path.join(folder, file_name)
        if not os.path.exists(path):
            continue
        with open(path, "rb") as f:
            header = replay_header(f.read())
        checks.equal((header["passes"], header["level"], header["ending"], header["claimed"]),
                     (end_pass, level, ending, frames), "%s: %s against the trace (end, level, ending, frames)" % (
                         name, file_name))
        code, out = verify(replay, path, cwd)
        m = re.search(r": (\d+) frames \([0-9.]+ s\) verified; .*: it matches$", out)
        checks.check(code == 0 and m is not None and int(m.group(1)) == frames,
                     "%s: --verify %s: exit code %d, %r; the trace shows %d frames" % (
                         name, file_name, code, out, frames))
    return len(rounds)


# Rounds (level, ending, frames) of the scripts whose rounds come after
# watching a replay: the session goes on as if nothing had been watched.
AFTER_WATCHING = {
    "records_after_watching.keys": [(2, 0, 685), (2, 0, 705)],
}


def run_every_script(replay, scripts, assets, tmp, checks):
    """Each script with --records into a fresh folder, its kept replays
    checked against its trace."""
    total = 0
    for path in scripts:
        name = "%s [%s, --records]" % (os.path.basename(path), assets.name)
        folder = os.path.join(tmp, "every-" + os.path.basename(path), "data")
        os.makedirs(folder)
        p = run_driver([replay], ["--records", folder, "--keys", path, "--trace"], assets.path)
        checks.check(p.returncode == 0, "%s: exit code %d" % (name, p.returncode))
        lines = [json.loads(l) for l in p.stdout.decode("utf-8").splitlines()]
        total += check_kept_agree(checks, name, lines, folder, [replay], assets.path)
        if os.path.basename(path) in AFTER_WATCHING:
            live = live_passes(lines)
            checks.check(len(live) < len(lines), "%s: no replay was watched" % name)
            checks.equal([r[1:] for r in rounds_of(live)], AFTER_WATCHING[os.path.basename(path)],
                         "%s: rounds (level, ending, frames)" % name)
    checks.check(total >= 20, "every script with records: only %d rounds ended in all" % total)
