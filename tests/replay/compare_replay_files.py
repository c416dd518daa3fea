#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The game with records on two builds of the replay driver: the same
sessions keep the same records and replay files, and every replay file is
verified the same, byte for byte.

usage: compare_replay_files.py REFERENCE OTHER [--other-prefix CMD]

REFERENCE and OTHER are replay driver programs (the Linux build and another
system's, or two builds of one system). --other-prefix runs OTHER through a
command, for example tests/windows/wine-program.sh or "node".

1. Each key script of tests/replay/records runs on both with --records into
   a fresh folder of its own, --trace and a picture every 97th pass, in the
   game's own folder: exit codes, traces, pictures, records.txt and every
   replay file kept must be the same bytes. The reference run's facts are
   checked as the replay tests check them (its rounds, its records, --verify
   of each replay kept against its trace, watching).
2. Every replay file the reference kept, and damaged copies of one (cut
   short, a byte changed, a false claim under a good checksum, keys that make
   the game go astray), are verified by both: exit code and output the same.
Exit code 0 when everything matches, 1 otherwise.
"""

import filecmp
import json
import os
import shlex
import shutil
import struct
import sys
import tempfile
import zlib

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, HERE)

import fixtures  # noqa: E402
import records_sessions as rs  # noqa: E402

SHOT_EVERY = 97


class Checks:
    def __init__(self):
        self.count = 0
        self.failures = 0

    def check(self, ok, what):
        self.count += 1
        if not ok:
            self.failures += 1
            print("FAIL: " + what, flush=True)
        return ok

    def equal(self, actual, expected, what):
        return self.check(actual == expected, "%s: got %r, expected %r" % (what, actual, expected))


def with_crc(body):
    return body + struct.pack("<I", zlib.crc32(body))


def damaged_copies(data):
    """{name: bytes} of one good replay file, each damaged in one way."""
    body = data[:-4]
    claimed = struct.unpack_from("<I", body, 24)[0]
    false_claim = bytearray(body)
    struct.pack_into("<I", false_claim, 24, claimed + 1)
    # The first run of passes that press the decide key (GAME START) gets
    # the down key instead: the session never plays the round it names.
    astray = bytearray(body)
    at, end = 36, 36 + struct.unpack_from("<I", body, 32)[0]
    while at < end:
        if astray[at] & 16:
            astray[at] = (astray[at] & ~31) | 2
            break
        while astray[at] & 0x80:
            at += 1
        at += 1
    cut = data[:len(data) // 2]
    flipped = bytearray(data)
    flipped[len(data) // 2] ^= 0x40
    return {
        "cut-short": bytes(cut),
        "byte-changed": bytes(flipped),
        "false-claim": with_crc(bytes(false_claim)),
        "astray": with_crc(bytes(astray)),
    }


def own_lines(p):
    """What a --verify run said: its standard output, and its own lines on
    standard error (Wine adds lines of its own there)."""
    err = [l for l in p.stderr.decode("utf-8", "replace").splitlines() if l.startswith("pluviota-replay:")]
    # The path differs by build only in its spelling; the reason is what counts.
    err = [l.split(": ", 2)[-1] for l in err]
    return p.stdout.decode("utf-8", "replace").splitlines() + err


def differences(a, b):
    """What differs between two runs' (code, trace, folder, shots folder)."""
    (code_a, trace_a, data_a, shots_a), (code_b, trace_b, data_b, shots_b) = a, b
    problems = []
    if code_a != code_b:
        problems.append("exit code %d and %d" % (code_a, code_b))
    if trace_a != trace_b:
        la, lb = trace_a.splitlines(), trace_b.splitlines()
        first = next((n for n, (x, y) in enumerate(zip(la, lb)) if x != y), min(len(la), len(lb)))
        problems.append("traces differ from line %d (%d and %d lines)" % (first + 1, len(la), len(lb)))
    for folder_a, folder_b, what in ((data_a, data_b, "kept file"), (shots_a, shots_b, "picture")):
        names_a, names_b = sorted(os.listdir(folder_a)), sorted(os.listdir(folder_b))
        if names_a != names_b:
            problems.append("%ss differ: %s and %s" % (what, names_a, names_b))
            continue
        for n in names_a:
            if not filecmp.cmp(os.path.join(folder_a, n), os.path.join(folder_b, n), shallow=False):
                problems.append("%s %s differs" % (what, n))
    return problems


def main(argv):
    args = argv[1:]
    if len(args) < 2:
        sys.stderr.write(__doc__)
        return 2
    reference = [os.path.abspath(args[0])]
    other = [os.path.abspath(args[1])]
    i = 2
    while i < len(args):
        if args[i] == "--other-prefix" and i + 1 < len(args):
            other = shlex.split(args[i + 1]) + other
            i += 2
        else:
            sys.stderr.write("unknown argument: %s\n" % args[i])
            return 2

    checks = Checks()
    tmp = tempfile.mkdtemp(prefix="pluviota-compare-records-")
    try:
        kept = []
        for script in rs.SCRIPTS:
            passes = script.end
            wanted = set(range(SHOT_EVERY, passes + 1, SHOT_EVERY)) | set(rs.shot_passes(script))
            runs = []
            for side, command in (("reference", reference), ("other", other)):
                base = os.path.join(tmp, script.name, side)
                data, shots = os.path.join(base, "data"), os.path.join(base, "shots")
                os.makedirs(data)
                os.makedirs(shots)
                shot_args = []
                for k in sorted(wanted):
                    shot_args += ["--shot", "%d=%s" % (k, os.path.join(shots, "%05d.png" % k))]
                p = rs.run_driver(command, ["--records", data, "--keys", script.path, "--trace"] + shot_args, ROOT)
                runs.append((p.returncode, p.stdout, data, shots))
            problems = differences(*runs)
            checks.check(not problems, "%s: %s" % (script.name, "; ".join(problems)))
            print("%s: %d lines, %d pictures, kept %s: %s" % (
                script.name, len(runs[0][1].splitlines()), len(os.listdir(runs[0][3])),
                " ".join(sorted(os.listdir(runs[0][2]))), "DIFFERENT" if problems else "the same"), flush=True)
            # The reference run's own facts, its replays verified by itself.
            code, trace, data, shots = runs[0]
            lines = [json.loads(l) for l in trace.decode("utf-8").splitlines()]
            pictures = {k: fixtures.read_png(os.path.join(shots, "%05d.png" % k)) for k in rs.shot_passes(script)}
            rs.check_run(checks, script.name, script, code, lines, data, pictures, reference, ROOT)
            kept += [os.path.join(data, n) for n in sorted(os.listdir(data)) if n.endswith(".pluvrep")]
        # Every replay kept, and damaged ones, verified by both builds.
        damaged_dir = os.path.join(tmp, "damaged")
        os.makedirs(damaged_dir)
        with open(kept[0], "rb") as f:
            for name, data in damaged_copies(f.read()).items():
                path = os.path.join(damaged_dir, name + ".pluvrep")
                with open(path, "wb") as out:
                    out.write(data)
                kept.append(path)
        for path in kept:
            a = rs.run_driver(reference, ["--verify", path], ROOT)
            b = rs.run_driver(other, ["--verify", path], ROOT)
            name = os.path.relpath(path, tmp)
            said_a, said_b = own_lines(a), own_lines(b)
            same = (a.returncode, said_a) == (b.returncode, said_b)
            checks.check(same, "--verify %s: %d %r and %d %r" % (name, a.returncode, said_a, b.returncode, said_b))
            good = "damaged" not in name
            checks.check((a.returncode == 0) == good, "--verify %s: exit code %d" % (name, a.returncode))
            print("--verify %s: exit code %d, %s: %s" % (name, a.returncode, " / ".join(said_a),
                                                         "the same" if same else "DIFFERENT"), flush=True)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    print("%d checks, %d failed" % (checks.count, checks.failures))
    return 1 if checks.failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
