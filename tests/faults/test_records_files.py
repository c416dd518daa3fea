#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""test_records_files.py -- the records and the kept replays under every
fault a player's disk can show: damaged, truncated, foreign, newer and CR LF
records files, a folder in the file's place, a full disk, a read-only
folder, the game killed in the middle of a save, damaged replays. The real
replay driver plays a whole round each time; the files are then checked
byte for byte.

usage: test_records_files.py SOURCE_DIR REPLAY_BINARY
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import zlib

SOURCE, REPLAY = [os.path.abspath(a) for a in sys.argv[1:3]]
ROUND = os.path.join(SOURCE, "tests/replay/torrential_round.keys")
ROUND_FRAMES = 685
# Title menu: RECORDS; the records screen from pass 9 (its table drawn by
# pass 40); TORRENTIAL RAIN chosen on pass 46, its best round watched.
RECORDS_SCREEN = "4 -\n1 D\n1 -\n1 E\n40 -\n1 D\n1 -\n1 D\n1 -\n1 E\n100 -\n"
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)
    return ok


def play(folder, keys=ROUND, prefix=(), shots=None, env=None):
    """One run of the game with its records in folder: (exit code, stderr lines)."""
    args = list(prefix) + [REPLAY, "--records", folder, "--keys", "-" if "\n" in keys else keys]
    for n, path in (shots or {}).items():
        args += ["--shot", "%d=%s" % (n, path)]
    run_env = dict(os.environ, SOURCE_DATE_EPOCH="1765800000")
    run_env.update(env or {})
    r = subprocess.run(args, input=keys.encode() if "\n" in keys else None, cwd=SOURCE, env=run_env,
                       capture_output=True, timeout=300)
    return r.returncode, r.stderr.decode(errors="replace").splitlines()


def snapshot(folder):
    """Every file under folder, by its relative name: its bytes (None for a folder)."""
    out = {}
    for root, dirs, files in os.walk(folder):
        for d in dirs:
            out[os.path.relpath(os.path.join(root, d), folder)] = None
        for f in files:
            with open(os.path.join(root, f), "rb") as fh:
                out[os.path.relpath(os.path.join(root, f), folder)] = fh.read()
    return out


def records(folder, name="records.txt"):
    """The records file read as the game writes it: {level: (best, date, played)}, or None."""
    try:
        with open(os.path.join(folder, name), "rb") as fh:
            data = fh.read()
    except OSError:
        return None
    m = re.fullmatch(rb"(PLUVIOTA RECORDS 1\n(?:\w+ \d+ \S+ \d+\n){3})check ([0-9a-f]{8})\n", data)
    if not m or zlib.crc32(m.group(1)) != int(m.group(2), 16):
        return None
    out = {}
    for line in m.group(1).decode().splitlines()[1:]:
        level, best, date, played = line.split()
        out[level] = (int(best), date, int(played))
    return out


def records_text(body):
    return body + b"check %08x\n" % zlib.crc32(body)


def temporaries(folder):
    return sorted(n for n in os.listdir(folder) if re.search(r"\.new-\d+$", n))


work = tempfile.mkdtemp(prefix="pluviota-records-files-")

# The folder every case starts from: two rounds played, so that there is a
# records file, its backup (one round) and the replays.
base = os.path.join(work, "base")
for n in range(2):
    code, err = play(base)
    check(code == 0 and err == [], "base round %d: exit %d, %r" % (n, code, err))
BASE = snapshot(base)
check(records(base) == {"light": (0, "-", 0), "heavy": (0, "-", 0), "torrential": (ROUND_FRAMES, "2025-12-15", 2)},
      "base records: %r" % records(base))
check(records(base, "records.txt.bak")["torrential"][2] == 1, "the backup holds the records before the last save")
check(sorted(BASE) == ["best-torrential.pluvrep", "last.pluvrep", "last.pluvrep.bak", "records.txt",
                       "records.txt.bak"], "base files: %r" % sorted(BASE))


