#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Replays the same sessions with two builds of the replay driver and compares
their traces and pictures byte for byte.

usage: compare_builds.py REFERENCE OTHER [--other-prefix CMD] [--quick]

REFERENCE and OTHER are replay driver programs (two builds of the same
source: before and after a change, or the Linux build and another system's).
--other-prefix runs OTHER through a command, for example "wine" or "node".
Every key script of tests/replay and the random sessions of the model tests
run in three folders -- the game's own 素材/, small fixture assets, and some
missing or damaged ones -- with --trace and a picture every 97th pass.
Exit code 0 when every output matches, 1 otherwise.
"""

import filecmp
import os
import shlex
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "model"))

import run_replay_tests as rt  # noqa: E402

SHOT_EVERY = 97


def script_passes(path):
    with open(path, encoding="utf-8") as f:
        return len(rt.script_keys(path))


def run(command, args, cwd, out_dir):
    """Runs one driver; returns (exit code, trace bytes, [shot files])."""
    os.makedirs(out_dir)
    p = subprocess.run(command + args(out_dir), cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       timeout=900)
    return p.returncode, p.stdout, sorted(os.listdir(out_dir))


def main(argv):
    args = argv[1:]
    if len(args) < 2:
        sys.stderr.write(__doc__)
        return 2
    reference = [os.path.abspath(args[0])]
    other = [os.path.abspath(args[1])]
    quick = False
    i = 2
    while i < len(args):
        if args[i] == "--other-prefix" and i + 1 < len(args):
            other = shlex.split(args[i + 1]) + other
            i += 2
        elif args[i] == "--quick":
            quick = True
            i += 1
        else:
            sys.stderr.write("unknown argument: %s\n" % args[i])
            return 2

    tmp = tempfile.mkdtemp(prefix="pluviota-compare-")
    failures = 0
    compared = 0
    try:
        dirs = [("assets", ROOT)] + [(d.name, d.path) for d in rt.make_asset_dirs(os.path.join(tmp, "dirs"))]
        scripts = sorted(os.path.join(HERE, n) for n in os.listdir(HERE) if n.endswith(".keys"))
        seeds = rt.RANDOM_SEEDS[:1] if quick else rt.RANDOM_SEEDS
        for seed in seeds:
            path = os.path.join(tmp, "random-%d.keys" % seed)
            with open(path, "w", encoding="utf-8") as f:
                f.write(rt.RandomPlayer(seed, rt.RANDOM_PASSES).script())
            scripts.append(path)
        for script in scripts:
            passes = script_passes(script)
            for dir_name, cwd in dirs:
                name = "%s [%s]" % (os.path.basename(script), dir_name)
                results = []
                for side, command in (("a", reference), ("b", other)):
                    out_dir = os.path.join(tmp, "out", name.replace(" ", "_"), side)

                    def driver_args(out, script=script, passes=passes):
                        shots = []
                        for k in range(SHOT_EVERY, passes + 1, SHOT_EVERY):
                            shots += ["--shot", "%d=%s" % (k, os.path.join(out, "%05d.png" % k))]
                        return ["--keys", script, "--trace"] + shots

                    results.append((out_dir,) + run(command, driver_args, cwd, out_dir))
                (dir_a, code_a, trace_a, shots_a), (dir_b, code_b, trace_b, shots_b) = results
                problems = []
                if code_a != code_b:
                    problems.append("exit code %d and %d" % (code_a, code_b))
                if trace_a != trace_b:
                    lines_a, lines_b = trace_a.splitlines(), trace_b.splitlines()
                    first = next((n for n, (x, y) in enumerate(zip(lines_a, lines_b)) if x != y),
                                 min(len(lines_a), len(lines_b)))
                    problems.append("traces differ from line %d (%d and %d lines)" % (
                        first + 1, len(lines_a), len(lines_b)))
                if shots_a != shots_b:
                    problems.append("different pictures written: %d and %d" % (len(shots_a), len(shots_b)))
                else:
                    for shot in shots_a:
                        if not filecmp.cmp(os.path.join(dir_a, shot), os.path.join(dir_b, shot), shallow=False):
                            problems.append("picture %s differs" % shot)
                            break
                compared += 1
                status = "ok" if not problems else "DIFFERENT: " + "; ".join(problems)
                print("%s: %d lines, %d pictures: %s" % (name, len(trace_a.splitlines()), len(shots_a), status),
                      flush=True)
                failures += bool(problems)
                shutil.rmtree(os.path.join(tmp, "out"), ignore_errors=True)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    print("%d passed, %d failed" % (compared - failures, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
