#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""records_other_build.py OTHER_REPLAY LINUX_REPLAY SOURCE_DIR [--windows-paths]
[--other-prefix CMD] -- the records of another system's build: two rounds
played by its replay driver keep the same records file, backup and replays,
byte for byte, as the Linux build keeps; each build verifies the other's
replay with the same answer; a damaged records file is set aside and the
backup read, as on Linux. For the Windows build OTHER_REPLAY is a program
path that runs the .exe under Wine (tests/windows/wine-program.sh) and
--windows-paths hands it Z: paths; for the page's build it is
pluviota-replay.js with --other-prefix node."""
import os
import shlex
import subprocess
import sys
import tempfile

OTHER, LINUX, SOURCE = [os.path.abspath(a) for a in sys.argv[1:4]]
WINDOWS_PATHS = "--windows-paths" in sys.argv[4:]
PREFIX = shlex.split(sys.argv[sys.argv.index("--other-prefix") + 1]) if "--other-prefix" in sys.argv[4:] else []
ROUND = os.path.join(SOURCE, "tests/replay/torrential_round.keys")
ENV = dict(os.environ, SOURCE_DATE_EPOCH="1765800000")
FILES = ["best-torrential.pluvrep", "last.pluvrep", "last.pluvrep.bak", "records.txt", "records.txt.bak"]
failures = []


def check(ok, what):
    print(("ok: " if ok else "FAIL: ") + what)
    if not ok:
        failures.append(what)


def other_path(path):
    if not WINDOWS_PATHS:
        return os.path.abspath(path)
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def run(program, *args):
    prefix = PREFIX if program == OTHER else []
    r = subprocess.run(prefix + [program] + list(args), cwd=SOURCE, env=ENV, capture_output=True, timeout=600)
    return r.returncode, r.stdout.decode(errors="replace"), r.stderr.decode(errors="replace")


def contents(folder):
    out = {}
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), "rb") as fh:
            out[name] = fh.read()
    return out


with tempfile.TemporaryDirectory(prefix="pluviota-records-builds-") as tmp:
    on_other, on_linux = os.path.join(tmp, "other"), os.path.join(tmp, "linux")
    for n in range(2):
        code, out, err = run(OTHER, "--records", other_path(on_other), "--keys", other_path(ROUND))
        check(code == 0 and err == "", "other build, round %d: exit %d, stderr %r" % (n + 1, code, err))
        code, out, err = run(LINUX, "--records", on_linux, "--keys", ROUND)
        check(code == 0 and err == "", "Linux round %d: exit %d, stderr %r" % (n + 1, code, err))
    other, linux = contents(on_other), contents(on_linux)
    check(sorted(other) == FILES, "the other build keeps %r" % sorted(other))
    check(other == linux, "the same files, byte for byte, as the Linux build: %r" %
          [n for n in FILES if other.get(n) != linux.get(n)])
    check(other.get("records.txt", b"").startswith(b"PLUVIOTA RECORDS 1\n") and
          b"\ntorrential 685 2025-12-15 2\n" in other.get("records.txt", b""),
          "records.txt: %r" % other.get("records.txt"))
    check(b"\ntorrential 685 2025-12-15 1\n" in other.get("records.txt.bak", b""),
          "records.txt.bak holds the first round alone: %r" % other.get("records.txt.bak"))

    # The replay the Linux build made, verified by both builds: the same
    # file, the same round, the same answer.
    replay = os.path.join(on_linux, "best-torrential.pluvrep")
    o = run(OTHER, "--verify", other_path(replay))
    l = run(LINUX, "--verify", replay)
    check(l[0] == 0 and "685 frames (11.42 s) verified" in l[1] and "it matches" in l[1],
          "Linux --verify: %r" % (l,))
    check(o[0] == l[0] and o[1] == l[1] and o[2] == "", "the other build's --verify answers as Linux: %r" % (o,))

    # A damaged records file: set aside byte for byte, the backup read, said
    # in one line; the round then counted on top of the backup's one.
    damaged = os.path.join(on_other, "records.txt")
    with open(damaged, "wb") as fh:
        fh.write(other["records.txt"][:40])
    code, out, err = run(OTHER, "--records", other_path(on_other), "--keys", other_path(ROUND))
    lines = err.splitlines()
    check(code == 0 and len(lines) == 1 and "records.txt: cut short; kept aside as records.txt.damaged; "
          "read from its backup records.txt.bak" in lines[0], "damaged records file: %d %r" % (code, err))
    after = contents(on_other)
    check(after.get("records.txt.damaged") == other["records.txt"][:40], "the damaged file kept as it was")
    check(b"\ntorrential 685 2025-12-15 2\n" in after.get("records.txt", b""),
          "the round counted on top of the backup: %r" % after.get("records.txt"))
    check(not [n for n in after if ".new-" in n], "no temporary file left: %r" % sorted(after))

if failures:
    print("%d FAILED" % len(failures))
    sys.exit(1)
print("records of the other build: all passed")
