#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""An independent model of PLUVIOTA's logic that predicts the replay trace, pass by pass."""
#
# Written from the described rules of the game, not from its C++ sources, so
# that a whole-game run through pluviota-replay can be checked against a
# second reading of the same rules. Standard library only.
#
# What it predicts for every pass that runs a scene: the fields of the replay
# driver's --trace line (scene, state, keys, trigger, titleLoading, titleStep,
# gameStep, difficulty, divisor, frameCount, miss, elapsed, bucket, drops,
# menus, overlay, sounds, live).
#
# Assets: the model is told which of the nine asset files load successfully.
# A file that is missing or cannot be decoded gives a handle that draws and
# plays nothing (no sound start is recorded) and is not counted as live.
# Background loading follows the headless backend: every load requested during
# pass k has finished before pass k+1 starts, so the pending count is 0
# whenever a later pass looks at it, and the live counts of pass k's line
# already show the outcome of pass k's requests.
#
# Command line (for looking at a prediction by hand):
#   pluviota_model.py --keys FILE [--frames N] [--assets DIR]
# prints the predicted trace in the driver's own format, so that the two can
# be compared with diff; --assets DIR takes the files present under DIR as
# the ones that load (default: none).

import json
import os
import sys

# Asset paths as the trace reports them ('/' between folders).
DECIDE_SOUND = "素材/ボタン/決定、ボタン押下4.mp3"
CURSOR_SOUND = "素材/ボタン/カーソル移動1.mp3"
TITLE_IMAGE = "素材/タイトル/タイトルイラスト.jpg"
TITLE_MUSIC = "素材/タイトル/Rainbow_Friends.mp3"
BACKGROUND_IMAGE = "素材/ゲーム/背景/背景画像.png"
GAME_MUSIC = "素材/ゲーム/Happy_City_Life.mp3"
BUCKET_IMAGE = "素材/ゲーム/キャラクタ/バケツ.png"
RAINDROP_IMAGE = "素材/ゲーム/キャラクタ/雨粒.png"
WATER_IMAGE = "素材/ゲーム/キャラクタ/水面.png"
ALL_ASSETS = (DECIDE_SOUND, CURSOR_SOUND, TITLE_IMAGE, TITLE_MUSIC, BACKGROUND_IMAGE,
              GAME_MUSIC, BUCKET_IMAGE, RAINDROP_IMAGE, WATER_IMAGE)

TITLE_LOADING_TEXT = "NOW\u3000LOADING"  # ideographic space
GAME_LOADING_TEXT = "NOW LOADING"

KEY_UP, KEY_DOWN, KEY_RIGHT, KEY_LEFT, KEY_DECIDE = 1, 2, 4, 8, 16
KEY_LETTERS = {"U": KEY_UP, "D": KEY_DOWN, "R": KEY_RIGHT, "L": KEY_LEFT, "E": KEY_DECIDE}

SCENE_TITLE, SCENE_GAME, SCENE_EXIT = 0, 1, 2
LOADING, READY, PAUSED, PLAYING, RESULT, DIFFICULTY_SELECT, LEAVING = 0, 1, 2, 3, 4, 5, 6

RAINDROP_COUNT = 100
SCREEN_W, SCREEN_H = 800, 600


class ScriptError(Exception):
    pass


def parse_script(text):
    """Key script -> list of (count, bits). Raises ScriptError naming the line."""
    runs = []
    for number, line in enumerate(text.split("\n"), start=1):
        body = line.split("#", 1)[0].strip(" \t\r\v\f")
        if not body:
            continue
        parts = body.split()
        if len(parts) != 2 or not parts[0].isdigit():
            raise ScriptError("line %d: expected COUNT KEYS" % number)
        count = int(parts[0])
        if count < 1:
            raise ScriptError("line %d: count must be at least 1" % number)
        if parts[1] == "-":
            bits = 0
        else:
            bits = 0
            for letter in parts[1]:
                if letter not in KEY_LETTERS:
                    raise ScriptError("line %d: bad key %r" % (number, letter))
                bits |= KEY_LETTERS[letter]
        runs.append((count, bits))
    return runs


def keys_of_runs(runs):
    """Expands runs into a list: entry k-1 holds the keys of pass k."""
    keys = []
    for count, bits in runs:
        keys.extend([bits] * count)
    return keys


class Handle:
    """A picture or sound handle: usable only if its file loaded and it is not released."""

    def __init__(self, kind, path, ok):
        self.kind = kind
        self.path = path
        self.ok = ok
        self.released = False

    @property
    def live(self):
        return self.ok and not self.released