def fresh(name, with_backup=True):
    folder = os.path.join(work, name)
    shutil.copytree(base, folder)
    if not with_backup:
        os.unlink(os.path.join(folder, "records.txt.bak"))
    return folder


# --- damaged records files -----------------------------------------------------

good = BASE["records.txt"]
body = good[:good.rindex(b"check ")]
DAMAGED = [
    # (case, bytes or a folder's files, what the line says)
    ("truncated", good[:50], "cut short"),
    ("truncated in its first line", good[:11], "cut short"),
    ("truncated before its check ends", good[:-4], "cut short"),
    ("wrong checksum", good.replace(b"torrential 685", b"torrential 985"), "its check does not match"),
    ("another file under the name", open(os.path.join(SOURCE, "LICENSE"), "rb").read(), "not a records file"),
    ("binary file", b"\x89PNG\r\n\x1a\n" + bytes(range(256)), "not a records file"),
    ("empty", b"", "empty"),
    ("newer format", records_text(b"PLUVIOTA RECORDS 2\nlight 1 2030-01-01 1 extra\n"), "newer version"),
    ("larger than any records file", body + b"#" * 5000 + b"\n", "refused"),
    ("a folder in its place", {"inside.txt": b"a file a player keeps\n"}, "a folder"),
]

for number, (case, content, reason) in enumerate(DAMAGED):
    for with_backup in (True, False):
        label = "%s (%s)" % (case, "with its backup" if with_backup else "no backup")
        folder = fresh("damaged-%d-%d" % (number, with_backup), with_backup)
        path = os.path.join(folder, "records.txt")
        os.unlink(path)
        if isinstance(content, dict):
            os.mkdir(path)
            for n, b in content.items():
                with open(os.path.join(path, n), "wb") as fh:
                    fh.write(b)
        else:
            with open(path, "wb") as fh:
                fh.write(content)
        before = snapshot(folder)
        code, err = play(folder)
        check(code == 0, "%s: exit %d" % (label, code))
        if check(len(err) == 1, "%s: one line on stderr, not %r" % (label, err)):
            line = err[0]
            check(folder + ": records.txt: " in line and reason in line and
                  "kept aside as records.txt.damaged" in line, "%s: the line names file, reason, new name: %r" %
                  (label, line))
            check(("read from its backup records.txt.bak" in line) == with_backup and
                  ("start empty" in line) != with_backup, "%s: the line says where the records came from: %r" %
                  (label, line))
        after = snapshot(folder)
        kept = {k[len("records.txt.damaged"):]: v for k, v in after.items() if k.startswith("records.txt.damaged")}
        original = {k[len("records.txt"):]: v for k, v in before.items()
                    if k == "records.txt" or k.startswith("records.txt/")}
        check(kept == original, "%s: set aside byte for byte (%r)" % (label, sorted(kept)))
        played = 2 if with_backup else 1  # the backup's one round, and this one
        check(records(folder) is not None and records(folder)["torrential"] == (ROUND_FRAMES, "2025-12-15", played),
              "%s: the new round recorded: %r" % (label, records(folder)))
        if with_backup:
            check(after["records.txt.bak"] == before["records.txt.bak"], "%s: the backup left as it was" % label)
        check(after["best-torrential.pluvrep"] == BASE["best-torrential.pluvrep"], "%s: the best replay kept" % label)
        check(temporaries(folder) == [], "%s: no temporary file left: %r" % (label, temporaries(folder)))
        # The next start finds everything in order: not a word.
        code, err = play(folder, RECORDS_SCREEN)
        check(code == 0 and err == [], "%s: the next start: exit %d, %r" % (label, code, err))

# The backup damaged as well: both set aside, said in the same line, no records.
folder = fresh("both-damaged")
for name in ("records.txt", "records.txt.bak"):
    with open(os.path.join(folder, name), "wb") as fh:
        fh.write(b"garbage\n")
