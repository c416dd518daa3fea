#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The records server as its users meet it: the real pluviota-records on a
free loopback port with a fresh data folder, driven over HTTP, fed real
replays made by the replay driver and forgeries of them, its workers and
its front end killed mid-job.
usage: test_records_server.py BUILD_DIR SOURCE_DIR
"""
import hashlib
import json
import os
import shutil
import select
import signal
import socket
import sqlite3
import struct
import subprocess
import sys
import tempfile
import time
import http.client
import unittest
import urllib.error
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "replay"))
from replay_bytes import key_runs, leb, re_encoded, reseal  # noqa: E402

BUILD = SOURCE = None
REPLAYS = []   # valid torrential rounds, each of another session
# A valid replay of a million passes and more: some 0.4 s of checking, so
# that a worker let run in slices of a millisecond is seen holding its job
# even when a loaded machine makes a slice far longer.
LONG = None
SECRETS = ["s3cret-%02d-abcdefghijklmnop" % i for i in range(40)]


def make_replay(keys_text, folder):
    keys = os.path.join(folder, "keys")
    with open(keys, "w") as f:
        f.write(keys_text)
    out = os.path.join(folder, "data")
    subprocess.run([os.path.join(BUILD, "pluviota-replay"), "--records", out, "--keys", keys],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(os.path.join(out, "last.pluvrep"), "rb") as f:
        return f.read()


def torrential_at_rest(start_key="L", rest="5000 -\n"):
    """GAME START on the title's menu, a torrential round begun with
    start_key, then `rest`: by default the bucket at rest to the 50th miss,
    which ends the replay wherever the rain puts it."""
    return ("1 E\n30 -\n2 -\n1 U\n1 -\n1 E\n30 -\n1 -\n"  # GAME START, TORRENTIAL RAIN
            "1 %s\n" % start_key + rest)


def left_round(steps):
    """From the title's menu: a torrential round of `steps` steps left
    through the pause menu, back to the title's menu. The rain's generator
    moves on with every step: what comes after meets other rain."""
    return (torrential_at_rest("D", "%d -\n" % steps) +
            "1 E\n1 -\n1 D\n1 -\n1 E\n30 -\n1 -\n4 -\n")  # pause, RETURN TO TITLE, the title again


def session_replays(idles):
    """Real torrential rounds at rest, one for each count of idle passes
    before GAME START. Each session plays a round of its own length first
    and leaves it, so each round meets other rain: another course as well
    as another file, and none a copy of another."""
    work = tempfile.mkdtemp(prefix="pluviota-records-replays-")
    try:
        replays = []
        for idle in idles:
            folder = os.path.join(work, str(idle))
            os.mkdir(folder)
            steps = 10 * (idle % 1000 + 1)
            replays.append(make_replay("%d -\n" % idle + left_round(steps) + torrential_at_rest(), folder))
        return replays
    finally:
        shutil.rmtree(work)


def setUpModule():
    global LONG
    REPLAYS.extend(session_replays(range(4, 14)))
    (LONG,) = session_replays([1000000])
    assert len(set(REPLAYS)) == len(REPLAYS), "the sessions gave the same replay"


def with_header(replay, offset, fmt, value):
    b = bytearray(replay)
    struct.pack_into(fmt, b, offset, value)
    return reseal(bytes(b))


def edited_keys(replay):
    """The longest run (the bucket at rest through the round) made a run of
    steps to the right: the same length, other keys."""
    start, value, length = max(key_runs(replay), key=lambda r: r[1] >> 6)
    b = bytearray(replay)
    new = (value & ~0x3F) | 4
    for i in range(length):
        b[start + i] = (new >> (7 * i)) & 0x7F | (0x80 if i < length - 1 else 0)
    return reseal(bytes(b))


def big_forgery(passes, salt):
    """A replay of `passes` passes whose keys change at every pass (a byte of
    runs each, about a megabyte for a million) and whose state checks are
    made up: it is read and queued, and its check fails at pass 600."""
    header = bytearray(REPLAYS[0][:36])
    struct.pack_into("<IIIII", header, 16, 0, 0, 100, passes, passes)
    body = bytes(header) + bytes([0, 4]) * (passes // 2) + struct.pack("<I", salt) * (passes // 600)
    return reseal(body + bytes(4))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Server:
    """A front end on --data (a folder of its own) or, given a database
    (test_records_server_pg.Database), on PostgreSQL."""
    def __init__(self, *options, data=None, database=None, port=None):
        self.data = data or tempfile.mkdtemp(prefix="pluviota-records-")
        self.database = database
        self.options = list(options)
        self.port = port or free_port()
        fd, self.log_path = tempfile.mkstemp(prefix="pluviota-records-", suffix=".log")
        os.close(fd)
        self.start()

    def store(self):
        return ["--database", self.database.url] if self.database else ["--data", self.data]

    def start(self):
        self.log = open(self.log_path, "ab")
        self.proc = subprocess.Popen(
            [os.path.join(BUILD, "pluviota-records")] + self.store() +
            ["--listen", "127.0.0.1:%d" % self.port] + self.options,
            stdout=self.log, stderr=self.log)
        deadline = time.time() + 20
        while time.time() < deadline:
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=1):
                    return
            except OSError:
                assert self.proc.poll() is None, "the server stopped: %s" % self.proc.returncode
                time.sleep(0.05)
        raise AssertionError("the server did not listen")

    def stop(self, sig=signal.SIGTERM):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
            self.proc.wait(20)
        self.log.close()

    def close(self):
        self.stop()
        shutil.rmtree(self.data, ignore_errors=True)
        with open(self.log.name, "rb") as f:
            log = f.read()
        os.unlink(self.log.name)
        # Under the sanitizers, a report from the server or a worker fails the test.
        for mark in (b"ERROR: AddressSanitizer", b"runtime error:", b"ERROR: LeakSanitizer"):
            assert mark not in log, log.decode(errors="replace")

    def workers(self):
        pids = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open("/proc/%s/stat" % entry) as f:
                    stat = f.read()
                with open("/proc/%s/cmdline" % entry, "rb") as f:
                    cmd = f.read()
            except OSError:
                continue
            ppid = int(stat.rsplit(")", 1)[1].split()[1])
            if ppid == self.proc.pid and b"--worker-child" in cmd:
                pids.append(int(entry))
        return pids

    def wait_workers(self, count):
        deadline = time.time() + 20
        while time.time() < deadline:
            pids = self.workers()
            if len(pids) == count:
                return pids
            time.sleep(0.05)
        raise AssertionError("the server has %d workers, not %d" % (len(self.workers()), count))

    def request(self, method, path, body=None, headers=None):
        req = urllib.request.Request("http://127.0.0.1:%d%s" % (self.port, path), data=body,
                                     method=method, headers=headers or {})
        try:
            with urllib.request.urlopen(req, timeout=20) as r:
                return r.status, dict(r.headers), r.read()
        except urllib.error.HTTPError as e:
            return e.code, dict(e.headers), e.read()

    def post(self, replay, name, secret):
        status, headers, body = self.request(
            "POST", "/api/v1/rounds?name=" + urllib.parse.quote(name), replay,
            {"Authorization": "Bearer " + secret, "Content-Type": "application/octet-stream"})
        return status, headers, json.loads(body)

    def post_raw(self, replay, name, secret):
        """Headers and the first 64 kB of the body, then the answer: what a
        client that does not wait for "100 Continue" meets when refused."""
        with socket.create_connection(("127.0.0.1", self.port), timeout=10) as c:
            c.sendall(("POST /api/v1/rounds?name=%s HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer %s\r\n"
                       "Content-Length: %d\r\n\r\n" % (name, secret, len(replay))).encode() + replay[:65536])
            answer = b""
            while b"\r\n\r\n" not in answer or not answer.endswith(b"}"):
                chunk = c.recv(65536)
                if not chunk:
                    break
                answer += chunk
        head, _, body = answer.partition(b"\r\n\r\n")
        return int(head.split()[1]), {}, json.loads(body)

    def ready_worker(self, name, secret):
        """The one worker, once it has checked a round (its platform layer
        started), stopped."""
        worker = self.wait_workers(1)[0]
        status, _, answer = self.post(REPLAYS[-1], name, secret)
        assert status == 202 and self.settle(answer["id"])["state"] == "verified", answer
        os.kill(worker, signal.SIGSTOP)
        self.stopped_outside_a_write(worker)
        return worker, answer["id"]

    def stopped_outside_a_write(self, worker):
        """A worker stopped inside a write to the SQLite file (its look for
        the next job) would keep every other write waiting: it is let run
        on, a millisecond at a time, until it is stopped outside one.
        PostgreSQL locks rows, not the database."""
        if self.database:
            return
        deadline = time.time() + 20
        while time.time() < deadline:
            con = sqlite3.connect("%s/records.sqlite" % self.data, timeout=0)
            try:
                con.execute("BEGIN IMMEDIATE")
                con.execute("ROLLBACK")
                return
            except sqlite3.OperationalError:
                pass
            finally:
                con.close()
            os.kill(worker, signal.SIGCONT)
            time.sleep(0.001)
            os.kill(worker, signal.SIGSTOP)
        raise AssertionError("the stopped worker keeps the database locked")

    def replaced(self, worker):
        """The worker that took the place of `worker`, once that one is gone."""
        deadline = time.time() + 20
        while time.time() < deadline:
            pids = self.workers()
            if worker not in pids and len(pids) == 1:
                return pids[0]
            time.sleep(0.02)
        raise AssertionError("worker %d was not replaced: %s" % (worker, self.workers()))

    def get(self, path):
        status, headers, body = self.request("GET", path)
        return status, json.loads(body)

    def settle(self, round_id, timeout=30):
        deadline = time.time() + timeout
        while time.time() < deadline:
            status, info = self.get("/api/v1/rounds/%d" % round_id)
            assert status == 200, info
            if info["state"] != "queued":
                return info
            time.sleep(0.05)
        raise AssertionError("round %d still queued" % round_id)

    def db(self, sql, *args):
        if self.database:
            return self.database.query(sql, *args)
        con = sqlite3.connect("file:%s/records.sqlite?mode=ro" % self.data, uri=True, timeout=10)
        try:
            return con.execute(sql, args).fetchall()
        finally:
            con.close()


class Workers(Server):
    """`pluviota-records --worker`: supervised workers and no front end, on
    the database or folder of a front end."""
    def start(self):
        self.log = open(self.log_path, "ab")
        self.proc = subprocess.Popen(
            [os.path.join(BUILD, "pluviota-records"), "--worker"] + self.store() + self.options,
            stdout=self.log, stderr=self.log)


def stop_when_claimed(server, worker, or_settled=None, told=False):
    """Lets a stopped worker run in slices of a millisecond until it holds a
    job, and leaves it stopped there: mid-job. With or_settled, also done
    when that round has its verdict already (a time limit short enough to
    run out before this loop looks again on a loaded machine). With told,
    the worker runs a few slices more once its claim is in the database, so
    that it has also told its supervisor which job it took (the line after
    the claim): only then does the supervisor time the job."""
    deadline = time.time() + 20
    while time.time() < deadline:
        if server.db("SELECT count(*) FROM jobs WHERE state='running'")[0][0]:
            for _ in range(20 if told else 0):
                os.kill(worker, signal.SIGCONT)
                time.sleep(0.001)
                os.kill(worker, signal.SIGSTOP)
            return
        if or_settled and server.db("SELECT count(*) FROM rounds WHERE id=%d AND state!='queued'" % or_settled)[0][0]:
            return
        os.kill(worker, signal.SIGCONT)
        time.sleep(0.001)
        os.kill(worker, signal.SIGSTOP)
        time.sleep(0.005)
    raise AssertionError("the worker never took the job")


class Submissions(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # One forger posts a dozen rounds in a row: the limits of a minute
        # are tested on servers of their own.
        cls.server = Server("--workers", "2", "--rate-address", "100000", "--rate-player", "100000")

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def test_forged_rounds(self):
        real = REPLAYS[0]
        cases = [
            # name, body, status at once, verdict after the check, words of its reason
            ("real", real, 202, "verified", ""),
            ("claimed time raised", with_header(REPLAYS[1], 24, "<I",
                                                struct.unpack_from("<I", REPLAYS[1], 24)[0] + 60),
             202, "rejected", "claims"),
            ("claimed time lowered", with_header(REPLAYS[2], 24, "<I", 100), 202, "rejected", "claims"),
            ("keys edited", edited_keys(REPLAYS[3]), 202, "rejected", "pass"),
            ("state check edited", reseal(REPLAYS[4][:-8] + bytes([REPLAYS[4][-8] ^ 1]) + REPLAYS[4][-7:]),
             202, "rejected", "pass"),
            ("other simulation version", with_header(real, 10, "<H", 2), 400, None, "version"),
            ("newer format", with_header(real, 8, "<H", 9), 400, None, "format"),
            ("damaged, not resealed", real[:40] + bytes([real[40] ^ 4]) + real[41:], 400, None, "checksum"),
            ("truncated", real[:-10], 400, None, ""),
            ("header only", real[:36], 400, None, ""),
            ("more than 24 hours of passes", with_header(real, 28, "<I", 24 * 3600 * 60 + 1), 400, None, ""),
            ("left through the pause menu", with_header(real, 13, "B", 1), 400, None, "pause"),
            ("not a replay", b"GIF89a" + bytes(100), 400, None, "not a replay"),
            ("empty", b"", 400, None, ""),
            ("over 4 MB", real + bytes(4 * 1024 * 1024), 413, None, "bytes"),
        ]
        queued = []
        for i, (name, body, status, verdict, words) in enumerate(cases):
            with self.subTest(name):
                post = self.server.post_raw if status == 413 else self.server.post
                got, _, answer = post(body, "forger%d" % i, SECRETS[i])
                self.assertEqual(got, status, answer)
                if status == 202:
                    self.assertIsInstance(answer["id"], int)
                    queued.append((name, answer["id"], verdict, words))
                else:
                    self.assertIn(words, answer["error"])
        for name, rid, verdict, words in queued:
            with self.subTest(name):
                info = self.server.settle(rid)
                self.assertEqual(info["state"], verdict, info)
                self.assertIn(words, info["reason"])
                if verdict == "verified":
                    self.assertEqual(info["frames"], struct.unpack_from("<I", real, 24)[0])
                    self.assertEqual(info["reason"], "")
                status, _, file = self.server.request("GET", "/api/v1/rounds/%d/replay" % rid)
                self.assertEqual(status, 200 if verdict == "verified" else 404)
                if verdict == "verified":
                    self.assertEqual(file, real)

    def test_names(self):
        cases = [
            ("a", True), ("Alice_01", True), ("a.b-c_d", True), ("x" * 16, True), ("ゆうき", True),
            ("山田 太郎", True), ("Zoë", True), ("Ёжик", True), ("雪のユキ", True),
            ("", False), ("x" * 17, False), ("山" * 17, False), ("<script>", False), ("a/b", False),
            (" lead", False), ("trail ", False), ("tab\tname", False), ("emoji😀", False),
            ("a&b", False), ("quote\"", False), ("new\nline", False),
            # Look-alikes: a Cyrillic а, full-width Latin, U+01C0 for l, two
            # spaces a page shows as one, an invisible space, punctuation alone.
            ("Pаypal", False), ("ＡＢＣ", False), ("ǀuke", False), ("a  b", False), ("\u200b", False),
            ("—", False), ("-_-", False),
        ]
        replay = REPLAYS[5]
        for i, (name, ok) in enumerate(cases):
            with self.subTest(name=name):
                status, _, answer = self.server.post(replay, name, SECRETS[20 + i % 20] + "n%d" % i)
                if ok:
                    self.assertIn(status, (202, 409), answer)  # 409: the file was someone's first
                else:
                    self.assertEqual(status, 400, answer)
                    self.assertIn("error", answer)
        # Bytes that are not UTF-8 at all.
        status, _, body = self.server.request(
            "POST", "/api/v1/rounds?name=%FF%FE", replay, {"Authorization": "Bearer " + SECRETS[0] + "x"})
        self.assertEqual(status, 400)

    def test_identity_and_idempotence(self):
        s = self.server
        status, _, first = s.post(REPLAYS[6], "keeper", SECRETS[30])
        self.assertEqual(status, 202)
        # The same file again from its player: the same round.
        status, _, again = s.post(REPLAYS[6], "keeper", SECRETS[30])
        self.assertEqual((status, again["id"]), (202, first["id"]))
        # Once its round is verified, the name under another secret is
        # refused, even with a new file.
        self.assertEqual(s.settle(first["id"])["state"], "verified")
        status, _, answer = s.post(REPLAYS[7], "keeper", SECRETS[31])
        self.assertEqual(status, 403, answer)
        # The same file from another player: it belongs to the first.
        status, _, answer = s.post(REPLAYS[6], "thief", SECRETS[32])
        self.assertEqual(status, 409, answer)
        # No secret, or one too short to be random.
        for headers in ({}, {"Authorization": "Bearer short"}, {"Authorization": "Basic " + SECRETS[30]}):
            status, _, _ = s.request("POST", "/api/v1/rounds?name=keeper", REPLAYS[7], headers)
            self.assertEqual(status, 401)
        s.settle(first["id"])
        self.assertEqual(s.db("SELECT count(*) FROM rounds WHERE player='keeper'")[0][0], 1)
        self.assertEqual(s.db("SELECT count(*) FROM rounds WHERE player='thief'")[0][0], 0)
        # Only a hash of the secret is kept.
        for folder, _, files in os.walk(s.database.files() if s.database else s.data):
            for name in files:
                with open(os.path.join(folder, name), "rb") as f:
                    self.assertNotIn(SECRETS[30].encode(), f.read())

    def test_records_table_and_page(self):
        s = self.server
        ids = []
        for i, (name, replay) in enumerate([("tabler", REPLAYS[8]), ("tabler", REPLAYS[9]),
                                             ("other", LONG)]):
            status, _, answer = s.post(replay, name, SECRETS[33 + (name == "other")])
            self.assertEqual(status, 202, answer)
            ids.append(answer["id"])
        infos = [s.settle(i) for i in ids]
        self.assertTrue(all(info["state"] == "verified" for info in infos), infos)
        status, table = s.get("/api/v1/records?level=torrential")
        self.assertEqual(status, 200)
        entries = table["records"]
        frames = [e["frames"] for e in entries]
        self.assertEqual(frames, sorted(frames, reverse=True))
        names = [e["name"] for e in entries]
        self.assertEqual(len(names), len(set(names)), "one entry per player")
        tabler = next(e for e in entries if e["name"] == "tabler")
        self.assertEqual(tabler["frames"], max(infos[0]["frames"], infos[1]["frames"]))
        self.assertEqual([e["place"] for e in entries], list(range(1, len(entries) + 1)))
        for key in ("seconds", "date", "round", "live"):
            self.assertIn(key, tabler)
        self.assertEqual(s.get("/api/v1/records?level=light")[1]["records"], [])
        self.assertEqual(s.get("/api/v1/records?level=drizzle")[0], 400)
        self.assertEqual(s.get("/api/v1/rounds/999999")[0], 404)
        status, headers, page = s.request("GET", "/")
        page = page.decode()
        self.assertEqual(status, 200)
        self.assertIn("tabler", page)
        self.assertIn("/api/v1/rounds/%d/replay" % tabler["round"], page)
        self.assertNotIn("http://", page.replace('"http://www.w3.org', ""))
        self.assertNotIn("https://", page)

    def test_rejected_rounds_keep_no_replay(self):
        """A forger's rejected megabytes are not kept: only the verdict, the
        reason and the file's hash. On SQLite the freed pages take the next
        upload and the log is cut back: past the second upload, the folder
        (the database and its log) does not grow at all."""
        s = self.server
        secret = SECRETS[37] + "forger"

        def folder_bytes():
            return sum(os.path.getsize(os.path.join(s.data, f)) for f in os.listdir(s.data))

        sizes, ids = [], []
        for salt in range(12):
            forgery = big_forgery(1000000, salt)
            status, _, answer = s.post(forgery, "megaforger%d" % salt, secret)
            self.assertEqual(status, 202, answer)
            info = s.settle(answer["id"])
            self.assertEqual(info["state"], "rejected", info)
            self.assertIn("600", info["reason"])
            ids.append(answer["id"])
            if not s.database:
                sizes.append(folder_bytes())
        rows = s.db("SELECT length(replay), file_hash, reason, state FROM rounds WHERE id>=? AND id<=? ORDER BY id",
                    ids[0], ids[-1])
        self.assertEqual(len(rows), 12)
        for salt, (length, file_hash, reason, state) in enumerate(rows):
            self.assertEqual((length, state), (0, "rejected"))
            self.assertEqual(file_hash, hashlib.sha256(big_forgery(1000000, salt)).hexdigest())
            self.assertIn("600", reason)
        # The same file again is still the same rejected round.
        status, _, answer = s.post(big_forgery(1000000, 0), "megaforger0", secret)
        self.assertEqual((status, answer["id"], answer["state"]), (202, ids[0], "rejected"))
        if not s.database:
            self.assertLess(max(sizes) - sizes[1], 256 << 10, sizes)
            self.assertLess(sizes[-1], 8 << 20, sizes)

    def test_refused_post_binds_no_name(self):
        s = self.server
        status, _, first = s.post(REPLAYS[1], "first-poster", SECRETS[35])
        self.assertEqual(status, 202, first)
        # Another secret posts the same file under a new name: refused, and
        # the name stays free.
        status, _, answer = s.post(REPLAYS[1], "squatted", SECRETS[36])
        self.assertEqual(status, 409, answer)
        status, _, answer = s.post(REPLAYS[2], "squatted", SECRETS[37])
        self.assertEqual(status, 202, answer)
        self.assertEqual(s.settle(answer["id"])["state"], "verified")
        table = {e["name"]: e["round"] for e in s.get("/api/v1/records?level=torrential")[1]["records"]}
        self.assertEqual(table.get("squatted"), answer["id"])
        # Now it is bound: the squatter is refused at once.
        status, _, refused = s.post(REPLAYS[3], "squatted", SECRETS[36])
        self.assertEqual(status, 403, refused)


class Names(unittest.TestCase):
    """A name is bound when a round under it is verified, by its skeleton:
    names that look alike are one name, shown as its owner spelt it."""

    def make_server(self, *options):
        return Server(*options)

    def test_first_verified_round_binds_the_name(self):
        s = self.make_server("--workers", "1", "--rate-address", "100000", "--worker-silence", "60")
        self.addCleanup(s.close)
        worker, _ = s.ready_worker("warm", SECRETS[0])
        try:
            # Two secrets post under the same free name while no round is
            # checked: both are queued.
            status, _, a = s.post(REPLAYS[0], "pixel", SECRETS[1])
            self.assertEqual(status, 202, a)
            status, _, b = s.post(REPLAYS[1], "pixe1", SECRETS[2])
            self.assertEqual(status, 202, b)
        finally:
            os.kill(worker, signal.SIGCONT)
        # The first verified round binds it; the other's is rejected.
        self.assertEqual(s.settle(a["id"])["state"], "verified")
        info = s.settle(b["id"])
        self.assertEqual((info["state"], info["reason"]), ("rejected", "this name belongs to another player"))
        # Later posts under any spelling of it are refused at once; its
        # owner's are shown as the owner spelt it.
        spellings = ("pixel", "pixe1", "pixeI")
        for spelling in spellings:
            with self.subTest(spelling=spelling):
                status, _, answer = s.post(REPLAYS[2], spelling, SECRETS[2])
                self.assertEqual(status, 403, answer)
                self.assertEqual(answer["error"], "this name belongs to another player")
        status, _, c = s.post(REPLAYS[3], "pixeI", SECRETS[1])
        self.assertEqual(status, 202, c)
        info = s.settle(c["id"])
        self.assertEqual((info["state"], info["name"]), ("verified", "pixel"))
        entries = [e for e in s.get("/api/v1/records?level=torrential")[1]["records"] if e["name"] in spellings]
        self.assertEqual([e["name"] for e in entries], ["pixel"], entries)
        self.assertIn(entries[0]["round"], (a["id"], c["id"]))


class PlayerBounds(unittest.TestCase):
    """What one secret may have waiting and post in a day, counted in the
    database, refused with 429, a reason and Retry-After."""

    def make_server(self, *options):
        return Server(*options)

    def test_rounds_waiting(self):
        s = self.make_server("--workers", "1", "--rate-address", "100000", "--worker-silence", "60", "--player-queued", "2")
        self.addCleanup(s.close)
        worker, _ = s.ready_worker("patient", SECRETS[0])
        try:
            answers = [s.post(REPLAYS[i], "patient", SECRETS[0]) for i in range(3)]
            self.assertEqual([a[0] for a in answers], [202, 202, 429], answers)
            self.assertIn("waiting for their check", answers[2][2]["error"])
            self.assertGreaterEqual(int(answers[2][1]["Retry-After"]), 1)
            # Another player is not held back by this one.
            status, _, other = s.post(REPLAYS[3], "other", SECRETS[1])
            self.assertEqual(status, 202, other)
        finally:
            os.kill(worker, signal.SIGCONT)
        for status, _, answer in answers[:2]:
            self.assertEqual(s.settle(answer["id"])["state"], "verified")
        status, _, answer = s.post(REPLAYS[2], "patient", SECRETS[0])
        self.assertEqual(status, 202, answer)

    def test_rounds_and_bytes_a_day(self):
        forgeries = [big_forgery(1000000, salt) for salt in range(3)]
        cases = [
            # what, options, the files posted in turn, the answers
            ("rounds", ["--player-rounds-day", "3"], REPLAYS[:4], [202, 202, 202, 429]),
            # Rejected rounds count: their bytes were posted all the same.
            ("bytes", ["--player-bytes-day", str(2 * len(forgeries[0]) + 10)], forgeries, [202, 202, 429]),
        ]
        for what, options, files, statuses in cases:
            with self.subTest(what):
                s = self.make_server("--workers", "1", "--rate-address", "100000", *options)
                try:
                    got = []
                    for replay in files:
                        status, headers, answer = s.post(replay, "daily", SECRETS[4])
                        got.append(status)
                        if status == 202:
                            s.settle(answer["id"])
                    self.assertEqual(got, statuses)
                    self.assertIn("in 24 hours", answer["error"])
                    self.assertGreater(int(headers["Retry-After"]), 86000)
                    status, _, answer = s.post(files[-1], "nightly", SECRETS[5])
                    self.assertEqual(status, 202, answer)
                finally:
                    s.close()


class Retried(unittest.TestCase):
    """A worker stopped from outside is no verdict on its round: the round
    is tried again after a growing wait, and held for the operator when it
    is stopped on every try. Only the same failure on two workers rejects."""

    def make_server(self, *options):
        return Server(*options)

    def kill_each_try(self, signals, *options):
        """LONG posted to a server of one worker, whose worker is killed
        with each of `signals` in turn once it holds the job. The round's
        state in the end, and the seconds from each kill to the next claim."""
        s = self.make_server("--workers", "1", "--worker-silence", "60", "--job-tries", "3",
                             "--rate-address", "100000", *options)
        self.addCleanup(s.close)
        worker, _ = s.ready_worker("warm", SECRETS[5])
        status, _, answer = s.post(LONG, "unlucky", SECRETS[6])
        self.assertEqual(status, 202)
        waits, killed = [], None
        for sig in signals:
            stop_when_claimed(s, worker)
            if killed:
                waits.append(time.monotonic() - killed)
            os.kill(worker, sig)
            killed = time.monotonic()
            try:
                os.kill(worker, signal.SIGCONT)  # a signal other than SIGKILL waits for it
            except ProcessLookupError:
                pass
            worker = s.replaced(worker)
            os.kill(worker, signal.SIGSTOP)
        os.kill(worker, signal.SIGCONT)
        return s, s.settle(answer["id"], timeout=60), waits

    def test_kills_and_crashes(self):
        cases = [
            # what, signals, state, words of the reason
            ("killed twice", [signal.SIGKILL, signal.SIGKILL], "verified", ""),
            ("ended twice", [signal.SIGTERM, signal.SIGKILL], "verified", ""),
            ("two crashes of two kinds", [signal.SIGILL, signal.SIGABRT], "verified", ""),
            ("killed, then crashed once", [signal.SIGKILL, signal.SIGILL], "verified", ""),
            ("the same crash twice", [signal.SIGILL, signal.SIGILL], "rejected",
             "the check stopped (signal %d) twice" % signal.SIGILL),
            ("killed on every try", [signal.SIGKILL] * 3, "held",
             "held for the operator: its check was stopped 3 times from outside (signal 9)"),
        ]
        for what, signals, state, reason in cases:
            with self.subTest(what):
                s, info, _ = self.kill_each_try(signals, "--retry-wait", "0.1")
                self.assertEqual((info["state"], info["reason"]), (state, reason), info)
                self.assertEqual(s.db("SELECT count(*) FROM jobs")[0][0], 0)
                status, _, file = s.request("GET", "/api/v1/rounds/%d/replay" % info["id"])
                self.assertEqual(status, 200 if state == "verified" else 404)
                listed = [e["round"] for e in s.get("/api/v1/records?level=torrential")[1]["records"]]
                self.assertEqual(info["id"] in listed, state == "verified")
                if state == "held":
                    # Kept for the operator, replay and all.
                    self.assertEqual(s.db("SELECT length(replay) FROM rounds WHERE id=?", info["id"]),
                                     [(len(LONG),)])

    def test_wait_grows(self):
        _, info, waits = self.kill_each_try([signal.SIGKILL] * 3, "--retry-wait", "1.5", "--job-tries", "4")
        self.assertEqual(info["state"], "verified", info)
        # 1.5 s, then 3 s, before the job is taken again.
        self.assertEqual(len(waits), 2)
        self.assertGreaterEqual(waits[0], 1.4, waits)
        self.assertGreaterEqual(waits[1], 2.9, waits)


class Stopped(unittest.TestCase):
    """A worker stopped (SIGSTOP) at any moment, idle, busy or inside a
    write, costs the uploads a few seconds at most: the supervisor stops
    hearing it, kills it and starts another, and its job goes back."""

    def make_server(self, *options):
        return Server(*options)

    def test_idle_worker_stopped(self):
        s = self.make_server("--workers", "1", "--rate-address", "100000")
        self.addCleanup(s.close)
        worker, _ = s.ready_worker("idle", SECRETS[7])
        new = s.replaced(worker)
        status, _, answer = s.post(REPLAYS[0], "idle", SECRETS[7])
        self.assertEqual(status, 202)
        self.assertEqual(s.settle(answer["id"], timeout=10)["state"], "verified")
        self.assertEqual(s.workers(), [new])

    def test_busy_worker_stopped(self):
        # LONG's time limit is nearly a minute: the job comes back long before.
        s = self.make_server("--workers", "1", "--rate-address", "100000")
        self.addCleanup(s.close)
        worker = s.wait_workers(1)[0]
        status, _, first = s.post(REPLAYS[0], "busy", SECRETS[8])
        self.assertEqual(s.settle(first["id"])["state"], "verified")
        os.kill(worker, signal.SIGSTOP)
        status, _, answer = s.post(LONG, "busy", SECRETS[8])
        self.assertEqual(status, 202)
        stop_when_claimed(s, worker)
        stopped = time.monotonic()
        info = s.settle(answer["id"], timeout=20)
        self.assertEqual((info["state"], info["reason"]), ("verified", ""), info)
        self.assertLess(time.monotonic() - stopped, 15)
        self.assertNotIn(worker, s.workers())

    def test_worker_stopped_inside_a_write(self):
        """The worker is stopped while it holds the SQLite file's write
        lock (seen in /proc/locks): an upload waits for it, and is answered
        once the worker is replaced, seconds later."""
        s = self.make_server("--workers", "1", "--rate-address", "100000")
        self.addCleanup(s.close)
        if s.database:
            self.skipTest("PostgreSQL locks rows, not the database")
        worker = s.wait_workers(1)[0]
        status, _, first = s.post(REPLAYS[0], "locked", SECRETS[9])
        self.assertEqual(s.settle(first["id"])["state"], "verified")
        shm = os.stat(os.path.join(s.data, "records.sqlite-shm")).st_ino

        def holds_write_lock():
            # SQLite's write lock is the byte at 120 of the -shm file.
            with open("/proc/locks") as f:
                for line in f:
                    fields = line.split()
                    if "->" in fields:
                        continue
                    if (fields[3] == "WRITE" and fields[4] == str(worker) and
                            fields[5].endswith(":%d" % shm) and fields[6] == "120"):
                        return True
            return False

        caught = False
        for salt in range(40):
            # A rejected megabyte: the worker frees its pages in its verdict.
            status, _, answer = s.post(big_forgery(1000000, 1000 + salt), "locker%d" % salt, SECRETS[10 + salt % 20])
            self.assertEqual(status, 202, answer)
            deadline = time.monotonic() + 2
            while time.monotonic() < deadline and not caught:
                if holds_write_lock():
                    os.kill(worker, signal.SIGSTOP)
                    time.sleep(0.05)
                    caught = holds_write_lock()
                    if not caught:
                        os.kill(worker, signal.SIGCONT)
            if caught:
                break
            s.settle(answer["id"])
        self.assertTrue(caught, "the worker was never seen inside a write")
        started = time.monotonic()
        status, _, answer = s.post(REPLAYS[1], "locked", SECRETS[9])
        took = time.monotonic() - started
        self.assertEqual(status, 202, answer)
        self.assertLess(took, 8)
        s.replaced(worker)
        self.assertEqual(s.settle(answer["id"], timeout=20)["state"], "verified")


def check_the_elder_keeps_the_name(test, s):
    """A store of before holds 'Elder' (SECRETS[11]): a look-alike from
    another secret is refused, her own look-alike spelling posts as Elder."""
    status, _, answer = s.post(REPLAYS[1], "EIder", SECRETS[12])
    test.assertEqual(status, 403, answer)
    status, _, answer = s.post(REPLAYS[1], "E1der", SECRETS[11])
    test.assertEqual(status, 202, answer)
    info = s.settle(answer["id"])
    test.assertEqual((info["state"], info["name"]), ("verified", "Elder"))
    names = [e["name"] for e in s.get("/api/v1/records?level=torrential")[1]["records"]]
    test.assertEqual(names, ["Elder"])


class Upgrade(unittest.TestCase):
    """A folder written before names were bound by their skeleton, before
    rounds could be held: its names stay their owners', under any spelling."""

    def test_folder_of_before(self):
        data = tempfile.mkdtemp(prefix="pluviota-records-")
        con = sqlite3.connect(os.path.join(data, "records.sqlite"))
        con.executescript("""
            PRAGMA journal_mode=WAL;
            CREATE TABLE players(name TEXT PRIMARY KEY, secret_hash TEXT NOT NULL, created INTEGER NOT NULL);
            CREATE TABLE rounds(id INTEGER PRIMARY KEY, file_hash TEXT NOT NULL UNIQUE,
              player TEXT NOT NULL REFERENCES players(name), level INTEGER NOT NULL,
              claimed INTEGER NOT NULL, passes INTEGER NOT NULL,
              state TEXT NOT NULL CHECK(state IN ('queued','verified','rejected')),
              frames INTEGER, reason TEXT NOT NULL DEFAULT '', posted INTEGER NOT NULL,
              checked INTEGER, replay BLOB NOT NULL, live INTEGER NOT NULL DEFAULT 0, checked_by TEXT);
            CREATE TABLE jobs(round_id INTEGER PRIMARY KEY REFERENCES rounds(id),
              state TEXT NOT NULL CHECK(state IN ('queued','running')),
              claim TEXT, attempts INTEGER NOT NULL DEFAULT 0, started INTEGER,
              expiries INTEGER NOT NULL DEFAULT 0, lease_until INTEGER);
        """)
        frames = struct.unpack_from("<I", REPLAYS[0], 24)[0]
        with con:
            con.execute("INSERT INTO players VALUES('Elder', ?, 1)",
                        (hashlib.sha256(SECRETS[11].encode()).hexdigest(),))
            con.execute("INSERT INTO rounds(file_hash, player, level, claimed, passes, state, frames, posted, replay)"
                        " VALUES(?, 'Elder', 2, ?, 1, 'verified', ?, 1, ?)",
                        (hashlib.sha256(REPLAYS[0]).hexdigest(), frames, frames, REPLAYS[0]))
        con.close()
        s = Server("--workers", "1", data=data)
        self.addCleanup(s.close)
        self.assertIn("'held'", s.db("SELECT sql FROM sqlite_master WHERE name='rounds'")[0][0])
        check_the_elder_keeps_the_name(self, s)


