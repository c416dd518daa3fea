# SPDX-License-Identifier: MIT
# xsession.py -- a private X server (Xvfb) per test, programs started on it,
# bounded polling and a cleanup that leaves nothing running.
import ctypes
import os
import struct
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77  # ctest SKIP_RETURN_CODE

# Generous bounds for a loaded two-core machine; a healthy run takes a
# fraction of each. They bound the wait, they never decide a pass.
START_TIMEOUT = 30.0
EXIT_TIMEOUT = 20.0

# Connections to Xvfb fail now and then in some sandboxes (connect() gives
# EAGAIN or ECONNRESET; about one in twenty when a client connects over and
# over). A client or a game that could not connect at all is started again,
# up to this many times; any other failure counts at once.
CONNECT_TRIES = 4
_NO_CONNECTION = re.compile(r"(unable to|can't|cannot) open (the )?display", re.IGNORECASE)

_failures = []


def check(condition, what):
    """Records a failed expectation and goes on, so one run shows them all."""
    if condition:
        print("ok   " + what)
    else:
        print("FAIL " + what)
        _failures.append(what)
    return condition


def finish():
    if _failures:
        print("%d failed" % len(_failures))
        return 1
    print("all passed")
    return 0


def skip(reason):
    print("skipped: " + reason)
    sys.exit(SKIP)


def require_tools(*names):
    missing = [n for n in names if shutil.which(n) is None]
    if missing:
        skip("missing " + ", ".join(missing))


def _die_with_parent():
    # A child must not outlive the test when the test is killed on timeout.
    try:
        libc = ctypes.CDLL(None, use_errno=True)
        libc.prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG
    except (OSError, AttributeError):
        pass


def wait_for(predicate, timeout, interval=0.05):
    """Polls predicate until it returns something true or timeout passes."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            return value
        time.sleep(interval)


def last_pass(probe):
    """The number of the last "pass N" line the key probe has printed."""
    last = 0
    for line in probe.stdout().splitlines():
        if line.startswith("pass ") and line[5:].isdigit():
            last = int(line[5:])
    return last


def base_env():
    """The caller's environment without anything that would steer SDL to a
    display, a driver or a sound device other than the ones a test picks."""
    env = dict(os.environ)
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER", "SDL_AUDIODRIVER", "XAUTHORITY"):
        env.pop(name, None)
    return env


def _fields(out):
    """xwininfo's "Key: value" lines as a dictionary."""
    info = {}
    for line in out.splitlines():
        key, sep, value = line.strip().partition(":")
        if sep:
            info[key.strip()] = value.strip()
    return info


