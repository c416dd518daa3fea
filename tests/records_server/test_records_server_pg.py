#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The records server on PostgreSQL, as operators run it: a real cluster of
the test's own (initdb and pg_ctl in a temporary folder, on a Unix socket
there only, as an unprivileged user when run as root), front ends and
workers alone sharing it, real replays posted to each front end, and
workers, front ends and the database killed mid-load.
usage: test_records_server_pg.py BUILD_DIR SOURCE_DIR
"""
import glob
import hashlib
import json
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_records_server as base  # noqa: E402  (its replays, server and forged-round table)
from test_records_server import REPLAYS, SECRETS, Server, Workers  # noqa: E402

PG_BIN = (sorted(glob.glob("/usr/lib/postgresql/*/bin")) or ["/usr/lib/postgresql/15/bin"])[-1]
CLUSTER = None
MORE = []  # further valid rounds, for the load


def as_owner():
    """PostgreSQL refuses to run as root: the cluster is nobody's then."""
    if os.geteuid() != 0:
        return []
    return ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]


class Cluster:
    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="pluviota-pg-")
        self.data = os.path.join(self.folder, "data")
        self.log = os.path.join(self.folder, "postgres.log")
        if os.geteuid() == 0:
            os.chown(self.folder, 65534, 65534)
        self.run("initdb", "-D", self.data, "-U", "postgres", "-A", "trust", "-E", "UTF8", "--locale=C",
                 "--no-sync")
        # No TCP at all: a socket in the test's own folder.
        self.pg_ctl("start", "-l", self.log, "-o",
                    "-c listen_addresses='' -k %s -c max_connections=200" % self.folder)
        self.count = 0

    def run(self, tool, *args):
        subprocess.run(as_owner() + [os.path.join(PG_BIN, tool)] + list(args), check=True, cwd=self.folder,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def pg_ctl(self, command, *args):
        self.run("pg_ctl", "-D", self.data, "-w", "-t", "60", command, *args)

    def restart(self):
        self.pg_ctl("restart", "-m", "immediate")

    def psql(self, url, sql):
        out = subprocess.run(["psql", url, "-X", "-q", "-At", "-F", "\x1f", "-v", "ON_ERROR_STOP=1", "-c", sql],
                             check=True, capture_output=True, text=True).stdout
        return [tuple(int(v) if re.fullmatch(r"-?\d+", v) else v for v in line.split("\x1f"))
                for line in out.splitlines()]

    def new_database(self):
        """A database of its own for a test, owned by a role that is not a
        superuser, as docs/records-server.md has operators make it."""
        self.count += 1
        name = "records%d" % self.count
        admin = "postgresql:///postgres?host=%s&user=postgres" % self.folder
        if self.count == 1:
            self.psql(admin, "CREATE ROLE pluviota LOGIN")
        self.psql(admin, "CREATE DATABASE %s OWNER pluviota" % name)
        return Database(self, "postgresql:///%s?host=%s&user=pluviota" % (name, self.folder))

    def stop(self):
        try:
            self.pg_ctl("stop", "-m", "fast")
        finally:
            shutil.rmtree(self.folder, ignore_errors=True)


class Database:
    def __init__(self, cluster, url):
        self.cluster = cluster
        self.url = url

    def query(self, sql, *args):
        """sql with ? for each of args, as the SQLite tests write it."""
        parts = sql.split("?")
        assert len(parts) == len(args) + 1, sql
        literal = [str(a) if isinstance(a, int) else "'%s'" % str(a).replace("'", "''") for a in args]
        return self.cluster.psql(self.url, "".join(p + v for p, v in zip(parts, literal + [""])))

    def files(self):
        self.cluster.psql(self.url.replace("user=pluviota", "user=postgres"), "CHECKPOINT")
        return self.cluster.data


def verdicts(process):
    """(round id, claim) of each verdict the workers of a front end or of a
    `--worker` committed, from its log."""
    with open(process.log.name, "rb") as f:
        found = re.findall(rb"round (\d+) (?:verified|rejected) by (\S+)", f.read())
    return [(int(rid), claim.decode()) for rid, claim in found]


def setUpModule():
    global CLUSTER
    base.setUpModule()
    MORE.extend(base.session_replays(range(14, 22)))
    CLUSTER = Cluster()


def tearDownModule():
    if CLUSTER:
        CLUSTER.stop()


def stopped_child(workers):
    child = workers.wait_workers(1)[0]
    os.kill(child, signal.SIGSTOP)
    return child


def stop_when_claimed(database, child, before=None):
    """Lets a stopped worker run in slices of a millisecond until it holds
    a job (under another claim than `before`), and leaves it stopped there:
    mid-job. Its claim."""
    # One session for the whole watch: a query in a millisecond or two.
    psql = subprocess.Popen(["psql", database.url, "-X", "-q", "-At"], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, text=True)
    try:
        deadline = time.time() + 30
        while time.time() < deadline:
            psql.stdin.write("SELECT coalesce(max(claim), '') FROM jobs WHERE state='running';\n")
            psql.stdin.flush()
            claim = psql.stdout.readline().strip()
            if claim and claim != before:
                return claim
            os.kill(child, signal.SIGCONT)
            time.sleep(0.001)
            os.kill(child, signal.SIGSTOP)
        raise AssertionError("the worker never took the job")
    finally:
        psql.stdin.close()
        psql.wait()
        psql.stdout.close()


class PgSubmissions(base.Submissions):
    """The forged-round table, names, identity and the records table, on
    PostgreSQL."""
    @classmethod
    def setUpClass(cls):
        cls.server = Server("--workers", "2", "--rate-address", "100000", "--rate-player", "100000",
                            database=CLUSTER.new_database())


class PgSessions(base.Sessions):
    """Sessions timed by the database's clock."""
    def make_server(self, *options):
        return Server(*options, database=CLUSTER.new_database())


class PgCopies(base.Copies):
    """Copies and near courses judged on PostgreSQL."""
    def make_server(self, *options):
        return Server(*options, database=CLUSTER.new_database())

    def make_old_server(self, replay):
        database = CLUSTER.new_database()
        database.query(
            "CREATE TABLE players(name TEXT PRIMARY KEY, secret_hash TEXT NOT NULL, created BIGINT NOT NULL);"
            " CREATE TABLE rounds(id BIGSERIAL PRIMARY KEY, file_hash TEXT NOT NULL UNIQUE,"
            " player TEXT NOT NULL REFERENCES players(name), level INTEGER NOT NULL,"
            " claimed BIGINT NOT NULL, passes BIGINT NOT NULL,"
            " state TEXT NOT NULL CHECK(state IN ('queued','verified','rejected')),"
            " frames BIGINT, reason TEXT NOT NULL DEFAULT '', posted BIGINT NOT NULL,"
            " checked BIGINT, checked_by TEXT, replay BYTEA NOT NULL, live BOOLEAN NOT NULL DEFAULT false);"
            " INSERT INTO players VALUES('veteran', 'x', 1);"
            " INSERT INTO rounds(file_hash, player, level, claimed, passes, state, frames, posted, replay, live)"
            " VALUES('h', 'veteran', 2, 685, 813, 'verified', 685, 1, '\\x%s', true)" % replay.hex())
        return Server("--workers", "1", database=database)


class PgNames(base.Names):
    """Names bound by the first verified round, two verdicts on one name
    taken one after the other."""
    def make_server(self, *options):
        return Server(*options, database=CLUSTER.new_database())


class PgPlayerBounds(base.PlayerBounds):
    """One poster's bounds, counted one post at a time."""
    def make_server(self, *options):
        return Server(*options, database=CLUSTER.new_database())


class PgRetried(base.Retried):
    """Stops from outside retried after a wait timed by the database's clock."""
    def make_server(self, *options):
        return Server(*options, database=CLUSTER.new_database())


class PgStopped(base.Stopped):
    """A stopped worker replaced; its job back in the shared queue."""
    def make_server(self, *options):
        return Server(*options, database=CLUSTER.new_database())


class PgUpgrade(unittest.TestCase):
    """A database made before names were bound by their skeleton, before
    rounds could be held: its tables gain their columns once, its names
    stay their owners' under any spelling."""

    def test_database_of_before(self):
        database = CLUSTER.new_database()
        frames = struct.unpack_from("<I", REPLAYS[0], 24)[0]
        CLUSTER.psql(database.url, """
            CREATE TABLE players(name TEXT PRIMARY KEY, secret_hash TEXT NOT NULL, created BIGINT NOT NULL);
            CREATE TABLE rounds(id BIGSERIAL PRIMARY KEY, file_hash TEXT NOT NULL UNIQUE,
              player TEXT NOT NULL REFERENCES players(name), level INTEGER NOT NULL,
              claimed BIGINT NOT NULL, passes BIGINT NOT NULL,
              state TEXT NOT NULL CHECK(state IN ('queued','verified','rejected')),
              frames BIGINT, reason TEXT NOT NULL DEFAULT '', posted BIGINT NOT NULL,
              checked BIGINT, checked_by TEXT, replay BYTEA NOT NULL, live BOOLEAN NOT NULL DEFAULT false);
            CREATE TABLE jobs(round_id BIGINT PRIMARY KEY REFERENCES rounds(id),
              state TEXT NOT NULL CHECK(state IN ('queued','running')),
              claim TEXT, attempts INTEGER NOT NULL DEFAULT 0, expiries INTEGER NOT NULL DEFAULT 0,
              started BIGINT, lease_until TIMESTAMPTZ);
            INSERT INTO players VALUES('Elder', '%s', 1);
            INSERT INTO rounds(file_hash, player, level, claimed, passes, state, frames, posted, replay)
              VALUES('%s', 'Elder', 2, %d, 1, 'verified', %d, 1, decode('%s', 'hex'));
        """ % (hashlib.sha256(SECRETS[11].encode()).hexdigest(), hashlib.sha256(REPLAYS[0]).hexdigest(),
               frames, frames, REPLAYS[0].hex()))
        s = Server("--workers", "1", database=database)
        self.addCleanup(s.close)
        self.assertIn("held", database.query(
            "SELECT pg_get_constraintdef(oid) FROM pg_constraint WHERE conname='rounds_state_check'")[0][0])
        self.assertEqual(database.query("SELECT skeleton IS NOT NULL, bound FROM players"), [("t", "t")])
        base.check_the_elder_keeps_the_name(self, s)


class Shared(unittest.TestCase):
    """Two front ends and two workers alone on one database."""
    def setUp(self):
        self.database = CLUSTER.new_database()
        self.processes = []

    def tearDown(self):
        for p in reversed(self.processes):
            p.close()

    def front(self, *options):
        s = Server("--workers", "0", "--rate-address", "100000", *options, database=self.database)
        self.processes.append(s)
        return s

    def workers(self, *options):
        w = Workers("--workers", "1", *options, database=self.database)
        self.processes.append(w)
        return w

    def post_all(self, fronts, replays, player):
        """Each round to the next front end in turn; the ids answered 202."""
        ids = []
        for i, replay in enumerate(replays):
            status, _, answer = fronts[i % len(fronts)].post(replay, "%s%d" % (player, i), SECRETS[i % 40])
            self.assertEqual(status, 202, answer)
            ids.append(answer["id"])
        return ids

    def assert_each_verified_once(self, front, ids, workers, killed=()):
        for rid in ids:
            self.assertEqual(front.settle(rid, timeout=60)["state"], "verified", rid)
        self.assertEqual(self.database.query("SELECT count(*) FROM jobs"), [(0,)])
        rows = self.database.query("SELECT id, state, frames FROM rounds ORDER BY id")
        self.assertTrue(set(ids) <= {r[0] for r in rows})
        # Nothing half-written: every round the database holds was checked.
        self.assertTrue(all(r[1] == "verified" and r[2] > 0 for r in rows), rows)
        # Each verdict given by exactly one worker, the one that held the
        # job; one that was killed may have committed its last verdict and
        # not said so.
        told = sorted(v for w in list(workers) + list(killed) for v in verdicts(w))
        held = sorted(self.database.query("SELECT id, checked_by FROM rounds"))
        if killed:
            self.assertTrue(set(told) <= set(held) and len(told) == len(set(told)), (told, held))
            self.assertLessEqual(len(set(held) - set(told)), len(killed), (told, held))
        else:
            self.assertEqual(told, held)

    def test_two_front_ends_two_workers(self):
        a, b = self.front(), self.front()
        w1, w2 = self.workers(), self.workers()
        replays = REPLAYS + MORE
        ids = self.post_all([a, b], replays, "shared")
        self.assertEqual(len(set(ids)), len(replays))
        # The same file from its player through the other front end: the
        # same round; from another player: refused.
        status, _, again = b.post(replays[0], "shared0", SECRETS[0])
        self.assertEqual((status, again["id"]), (202, ids[0]))
        self.assertEqual(a.post(replays[1], "someone", SECRETS[39])[0], 409)
        self.assert_each_verified_once(a, ids, [w1, w2])
        # The table and every round are the same from either front end.
        for path in ["/api/v1/records?level=torrential"] + ["/api/v1/rounds/%d" % i for i in ids]:
            self.assertEqual(a.get(path), b.get(path), path)
        self.assertEqual(len(a.get("/api/v1/records?level=torrential")[1]["records"]), len(replays))
        status, _, file = b.request("GET", "/api/v1/rounds/%d/replay" % ids[0])
        self.assertEqual((status, file), (200, replays[0]))

    def test_worker_alone_killed_mid_job(self):
        a = self.front()
        # Its leases run out a second after two seconds of checking.
        w1 = self.workers("--job-min-seconds", "2", "--job-passes-per-second", "1e9", "--lease-margin", "1",
                          "--worker-silence", "60")
        first = self.post_all([a], REPLAYS[:1], "warm")
        self.assertEqual(a.settle(first[0])["state"], "verified")
        child = stopped_child(w1)
        status, _, answer = a.post(base.LONG, "unlucky", SECRETS[1])
        self.assertEqual(status, 202)
        claim = stop_when_claimed(self.database, child)
        w1.stop(signal.SIGKILL)  # its child dies with it, the job held
        self.assertEqual(self.database.query("SELECT state, expiries FROM jobs"), [("running", 0)])
        w2 = self.workers()
        info = a.settle(answer["id"], timeout=30)
        self.assertEqual(info["state"], "verified", info)
        self.assert_each_verified_once(a, first + [answer["id"]], [w1, w2])
        self.assertEqual([v[0] for v in verdicts(w2)], [answer["id"]])
        self.assertNotIn(claim, {v[1] for v in verdicts(w2)})

    def test_job_whose_workers_keep_vanishing_is_held(self):
        a = self.front()
        options = ["--job-min-seconds", "2", "--job-passes-per-second", "1e9", "--lease-margin", "0.5",
                   "--lease-expiries", "1", "--worker-silence", "60"]
        status, _, answer = a.post(base.LONG, "cursed", SECRETS[2])
        self.assertEqual(status, 202)
        expiries, claim = [], None
        for _ in range(2):
            w = self.workers(*options)
            claim = stop_when_claimed(self.database, stopped_child(w), claim)
            w.stop(signal.SIGKILL)
            expiries.append(self.database.query("SELECT expiries FROM jobs")[0][0])
        self.assertEqual(expiries, [0, 1])
        self.workers(*options)
        info = a.settle(answer["id"], timeout=30)
        self.assertEqual(info["state"], "held", info)
        self.assertIn("held for the operator: its worker stopped answering 2 times", info["reason"])
        self.assertEqual(self.database.query("SELECT count(*) FROM jobs"), [(0,)])

    def test_front_end_killed_after_answers(self):
        # The front end's own worker dies with it, maybe holding a job.
        a = self.front("--workers", "1", "--job-min-seconds", "1", "--job-passes-per-second", "1e9",
                       "--lease-margin", "1")
        b = self.front()
        ids = self.post_all([a], REPLAYS[:6], "loaded")
        a.stop(signal.SIGKILL)
        w1, w2 = self.workers(), self.workers()
        ids += self.post_all([b], MORE[:4], "later")
        self.assert_each_verified_once(b, ids, [w1, w2], killed=[a])
        a.start()  # and it comes back on the same database
        self.assertEqual(a.get("/api/v1/records?level=torrential"), b.get("/api/v1/records?level=torrential"))

    def test_database_restart_mid_load(self):
        a, b = self.front(), self.front()
        w1, w2 = self.workers(), self.workers()
        replays = REPLAYS + MORE
        answered, refused = [], []

        def load():
            for i, replay in enumerate(replays):
                front = (a, b)[i % 2]
                try:
                    status, _, answer = front.post(replay, "storm%d" % i, SECRETS[i % 40])
                except (OSError, ValueError) as e:
                    refused.append((i, repr(e)))
                    continue
                if status == 202:
                    answered.append(answer["id"])
                else:
                    refused.append((i, status, answer))
                time.sleep(0.05)

        loader = threading.Thread(target=load)
        loader.start()
        while len(answered) < 4 and loader.is_alive():
            time.sleep(0.01)
        CLUSTER.restart()
        loader.join()
        self.assertGreater(len(answered), 4)
        # A round refused while the database was away is posted again.
        for i, *_ in refused:
            status, _, answer = (a, b)[i % 2].post(replays[i], "storm%d" % i, SECRETS[i % 40])
            self.assertEqual(status, 202, answer)
            answered.append(answer["id"])
        self.assertEqual(len(set(answered)), len(replays))
        self.assert_each_verified_once(a, answered, [w1, w2])
        # Both front ends and both workers still serve.
        ids = self.post_all([a, b], [base.LONG], "after")
        self.assert_each_verified_once(b, answered + ids, [w1, w2])


if __name__ == "__main__":
    base.BUILD, base.SOURCE = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1] + sys.argv[3:], verbosity=2)
