#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""How fast the records server checks rounds: one worker's checks of a
replay (replays and passes a second of one core, no drawing), then whole
jobs through the real server (upload, commit, worker, verdict committed).
usage: bench_records.py BUILD_DIR [JOBS]
"""
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
KEYS = os.path.join(HERE, "..", "tests", "replay", "torrential_round.keys")


def make_replay(build, keys_text, folder):
    os.makedirs(folder)
    with open(os.path.join(folder, "keys"), "w") as f:
        f.write(keys_text)
    subprocess.run([os.path.join(build, "pluviota-replay"), "--records", os.path.join(folder, "data"),
                    "--keys", os.path.join(folder, "keys")], check=True, stdout=subprocess.DEVNULL)
    with open(os.path.join(folder, "data", "last.pluvrep"), "rb") as f:
        return f.read()


def left_round(steps):
    """From the title's menu: a torrential round of `steps` steps left
    through the pause menu, back to the title's menu."""
    return ("1 E\n30 -\n2 -\n1 U\n1 -\n1 E\n30 -\n1 -\n1 D\n%d -\n"
            "1 E\n1 -\n1 D\n1 -\n1 E\n30 -\n1 -\n4 -\n" % steps)


def check(build, path, repeat):
    start = time.perf_counter()
    out = subprocess.run([os.path.join(build, "pluviota-records"), "--check", path, "--repeat", str(repeat)],
                         check=True, capture_output=True, text=True).stdout
    wall = time.perf_counter() - start
    m = re.search(r"(\d+) checks in ([\d.]+) s: ([\d.]+) replays/s, (\d+) passes/s", out)
    return float(m.group(3)), int(m.group(4)), wall


def main():
    build = sys.argv[1]
    jobs = int(sys.argv[2]) if len(sys.argv) > 2 else 40
    with open(KEYS) as f:
        rest = "".join(f.read().splitlines(keepends=True)[2:])
    work = tempfile.mkdtemp(prefix="pluviota-bench-records-")
    try:
        short = make_replay(build, "4 -\n" + rest, os.path.join(work, "short"))
        long = make_replay(build, "100000 -\n" + rest, os.path.join(work, "long"))
        for name, data, repeat in (("short", short, 2000), ("long", long, 20)):
            path = os.path.join(work, name + ".pluvrep")
            with open(path, "wb") as f:
                f.write(data)
            passes = int.from_bytes(data[28:32], "little")
            rps, pps, wall = check(build, path, repeat)
            print("check %-5s replay (%6d passes) x%-4d  %8.1f replays/s  %9d passes/s  "
                  "(process with start-up: %.3f s)" % (name, passes, repeat, rps, pps, wall))
        # Each job a round of its own rain (a round of its own length left
        # first), so that none is judged a copy of another: every job is a
        # verification committed as verified.
        at_rest = "1 E\n30 -\n2 -\n1 U\n1 -\n1 E\n30 -\n1 -\n1 L\n5000 -\n"  # to the 50th miss
        replays = [make_replay(build, "4 -\n" + left_round(10 * (i + 1)) + at_rest, os.path.join(work, "j%d" % i))
                   for i in range(jobs)]
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        data = os.path.join(work, "server")
        server = subprocess.Popen([os.path.join(build, "pluviota-records"), "--data", data, "--listen",
                                   "127.0.0.1:%d" % port, "--workers", "1", "--rate-address", "100000",
                                   "--rate-player", "100000"], stderr=subprocess.DEVNULL)
        try:
            base = "http://127.0.0.1:%d" % port
            for _ in range(100):
                try:
                    urllib.request.urlopen(base + "/api/v1/records?level=light").read()
                    break
                except OSError:
                    time.sleep(0.05)
            time.sleep(0.5)  # the worker's platform layer starts
            start = time.perf_counter()
            ids = []
            for i, r in enumerate(replays):
                req = urllib.request.Request(base + "/api/v1/rounds?name=bench", data=r,
                                             headers={"Authorization": "Bearer bench-secret-0123456789"})
                ids.append(json.load(urllib.request.urlopen(req))["id"])
            posted = time.perf_counter() - start
            states = []
            for rid in ids:
                while True:
                    state = json.load(urllib.request.urlopen("%s/api/v1/rounds/%d" % (base, rid)))["state"]
                    if state != "queued":
                        break
                    time.sleep(0.002)
                states.append(state)
            total = time.perf_counter() - start
        finally:
            server.terminate()
            server.wait()
        if states != ["verified"] * jobs:
            sys.exit("bench_records: not every job was verified: %r" % states)
        print("whole jobs: %d rounds posted in %.3f s (%.1f ms each, synchronous commits), all verified after "
              "%.3f s: %.1f jobs/s, %.1f ms a job with one worker" % (jobs, posted, posted / jobs * 1000, total,
                                                                      jobs / total, total / jobs * 1000))
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
