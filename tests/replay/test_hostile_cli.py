#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The replay driver and the game program under careless or hostile use:
signals in the middle of a run, outputs that cannot be written, key scripts
that never end or are far too long, and bad arguments.

usage: test_hostile_cli.py PLUVIOTA-REPLAY [PLUVIOTA]

Every trace that comes out is checked against the model pass by pass: what
was written before a stop must be whole lines and exactly the passes the
model predicts. PLUVIOTA (the game) is only run for its arguments; where it
is not built (the sanitizer builds), those cases are reported as skipped.
"""

import errno
import json
import os
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True  # keep the source tree clean
HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "model"))

import fixtures  # noqa: E402
import pluviota_model as model  # noqa: E402
import run_replay_tests as rt  # noqa: E402

REPLAY = GAME = None
TMP = None
ENV = None
failures = []
checks = 0

# What the driver checks before it runs: the head of a script, and the
# longest line. Kept here to build scripts on either side of them.
CHECKED_SCRIPT_BYTES = 1 << 20
MAX_LINE_BYTES = 4096
# A comment line of 100 bytes, to pad a script past its checked head.
PAD_LINE = b"#" + b"p" * 98 + b"\n"
PAD_LINES = CHECKED_SCRIPT_BYTES // len(PAD_LINE) + 100


def check(ok, what):
    global checks
    checks += 1
    if not ok:
        failures.append(what)
        print("FAIL: " + what, flush=True)
    return ok


def reason(code):
    return os.strerror(code).encode()


# --- running the programs --------------------------------------------------------

class Child:
    """A program with its output drained in the background, so that stdin can
    stay open and signals can be sent while it runs."""

    def __init__(self, args, cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, preexec_fn=None):
        self.p = subprocess.Popen(args, cwd=cwd, stdin=stdin, stdout=stdout, stderr=subprocess.PIPE,
                                  preexec_fn=preexec_fn, env=ENV)
        self.data = {}
        self.threads = []
        for name, f in (("out", self.p.stdout), ("err", self.p.stderr)):
            if f is not None:
                t = threading.Thread(target=self._drain, args=(name, f))
                t.start()
                self.threads.append(t)

    def _drain(self, name, f):
        self.data[name] = f.read()

    def finish(self, timeout=120):
        """(exit code, stdout, stderr); a hang is a failure, and is ended."""
        try:
            code = self.p.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.p.kill()
            code = self.p.wait()
            check(False, "%s: still running after %d s" % (" ".join(self.p.args[:3]), timeout))
        for t in self.threads:
            t.join()
        if self.p.stdin:
            try:
                self.p.stdin.close()
            except BrokenPipeError:
                pass
        return code, self.data.get("out", b""), self.data.get("err", b"")


def run(args, cwd, stdin=b"", stdout=subprocess.PIPE, preexec_fn=None):
    p = subprocess.run(args, cwd=cwd, input=stdin, stdout=stdout, stderr=subprocess.PIPE,
                       preexec_fn=preexec_fn, env=ENV, timeout=120)
    return p.returncode, p.stdout or b"", p.stderr


def trace_lines(name, out):
    """The trace's lines as dicts; checks that it ends with a whole line."""
    if not check(out == b"" or out.endswith(b"\n"), "%s: the trace ends inside a line: ...%r" % (name, out[-60:])):
        out = out[:out.rfind(b"\n") + 1]
    try:
        return [json.loads(l) for l in out.decode("utf-8").splitlines()]
    except ValueError as e:
        check(False, "%s: a trace line is not JSON: %s" % (name, e))
        return []


def check_trace(name, out, keys, loadable=(), passes=None):
    """The trace is whole lines, exactly the model's passes 1..n (n = passes, or
    as many as were written)."""
    lines = trace_lines(name, out)
    n = len(lines) if passes is None else passes
    expected = model.predict(keys, n, loadable)
    diff = rt.first_difference(lines, expected)
    check(diff is None, "%s: trace differs from the model: %s" % (name, diff))
    return lines


