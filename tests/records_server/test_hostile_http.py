#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The records server's HTTP side against clients that mean it harm, with
no proxy in front: floods of header lines, connections that trickle their
headers or their body, pipelined and half-closed requests, paths that try
to leave the game's page folder, posts that would spend another player's
allowance, and a day's worth of uploads from one address. The real
pluviota-records on a free loopback port; the hostile clients come from
addresses of their own on the loopback (127.0.x.y), the normal client from
127.0.0.2, so that the per-address bounds meet only the hostile ones.
usage: test_hostile_http.py BUILD_DIR SOURCE_DIR
"""
import json
import os
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_records_server as records  # noqa: E402
from test_records_server import SECRETS, Server  # noqa: E402

BIG = []  # valid rounds of over 8 kB, each a course of its own: many key changes in the title first


def setUpModule():
    records.BUILD, records.SOURCE = BUILD, SOURCE
    records.REPLAYS.extend(records.session_replays(range(4, 8)))
    with open(os.path.join(SOURCE, "tests/replay/torrential_round.keys")) as f:
        lines = f.read().splitlines(keepends=True)
    work = tempfile.mkdtemp(prefix="pluviota-hostile-")
    try:
        for idle in (4, 5):
            folder = os.path.join(work, str(idle))
            os.mkdir(folder)
            # A round of its own left first: each big round meets rain of its own.
            BIG.append(records.make_replay("1 L\n1 R\n" * 5000 + "%d -\n" % idle + records.left_round(10 * idle) +
                                           "".join(lines[2:]), folder))
    finally:
        shutil.rmtree(work)
    assert all(len(b) > 8192 for b in BIG), [len(b) for b in BIG]


def memory(pid):
    """(VmRSS, VmHWM) of a process in MB."""
    fields = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            key, _, value = line.partition(":")
            fields[key] = value
    return int(fields["VmRSS"].split()[0]) / 1024, int(fields["VmHWM"].split()[0]) / 1024


def connect(port, source=None, timeout=10):
    c = socket.socket()
    c.settimeout(timeout)
    if source:
        c.bind((source, 0))
    c.connect(("127.0.0.1", port))
    return c


def read_all(c, limit=1 << 20):
    data = b""
    try:
        while len(data) < limit:
            chunk = c.recv(65536)
            if not chunk:
                break
            data += chunk
    except (ConnectionResetError, socket.timeout):
        pass
    return data


def exchange(port, raw, source=None, timeout=10):
    """One request as raw bytes, the connection's whole answer."""
    with connect(port, source, timeout) as c:
        c.sendall(raw)
        return read_all(c)


def parse(answer):
    head, _, body = answer.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    headers = {}
    for line in lines[1:]:
        key, _, value = line.partition(":")
        headers[key.strip().lower()] = value.strip()
    return int(lines[0].split()[1]), headers, body


def get(port, target, source="127.0.0.2"):
    return parse(exchange(port, b"GET " + target.encode("latin-1") +
                          b" HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", source))


def normal_request(port):
    """A normal client's GET from an address of its own: (status, seconds)."""
    start = time.time()
    try:
        status, _, _ = get(port, "/api/v1/records?level=light")
    except (OSError, IndexError, ValueError):  # no answer in its time, or not HTTP
        status = None
    return status, time.time() - start


class Trickle:
    """Connections that each send a head at once, then a byte a second
    from `body`, from a thread: which of them the server has ended."""
    def __init__(self, port, heads, body, sources):
        self.socks, self.ended = [], set()
        for head, source in zip(heads, sources):
            c = connect(port, source)
            c.sendall(head)
            self.socks.append(c)
        self.body, self.stop = body, False
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        at = 0
        while not self.stop and len(self.ended) < len(self.socks):
            for c in self.socks:
                if c in self.ended:
                    continue
                readable, _, _ = select.select([c], [], [], 0)
                try:
                    if readable:
                        c.recv(65536)   # an answer or the end: either way the server is done with it
                        self.ended.add(c)
                        continue
                    c.send(self.body[at % len(self.body):at % len(self.body) + 1])
                except OSError:
                    self.ended.add(c)
            at += 1
            time.sleep(1)

    def wait_all_ended(self, seconds):
        deadline = time.time() + seconds
        while time.time() < deadline and len(self.ended) < len(self.socks):
            time.sleep(0.1)
        return len(self.ended)

    def close(self):
        self.stop = True
        self.thread.join(5)
        for c in self.socks:
            c.close()