class Copies(unittest.TestCase):
    """A round belongs to the first who posted its course, whatever the
    bytes of the file: re-encoded files are refused, another file of the
    same course is a copy, a near course is held for the operator."""
    def make_server(self, *options):
        return Server(*options)

    def test_a_re_encoded_round_is_refused_at_upload(self):
        s = self.make_server("--workers", "1")
        self.addCleanup(s.close)
        status, _, first = s.post(REPLAYS[0], "owner", SECRETS[0])
        self.assertEqual(status, 202, first)
        self.assertEqual(s.settle(first["id"])["state"], "verified")
        status, _, real = s.request("GET", "/api/v1/rounds/%d/replay" % first["id"])
        self.assertEqual(status, 200)
        longest = max(key_runs(real), key=lambda r: r[1] >> 6)[1]
        cases = [
            ("every number a byte longer", lambda v: bytes(b | 0x80 for b in leb(v)) + b"\x00",
             "not written in its shortest form"),
            ("the longest run split in two", lambda v: leb(v - 64) + leb(v & 63) if v == longest else leb(v),
             "same keys"),
            ("a fifth byte whose bits fall off", lambda v: leb(v) if v != longest else
             bytes(b | 0x80 for b in leb(v)) + b"\x80" * (4 - len(leb(v))) + b"\x10",
             "too large"),
        ]
        for i, (what, rewrite, words) in enumerate(cases):
            with self.subTest(what):
                copy = re_encoded(real, rewrite)
                self.assertNotEqual(copy, real)
                status, _, answer = s.post(copy, "thief%d" % i, SECRETS[1 + i])
                self.assertEqual(status, 400, answer)
                self.assertIn("damaged", answer["error"])
                self.assertIn(words, answer["error"])
        self.assertEqual(s.db("SELECT count(*) FROM rounds")[0][0], 1)

    @classmethod
    def setUpClass(cls):
        work = tempfile.mkdtemp(prefix="pluviota-records-copies-")
        try:
            def made(name, script):
                folder = os.path.join(work, name)
                os.mkdir(folder)
                return make_replay(script, folder)

            # The first round of a session with the bucket at rest: the same
            # course for everyone who plays it, whatever else their files hold.
            cls.honest = made("honest", "4 -\n" + torrential_at_rest())
            cls.later = made("later", "9 -\n" + torrential_at_rest())
            # Right in place of Left on the pass that starts the round: it moves nothing.
            cls.other_key = made("key", "4 -\n" + torrential_at_rest("R"))
            cls.again = made("again", "6 -\n" + torrential_at_rest())
            # One step right and, 50 passes on, one back: the bucket 10 px
            # off for a while, the rest as it was.
            cls.near = made("near", "4 -\n" + torrential_at_rest("L", "100 -\n1 R\n50 -\n1 L\n5000 -\n"))
        finally:
            shutil.rmtree(work)

    def test_the_same_course_is_the_first_posters(self):
        s = self.make_server("--workers", "1")
        self.addCleanup(s.close)
        honest, later, other_key, again, near = self.honest, self.later, self.other_key, self.again, self.near
        self.assertEqual(len({honest, later, other_key, again, near}), 5, "five files")

        posts = [
            # player, secret, file, state, words of its reason
            ("first", SECRETS[10], honest, "verified", None),
            ("second", SECRETS[11], later, "rejected", "the same round as round %d, posted first by another player"),
            ("keyed", SECRETS[12], other_key, "rejected", "the same round as round %d, posted first by another player"),
            ("first", SECRETS[10], again, "rejected", "the same round as round %d, which this player posted already"),
            ("nearby", SECRETS[13], near, "held", "near that of round %d, posted first by another player"),
        ]
        first_id = None
        for player, secret, replay, state, words in posts:
            with self.subTest(player=player, state=state):
                status, _, answer = s.post(replay, player, secret)
                self.assertEqual(status, 202, answer)
                info = s.settle(answer["id"])
                first_id = first_id or answer["id"]
                self.assertEqual(info["state"], state, info)
                if words:
                    self.assertIn(words % first_id, info["reason"])
                    self.assertNotIn("\n", info["reason"])
                    status, _, _ = s.request("GET", "/api/v1/rounds/%d/replay" % answer["id"])
                    self.assertEqual(status, 404, "only verified rounds are given out")
        table = s.get("/api/v1/records?level=torrential")[1]["records"]
        self.assertEqual([(e["name"], e["round"]) for e in table], [("first", first_id)])
        self.assertNotIn("nearby", s.request("GET", "/")[2].decode())


    # The tables as a store made before rounds could be held had them.
    OLD_TABLES = [
        "CREATE TABLE players(name TEXT PRIMARY KEY, secret_hash TEXT NOT NULL, created INTEGER NOT NULL)",
        "CREATE TABLE rounds(id INTEGER PRIMARY KEY, file_hash TEXT NOT NULL UNIQUE,"
        " player TEXT NOT NULL REFERENCES players(name), level INTEGER NOT NULL,"
        " claimed INTEGER NOT NULL, passes INTEGER NOT NULL,"
        " state TEXT NOT NULL CHECK(state IN ('queued','verified','rejected')),"
        " frames INTEGER, reason TEXT NOT NULL DEFAULT '', posted INTEGER NOT NULL,"
        " checked INTEGER, replay BLOB NOT NULL)",
        "ALTER TABLE rounds ADD COLUMN live INTEGER NOT NULL DEFAULT 0",
    ]

    def make_old_server(self, replay):
        """A server on a folder made before held rounds, with one verified
        round of `replay` in it."""
        data = tempfile.mkdtemp(prefix="pluviota-records-")
        con = sqlite3.connect(os.path.join(data, "records.sqlite"))
        for sql in self.OLD_TABLES:
            con.execute(sql)
        con.execute("INSERT INTO players VALUES('veteran', 'x', 1)")
        con.execute("INSERT INTO rounds(file_hash, player, level, claimed, passes, state, frames, posted, replay, live)"
                    " VALUES('h', 'veteran', 2, 685, 813, 'verified', 685, 1, ?, 1)", (replay,))
        con.commit()
        con.close()
        return Server("--workers", "1", data=data)

    def test_a_store_made_before_held_rounds(self):
        s = self.make_old_server(REPLAYS[0])
        self.addCleanup(s.close)
        status, info = s.get("/api/v1/rounds/1")
        self.assertEqual((status, info["state"], info["frames"], info["live"]), (200, "verified", 685, True))
        status, _, file = s.request("GET", "/api/v1/rounds/1/replay")
        self.assertEqual((status, file), (200, REPLAYS[0]))
        ids = []
        for player, secret, replay in (("first", SECRETS[14], self.honest), ("nearby", SECRETS[15], self.near)):
            status, _, answer = s.post(replay, player, secret)
            self.assertEqual(status, 202, answer)
            ids.append(answer["id"])
        self.assertEqual([s.settle(i)["state"] for i in ids], ["verified", "held"])
        self.assertEqual({e["name"] for e in s.get("/api/v1/records?level=torrential")[1]["records"]},
                         {"veteran", "first"})


