#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Whole-game tests: pluviota-replay runs key scripts and random sessions, and every trace line is checked against the model."""
#
# usage: run_replay_tests.py PLUVIOTA-REPLAY [--group sessions|random|cli|records]...
#        run_replay_tests.py --write-random SEED FILE   (writes one random script)
#
# Every run happens in a fresh temporary working directory: one holding small
# fixture assets (all nine files), one holding nothing, and one where some
# files are missing or damaged. The model (tests/model/pluviota_model.py) is
# told which files load, and predicts every trace line; besides that, each key
# script has a few explicit checks of the facts it is about, and some passes
# are saved as pictures whose pixels are worked out from the blend rules.

import json
import os
import random
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # keep the source tree clean
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "model"))

import fixtures  # noqa: E402
import records_sessions  # noqa: E402
import pluviota_model as model  # noqa: E402
from pluviota_model import (  # noqa: E402
    BACKGROUND_IMAGE, BUCKET_IMAGE, CURSOR_SOUND, DECIDE_SOUND, GAME_MUSIC, RAINDROP_IMAGE,
    TITLE_IMAGE, TITLE_MUSIC, WATER_IMAGE, LOADING, READY, PAUSED, PLAYING, RESULT,
    DIFFICULTY_SELECT, LEAVING, KEY_UP, KEY_DOWN, KEY_RIGHT, KEY_LEFT, KEY_DECIDE)

FIELDS = ("pass", "scene", "state", "keys", "trigger", "titleLoading", "titleStep", "gameStep",
          "difficulty", "divisor", "frameCount", "miss", "elapsed", "bucket", "drops", "menus",
          "overlay", "sounds", "live")

BLACK = (0, 0, 0)
MENU_BLUE = (0, 0, 255)


# --- bookkeeping ---------------------------------------------------------------

class Checks:
    def __init__(self):
        self.failures = []
        self.count = 0

    def check(self, ok, what):
        self.count += 1
        if not ok:
            self.failures.append(what)
            print("FAIL: " + what, flush=True)
        return ok

    def equal(self, actual, expected, what):
        return self.check(actual == expected, "%s: got %r, expected %r" % (what, actual, expected))


CHECKS = Checks()


# --- running the driver --------------------------------------------------------

class Run:
    def __init__(self, code, out, err):
        self.code = code
        self.out = out
        self.err = err
        self._lines = None

    @property
    def lines(self):
        if self._lines is None:
            self._lines = [json.loads(l) for l in self.out.decode("utf-8").splitlines()]
        return self._lines

    def by_pass(self):
        return {l["pass"]: l for l in self.lines}


def run_replay(replay, args, cwd, stdin=b""):
    p = subprocess.run([replay] + list(args), cwd=cwd, input=stdin, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, timeout=120)
    return Run(p.returncode, p.stdout, p.stderr)


def script_keys(path):
    with open(path, encoding="utf-8") as f:
        return model.keys_of_runs(model.parse_script(f.read()))


def first_difference(actual, expected):
    """Message naming the first pass and field where two traces differ, or None."""
    for a, e in zip(actual, expected):
        for field in FIELDS:
            # true must not pass for 1: titleLoading is the one flag.
            if field not in a or a[field] != e[field] or type(a[field]) is not type(e[field]) and (
                    isinstance(a[field], bool) or isinstance(e[field], bool)):
                return "pass %d, field %s: game %s, model %s" % (
                    e["pass"], field, json.dumps(a.get(field), ensure_ascii=False),
                    json.dumps(e.get(field), ensure_ascii=False))
        extra = set(a) - set(FIELDS)
        if extra:
            return "pass %d: unexpected fields %s" % (a["pass"], sorted(extra))
    if len(actual) != len(expected):
        last = actual[-1]["pass"] if actual else 0
        return "game traced %d passes (last %d), model predicts %d (last %d)" % (
            len(actual), last, len(expected), expected[-1]["pass"] if expected else 0)
    return None


def compare_with_model(name, run, keys, last_pass, loadable):
    expected = model.predict(keys, last_pass, loadable)
    diff = first_difference(run.lines, expected)
    CHECKS.check(diff is None, "%s: trace differs from the model: %s" % (name, diff))
    CHECKS.equal(run.code, 0, "%s: exit code" % name)
    return expected


# --- asset directories -----------------------------------------------------------

class AssetDir:
    def __init__(self, name, path, loadable, pictures):
        self.name = name
        self.path = path
        self.loadable = frozenset(loadable)
        # True: all the fixture pictures; False: none; None: a mix, no picture checks.
        self.pictures = pictures