code, err = play(folder)
check(code == 0 and len(err) == 1 and "kept aside as records.txt.damaged" in err[0] and
      "its backup records.txt.bak: not a records file; kept aside as records.txt.bak.damaged" in err[0] and
      "start empty" in err[0], "file and backup damaged: %d %r" % (code, err))
check(records(folder)["torrential"][2] == 1, "file and backup damaged: the round recorded alone")

# A second damaged file is kept beside the first, not over it.
folder = fresh("damaged-twice")
for n, text in enumerate((b"first\n", b"second\n")):
    with open(os.path.join(folder, "records.txt"), "wb") as fh:
        fh.write(text)
    code, err = play(folder)
    check(code == 0 and len(err) == 1, "damaged twice, run %d: %d %r" % (n, code, err))
after = snapshot(folder)
check(after.get("records.txt.damaged") == b"first\n" and after.get("records.txt.damaged-2") == b"second\n",
      "damaged twice: both kept, %r" % sorted(after))

# The records file gone, its backup there: read from the backup, said once.
folder = fresh("missing")
os.unlink(os.path.join(folder, "records.txt"))
code, err = play(folder)
check(code == 0 and len(err) == 1 and "records.txt is missing; read from its backup records.txt.bak" in err[0],
      "records.txt missing: %d %r" % (code, err))
check(records(folder)["torrential"][2] == 2, "records.txt missing: the backup's round and this one")

# Lines an editor ended in CR LF: the same records, not a word, written back
# with line feeds at the next save.
folder = fresh("crlf")
with open(os.path.join(folder, "records.txt"), "wb") as fh:
    fh.write(good.replace(b"\n", b"\r\n"))
lf = fresh("lf")
code_lf, err_lf = play(lf, RECORDS_SCREEN, shots={40: os.path.join(work, "lf.png")})
code, err = play(folder, RECORDS_SCREEN, shots={40: os.path.join(work, "crlf.png")})
check(code == 0 and err == [] and code_lf == 0 and err_lf == [], "CR LF: %d %r" % (code, err))
check(open(os.path.join(work, "lf.png"), "rb").read() == open(os.path.join(work, "crlf.png"), "rb").read(),
      "CR LF: the records screen the same as with line feeds")
check(not os.path.exists(os.path.join(folder, "records.txt.damaged")), "CR LF: nothing set aside")
code, err = play(folder)
check(code == 0 and err == [] and records(folder)["torrential"] == (ROUND_FRAMES, "2025-12-15", 3),
      "CR LF: the next round counted on top: %r %r" % (err, records(folder)))


# --- a full disk and a read-only folder -----------------------------------------

def in_namespace(script, folder):
    """Runs script under sh in a mount namespace of its own, as root there."""
    return subprocess.run(["unshare", "--user", "--map-root-user", "--mount", "sh", "-euc", script, "sh", folder,
                           REPLAY, ROUND], cwd=SOURCE, capture_output=True, timeout=300,
                          env=dict(os.environ, SOURCE_DATE_EPOCH="1765800000"))


probe = subprocess.run(["unshare", "--user", "--map-root-user", "--mount", "sh", "-c",
                        "d=$(mktemp -d) && mount -t tmpfs -o size=64k tmpfs \"$d\" && umount \"$d\" && rmdir \"$d\""],
                       capture_output=True)
if probe.returncode != 0:
    print("SKIP full disk and read-only folder: no private mount namespace here (%s)" %
          probe.stderr.decode().strip())