class Menu:
    def __init__(self, x, y, width):
        self.x = x
        self.y = y
        self.width = width
        self.height = 0
        self.items = []
        self.cursor = 0
        self.decide_timer = -1

    def add_item(self, text):
        if len(self.items) >= 10:
            return -1
        self.items.append(text)
        self.y -= 30
        self.height += 30
        return len(self.items) - 1

    def update(self, game):
        self.decide_timer -= 1
        n = len(self.items)
        if n <= 0 or self.decide_timer >= 0:
            return
        keys, trigger = game.key_bits, game.press_trigger
        if keys & KEY_DOWN and trigger:
            self.cursor += 1
            game.play(game.cursor_sound)
        elif keys & KEY_UP and trigger:
            self.cursor += n - 1
            game.play(game.cursor_sound)
        elif keys & KEY_DECIDE and trigger:
            self.decide_timer = 30
            game.play(game.decide_sound)
        self.cursor %= n

    def chosen(self, item):
        return self.cursor == item and self.decide_timer == 0


class Drop:
    def __init__(self):
        self.x = self.y = self.vx = self.vy = 0.0
        self.width = self.height = 0.0
        self.active = False
        self.image_count = 0


class Bucket:
    def __init__(self):
        self.reset()
        self.image_count = 0

    def reset(self):
        self.x, self.y, self.vx, self.vy = 400.0, 500.0, 0.0, 0.0
        self.width, self.height = 100.0, 88.0
        self.image_count = 0