def check_whole_png(name, path):
    try:
        with open(path, "rb") as f:
            data = f.read()
        width, height, _ = fixtures.read_png(path)
        check((width, height) == (800, 600) and data.endswith(b"IEND\xaeB`\x82"),
              "%s: %s is not a whole 800x600 picture" % (name, path))
    except (OSError, ValueError) as e:
        check(False, "%s: %s is not a whole picture: %s" % (name, path, e))


def no_temporary_folders_left(name):
    left = [n for n in os.listdir(ENV["TMPDIR"]) if n.startswith("pluviota-replay-")]
    check(not left, "%s: temporary folders left behind: %s" % (name, left))


def wait_for_file(path, child, timeout=60):
    end = time.monotonic() + timeout
    while time.monotonic() < end and child.p.poll() is None:
        if os.path.exists(path):
            return True
        time.sleep(0.02)
    return check(os.path.exists(path), "%s never appeared" % path)


# --- bad arguments ----------------------------------------------------------------

def test_arguments(empty):
    script = os.path.join(TMP, "eight.keys")
    with open(script, "w") as f:
        f.write("4 -\n4 R\n")
    # Arguments, and what the one message must hold: the argument named, the
    # reason where the system gave one.
    cases = [
        (["--keys"], [b"--keys needs a value"]),
        (["--frames"], [b"--frames needs a value"]),
        (["--frames", "3", "--shot"], [b"--shot needs a value"]),
        (["--bogus"], [b"unknown argument: --bogus"]),
        (["--frames", "0"], [b"--frames 0:"]),
        (["--frames", "2147483648"], [b"--frames 2147483648:"]),
        (["--frames", "3x"], [b"--frames 3x:"]),
        (["--frames", "3", "--frames", "4"], [b"--frames 4:", b"(3)"]),
        (["--keys", script, "--keys", script], [b"--keys " + script.encode() + b":", b"given already"]),
        (["--frames", "3", "--shot", "x=a.png"], [b"--shot x=a.png:"]),
        (["--frames", "3", "--shot", "2="], [b"--shot 2=:"]),
        (["--frames", "5", "--shot", "9=a.png"], [b"--shot 9=a.png:", b"after the last pass, 5"]),
        (["--keys", script, "--shot", "9=a.png"], [b"--shot 9=a.png:", b"after the last pass, 8"]),
        (["--frames", "5", "--shot", "3=a.png", "--shot", "3=b.png"], [b"--shot 3=b.png:", b"3=a.png"]),
        (["--keys", "no-such.keys"], [b"--keys no-such.keys:", reason(errno.ENOENT)]),
        (["--keys", "."], [b"--keys .:", reason(errno.EISDIR)]),
        ([], [b"give --keys, --frames or both"]),
    ]
    for args, words in cases:
        name = "pluviota-replay %s" % " ".join(args)
        code, out, err = run([REPLAY] + args, empty)
        check((code, out) == (2, b""), "%s: exit code %d and stdout %r, expected 2 and nothing" % (name, code, out[:80]))
        first = err.split(b"\n")[0]
        for word in words:
            check(word in first, "%s: first line of stderr %r should hold %r" % (name, first, word))
        check(not any(os.path.exists(os.path.join(empty, f)) for f in ("a.png", "b.png")),
              "%s: a picture was written" % name)
    with open("/dev/full", "wb") as full:
        code, out, err = run([REPLAY, "--help"], empty, stdout=full)
    check(code == 1 and b"standard output" in err and reason(errno.ENOSPC) in err,
          "pluviota-replay --help > /dev/full: exit code %d, stderr %r" % (code, err))

    if not GAME or not os.path.exists(GAME):
        print("skipped: the game's arguments (no game program in this build)")
        return
    for args, named in ((["--bogus"], b"--bogus"), (["--version", "--bogus"], b"--bogus"), (["-h", "extra"], b"extra"),
                        (["--fullscreen"], b"--fullscreen")):
        name = "pluviota %s" % " ".join(args)
        code, out, err = run([GAME] + args, empty)
        check((code, out) == (2, b""), "%s: exit code %d and stdout %r, expected 2 and nothing" % (name, code, out))
        check(err.startswith(b"pluviota: unknown argument: " + named + b"\n"), "%s: stderr %r" % (name, err[:100]))
    with open("/dev/full", "wb") as full:
        code, out, err = run([GAME, "--version"], empty, stdout=full)
    check(code == 1 and err == b"pluviota: cannot write standard output: " + reason(errno.ENOSPC) + b"\n",
          "pluviota --version > /dev/full: exit code %d, stderr %r" % (code, err))


