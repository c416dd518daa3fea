#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""records_test.py WINDOWS_REPLAY LINUX_REPLAY SOURCE_DIR -- the records under
Windows: two rounds played by pluviota-replay.exe keep the same records
file, backup and replays, byte for byte, as the Linux build keeps; each
build verifies the other's replay with the same answer; a damaged records
file is set aside and the backup read, as on Linux. WINDOWS_REPLAY is a
program path that runs the .exe (tests/windows/wine-program.sh)."""
import os
import subprocess
import sys
import tempfile

WINDOWS, LINUX, SOURCE = sys.argv[1:4]
ROUND = os.path.join(SOURCE, "tests/replay/torrential_round.keys")
ENV = dict(os.environ, SOURCE_DATE_EPOCH="1765800000")
FILES = ["best-torrential.pluvrep", "last.pluvrep", "last.pluvrep.bak", "records.txt", "records.txt.bak"]
failures = []


def check(ok, what):
    print(("ok: " if ok else "FAIL: ") + what)
    if not ok:
        failures.append(what)


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def run(program, *args):
    r = subprocess.run([program] + list(args), cwd=SOURCE, env=ENV, capture_output=True, timeout=600)
    return r.returncode, r.stdout.decode(errors="replace"), r.stderr.decode(errors="replace")


def contents(folder):
    out = {}
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), "rb") as fh:
            out[name] = fh.read()
    return out


with tempfile.TemporaryDirectory(prefix="pluviota-records-windows-") as tmp:
    on_windows, on_linux = os.path.join(tmp, "windows"), os.path.join(tmp, "linux")
    for n in range(2):
        code, out, err = run(WINDOWS, "--records", windows_path(on_windows), "--keys", windows_path(ROUND))
        check(code == 0 and err == "", "Windows round %d: exit %d, stderr %r" % (n + 1, code, err))
        code, out, err = run(LINUX, "--records", on_linux, "--keys", ROUND)
        check(code == 0 and err == "", "Linux round %d: exit %d, stderr %r" % (n + 1, code, err))
    windows, linux = contents(on_windows), contents(on_linux)
    check(sorted(windows) == FILES, "the Windows build keeps %r" % sorted(windows))
    check(windows == linux, "the same files, byte for byte, as the Linux build: %r" %
          [n for n in FILES if windows.get(n) != linux.get(n)])
    check(windows.get("records.txt", b"").startswith(b"PLUVIOTA RECORDS 1\n") and
          b"\ntorrential 685 2025-12-15 2\n" in windows.get("records.txt", b""),
          "records.txt: %r" % windows.get("records.txt"))
    check(b"\ntorrential 685 2025-12-15 1\n" in windows.get("records.txt.bak", b""),
          "records.txt.bak holds the first round alone: %r" % windows.get("records.txt.bak"))

    # The replay the Linux build made, verified by both builds: the same
    # file, the same round, the same answer.
    replay = os.path.join(on_linux, "best-torrential.pluvrep")
    w = run(WINDOWS, "--verify", windows_path(replay))
    l = run(LINUX, "--verify", replay)
    check(l[0] == 0 and "685 frames (11.42 s) verified" in l[1] and "it matches" in l[1],
          "Linux --verify: %r" % (l,))
    check(w[0] == l[0] and w[1] == l[1] and w[2] == "", "Windows --verify answers as Linux: %r" % (w,))

    # A damaged records file: set aside byte for byte, the backup read, said
    # in one line; the round then counted on top of the backup's one.
    damaged = os.path.join(on_windows, "records.txt")
    with open(damaged, "wb") as fh:
        fh.write(windows["records.txt"][:40])
    code, out, err = run(WINDOWS, "--records", windows_path(on_windows), "--keys", windows_path(ROUND))
    lines = err.splitlines()
    check(code == 0 and len(lines) == 1 and "records.txt: cut short; kept aside as records.txt.damaged; "
          "read from its backup records.txt.bak" in lines[0], "damaged records file: %d %r" % (code, err))
    after = contents(on_windows)
    check(after.get("records.txt.damaged") == windows["records.txt"][:40], "the damaged file kept as it was")
    check(b"\ntorrential 685 2025-12-15 2\n" in after.get("records.txt", b""),
          "the round counted on top of the backup: %r" % after.get("records.txt"))
    check(not [n for n in after if ".new-" in n], "no temporary file left: %r" % sorted(after))

if failures:
    print("%d FAILED" % len(failures))
    sys.exit(1)
print("Windows records: all passed")