class Game:
    def __init__(self, loadable=()):
        self.loadable = set(loadable)
        self.handles = []
        self.sounds = []
        self.overlay = ""
        self.rand_state = 1
        # keys
        self.key_bits = 0
        self.press_trigger = 0
        self.repeat_count = 0
        # frame
        self.scene_mode = SCENE_TITLE
        # menus, built in start-up order
        self.pause_menu = Menu(30, 570, 300)
        self.difficulty_menu = Menu(250, 300, 300)
        self.result_menu = Menu(250, 300, 300)
        self.title_menu = Menu(30, 570, 300)
        self.continue_item = self.pause_menu.add_item("CONTINUE")
        self.pause_return_item = self.pause_menu.add_item("RETURN TO TITLE")
        self.light_item = self.difficulty_menu.add_item("LIGHT RAIN")
        self.heavy_item = self.difficulty_menu.add_item("HEAVY RAIN")
        self.torrential_item = self.difficulty_menu.add_item("TORRENTIAL RAIN")
        self.result_return_item = self.result_menu.add_item("RETURN TO TITLE")
        # game scene
        self.game_state = LOADING
        self.game_load_step = 0
        self.difficulty = 0
        self.background_image = self.bucket_image = self.raindrop_image = None
        self.water_image = self.game_music = None
        # title scene
        self.title_loading = True
        self.game_start_item = self.title_menu.add_item("GAME START")
        self.exit_game_item = self.title_menu.add_item("EXIT GAME")
        self.title_load_step = 0
        self.title_image = self.title_music = None
        # menu sounds: loaded at once (background loading is off)
        self.decide_sound = self.load("sound", DECIDE_SOUND)
        self.cursor_sound = self.load("sound", CURSOR_SOUND)
        # rain
        self.bucket = Bucket()
        self.drops = [Drop() for _ in range(RAINDROP_COUNT)]
        self.miss_count = 0
        self.frame_count = 0
        self.elapsed = 0.0
        self.spawn_divisor = 0

    # --- the platform layer, as far as the trace sees it -----------------

    def load(self, kind, path):
        h = Handle(kind, path, path in self.loadable)
        self.handles.append(h)
        return h

    @staticmethod
    def release(handle):
        if handle is not None:
            handle.released = True

    def play(self, handle):
        if handle is not None and handle.live:
            self.sounds.append(handle.path)

    def live_counts(self):
        graphs = sum(1 for h in self.handles if h.kind == "graph" and h.live)
        sounds = sum(1 for h in self.handles if h.kind == "sound" and h.live)
        return [graphs, sounds]

    def rand(self):
        self.rand_state = (self.rand_state * 214013 + 2531011) & 0xFFFFFFFF
        return (self.rand_state >> 16) & 0x7FFF

    # --- keys ------------------------------------------------------------

    def sample_keys(self, bits):
        self.key_bits = bits & 31
        self.press_trigger = 0
        if self.key_bits > 0:
            if self.repeat_count < 0:
                self.press_trigger = 1
                self.repeat_count = 1
            else:
                self.repeat_count += 1
                if self.repeat_count % 60 == 0:
                    self.press_trigger = 1
        else:
            if self.repeat_count > 0:
                self.repeat_count = -1
            else:
                self.repeat_count -= 1

    # --- title scene -------------------------------------------------------

    def run_title(self):
        if self.title_loading:
            if self.title_load_step == 0:
                self.title_image = self.load("graph", TITLE_IMAGE)
                self.title_music = self.load("sound", TITLE_MUSIC)
                self.title_load_step = 1
            elif self.title_load_step == 1:
                self.overlay += TITLE_LOADING_TEXT
                # every earlier request has finished by now
                self.title_load_step = 2
            elif self.title_load_step == 2:
                self.play(self.title_music)
                self.title_loading = False
            return SCENE_TITLE
        result = SCENE_TITLE
        menu = self.title_menu
        menu.update(self)
        if menu.chosen(self.exit_game_item):
            menu.cursor = 0
            result = SCENE_EXIT
        else:
            if menu.decide_timer == 30:
                self.step_game_loading()
            if menu.chosen(self.game_start_item):
                self.release(self.title_image)
                menu.cursor = 0
                result = SCENE_GAME
                self.title_loading = True
                self.release(self.title_music)
                self.title_load_step = 0
        return result

    # --- game scene --------------------------------------------------------

    def step_game_loading(self):
        if self.game_load_step == 0:
            self.background_image = self.load("graph", BACKGROUND_IMAGE)
            self.game_music = self.load("sound", GAME_MUSIC)
            self.bucket_image = self.load("graph", BUCKET_IMAGE)
            self.raindrop_image = self.load("graph", RAINDROP_IMAGE)
            self.water_image = self.load("graph", WATER_IMAGE)
            self.game_load_step = 1
            return LOADING
        if self.game_load_step == 1:
            self.overlay += GAME_LOADING_TEXT
            self.game_load_step = 2  # the pending count is 0 here
            return LOADING
        if self.game_load_step == 2:
            self.bucket.image_count += 1
            for d in self.drops:
                d.image_count += 1
            self.play(self.game_music)
            self.game_load_step = 0
            return DIFFICULTY_SELECT
        return LOADING

    def set_difficulty(self, level):
        self.difficulty = level
        self.frame_count = 0
        self.spawn_divisor = {0: 3, 1: 2, 2: 1}.get(level, self.spawn_divisor)

    def update_difficulty_select(self):
        menu = self.difficulty_menu
        menu.update(self)
        for item, level in ((self.light_item, 0), (self.heavy_item, 1), (self.torrential_item, 2)):
            if menu.chosen(item):
                menu.cursor = 0
                self.set_difficulty(level)
                return READY
        return DIFFICULTY_SELECT

    def update_play(self):
        if self.step_rain():
            return RESULT
        if self.key_bits & KEY_DECIDE and self.press_trigger:
            return PAUSED
        return PLAYING

    def update_pause(self):
        menu = self.pause_menu
        menu.update(self)
        if menu.chosen(self.continue_item):
            menu.cursor = 0
            return PLAYING
        if menu.chosen(self.pause_return_item):
            menu.cursor = 0
            return LEAVING
        return PAUSED

    def update_result(self):
        menu = self.result_menu
        menu.update(self)
        if menu.chosen(self.result_return_item):
            menu.cursor = 0
            return LEAVING
        return RESULT

    def reset_rain(self):
        for d in self.drops:
            d.active = False
        self.miss_count = 0
        self.frame_count = 0
        self.spawn_divisor = {0: 3, 1: 2, 2: 1}.get(self.difficulty, self.spawn_divisor)
        self.elapsed = 0.0
        self.release(self.raindrop_image)
        for d in self.drops:
            d.image_count = 0
        self.release(self.water_image)

    def leave_game_scene(self):
        self.game_state = LOADING
        self.reset_rain()
        self.bucket.reset()
        self.release(self.bucket_image)
        self.release(self.background_image)
        self.release(self.game_music)
        self.game_load_step = 0

    def run_game(self):
        result = SCENE_GAME
        state = self.game_state
        if state == LOADING:
            self.game_state = self.step_game_loading()
        elif state == READY:
            self.game_state = PLAYING if self.key_bits != 0 else READY
        elif state == PAUSED:
            self.game_state = self.update_pause()
        elif state == PLAYING:
            self.game_state = self.update_play()
        elif state == RESULT:
            self.game_state = self.update_result()
        elif state == DIFFICULTY_SELECT:
            self.game_state = self.update_difficulty_select()
        else:
            self.leave_game_scene()
            result = SCENE_TITLE
        return result

    # --- rain ----------------------------------------------------------------

    def step_rain(self):
        self.frame_count += 1
        b = self.bucket
        hit = (b.x, b.y, b.width, b.height)
        self.elapsed += 1.0
        self.spawn_raindrop()
        if self.key_bits & KEY_RIGHT:
            b.vx = 10.0 if b.x < SCREEN_W - b.width else 0.0
        elif self.key_bits & KEY_LEFT:
            b.vx = -10.0 if b.x > 0 else 0.0
        else:
            b.vx = 0.0
        for d in self.drops:
            if d.active:
                d.x += d.vx
                d.y += d.vy
        b.x += b.vx
        b.y += b.vy
        for d in self.drops:
            if d.active and d.y > SCREEN_H:
                d.active = False
                self.miss_count += 1
        hx, hy, hw, hh = hit
        for d in self.drops:
            if not d.active:
                continue
            left, top = d.x, d.y
            right, bottom = left + d.width, top + d.height
            if hx > right or left > hx + hw or hy > bottom or top > hy + hh:
                continue
            d.active = False
        return self.miss_count >= 50

    def spawn_raindrop(self):
        free = next((d for d in self.drops if not d.active), None)
        if free is None:
            return
        if self.frame_count % 10 != 0:
            return
        if self.rand() % self.spawn_divisor != 0:
            return
        free.x = float(self.rand() % 800)
        free.y = 0.0
        free.vx = 0.0
        free.width, free.height = 50.0, 75.0
        free.vy = 10.0 if self.rand() % 5 == 0 else 8.0
        free.active = True

    # --- one pass of the frame loop ------------------------------------------

    def run_pass(self, bits):
        """Runs one pass; returns its trace fields, or None if no scene ran."""
        if self.scene_mode == SCENE_EXIT:
            return None
        self.overlay = ""
        self.sounds = []
        self.sample_keys(bits)
        if self.scene_mode == SCENE_TITLE:
            self.scene_mode = self.run_title()
        elif self.scene_mode == SCENE_GAME:
            self.scene_mode = self.run_game()
        return self.snapshot()

    def snapshot(self):
        b = self.bucket
        return {
            "scene": self.scene_mode,
            "state": self.game_state,
            "keys": self.key_bits,
            "trigger": self.press_trigger,
            "titleLoading": self.title_loading,
            "titleStep": self.title_load_step,
            "gameStep": self.game_load_step,
            "difficulty": self.difficulty,
            "divisor": self.spawn_divisor,
            "frameCount": self.frame_count,
            "miss": self.miss_count,
            "elapsed": self.elapsed,
            "bucket": [b.x, b.y, b.vx],
            "drops": [[i, d.x, d.y, d.vy] for i, d in enumerate(self.drops) if d.active],
            "menus": {
                "title": [self.title_menu.cursor, self.title_menu.decide_timer],
                "difficulty": [self.difficulty_menu.cursor, self.difficulty_menu.decide_timer],
                "pause": [self.pause_menu.cursor, self.pause_menu.decide_timer],
                "result": [self.result_menu.cursor, self.result_menu.decide_timer],
            },
            "overlay": self.overlay,
            "sounds": list(self.sounds),
            "live": self.live_counts(),
        }