class Sessions(unittest.TestCase):
    """Session tokens: the server's clock says how long ago a session began;
    a round cannot be older than its session, and one posted as its session
    ends is marked live."""

    def start_session(self, secret):
        # No body and no Content-Length, as curl -X POST sends it.
        status, _, body = self.server.request("POST", "/api/v1/sessions", None,
                                              {"Authorization": "Bearer " + secret})
        return status, json.loads(body)

    def post(self, replay, name, secret, token):
        status, _, body = self.server.request(
            "POST", "/api/v1/rounds?name=%s&session=%s" % (urllib.parse.quote(name), token), replay,
            {"Authorization": "Bearer " + secret, "Content-Type": "application/octet-stream"})
        return status, json.loads(body)

    def make_server(self, *options):
        return Server(*options)

    def test_session_tokens_refuse_young_sessions_and_mark_live_rounds(self):
        self.server = s = self.make_server("--workers", "1")
        self.addCleanup(s.close)
        self.assertEqual(self.start_session("short")[0], 401)
        status, answer = self.start_session(SECRETS[20])
        self.assertEqual(status, 201, answer)
        token = answer["token"]
        began = time.monotonic()
        self.assertRegex(token, "^[0-9a-f]{32}$")
        self.assertNotEqual(token, self.start_session(SECRETS[20])[1]["token"])
        # Kept only as a hash, like the secret.
        self.assertFalse(s.db("SELECT count(*) FROM sessions WHERE token_hash=?", token)[0][0])

        replay = REPLAYS[2]
        round_seconds = struct.unpack_from("<I", replay, 24)[0] / 60
        session_seconds = struct.unpack_from("<I", replay, 28)[0] / 60
        cases = [
            # what, secret, token, status at once, words of the refusal
            ("younger than the round", SECRETS[20], token, 400, "less than the round's own"),
            ("another player's session", SECRETS[21], token, 403, "another player"),
            ("no such session", SECRETS[20], "0" * 32, 400, "no such session"),
            ("not a token", SECRETS[20], "../" + "a" * 29, 400, "32 hex digits"),
        ]
        for what, secret, tok, want, words in cases:
            with self.subTest(what):
                status, answer = self.post(replay, "timer-%d" % (secret == SECRETS[21]), secret, tok)
                self.assertEqual(status, want, answer)
                self.assertIn(words, answer["error"])
        self.assertEqual(s.db("SELECT count(*) FROM rounds")[0][0], 0, "a refused round is not kept")

        # Without a token: verified, not live.
        status, _, plain = s.post(REPLAYS[3], "plain", SECRETS[22])
        self.assertEqual(status, 202, plain)
        info = s.settle(plain["id"])
        self.assertEqual((info["state"], info["live"]), ("verified", False))

        # Posted once the session is as old as the replay's session: live.
        time.sleep(max(0, session_seconds + 0.5 - (time.monotonic() - began)))
        self.assertGreater(session_seconds, round_seconds)
        status, answer = self.post(replay, "timer-0", SECRETS[20], token)
        self.assertEqual(status, 202, answer)
        info = s.settle(answer["id"])
        self.assertEqual((info["state"], info["live"]), ("verified", True), info)
        table = {e["name"]: e for e in s.get("/api/v1/records?level=torrential")[1]["records"]}
        self.assertEqual((table["timer-0"]["round"], table["timer-0"]["live"]), (answer["id"], True))
        self.assertFalse(table["plain"]["live"])
        page = s.request("GET", "/")[2].decode()
        self.assertIn('<span class="live"', page)

        # A round the replay driver makes in half a second, held back and
        # posted a few seconds after its session would have ended (time
        # enough to have played part of it slowly): verified, not live.
        (late,) = session_replays([14])
        late_session = struct.unpack_from("<I", late, 28)[0] / 60
        time.sleep(max(0, late_session + 4.5 - (time.monotonic() - began)))
        status, answer = self.post(late, "timer-0", SECRETS[20], token)
        self.assertEqual(status, 202, answer)
        info = s.settle(answer["id"])
        self.assertEqual((info["state"], info["live"]), ("verified", False), info)


