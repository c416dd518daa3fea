#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""test_deb_install.py -- the Debian packages on a fresh Debian, as a player
and a server's administrator get them: `apt install ./pluviota_<version>_<arch>.deb
./pluviota-records_<version>_<arch>.deb` in a throwaway root made by
debootstrap from Debian's mirror, the game started by name from another
folder by an ordinary user under Xvfb, its window checked frame for frame
against the replay driver's picture of the same pass, closed both ways (the
window's close and SIGTERM) with exit code 0. Then the root is booted with
systemd in a container (systemd-nspawn, on the host's network): the server's
unit passes systemd-analyze verify and is installed disabled; enabled with
the settings of its conffile, it answers over HTTP as its own dynamic user
under its sandbox, verifies a round the replay driver played, and comes back
after kill -9. Then both are purged, and the root compared with how it was
before the install: nothing may be left behind.

Runs as root (debootstrap, chroot, mount, systemd-nspawn) in a mount
namespace of its own, so /proc and the X socket mounted into the root vanish
with the test however it ends. The root lives under WORK_DIR and is removed at the end; a minimal
root made once is kept in CACHE_DIR as a tarball (a week at most) so that
running the test again skips most of debootstrap.

usage: test_deb_install.py SOURCE_DIR PACKAGE.deb REPLAY WORK_DIR CACHE_DIR [RECORDS.deb]
"""
import ctypes
import glob
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

SOURCE, DEB, REPLAY, WORK, CACHE = [os.path.abspath(a) for a in sys.argv[1:6]]
RECORDS_DEB = os.path.abspath(sys.argv[6]) if len(sys.argv) > 6 else None
sys.path.insert(0, os.path.join(SOURCE, "tests", "window"))
import xsession  # noqa: E402
from xsession import check  # noqa: E402

ROOT = os.path.join(WORK, "root")
PLAYER, PLAYER_UID = "player", 1000
HOME = "/home/" + PLAYER
RUNTIME = "/run/user/%d" % PLAYER_UID
ELSEWHERE = HOME + "/elsewhere"
PLAYER_PATH = "/usr/local/bin:/usr/bin:/bin:/usr/local/games:/usr/games"
CACHE_DAYS = 7
# The title has loaded and stands still long before this pass.
REFERENCE_PASS = 120
# State that apt and dpkg keep, logs, the player's own folder, and /run (a
# tmpfs on a running system, where maintainer scripts keep their locks):
# what the install and the purge may change without leaving anything behind.
BOOKKEEPING = ("proc", "sys", "dev", "tmp", "run", "var/lib/dpkg", "var/lib/apt", "var/cache/apt",
               "var/cache/debconf", "var/cache/ldconfig", "var/cache/man", "var/log", "home/" + PLAYER,
               # systemd's own state (timers, the random seed, which units
               # are enabled) and the folder it keeps every dynamic user's
               # state in: what the server leaves there is checked by name.
               "var/lib/systemd", "var/lib/private")
SERVER = "/usr/bin/pluviota-records"
UNIT = "pluviota-records.service"
CONFFILE = "/etc/pluviota-records.conf"
STATE = ("var/lib/pluviota-records", "var/lib/private/pluviota-records")
SECRET = "install-test-secret-0123456789"


def log(text):
    print(text, flush=True)


def run(argv, timeout=1200, **kw):
    done = subprocess.run(argv, capture_output=True, text=True, timeout=timeout, **kw)
    if done.returncode != 0:
        log("$ %s\n%s%s" % (" ".join(argv), done.stdout[-3000:], done.stderr[-3000:]))
    return done


def run_network(argv, tries=3, **kw):
    """A command that fetches from Debian's mirror: a dropped connection
    gets another try before it counts."""
    for attempt in range(tries):
        done = run(argv, **kw)
        if done.returncode == 0:
            break
        log("attempt %d of %d failed" % (attempt + 1, tries))
        time.sleep(5)
    return done


def in_root(argv, user=False, cwd="/", extra_env=None, timeout=1200):
    """argv run inside the root, as root or as the player, with a clean
    environment like a login's."""
    env = {"PATH": PLAYER_PATH if user else "/usr/sbin:/usr/bin:/sbin:/bin", "LANG": "C.UTF-8",
           "HOME": HOME if user else "/root", "DEBIAN_FRONTEND": "noninteractive"}
    env.update(extra_env or {})
    who = ["--userspec=%s:%s" % (PLAYER, PLAYER), "--groups=%s" % PLAYER] if user else []
    return ["chroot"] + who + [ROOT, "/usr/bin/env", "-i", "--chdir=" + cwd] + \
        ["%s=%s" % kv for kv in sorted(env.items())] + argv


# --- the throwaway root ----------------------------------------------------

def codename():
    with open("/etc/os-release") as f:
        found = re.search(r"^VERSION_CODENAME=(\S+)", f.read(), re.M)
    return found.group(1) if found else "bookworm"


def debian_sources(release):
    """The host's apt entries for this release (main, updates, security),
    as (URIs, suites, components, signed-by)."""
    entries = []
    for path in sorted(glob.glob("/etc/apt/sources.list.d/*.sources")):
        with open(path) as f:
            stanzas = re.split(r"\n\s*\n", f.read())
        for stanza in stanzas:
            fields = {}
            for line in stanza.splitlines():
                if line.strip().startswith("#") or ":" not in line:
                    continue
                key, value = line.split(":", 1)
                fields[key.strip().lower()] = value.strip()
            if "deb" not in fields.get("types", "").split() or fields.get("enabled", "yes").lower() == "no":
                continue
            suites = [s for s in fields.get("suites", "").split() if s.split("-")[0].split("/")[0] == release]
            if suites and fields.get("uris"):
                entries.append((fields["uris"].split()[0], suites, fields.get("components", "main"),
                                fields.get("signed-by", "")))
    for path in ["/etc/apt/sources.list"] + sorted(glob.glob("/etc/apt/sources.list.d/*.list")):
        if not os.path.isfile(path):
            continue
        for line in open(path):
            words = re.sub(r"\[[^]]*\]", "", line.split("#")[0]).split()
            if len(words) >= 3 and words[0] == "deb" and words[2].split("-")[0].split("/")[0] == release:
                entries.append((words[1], [words[2]], " ".join(words[3:]) or "main", ""))
    return entries


def make_root(release, sources):
    os.makedirs(CACHE, exist_ok=True)
    tarball = os.path.join(CACHE, "minbase-%s.tar" % release)
    if os.path.isfile(tarball) and time.time() - os.path.getmtime(tarball) < CACHE_DAYS * 86400:
        log("unpacking the minimal root kept in %s" % tarball)
        os.makedirs(ROOT)
        return run(["tar", "-C", ROOT, "-xpf", tarball, "--numeric-owner"]).returncode == 0
    mirror = next((uri for uri, suites, _, _ in sources if release in suites), "http://deb.debian.org/debian")
    log("debootstrap --variant=minbase %s from %s" % (release, mirror))
    started = time.monotonic()
    for attempt in range(3):
        # A dropped connection gets another try, from an empty folder.
        shutil.rmtree(ROOT, ignore_errors=True)
        done = run(["debootstrap", "--variant=minbase", release, ROOT, mirror], timeout=1800)
        if done.returncode == 0:
            break
        log("debootstrap attempt %d of 3 failed" % (attempt + 1))
    if done.returncode != 0:
        return False
    log("debootstrap took %.0f s" % (time.monotonic() - started))
    partial = tarball + ".part"
    if run(["tar", "-C", ROOT, "-cf", partial, "--numeric-owner", "."]).returncode == 0:
        os.replace(partial, tarball)
    return True


def prepare_root(release, sources):
    """apt sources like the host's, no services started by maintainer
    scripts, /proc and the X socket, and an ordinary user."""
    with open(os.path.join(ROOT, "etc/apt/sources.list.d/debian.sources"), "w") as f:
        for uri, suites, components, signed in sources:
            f.write("Types: deb\nURIs: %s\nSuites: %s\nComponents: %s\n" % (uri, " ".join(suites), components))
            if signed and os.path.exists(os.path.join(ROOT, signed.lstrip("/"))):
                f.write("Signed-By: %s\n" % signed)
            f.write("\n")
    sources_list = os.path.join(ROOT, "etc/apt/sources.list")
    if os.path.exists(sources_list):
        os.remove(sources_list)
    shutil.copy("/etc/resolv.conf", os.path.join(ROOT, "etc/resolv.conf"))
    policy = os.path.join(ROOT, "usr/sbin/policy-rc.d")
    with open(policy, "w") as f:
        f.write("#!/bin/sh\nexit 101\n")
    os.chmod(policy, 0o755)
    for argv in (["mount", "-t", "proc", "proc", os.path.join(ROOT, "proc")],
                 ["mkdir", "-p", os.path.join(ROOT, "tmp/.X11-unix")],
                 ["mount", "--bind", "/tmp/.X11-unix", os.path.join(ROOT, "tmp/.X11-unix")]):
        if run(argv).returncode != 0:
            return False
    if run_network(in_root(["apt-get", "update", "-q"])).returncode != 0:
        return False
    if RECORDS_DEB:
        # A system that runs services: systemd with its bus, and man for
        # systemd-analyze to find the unit's Documentation=.
        if run_network(in_root(["apt-get", "install", "-y", "-q", "--no-install-recommends",
                                "systemd", "dbus", "man-db"])).returncode != 0:
            return False
    steps = [
        ["useradd", "--create-home", "--uid", str(PLAYER_UID), "--shell", "/bin/sh", PLAYER],
        ["install", "-d", "-m", "700", "-o", PLAYER, "-g", PLAYER, RUNTIME],
        ["install", "-d", "-m", "755", "-o", PLAYER, "-g", PLAYER, ELSEWHERE],
    ]
    return all(run(in_root(step)).returncode == 0 for step in steps)


def installed_packages():
    """The packages installed in the root."""
    out = run(in_root(["dpkg-query", "-W", "-f", "${db:Status-Abbrev} ${Package}\\n"])).stdout
    return sorted(line.split()[1] for line in out.splitlines() if line.startswith("ii "))


def snapshot():
    """Every path of the root outside the bookkeeping, with its kind."""
    seen = {}
    for folder, dirs, files in os.walk(ROOT):
        rel = os.path.relpath(folder, ROOT)
        if any(rel == b or rel.startswith(b + "/") for b in BOOKKEEPING):
            dirs[:] = []
            continue
        for name in dirs + files:
            path = os.path.join(folder, name)
            kind = "link" if os.path.islink(path) else "dir" if os.path.isdir(path) else "file"
            seen[os.path.normpath(os.path.join(rel, name))] = kind
    return seen


# --- the game's window ---------------------------------------------------------

def read_xwd(path):
    """An xwd dump of a 24- or 32-bit TrueColor window as rows of (r, g, b)."""
    with open(path, "rb") as f:
        data = f.read()
    field = lambda i: int.from_bytes(data[i * 4:i * 4 + 4], "big")
    header_size, width, height = field(0), field(4), field(5)
    byte_order, bits_per_pixel, bytes_per_line = field(7), field(11), field(12)
    red_mask, green_mask, blue_mask, ncolors = field(14), field(15), field(16), field(19)
    if bits_per_pixel != 32:
        raise ValueError("xwd: %d bits per pixel" % bits_per_pixel)
    pixels = header_size + ncolors * 12
    order = "little" if byte_order == 0 else "big"
    shift = lambda mask: (mask & -mask).bit_length() - 1
    rs, gs, bs = shift(red_mask), shift(green_mask), shift(blue_mask)
    rows = []
    for y in range(height):
        line = data[pixels + y * bytes_per_line:pixels + y * bytes_per_line + width * 4]
        values = [int.from_bytes(line[x * 4:x * 4 + 4], order) for x in range(width)]
        rows.append([((v >> rs) & 255, (v >> gs) & 255, (v >> bs) & 255) for v in values])
    return rows


def read_png(path):
    from PIL import Image
    image = Image.open(path).convert("RGB")
    width, height = image.size
    flat = list(image.getdata())
    return [flat[y * width:(y + 1) * width] for y in range(height)]


def differing_pixels(a, b):
    if len(a) != len(b) or (a and len(a[0]) != len(b[0])):
        return -1
    return sum(1 for ra, rb in zip(a, b) for pa, pb in zip(ra, rb) if pa != pb)


def reference_frame(scratch):
    """The title as the replay driver built with the package draws it,
    from the source tree's assets: the game with records, as the installed
    game starts, with none kept yet."""
    shot = os.path.join(scratch, "reference.png")
    done = run([REPLAY, "--frames", str(REFERENCE_PASS), "--shot", "%d=%s" % (REFERENCE_PASS, shot),
                "--records", os.path.join(scratch, "reference-records")], cwd=SOURCE, timeout=120)
    return read_png(shot) if done.returncode == 0 and os.path.isfile(shot) else None


def window_frame(session, wid, scratch):
    dump = os.path.join(scratch, "window.xwd")
    code, _ = session.x("xwd", "-silent", "-id", str(wid), "-out", dump)
    try:
        return read_xwd(dump) if code == 0 else None
    except (OSError, ValueError) as e:
        log("xwd: %s" % e)
        return None


def start_game(session, name):
    env = {"DISPLAY": session.display, "XDG_RUNTIME_DIR": RUNTIME, "SDL_AUDIODRIVER": "dummy"}
    # Started by its name, as a player types it, from a folder without assets.
    return session.start_window(in_root(["pluviota"], user=True, cwd=ELSEWHERE, extra_env=env),
                                name, "PLUVIOTA")


def assets_found(program):
    err = program.stderr()
    bad = [l for l in err.splitlines() if "no 素材 folder" in l or "cannot load" in l or "text disabled" in l]
    return check(not bad, "%s found its installed assets and font (stderr: %r)" % (program.name, err))


def play(session, closer, reference, wm_class, scratch):
    game, wid = start_game(session, "pluviota")
    if not check(wid is not None, "the installed game opens its window"):
        return
    check(session.focus(wid), "the window takes the input focus")
    # The desktop entry's StartupWMClass ties the window to the entry.
    classes = session.prop(wid, "WM_CLASS")
    check('"%s"' % wm_class in classes, "WM_CLASS %s matches the desktop entry (%s)" % (wm_class, classes.strip()))
    diff = None

    def same_frame():
        nonlocal diff
        frame = window_frame(session, wid, scratch)
        diff = differing_pixels(frame, reference) if frame is not None and reference is not None else None
        return diff == 0

    check(reference is not None and xsession.wait_for(same_frame, xsession.START_TIMEOUT, interval=0.25),
          "the window shows the title exactly as the replay driver draws it (%s pixels differ)" % diff)
    time.sleep(1.0)
    check(game.running(), "the game keeps running until it is closed")
    assets_found(game)
    check(session.close(closer, wid), "WM_DELETE_WINDOW sent")
    code = game.wait_exit()
    check(code == 0, "closing the window ends the game with exit code 0 (got %s)" % code)

    game, wid = start_game(session, "pluviota-sigterm")
    if check(wid is not None, "the game opens its window again"):
        session.focus(wid)
        time.sleep(1.0)
        check(game.running(), "still running before the signal")
        game.proc.send_signal(signal.SIGTERM)
        code = game.wait_exit()
        check(code == 0, "SIGTERM ends the game with exit code 0 (got %s)" % code)
        assets_found(game)


# --- the records server under systemd -------------------------------------

class Container:
    """The root booted with systemd as its PID 1 by systemd-nspawn, on the
    host's network; commands run in it through nsenter."""

    def __init__(self, name):
        self.name = name
        self.proc = None
        self.init = None

    def boot(self):
        self.output = open(os.path.join(WORK, "container-%s.log" % self.name), "w")
        self.proc = subprocess.Popen(
            ["systemd-nspawn", "--quiet", "-D", ROOT, "--register=no", "--keep-unit", "--console=pipe", "-b"],
            stdin=subprocess.DEVNULL, stdout=self.output, stderr=subprocess.STDOUT, preexec_fn=self._halt_with_test)
        self.init = xsession.wait_for(self._child, 30, interval=0.1)
        if not self.init:
            return False
        # systemctl fails at once until systemd's socket is up, then waits
        # for the boot to finish.
        done = xsession.wait_for(self._booted, 60, interval=0.5)
        state = done.stdout.strip() if done else ""
        return state in ("running", "degraded") or log("the container's systemd is %r (%s)" % (
            state, done.stderr.strip() if done else "it stopped or never answered"))

    @staticmethod
    def _halt_with_test():
        # A test that is killed takes the container down with it: on SIGTERM
        # systemd-nspawn halts the container's systemd.
        ctypes.CDLL(None).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG

    def _booted(self):
        if self.proc.poll() is not None:
            return None
        done = self.run(["systemctl", "is-system-running", "--wait"], timeout=180)
        return done if done.stdout.strip() else None

    def _child(self):
        """systemd-nspawn's child once it is the container's systemd."""
        if self.proc.poll() is not None:
            return None
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    with open("/proc/%s/stat" % entry) as f:
                        name, rest = f.read().split("(", 1)[1].rsplit(")", 1)
                    if int(rest.split()[1]) == self.proc.pid and name == "systemd":
                        return int(entry)
                except (OSError, ValueError, IndexError):
                    pass
        return None

    def run(self, argv, timeout=120):
        env = ["PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LANG=C.UTF-8", "SYSTEMD_PAGER=", "SYSTEMD_COLORS=0"]
        return subprocess.run(["nsenter", "-t", str(self.init), "-a", "/usr/bin/env", "-i"] + env + argv,
                              capture_output=True, text=True, timeout=timeout)

    def poweroff(self):
        if self.proc is None or self.proc.poll() is not None:
            return True
        if self.init:
            self.run(["systemctl", "poweroff"], timeout=60)
        try:
            self.proc.wait(timeout=90)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        finally:
            self.output.close()
        return self.proc.returncode == 0


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def http(port, method, path, body=None, headers=None):
    """(status, parsed JSON or None) of a request to the server, or
    (None, error) when nothing answers."""
    req = urllib.request.Request("http://127.0.0.1:%d%s" % (port, path), data=body, method=method,
                                 headers=headers or {})
    try:
        with urllib.request.urlopen(req, timeout=10) as r:
            status, text = r.status, r.read()
    except urllib.error.HTTPError as e:
        status, text = e.code, e.read()
    except OSError as e:
        return None, str(e)
    try:
        return status, json.loads(text)
    except ValueError:
        return status, None


def server_processes(port):
    """Host pid of the server listening on port and of its workers, with
    their /proc status fields."""
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                argv = f.read().decode(errors="replace").split("\0")
            with open("/proc/%s/status" % entry) as f:
                status = dict(l.split(":", 1) for l in f.read().splitlines() if ":" in l)
        except OSError:
            continue
        if argv[0] == SERVER:
            found[int(entry)] = (argv, {k: v.strip() for k, v in status.items()})
    main = [pid for pid, (argv, _) in found.items() if "127.0.0.1:%d" % port in argv]
    if len(main) != 1:
        return None, {}
    workers = {pid: st for pid, (argv, st) in found.items()
               if "--worker-child" in argv and int(st.get("PPid", 0)) == main[0]}
    return (main[0], found[main[0]][1]), workers


def played_round(scratch):
    """A whole torrential round played by the replay driver, as its file."""
    folder = os.path.join(scratch, "round")
    done = run([REPLAY, "--records", folder, "--keys", os.path.join(SOURCE, "tests/replay/torrential_round.keys")],
               cwd=SOURCE, timeout=120)
    path = os.path.join(folder, "last.pluvrep")
    if done.returncode != 0 or not os.path.isfile(path):
        return None
    with open(path, "rb") as f:
        return f.read()


def sandboxed(status):
    """What /proc says of a process the unit runs: its own user, no new
    privileges, a system call filter, no capabilities."""
    return (status.get("Uid", "0").split()[0] != "0" and status.get("NoNewPrivs") == "1"
            and status.get("Seccomp") == "2" and int(status.get("CapEff", "1"), 16) == 0)


def records_service(container, scratch):
    done = container.run(["systemd-analyze", "verify", "/lib/systemd/system/" + UNIT])
    check(done.returncode == 0 and not (done.stdout + done.stderr).strip(),
          "systemd-analyze verify on the installed unit: %s" % ((done.stdout + done.stderr).strip() or "clean"))
    enabled = container.run(["systemctl", "is-enabled", UNIT]).stdout.strip()
    active = container.run(["systemctl", "is-active", UNIT]).stdout.strip()
    check(enabled == "disabled" and active == "inactive",
          "the install leaves the service disabled and stopped (%s, %s)" % (enabled, active))

    # The administrator's settings, in the shipped conffile: another port,
    # and options with a space (a number of workers other than the default,
    # one per core).
    port = free_port()
    workers = 3 if os.cpu_count() != 3 else 2
    conffile = os.path.join(ROOT, CONFFILE.lstrip("/"))
    with open(conffile, encoding="utf-8") as f:
        text = f.read()
    text, listen = re.subn(r"(?m)^LISTEN=.*$", "LISTEN=127.0.0.1:%d" % port, text)
    text, options = re.subn(r"(?m)^OPTIONS=.*$", 'OPTIONS="--workers %d --rate-player 100"' % workers, text)
    check(listen == options == 1, "the conffile sets LISTEN= and OPTIONS= once each")
    with open(conffile, "w", encoding="utf-8") as f:
        f.write(text)
    done = container.run(["systemctl", "enable", "--now", UNIT])
    check(done.returncode == 0, "systemctl enable --now %s (%s)" % (UNIT, done.stderr.strip()))
    answer = xsession.wait_for(lambda: http(port, "GET", "/api/v1/records?level=light")[0] == 200 and
                               http(port, "GET", "/api/v1/records?level=light"), 30, interval=0.25)
    if not check(answer and answer[1] == {"level": "light", "records": []},
                 "the service answers /api/v1/records?level=light on the conffile's port %d (%s)" % (port, answer)):
        log(container.run(["journalctl", "-u", UNIT, "--no-pager"]).stdout[-3000:])
        return
    main, children = server_processes(port)
    check(main is not None and len(children) == workers,
          "ExecStart ran the server with the conffile's options: %d workers (%s)" % (workers, sorted(children)))
    if main:
        uid = main[1].get("Uid", "0").split()[0]
        check(sandboxed(main[1]) and all(sandboxed(st) for st in children.values()),
              "server and workers run as a dynamic user (uid %s), no new privileges, seccomp, no capabilities" % uid)
        data = os.path.join(ROOT, STATE[1], "records.sqlite")
        check(os.path.islink(os.path.join(ROOT, STATE[0])) and os.path.isfile(data) and
              str(os.stat(data).st_uid) == uid and os.stat(os.path.dirname(data)).st_mode & 0o077 == 0,
              "its records in /var/lib/pluviota-records, the service's own, for its user alone")

    # A round the replay driver played, verified by the service's workers
    # under the sandbox (they fork, exec and run the whole game).
    replay = played_round(scratch)
    status, body = http(port, "POST", "/api/v1/rounds?name=Installed", replay,
                        {"Authorization": "Bearer " + SECRET, "Content-Type": "application/octet-stream"})
    check(replay and status == 202, "a round is accepted (%s %s)" % (status, body))
    round_id = body.get("id") if isinstance(body, dict) else None
    state = lambda: http(port, "GET", "/api/v1/rounds/%s" % round_id)[1] or {}
    verdict = xsession.wait_for(lambda: state().get("state") not in (None, "queued") and state(), 60, interval=0.25)
    check(verdict and verdict.get("state") == "verified" and verdict.get("frames") == 685,
          "the service's worker verifies it (%s)" % verdict)
    exposure = container.run(["systemd-analyze", "security", UNIT, "--no-pager"]).stdout
    level = re.search(r"Overall exposure level for \S+: ([0-9.]+) (\S+)", exposure)
    check(level and float(level.group(1)) <= 2.0,
          "systemd-analyze security: exposure %s (2.0 at most)" % (" ".join(level.groups()) if level else exposure[-300:]))

    # Restart=on-failure: killed, the server is back with its records.
    if main:
        os.kill(main[0], signal.SIGKILL)
        back = xsession.wait_for(lambda: (server_processes(port)[0] or (main[0],))[0] != main[0] and
                                 http(port, "GET", "/api/v1/records?level=torrential")[0] == 200, 30, interval=0.25)
        table = http(port, "GET", "/api/v1/records?level=torrential")[1]
        names = [r.get("name") for r in table.get("records", [])] if isinstance(table, dict) else table
        check(back and names == ["Installed"],
              "after kill -9 systemd starts the server again, with the verified round (%s)" % names)
    done = container.run(["systemctl", "disable", "--now", UNIT])
    active = container.run(["systemctl", "is-active", UNIT]).stdout.strip()
    check(done.returncode == 0 and active == "inactive" and server_processes(port)[0] is None,
          "systemctl disable --now stops it (%s)" % active)
    log("the service's journal:\n" + container.run(["journalctl", "-u", UNIT, "--no-pager", "-o", "cat"]).stdout[-2000:])


def records_test(scratch):
    done = run(in_root(["pluviota-records", "--help"], user=True, cwd=ELSEWHERE))
    check(done.returncode == 0 and done.stdout.startswith("usage: pluviota-records"),
          "pluviota-records --help answers an ordinary user (%r)" % done.stdout[:40])
    container = Container("records")
    try:
        if check(container.boot(), "the root boots with systemd in a container"):
            records_service(container, scratch)
    finally:
        check(container.poweroff(), "the container powers off")


# --- the test ------------------------------------------------------------------

def player_files():
    found = set()
    for top in (HOME, RUNTIME):
        for folder, _, names in os.walk(os.path.join(ROOT, top.lstrip("/"))):
            found.update(os.path.join("/", os.path.relpath(folder, ROOT), n) for n in names)
    return found


def test(scratch):
    xsession.require_tools("Xvfb", "xdotool", "xwininfo", "xprop", "xwd", "debootstrap", "chroot")
    closer = os.path.join(WORK, "x11-close")
    if run(["g++", "-O1", "-o", closer, os.path.join(SOURCE, "tests/window/x11_close.cpp"), "-lX11"]).returncode:
        check(False, "the window closer builds")
        return
    reference = reference_frame(scratch)
    check(reference is not None and len(reference) == 600, "the replay driver draws the reference title")

    release = codename()
    sources = debian_sources(release)
    check(bool(sources), "the host's apt sources name %s (%s)" % (release, sources))
    if not check(make_root(release, sources), "a fresh minimal %s root from Debian's mirror" % release):
        return
    if not check(prepare_root(release, sources), "the root has apt sources, /proc, the X socket and a player"):
        return
    if RECORDS_DEB:
        # What systemd makes on a first boot is there before the install.
        first = Container("first-boot")
        try:
            check(first.boot(), "the fresh root boots with systemd in a container")
        finally:
            check(first.poweroff(), "and powers off")

    before = snapshot()
    packages_before = installed_packages()
    debs = [DEB] + ([RECORDS_DEB] if RECORDS_DEB else [])
    names = ["pluviota"] + (["pluviota-records"] if RECORDS_DEB else [])
    for deb in debs:
        shutil.copy(deb, os.path.join(ROOT, "tmp", os.path.basename(deb)))
    started = time.monotonic()
    done = run_network(in_root(["apt", "install", "-y"] + ["./" + os.path.basename(d) for d in debs], cwd="/tmp"))
    summary = re.search(r"^\d+ upgraded, \d+ newly installed.*$", done.stdout, re.M)
    if not check(done.returncode == 0, "apt install %s on a fresh system (%.0f s: %s)" % (
            " ".join("./" + os.path.basename(d) for d in debs), time.monotonic() - started,
            summary.group(0) if summary else "")):
        return
    owned = run(in_root(["dpkg-query", "-L"] + names)).stdout.split("\n")
    owned = [p for p in owned if p.startswith("/") and p != "/."]
    check("/usr/games/pluviota" in owned and any(p.startswith("/usr/share/games/pluviota/素材/") for p in owned),
          "the program in /usr/games, its assets in /usr/share/games/pluviota")

    version = run(in_root(["pluviota", "--version"], user=True, cwd=ELSEWHERE))
    expected = subprocess.run(["dpkg-deb", "-f", DEB, "Version"], capture_output=True, text=True).stdout.strip()
    check(version.stdout.strip() == "pluviota " + expected,
          "pluviota is on the player's PATH and says its version (%r)" % version.stdout.strip())

    with open(os.path.join(ROOT, "usr/share/applications/io.github.pluviota.Pluviota.desktop")) as f:
        wm_class = re.search(r"^StartupWMClass=(.+)$", f.read(), re.M)
    home_before = player_files()
    with xsession.Session(screen="1024x768x24") as session:
        session.start_x()
        play(session, closer, reference, wm_class.group(1) if wm_class else "(none)", scratch)
    log("the game left in the player's folders: %s" % (sorted(player_files() - home_before) or "nothing"))
    if RECORDS_DEB:
        records_test(scratch)

    done = run(in_root(["apt-get", "purge", "-y"] + names))
    check(done.returncode == 0, "apt-get purge %s" % " ".join(names))
    if RECORDS_DEB:
        left = [p for p in STATE if os.path.lexists(os.path.join(ROOT, p))]
        check(not left, "the purge deletes the service's records (left: %s)" % left)
    done = run(in_root(["apt-get", "autoremove", "--purge", "-y"]))
    check(done.returncode == 0, "apt-get autoremove --purge (the dependencies it brought)")
    # /lib is a link to /usr/lib: a path is compared where it really is.
    real = lambda p: os.path.relpath(os.path.realpath(os.path.join(ROOT, p.lstrip("/"))), ROOT)
    left = [p for p in owned if os.path.lexists(os.path.join(ROOT, p.lstrip("/"))) and real(p) not in before]
    check(not left, "no file of the package is left (%s)" % left[:10])
    after = snapshot()
    # What the install brought that the system keeps after the purge is the
    # package manager's choice, not the packages' litter: ca-certificates,
    # which libcurl4 recommends for the game's https, stays because apt
    # itself recommends it. Its files, and the certificate links it made in
    # /etc/ssl, are let through; anything else left is a fault.
    kept = sorted(set(installed_packages()) - set(packages_before))
    if kept:
        log("kept by the system after the purge (recommended by what was there before): %s" % " ".join(kept))
        listed = run(in_root(["dpkg-query", "-L"] + kept)).stdout.split("\n")
        # Each where it is seen: its folder resolved (/lib is /usr/lib), the
        # name itself not (a link is a file of its own).
        seen_as = lambda p: os.path.relpath(os.path.join(
            os.path.realpath(os.path.join(ROOT, os.path.dirname(p).lstrip("/"))), os.path.basename(p)), ROOT)
        kept_files = {seen_as(p) for p in listed if p.startswith("/") and p != "/."}
        generated = ()
        if "ca-certificates" in kept:
            generated = ("etc/ssl/", "etc/ca-certificates", "usr/local/share/ca-certificates")
        for path in [p for p in after if p not in before and (p in kept_files or p.startswith(generated))]:
            del after[path]
    added = sorted(set(after) - set(before))
    removed = sorted(set(before) - set(after))
    changed = sorted(p for p in set(before) & set(after) if before[p] != after[p])
    check(not added and not removed and not changed,
          "the root is as it was before the install (added %s, removed %s, changed %s)" % (
              added[:20], removed[:20], changed[:20]))


def main():
    if os.environ.get("PLUVIOTA_DEB_NAMESPACE") != "1":
        if os.geteuid() != 0:
            print("test_deb_install.py: needs root (debootstrap, chroot, mount); run it as root or in CI")
            return 1
        # Everything mounted from here on belongs to this namespace alone.
        os.environ["PLUVIOTA_DEB_NAMESPACE"] = "1"
        argv = ["unshare", "--mount", "--propagation", "private", "--", sys.executable] + sys.argv
        return subprocess.call(argv)
    started = time.monotonic()
    os.makedirs(WORK, exist_ok=True)
    if os.path.lexists(ROOT):
        shutil.rmtree(ROOT)
    scratch = tempfile.mkdtemp(prefix="pluviota-deb-install-")
    try:
        test(scratch)
    finally:
        subprocess.run(["umount", "-R", os.path.join(ROOT, "tmp/.X11-unix")], capture_output=True)
        subprocess.run(["umount", "-R", os.path.join(ROOT, "proc")], capture_output=True)
        shutil.rmtree(ROOT, ignore_errors=True)
        shutil.rmtree(scratch, ignore_errors=True)
    log("install test took %.0f s" % (time.monotonic() - started))
    return xsession.finish()


if __name__ == "__main__":
    sys.exit(main())