def predict(keys, last_pass, loadable=()):
    """Trace lines (dicts with "pass") of a run: keys[k-1] are pass k's keys;
    the run stops after pass last_pass or once a scene has returned exit."""
    game = Game(loadable)
    lines = []
    for number in range(1, last_pass + 1):
        bits = keys[number - 1] if number - 1 < len(keys) else 0
        fields = game.run_pass(bits)
        if fields is None:
            break
        line = {"pass": number}
        line.update(fields)
        lines.append(line)
    return lines


def loadable_in(directory):
    """The asset paths present as files under directory."""
    if not directory:
        return set()
    return {p for p in ALL_ASSETS if os.path.isfile(os.path.join(directory, p))}


def whole_numbers(value):
    """Doubles that hold whole numbers printed as integers, as the trace does."""
    if isinstance(value, float) and value.is_integer():
        return int(value)
    if isinstance(value, list):
        return [whole_numbers(v) for v in value]
    if isinstance(value, dict):
        return {k: whole_numbers(v) for k, v in value.items()}
    return value


def main(argv):
    keys_path, frames, assets = None, None, None
    i = 1
    while i < len(argv):
        if argv[i] == "--keys" and i + 1 < len(argv):
            keys_path = argv[i + 1]
            i += 2
        elif argv[i] == "--frames" and i + 1 < len(argv):
            frames = int(argv[i + 1])
            i += 2
        elif argv[i] == "--assets" and i + 1 < len(argv):
            assets = argv[i + 1]
            i += 2
        else:
            sys.stderr.write("usage: pluviota_model.py --keys FILE [--frames N] [--assets DIR]\n")
            return 2
    if keys_path is None:
        sys.stderr.write("usage: pluviota_model.py --keys FILE [--frames N] [--assets DIR]\n")
        return 2
    with open(keys_path, encoding="utf-8") as f:
        runs = parse_script(f.read())
    keys = keys_of_runs(runs)
    for line in predict(keys, frames or len(keys), loadable_in(assets)):
        sys.stdout.write(json.dumps(whole_numbers(line), ensure_ascii=False, separators=(",", ":")) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
