#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Decodes the two looping music tracks and fails if a loop is too short or long or clicks at its seam.
"""For each track: decode with `lame --decode`, then compare the jump from the last decoded
sample back to the first with the 99.9th percentile of the track's own sample-to-sample steps.
A seam louder than almost every ordinary step would be heard as a click on every loop.

Run from anywhere:  /usr/bin/python3 tools/check_loops.py
"""

import os
import sys

try:
    import numpy as np
except ImportError:
    # A private interpreter earlier on PATH may lack numpy; the Debian one has it.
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
TRACKS = ["素材/タイトル/Rainbow_Friends.mp3", "素材/ゲーム/Happy_City_Life.mp3"]
MIN_SECONDS, MAX_SECONDS = 30.0, 90.0
EDGE_SECONDS = 0.05  # window at each end that must not be silent


def decode(mp3, lame):
    with tempfile.TemporaryDirectory() as tmp:
        wav_path = Path(tmp) / "out.wav"
        subprocess.run([lame, "--quiet", "--decode", str(mp3), str(wav_path)], check=True)
        with wave.open(str(wav_path), "rb") as wf:
            if wf.getsampwidth() != 2:
                raise ValueError("expected 16-bit output from the decoder")
            rate = wf.getframerate()
            channels = wf.getnchannels()
            data = np.frombuffer(wf.readframes(wf.getnframes()), dtype="<i2")
    return rate, data.reshape(-1, channels).astype(np.int32)


def check(rel, lame):
    """Returns a list of problems found in one track (empty when it loops cleanly)."""
    path = ROOT / rel
    if not path.exists():
        print("%s: missing" % rel)
        return ["missing"]
    rate, x = decode(path, lame)
    n = len(x)
    seconds = n / rate
    steps = np.abs(np.diff(x, axis=0))
    p999 = np.percentile(steps, 99.9, axis=0)
    jump = np.abs(x[0] - x[-1])
    edge = max(1, int(EDGE_SECONDS * rate))
    head_peak = int(np.max(np.abs(x[:edge])))
    tail_peak = int(np.max(np.abs(x[-edge:])))
    print("%s" % rel)
    print("  decoded: %d frames, %d channel(s), %d Hz = %.3f s" % (n, x.shape[1], rate, seconds))
    for ch in range(x.shape[1]):
        print("  channel %d: loop jump |x[0]-x[N-1]| = %d, 99.9th percentile of steps = %.1f, median step = %.1f"
              % (ch, jump[ch], p999[ch], np.median(steps[:, ch])))
    print("  peak in first/last %d ms: %d / %d" % (EDGE_SECONDS * 1000, head_peak, tail_peak))
    problems = []
    if not MIN_SECONDS <= seconds <= MAX_SECONDS:
        problems.append("length %.3f s outside %.0f-%.0f s" % (seconds, MIN_SECONDS, MAX_SECONDS))
    for ch in range(x.shape[1]):
        if jump[ch] > p999[ch]:
            problems.append("channel %d seam jump %d exceeds %.1f" % (ch, jump[ch], p999[ch]))
    # A gap of encoder padding would show as near-silence at one end of the loop.
    if head_peak < 64 or tail_peak < 64:
        problems.append("near-silent edge: the loop would gap")
    return problems


def main():
    lame = shutil.which("lame")
    if not lame:
        sys.exit("check_loops: the 'lame' command is needed (Debian package: lame)")
    failed = False
    for rel in TRACKS:
        problems = check(rel, lame)
        for p in problems:
            print("  FAIL: " + p)
        if problems:
            failed = True
        else:
            print("  ok")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
