#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Whole jobs through the real records server on SQLite and on PostgreSQL
(a cluster of its own in a temporary folder), with 1 and 2 worker
processes: rounds posted one after another (each answered once committed),
then the time until all are verified.
usage: bench_records_pg.py BUILD_DIR [JOBS]
"""
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests", "records_server"))
from bench_records import KEYS, make_replay  # noqa: E402
import test_records_server_pg as pg  # noqa: E402  (the cluster the tests start)


def run(build, store, workers, replays):
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    server = subprocess.Popen([os.path.join(build, "pluviota-records")] + store +
                              ["--listen", "127.0.0.1:%d" % port, "--workers", str(workers),
                               "--rate-address", "1e6", "--rate-player", "1e6"], stderr=subprocess.DEVNULL)
    try:
        base = "http://127.0.0.1:%d" % port
        for _ in range(200):
            try:
                urllib.request.urlopen(base + "/api/v1/records?level=light").read()
                break
            except OSError:
                time.sleep(0.05)
        time.sleep(0.5)  # the workers' platform layer starts
        start = time.perf_counter()
        ids = []
        for r in replays:
            req = urllib.request.Request(base + "/api/v1/rounds?name=bench", data=r,
                                         headers={"Authorization": "Bearer bench-secret-0123456789"})
            ids.append(json.load(urllib.request.urlopen(req))["id"])
        posted = time.perf_counter() - start
        for rid in ids:
            while json.load(urllib.request.urlopen("%s/api/v1/rounds/%d" % (base, rid)))["state"] == "queued":
                time.sleep(0.002)
        total = time.perf_counter() - start
    finally:
        server.terminate()
        server.wait()
    return posted, total


def main():
    build = sys.argv[1]
    jobs = int(sys.argv[2]) if len(sys.argv) > 2 else 40
    pg.base.BUILD = build
    with open(KEYS) as f:
        rest = "".join(f.read().splitlines(keepends=True)[2:])
    work = tempfile.mkdtemp(prefix="pluviota-bench-records-pg-")
    cluster = pg.Cluster()
    try:
        replays = [make_replay(build, "%d -\n" % (4 + i) + rest, os.path.join(work, "j%d" % i)) for i in range(jobs)]
        for workers in (1, 2):
            stores = [("SQLite", ["--data", os.path.join(work, "sqlite%d" % workers)]),
                      ("PostgreSQL", ["--database", cluster.new_database().url])]
            for name, store in stores:
                posted, total = run(build, store, workers, replays)
                print("%-10s %d worker%s: %d rounds posted in %.3f s (%.1f ms each), all verified after %.3f s: "
                      "%.1f jobs/s" % (name, workers, " " if workers == 1 else "s", jobs, posted,
                                       posted / jobs * 1000, total, jobs / total))
    finally:
        cluster.stop()
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