# --- outputs that cannot be written -------------------------------------------------

def file_size_limit(limit):
    def apply():
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    return apply


def small_disk():
    """A 16 KiB file system where this user may mount one, else None."""
    if os.geteuid() != 0 or not shutil.which("mount"):
        return None
    path = os.path.join(TMP, "small-disk")
    os.makedirs(path)
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=16k", "tmpfs", path],
                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode != 0:
        return None
    return path


def test_write_errors(empty):
    limited = os.path.join(TMP, "limited")
    os.makedirs(limited)
    disk = small_disk()
    # name, arguments, where stdout goes, a file-size limit, what the message
    # names, the reason; the folder the run happens in.
    cases = [
        ("trace to a full device, at the end", ["--frames", "5", "--trace"], "/dev/full", None,
         b"standard output", errno.ENOSPC, empty),
        ("trace to a full device, during the run", ["--frames", "400", "--trace"], "/dev/full", None,
         b"standard output", errno.ENOSPC, empty),
        ("trace past the file-size limit", ["--frames", "400", "--trace"], os.path.join(limited, "trace.jsonl"),
         20000, b"standard output", errno.EFBIG, empty),
        ("picture to a full device", ["--frames", "5", "--shot", "3=/dev/full"], None, None,
         b"/dev/full", errno.ENOSPC, empty),
        ("picture into a missing folder", ["--frames", "5", "--shot", "3=" + os.path.join(TMP, "no", "x.png")],
         None, None, os.path.join(TMP, "no", "x.png").encode(), errno.ENOENT, empty),
        ("picture past the file-size limit", ["--frames", "5", "--shot", "4=" + os.path.join(limited, "4.png")],
         None, 1024, os.path.join(limited, "4.png").encode(), errno.EFBIG, empty),
    ]
    if disk:
        cases += [
            ("trace to a full disk", ["--frames", "400", "--trace"], os.path.join(disk, "trace.jsonl"), None,
             b"standard output", errno.ENOSPC, empty),
            # The game's own title picture makes a PNG far larger than the disk.
            ("picture to a full disk", ["--frames", "5", "--shot", "4=" + os.path.join(disk, "4.png")], None, None,
             os.path.join(disk, "4.png").encode(), errno.ENOSPC, ROOT),
        ]
    else:
        print("skipped: a full disk (cannot mount a small tmpfs here); the file-size limit stands in for it")
    try:
        for name, args, stdout_path, limit, named, error, cwd in cases:
            out = open(stdout_path, "wb") if stdout_path else subprocess.PIPE
            code, _, err = run([REPLAY] + args, cwd, stdout=out,
                               preexec_fn=file_size_limit(limit) if limit else None)
            if stdout_path:
                out.close()
            lines = [l for l in err.split(b"\n") if l.startswith(b"pluviota-replay:")]
            check(code == 1, "%s: exit code %d, expected 1" % (name, code))
            check(len(lines) == 1 and b"cannot write " in lines[0] and named in lines[0] and reason(error) in lines[0],
                  "%s: expected one line naming %r and saying %r, got %r" % (name, named, reason(error), lines))
            shot = [a for a in args if "=" in a]
            if shot:
                path = shot[0].split("=", 1)[1]
                check(not os.path.isfile(path), "%s: a cut picture was left at %s" % (name, path))
            no_temporary_folders_left(name)
    finally:
        if disk:
            subprocess.run(["umount", disk])