def ended_by_server(c):
    try:
        return c.recv(100) == b""
    except ConnectionResetError:
        return True


def hostile_sources(count):
    return ["127.0.%d.%d" % (1 + i // 250, 1 + i % 250) for i in range(count)]


class Floods(unittest.TestCase):
    def test_header_flood_is_refused_and_memory_stays_bounded(self):
        """Four requests of five million header lines each, at once."""
        s = Server("--workers", "0")
        try:
            _, before = memory(s.proc.pid)
            chunk = b"X: a\r\n" * 100000
            sent = [0] * 4
            answers = [b""] * 4

            def flood(i):
                try:
                    with connect(s.port, hostile_sources(4)[i], timeout=30) as c:
                        c.sendall(b"GET /api/v1/records?level=light HTTP/1.1\r\nHost: x\r\n")
                        for _ in range(50):
                            c.sendall(chunk)
                            sent[i] += len(chunk)
                        c.sendall(b"\r\n")
                        answers[i] = read_all(c)
                except OSError:
                    pass
            threads = [threading.Thread(target=flood, args=(i,)) for i in range(4)]
            for t in threads:
                t.start()
            for t in threads:
                t.join(120)
            rss, peak = memory(s.proc.pid)
            # Refused early: the server stopped reading long before the end.
            self.assertTrue(all(n < len(chunk) * 50 for n in sent), sent)
            for a in answers:
                self.assertFalse(a.startswith(b"HTTP/1.1 200"), a[:200])
            self.assertLess(peak - before, 60, "the peak went from %.0f MB to %.0f MB" % (before, peak))
            self.assertLess(rss, before + 20)
            self.assertEqual(normal_request(s.port)[0], 200)
        finally:
            s.close()

    def test_long_request_line_and_one_huge_header(self):
        s = Server("--workers", "0")
        try:
            for raw in (b"GET /" + b"a" * 100000 + b" HTTP/1.1\r\nHost: x\r\n\r\n",
                        b"GET / HTTP/1.1\r\nHost: x\r\nX: " + b"a" * 100000 + b"\r\n\r\n"):
                try:
                    answer = exchange(s.port, raw, "127.0.1.1")
                except OSError:
                    answer = b""
                if answer:
                    self.assertIn(parse(answer)[0], (400, 413, 414, 431), answer[:100])
            self.assertEqual(normal_request(s.port)[0], 200)
        finally:
            s.close()


class SlowClients(unittest.TestCase):
    def test_trickled_bodies_hold_no_thread_and_are_cut_at_their_deadline(self):
        s = Server("--workers", "0", "--request-timeout", "6", "--threads", "4")
        slow = None
        try:
            heads = [("POST /api/v1/rounds?name=slow%d HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer %s\r\n"
                      "Content-Type: application/octet-stream\r\nContent-Length: 1000\r\n\r\n"
                      % (i, SECRETS[i])).encode() for i in range(20)]
            start = time.time()
            slow = Trickle(s.port, heads, b"x", ["127.0.0.1"] * 20)
            time.sleep(1.5)
            status, seconds = normal_request(s.port)
            self.assertEqual(status, 200)
            self.assertLess(seconds, 2, "a normal request took %.1f s beside 20 trickled bodies" % seconds)
            self.assertEqual(slow.wait_all_ended(12), 20)
            self.assertLess(time.time() - start, 12)
        finally:
            if slow:
                slow.close()
            s.close()

    def test_hundreds_of_trickled_headers_from_many_addresses(self):
        s = Server("--workers", "0", "--header-timeout", "6", "--threads", "4")
        slow = None
        try:
            start = time.time()
            slow = Trickle(s.port, [b"GET / HTTP/1.1\r\nHost: x\r\n"] * 300, b"X-Slow: aaaaaaaaaaaa\r\n",
                           hostile_sources(300))
            time.sleep(1.5)
            status, seconds = normal_request(s.port)
            self.assertEqual(status, 200)
            self.assertLess(seconds, 2, "a normal request took %.1f s beside 300 trickled heads" % seconds)
            self.assertEqual(slow.wait_all_ended(12), 300)
            self.assertLess(time.time() - start, 14)
        finally:
            if slow:
                slow.close()
            s.close()

    def test_connections_per_address_and_in_all(self):
        """One address gets its share of connections, and everyone together
        the server's whole: the rest are ended at once, not kept waiting."""
        s = Server("--workers", "0", "--connections-per-address", "5", "--max-connections", "12")
        held = []
        try:
            def opened(source):
                c = connect(s.port, source)
                c.sendall(b"GET / HTTP/1.1\r\nHost: x\r\n")  # headers never finished
                held.append(c)
                return c
            for source, count, kept in (("127.0.3.1", 8, 5), ("127.0.3.2", 5, 5), ("127.0.3.3", 5, 2)):
                conns = [opened(source) for _ in range(count)]
                time.sleep(0.5)
                ended = [c for c in conns if select.select([c], [], [], 0)[0] and ended_by_server(c)]
                self.assertEqual(count - len(ended), kept, source)
            for c in held:
                c.close()
            time.sleep(0.5)
            self.assertEqual(normal_request(s.port)[0], 200)
        finally:
            for c in held:
                c.close()
            s.close()


class Protocol(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="pluviota-hostile-page-")
        page = os.path.join(cls.work, "page")
        os.makedirs(os.path.join(page, "sub"))
        files = {"../secret.txt": b"TOPSECRET", "index.html": b"<!DOCTYPE html><title>game</title>",
                 "sub/index.html": b"sub page", "pluviota.wasm": b"\0asm", "site.webmanifest": b"{}",
                 "font.ttf": b"ttf", ".hidden": b"TOPSECRET"}
        for name, data in files.items():
            with open(os.path.join(page, name), "wb") as f:
                f.write(data)
        os.symlink("/etc", os.path.join(cls.work, "etc-link"))
        cls.server = Server("--workers", "0", "--page", page)

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        shutil.rmtree(cls.work)

    def test_pipelined_requests_in_one_segment(self):
        answer = exchange(self.server.port,
                          b"GET /api/v1/records?level=light HTTP/1.1\r\nHost: x\r\n\r\n"
                          b"GET /api/v1/records?level=heavy HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        self.assertEqual(answer.count(b"HTTP/1.1 200"), 2, answer)
        self.assertLess(answer.index(b'"level":"light"'), answer.index(b'"level":"heavy"'))

    def test_half_closed_client_gets_its_answer(self):
        with connect(self.server.port) as c:
            c.sendall(b"GET /api/v1/records?level=light HTTP/1.1\r\nHost: x\r\n\r\n")
            c.shutdown(socket.SHUT_WR)
            status, _, body = parse(read_all(c))
        self.assertEqual((status, json.loads(body)["level"]), (200, "light"))

    def test_page_files_and_their_types(self):
        cases = [
            # target, status, content type or location, body
            ("/play", 302, "/play/", None),
            ("/play/", 200, "text/html", b"<!DOCTYPE html><title>game</title>"),
            ("/play/index.html", 200, "text/html", b"<!DOCTYPE html><title>game</title>"),
            ("/play/sub/", 200, "text/html", b"sub page"),
            ("/play/sub", 301, "/play/sub/", None),
            ("/play/pluviota.wasm", 200, "application/wasm", b"\0asm"),
            ("/play/site.webmanifest", 200, "application/manifest+json", b"{}"),
            ("/play/font.ttf", 200, "font/ttf", b"ttf"),
            ("/play/%66ont.ttf", 200, "font/ttf", b"ttf"),
            ("/play/missing.js", 404, "application/json", None),
        ]
        for target, status, kind, body in cases:
            with self.subTest(target=target):
                got, headers, data = get(self.server.port, target)
                self.assertEqual(got, status)
                self.assertEqual(headers.get("location" if got in (301, 302) else "content-type"), kind)
                self.assertEqual(headers.get("x-content-type-options"), "nosniff")
                if body is not None:
                    self.assertEqual(data, body)

    def test_paths_that_leave_the_folder_are_refused(self):
        targets = ["/play/../secret.txt", "/play/%2e%2e/secret.txt", "/play/%2E./secret.txt",
                   "/play/.%2e/secret.txt", "/play/..%2fsecret.txt", "/play/..%2Fsecret.txt",
                   "/play/..%5csecret.txt", "/play/..\\secret.txt", "/play/sub/..%2f..%2fsecret.txt",
                   "/play/sub/%2e%2e/%2e%2e/secret.txt", "/play/%2e%2e%2f%2e%2e%2fetc-link/passwd",
                   "/play/.hidden", "/play/%2ehidden", "/play/./index.html", "/play/%00",
                   "/play/index.html%00.png", "/play/..%00/secret.txt", "/play/%252e%252e/secret.txt",
                   "/play//../secret.txt", "/play/sub\\..\\..\\secret.txt"]
        for target in targets:
            with self.subTest(target=target):
                status, _, body = get(self.server.port, target)
                self.assertIn(status, (400, 404))
                self.assertNotIn(b"TOPSECRET", body)
                if "%00" in target:
                    self.assertEqual(status, 400)

    def test_api_paths_with_a_nul_or_another_method(self):
        cases = [("GET", "/api/v1/records%00?level=light", 400), ("DELETE", "/api/v1/records?level=light", 405),
                 ("GET", "/api/v1/rounds", 405), ("GET", "/api/v1/rounds/1234567890123456789", 404),
                 ("GET", "/nowhere", 404), ("HEAD", "/api/v1/records?level=light", 200)]
        for method, target, status in cases:
            with self.subTest(method=method, target=target):
                answer = exchange(self.server.port, ("%s %s HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"
                                                     % (method, target)).encode(), "127.0.0.2")
                self.assertEqual(parse(answer)[0], status)


class Allowances(unittest.TestCase):
    def post_as(self, s, address, name, secret, body, path="/api/v1/rounds"):
        headers = {"Authorization": "Bearer " + secret, "Content-Type": "application/octet-stream",
                   "X-Forwarded-For": address}
        status, _, answer = s.request("POST", path + "?name=" + name, body, headers)
        return status, json.loads(answer)

    def test_nobody_spends_another_players_allowance(self):
        s = Server("--workers", "1", "--rate-player", "2", "--trust-proxy", "127.0.0.1")
        try:
            # A name is hers once a round of hers under it is verified.
            status, answer = self.post_as(s, "198.51.100.1", "Alice", SECRETS[0], records.REPLAYS[0])
            self.assertEqual(status, 202, answer)
            self.assertEqual(s.settle(answer["id"])["state"], "verified")
            forged = [self.post_as(s, "203.0.113.%d" % i, "Alice", "attacker-secret-%04d-xxxx" % i, b"garbage")
                      for i in range(10)]
            # However its path is spelled, a post meets the same checks on its headers.
            forged += [self.post_as(s, "203.0.113.99", "Alice", "attacker-secret-9999-xxxx", b"garbage", path)
                       for path in ("/api/v1/%72ounds", "/%61pi/v1/roun%64s")]
            self.assertEqual([f[0] for f in forged], [403] * 12, forged)
            self.assertEqual(self.post_as(s, "198.51.100.1", "Alice", SECRETS[0], records.REPLAYS[1])[0], 202)
            # Her own posts still spend hers.
            status, answer = self.post_as(s, "198.51.100.1", "Alice", SECRETS[0], records.REPLAYS[2])
            self.assertEqual(status, 429, answer)
        finally:
            s.close()

    def test_refused_posts_count_against_the_address_by_its_64(self):
        s = Server("--workers", "1", "--rate-failures", "3", "--trust-proxy", "127.0.0.1")
        try:
            status, answer = self.post_as(s, "198.51.100.1", "Bob", SECRETS[1], records.REPLAYS[0])
            self.assertEqual(status, 202, answer)
            self.assertEqual(s.settle(answer["id"])["state"], "verified")
            tries = [self.post_as(s, "2001:db8:1:2::1", "Bob", "attacker-secret-%04d-xxxx" % i, b"x")[0]
                     for i in range(3)]
            tries.append(self.post_as(s, "2001:db8:1:2::1", "Carol", "short", b"x")[0])
            self.assertEqual(tries, [403, 403, 403, 429])
            # Anywhere in the same /64 is the same address, whatever it posts.
            status, answer = self.post_as(s, "2001:db8:1:2:ffff::7", "Dave", SECRETS[3], records.REPLAYS[1])
            self.assertEqual(status, 429)
            self.assertIn("refused posts", answer["error"])
            self.assertEqual(self.post_as(s, "2001:db8:1:3::1", "Dave", SECRETS[3], records.REPLAYS[1])[0], 202)
            # Bob himself is not held back.
            self.assertEqual(self.post_as(s, "198.51.100.1", "Bob", SECRETS[1], records.REPLAYS[2])[0], 202)
        finally:
            s.close()

    def test_a_days_uploads_from_one_address(self):
        cases = [
            # options, bodies posted in turn, the statuses
            (["--address-uploads", "3"], [b"x" * 100] * 4, [400, 400, 400, 429]),
            (["--address-bytes", "2500"], [b"x" * 1000] * 3 + [b"x" * 400], [400, 400, 429, 400]),
        ]
        for options, bodies, statuses in cases:
            with self.subTest(options=options):
                s = Server("--workers", "0", "--rate-player", "100", *options)
                try:
                    answers = [s.post(b, "uploader", SECRETS[4]) for b in bodies]
                    self.assertEqual([a[0] for a in answers], statuses)
                    refused = answers[statuses.index(429)]
                    self.assertIn("in the last day", refused[2]["error"])
                    self.assertIn("Retry-After", refused[1])
                finally:
                    s.close()

    def test_curl_upload_of_a_large_round_whatever_its_type(self):
        s = Server("--workers", "1")
        work = tempfile.mkdtemp(prefix="pluviota-curl-")
        try:
            for i, extra in enumerate([[], ["-H", "Content-Type: application/octet-stream"]]):
                path = os.path.join(work, "round.pluvrep")
                with open(path, "wb") as f:
                    f.write(BIG[i])
                out = subprocess.run(["curl", "-sS", "--data-binary", "@" + path, *extra, "-H",
                                      "Authorization: Bearer " + SECRETS[5],
                                      "http://127.0.0.1:%d/api/v1/rounds?name=curler" % s.port],
                                     capture_output=True, timeout=30, check=True).stdout
                answer = json.loads(out)
                self.assertEqual(answer.get("state"), "queued", answer)
                self.assertEqual(s.settle(answer["id"])["state"], "verified")
        finally:
            shutil.rmtree(work)
            s.close()

    def test_uploads_received_at_once_are_bounded(self):
        s = Server("--workers", "0", "--upload-memory", "1500", "--request-timeout", "4")
        slow = None
        try:
            head = ("POST /api/v1/rounds?name=holder HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer %s\r\n"
                    "Content-Length: 1000\r\n\r\n" % SECRETS[6]).encode()
            slow = Trickle(s.port, [head], b"x", ["127.0.0.1"])
            time.sleep(0.5)
            status, headers, answer = s.post(b"x" * 1000, "other", SECRETS[7])
            self.assertEqual(status, 503, answer)
            self.assertIn("Retry-After", headers)
            self.assertEqual(slow.wait_all_ended(10), 1)
            time.sleep(0.3)
            self.assertEqual(s.post(b"x" * 1000, "other", SECRETS[7])[0], 400)
        finally:
            if slow:
                slow.close()
            s.close()


if __name__ == "__main__":
    BUILD, SOURCE = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1] + sys.argv[3:], verbosity=2)
