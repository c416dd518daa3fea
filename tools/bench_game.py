#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""bench_game.py -- the whole game's figures, each beside its floor: the
replay driver playing ten torrential rounds, the real window's pacing and
processor use under Xvfb, start-up time and peak memory.

usage: bench_game.py BUILD_DIR      (run from the repository root)
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build"
REPLAY = os.path.join(BUILD, "pluviota-replay")
TIMED = os.path.join(BUILD, "bench", "pluviota-timed")
BENCH = os.path.join(BUILD, "bench", "pluviota-bench")
VERIFY_BENCH = os.path.join(BUILD, "bench", "pluviota-verify-bench")
rows = []


def row(name, value, floor, ratio, note=""):
    rows.append((name, value, floor, ratio, note))


def memcpy_floor_ns():
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        subprocess.run([BENCH, "--benchmark_filter=^BM_Memcpy800x600$", "--benchmark_repetitions=5",
                        "--benchmark_out=" + out.name, "--benchmark_out_format=json"],
                       capture_output=True, check=True)
        runs = json.load(open(out.name))["benchmarks"]
    return min(r["real_time"] for r in runs if r.get("run_type") == "iteration")


def ten_rounds_script():
    lines = ["5 -", "1 E", "40 -"]          # title, GAME START, countdown and loading
    for round_ in range(10):
        lines += ["1 U", "1 -", "1 E", "35 -",  # TORRENTIAL RAIN (up wraps to it)
                  "1 R", "2400 -",              # the round runs to its 50th miss
                  "1 E", "40 -"]                # RETURN TO TITLE, the title loads again
        if round_ < 9:
            lines += ["1 E", "40 -"]            # GAME START again
    lines += ["1 D", "1 -", "1 E", "40 -"]      # EXIT GAME
    return "\n".join(lines) + "\n"


def run_timed(args, cwd=".", env=None, stdin=None):
    start = time.perf_counter()
    proc = subprocess.Popen(args, cwd=cwd, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    out, err = proc.communicate(stdin)
    wall = time.perf_counter() - start
    return proc.returncode, wall, out, err


def child_peak_rss(args, cwd=".", stdin=None):
    """Peak resident size of one run, from a fresh process accounting."""
    pid = os.fork()
    if pid == 0:
        os.chdir(cwd)
        if stdin is not None:
            r, w = os.pipe()
            os.write(w, stdin)
            os.close(w)
            os.dup2(r, 0)
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, 1)
        os.dup2(devnull, 2)
        os.execv(args[0], args)
    _, status, usage = os.wait4(pid, 0)
    return usage.ru_maxrss * 1024, usage.ru_utime + usage.ru_stime


def whole_game(floor_ns):
    script = ten_rounds_script().encode()
    best = None
    for _ in range(3):
        start = time.perf_counter()
        rss, cpu = child_peak_rss([os.path.abspath(REPLAY), "--keys", "-"], stdin=script)
        wall = time.perf_counter() - start
        best = wall if best is None or wall < best else best
    passes = sum(int(l.split()[0]) for l in ten_rounds_script().splitlines())
    per_pass_ns = best / passes * 1e9
    row("replay: 10 torrential rounds", "%d passes/s" % (passes / best), "5000 passes/s",
        "%.2f" % (5000 / (passes / best)), "%d passes in %.2f s (best of 3), target ratio <= 1" % (passes, best))
    row("replay: average pass", "%.0f ns" % per_pass_ns, "memcpy %.0f ns" % floor_ns,
        "%.2f" % (per_pass_ns / floor_ns), "whole pass incl. loading and decoding")
    row("memory: peak resident, 10 rounds", "%.1f MB" % (rss / 1e6), "64 MB", "%.2f" % (rss / 64e6),
        "replay driver, headless")
    return rss


def memory_parts():
    empty = tempfile.mkdtemp(prefix="pluviota-bench-")
    bare, _ = child_peak_rss([os.path.abspath(REPLAY), "--frames", "1"], cwd=empty)
    shutil.rmtree(empty)
    row("memory: process, SDL, font, no assets", "%.1f MB" % (bare / 1e6), "", "", "replay --frames 1 in an empty folder")
    sizes = {
        "title music (38.4 s)": 1693440 * 4, "game music (64.0 s)": 2822400 * 4,
        "title picture": 800 * 600 * 4, "background": 800 * 600 * 4, "water": 800 * 200 * 4,
    }
    for name, size in sizes.items():
        row("memory: decoded " + name, "%.1f MB" % (size / 1e6), "", "", "16-bit stereo / 32-bit pixels")