class Limits(unittest.TestCase):
    def test_oversized_upload_is_refused_on_its_headers(self):
        s = Server("--workers", "1")
        try:
            with socket.create_connection(("127.0.0.1", s.port), timeout=5) as c:
                c.sendall(b"POST /api/v1/rounds?name=big HTTP/1.1\r\nHost: x\r\n"
                          b"Authorization: Bearer " + SECRETS[0].encode() +
                          b"\r\nContent-Length: 50000000\r\n\r\n" + bytes(1000))
                answer = c.recv(65536)
                self.assertTrue(answer.startswith(b"HTTP/1.1 413"), answer)
                # The server reads no more of this request: the connection ends.
                c.settimeout(5)
                rest = b""
                while True:
                    chunk = c.recv(65536)
                    if not chunk:
                        break
                    rest += chunk
        finally:
            s.close()

    def test_slow_client_is_cut_off(self):
        s = Server("--workers", "1", "--header-timeout", "1")
        try:
            with socket.create_connection(("127.0.0.1", s.port), timeout=10) as c:
                start = time.time()
                request = b"GET /api/v1/records?level=light HTTP/1.1\r\nHost: x\r\n" + b"X-Slow: " + b"a" * 200
                closed = False
                for byte in request:
                    try:
                        c.sendall(bytes([byte]))
                        c.setblocking(False)
                        try:
                            if c.recv(1) == b"":
                                closed = True
                                break
                        except BlockingIOError:
                            pass
                        finally:
                            c.setblocking(True)
                    except (BrokenPipeError, ConnectionResetError):
                        closed = True
                        break
                    time.sleep(0.25)
                self.assertTrue(closed, "a client sending a byte every 0.25 s was never cut off")
                self.assertLess(time.time() - start, 5)
        finally:
            s.close()

    def test_burst_of_connections_waits_its_turn(self):
        """Connections that come while the server is busy wait in the
        system's queue, rather than being dropped and tried again a second
        later."""
        # Room beyond the 64 for the connection that saw the server up, which
        # a slow machine may not have closed yet when the server is stopped.
        s = Server("--workers", "1", "--connections-per-address", "128")
        socks = []
        try:
            os.kill(s.proc.pid, signal.SIGSTOP)  # busy: accepts nothing
            for _ in range(64):
                c = socket.socket()
                c.setblocking(False)
                c.connect_ex(("127.0.0.1", s.port))
                socks.append(c)
            connected, deadline = set(), time.time() + 5
            while len(connected) < len(socks) and time.time() < deadline:
                _, ready, _ = select.select([], [c for c in socks if c not in connected], [], 0.2)
                connected.update(c for c in ready if c.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) == 0)
            self.assertEqual(len(connected), len(socks))
            os.kill(s.proc.pid, signal.SIGCONT)
            for c in socks:
                c.setblocking(True)
                c.settimeout(20)
                c.sendall(b"GET /api/v1/records?level=light HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
            for c in socks:
                self.assertTrue(c.recv(64).startswith(b"HTTP/1.1 200"))
        finally:
            os.kill(s.proc.pid, signal.SIGCONT)
            for c in socks:
                c.close()
            s.close()

    def test_rates(self):
        s = Server("--workers", "1", "--rate-address", "8", "--rate-player", "2")
        try:
            statuses = [s.post(REPLAYS[i], "rapid", SECRETS[1])[0] for i in range(3)]
            self.assertEqual(statuses[:2], [202, 202])
            self.assertEqual(statuses[2], 429)
            answers = [s.request("GET", "/api/v1/records?level=light") for _ in range(8)]
            refused = [a for a in answers if a[0] == 429]
            self.assertTrue(refused, [a[0] for a in answers])
            self.assertGreaterEqual(int(refused[0][1]["Retry-After"]), 1)
        finally:
            s.close()

    def test_queued_jobs_cap(self):
        s = Server("--workers", "1", "--max-queued", "2", "--worker-silence", "60")
        try:
            worker, _ = s.ready_worker("queuer", SECRETS[2])
            try:
                statuses = [s.post(REPLAYS[i], "queuer", SECRETS[2]) for i in range(3)]
                self.assertEqual([a[0] for a in statuses], [202, 202, 503])
                self.assertIn("Retry-After", statuses[2][1])
            finally:
                os.kill(worker, signal.SIGCONT)
            for status, _, answer in statuses[:2]:
                self.assertEqual(s.settle(answer["id"])["state"], "verified")
        finally:
            s.close()

    def test_job_past_its_time_limit_twice_is_rejected(self):
        # Each worker is stopped holding the job: once may be the worker's
        # machine, twice on two workers is the replay's doing.
        s = Server("--workers", "1", "--job-min-seconds", "0.3", "--job-passes-per-second", "1e12",
                   "--worker-silence", "60", "--retry-wait", "0.2")
        try:
            worker, _ = s.ready_worker("sleeper", SECRETS[3])
            status, _, answer = s.post(LONG, "sleeper", SECRETS[3])
            self.assertEqual(status, 202)
            stop_when_claimed(s, worker, or_settled=answer["id"], told=True)
            worker = s.replaced(worker)
            os.kill(worker, signal.SIGSTOP)
            self.assertEqual(s.get("/api/v1/rounds/%d" % answer["id"])[1]["state"], "queued")
            stop_when_claimed(s, worker, or_settled=answer["id"], told=True)
            info = s.settle(answer["id"])
            self.assertEqual(info["state"], "rejected")
            self.assertIn("ran past its time limit of 0.3 s twice", info["reason"])
            # A new worker takes the next job.
            s.replaced(worker)
            status, _, answer = s.post(REPLAYS[0], "sleeper", SECRETS[3])
            self.assertEqual(status, 202)
            self.assertEqual(s.settle(answer["id"])["state"], "verified")
        finally:
            s.close()


class Proxies(unittest.TestCase):
    """The per-address limit when the server sits behind reverse proxies: a
    client may write any X-Forwarded-For it likes, so only a trusted proxy's
    is read, and only up to the first address that is not a proxy."""
    RATE = 4

    def get_as(self, s, forwarded):
        """A GET with X-Forwarded-For: none, one header, or a list of headers."""
        c = http.client.HTTPConnection("127.0.0.1", s.port, timeout=10)
        try:
            c.putrequest("GET", "/api/v1/records?level=light")
            for value in ([] if forwarded is None else [forwarded] if isinstance(forwarded, str) else forwarded):
                c.putheader("X-Forwarded-For", value)
            c.endheaders()
            r = c.getresponse()
            r.read()
            return r.status
        finally:
            c.close()

    def same_limit(self, s, first, second):
        """Spends a client's whole allowance as `first`, then asks as `second`."""
        self.assertEqual([self.get_as(s, first) for _ in range(self.RATE)], [200] * self.RATE, first)
        return self.get_as(s, second)

    def test_forged_header_from_an_untrusted_address_is_ignored(self):
        # The connection comes from 127.0.0.1: trusted by neither server.
        for trust in ([], ["--trust-proxy", "10.0.0.0/8,::1"]):
            with self.subTest(trust=trust):
                s = Server("--workers", "1", "--rate-address", str(self.RATE), *trust)
                try:
                    statuses = [self.get_as(s, "203.0.113.%d" % i) for i in range(2 * self.RATE)]
                    self.assertEqual(statuses, [200] * self.RATE + [429] * self.RATE)
                    status, _, _ = s.post(REPLAYS[0], "forger", SECRETS[0])
                    self.assertEqual(status, 429)
                finally:
                    s.close()

    def test_trusted_proxy_gives_each_client_its_own_limit(self):
        s = Server("--workers", "1", "--rate-address", str(self.RATE), "--trust-proxy", "127.0.0.1")
        try:
            self.assertEqual(self.same_limit(s, "203.0.113.5", "203.0.113.5"), 429)
            # The same client written another way is the same client.
            for spelling in ("::ffff:203.0.113.5", "203.0.113.5:4444", " 203.0.113.5 "):
                self.assertEqual(self.get_as(s, spelling), 429, spelling)
            status, headers, answer = s.request("POST", "/api/v1/rounds?name=spent", REPLAYS[0],
                                                {"X-Forwarded-For": "203.0.113.5",
                                                 "Authorization": "Bearer " + SECRETS[0]})
            self.assertEqual(status, 429, answer)
            self.assertGreaterEqual(int(headers["Retry-After"]), 1)
            # Another client behind the same proxy, and the proxy itself, still have theirs.
            status, _, answer = s.request("POST", "/api/v1/rounds?name=fresh", REPLAYS[0],
                                          {"X-Forwarded-For": "203.0.113.6",
                                           "Authorization": "Bearer " + SECRETS[1]})
            self.assertEqual(status, 202, answer)
            self.assertEqual(self.get_as(s, None), 200)
        finally:
            s.close()

    def test_chain_of_proxies(self):
        s = Server("--workers", "1", "--rate-address", str(self.RATE),
                   "--trust-proxy", "127.0.0.1, 10.0.0.0/8,fd00::/8")
        cases = [
            # spends the allowance as, then asks as, the answer
            ("198.51.100.1", "1.1.1.1, 198.51.100.1, 10.1.2.3", 429),         # left of the client: forged
            ("6.6.6.6, 198.51.100.2, 10.0.0.1", "198.51.100.2, fd00::5, 10.200.0.1", 429),
            (["9.9.9.9", "198.51.100.3, 10.0.0.1"], "198.51.100.3", 429),     # headers read in order
            ("198.51.100.4, 10.0.0.1", "198.51.100.4, 10.0.0.1, 198.51.100.9", 200),  # not a proxy: the client
            ("198.51.100.5", "198.51.100.6", 200),
            ("10.0.0.5, 10.0.0.6", "10.0.0.5", 429),                          # all proxies: the first
            ("unknown, 10.0.0.7", "10.0.0.7", 429),                           # stops at the last proxy
            ("2001:db8::1, 10.0.0.1", "2001:DB8:0::1", 429),
            ("[2001:db8:0:2::2]:443", "2001:db8:0:2::2", 429),
            # IPv6 is counted by its /64: a subscriber holds all of it
            ("2001:db8:0:3::1, 10.0.0.1", "2001:db8:0:3:ffff::9", 429),
            ("2001:db8:0:4::1", "2001:db8:0:5::1", 200),
        ]
        try:
            for first, second, status in cases:
                with self.subTest(first=first, second=second):
                    self.assertEqual(self.same_limit(s, first, second), status)
        finally:
            s.close()

    def test_trust_proxy_option(self):
        # A list that is not quite right is refused rather than read as trusting more or less.
        for value, ok in (("127.0.0.1", True), ("10.0.0.0/8,::1", True), ("fd00::/8, 192.168.0.0/16", True),
                          ("::ffff:10.0.0.0/104", True), ("0.0.0.0/0", True),
                          ("", False), ("10.0.0.300", False), ("10.0.0.0/33", False), ("::1/129", False),
                          ("10.0.0.0/", False), ("10.0.0.0/8,", False), ("10.0.0.0/-1", False),
                          ("example.org", False), ("1.2.3.4:80", False), ("10.0.0.0/8 10.1.0.0/16", False)):
            with self.subTest(value=value):
                r = subprocess.run([os.path.join(BUILD, "pluviota-records"), "--trust-proxy", value, "--help"],
                                   capture_output=True, text=True)
                self.assertEqual(r.returncode, 0 if ok else 2, r.stderr)
                if not ok:
                    self.assertIn("--trust-proxy takes", r.stderr)


class Kills(unittest.TestCase):
    def assert_each_verified_once(self, s, ids):
        for rid in ids:
            self.assertEqual(s.settle(rid)["state"], "verified")
        self.assertEqual(s.db("SELECT count(*) FROM jobs")[0][0], 0)
        rows = s.db("SELECT id, state, frames FROM rounds ORDER BY id")
        self.assertEqual([r[0] for r in rows], sorted(ids))
        self.assertTrue(all(r[1] == "verified" and r[2] > 0 for r in rows), rows)

    def test_worker_killed_mid_job(self):
        s = Server("--workers", "1", "--worker-silence", "60")
        try:
            worker, first = s.ready_worker("unlucky", SECRETS[4])
            status, _, answer = s.post(LONG, "unlucky", SECRETS[4])
            self.assertEqual(status, 202)
            stop_when_claimed(s, worker)
            os.kill(worker, signal.SIGKILL)
            self.assert_each_verified_once(s, [first, answer["id"]])
            self.assertNotIn(worker, s.workers())
            s.wait_workers(1)
        finally:
            s.close()

    def test_front_end_killed_after_answers(self):
        s = Server("--workers", "2")
        try:
            ids = []
            for i, replay in enumerate(REPLAYS[:6]):
                status, _, answer = s.post(replay, "loaded%d" % i, SECRETS[5 + i])
                self.assertEqual(status, 202)
                ids.append(answer["id"])
            s.stop(signal.SIGKILL)
            s.start()
            self.assert_each_verified_once(s, ids)
        finally:
            s.close()

    def test_front_end_killed_while_a_worker_holds_a_job(self):
        s = Server("--workers", "1", "--worker-silence", "60")
        try:
            worker, first = s.ready_worker("stranded", SECRETS[12])
            status, _, answer = s.post(LONG, "stranded", SECRETS[12])
            self.assertEqual(status, 202)
            stop_when_claimed(s, worker)
            s.stop(signal.SIGKILL)
            # The worker does not outlive its front end.
            os.kill(worker, signal.SIGCONT)
            deadline = time.time() + 10
            while os.path.exists("/proc/%d" % worker) and time.time() < deadline:
                with open("/proc/%d/stat" % worker) as f:
                    if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                        break
                time.sleep(0.05)
            s.start()
            self.assert_each_verified_once(s, [first, answer["id"]])
        finally:
            s.close()


    def test_worker_alone_killed_mid_job(self):
        # Workers alone on the front end's folder: one killed while it holds
        # a job gives it back when its lease runs out (two seconds of
        # checking and a second).
        s = Server("--workers", "0", "--rate-address", "100000")
        w1 = Workers("--workers", "1", "--job-min-seconds", "2", "--job-passes-per-second", "1e9",
                     "--lease-margin", "1", "--worker-silence", "60", data=s.data)
        w2 = None
        try:
            status, _, first = s.post(REPLAYS[0], "lonely", SECRETS[13])
            self.assertEqual(s.settle(first["id"])["state"], "verified")
            status, _, answer = s.post(LONG, "lonely", SECRETS[13])
            self.assertEqual(status, 202)
            child = w1.wait_workers(1)[0]
            os.kill(child, signal.SIGSTOP)
            stop_when_claimed(s, child)
            w1.stop(signal.SIGKILL)
            self.assertEqual(s.db("SELECT state FROM jobs"), [("running",)])
            w2 = Workers("--workers", "1", data=s.data)
            self.assert_each_verified_once(s, [first["id"], answer["id"]])
        finally:
            for p in (w2, w1, s):
                if p:
                    p.close()


class Page(unittest.TestCase):
    def test_game_page_on_the_same_origin(self):
        page = tempfile.mkdtemp(prefix="pluviota-page-")
        try:
            with open(os.path.join(page, "index.html"), "w") as f:
                f.write("<!DOCTYPE html><title>game</title>")
            s = Server("--workers", "1", "--page", page)
            try:
                status, headers, body = s.request("GET", "/play/index.html")
                self.assertEqual((status, body), (200, b"<!DOCTYPE html><title>game</title>"))
                status, _, body = s.request("GET", "/play/../../etc/passwd")
                self.assertNotEqual(status, 200)
                status, _, body = s.request("GET", "/")
                self.assertIn(b'href="/play/"', body)
            finally:
                s.close()
        finally:
            shutil.rmtree(page)


if __name__ == "__main__":
    BUILD, SOURCE = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1] + sys.argv[3:], verbosity=2)