# --- key scripts read as a stream ----------------------------------------------------

def padded(before, after):
    """A script whose lines `after` come only past the checked head."""
    return before + PAD_LINE * PAD_LINES + after


def endless_writer(stream, line):
    block = line * 4096
    try:
        while True:
            stream.write(block)
    except (BrokenPipeError, ValueError, OSError):
        pass


def test_streaming(empty):
    # Bytes without a line feed: refused at once, nothing runs.
    code, out, err = run([REPLAY, "--keys", "/dev/zero", "--trace"], empty)
    check((code, out) == (2, b"") and b"/dev/zero: line 1: longer than %d bytes" % MAX_LINE_BYTES in err,
          "--keys /dev/zero: exit code %d, stderr %r" % (code, err[:200]))
    # The longest line is taken; one byte more is malformed, and nothing runs.
    for extra, expected in ((0, 0), (1, 2)):
        text = b"2 R\n#" + b"c" * (MAX_LINE_BYTES - 1 + extra) + b"\n1 -\n"
        code, out, err = run([REPLAY, "--keys", "-", "--trace"], empty, stdin=text)
        name = "a comment line of %d bytes" % (MAX_LINE_BYTES + extra)
        check(code == expected, "%s: exit code %d, expected %d (%r)" % (name, code, expected, err[-200:]))
        if expected == 0:
            check_trace(name, out, [4, 4, 0], passes=3)
        else:
            check(out == b"" and b"line 2: longer than" in err, "%s: stdout %r, stderr %r" % (name, out[:80], err))

    path = os.path.join(TMP, "long.keys")
    # Valid, longer than the checked head: the same trace from a file and a pipe.
    text = padded(b"1 -\n", b"3 R\n2 E\n")
    with open(path, "wb") as f:
        f.write(text)
    keys = [0, 4, 4, 4, 16, 16]
    for source, args, data in (("file", [path], b""), ("pipe", ["-"], text)):
        name = "a long valid script from a %s" % source
        code, out, err = run([REPLAY, "--keys"] + args + ["--trace"], empty, stdin=data)
        check(code == 0, "%s: exit code %d (%r)" % (name, code, err[-200:]))
        check_trace(name, out, keys, passes=6)
    # A shot past its end is found only at the end: the same mistake as past --frames.
    code, out, err = run([REPLAY, "--keys", path, "--shot", "99=" + os.path.join(TMP, "99.png")], empty)
    check(code == 2 and b"--shot 99=" in err and b"after the last pass, 6" in err
          and not os.path.exists(os.path.join(TMP, "99.png")),
          "a long script with --shot past its end: exit code %d, stderr %r" % (code, err[-300:]))

    # Malformed past the head: the passes before it run, then the run stops there.
    line = 3 + PAD_LINES
    text = padded(b"1 -\n", b"2 R\nR 2\n5 -\n")
    with open(path, "wb") as f:
        f.write(text)
    for source, args, data in (("file", [path], b""), ("pipe", ["-"], text)):
        name = "a script malformed past its head, from a %s" % source
        code, out, err = run([REPLAY, "--keys"] + args + ["--trace"], empty, stdin=data)
        check(code == 2 and (b": line %d: expected a count" % line) in err and b"stopped after pass 3" in err,
              "%s: exit code %d, stderr %r" % (name, code, err[-300:]))
        check_trace(name, out, [0, 4, 4], passes=3)

    # An endless script: only what --frames needs is read.
    child = Child([REPLAY, "--keys", "-", "--frames", "50", "--trace"], empty, stdin=subprocess.PIPE)
    writer = threading.Thread(target=endless_writer, args=(child.p.stdin, b"1 R\n"), daemon=True)
    writer.start()
    code, out, err = child.finish()
    check(code == 0, "an endless script with --frames 50: exit code %d (%r)" % (code, err[-200:]))
    check_trace("an endless script with --frames 50", out, [4] * 50, passes=50)