def window():
    if not shutil.which("Xvfb"):
        row("window pacing", "skipped", "", "", "no Xvfb")
        return
    runtime = tempfile.mkdtemp(prefix="pluviota-bench-")
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    display = ":" + xvfb.stdout.readline().decode().strip()
    env = dict(os.environ, DISPLAY=display, XDG_RUNTIME_DIR=runtime, SDL_AUDIODRIVER="dummy")
    try:
        code, wall, _, err = run_timed([TIMED, "600"], env=env)
        m = re.search(r"(\d+) passes in ([0-9.]+) s, ([0-9.]+)% of one core", err.decode())
        if m:
            seconds, cpu = float(m.group(2)), float(m.group(3))
            row("window: 600 passes", "%.3f s" % seconds, "10.000 s", "%.4f" % (seconds / 10.0),
                "goal within 1%% (%.2f%% off)" % (abs(seconds - 10.0) * 10))
            row("window: processor while running", "%.1f%% of a core" % cpu, "10%", "%.2f" % (cpu / 10.0),
                "title screen, Xvfb, getrusage over the 600 passes")
        else:
            row("window pacing", "failed", "", "", err.decode()[-200:])
        starts = [first_menu_frame_seconds([TIMED, "4"], env) for _ in range(5)]
        starts = [t for t in starts if t is not None]
        if starts:
            row("start-up, window: exec to first menu frame", "%.0f ms" % (min(starts) * 1000), "250 ms",
                "%.2f" % (min(starts) / 0.25), "best of 5; includes 4 paced frames (67 ms)")
    finally:
        xvfb.kill()
        shutil.rmtree(runtime)


def first_menu_frame_seconds(args, env):
    """From exec until the game reports, on stderr, that it is presenting
    pass 5 (the first title menu frame is pass 4's picture); shutdown is
    not counted."""
    start = time.perf_counter()
    proc = subprocess.Popen(args, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE)
    seen = None
    for line in proc.stderr:
        if b"passes in" in line:
            seen = time.perf_counter() - start
            break
    proc.stderr.read()
    proc.wait()
    return seen


def headless_startup():
    times = [first_menu_frame_seconds([TIMED, "--headless", "4"], dict(os.environ)) for _ in range(5)]
    times = [t for t in times if t is not None]
    if not times:
        row("start-up, headless", "failed", "", "", "")
        return
    row("start-up, headless: exec to first menu frame", "%.0f ms" % (min(times) * 1000), "250 ms",
        "%.2f" % (min(times) / 0.25), "best of 5; shutdown not counted")


def verify():
    """Replays verified: one process for one replay, as pluviota-replay --verify
    runs, and many in one process (pluviota-verify-bench)."""
    folder = tempfile.mkdtemp(prefix="pluviota-bench-verify-")
    try:
        subprocess.run([REPLAY, "--records", folder, "--keys", "tests/replay/torrential_round.keys"],
                       capture_output=True, check=True)
        replay = os.path.join(folder, "best-torrential.pluvrep")
        walls, cpus = [], []
        for _ in range(10):
            before = os.times()
            code, wall, out, err = run_timed([REPLAY, "--verify", replay])
            after = os.times()
            if code != 0:
                row("verify, one process", "failed", "", "", err.decode()[-200:])
                return
            walls.append(wall)
            cpus.append(after.children_user + after.children_system - before.children_user - before.children_system)
        cpus.sort()
        row("verify, one process: a torrential replay", "%.0f ms" % (min(walls) * 1000), "", "",
            "757 passes; processor %.0f ms (median of 10), start-up and decoding included" % (cpus[5] * 1000))
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        p = subprocess.run([VERIFY_BENCH, "--benchmark_repetitions=3", "--benchmark_out=" + out.name,
                            "--benchmark_out_format=json"], capture_output=True)
        if p.returncode != 0:
            row("verify, in one process", "failed", "", "", p.stderr.decode()[-200:])
            return
        runs = [r for r in json.load(open(out.name))["benchmarks"] if r.get("run_type") == "iteration"]
    best = {}
    for r in runs:
        name = r["label"].split(",")[0]
        if name not in best or r["replays/core-s"] > best[name]["replays/core-s"]:
            best[name] = r
    for name, r in sorted(best.items(), key=lambda item: item[1]["logic passes/s"]):
        row("verify, in one process: " + r["label"], "%.0f replays/core-s" % r["replays/core-s"], "", "",
            "%.0f passes/core-s, decoding included" % r["passes/core-s"])
    logic = min(r["logic passes/s"] for r in best.values())
    row("verify: game logic without drawing", "%.0f passes/s" % logic, "100000 passes/s",
        "%.2f" % (100000 / logic), "the game's thread alone, loading left out (slowest of the three)")


def main():
    floor = memcpy_floor_ns()
    whole_game(floor)
    memory_parts()
    headless_startup()
    verify()
    window()
    print()
    print("%-46s | %-18s | %-16s | %-6s | %s" % ("figure", "measured", "floor / goal", "ratio", "note"))
    print("-" * 130)
    for name, value, fl, ratio, note in rows:
        print("%-46s | %-18s | %-16s | %-6s | %s" % (name, value, fl, ratio, note))


main()