else:
    # Each script mounts a small file system over the folder (a copy of the
    # base folder underneath stays as it was), plays a round, and copies
    # what the game left to $1.after for the checks.
    MOUNT = ('mkdir -p "$1.under" && cp -a "$1/." "$1.under/" && mount -t tmpfs -o size=%s,mode=0700 tmpfs "$1" && '
             'cp -a "$1.under/." "$1/" && ')
    PLAY_AND_KEEP = ('set +e; "$2" --records "$1" --keys "$3" 2>"$1.err"; code=$?; set -e; '
                     'mkdir "$1.after"; cp -a "$1/." "$1.after/"; exit $code')
    cases = [
        ("full disk", MOUNT % "256k" + 'dd if=/dev/zero of="$1/filler" bs=4k 2>/dev/null || true; ' + PLAY_AND_KEEP,
         "No space left on device"),
        ("read-only folder", MOUNT % "256k" + 'mount -o remount,ro "$1"; ' + PLAY_AND_KEEP, "Read-only file system"),
    ]
    for label, script, reason in cases:
        folder = fresh(label.replace(" ", "-"))
        before = snapshot(folder)
        r = in_namespace(script, folder)
        err = open(folder + ".err").read().splitlines() if os.path.exists(folder + ".err") else []
        check(r.returncode == 0, "%s: exit %d (%s)" % (label, r.returncode, r.stderr.decode().strip()))
        if check(len(err) == 1, "%s: one line on stderr, not %r" % (label, err)):
            check(err[0].startswith("pluviota: cannot save the round") and reason in err[0] and
                  "the records: " in err[0], "%s: the line says what was not saved and why: %r" % (label, err[0]))
        after = snapshot(folder + ".after")
        after.pop("filler", None)
        check(after == before, "%s: every file as it was: %r" % (
            label, sorted(k for k in set(after) | set(before) if after.get(k) != before.get(k))))

    # A damaged records file in a read-only folder cannot be set aside: it
    # is left as it was, said once, and the game plays on.
    folder = fresh("read-only-damaged")
    with open(os.path.join(folder, "records.txt"), "wb") as fh:
        fh.write(good[:50])
    before = snapshot(folder)
    r = in_namespace(MOUNT % "256k" + 'mount -o remount,ro "$1"; ' + PLAY_AND_KEEP, folder)
    err = open(folder + ".err").read().splitlines()
    check(r.returncode == 0, "read-only, damaged: exit %d" % r.returncode)
    check(len(err) >= 1 and "cut short; it cannot be set aside either" in err[0],
          "read-only, damaged: the file named: %r" % err)
    after = snapshot(folder + ".after")
    check(after == before, "read-only, damaged: every file as it was")


# --- the game killed in the middle of a save -------------------------------------

def syscalls(folder, names):
    """The calls of these names a round's save makes, in order, as strace shows them."""
    probe_folder = folder + ".probe"
    shutil.copytree(folder, probe_folder)
    log = folder + ".strace"
    subprocess.run(["strace", "-f", "-qq", "-o", log, "-e", "trace=" + ",".join(names), REPLAY, "--records",
                    probe_folder, "--keys", ROUND], cwd=SOURCE, capture_output=True, timeout=300,
                   env=dict(os.environ, SOURCE_DATE_EPOCH="1765800000"))
    calls = []
    for line in open(log):
        m = re.search(r"\b(\w+)\((.*)\) += ", line)
        if m:
            calls.append((m.group(1), m.group(2).replace(probe_folder, folder)))
    shutil.rmtree(probe_folder)
    return calls


def kill_at(folder, name, matches):
    """Plays a round killed with SIGKILL at the first call of name whose arguments match."""
    calls = [c for c in syscalls(folder, [name]) if c[0] == name]
    index = next((i for i, c in enumerate(calls) if re.search(matches, c[1])), None)
    if not check(index is not None, "no %s call matches %r in %r" % (name, matches, calls)):
        return None
    r = subprocess.run(["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=" + name, "-e",
                        "inject=%s:signal=KILL:when=%d" % (name, index + 1), REPLAY, "--records", folder, "--keys",
                        ROUND], cwd=SOURCE, capture_output=True, timeout=300,
                       env=dict(os.environ, SOURCE_DATE_EPOCH="1765800000"))
    return r.returncode


if shutil.which("strace") is None:
    check(False, "strace is not installed (tools/install-deps.sh --test installs it)")
