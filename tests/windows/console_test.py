#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""console_test.py GAME.exe CONSOLE_PARENT.exe SOURCE_DIR -- pluviota.exe, a
window program, answers --version, --help and a wrong argument in the
console it was started from, as a player at a command prompt sees it; with
its output redirected to a file, the answer goes to the file and nothing to
the console. The console is Wine's, on a pseudo-terminal of its own;
console_parent.exe starts the game as Windows starts a window program from a
console (no console of its own, no standard handles) and reports the
console's rows. WINDOWS_DEPS names the folder of the Windows libraries."""
import os
import pty
import re
import select
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
WINE_PROGRAM = os.path.join(HERE, "wine-program.sh")
failures = []


def check(ok, what):
    print(("ok: " if ok else "FAIL: ") + what)
    if not ok:
        failures.append(what)


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def in_console(parent, game, args, stdout_file=None):
    """Runs the game from console_parent on a pseudo-terminal: (exit code,
    console text, redirected file's text or None)."""
    with tempfile.TemporaryDirectory(prefix="pluviota-console-") as tmp:
        report = os.path.join(tmp, "console.txt")
        redirect = os.path.join(tmp, "out.txt") if stdout_file else None
        argv = [WINE_PROGRAM, parent] + (["--stdout", windows_path(redirect)] if redirect else [])
        argv += [windows_path(report), windows_path(game)] + args
        master, slave = pty.openpty()
        proc = subprocess.Popen(argv, stdin=slave, stdout=slave, stderr=slave, close_fds=True)
        os.close(slave)
        terminal = b""
        while select.select([master], [], [], 120)[0]:
            try:
                chunk = os.read(master, 4096)
            except OSError:  # the terminal's other end closed
                break
            if not chunk:
                break
            terminal += chunk
        os.close(master)
        code = proc.wait(timeout=120)
        text = open(report, encoding="utf-8").read() if os.path.exists(report) else None
        if text is None:
            print("console-parent wrote no report; terminal: %r" % terminal[-2000:])
        out = open(redirect, "rb").read().decode("utf-8") if redirect and os.path.exists(redirect) else None
        return code, text, out


def main(game, parent, source):
    version = re.search(r"project\(pluviota VERSION ([0-9.]+)", open(os.path.join(source, "CMakeLists.txt")).read())
    answer = "pluviota %s" % version.group(1)
    usage = "usage: pluviota [--classic | --watch FILE | --version | --help]"
    # (arguments, redirect stdout to a file, exit code, on the console, not on the console, in the file)
    cases = [
        (["--version"], False, 0, [answer], [], None),
        (["--help"], False, 0, [usage, "F11 or Alt+Enter toggles full screen."], [], None),
        (["--bogus"], False, 2, ["pluviota: unknown argument: --bogus", usage], [], None),
        (["--version", "extra"], False, 2, ["pluviota: unknown argument: extra"], [answer], None),
        # Redirected: the answer goes to the file; an error, with no handle of its own, to the console.
        (["--version"], True, 0, [], [answer], answer + "\r\n"),
        (["--bogus"], True, 2, ["pluviota: unknown argument: --bogus"], [], ""),
    ]
    for args, redirect, want_code, shown, hidden, in_file in cases:
        name = "pluviota.exe %s%s" % (" ".join(args), " > file" if redirect else "")
        code, console, out = in_console(parent, game, args, redirect)
        check(code == want_code, "%s: exit code %r (want %d)" % (name, code, want_code))
        lines = (console or "").splitlines()
        for text in shown:
            check(text in lines, "%s: the console shows %r (it shows %r)" % (name, text, lines))
        for text in hidden:
            check(text not in lines, "%s: the console does not show %r" % (name, text))
        if in_file is not None:
            check(out == in_file, "%s: the file holds %r (it holds %r)" % (name, in_file, out))
    print("%d failed" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) != 4:
        raise SystemExit("usage: console_test.py GAME.exe CONSOLE_PARENT.exe SOURCE_DIR")
    sys.exit(main(*sys.argv[1:]))
