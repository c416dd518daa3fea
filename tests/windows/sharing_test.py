#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""sharing_test.py WINDOWS_REPLAY RECORDS_SERVER SOURCE_DIR -- the Windows
build shares rounds through its own libcurl: the replay driver under Wine
(WINDOWS_REPLAY, a program path that runs the .exe, see wine-program.sh)
plays a torrential round with --share against the real Linux records
server (RECORDS_SERVER, pluviota-records) on the loopback.

  - a reachable server: the round is verified there (its records list it)
    and in the sharing file, nothing said on stderr
  - an unreachable server: one line, the round stays queued in
    DIR/sharing.txt, the driver ends as usual
  - that queued round sent at the next start, once the server listens
(No https case: Wine's Schannel takes any certificate, so only Windows
itself could show one refused.)
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

REPLAY, SERVER, SOURCE = [os.path.abspath(a) for a in sys.argv[1:4]]
# The records server as its own tests start it: a free port, a fresh folder.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "records_server"))
import test_records_server as records_server  # noqa: E402
records_server.BUILD, records_server.SOURCE = os.path.dirname(SERVER), SOURCE
ROUND = os.path.join(SOURCE, "tests/replay/torrential_round.keys")
STARTUP = os.path.join(SOURCE, "tests/replay/startup.keys")
NAME = "Ame-Win"
ENV = dict(os.environ, SOURCE_DATE_EPOCH="1765800000")
failures = []


def check(ok, what):
    print(("ok: " if ok else "FAIL: ") + what)
    if not ok:
        failures.append(what)


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def replay(folder, *args):
    r = subprocess.run([REPLAY, "--records", windows_path(folder)] + list(args), cwd=SOURCE, env=ENV,
                       capture_output=True, timeout=300)
    return r.returncode, r.stdout.decode(errors="replace"), r.stderr.decode(errors="replace")


def torrential_line(folder):
    try:
        with open(os.path.join(folder, "sharing.txt"), encoding="utf-8") as f:
            lines = [line.split() for line in f if line.startswith("level torrential ")]
    except OSError:
        return None
    return lines[0] if len(lines) == 1 else None


class RecordsServer(records_server.Server):
    """pluviota-records on a data folder of its own, with one worker to verify."""
    def __init__(self, port=None):
        super().__init__("--workers", "1", port=port)

    def records(self, level):
        _, _, body = self.request("GET", "/api/v1/records?level=" + level)
        return json.loads(body)["records"]

    def verified_round(self, level, name):
        """The records of NAME, once the server's check has verified one
        (at most 30 s), else as they stand."""
        deadline = time.time() + 30
        while True:
            listed = [r for r in self.records(level) if r.get("name") == name]
            if any(r.get("verified") is True for r in listed) or time.time() > deadline:
                return listed
            time.sleep(0.2)


def main():
    tmp = tempfile.mkdtemp(prefix="pluviota-windows-sharing-")
    try:
        # A reachable server: verified there and in the sharing file.
        server = RecordsServer()
        port = server.port
        try:
            folder = os.path.join(tmp, "shared")
            url = "http://127.0.0.1:%d" % port
            code, _, err = replay(folder, "--records-server", url, "--name", NAME, "--share", "--keys", ROUND)
            check(code == 0 and err == "", "shared: exit %d, stderr %r" % (code, err))
            # The driver waits for the server to take the round; its check
            # may end just after, so the file says sent or verified.
            line = torrential_line(folder)
            check(line is not None and line[2] == "685" and line[3] in ("sent", "verified") and line[4] != "0",
                  "shared: the sharing file holds the round taken by the server: %r" % line)
            listed = server.verified_round("torrential", NAME)
            check(len(listed) == 1 and listed[0].get("verified") is True and listed[0].get("frames") == 685
                  and line is not None and str(listed[0].get("round")) == line[4],
                  "shared: the server's torrential records list the round verified: %r" % listed)
        finally:
            server.close()

        # An unreachable server: one line, the round stays queued.
        port = records_server.free_port()
        url = "http://127.0.0.1:%d" % port
        folder = os.path.join(tmp, "queued")
        code, _, err = replay(folder, "--records-server", url, "--name", NAME, "--share", "--keys", ROUND)
        lines = err.splitlines()
        check(code == 0 and len(lines) == 1 and url in lines[0] and "stays queued" in lines[0],
              "unreachable: exit %d, one line naming the server: %r" % (code, err))
        line = torrential_line(folder)
        check(line is not None and line[2:4] == ["685", "queued"],
              "unreachable: the round stays queued in sharing.txt: %r" % line)

        # The next start, with that server listening: the queued round goes
        # by itself, with the server and name kept in the folder.
        server = RecordsServer(port)
        try:
            code, _, err = replay(folder, "--share", "--keys", STARTUP)
            check(code == 0 and err == "", "next start: exit %d, stderr %r" % (code, err))
            line = torrential_line(folder)
            check(line is not None and line[2] == "685" and line[3] in ("sent", "verified"),
                  "next start: the queued round is taken by the server: %r" % line)
            listed = server.verified_round("torrential", NAME)
            check(len(listed) == 1 and listed[0].get("verified") is True,
                  "next start: the server lists it verified: %r" % listed)
        finally:
            server.close()

    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    if failures:
        print("sharing: %d FAILED" % len(failures))
        sys.exit(1)
    print("sharing: all passed")


if __name__ == "__main__":
    main()