class Program:
    """A program started with its output kept in files (no pipe to fill)."""

    def __init__(self, argv, cwd, env, outdir, name):
        self.name = name
        self.out_path = os.path.join(outdir, name + ".out")
        self.err_path = os.path.join(outdir, name + ".err")
        with open(self.out_path, "wb") as out, open(self.err_path, "wb") as err:
            self.proc = subprocess.Popen(argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=out,
                                         stderr=err, preexec_fn=_die_with_parent)
        self.pid = self.proc.pid

    def running(self):
        return self.proc.poll() is None

    def wait_exit(self, timeout=EXIT_TIMEOUT):
        """Exit code, or None when it is still running after timeout."""
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None

    def stdout(self):
        with open(self.out_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def stderr(self):
        with open(self.err_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            pass


class Session:
    """A temporary folder (working directory, XDG_RUNTIME_DIR) and, when
    asked, an Xvfb of its own on a display number it picks itself."""

    def __init__(self, screen="1280x1024x24"):
        self.screen = screen
        self.root = tempfile.mkdtemp(prefix="pluviota-window-")
        self.workdir = os.path.join(self.root, "work")
        self.runtime = os.path.join(self.root, "runtime")
        os.mkdir(self.workdir)
        os.mkdir(self.runtime, 0o700)
        self.display = None
        self.xvfb = None
        self.programs = []
        self._old_term = None

    def __enter__(self):
        # ctest ends a test that runs too long with SIGTERM first: clean up then too.
        self._old_term = signal.signal(signal.SIGTERM, lambda *_: sys.exit(124))
        return self

    def __exit__(self, *exc):
        for program in reversed(self.programs):
            program.stop()
        if self.xvfb is not None:
            if self.xvfb.poll() is None:
                self.xvfb.terminate()
                try:
                    self.xvfb.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    self.xvfb.kill()
                    self.xvfb.wait()
        shutil.rmtree(self.root, ignore_errors=True)
        signal.signal(signal.SIGTERM, self._old_term)
        return False

    def start_x(self):
        """Starts Xvfb and returns its display name, e.g. ':3'."""
        read_end, write_end = os.pipe()
        log = open(os.path.join(self.root, "xvfb.log"), "wb")
        try:
            self.xvfb = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_end), "-screen", "0", self.screen, "-nolisten", "tcp"],
                stdin=subprocess.DEVNULL, stdout=log, stderr=log, pass_fds=(write_end,),
                preexec_fn=_die_with_parent)
        finally:
            os.close(write_end)
            log.close()
        number = b""
        deadline = time.monotonic() + START_TIMEOUT
        while not number.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([read_end], [], [], left)[0]:
                break
            chunk = os.read(read_end, 64)
            if not chunk:
                break
            number += chunk
        os.close(read_end)
        if not number.strip().isdigit():
            with open(os.path.join(self.root, "xvfb.log"), "rb") as f:
                sys.stderr.write(f.read().decode("utf-8", "replace"))
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number.strip().decode()
        return self.display

    def env(self, **extra):
        env = base_env()
        env["XDG_RUNTIME_DIR"] = self.runtime
        env["SDL_AUDIODRIVER"] = "dummy"  # the window tests listen to nothing
        # Records of the session's own, never the user's.
        env["PLUVIOTA_DATA"] = os.path.join(self.root, "records")
        if self.display:
            env["DISPLAY"] = self.display
        for key, value in extra.items():
            if value is None:
                env.pop(key, None)
            else:
                env[key] = value
        return env

    def start(self, argv, name, env=None):
        argv = [os.path.abspath(argv[0]) if os.sep in argv[0] else argv[0]] + list(argv[1:])
        program = Program(argv, self.workdir, env if env is not None else self.env(), self.root, name)
        self.programs.append(program)
        return program

    def report_x(self):
        """What a failure report needs to know about the X server."""
        alive = self.xvfb is not None and self.xvfb.poll() is None
        print("X server %s: %s" % (self.display, "running" if alive else "ended (%s)" % (
            self.xvfb.returncode if self.xvfb else "never started")))
        code, out = self.x("xdpyinfo") if shutil.which("xdpyinfo") else self.x("xwininfo", "-root")
        print("a client on %s: exit code %s" % (self.display, code))
        with open(os.path.join(self.root, "xvfb.log"), "rb") as f:
            print("Xvfb's log:\n" + f.read().decode("utf-8", "replace"))

    # --- X queries -------------------------------------------------------

    def x(self, *argv, timeout=20):
        """Runs an X client on this display; (exit code, stdout). A client
        that could not connect at all is run again (see CONNECT_TRIES)."""
        for attempt in range(CONNECT_TRIES):
            done = subprocess.run(list(argv), env=self.env(), stdin=subprocess.DEVNULL, capture_output=True,
                                  timeout=timeout)
            err = done.stderr.decode("utf-8", "replace")
            if done.returncode == 0 or not _NO_CONNECTION.search(err):
                break
            time.sleep(0.1)
        return done.returncode, done.stdout.decode("utf-8", "replace")

    def find_window(self, title, pid):
        """Window ids titled exactly `title` that belong to process pid."""
        code, out = self.x("xdotool", "search", "--all", "--pid", str(pid), "--name", "^%s$" % re.escape(title))
        return [int(line) for line in out.split()] if code == 0 else []

    def start_window(self, argv, name, title, env=None):
        """Starts a program that opens a window titled `title`; (program,
        window id or None). A start that failed only because the program
        could not connect to the X server is made again (see CONNECT_TRIES)."""
        for attempt in range(CONNECT_TRIES):
            program = self.start(argv, name if attempt == 0 else "%s-%d" % (name, attempt + 1), env)
            wid = self.wait_window(title, program)
            if wid is not None or program.running() or program.proc.returncode != 255:
                break
            if "cannot open a window" not in program.stderr():
                break
            print("%s could not connect to the X server; starting it again" % name)
        return program, wid

    def wait_window(self, title, program):
        """The program's window once it is mapped; None when the program ends
        first or no window comes in time (its stderr is shown then)."""
        def mapped():
            if not program.running():
                return "ended"
            for wid in self.find_window(title, program.pid):
                if self.window_info(wid).get("Map State") == "IsViewable":
                    return wid
            return None
        found = wait_for(mapped, START_TIMEOUT)
        if found is None or found == "ended":
            print("%s: no window (%s); its stderr:\n%s" % (
                program.name, "exit code %s" % program.proc.returncode if found else "still running",
                program.stderr()))
            self.report_x()
            return None
        return found

    def window_info(self, wid):
        """xwininfo's fields for a window, {} once it no longer exists."""
        code, out = self.x("xwininfo", "-id", str(wid))
        return _fields(out) if code == 0 else {}

    def window_exists(self, wid):
        return bool(self.window_info(wid))

    def root_size(self):
        info = self.window_info_root()
        return int(info["Width"]), int(info["Height"])

    def root_window(self):
        code, out = self.x("xwininfo", "-root")
        found = re.search(r"Window id: (0x[0-9a-fA-F]+)", out)
        return int(found.group(1), 16) if found else None

    def window_info_root(self):
        code, out = self.x("xwininfo", "-root")
        return _fields(out)

    def prop(self, wid, *args):
        code, out = self.x("xprop", "-id", str(wid), *args)
        return out if code == 0 else ""

    def close(self, closer, wid):
        """Asks the window to close as a window manager's close button does."""
        code, _ = self.x(closer, str(wid))
        return code == 0

    def focus(self, wid):
        code, _ = self.x("xdotool", "windowfocus", "--sync", str(wid))
        return code == 0


