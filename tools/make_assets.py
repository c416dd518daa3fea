#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Builds PLUVIOTA's pictures, music, sound effects and window icon from code, byte-identical on every run.
"""Generates every asset the game reads, from fixed seeds.

Run from anywhere:  /usr/bin/python3 tools/make_assets.py
Needs numpy, Pillow and the lame command (Debian: python3-numpy python3-pil lame).
The files land relative to the repository root, which is found from this file's place.
"""

import os
import sys

try:
    import numpy as np
    from PIL import Image, ImageDraw, ImageFont
except ImportError:
    # A private interpreter earlier on PATH may lack the Debian packages; the system one has them.
    system_python = "/usr/bin/python3"
    if os.path.exists(system_python) and os.path.realpath(sys.executable) != os.path.realpath(system_python):
        os.execv(system_python, [system_python] + sys.argv)
    raise

import shutil
import subprocess
import tempfile
import wave
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
SAMPLE_RATE = 44100
FONT_DIRS = ["/usr/share/fonts/truetype/dejavu", "/usr/share/fonts/dejavu"]

TITLE_PICTURE = "素材/タイトル/タイトルイラスト.jpg"
TITLE_MUSIC = "素材/タイトル/Rainbow_Friends.mp3"
BACKGROUND_PICTURE = "素材/ゲーム/背景/背景画像.png"
GAME_MUSIC = "素材/ゲーム/Happy_City_Life.mp3"
BUCKET_PICTURE = "素材/ゲーム/キャラクタ/バケツ.png"
RAINDROP_PICTURE = "素材/ゲーム/キャラクタ/雨粒.png"
WATER_PICTURE = "素材/ゲーム/キャラクタ/水面.png"
DECIDE_SOUND = "素材/ボタン/決定、ボタン押下4.mp3"
CURSOR_SOUND = "素材/ボタン/カーソル移動1.mp3"
ICON_PNG = "data/icons/pluviota.png"
ICON_INCLUDE = "src/platform/backend/window_icon.inc"


# ----------------------------------------------------------------------------
# Small drawing toolkit: float images in 0..1, premultiplied when they carry alpha.
# ----------------------------------------------------------------------------

def lerp(a, b, t):
    return a + (b - a) * t


def smoothstep(e0, e1, x):
    t = np.clip((x - e0) / (e1 - e0), 0.0, 1.0)
    return t * t * (3.0 - 2.0 * t)


def rgb(r, g, b):
    return np.array([r, g, b], dtype=np.float64) / 255.0


def vertical_gradient(h, w, stops):
    """Rows coloured by linear interpolation between (y, (r, g, b)) stops."""
    ys = np.arange(h, dtype=np.float64)
    keys = [s[0] for s in stops]
    out = np.empty((h, w, 3))
    for c in range(3):
        col = np.interp(ys, keys, [s[1][c] / 255.0 for s in stops])
        out[:, :, c] = col[:, None]
    return out


def value_noise(h, w, cell, rs):
    """Smooth noise in 0..1 on a lattice of the given cell size."""
    gh, gw = h // cell + 3, w // cell + 3
    grid = rs.rand(gh, gw)
    y = np.arange(h) / cell
    x = np.arange(w) / cell
    yi, xi = y.astype(int), x.astype(int)
    fy, fx = y - yi, x - xi
    fy = fy * fy * (3 - 2 * fy)
    fx = fx * fx * (3 - 2 * fx)
    a = grid[yi][:, xi]
    b = grid[yi][:, xi + 1]
    c = grid[yi + 1][:, xi]
    d = grid[yi + 1][:, xi + 1]
    top = a + (b - a) * fx[None, :]
    bottom = c + (d - c) * fx[None, :]
    return top + (bottom - top) * fy[:, None]


def fbm(h, w, cell, octaves, rs):
    total = np.zeros((h, w))
    amp, norm = 1.0, 0.0
    for _ in range(octaves):
        total += amp * value_noise(h, w, max(2, int(cell)), rs)
        norm += amp
        amp *= 0.5
        cell /= 2.0
    return total / norm


def blend(img, colour, alpha):
    """Straight alpha-over of a colour (or colour image) onto an opaque float image."""
    a = np.asarray(alpha)[..., None] if np.ndim(alpha) else alpha
    img[...] = img * (1 - a) + np.asarray(colour) * a


def to_uint8(x):
    return np.clip(np.floor(x * 255.0 + 0.5), 0, 255).astype(np.uint8)