def make_asset_dirs(root):
    files = fixtures.asset_files()
    full = os.path.join(root, "full")
    os.makedirs(full)
    fixtures.write_assets(full, files)
    empty = os.path.join(root, "empty")
    os.makedirs(empty)
    # Some files missing, some that cannot be decoded.
    damaged = os.path.join(root, "damaged")
    os.makedirs(damaged)
    kept = {p: files[p] for p in (DECIDE_SOUND, TITLE_MUSIC, BACKGROUND_IMAGE, BUCKET_IMAGE)}
    jpeg = files[TITLE_IMAGE]
    kept[TITLE_IMAGE] = jpeg[:len(jpeg) // 2]             # cut short
    kept[RAINDROP_IMAGE] = b"this is not a picture\n"
    kept[GAME_MUSIC] = b"RIFF\x00\x00\x00\x00WAVEfmt "     # not an MP3
    fixtures.write_assets(damaged, kept)
    return [
        AssetDir("full", full, model.ALL_ASSETS, True),
        AssetDir("empty", empty, (), False),
        AssetDir("damaged", damaged, (DECIDE_SOUND, TITLE_MUSIC, BACKGROUND_IMAGE, BUCKET_IMAGE), None),
    ]


# --- pictures ------------------------------------------------------------------

def div255(n):
    """n / 255 rounded to the nearest integer, halves up (n >= 0)."""
    return (2 * n + 255) // 510


def blend_alpha(src, src_a, param, dst):
    """Alpha blending: weight round(src.a * param / 255) for the source."""
    a = div255(src_a * param)
    return tuple(min(255, div255(s * a) + div255(d * (255 - a))) for s, d in zip(src, dst))


def blend_pma(src, src_a, param, dst):
    """Premultiplied blending: the source colour at param, the screen kept at 1 - alpha."""
    a = div255(src_a * param)
    return tuple(min(255, div255(s * param) + div255(d * (255 - a))) for s, d in zip(src, dst))


def inside(x, y, left, top, width, height):
    return left <= x < left + width and top <= y < top + height


def playfield_pixel(line, x, y, pictures):
    """The playfield colour at (x, y) for the fixture pictures, from a trace line."""
    if not pictures:
        return BLACK
    colour = fixtures.BACKGROUND_RGBA[:3]
    for index, dx, dy, vy in line["drops"]:
        if inside(x, y, int(dx), int(dy), *fixtures.RAINDROP_SIZE):
            colour = blend_alpha(fixtures.RAINDROP_RGBA[:3], fixtures.RAINDROP_RGBA[3], 255, colour)
    bx, by = int(line["bucket"][0]), int(line["bucket"][1])
    if inside(x, y, bx, by, *fixtures.BUCKET_SIZE):
        colour = blend_alpha(fixtures.BUCKET_RGBA[:3], fixtures.BUCKET_RGBA[3], 255, colour)
    if inside(x, y, 0, 400, *fixtures.WATER_SIZE):
        colour = blend_pma(fixtures.WATER_RGBA[:3], fixtures.WATER_RGBA[3], line["miss"] * 200 // 50, colour)
    return colour


def menu_box_pixel(under):
    return blend_alpha(MENU_BLUE, 255, 150, under)


def expected_frame_pixel(line, x, y, pictures):
    """What a game frame shows at (x, y), or None where text may be drawn.
    Text areas are left out: item texts and the arrow, "PRESS ANY BUTTON",
    the record of the round."""
    state = line["state"]
    if state == LOADING:
        return BLACK
    base = playfield_pixel(line, x, y, pictures)
    if state == READY and inside(x, y, 300, 350, 140, 18):
        return None
    if state == DIFFICULTY_SELECT and inside(x, y, 250, 200, 300, 100):
        return None if x < 440 else menu_box_pixel(base)
    if state == PAUSED and inside(x, y, 30, 500, 300, 70):
        return None if x < 200 else menu_box_pixel(base)
    if state == RESULT:
        if inside(x, y, 250, 260, 300, 40):
            return None if x < 440 else menu_box_pixel(base)
        if inside(x, y, 250, 300, 300, 30):
            return None if x < 400 else blend_alpha(MENU_BLUE, 255, 150, base)
    return base


def grid_points(step_x=37, step_y=29):
    return [(x, y) for y in range(3, 600, step_y) for x in range(5, 800, step_x)]


def check_game_frame(name, shot, line, pictures):
    """Checks the pixels of a saved game-scene frame against the trace line."""
    _, _, pixel = shot
    bad = []
    for x, y in grid_points():
        want = expected_frame_pixel(line, x, y, pictures)
        if want is None:
            continue
        got = pixel(x, y)
        if got != want:
            bad.append("(%d,%d) %s want %s" % (x, y, got, want))
    CHECKS.check(not bad, "%s: pass %d picture: %d pixels differ, first %s" % (
        name, line["pass"], len(bad), "; ".join(bad[:3])))


def check_black_except_overlay(name, shot, pass_number, expect_text):
    """A frame that drew nothing: black everywhere, white text only in the top-left line."""
    _, _, pixel = shot
    bad = [(x, y) for x, y in grid_points(23, 17) if y >= 20 and pixel(x, y) != BLACK]
    CHECKS.check(not bad, "%s: pass %d should be black below the overlay line, not at %s" % (
        name, pass_number, bad[:3]))
    white = sum(1 for y in range(0, 16) for x in range(0, 120) if pixel(x, y) == (255, 255, 255))
    if expect_text:
        CHECKS.check(white > 20, "%s: pass %d should show the loading text in the top-left corner" % (
            name, pass_number))
    else:
        CHECKS.equal(white, 0, "%s: pass %d white pixels in the top-left corner" % (name, pass_number))


# --- the key scripts -------------------------------------------------------------

def sound_if(assets, path):
    return [path] if path in assets.loadable else []


def expect_fields(name, lines, number, **fields):
    line = lines.get(number)
    if not CHECKS.check(line is not None, "%s: no trace line for pass %d" % (name, number)):
        return None
    for field, value in fields.items():
        CHECKS.equal(line.get(field), value, "%s: pass %d %s" % (name, number, field))
    return line


def live(assets, graphs, sounds):
    """Live counts for the given asset paths, counting only those that load."""
    return [sum(1 for p in graphs if p in assets.loadable), sum(1 for p in sounds if p in assets.loadable)]


MENU_SOUNDS = (DECIDE_SOUND, CURSOR_SOUND)
GAME_GRAPHS = (BACKGROUND_IMAGE, BUCKET_IMAGE, RAINDROP_IMAGE, WATER_IMAGE)


def session_startup(name, lines, assets, shots):
    expect_fields(name, lines, 1, scene=0, titleLoading=True, titleStep=1, overlay="", sounds=[],
                  live=live(assets, [TITLE_IMAGE], MENU_SOUNDS + (TITLE_MUSIC,)))
    expect_fields(name, lines, 2, titleLoading=True, titleStep=2, overlay="NOW\u3000LOADING", keys=KEY_DOWN,
                  trigger=1, sounds=[])
    line = expect_fields(name, lines, 3, titleLoading=False, titleStep=2, overlay="",
                         sounds=sound_if(assets, TITLE_MUSIC))
    if line:
        CHECKS.equal(line["menus"]["title"], [0, -1], "%s: pass 3 title menu untouched while loading" % name)
    line = expect_fields(name, lines, 4, scene=0, overlay="", sounds=[])
    if line:
        CHECKS.equal(line["menus"]["title"], [0, -2], "%s: pass 4 first menu update" % name)
    line = expect_fields(name, lines, 5, sounds=sound_if(assets, CURSOR_SOUND))
    if line:
        CHECKS.equal(line["menus"]["title"][0], 1, "%s: pass 5 arrow on EXIT GAME" % name)
    line = lines.get(7)
    if line:
        CHECKS.equal(line["menus"]["title"][0], 0, "%s: pass 7 arrow back on GAME START" % name)
    if 2 in shots:
        check_black_except_overlay(name, shots[2], 2, True)
    if 3 in shots:
        check_black_except_overlay(name, shots[3], 3, False)
    if 4 in shots:
        _, _, pixel = shots[4]
        title = (fixtures.TITLE_GREY,) * 3 if assets.pictures else BLACK
        CHECKS.equal(pixel(700, 100), title, "%s: pass 4 title picture pixel" % name)
        CHECKS.equal(pixel(320, 502), menu_box_pixel(title), "%s: pass 4 title menu box pixel" % name)
        CHECKS.equal(pixel(320, 499), title, "%s: pass 4 just above the title menu box" % name)


SHOTS = {
    "startup": (2, 3, 4),
    "game_start": (35, 36, 37),
    "difficulty_torrential": (71, 82, 92),
    "torrential_round": (417, 757, 808, 809),
    "pause_continue": (113, 163, 164),
    "pause_return": (307, 308, 345, 440),
}


def session_game_start(name, lines, assets, shots):
    title_and_menu = live(assets, [TITLE_IMAGE], MENU_SOUNDS + (TITLE_MUSIC,))
    game = live(assets, GAME_GRAPHS, (GAME_MUSIC,))
    both = [title_and_menu[0] + game[0], title_and_menu[1] + game[1]]
    line = expect_fields(name, lines, 5, scene=0, gameStep=1, sounds=sound_if(assets, DECIDE_SOUND), live=both)
    if line:
        CHECKS.equal(line["menus"]["title"], [0, 30], "%s: pass 5 decide countdown starts" % name)
    line = expect_fields(name, lines, 34, scene=0)
    if line:
        CHECKS.equal(line["menus"]["title"], [0, 1], "%s: pass 34 countdown" % name)
    menu_only = live(assets, (), MENU_SOUNDS)
    line = expect_fields(name, lines, 35, scene=1, titleLoading=True, titleStep=0, state=LOADING, gameStep=1,
                         live=[game[0], game[1] + menu_only[1]])
    if line:
        CHECKS.equal(line["menus"]["title"], [0, 0], "%s: pass 35 GAME START chosen" % name)
    expect_fields(name, lines, 36, scene=1, state=LOADING, gameStep=2, overlay="NOW LOADING", sounds=[])
    expect_fields(name, lines, 37, scene=1, state=DIFFICULTY_SELECT, gameStep=0, overlay="",
                  sounds=sound_if(assets, GAME_MUSIC))
    line = lines.get(38)
    if line:
        CHECKS.equal(line["menus"]["difficulty"], [0, -2], "%s: pass 38 difficulty menu updated" % name)
    if 35 in shots:
        _, _, pixel = shots[35]
        CHECKS.equal(pixel(700, 100), BLACK, "%s: pass 35 the title picture is already released" % name)
        CHECKS.equal(pixel(320, 502), menu_box_pixel(BLACK), "%s: pass 35 the menu still shows" % name)
    if 36 in shots:
        check_black_except_overlay(name, shots[36], 36, True)
    if 37 in shots and 37 in lines:
        check_game_frame(name, shots[37], lines[37], assets.pictures)
        if assets.pictures:
            _, _, pixel = shots[37]
            # The bucket, opaque, and the water drawn at 0: nothing changes.
            CHECKS.equal(pixel(450, 550), fixtures.BUCKET_RGBA[:3], "%s: pass 37 bucket pixel" % name)
            CHECKS.equal(pixel(700, 450), fixtures.BACKGROUND_RGBA[:3], "%s: pass 37 water at 0 misses" % name)


def first_pass_where(lines, predicate):
    for number in sorted(lines):
        if predicate(lines[number]):
            return lines[number]
    return None


def session_difficulty(level, divisor):
    def check(name, lines, assets, shots):
        chosen = first_pass_where(lines, lambda l: l["state"] == READY)
        if not CHECKS.check(chosen is not None, "%s: never reached PRESS ANY BUTTON" % name):
            return
        CHECKS.equal((chosen["difficulty"], chosen["divisor"], chosen["frameCount"]), (level, divisor, 0),
                     "%s: pass %d difficulty, divisor, frameCount" % (name, chosen["pass"]))
        CHECKS.equal(chosen["menus"]["difficulty"], [0, 0], "%s: chosen item, cursor back to 0" % name)
        start = first_pass_where(lines, lambda l: l["state"] == PLAYING)
        CHECKS.check(start is not None and start["frameCount"] == 0,
                     "%s: the frame that starts the round runs no step" % name)
        steps = {l["frameCount"]: l for l in lines.values() if l["state"] == PLAYING and l["frameCount"] > 0}
        for n in range(1, 10):
            if n in steps:
                CHECKS.equal(steps[n]["drops"], [], "%s: no drop before step 10 (step %d)" % (name, n))
        if level == 0:
            CHECKS.check(60 in steps and steps[60]["drops"] == [],
                         "%s: the first six spawn chances of light rain fail" % name)
        elif level == 1:
            CHECKS.equal(steps.get(29, {}).get("drops"), [], "%s: step 29 drops" % name)
            CHECKS.equal(steps.get(30, {}).get("drops"), [[0, 100, 8, 8]], "%s: step 30 drops" % name)
            CHECKS.equal(chosen["pass"] + 1, start["pass"] if start else None,
                         "%s: decide key still held starts the round on the next pass" % name)
        else:
            CHECKS.equal(steps.get(10, {}).get("drops"), [[0, 67, 8, 8]], "%s: step 10 drops" % name)
            CHECKS.equal(steps.get(20, {}).get("drops"), [[0, 67, 88, 8], [1, 769, 8, 8]],
                         "%s: step 20 drops" % name)
        for number, shot in shots.items():
            if number in lines:
                check_game_frame(name, shot, lines[number], assets.pictures)
        if level == 2 and 71 in shots and assets.pictures:
            _, _, pixel = shots[71]
            dark = sum(1 for y in range(350, 368) for x in range(300, 440) if pixel(x, y) == BLACK)
            CHECKS.check(dark > 20, "%s: pass 71 shows PRESS ANY BUTTON in black" % name)
        if level == 2 and 82 in shots and assets.pictures:
            _, _, pixel = shots[82]
            drop = blend_alpha(fixtures.RAINDROP_RGBA[:3], fixtures.RAINDROP_RGBA[3], 255,
                               fixtures.BACKGROUND_RGBA[:3])
            CHECKS.equal(pixel(67, 8), drop, "%s: pass 82 top-left pixel of the first drop" % name)
            CHECKS.equal(pixel(116, 82), drop, "%s: pass 82 bottom-right pixel of the first drop" % name)
            CHECKS.equal(pixel(117, 8), fixtures.BACKGROUND_RGBA[:3], "%s: pass 82 right of the drop" % name)
            CHECKS.equal(pixel(67, 83), fixtures.BACKGROUND_RGBA[:3], "%s: pass 82 below the drop" % name)
    return check


def session_torrential_round(name, lines, assets, shots):
    playing_steps = 0
    previous = None
    for number in sorted(lines):
        line = lines[number]
        if previous and previous["state"] == PLAYING and line["scene"] == 1:
            playing_steps += 1
            CHECKS.check(line["miss"] - previous["miss"] in (0, 1),
                         "%s: pass %d at most one miss a step" % (name, number))
        previous = line
        if line["state"] == RESULT:
            break
    end = expect_fields(name, lines, 757, state=RESULT, miss=50, keys=KEY_DECIDE, trigger=1)
    before = expect_fields(name, lines, 756, state=PLAYING, miss=49)
    if end and before:
        CHECKS.equal(end["elapsed"], playing_steps, "%s: elapsed frames equal the steps played" % name)
        CHECKS.equal(end["frameCount"], playing_steps, "%s: frameCount equals the steps played" % name)
    quarter = expect_fields(name, lines, 417, miss=25)
    expect_fields(name, lines, 416, miss=24)
    expect_fields(name, lines, 758, state=RESULT, miss=50)
    expect_fields(name, lines, 778, state=RESULT, sounds=sound_if(assets, DECIDE_SOUND))
    expect_fields(name, lines, 808, state=LEAVING, scene=1)
    expect_fields(name, lines, 809, state=LOADING, scene=0, miss=0, elapsed=0, frameCount=0, drops=[],
                  bucket=[400, 500, 0], divisor=1, difficulty=2, live=live(assets, (), MENU_SOUNDS))
    expect_fields(name, lines, 813, scene=0, titleLoading=False)
    if 417 in shots and quarter:
        check_game_frame(name, shots[417], quarter, assets.pictures)
        if assets.pictures:
            # One pixel under the water and clear of drops and bucket, by hand:
            # water at 100/255 over the background.
            spot = next(((x, 450) for x in range(0, 800, 10)
                         if playfield_pixel(dict(quarter, miss=0), x, 450, True) == fixtures.BACKGROUND_RGBA[:3]),
                        None)
            if spot:
                _, _, pixel = shots[417]
                CHECKS.equal(pixel(*spot), blend_pma(fixtures.WATER_RGBA[:3], fixtures.WATER_RGBA[3], 100,
                                                     fixtures.BACKGROUND_RGBA[:3]),
                             "%s: pass 417 water at 25 misses %s" % (name, spot))
    if 757 in shots and end:
        check_game_frame(name, shots[757], end, assets.pictures)
        _, _, pixel = shots[757]
        under = playfield_pixel(end, 540, 315, assets.pictures)
        CHECKS.equal(pixel(540, 315), blend_alpha(MENU_BLUE, 255, 150, under),
                     "%s: pass 757 result band pixel" % name)
        if assets.pictures and under == fixtures.BACKGROUND_RGBA[:3]:
            CHECKS.equal(pixel(540, 315), (74, 58, 191), "%s: pass 757 result band over the background" % name)
        band_text = sum(1 for y in range(300, 330) for x in range(250, 400) if pixel(x, y) == (255, 255, 255))
        CHECKS.check(band_text > 30, "%s: pass 757 the record is written on the band" % name)
    if 808 in shots and 808 in lines:
        check_game_frame(name, shots[808], lines[808], assets.pictures)
    if 809 in shots:
        check_black_except_overlay(name, shots[809], 809, False)


def session_pause_continue(name, lines, assets, shots):
    expect_fields(name, lines, 102, frameCount=30, bucket=[700, 500, 10])
    expect_fields(name, lines, 111, frameCount=39, bucket=[700, 500, 0])
    paused = expect_fields(name, lines, 113, state=PAUSED, frameCount=41, elapsed=41)
    if paused:
        for number in range(114, 164):
            line = lines.get(number)
            if not line:
                continue
            same = all(line[f] == paused[f] for f in ("frameCount", "elapsed", "miss", "bucket", "drops"))
            CHECKS.check(line["state"] == PAUSED and same,
                         "%s: pass %d the round stands still while paused" % (name, number))
    line = expect_fields(name, lines, 114, state=PAUSED)
    if line:
        CHECKS.equal(line["menus"]["pause"], [0, -2], "%s: pass 114 pause menu updated" % name)
    expect_fields(name, lines, 134, sounds=sound_if(assets, DECIDE_SOUND))
    line = expect_fields(name, lines, 164, state=PLAYING, frameCount=41, sounds=[])
    if line:
        CHECKS.equal(line["menus"]["pause"], [0, 0], "%s: pass 164 CONTINUE chosen" % name)
    expect_fields(name, lines, 165, state=PLAYING, frameCount=42, elapsed=42, bucket=[690, 500, -10])
    line = expect_fields(name, lines, 195, state=PAUSED, frameCount=72)
    if line:
        CHECKS.equal(line["menus"]["pause"], [0, 0], "%s: pass 195 pause menu opens on CONTINUE" % name)
    line = lines.get(196)
    if line:
        CHECKS.equal(line["menus"]["pause"], [0, -1], "%s: pass 196 no second decision" % name)
    for number, shot in shots.items():
        if number in lines:
            check_game_frame(name, shot, lines[number], assets.pictures)


def session_pause_return(name, lines, assets, shots):
    line = expect_fields(name, lines, 307, state=LEAVING, scene=1)
    if line:
        CHECKS.check(line["miss"] > 0 and line["drops"], "%s: pass 307 the round was under way" % name)
    expect_fields(name, lines, 308, scene=0, state=LOADING, gameStep=0, miss=0, frameCount=0, elapsed=0,
                  drops=[], bucket=[400, 500, 0], difficulty=2, divisor=1, live=live(assets, (), MENU_SOUNDS))
    expect_fields(name, lines, 309, scene=0, titleStep=1, sounds=[])
    expect_fields(name, lines, 311, sounds=sound_if(assets, TITLE_MUSIC))
    line = expect_fields(name, lines, 312, scene=0, titleLoading=False)
    if line:
        CHECKS.equal(line["menus"]["title"][0], 0, "%s: pass 312 arrow on GAME START" % name)
    expect_fields(name, lines, 313, gameStep=1)
    first = lines.get(37)
    second = expect_fields(name, lines, 345, scene=1, state=DIFFICULTY_SELECT, difficulty=2,
                           sounds=sound_if(assets, GAME_MUSIC))
    if first and second:
        CHECKS.equal(second["live"], first["live"], "%s: second visit holds what the first did" % name)
        CHECKS.equal(second["menus"]["difficulty"][0], 0, "%s: pass 345 arrow on LIGHT RAIN" % name)
    expect_fields(name, lines, 376, state=READY, difficulty=0, divisor=3)
    expect_fields(name, lines, 379, state=PLAYING, frameCount=1, miss=0, elapsed=1, drops=[])
    line = lines.get(440)
    if line:
        # The picture of the drops and of the bucket on the second visit is the new one.
        CHECKS.check(line["drops"] != [], "%s: pass 440 drops are falling in the second round" % name)
    for number, shot in shots.items():
        if number == 308:
            check_black_except_overlay(name, shot, 308, False)
        elif number in lines:
            check_game_frame(name, shot, lines[number], assets.pictures)


def session_exit_game(name, lines, assets, shots):
    last = max(lines) if lines else 0
    CHECKS.equal(last, 37, "%s: last traced pass" % name)
    title_and_menu = live(assets, [TITLE_IMAGE], MENU_SOUNDS + (TITLE_MUSIC,))
    game = live(assets, GAME_GRAPHS, (GAME_MUSIC,))
    line = expect_fields(name, lines, 7, gameStep=1, sounds=sound_if(assets, DECIDE_SOUND))
    if line:
        CHECKS.equal(line["menus"]["title"], [1, 30], "%s: pass 7 EXIT GAME pressed" % name)
    line = expect_fields(name, lines, 37, scene=2, gameStep=1,
                         live=[title_and_menu[0] + game[0], title_and_menu[1] + game[1]])
    if line:
        CHECKS.equal(line["menus"]["title"], [0, 0], "%s: pass 37 EXIT GAME chosen" % name)


SESSIONS = [
    ("startup", session_startup),
    ("game_start", session_game_start),
    ("difficulty_light", session_difficulty(0, 3)),
    ("difficulty_heavy", session_difficulty(1, 2)),
    ("difficulty_torrential", session_difficulty(2, 1)),
    ("torrential_round", session_torrential_round),
    ("pause_continue", session_pause_continue),
    ("pause_return", session_pause_return),
    ("exit_game", session_exit_game),
]


def run_sessions(replay, dirs, tmp):
    for script_name, checker in SESSIONS:
        path = os.path.join(HERE, script_name + ".keys")
        keys = script_keys(path)
        for assets in dirs:
            name = "%s.keys [%s]" % (script_name, assets.name)
            args = ["--keys", path, "--trace"]
            shot_files = {}
            if assets.pictures is not None:
                for number in SHOTS.get(script_name, ()):
                    shot_files[number] = os.path.join(tmp, "%s-%s-%d.png" % (script_name, assets.name, number))
                    args += ["--shot", "%d=%s" % (number, shot_files[number])]
            run = run_replay(replay, args, assets.path)
            compare_with_model(name, run, keys, len(keys), assets.loadable)
            shots = {}
            for number, f in shot_files.items():
                if CHECKS.check(os.path.exists(f), "%s: --shot %d wrote no picture" % (name, number)):
                    shots[number] = fixtures.read_png(f)
            checker(name, run.by_pass(), assets, shots)
    # EXIT GAME ends the program normally, also without a trace.
    run = run_replay(replay, ["--keys", os.path.join(HERE, "exit_game.keys")], dirs[0].path)
    CHECKS.equal((run.code, run.out), (0, b""), "exit_game.keys without --trace: exit code and output")


# --- random sessions --------------------------------------------------------------

class RandomPlayer:
    """Builds a key script by playing the model: random key runs, weighted so
    that the menus are navigated, rounds are played to their end, paused,
    continued and left, and the session finally chooses EXIT GAME."""

    def __init__(self, seed, passes):
        self.rng = random.Random(seed)
        self.target = passes
        self.game = model.Game(model.ALL_ASSETS)
        self.runs = []
        self.total = 0
        self.level = None

    def emit(self, bits, count):
        if count < 1:
            return
        self.runs.append((count, bits))
        for _ in range(count):
            if self.game.run_pass(bits) is None:
                break
            self.total += 1

    def release(self):
        if self.game.key_bits:
            self.emit(0, self.rng.choice((1, 1, 2, 3)))

    def noise(self, most=4):
        rng = self.rng
        bits = rng.choice((0, 0, 0, KEY_DECIDE, KEY_DOWN, KEY_UP, KEY_RIGHT | KEY_LEFT, rng.randrange(32)))
        self.emit(bits, rng.randint(1, most))

    def navigate(self, menu, target):
        rng = self.rng
        self.release()
        if menu.decide_timer > 0:
            self.noise(menu.decide_timer)
            return
        roll = rng.random()
        if roll < 0.08:
            # Keys that do nothing in a menu, or two keys of which only the first acts.
            self.emit(rng.choice((KEY_LEFT, KEY_RIGHT, KEY_DOWN | KEY_DECIDE, KEY_UP | KEY_DECIDE)), 1)
        elif menu.cursor != target:
            n = len(menu.items)
            down = (target - menu.cursor) % n
            key = KEY_DOWN if down <= n - down or rng.random() < 0.2 else KEY_UP
            self.emit(key, rng.choice((1, 1, 1, 2, 3, 60, 61)))
        else:
            self.emit(KEY_DECIDE, rng.choice((1, 1, 1, 2, 5, 31, 33, 45)))

    def step(self):
        game, rng = self.game, self.rng
        leaving = self.total >= self.target
        if game.scene_mode == model.SCENE_TITLE:
            self.level = None
            menu = game.title_menu
            if game.title_loading or menu.decide_timer > 0:
                self.noise()
            else:
                self.navigate(menu, game.exit_game_item if leaving else game.game_start_item)
            return
        state = game.game_state
        if state == LOADING or state == LEAVING:
            self.noise(2)
        elif state == DIFFICULTY_SELECT:
            if self.level is None:
                self.level = rng.choices((0, 1, 2), weights=(1, 3, 6))[0]
            self.navigate(game.difficulty_menu, self.level)
        elif state == READY:
            self.release()
            self.emit(0, rng.randint(0, 15))
            self.emit(rng.randrange(1, 32), rng.randint(1, 3))
        elif state == PLAYING:
            if rng.random() < (0.5 if leaving else 0.03):
                self.release()
                self.emit(KEY_DECIDE, rng.choice((1, 1, 2, 40)))
            else:
                bits = rng.choice((0, 0, 0, KEY_RIGHT, KEY_LEFT, KEY_RIGHT | KEY_LEFT, KEY_UP, KEY_DOWN,
                                   KEY_RIGHT | KEY_DECIDE, KEY_LEFT | KEY_DOWN))
                self.emit(bits, rng.randint(1, 45))
        elif state == PAUSED:
            menu = game.pause_menu
            if menu.decide_timer > 0:
                self.noise(menu.decide_timer)
            else:
                back = leaving or rng.random() < 0.25
                self.navigate(menu, game.pause_return_item if back else game.continue_item)
        elif state == RESULT:
            menu = game.result_menu
            if menu.decide_timer > 0:
                self.noise(menu.decide_timer)
            elif rng.random() < 0.2:
                self.release()
                self.emit(rng.choice((KEY_UP, KEY_DOWN)), 1)
            else:
                self.navigate(menu, game.result_return_item)

    def play(self):
        limit = self.target + 8000
        while self.game.scene_mode != model.SCENE_EXIT and self.total < limit:
            self.step()
        return self.runs

    def script(self):
        runs = self.play()
        names = {KEY_UP: "U", KEY_DOWN: "D", KEY_RIGHT: "R", KEY_LEFT: "L", KEY_DECIDE: "E"}
        out = ["# random session, %d passes" % self.total]
        for count, bits in runs:
            keys = "".join(letter for bit, letter in sorted(names.items()) if bits & bit) or "-"
            out.append("%d %s" % (count, keys))
        # The game should have ended above; these passes must never run.
        out.append("100 E")
        return "\n".join(out) + "\n"


RANDOM_SEEDS = (11, 23, 37, 41, 59, 73)
RANDOM_PASSES = 3000


def run_random(replay, dirs, tmp):
    for seed in RANDOM_SEEDS:
        text = RandomPlayer(seed, RANDOM_PASSES).script()
        path = os.path.join(tmp, "random-%d.keys" % seed)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        keys = model.keys_of_runs(model.parse_script(text))
        for assets in dirs:
            name = "random seed %d [%s] (regenerate: run_replay_tests.py --write-random %d FILE)" % (
                seed, assets.name, seed)
            run = run_replay(replay, ["--keys", path, "--trace"], assets.path)
            expected = compare_with_model(name, run, keys, len(keys), assets.loadable)
            if expected:
                CHECKS.equal(expected[-1]["scene"], 2, "%s: the session ends with EXIT GAME" % name)
                visits = sum(1 for a, b in zip(expected, expected[1:]) if a["scene"] == 0 and b["scene"] == 1)
                results = sum(1 for a, b in zip(expected, expected[1:])
                              if a["state"] != RESULT and b["state"] == RESULT)
                CHECKS.check(visits >= 2 and results >= 1,
                             "%s: the session should visit the game twice and finish a round "
                             "(visits %d, rounds finished %d)" % (name, visits, results))


# --- the command line -------------------------------------------------------------

def run_cli(replay, dirs, tmp):
    full = dirs[0].path
    # No arguments: usage, exit code 2, nothing on stdout.
    run = run_replay(replay, [], full)
    CHECKS.equal((run.code, run.out), (2, b""), "no arguments: exit code and stdout")
    CHECKS.check(b"usage" in run.err, "no arguments: usage on stderr")
    # Malformed lines name their line number; nothing runs.
    bad_scripts = [
        ("x -\n", 1),
        ("4 -\n0 R\n", 2),
        ("4 -\n# fine\n3\n", 3),
        ("4 -\n3 X\n", 2),
        ("4 -\n1 -\n5 R L\n", 3),
        ("4-\n", 1),
        ("-1 R\n", 1),
        ("4 -\n\n\n2 DU extra\n", 4),
    ]
    for text, line in bad_scripts:
        path = os.path.join(tmp, "bad.keys")
        with open(path, "w") as f:
            f.write(text)
        run = run_replay(replay, ["--keys", path, "--trace", "--shot", "1=%s" % os.path.join(tmp, "bad.png")], full)
        what = "malformed script %r" % text
        CHECKS.equal((run.code, run.out), (2, b""), "%s: exit code and stdout" % what)
        CHECKS.check(("line %d" % line).encode() in run.err, "%s: stderr names line %d: %r" % (what, line, run.err))
        CHECKS.check(not os.path.exists(os.path.join(tmp, "bad.png")), "%s: no picture written" % what)
    # Comments, blank lines and several letters are accepted.
    path = os.path.join(tmp, "ok.keys")
    text = "# comment\n\n  2 -   # two free passes\n3\tEUD\n1 RL\n"
    with open(path, "w") as f:
        f.write(text)
    run = run_replay(replay, ["--keys", path, "--trace"], full)
    CHECKS.equal([l["keys"] for l in run.lines] if run.code == 0 else run.code, [0, 0, 19, 19, 19, 12],
                 "script with comments: keys of each pass")
    # --keys - reads the script from stdin.
    script = os.path.join(HERE, "game_start.keys")
    with open(script, "rb") as f:
        data = f.read()
    from_file = run_replay(replay, ["--keys", script, "--trace"], full)
    from_stdin = run_replay(replay, ["--keys", "-", "--trace"], full, stdin=data)
    CHECKS.equal(from_stdin.code, 0, "--keys -: exit code")
    CHECKS.check(from_stdin.out == from_file.out and from_file.out,
                 "--keys - gives the same trace as the file")
    # --frames: stops after pass N with exit code 0; keys beyond the script are none.
    run = run_replay(replay, ["--frames", "12", "--trace"], full)
    CHECKS.equal((run.code, [l["pass"] for l in run.lines]), (0, list(range(1, 13))), "--frames 12 alone")
    run = run_replay(replay, ["--keys", script, "--frames", "60", "--trace"], full)
    keys = script_keys(script)
    compare_with_model("--keys with --frames beyond the script", run, keys, 60, model.ALL_ASSETS)
    CHECKS.equal(len(run.lines), 60, "--frames 60 traced passes")
    run = run_replay(replay, ["--keys", script, "--frames", "10", "--trace"], full)
    CHECKS.equal((run.code, len(run.lines)), (0, 10), "--frames shorter than the script")
    # EXIT GAME ends the run although --frames asks for more.
    exit_script = os.path.join(HERE, "exit_game.keys")
    run = run_replay(replay, ["--keys", exit_script, "--frames", "500", "--trace"], full)
    CHECKS.equal((run.code, run.lines[-1]["pass"] if run.lines else None, run.lines[-1]["scene"] if run.lines else None),
                 (0, 37, 2), "EXIT GAME with --frames 500: exit code, last pass and its scene")
    # The same run twice: byte-identical traces and pictures.
    round_script = os.path.join(HERE, "torrential_round.keys")
    outputs = []
    for attempt in range(2):
        shots = [os.path.join(tmp, "again-%d-%d.png" % (attempt, n)) for n in (37, 300, 757)]
        args = ["--keys", round_script, "--trace"]
        for n, f in zip((37, 300, 757), shots):
            args += ["--shot", "%d=%s" % (n, f)]
        run = run_replay(replay, args, full)
        pictures = []
        for f in shots:
            with open(f, "rb") as fh:
                pictures.append(fh.read())
        outputs.append((run.code, run.out, pictures))
    CHECKS.check(outputs[0] == outputs[1] and outputs[0][0] == 0 and outputs[0][1],
                 "the same script twice gives the same trace and the same pictures")
    # A picture that cannot be written makes the run fail.
    run = run_replay(replay, ["--frames", "3", "--shot", "2=%s" % os.path.join(tmp, "no", "such", "dir.png")], full)
    CHECKS.check(run.code != 0, "--shot into a missing folder: exit code %d" % run.code)


def run_records(replay, dirs, tmp):
    records_sessions.run_records(replay, dirs, tmp, CHECKS, fixtures.read_png)
    # Every script, the classic ones and the random sessions too, with
    # records: whatever they lead to, the replays kept are their rounds.
    scripts = sorted(os.path.join(HERE, n) for n in os.listdir(HERE) if n.endswith(".keys"))
    records_dir = records_sessions.SCRIPTS_DIR
    scripts += sorted(os.path.join(records_dir, n) for n in os.listdir(records_dir) if n.endswith(".keys"))
    for seed in RANDOM_SEEDS:
        path = os.path.join(tmp, "records-random-%d.keys" % seed)
        with open(path, "w", encoding="utf-8") as f:
            f.write(RandomPlayer(seed, RANDOM_PASSES).script())
        scripts.append(path)
    records_sessions.run_every_script(replay, scripts, dirs[0], tmp, CHECKS)


GROUPS = {"sessions": run_sessions, "random": run_random, "cli": run_cli, "records": run_records}


def main(argv):
    if len(argv) == 4 and argv[1] == "--write-random":
        with open(argv[3], "w", encoding="utf-8") as f:
            f.write(RandomPlayer(int(argv[2]), RANDOM_PASSES).script())
        return 0
    if len(argv) < 2:
        sys.stderr.write("usage: run_replay_tests.py PLUVIOTA-REPLAY [--group sessions|random|cli|records]...\n")
        return 2
    replay = os.path.abspath(argv[1])
    groups = []
    i = 2
    while i < len(argv):
        if argv[i] == "--group" and i + 1 < len(argv) and argv[i + 1] in GROUPS:
            groups.append(argv[i + 1])
            i += 2
        else:
            sys.stderr.write("unknown argument: %s\n" % argv[i])
            return 2
    groups = groups or list(GROUPS)
    tmp = tempfile.mkdtemp(prefix="pluviota-replay-tests-")
    try:
        dirs = make_asset_dirs(tmp)
        for group in groups:
            GROUPS[group](replay, dirs, tmp)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    print("%d checks, %d failed" % (CHECKS.count, len(CHECKS.failures)))
    return 1 if CHECKS.failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