def press_keys(session, *names, hold=0.1, gap=0.12):
    """Presses and releases the keys one after another, in one xdotool run;
    each held `hold` seconds and followed by `gap` seconds of none."""
    argv = ["xdotool"]
    for name in names:
        argv += ["keydown", name, "sleep", str(hold), "keyup", name, "sleep", str(gap)]
    code, _ = session.x(*argv, timeout=60)
    return code == 0


# --- pictures ----------------------------------------------------------------

def reference_frames(replay, source, tmp, script="100 -\n1 D\n20 -\n", passes=(100, 121), classic=False):
    """Pictures the replay driver draws of the given passes of a script, run
    in source: lists of rows of (r, g, b). By default the title after it
    settled, and after one Down. The game with records, as the window
    starts it, with none kept yet; or the classic game."""
    shots = {k: os.path.join(tmp, "reference-%d.png" % k) for k in passes}
    args = [replay, "--keys", "-"]
    if not classic:
        args += ["--records", os.path.join(tmp, "reference-records")]
    for k, path in shots.items():
        args += ["--shot", "%d=%s" % (k, path)]
    subprocess.run(args, input=script.encode(), cwd=source, check=True, capture_output=True, timeout=120)
    from PIL import Image
    frames = []
    for k in passes:
        data = list(Image.open(shots[k]).convert("RGB").getdata())
        frames.append([data[y * 800:(y + 1) * 800] for y in range(600)])
    return frames


def xwd_pixels(session, window="-root"):
    """A window's picture (the whole screen by default) as rows of
    (r, g, b), read with xwd; None when it cannot be read."""
    path = os.path.join(session.root, "shot.xwd")
    target = "-root" if window == "-root" else "-id %s" % window
    code, _ = session.x("sh", "-c", "xwd %s -silent > '%s'" % (target, path))
    if code != 0:
        return None
    data = open(path, "rb").read()
    fields = struct.unpack(">25I", data[:100])
    header, width, height, order = fields[0], fields[4], fields[5], fields[7]
    bits, per_line, colours = fields[11], fields[12], fields[19]
    start = header + colours * 12
    if bits == 24:
        # Packed three bytes a pixel (Xvfb's root at depth 24).
        rows = []
        for y in range(height):
            line = data[start + y * per_line:start + y * per_line + width * 3]
            if order == 0:
                rows.append(list(zip(line[2::3], line[1::3], line[0::3])))
            else:
                rows.append(list(zip(line[0::3], line[1::3], line[2::3])))
        return rows
    if bits != 32:
        return None
    fmt = ("<%dI" if order == 0 else ">%dI") % width
    return [[((p >> 16) & 255, (p >> 8) & 255, p & 255)
             for p in struct.unpack(fmt, data[start + y * per_line:start + y * per_line + width * 4])]
            for y in range(height)]


def find_frame(screen, frame):
    """Where the 800 x 600 frame stands whole in the screen, or None."""
    if not screen:
        return None
    first = frame[0][:64]
    for y in range(len(screen) - 600 + 1):
        row = screen[y]
        for x in range(len(row) - 800 + 1):
            if row[x:x + 64] == first and all(screen[y + j][x:x + 800] == frame[j] for j in range(600)):
                return x, y
    return None


def frame_at(screen, frame, where):
    """Whether the frame stands whole in the screen at where (x, y)."""
    x, y = where
    return screen is not None and all(screen[y + j][x:x + 800] == frame[j] for j in range(600))