def gaussian_blur(channel, sigma):
    """Near-Gaussian blur of a float array: three box passes each way."""
    k = max(1, int(round(np.sqrt(4 * sigma * sigma + 1))))
    radius = max(1, k // 2)
    out = channel
    for _ in range(3):
        out = box_blur_1d(box_blur_1d(out, radius, 0), radius, 1)
    return out


def box_blur_1d(arr, radius, axis):
    if radius <= 0:
        return arr
    k = 2 * radius + 1
    pad = [(0, 0)] * arr.ndim
    pad[axis] = (radius + 1, radius)
    p = np.pad(arr, pad, mode="edge")
    c = np.cumsum(p, axis=axis)
    hi = np.take(c, np.arange(k, c.shape[axis]), axis=axis)
    lo = np.take(c, np.arange(0, c.shape[axis] - k), axis=axis)
    return (hi - lo) / k


def streak_layer(w, h, count, rs, length, slant, strength, width_choices=(1,)):
    """Anti-aliased rain streaks as an alpha mask, drawn at twice the size and averaged down."""
    big = Image.new("L", (w * 2, h * 2), 0)
    draw = ImageDraw.Draw(big)
    for _ in range(count):
        x0 = rs.uniform(-40, w + 40)
        y0 = rs.uniform(-60, h)
        ln = rs.uniform(*length)
        s = rs.uniform(*strength)
        wd = width_choices[rs.randint(len(width_choices))]
        x1, y1 = x0 + slant * ln, y0 + ln
        draw.line([(x0 * 2, y0 * 2), (x1 * 2, y1 * 2)], fill=int(255 * s), width=wd)
    small = big.resize((w, h), Image.BOX)
    return np.asarray(small, dtype=np.float64) / 255.0


def find_font(name):
    for d in FONT_DIRS:
        p = os.path.join(d, name)
        if os.path.exists(p):
            return p
    return None


# Block letters for when no outline font is installed: 5 x 7 cells per letter.
BLOCK_LETTERS = {
    "P": ["####.", "#...#", "#...#", "####.", "#....", "#....", "#...."],
    "L": ["#....", "#....", "#....", "#....", "#....", "#....", "#####"],
    "U": ["#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."],
    "V": ["#...#", "#...#", "#...#", "#...#", ".#.#.", ".#.#.", "..#.."],
    "I": ["#####", "..#..", "..#..", "..#..", "..#..", "..#..", "#####"],
    "O": [".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."],
    "T": ["#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."],
    "A": [".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"],
    "C": [".####", "#....", "#....", "#....", "#....", "#....", ".####"],
    "H": ["#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"],
    "E": ["#####", "#....", "#....", "####.", "#....", "#....", "#####"],
    "R": ["####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"],
    "N": ["#...#", "##..#", "#.#.#", "#.#.#", "#..##", "#...#", "#...#"],
    " ": [".....", ".....", ".....", ".....", ".....", ".....", "....."],
}


def text_mask(w, h, text, centre, size, spacing=0, stroke=0):
    """Alpha mask of a text line centred at `centre`, and the mask's vertical extent."""
    img = Image.new("L", (w, h), 0)
    draw = ImageDraw.Draw(img)
    font_path = find_font("DejaVuSans-Bold.ttf")
    if font_path:
        font = ImageFont.truetype(font_path, size)
        widths = [draw.textlength(ch, font=font) for ch in text]
        total = sum(widths) + spacing * (len(text) - 1)
        x = centre[0] - total / 2
        for ch, cw in zip(text, widths):
            draw.text((x, centre[1]), ch, font=font, fill=255, anchor="lm",
                      stroke_width=stroke, stroke_fill=255)
            x += cw + spacing
    else:
        cell = size / 9.0  # block letters run wider than the outline face
        total = len(text) * 6 * cell - cell + spacing * (len(text) - 1)
        x0 = centre[0] - total / 2
        y0 = centre[1] - 3.5 * cell
        for i, ch in enumerate(text):
            rows = BLOCK_LETTERS.get(ch, BLOCK_LETTERS[" "])
            lx = x0 + i * (6 * cell + spacing)
            for r, row in enumerate(rows):
                for c, bit in enumerate(row):
                    if bit == "#":
                        draw.rectangle([lx + c * cell - stroke, y0 + r * cell - stroke,
                                        lx + (c + 1) * cell - 1 + stroke, y0 + (r + 1) * cell - 1 + stroke], fill=255)
    m = np.asarray(img, dtype=np.float64) / 255.0
    rows = np.where(m.max(axis=1) > 0.5)[0]
    return m, (rows.min(), rows.max()) if len(rows) else (0, h - 1)


class Sprite:
    """A supersampled premultiplied RGBA canvas for the small sprites."""

    def __init__(self, w, h, ss):
        self.w, self.h, self.ss = w, h, ss
        yy, xx = np.mgrid[0:h * ss, 0:w * ss].astype(np.float64)
        self.x = (xx + 0.5) / ss
        self.y = (yy + 0.5) / ss
        self.rgb = np.zeros((h * ss, w * ss, 3))
        self.a = np.zeros((h * ss, w * ss))

    def paint(self, mask, colour, alpha=1.0):
        a = np.clip(mask * alpha, 0.0, 1.0)
        col = np.broadcast_to(np.asarray(colour, dtype=np.float64), self.rgb.shape)
        self.rgb = self.rgb * (1 - a[..., None]) + col * a[..., None]
        self.a = self.a * (1 - a) + a

    def soft(self, dist):
        """Coverage from a signed distance in output pixels (negative inside)."""
        return np.clip(0.5 - dist * self.ss, 0.0, 1.0)

    def premultiplied(self):
        s = self.ss
        rgb = self.rgb.reshape(self.h, s, self.w, s, 3).mean(axis=(1, 3))
        a = self.a.reshape(self.h, s, self.w, s).mean(axis=(1, 3))
        return rgb, a

    def straight_rgba(self):
        rgb, a = self.premultiplied()
        safe = np.where(a > 1e-6, a, 1.0)
        out_rgb = np.where(a[..., None] > 1e-6, rgb / safe[..., None], 0.0)
        return np.dstack([to_uint8(out_rgb), to_uint8(a)])


def ellipse_dist(x, y, cx, cy, rx, ry):
    """Approximate signed distance to an ellipse (first-order), good near its edge."""
    nx, ny = (x - cx) / rx, (y - cy) / ry
    r = np.sqrt(nx * nx + ny * ny)
    grad = np.sqrt((nx / rx) ** 2 + (ny / ry) ** 2)
    return np.where(r > 1e-9, (r - 1.0) * r / np.maximum(grad, 1e-12), -min(rx, ry))


# ----------------------------------------------------------------------------
# Bucket (game sprite and window icon)
# ----------------------------------------------------------------------------

def draw_bucket(w, h, ss, water_level, handle):
    """A red metal pail seen slightly from above, with its wire handle and some water inside.

    water_level: 0 for a dry pail, up to 1 for one filled to the brim.
    handle: "front" (resting down across the body, so the body fills the sprite) or "up".
    """
    sp = Sprite(w, h, ss)
    x, y = sp.x, sp.y
    cx = w / 2.0
    if handle == "up":
        rim_y, rim_rx, rim_ry = h * 0.40, w * 0.47, h * 0.13
        bot_y, bot_rx, bot_ry = h * 0.93, w * 0.33, h * 0.05
    else:
        rim_y, rim_rx, rim_ry = h * 0.125, w * 0.48, h * 0.11
        bot_y, bot_rx, bot_ry = h * 0.935, w * 0.36, h * 0.045
    edge = max(0.9, w / 70.0)  # outline thickness in output pixels
    span = bot_y - rim_y

    def half_width(yv):
        t = np.clip((yv - rim_y) / span, 0.0, 1.0)
        return lerp(rim_rx, bot_rx, t)

    hw = half_width(y)
    body_d = np.maximum(np.abs(x - cx) - hw, np.maximum(rim_y - y, y - bot_y))
    bottom_d = ellipse_dist(x, y, cx, bot_y, bot_rx, bot_ry)
    rim_d = ellipse_dist(x, y, cx, rim_y, rim_rx, rim_ry)
    silhouette_d = np.minimum(np.minimum(body_d, bottom_d), rim_d)

    steel = rgb(200, 204, 212)
    steel_dark = rgb(40, 42, 52)
    lug_x = rim_rx - max(3.0, w * 0.05)
    lug_y = rim_y + max(2.0, h * 0.06)

    def wire(curve_y, x_half, thickness):
        s = np.clip((x - cx) / x_half, -1.0, 1.0)
        yc = curve_y(s)
        ds = 1e-3
        slope = (curve_y(np.clip(s + ds, -1, 1)) - curve_y(np.clip(s - ds, -1, 1))) / (2 * ds * x_half)
        d = np.abs(y - yc) / np.sqrt(1 + slope * slope)
        inside_x = np.abs(x - cx) <= x_half
        d = np.where(inside_x, d, 1e3)
        sp.paint(sp.soft(d - thickness), steel_dark)
        sp.paint(sp.soft(d - thickness * 0.55), steel)
        hl = sp.soft(np.abs(y - (yc - thickness * 0.25)) - thickness * 0.18) * inside_x
        sp.paint(hl, rgb(250, 252, 255), 0.8)

    if handle == "up":
        rise = lug_y - h * 0.04
        wire(lambda s: lug_y - rise * (1 - s * s) ** 0.8, lug_x, max(0.9, w / 40.0))

    # Outline first, then the inset fills, so the dark edge shows all round.
    sp.paint(sp.soft(silhouette_d), rgb(58, 10, 8))

    # Body: a tapered cylinder lit from the upper left.
    inner_body = np.minimum(body_d, bottom_d) + edge
    u = np.clip((x - cx) / np.maximum(hw - edge, 1.0), -1.0, 1.0)
    nz = np.sqrt(np.maximum(0.0, 1 - u * u))
    light = np.array([-0.55, -0.25, 0.8])
    light /= np.linalg.norm(light)
    diffuse = np.maximum(0.0, u * light[0] + nz * light[2] + 0.1 * light[1])
    half = light + np.array([0, 0, 1.0])
    half /= np.linalg.norm(half)
    specular = np.maximum(0.0, u * half[0] + nz * half[2]) ** 24
    depth = np.clip((y - rim_y) / span, 0, 1)
    base = np.stack([lerp(0.90, 0.72, depth), lerp(0.20, 0.10, depth), lerp(0.12, 0.08, depth)], axis=-1)
    body_col = base * (0.30 + 0.85 * diffuse)[..., None] + specular[..., None] * 0.75
    sp.paint(sp.soft(inner_body), np.clip(body_col, 0, 1))

    # Two pressed ribs that follow the curve of the body.
    for t in (0.30, 0.70):
        ry0 = rim_y + span * t
        rib_ry = lerp(rim_ry, bot_ry, t)
        yc = ry0 + rib_ry * nz
        band = max(0.7, h / 90.0)
        inside = sp.soft(inner_body + 0.5)
        sp.paint(sp.soft(np.abs(y - yc) - band * 0.6) * inside, rgb(90, 14, 10), 0.85)
        sp.paint(sp.soft(np.abs(y - (yc + band * 1.3)) - band * 0.45) * inside, rgb(255, 150, 120), 0.55)

    # Rim: a rolled lip around the opening.
    rim_light = np.clip(0.75 - 0.35 * (x - cx) / rim_rx, 0.3, 1.1)
    sp.paint(sp.soft(rim_d + edge), np.clip(rgb(240, 88, 62)[None, None, :] * rim_light[..., None], 0, 1))
    lip = max(1.6, w * 0.028)
    open_rx, open_ry = rim_rx - edge - lip, rim_ry - edge - lip * 0.8
    open_d = ellipse_dist(x, y, cx, rim_y, open_rx, open_ry)
    sp.paint(sp.soft(open_d + 0.0), rgb(70, 10, 8))
    sp.paint(sp.soft(open_d + 0.6 * edge), rgb(60, 8, 6))
    # The inside wall: the far side catches the light, the near side falls into shadow.
    wall_t = np.clip((y - (rim_y - open_ry)) / (2 * open_ry), 0, 1)
    wall = np.stack([lerp(0.62, 0.22, wall_t), lerp(0.12, 0.03, wall_t), lerp(0.09, 0.02, wall_t)], axis=-1)
    sp.paint(sp.soft(open_d + 0.6 * edge + 0.4), wall)
    if water_level > 0:
        wy = rim_y + open_ry * lerp(0.55, 0.05, water_level)
        wrx = open_rx * lerp(0.78, 0.97, water_level)
        wry = open_ry * lerp(0.55, 0.92, water_level)
        water_d = np.maximum(ellipse_dist(x, y, cx, wy, wrx, wry), open_d + 0.6 * edge)
        wt = np.clip((y - (wy - wry)) / (2 * wry), 0, 1)
        water = np.stack([lerp(0.35, 0.08, wt), lerp(0.70, 0.36, wt), lerp(1.0, 0.86, wt)], axis=-1)
        sp.paint(sp.soft(water_d), water)
        glint_d = ellipse_dist(x, y, cx - wrx * 0.35, wy - wry * 0.25, wrx * 0.28, max(0.6, wry * 0.18))
        sp.paint(sp.soft(np.maximum(glint_d, water_d)), rgb(235, 248, 255), 0.85)
        ring = sp.soft(np.abs(ellipse_dist(x, y, cx + wrx * 0.25, wy + wry * 0.1, wrx * 0.3, wry * 0.3)) - 0.35)
        sp.paint(ring * sp.soft(water_d), rgb(190, 230, 255), 0.5)
    # Shine along the front of the lip.
    lip_mid = (rim_d + edge + open_d) * 0.5
    front = (y > rim_y).astype(np.float64)
    sp.paint(sp.soft(np.abs(lip_mid) - lip * 0.22) * front * sp.soft(rim_d + edge), rgb(255, 190, 160), 0.8)

    if handle == "front":
        drop = h * 0.44
        wire(lambda s: lug_y + drop * (1 - s * s) ** 1.15, lug_x, max(1.0, w / 45.0))
    # Rivets where the handle meets the body.
    for sx in (-1, 1):
        lx = cx + sx * lug_x
        rr = max(1.2, w * 0.03)
        d = np.sqrt((x - lx) ** 2 + (y - lug_y) ** 2) - rr
        sp.paint(sp.soft(d), steel_dark)
        sp.paint(sp.soft(d + rr * 0.4), steel)
    return sp


def make_bucket():
    return draw_bucket(100, 88, 6, water_level=0.35, handle="front").straight_rgba()


def make_icon():
    return draw_bucket(48, 48, 8, water_level=1.0, handle="up").straight_rgba()


# ----------------------------------------------------------------------------
# Raindrop sprite
# ----------------------------------------------------------------------------

def make_raindrop():
    w, h = 50, 75
    sp = Sprite(w, h, 6)
    x, y = sp.x, sp.y
    cx, tip_y = 25.0, 0.8
    r = 24.0
    cy = h - 0.8 - r

    def half_width(yv):
        t = np.clip((yv - tip_y) / (cy - tip_y), 0.0, 1.0)
        return r * np.sin(np.pi / 2 * t) ** 1.45

    hw = np.where(y <= cy, half_width(y), np.sqrt(np.maximum(0.0, r * r - (y - cy) ** 2)))
    upper = np.where(y < tip_y, 1e3, np.abs(x - cx) - hw)
    circle = np.sqrt((x - cx) ** 2 + (y - cy) ** 2) - r
    dist = np.where(y <= cy, upper, circle)
    # Near the tip the horizontal gap understates the distance only slightly; fine for anti-aliasing.
    sp.paint(sp.soft(dist), rgb(8, 36, 110))
    inner = dist + 1.9
    u = np.clip((x - cx) / np.maximum(hw - 1.9, 0.5), -1, 1)
    nz = np.sqrt(np.maximum(0, 1 - u * u))
    vt = np.clip((y - tip_y) / (h - tip_y), 0, 1)
    light = 0.5 + 0.5 * (-0.6 * u + 0.8 * nz)
    col = np.stack([lerp(0.10, 0.02, vt) + 0.25 * light * (1 - vt),
                    lerp(0.72, 0.42, vt) + 0.25 * light,
                    lerp(1.00, 0.92, vt) * (0.75 + 0.25 * light)], axis=-1)
    sp.paint(sp.soft(inner), np.clip(col, 0, 1))
    # Light passing through the drop gathers at the lower right.
    glow_d = ellipse_dist(x, y, cx + 6, cy + 9, 12, 9)
    sp.paint(sp.soft(np.maximum(glow_d, inner)), rgb(140, 235, 255), 0.45)
    rim = sp.soft(np.abs(np.sqrt((x - cx) ** 2 + (y - cy) ** 2) - (r - 4.0)) - 1.1)
    rim *= ((x - cx) + (y - cy) > 8).astype(np.float64) * sp.soft(inner)
    sp.paint(rim, rgb(190, 245, 255), 0.7)
    # Specular highlights at the upper left.
    ang = np.deg2rad(-25)
    dx, dy = x - 14.5, y - 42.0
    rx_ = dx * np.cos(ang) + dy * np.sin(ang)
    ry_ = -dx * np.sin(ang) + dy * np.cos(ang)
    hl = np.sqrt((rx_ / 4.2) ** 2 + (ry_ / 10.0) ** 2) - 1.0
    sp.paint(sp.soft(hl * 4.0), rgb(255, 255, 255), 0.92)
    dot = np.sqrt((x - 17.5) ** 2 + (y - 28.5) ** 2) - 2.2
    sp.paint(sp.soft(dot), rgb(255, 255, 255), 0.85)
    return sp.straight_rgba()


# ----------------------------------------------------------------------------
# Water surface, stored premultiplied
# ----------------------------------------------------------------------------

def make_water():
    w, h = 800, 200
    ss = 2
    yy, xx = np.mgrid[0:h * ss, 0:w * ss].astype(np.float64)
    x = (xx + 0.5) / ss
    y = (yy + 0.5) / ss
    surface = (13.0 + 4.0 * np.sin(2 * np.pi * x / 173.0 + 0.4) + 2.4 * np.sin(2 * np.pi * x / 61.0 + 1.3)
               + 1.2 * np.sin(2 * np.pi * x / 23.0 + 2.2))
    d = y - surface
    cover = np.clip(d * ss + 0.5, 0, 1)
    depth = np.clip(d / (h - 12.0), 0, 1)
    # Opacity grows with depth, so the bottom of the screen drowns first.
    alpha = (0.55 + 0.45 * smoothstep(0.0, 0.75, depth)) * cover
    colour = np.stack([lerp(0.18, 0.01, depth ** 0.7), lerp(0.52, 0.08, depth ** 0.8),
                       lerp(0.74, 0.26, depth ** 0.7)], axis=-1)
    # Wandering light bands under the surface, fading with depth.
    rs = np.random.RandomState(4031)
    n = value_noise(h * ss, w * ss, 50, rs)
    bands = np.sin(2 * np.pi * (y / 11.0 + 0.6 * np.sin(x / 47.0) + 1.5 * n)) * 0.5 + 0.5
    patches = smoothstep(0.45, 0.75, value_noise(h * ss, w * ss, 90, rs))
    bands = bands ** 10 * patches * np.exp(-np.maximum(d, 0) / 32.0)
    colour = colour + bands[..., None] * np.array([0.18, 0.26, 0.28])
    # Bright crest along the wavy top edge, and a softer second line just under it.
    crest = np.exp(-((d - 1.6) / 1.6) ** 2) * cover
    crest2 = np.exp(-((d - 7.0) / 1.3) ** 2) * (0.5 + 0.5 * np.sin(x / 13.0 + 2 * np.sin(x / 71.0)))
    colour = lerp(colour, np.array([0.88, 0.97, 1.0]), np.clip(crest * 0.9 + crest2 * 0.3, 0, 1)[..., None])
    alpha = np.clip(alpha + crest * 0.35 * cover, 0, 1)
    colour = np.clip(colour, 0, 1)
    pm = colour * alpha[..., None]
    pm = pm.reshape(h, ss, w, ss, 3).mean(axis=(1, 3))
    a = alpha.reshape(h, ss, w, ss).mean(axis=(1, 3))
    a8 = to_uint8(a)
    # The game blends this as premultiplied colour: never let a channel exceed its alpha.
    c8 = np.minimum(to_uint8(pm), a8[..., None])
    return np.dstack([c8, a8])


# ----------------------------------------------------------------------------
# Playfield background: a soft, light, rainy meadow
# ----------------------------------------------------------------------------

def make_background():
    w, h = 800, 600
    rs = np.random.RandomState(2024)
    img = vertical_gradient(h, w, [(0, (146, 168, 198)), (190, (172, 190, 214)), (330, (206, 218, 232)),
                                   (400, (222, 230, 239)), (600, (222, 230, 239))])
    ys, xs = np.mgrid[0:h, 0:w].astype(np.float64)
    # Overcast: broad, low-contrast cloud banks.
    clouds = fbm(h, w, 160, 4, rs)
    cloud_amt = smoothstep(0.45, 0.8, clouds) * (1 - smoothstep(150, 390, ys))
    blend(img, rgb(232, 238, 246), cloud_amt * 0.35)
    shade = smoothstep(0.3, 0.6, fbm(h, w, 220, 3, rs)) * (1 - smoothstep(0, 260, ys))
    blend(img, rgb(128, 146, 174), shade * 0.30)

    def ridge(base, waves, bumps=None):
        line = np.full(w, float(base))
        xv = np.arange(w, dtype=np.float64)
        for amp, period, phase in waves:
            line += amp * np.sin(2 * np.pi * xv / period + phase)
        if bumps is not None:
            line -= bumps
        return line

    def tree_bumps(count, size, seed):
        r2 = np.random.RandomState(seed)
        xv = np.arange(w, dtype=np.float64)
        out = np.zeros(w)
        for _ in range(count):
            c = r2.uniform(0, w)
            rad = r2.uniform(*size)
            out = np.maximum(out, np.sqrt(np.maximum(0, rad * rad - (xv - c) ** 2)) * 0.9)
        return out

    def fill_below(line, colour, top_colour=None, soft=1.0):
        cover = np.clip((ys - line[None, :]) / soft + 0.5, 0, 1)
        col = np.broadcast_to(colour, img.shape)
        if top_colour is not None:
            t = np.clip((ys - line[None, :]) / 60.0, 0, 1)[..., None]
            col = lerp(np.asarray(top_colour), np.asarray(colour), t)
        blend(img, col, cover)

    # The far hills stay well below y 370, under the ready prompt.
    far = ridge(418, [(14, 520, 0.7), (7, 190, 2.1)], tree_bumps(26, (5, 11), 11))
    fill_below(far, rgb(184, 200, 212), rgb(176, 194, 208))
    mid = ridge(446, [(16, 430, 2.5), (8, 150, 0.3)], tree_bumps(40, (6, 14), 12))
    fill_below(mid, rgb(162, 184, 184), rgb(150, 174, 176))
    # Mist lying over the hills keeps the horizon quiet.
    blend(img, rgb(214, 224, 234), np.exp(-((ys - 430) / 38.0) ** 2) * 0.45)
    near = ridge(492, [(10, 610, 1.2), (5, 170, 4.0)])
    fill_below(near, rgb(150, 172, 160), rgb(164, 186, 172))
    grass = fbm(h, w, 40, 3, rs)
    ground = smoothstep(470, 520, ys)
    img *= (1 + (grass[..., None] - 0.5) * 0.08 * ground[..., None])
    blend(img, rgb(128, 150, 142), smoothstep(520, 600, ys) * 0.45)

    # Puddles mirror the pale sky, with rings where drops land.
    for _ in range(9):
        pcx, pcy = rs.uniform(20, 780), rs.uniform(525, 590)
        prx, pry = rs.uniform(35, 90), rs.uniform(5, 10)
        dd = np.sqrt(((xs - pcx) / prx) ** 2 + ((ys - pcy) / pry) ** 2)
        inside = np.clip((1 - dd) * pry * 0.6, 0, 1)
        blend(img, rgb(200, 213, 226), inside * 0.75)
        rcx = pcx + rs.uniform(-0.4, 0.4) * prx
        rr = rs.uniform(8, 16)
        rd = np.sqrt(((xs - rcx) / rr) ** 2 + ((ys - pcy) / (rr * 0.3)) ** 2)
        blend(img, rgb(240, 245, 250), np.clip(1 - np.abs(rd - 1) * rr * 0.3, 0, 1) * inside * 0.4)

    # Gentle rain: thin light streaks, far ones fainter, nothing that competes with the drops.
    far_rain = streak_layer(w, h, 420, rs, (10, 22), -0.12, (0.18, 0.35))
    blend(img, rgb(246, 250, 255), far_rain * 0.55)
    near_rain = streak_layer(w, h, 90, rs, (24, 40), -0.14, (0.25, 0.45))
    blend(img, rgb(250, 252, 255), near_rain * 0.5)
    return to_uint8(img)


# ----------------------------------------------------------------------------
# Title illustration: a rainy city at dusk and the logo
# ----------------------------------------------------------------------------

def make_title():
    w, h = 800, 600
    horizon = 432
    rs = np.random.RandomState(77)
    ys, xs = np.mgrid[0:h, 0:w].astype(np.float64)
    img = vertical_gradient(h, w, [(0, (12, 16, 42)), (110, (26, 28, 70)), (240, (84, 56, 112)),
                                   (330, (168, 92, 112)), (395, (226, 134, 104)), (horizon, (246, 176, 122)),
                                   (600, (246, 176, 122))])
    # A low sun glowing through the rain clouds, right of centre.
    glow = np.exp(-(((xs - 560) / 260.0) ** 2 + ((ys - horizon) / 110.0) ** 2))
    img += glow[..., None] * np.array([0.22, 0.12, 0.04])
    # Heavy rain clouds, darker towards the top, their undersides warmed by the glow.
    clouds = fbm(h, w, 180, 5, rs)
    amt = smoothstep(0.42, 0.72, clouds) * (1 - smoothstep(200, 400, ys))
    blend(img, rgb(20, 20, 44), amt * 0.55)
    rimlit = smoothstep(0.40, 0.48, clouds) * (1 - smoothstep(0.50, 0.60, clouds)) * smoothstep(120, 330, ys)
    blend(img, rgb(250, 160, 130), rimlit * (1 - smoothstep(330, 420, ys)) * 0.25)

    xv = np.arange(w, dtype=np.float64)
    hills = 372 + 16 * np.sin(2 * np.pi * xv / 430 + 0.8) + 9 * np.sin(2 * np.pi * xv / 170 + 2.0)
    hill_cover = np.clip(ys - hills[None, :] + 0.5, 0, 1)
    blend(img, lerp(img, rgb(96, 58, 100), 0.55), hill_cover)

    # Far skyline, hazy in the evening light.
    window_light = np.zeros((h, w))
    x = -10
    while x < w:
        bw = rs.randint(16, 44)
        top = rs.randint(296, 384)
        blend(img[top:horizon, max(x, 0):x + bw], lerp(rgb(60, 40, 86), rgb(150, 86, 110), 0.35), 1.0)
        for wy in range(top + 6, horizon - 6, 9):
            for wx in range(x + 4, x + bw - 4, 7):
                if 0 <= wx < w - 3 and rs.rand() < 0.18:
                    window_light[wy:wy + 3, wx:wx + 3] = np.maximum(window_light[wy:wy + 3, wx:wx + 3], 0.45)
        x += bw + rs.randint(0, 5)

    # Near skyline: dark blocks with lit windows; their roofs stay below the logo.
    near = np.zeros((h, w))
    near_col = np.zeros((h, w, 3))
    x = -20
    while x < w:
        bw = rs.randint(34, 82)
        top = rs.randint(262, 392) if not (230 < x < 470) else rs.randint(318, 396)
        shade = rs.uniform(0.8, 1.2)
        x0, x1 = max(x, 0), min(x + bw, w)
        if x1 > x0:
            near[top:horizon, x0:x1] = 1.0
            near_col[top:horizon, x0:x1] = rgb(22, 18, 42) * shade
            near_col[top:top + 2, x0:x1] = rgb(90, 60, 90)
            if rs.rand() < 0.35:
                ax = x0 + (x1 - x0) // 2 + rs.randint(-8, 8)
                near[top - 24:top, ax:ax + 2] = 1.0
                near_col[top - 24:top, ax:ax + 2] = rgb(30, 24, 50)
                window_light[top - 25:top - 22, ax - 1:ax + 3] = 0.9
            lit_chance = rs.uniform(0.15, 0.5)
            for wy in range(top + 8, horizon - 8, 14):
                for wx in range(x + 6, x + bw - 8, 12):
                    if 0 <= wx < w - 6:
                        if rs.rand() < lit_chance:
                            window_light[wy:wy + 8, wx:wx + 6] = rs.uniform(0.6, 1.0)
                        else:
                            near_col[wy:wy + 8, wx:wx + 6] = rgb(34, 30, 60)
        x += bw + rs.randint(0, 7)
    blend(img, near_col, near)

    # Two street lamps on the right.
    lamp_glow = np.zeros((h, w))
    for lx in (604, 742):
        img[318:horizon, lx:lx + 4] = rgb(16, 14, 28)
        img[316:320, lx - 12:lx + 4] = rgb(16, 14, 28)
        img[320:326, lx - 16:lx - 6] = rgb(255, 226, 160)
        lamp_glow += np.exp(-(((xs - (lx - 11)) / 34.0) ** 2 + ((ys - 326) / 30.0) ** 2))
        # The cone of light below the lamp shows the rain.
        cone = (np.abs(xs - (lx - 11)) < (ys - 322) * 0.45) * np.clip((horizon - ys) / 110.0, 0, 1)
        lamp_glow += cone * 0.18
    warm = rgb(255, 205, 130)
    lit = np.clip(window_light, 0, 1)
    img = img * (1 - lit[..., None]) + lit[..., None] * warm
    halo = gaussian_blur(lit, 5)
    img += (halo * 0.35)[..., None] * warm
    img += (lamp_glow * 0.55)[..., None] * rgb(255, 196, 120)

    # Wet street: the scene above mirrored, rippled and blurred.
    depth = ys - horizon
    src_y = np.clip(horizon - 1 - (depth * 1.0).astype(int), 0, horizon - 1)
    ripple = (3.0 * np.sin(ys * 0.55 + xs * 0.015) + 1.5 * np.sin(ys * 1.3 + 2.0)).astype(int)
    src_x = np.clip(xs.astype(int) + ripple, 0, w - 1)
    mirror = img[src_y.astype(int), src_x]
    mirror = box_blur_1d(box_blur_1d(mirror, 4, 0), 1, 1)
    street = vertical_gradient(h, w, [(horizon, (40, 32, 58)), (600, (12, 12, 26))])
    fade = np.exp(-np.maximum(depth, 0) / 110.0)
    puddles = np.zeros((h, w))
    for _ in range(8):
        pcx, pcy = rs.uniform(60, 790), rs.uniform(448, 595)
        prx, pry = rs.uniform(50, 120), rs.uniform(6, 14)
        dd = np.sqrt(((xs - pcx) / prx) ** 2 + ((ys - pcy) / pry) ** 2)
        puddles = np.maximum(puddles, np.clip((1 - dd) * pry * 0.5, 0, 1))
    refl = np.clip(0.35 * fade + 0.45 * puddles, 0, 0.8)
    below = ys >= horizon
    wet = street + mirror * refl[..., None]
    img = np.where(below[..., None], wet, img)
    img[horizon:horizon + 1] = img[horizon:horizon + 1] * 0.5 + rgb(60, 40, 60) * 0.5

    # Quiet the corner under the title menu so its white text reads.
    menu_calm = smoothstep(1.0, 0.0, np.maximum(np.abs((xs - 180) / 210.0), np.abs((ys - 535) / 70.0)))
    img *= (1 - 0.5 * menu_calm)[..., None]

    # Ripples where drops strike the street and the puddles.
    ring_layer = np.zeros((h, w))
    for _ in range(40):
        rcx, rcy = rs.uniform(0, w), rs.uniform(horizon + 8, h)
        rr = rs.uniform(3, 9) * (0.5 + (rcy - horizon) / 170.0)
        rd = np.sqrt(((xs - rcx) / rr) ** 2 + ((ys - rcy) / (rr * 0.28)) ** 2)
        ring_layer = np.maximum(ring_layer, np.clip(1 - np.abs(rd - 1) * rr * 0.4, 0, 1) * rs.uniform(0.3, 0.7))
    calm = 1 - 0.75 * menu_calm
    blend(img, rgb(200, 200, 230), ring_layer * 0.3 * calm)

    # Rain over everything: fine far streaks and a few bold near ones.
    rain_far = streak_layer(w, h, 1300, rs, (10, 26), -0.16, (0.15, 0.4))
    rain_near = streak_layer(w, h, 160, rs, (34, 70), -0.2, (0.25, 0.5), width_choices=(1, 2))
    blend(img, rgb(196, 204, 238), rain_far * 0.6 * calm)
    blend(img, rgb(220, 226, 250), rain_near * 0.55 * calm)

    # The logo: letters half full of water, with a dark edge and a cool glow.
    word = "PLUVIOTA"
    centre = (400, 148)
    size = 116
    fill, (top, bottom) = text_mask(w, h, word, centre, size, spacing=4)
    edge, _ = text_mask(w, h, word, centre, size, spacing=4, stroke=6)
    shadow = np.roll(np.roll(gaussian_blur(edge, 7), 8, axis=0), 5, axis=1)
    blend(img, rgb(4, 4, 16), shadow * 0.75)
    glow_mask = gaussian_blur(edge, 16)
    img += (glow_mask * 0.55)[..., None] * rgb(70, 150, 255)
    blend(img, rgb(10, 24, 66), edge)
    waterline = top + (bottom - top) * 0.52 + 4.0 * np.sin(xs / 23.0) + 2.0 * np.sin(xs / 9.0 + 1.0)
    letter_t = np.clip((ys - top) / max(1, bottom - top), 0, 1)
    air = lerp(rgb(255, 255, 255), rgb(196, 226, 255), letter_t[..., None])
    sea_t = np.clip((ys - waterline) / max(1.0, bottom - waterline.min()), 0, 1)[..., None]
    sea = lerp(rgb(70, 176, 255), rgb(22, 84, 210), sea_t)
    letters = np.where((ys > waterline)[..., None], sea, air)
    crest = np.exp(-((ys - waterline) / 1.6) ** 2)
    letters = lerp(letters, rgb(220, 246, 255), np.clip(crest, 0, 1)[..., None])
    blend(img, letters, fill)
    shine = fill * np.exp(-((ys - (top + 8)) / 5.0) ** 2)
    blend(img, rgb(255, 255, 255), shine * 0.45)

    tag, _ = text_mask(w, h, "CATCH THE RAIN", (400, 236), 22, spacing=7)
    tag_edge, _ = text_mask(w, h, "CATCH THE RAIN", (400, 236), 22, spacing=7, stroke=3)
    blend(img, rgb(8, 10, 30), gaussian_blur(tag_edge, 2) * 0.8)
    blend(img, rgb(226, 236, 255), tag)
    return to_uint8(np.clip(img, 0, 1))


# ----------------------------------------------------------------------------
# Music: additive instruments rendered straight into a looping buffer
# ----------------------------------------------------------------------------

NOTE_INDEX = {"C": 0, "D": 2, "E": 4, "F": 5, "G": 7, "A": 9, "B": 11}


def midi(name):
    """'C4' -> 60, 'Bb3' -> 58, 'F#5' -> 78."""
    letter, rest = name[0], name[1:]
    shift = 0
    while rest and rest[0] in "b#":
        shift += -1 if rest[0] == "b" else 1
        rest = rest[1:]
    return 12 * (int(rest) + 1) + NOTE_INDEX[letter] + shift


def freq(m):
    return 440.0 * 2.0 ** ((m - 69) / 12.0)


def phrase(text, bars, beats_per_bar=4):
    """Parse 'C5:1 A4:.5 r:1 ...' into (beat, length, midi) notes; checks the phrase fills its bars."""
    notes, beat = [], 0.0
    for token in text.split():
        name, length = token.split(":")
        length = float(length)
        if name != "r":
            notes.append((beat, length, midi(name)))
        beat += length
    if abs(beat - bars * beats_per_bar) > 1e-9:
        raise ValueError("phrase has %.2f beats, expected %d: %s" % (beat, bars * beats_per_bar, text[:40]))
    return notes


def env_adsr(n, sr, attack, decay, sustain, release_start, release):
    t = np.arange(n) / sr
    e = np.where(t < attack, 0.5 - 0.5 * np.cos(np.pi * np.clip(t / attack, 0, 1)),
                 sustain + (1 - sustain) * np.exp(-(t - attack) / max(decay, 1e-4)))
    rel = np.where(t > release_start, np.exp(-(t - release_start) / release), 1.0)
    return e * rel


class Instruments:
    """Soft additive voices; each returns a mono signal for one note, cached by its parameters."""

    def __init__(self, sr, seed):
        self.sr = sr
        self.cache = {}
        self.rs = np.random.RandomState(seed)
        self.noise = self.rs.uniform(-1, 1, sr)

    def note(self, kind, m, seconds, vel):
        key = (kind, m, seconds, vel)
        if key not in self.cache:
            self.cache[key] = getattr(self, kind)(freq(m), seconds, vel)
        return self.cache[key]

    def _t(self, seconds):
        n = int(seconds * self.sr)
        return np.arange(n) / self.sr, n

    def epiano(self, f, dur, vel):
        t, n = self._t(dur + 1.2)
        index = (0.9 + 0.8 * vel) * np.exp(-t * 7.0)
        tone = np.sin(2 * np.pi * f * t + index * np.sin(2 * np.pi * f * t))
        tone += 0.18 * np.sin(2 * np.pi * 2 * f * t) * np.exp(-t * 3.0)
        bell = 0.08 * vel * np.sin(2 * np.pi * 7.0 * f * t) * np.exp(-t * 14.0) if f * 7 < 16000 else 0.0
        amp = np.exp(-t * (0.9 + f / 900.0)) * np.where(t > dur, np.exp(-(t - dur) / 0.12), 1.0)
        amp *= np.clip(t / 0.003, 0, 1)
        return (tone + bell) * amp * vel

    def pad(self, f, dur, vel):
        t, n = self._t(dur + 1.0)
        sig = np.zeros(n)
        for detune in (-0.0025, 0.0, 0.0031):
            for k in range(1, 7):
                if f * k > 9000:
                    break
                sig += np.sin(2 * np.pi * f * (1 + detune) * k * t + k * 1.7 + detune * 900) / k ** 1.7
        env = env_adsr(n, self.sr, 0.45, 0.8, 0.8, dur, 0.35)
        return sig * env * vel / 3.0

    def bass(self, f, dur, vel):
        t, n = self._t(dur + 0.3)
        index = 0.9 * np.exp(-t * 18.0)
        sig = np.sin(2 * np.pi * f * t + index * np.sin(2 * np.pi * f * t))
        sig += 0.22 * np.sin(2 * np.pi * 2 * f * t) + 0.06 * np.sin(2 * np.pi * 3 * f * t)
        env = env_adsr(n, self.sr, 0.006, 0.35, 0.55, dur * 0.95, 0.06)
        return sig * env * vel

    def marimba(self, f, dur, vel):
        t, n = self._t(max(dur, 0.25) + 0.6)
        sig = np.sin(2 * np.pi * f * t) * np.exp(-t * 4.5)
        sig += 0.30 * np.sin(2 * np.pi * 3.93 * f * t) * np.exp(-t * 16.0)
        if f * 9.2 < 16000:
            sig += 0.08 * np.sin(2 * np.pi * 9.2 * f * t) * np.exp(-t * 40.0)
        sig *= np.clip(t / 0.002, 0, 1)
        return sig * vel

    def vibes(self, f, dur, vel):
        t, n = self._t(dur + 1.4)
        trem = 1.0 - 0.18 * (0.5 - 0.5 * np.cos(2 * np.pi * 5.2 * t))
        sig = np.sin(2 * np.pi * f * t) * np.exp(-t * 1.3)
        sig += 0.22 * np.sin(2 * np.pi * 4.0 * f * t) * np.exp(-t * 5.0)
        if f * 10 < 16000:
            sig += 0.04 * np.sin(2 * np.pi * 10.0 * f * t) * np.exp(-t * 16.0)
        sig *= trem * np.clip(t / 0.002, 0, 1) * np.where(t > dur, np.exp(-(t - dur) / 0.35), 1.0)
        return sig * vel

    def flute(self, f, dur, vel):
        t, n = self._t(dur + 0.25)
        vib = 0.004 * np.clip((t - 0.25) / 0.3, 0, 1) * np.sin(2 * np.pi * 5.0 * t)
        phase = 2 * np.pi * f * np.cumsum(1 + vib) / self.sr
        sig = np.sin(phase) + 0.14 * np.sin(2 * phase) + 0.04 * np.sin(3 * phase)
        env = env_adsr(n, self.sr, 0.07, 0.4, 0.85, dur, 0.09)
        return sig * env * vel

    def pluck(self, f, dur, vel):
        t, n = self._t(dur + 0.8)
        sig = np.zeros(n)
        for k in range(1, 9):
            if f * k > 12000:
                break
            sig += np.sin(np.pi * k * 0.22) / k * np.sin(2 * np.pi * f * k * t) * np.exp(-t * (2.5 + 1.6 * k))
        sig *= np.clip(t / 0.0015, 0, 1) * np.where(t > dur, np.exp(-(t - dur) / 0.15), 1.0)
        return sig * vel

    def chime(self, f, dur, vel):
        t, n = self._t(1.6)
        sig = np.sin(2 * np.pi * f * t) * np.exp(-t * 2.6)
        for ratio, amp, dec in ((2.76, 0.35, 6.0), (5.40, 0.12, 12.0)):
            if f * ratio < 16000:
                sig += amp * np.sin(2 * np.pi * ratio * f * t) * np.exp(-t * dec)
        return sig * np.clip(t / 0.001, 0, 1) * vel

    def kick(self, f, dur, vel):
        t, n = self._t(0.4)
        pitch = 48.0 + 70.0 * np.exp(-t * 28.0)
        phase = 2 * np.pi * np.cumsum(pitch) / self.sr
        sig = np.sin(phase) * np.exp(-t * 8.0)
        click = self.noise[:n] * np.exp(-t * 400.0) * 0.15
        return (sig + click) * vel

    def hat(self, f, dur, vel):
        t, n = self._t(0.09)
        nz = self.noise[1000:1000 + n]
        hp = nz - np.convolve(nz, np.ones(3) / 3, mode="same")
        return hp * np.exp(-t * 55.0) * vel

    def shaker(self, f, dur, vel):
        t, n = self._t(0.08)
        nz = self.noise[5000:5000 + n]
        bp = np.convolve(nz, np.ones(2) / 2, mode="same") - np.convolve(nz, np.ones(7) / 7, mode="same")
        env = np.clip(t / 0.012, 0, 1) * np.exp(-np.maximum(t - 0.012, 0) * 60.0)
        return bp * env * vel

    def snap(self, f, dur, vel):
        t, n = self._t(0.16)
        nz = self.noise[9000:9000 + n]
        body = np.convolve(nz, np.ones(4) / 4, mode="same") * np.exp(-t * 30.0)
        tone = 0.5 * np.sin(2 * np.pi * 210.0 * t) * np.exp(-t * 40.0)
        return (body + tone) * vel


class LoopMix:
    """A stereo buffer whose end joins its start: notes running past the end wrap to the beginning."""

    def __init__(self, bpm, bars, beats_per_bar=4, sr=SAMPLE_RATE):
        self.sr = sr
        self.beat = sr * 60 / bpm
        if abs(self.beat - round(self.beat)) > 1e-9:
            raise ValueError("tempo must give a whole number of samples per beat")
        self.beat = int(round(self.beat))
        self.n = self.beat * beats_per_bar * bars
        self.dry = np.zeros((2, self.n))
        self.send = np.zeros((2, self.n))  # goes to the reverb
        self.echo = np.zeros((2, self.n))  # goes to the echo

    def add(self, sig, beat, pan=0.0, gain=1.0, reverb=0.3, echo=0.0):
        start = int(round(beat * self.beat)) % self.n
        angle = (pan + 1) * np.pi / 4
        gains = (np.cos(angle) * gain, np.sin(angle) * gain)
        for ch in range(2):
            for buf, level in ((self.dry, 1.0), (self.send, reverb), (self.echo, echo)):
                if level > 0:
                    self._wrap_add(buf[ch], sig * gains[ch] * level, start)

    def _wrap_add(self, buf, sig, start):
        pos, rest = start, sig
        while len(rest):
            take = min(len(rest), self.n - pos)
            buf[pos:pos + take] += rest[:take]
            rest = rest[take:]
            pos = 0

    def render(self, seed, reverb_seconds=2.2, echo_beats=0.75):
        rs = np.random.RandomState(seed)
        n = self.n
        out = self.dry.copy()
        # Echo: ping-pong taps as circular shifts, so the repeats wrap with the loop.
        d = int(round(echo_beats * self.beat))
        for i, g in enumerate((0.42, 0.26, 0.15, 0.08)):
            src = self.echo[(i % 2)]
            out[1 - (i % 2)] += np.roll(src, d * (i + 1)) * g
        # Reverb: circular convolution with a decaying, darkening noise tail.
        ir_len = int(reverb_seconds * self.sr)
        t = np.arange(ir_len) / self.sr
        wet_in = self.send + 0.3 * self.echo
        for ch in range(2):
            noise = rs.standard_normal(ir_len)
            bright = noise * np.exp(-t * 6.9 / 0.9)
            dark = np.convolve(noise, np.ones(24) / 24, mode="same") * np.exp(-t * 6.9 / reverb_seconds) * 3.0
            ir = (bright * 0.5 + dark) * np.clip((t - 0.012) / 0.01, 0, 1)
            for delay, g in ((0.011, 0.5), (0.019 + 0.004 * ch, 0.35), (0.029, 0.25), (0.041 - 0.005 * ch, 0.2)):
                ir[int(delay * self.sr)] += g * 4.0
            ir /= np.sqrt(np.sum(ir * ir))
            padded = np.zeros(n)
            padded[:ir_len] = ir
            wet = np.fft.irfft(np.fft.rfft(wet_in[ch]) * np.fft.rfft(padded), n)
            out[ch] += wet * 0.55
        peak = np.max(np.abs(out))
        return out / peak * 0.86


def chord_tones(name):
    """Chord name like 'Fmaj7', 'Dm7', 'C7', 'C7sus4', 'G', 'Am' -> (root pitch class, intervals)."""
    root = name[0]
    rest = name[1:]
    if rest.startswith("b"):
        root += "b"
        rest = rest[1:]
    pc = midi(root + "0") - 12
    shapes = {"": (0, 4, 7), "m": (0, 3, 7), "7": (0, 4, 7, 10), "maj7": (0, 4, 7, 11), "m7": (0, 3, 7, 10),
              "7sus4": (0, 5, 7, 10), "sus4": (0, 5, 7), "add9": (0, 4, 7, 14)}
    return pc, shapes[rest]


def voicing(name, low, high):
    """Chord tones placed between two MIDI notes, close together for a smooth comp."""
    pc, ivs = chord_tones(name)
    notes = sorted({low + ((pc + iv - low) % 12) for iv in ivs})
    return [m for m in notes if m <= high]


def pad_voicing(name, low, high):
    """Held pad notes; a suspended bar keeps only root, fifth and seventh, which suit both the
    suspension and the chord it resolves to within the bar."""
    if name.endswith("sus4"):
        pc, _ = chord_tones(name)
        return sorted(low + ((pc + iv - low) % 12) for iv in (0, 7, 10))
    return voicing(name, low, high)


def add_sparkles(mix, inst, chords, beats_per_bar, rs, density, octave_low, gain):
    """Little high chimes, like drops ringing on glass, on chord tones at random sixteenths."""
    for bar, name in enumerate(chords):
        pc, ivs = chord_tones(name)
        for step in range(beats_per_bar * 4):
            if rs.rand() < density:
                m = octave_low + ((pc + ivs[rs.randint(len(ivs))] - octave_low) % 12) + 12 * rs.randint(2)
                vel = rs.uniform(0.35, 0.8)
                mix.add(inst.note("chime", m, 0.2, vel), bar * beats_per_bar + step / 4.0,
                        pan=rs.uniform(-0.7, 0.7), gain=gain, reverb=0.7, echo=0.5)


def game_music():
    """Happy City Life: a relaxed F major stroll, 90 BPM, 24 bars (64 s)."""
    bpm, bars = 90, 24
    mix = LoopMix(bpm, bars)
    inst = Instruments(SAMPLE_RATE, 901)
    rs = np.random.RandomState(902)
    spb = 60.0 / bpm
    chords = ["Fmaj7", "Dm7", "Gm7", "C7", "Fmaj7", "Am7", "Bbmaj7", "C7sus4",
              "Bbmaj7", "Am7", "Gm7", "Fmaj7", "Bbmaj7", "Am7", "Gm7", "C7",
              "Dm7", "Am7", "Bbmaj7", "Fmaj7", "Gm7", "Am7", "Bbmaj7", "C7sus4"]
    melody_a = phrase("C5:1 A4:.5 C5:.5 F5:1.5 E5:.5 "
                      "D5:1 C5:.5 A4:.5 F4:2 "
                      "Bb4:1 D5:.5 F5:.5 G5:1.5 F5:.5 "
                      "E5:1 D5:.5 C5:.5 Bb4:1 G4:1 "
                      "A4:.5 C5:.5 F5:1 A5:1 G5:.5 F5:.5 "
                      "E5:1.5 C5:.5 E5:1 G5:1 "
                      "F5:1 D5:.5 Bb4:.5 A4:1 D5:1 "
                      "C5:2 r:1 E5:.5 G5:.5", 8)
    melody_b = phrase("D5:.5 F5:.5 A5:1.5 G5:.5 F5:1 "
                      "E5:1.5 C5:.5 A4:2 "
                      "Bb4:.5 D5:.5 F5:1 E5:.5 F5:.5 G5:1 "
                      "A5:2 r:.5 A5:.5 G5:.5 F5:.5 "
                      "F5:1 D5:1 F5:.5 G5:.5 A5:1 "
                      "G5:1 E5:1 C5:1 E5:1 "
                      "D5:1.5 F5:.5 G5:1 F5:1 "
                      "E5:2 G4:.5 A4:.5 Bb4:.5 C5:.5", 8)
    melody_c = phrase("A4:2 F4:1 A4:1 "
                      "C5:3 E5:1 "
                      "D5:2 C5:1 Bb4:1 "
                      "A4:3 r:1 "
                      "Bb4:2 D5:1 F5:1 "
                      "E5:2 C5:1 A4:1 "
                      "D5:1.5 C5:.5 Bb4:1 A4:1 "
                      "G4:2 A4:.5 Bb4:.5 r:1", 8)
    for b, ln, m in melody_a:
        mix.add(inst.note("vibes", m, ln * spb, 0.9), b, pan=0.1, gain=0.34, reverb=0.35, echo=0.25)
    for b, ln, m in melody_b:
        mix.add(inst.note("vibes", m, ln * spb, 0.9), 32 + b, pan=0.1, gain=0.34, reverb=0.35, echo=0.25)
    for b, ln, m in melody_c:
        mix.add(inst.note("flute", m, ln * spb * 0.96, 0.8), 64 + b, pan=-0.05, gain=0.21, reverb=0.45, echo=0.2)

    for bar, name in enumerate(chords):
        start = bar * 4
        bridge = bar >= 16
        resolve = name == "C7sus4"
        comp = [(0.0, 1.4, 0.75), (1.5, 0.45, 0.5), (2.5, 1.3, 0.6)]
        for off, ln, vel in comp:
            chord = "C7" if resolve and off >= 2 else name
            for m in voicing(chord, 53, 67):
                mix.add(inst.note("epiano", m, ln * spb, vel), start + off, pan=-0.35,
                        gain=0.085 if not bridge else 0.07, reverb=0.35)
        for m in pad_voicing(name, 60, 74):
            mix.add(inst.note("pad", m, 4 * spb, 0.5), start, pan=0.0, gain=0.05 if not bridge else 0.08, reverb=0.6)
        pc, ivs = chord_tones(name)
        root = 36 + (pc - 36) % 12
        if root > 43:
            root -= 12
        fifth = root + 7
        for off, ln, m in [(0, 1.5, root), (1.5, 0.5, root), (2, 1.0, fifth), (3, 0.5, root + 12), (3.5, 0.5, fifth)]:
            mix.add(inst.note("bass", m, ln * spb * 0.9, 0.8), start + off, gain=0.30, reverb=0.05)
        # Soft kit: kick, finger snaps on 2 and 4, brushed eighths; the bridge thins out.
        mix.add(inst.note("kick", 0, 0.4, 0.9), start, gain=0.30, reverb=0.05)
        if not bridge:
            mix.add(inst.note("kick", 0, 0.4, 0.7), start + 2.5, gain=0.26, reverb=0.05)
        for off in (1, 3):
            mix.add(inst.note("snap", 0, 0.16, 0.8), start + off, pan=0.15, gain=0.11 if not bridge else 0.08, reverb=0.5)
        for e in range(8):
            vel = 0.7 if e % 2 else 0.45
            mix.add(inst.note("hat", 0, 0.09, vel), start + e * 0.5, pan=0.4, gain=0.05, reverb=0.2)
    add_sparkles(mix, inst, chords, 4, rs, 0.05, 84, 0.05)
    return mix.render(seed=903)


def title_music():
    """Rainbow Friends: a bright C major tune for the title, 100 BPM, 16 bars (38.4 s)."""
    bpm, bars = 100, 16
    mix = LoopMix(bpm, bars)
    inst = Instruments(SAMPLE_RATE, 801)
    rs = np.random.RandomState(802)
    spb = 60.0 / bpm
    chords = ["C", "G", "Am", "F", "C", "Em", "F", "G",
              "F", "G", "Em", "Am", "Dm7", "G", "Fmaj7", "G7sus4"]
    melody = phrase("E5:.5 G5:.5 C6:1 G5:.5 E5:.5 G5:1 "
                    "D5:.5 G5:.5 B5:1 A5:.5 G5:.5 D5:1 "
                    "C5:.5 E5:.5 A5:1 G5:.5 E5:.5 C5:1 "
                    "F5:1 E5:.5 D5:.5 C5:1.5 r:.5 "
                    "E5:.5 G5:.5 C6:1 D6:.5 C6:.5 G5:1 "
                    "B5:1 G5:.5 E5:.5 B4:1 E5:1 "
                    "A5:1 F5:.5 A5:.5 C6:1 A5:1 "
                    "G5:2 r:1 B4:.5 D5:.5 "
                    "C5:.5 F5:.5 A5:1.5 G5:.5 F5:1 "
                    "D5:.5 G5:.5 B5:1.5 A5:.5 G5:1 "
                    "E5:.5 G5:.5 B5:1 C6:.5 B5:.5 G5:1 "
                    "A5:2 E5:1 C5:1 "
                    "D5:.5 F5:.5 A5:1 C6:1 A5:1 "
                    "B5:1 A5:.5 G5:.5 D5:1 G5:1 "
                    "A5:1.5 G5:.5 E5:1 C5:1 "
                    "D5:2 r:.5 G4:.5 B4:.5 D5:.5", 16)
    for b, ln, m in melody:
        mix.add(inst.note("marimba", m, ln * spb, 0.9), b, pan=0.05, gain=0.36, reverb=0.3, echo=0.22)
        # A quiet vibraphone an octave down thickens the tune.
        mix.add(inst.note("vibes", m - 12, ln * spb, 0.6), b, pan=-0.1, gain=0.10, reverb=0.4)
    arp_order = [0, 1, 2, 3, 2, 1, 2, 3]
    for bar, name in enumerate(chords):
        start = bar * 4
        chord = "G7" if name == "G7sus4" else name
        tones = voicing(name, 55, 72)
        while len(tones) < 4:
            tones.append(tones[len(tones) - 3] + 12)
        for e, idx in enumerate(arp_order):
            ch_tones = voicing(chord, 55, 72) if e >= 4 else tones
            while len(ch_tones) < 4:
                ch_tones.append(ch_tones[len(ch_tones) - 3] + 12)
            vel = 0.8 if e % 2 == 0 else 0.6
            mix.add(inst.note("pluck", ch_tones[idx], 0.5 * spb, vel), start + e * 0.5, pan=0.4, gain=0.12, reverb=0.35)
        for m in pad_voicing(name, 60, 76):
            mix.add(inst.note("pad", m, 4 * spb, 0.5), start, gain=0.05, reverb=0.6)
        pc, ivs = chord_tones(name)
        root = 36 + (pc - 36) % 12
        if root > 43:
            root -= 12
        for off, ln, m in [(0, 1.0, root), (1.5, 0.5, root), (2, 1.0, root + 7), (3, 0.5, root + 12), (3.5, 0.5, root + 7)]:
            mix.add(inst.note("bass", m, ln * spb * 0.85, 0.85), start + off, gain=0.30, reverb=0.05)
        for off in (0, 2):
            mix.add(inst.note("kick", 0, 0.4, 0.9), start + off, gain=0.28, reverb=0.05)
        for off in (1, 3):
            mix.add(inst.note("snap", 0, 0.16, 0.9), start + off, pan=-0.15, gain=0.12, reverb=0.5)
        for s in range(16):
            vel = (0.8, 0.35, 0.55, 0.35)[s % 4]
            mix.add(inst.note("shaker", 0, 0.08, vel), start + s * 0.25, pan=0.5, gain=0.07, reverb=0.2)
    add_sparkles(mix, inst, chords, 4, rs, 0.06, 84, 0.05)
    return mix.render(seed=803, reverb_seconds=1.8)


def decide_sound():
    """A bright two-note rising chime."""
    sr = SAMPLE_RATE
    n = int(0.42 * sr)
    t = np.arange(n) / sr
    out = np.zeros(n)
    for start, m in ((0.0, midi("E6")), (0.075, midi("B6"))):
        tt = t - start
        on = tt >= 0
        tt = np.maximum(tt, 0)
        f = freq(m)
        tone = np.sin(2 * np.pi * f * tt) + 0.35 * np.sin(2 * np.pi * 2 * f * tt) * np.exp(-tt * 18)
        tone += 0.15 * np.sin(2 * np.pi * 2.76 * f * tt) * np.exp(-tt * 30)
        out += on * tone * np.exp(-tt * 9.0) * np.clip(tt / 0.0015, 0, 1)
    out *= np.clip((0.42 - t) / 0.05, 0, 1)  # reach silence before the clip ends
    return out / np.max(np.abs(out)) * 0.8


def cursor_sound():
    """A short soft blip that drops a little in pitch."""
    sr = SAMPLE_RATE
    n = int(0.11 * sr)
    t = np.arange(n) / sr
    f = 620.0 + 260.0 * np.exp(-t * 60.0)
    phase = 2 * np.pi * np.cumsum(f) / sr
    sig = np.sin(phase) + 0.2 * np.sin(2 * phase)
    env = np.clip(t / 0.002, 0, 1) * np.exp(-t * 38.0) * np.clip((0.11 - t) / 0.02, 0, 1)
    out = sig * env
    return out / np.max(np.abs(out)) * 0.6


# ----------------------------------------------------------------------------
# Output
# ----------------------------------------------------------------------------

def write_wav(path, samples):
    """samples: (channels, n) or (n,) floats in -1..1, written as 16-bit PCM."""
    data = np.atleast_2d(samples)
    pcm = np.clip(np.round(data.T * 32767.0), -32768, 32767).astype("<i2")
    with wave.open(str(path), "wb") as wf:
        wf.setnchannels(data.shape[0])
        wf.setsampwidth(2)
        wf.setframerate(SAMPLE_RATE)
        wf.writeframes(pcm.tobytes())


def encode_mp3(samples, dest, kbps):
    """Encode through LAME with fixed settings; its Info header carries the delay and padding,
    so a gapless decoder returns exactly the samples given here."""
    lame = shutil.which("lame")
    if not lame:
        sys.exit("make_assets: the 'lame' command is needed (Debian package: lame)")
    channels = np.atleast_2d(samples).shape[0]
    with tempfile.TemporaryDirectory() as tmp:
        wav = Path(tmp) / "in.wav"
        write_wav(wav, samples)
        mode = "m" if channels == 1 else "j"
        subprocess.run([lame, "--quiet", "--cbr", "-b", str(kbps), "-q", "2", "-m", mode,
                        "--resample", "44.1", "--noreplaygain", str(wav), str(dest)], check=True)


def save_png(arr, dest):
    Image.fromarray(arr).save(dest, format="PNG", optimize=True)


def write_icon_include(rgba, dest):
    flat = rgba.reshape(-1)
    lines = ["// Window icon: a red bucket filled with blue water, 48 x 48 RGBA, written by tools/make_assets.py.",
             "static const unsigned char kWindowIconRGBA[48 * 48 * 4] = {"]
    for i in range(0, len(flat), 16):
        lines.append("    " + ", ".join(str(int(v)) for v in flat[i:i + 16]) + ",")
    lines.append("};")
    dest.write_text("\n".join(lines) + "\n", encoding="ascii")


def out_path(rel):
    p = ROOT / rel
    p.parent.mkdir(parents=True, exist_ok=True)
    return p


def main():
    steps = [
        (TITLE_PICTURE, lambda p: Image.fromarray(make_title()).save(p, format="JPEG", quality=90,
                                                                     subsampling=0, optimize=True)),
        (BACKGROUND_PICTURE, lambda p: save_png(make_background(), p)),
        (BUCKET_PICTURE, lambda p: save_png(make_bucket(), p)),
        (RAINDROP_PICTURE, lambda p: save_png(make_raindrop(), p)),
        (WATER_PICTURE, lambda p: save_png(make_water(), p)),
        (DECIDE_SOUND, lambda p: encode_mp3(decide_sound(), p, 128)),
        (CURSOR_SOUND, lambda p: encode_mp3(cursor_sound(), p, 128)),
        (TITLE_MUSIC, lambda p: encode_mp3(title_music(), p, 112)),
        (GAME_MUSIC, lambda p: encode_mp3(game_music(), p, 112)),
    ]
    for rel, build in steps:
        build(out_path(rel))
        print("wrote %-40s %8d bytes" % (rel, out_path(rel).stat().st_size))
    icon = make_icon()
    save_png(icon, out_path(ICON_PNG))
    print("wrote %-40s %8d bytes" % (ICON_PNG, out_path(ICON_PNG).stat().st_size))
    write_icon_include(icon, out_path(ICON_INCLUDE))
    print("wrote %-40s %8d bytes" % (ICON_INCLUDE, out_path(ICON_INCLUDE).stat().st_size))


if __name__ == "__main__":
    main()