# --- signals ----------------------------------------------------------------------

def default_stop_signals():
    for s in (signal.SIGINT, signal.SIGTERM):
        signal.signal(s, signal.SIG_DFL)


def sigint_ignored():
    # As a shell starts a background job.
    default_stop_signals()
    signal.signal(signal.SIGINT, signal.SIG_IGN)


def test_signals(empty):
    long_script = os.path.join(TMP, "very-long.keys")
    with open(long_script, "w") as f:
        f.write("2000000 -\n")
    # How the run is busy when the signal comes: a long run between passes;
    # a pass that cannot finish, its script read blocked on a pipe that
    # stays open (the stop is then not waited for).
    cases = [
        ("long run", signal.SIGINT, "long", default_stop_signals, 1),
        ("long run", signal.SIGTERM, "long", default_stop_signals, 1),
        ("long run, SIGINT ignored by the parent", signal.SIGINT, "long", sigint_ignored, 1),
        ("pass blocked on the script", signal.SIGINT, "blocked", default_stop_signals, 1),
        ("pass blocked on the script", signal.SIGTERM, "blocked", default_stop_signals, 1),
        ("pass blocked on the script, signalled twice", signal.SIGTERM, "blocked", default_stop_signals, 2),
    ]
    for what, sig, kind, preexec, times in cases:
        name = "%s, %s x%d" % (what, signal.Signals(sig).name, times)
        shot = os.path.join(TMP, "signal-3.png")
        if os.path.exists(shot):
            os.remove(shot)
        args = [REPLAY, "--trace", "--shot", "3=" + shot]
        if kind == "long":
            child = Child(args + ["--keys", long_script], empty, preexec_fn=preexec)
        else:
            child = Child(args + ["--keys", "-"], empty, stdin=subprocess.PIPE, preexec_fn=preexec)
            child.p.stdin.write(padded(b"3 -\n", b""))
            child.p.stdin.flush()
        # Pass 3 has been drawn and saved; the signal comes after it.
        wait_for_file(shot, child)
        if kind == "long":
            time.sleep(0.3)
        for _ in range(times):
            child.p.send_signal(sig)
            time.sleep(0.05)
        code, out, err = child.finish(timeout=30)
        check(code == 128 + sig, "%s: exit code %d, expected %d (%r)" % (name, code, 128 + sig, err[-200:]))
        if times == 1:
            lines = check_trace(name, out, [0] * 3)
            check(len(lines) >= 3 if kind == "long" else len(lines) == 3,
                  "%s: %d trace lines written, expected %s" % (name, len(lines), "3 or more" if kind == "long" else 3))
            check_whole_png(name, shot)
        if kind == "blocked" and times == 1:
            check(b"stopped without it" in err, "%s: stderr should say the pass was not waited for: %r" % (name, err))
        no_temporary_folders_left(name)


def main(argv):
    global REPLAY, GAME, TMP, ENV
    if len(argv) not in (2, 3):
        sys.stderr.write("usage: test_hostile_cli.py PLUVIOTA-REPLAY [PLUVIOTA]\n")
        return 2
    REPLAY = os.path.abspath(argv[1])
    GAME = os.path.abspath(argv[2]) if len(argv) == 3 else None
    TMP = tempfile.mkdtemp(prefix="pluviota-hostile-")
    ENV = dict(os.environ)
    ENV["TMPDIR"] = os.path.join(TMP, "tmpdir")
    os.makedirs(ENV["TMPDIR"])
    try:
        empty = os.path.join(TMP, "empty")
        os.makedirs(empty)
        for test in (test_arguments, test_write_errors, test_streaming, test_signals):
            test(empty)
    finally:
        shutil.rmtree(TMP, ignore_errors=True)
    print("%d checks, %d failed" % (checks, len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
