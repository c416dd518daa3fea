#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The records server under load: makes a set of distinct real replays with
the replay driver (light, heavy and torrential rounds of other lengths; kept
in BUILD/records-load/ for the next run), then for each worker count starts
the real server itself (SQLite in a fresh folder, or --database URL) with
its rate limits raised for the run, and runs pluviota-records-load against
it: concurrent players, each with its own name, secret and replays.
usage: records_load.py BUILD [--clients N] [--rounds M] [--seconds S] [--workers 1,2] [--database URL]
With --database, each run posts other replays under other names, so one
empty database serves a whole invocation; on SQLite each run has a fresh
folder and posts the same replays.
"""
import argparse
import concurrent.futures
import hashlib
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time


# Raised whenever key_script changes: the replays kept from a run before are
# then made again.
SCRIPTS = 2


def key_script(i):
    """Rounds that differ in rain level, in the bucket's sweeps (another
    length) and in their rain: the rain's generator moves only in play, so
    each session first plays a round of its own length and leaves it
    through the pause menu, and every round is a course of its own (the
    server refuses another player's copy of a course)."""
    level = ["", "1 D\n", "1 U\n"][i % 3]
    sweep = 10 + (i * 7) % 50
    left = ("4 -\n1 E\n30 -\n2 -\n1 -\n1 E\n30 -\n1 -\n1 D\n%d -\n" % (i + 1) +
            "1 E\n1 -\n1 D\n1 -\n1 E\n30 -\n1 -\n")  # pause, RETURN TO TITLE
    return (left + "%d -\n1 E\n30 -\n2 -\n%s1 -\n1 E\n30 -\n1 -\n1 L\n" % (4 + i // 3, level) +
            "%d R\n%d L\n" % (sweep, sweep) * 20 + "8000 -\n")


def make_replay(build, folder, i):
    path = os.path.join(folder, "%05d.pluvrep" % i)
    if os.path.exists(path):
        return path
    work = tempfile.mkdtemp(prefix="pluviota-load-replay-")
    try:
        keys = os.path.join(work, "keys")
        with open(keys, "w") as f:
            f.write(key_script(i))
        subprocess.run([os.path.join(build, "pluviota-replay"), "--records", os.path.join(work, "game"),
                        "--keys", keys], check=True, cwd=work, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        shutil.copyfile(os.path.join(work, "game", "last.pluvrep"), path + ".part")
        os.rename(path + ".part", path)
        return path
    finally:
        shutil.rmtree(work)


def replay_set(build, count):
    """count distinct replays, kept beside the build of the replay driver that made them."""
    with open(os.path.join(build, "pluviota-replay"), "rb") as f:
        driver = hashlib.sha256(f.read()).hexdigest()[:12]
    folder = os.path.join(build, "records-load", "replays-%s-%d" % (driver, SCRIPTS))
    os.makedirs(folder, exist_ok=True)
    missing = sum(not os.path.exists(os.path.join(folder, "%05d.pluvrep" % i)) for i in range(count))
    if missing:
        print("making %d replays with the replay driver in %s ..." % (missing, folder), flush=True)
    with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
        paths = list(pool.map(lambda i: make_replay(build, folder, i), range(count)))
    hashes = set()
    passes = []
    for p in paths:
        with open(p, "rb") as f:
            data = f.read()
        hashes.add(hashlib.sha256(data).digest())
        passes.append(int.from_bytes(data[28:32], "little"))
    if len(hashes) != count:
        sys.exit("records_load: the key scripts gave %d distinct replays, not %d" % (len(hashes), count))
    return paths, passes


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def children(pid):
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    if int(f.read().rsplit(")", 1)[1].split()[1]) == pid:
                        found.append(int(entry))
            except OSError:
                pass
    return found


def run(args, paths, workers, tag):
    build = args.build
    work = tempfile.mkdtemp(prefix="pluviota-load-")
    try:
        replays = os.path.join(work, "replays")
        os.mkdir(replays)
        for p in paths:
            os.symlink(p, os.path.join(replays, os.path.basename(p)))
        port = free_port()
        store = ["--database", args.database] if args.database else ["--data", os.path.join(work, "data")]
        log = open(os.path.join(work, "server.log"), "wb")
        # Every player comes from this machine's address: its day's uploads
        # and its connections are let through too, where the server bounds them.
        usage = subprocess.run([os.path.join(build, "pluviota-records"), "--help"], capture_output=True,
                               text=True).stdout
        bounds = [o for option, value in (("--address-uploads", "1000000000"), ("--address-bytes", "1e15"),
                                          ("--connections-per-address", "100000"))
                  if option in usage for o in (option, value)]
        server = subprocess.Popen(
            [os.path.join(build, "pluviota-records")] + store +
            ["--listen", "127.0.0.1:%d" % port, "--workers", str(workers), "--rate-address", "10000000",
             "--rate-player", "10000000", "--max-queued", "1000000", "--player-queued", "1000000",
             "--player-rounds-day", "1000000000", "--player-bytes-day", "1000000000000",
             "--threads", str(max(16, args.clients + 4))] +
            bounds,
            stdout=log, stderr=log)
        try:
            deadline = time.time() + 30
            while time.time() < deadline:
                assert server.poll() is None, "the server stopped: %s" % open(log.name).read()
                try:
                    with socket.create_connection(("127.0.0.1", port), timeout=1):
                        pass
                    if len(children(server.pid)) >= workers:
                        break
                except OSError:
                    pass
                time.sleep(0.05)
            time.sleep(1)  # the workers' platform layer starts
            print("\n%d worker%s, %s; load average %.2f %.2f %.2f on %d cores" % (
                workers, "" if workers == 1 else "s", "PostgreSQL" if args.database else "SQLite",
                *os.getloadavg(), os.cpu_count()), flush=True)
            r = subprocess.run([os.path.join(build, "bench", "pluviota-records-load"), "--url",
                                "http://127.0.0.1:%d" % port, "--replays", replays, "--clients", str(args.clients),
                                "--rounds", str(args.rounds), "--seconds", str(args.seconds),
                                "--pid", str(server.pid), "--tag", tag])
            print("load average after: %.2f %.2f %.2f" % os.getloadavg(), flush=True)
            return r.returncode
        finally:
            server.send_signal(signal.SIGTERM)
            server.wait(30)
            log.close()
    finally:
        shutil.rmtree(work)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("build")
    parser.add_argument("--clients", type=int, default=8)
    parser.add_argument("--rounds", type=int, default=20)
    parser.add_argument("--seconds", type=float, default=300)
    parser.add_argument("--workers", default="1,2")
    parser.add_argument("--database")
    args = parser.parse_args()
    args.build = os.path.abspath(args.build)
    counts = [int(w) for w in args.workers.split(",")]
    each = args.clients * args.rounds
    # A fresh SQLite folder a run takes the same replays again; a database
    # kept between runs would answer them as already posted.
    runs_apart = len(counts) if args.database else 1
    paths, passes = replay_set(args.build, each * runs_apart)
    print("%d clients x %d rounds a run: replays of %d to %d passes (median %d), %d to %d bytes" % (
        args.clients, args.rounds, min(passes), max(passes), sorted(passes)[len(passes) // 2],
        min(os.path.getsize(p) for p in paths), max(os.path.getsize(p) for p in paths)))
    failed = 0
    for k, workers in enumerate(counts):
        part = k if args.database else 0
        failed |= run(args, paths[part * each:(part + 1) * each], workers, "w%d%s" % (workers, chr(ord("a") + k)))
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