else:
    KILLS = [
        # (case, call, its arguments)
        ("the records' rename into place", "rename", r'"[^"]*/records\.txt\.new-\d+", "[^"]*/records\.txt"$'),
        ("the records' backup link", "link", r'"[^"]*/records\.txt", "[^"]*/records\.txt\.bak\.new-\d+"$'),
        ("the records' backup rename", "rename", r'"[^"]*/records\.txt\.bak\.new-\d+", "[^"]*/records\.txt\.bak"$'),
        ("the last replay's rename into place", "rename", r'"[^"]*/last\.pluvrep\.new-\d+", "[^"]*/last\.pluvrep"$'),
    ]
    for label, name, matches in KILLS:
        folder = fresh("kill-" + label.replace(" ", "-").replace("'", ""))
        before = snapshot(folder)
        code = kill_at(folder, name, matches)
        check(code in (-9, 137), "killed at %s: the game killed (exit %r)" % (label, code))
        after = snapshot(folder)
        check(after["records.txt"] == before["records.txt"], "killed at %s: records.txt intact" % label)
        check(records(folder, "records.txt.bak") is not None, "killed at %s: the backup whole" % label)
        left = temporaries(folder)
        check(len(left) >= 1, "killed at %s: the temporary file it died with is there: %r" % (label, sorted(after)))
        # The next start reads the old records, takes no temporary file for
        # one, and counts the new round on top.
        code, err = play(folder)
        check(code == 0 and err == [], "after the kill at %s: %d %r" % (label, code, err))
        check(records(folder)["torrential"] == (ROUND_FRAMES, "2025-12-15", 3),
              "after the kill at %s: the old records and this round: %r" % (label, records(folder)))
        # The temporary file of a write that died is cleaned at a later start,
        # once it is old enough that no copy still running can be writing it.
        check(temporaries(folder) == left, "after the kill at %s: a recent temporary file kept" % label)
        old = time.time() - 3600
        for n in left:
            os.utime(os.path.join(folder, n), (old, old))
        code, err = play(folder, RECORDS_SCREEN)
        check(code == 0 and err == [] and temporaries(folder) == [],
              "after the kill at %s: stale temporary files cleaned: %r %r" % (label, err, temporaries(folder)))


# --- damaged replays --------------------------------------------------------------

replay = BASE["best-torrential.pluvrep"]
code = subprocess.run([REPLAY, "--verify", os.path.join(base, "best-torrential.pluvrep")], cwd=SOURCE,
                      capture_output=True)
check(code.returncode == 0 and b"it matches" in code.stdout, "the base best replay verifies: %r" % (code.stdout,))
flipped = bytearray(replay)
flipped[len(replay) // 2] ^= 0x10
for label, data in [("truncated", replay[:len(replay) - 7]), ("cut to its header", replay[:12]),
                    ("a byte changed", bytes(flipped)), ("empty", b"")]:
    folder = fresh("replay-" + label.replace(" ", "-"))
    path = os.path.join(folder, "best-torrential.pluvrep")
    with open(path, "wb") as fh:
        fh.write(data)
    r = subprocess.run([REPLAY, "--verify", path], cwd=SOURCE, capture_output=True, timeout=300)
    err = r.stderr.decode().splitlines()
    check(r.returncode == 1 and r.stdout == b"" and len(err) == 1 and "refused" in err[0] and path in err[0],
          "--verify of a replay %s: %d %r %r" % (label, r.returncode, r.stdout, err))
    # The records screen still works; watching that round says why not.
    code, err = play(folder, RECORDS_SCREEN)
    check(code == 0 and len(err) == 1 and re.search(r"(cannot read|replay) best-torrential\.pluvrep", err[0]),
          "records screen with the replay %s: %d %r" % (label, code, err))
    check(open(path, "rb").read() == data and records(folder) == records(base),
          "records screen with the replay %s: nothing changed" % label)

if failures:
    print("%d FAILED" % len(failures))
    sys.exit(1)
shutil.rmtree(work, ignore_errors=True)
print("records files: all passed")
