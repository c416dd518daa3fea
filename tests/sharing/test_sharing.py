#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Sharing rounds as a player meets it: the replay driver plays a real
session with --share against the real pluviota-records on the loopback,
and against servers that answer badly (a table of them, each a real HTTP
or HTTPS server of this test's own); what is queued survives and goes at
the next start.
usage: test_sharing.py BUILD_DIR SOURCE_DIR
"""
import http.server
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

BUILD = SOURCE = None
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "records_server"))
import test_records_server as records_server  # noqa: E402  (the Server class and its helpers)

LEVELS = ("light", "heavy", "torrential")


def torrential_keys():
    return os.path.join(SOURCE, "tests/replay/torrential_round.keys")


def drive(data, server, name="Yuki", keys=None, frames=None, share=True, env=None, timeout=120):
    """pluviota-replay with records in data and sharing on; (exit code, stderr)."""
    cmd = [os.path.join(BUILD, "pluviota-replay"), "--records", data, "--records-server", server, "--name", name]
    if share:
        cmd.append("--share")
    if keys:
        cmd += ["--keys", keys]
    if frames:
        cmd += ["--frames", str(frames)]
    run_env = dict(os.environ, PLUVIOTA_ASSETS=SOURCE)
    run_env.update(env or {})
    p = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=timeout, env=run_env)
    return p.returncode, p.stderr.decode("utf-8", "replace")


def sharing_file(data):
    """The settings and each level's (frames, state, round, place, reason)."""
    with open(os.path.join(data, "sharing.txt"), encoding="utf-8") as f:
        lines = f.read().splitlines()
    assert lines[0] == "PLUVIOTA SHARING 1" and lines[-1].startswith("check "), lines
    out = {"levels": {}}
    for line in lines[1:-1]:
        word, _, rest = line.partition(" ")
        if word == "level":
            level, frames, state, rnd, place, reason = rest.split(" ", 5)
            out["levels"][level] = (int(frames), state, int(rnd), int(place), reason)
        else:
            out[word] = rest
    return out


def other_lines(stderr):
    """What the driver said beyond the missing-asset lines of a headless run."""
    return [l for l in stderr.splitlines() if l and "cannot load" not in l and "素材" not in l]


class Silent(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass


def serve(handler, tls=None):
    """A real HTTP(S) server on a free loopback port, in a thread."""
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    server.daemon_threads = True
    if tls:
        import ssl
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(*tls)
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def answering(status, body, headers=()):
    class H(Silent):
        def do_POST(self):
            self.rfile.read(int(self.headers.get("Content-Length", 0)))
            self.send_response(status)
            for k, v in headers:
                self.send_header(k, v)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        do_GET = do_POST
    return H


class Holding(Silent):
    """Takes the request and never answers."""
    def do_POST(self):
        time.sleep(3600)
    do_GET = do_POST


class Sharing(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="pluviota-sharing-")

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def folder(self, name="data"):
        return os.path.join(self.work, name)

    def test_a_round_played_reaches_the_records_verified_and_its_place_is_kept(self):
        server = records_server.Server("--workers", "1")
        try:
            data = self.folder()
            code, err = drive(data, "http://127.0.0.1:%d" % server.port, keys=torrential_keys())
            self.assertEqual(code, 0, err)
            self.assertEqual(other_lines(err), [])
            status, _, body = server.request("GET", "/api/v1/records?level=torrential")
            table = json.loads(body)["records"]
            self.assertEqual([(r["name"], r["frames"], r["verified"]) for r in table], [("Yuki", 685, True)])
            # The records page a visitor reads: the round in the torrential table's row for the name.
            _, _, page = server.request("GET", "/")
            row = [r for r in page.decode("utf-8").split("<tr") if ">Yuki<" in r]
            self.assertEqual(len(row), 1, page)
            self.assertIn("11.42 s", row[0])
            kept = sharing_file(data)
            frames, state, rnd, _, _ = kept["levels"]["torrential"]
            self.assertEqual((frames, rnd), (685, table[0]["round"]))
            self.assertIn(state, ("sent", "verified"))
            # The next start asks after the check and keeps the place.
            code, err = drive(data, "http://127.0.0.1:%d" % server.port, frames=5)
            self.assertEqual(code, 0, err)
            self.assertEqual(sharing_file(data)["levels"]["torrential"][1:4], ("verified", rnd, 1))
            self.assertEqual(sharing_file(data)["levels"]["light"][1], "none")
            # The secret is the player's: neither it nor the key is ever said.
            key = kept["key"]
            self.assertEqual(len(key), 43)
            self.assertNotIn(key, err)
            with open(server.log_path, "rb") as f:
                self.assertNotIn(key.encode(), f.read())
            # The same name from another player's folder is refused, with the server's reason.
            other = self.folder("other")
            code, err = drive(other, "http://127.0.0.1:%d" % server.port, keys=torrential_keys())
            self.assertEqual(code, 0, err)
            frames, state, _, _, reason = sharing_file(other)["levels"]["torrential"]
            self.assertEqual(state, "rejected")
            self.assertIn("another player", reason)
            self.assertTrue(any("rejected" in l and "another player" in l for l in other_lines(err)), err)
        finally:
            server.close()

    def test_a_round_held_for_the_operator_says_why_once_and_is_not_waited_for(self):
        server = records_server.Server("--workers", "1")
        try:
            # Another player's round of the same rain, the bucket a step off
            # for a while, posted first: the round played below is near it.
            os.mkdir(self.folder("near"))
            near = records_server.make_replay(
                "4 -\n" + records_server.torrential_at_rest("L", "100 -\n1 R\n50 -\n1 L\n5000 -\n"),
                self.folder("near"))
            status, _, answer = server.post(near, "Other", records_server.SECRETS[0])
            self.assertEqual(server.settle(answer["id"])["state"], "verified")
            data = self.folder()
            start = time.monotonic()
            code, err = drive(data, "http://127.0.0.1:%d" % server.port, keys=torrential_keys())
            self.assertEqual(code, 0, err)
            self.assertLess(time.monotonic() - start, 15, "the driver waited on a round the operator holds")
            frames, state, rnd, _, _ = sharing_file(data)["levels"]["torrential"]
            self.assertEqual((frames, state), (685, "sent"))
            self.assertEqual(server.settle(rnd)["state"], "held")
            said = [l for l in other_lines(err) if "held" in l]
            self.assertEqual(len(said), 1, err)
            self.assertIn("is held: held for the operator: its course is near that of round %d" % answer["id"], said[0])
        finally:
            server.close()

    def test_bad_answers_leave_the_round_queued_with_one_line_and_the_next_start_sends_it(self):
        tls = self.certificates()
        cases = [
            # (what, the server or address, a word the one line must hold)
            ("an unreachable server", "http://127.0.0.1:%d" % records_server.free_port(), "onnect"),
            ("an HTTP error", serve(answering(500, b'{"error": "the disk is full"}')), "500: the disk is full"),
            ("an answer that is not JSON", serve(answering(202, b"<html>hello</html>")), "not a round's id"),
            ("an answer of 10 MB", serve(answering(202, b"{" + b" " * (10 << 20) + b"}")), "longer than 64 KB"),
            ("a redirect to another host",
             serve(answering(307, b"", [("Location", "http://127.0.0.2:9/api/v1/rounds")])), "elsewhere (307"),
            ("a full queue", serve(answering(503, b'{"error": "later"}', [("Retry-After", "120")])),
             "next try in 120 s"),
            ("a certificate for another host", serve(Silent, tls=tls["wrong"]), "certificate"),
            ("a server that never answers", serve(Holding), "timed out"),
        ]
        env = {"SSL_CERT_FILE": tls["ca"]}
        for what, server, word in cases:
            with self.subTest(what):
                if isinstance(server, http.server.HTTPServer):
                    scheme = "https" if server is cases[6][1] else "http"
                    url = "%s://127.0.0.1:%d" % (scheme, server.server_address[1])
                else:
                    url = server
                data = self.folder(what.replace(" ", "-"))
                started = time.monotonic()
                code, err = drive(data, url, keys=torrential_keys(), env=env)
                self.assertEqual(code, 0, err)
                self.assertLess(time.monotonic() - started, 75, "the driver waited past its bound")
                said = [l for l in other_lines(err) if "torrential" in l]
                self.assertEqual(len(said), 1, err)
                self.assertIn(word, said[0])
                self.assertIn("stays queued", said[0])
                levels = sharing_file(data)["levels"]
                self.assertEqual(levels["torrential"][:2], (685, "queued"))
        # What waited goes at the next start, to a server that works.
        good = records_server.Server("--workers", "1")
        try:
            data = self.folder("an-HTTP-error")
            code, err = drive(data, "http://127.0.0.1:%d" % good.port, frames=5)
            self.assertEqual(code, 0, err)
            _, _, body = good.request("GET", "/api/v1/records?level=torrential")
            self.assertEqual([r["frames"] for r in json.loads(body)["records"]], [685])
            self.assertIn(sharing_file(data)["levels"]["torrential"][1], ("sent", "verified"))
        finally:
            good.close()
        # The control: a certificate for this address, from the same authority, is taken.
        ok = serve(answering(202, b'{"id": 41, "state": "queued"}'), tls=tls["right"])
        data = self.folder("right-certificate")
        code, err = drive(data, "https://127.0.0.1:%d" % ok.server_address[1], keys=torrential_keys(), env=env)
        self.assertEqual(sharing_file(data)["levels"]["torrential"][1:3], ("sent", 41), err)

    def test_the_records_screen_shares_the_best_of_the_row_under_the_cursor(self):
        server = records_server.Server("--workers", "1")
        try:
            data, url = self.folder(), "http://127.0.0.1:%d" % server.port
            # A round played with a server named but nothing shared by itself.
            code, err = drive(data, url, keys=torrential_keys(), share=False)
            self.assertEqual(code, 0, err)
            self.assertEqual(sharing_file(data)["levels"]["torrential"][1], "none")
            _, _, body = server.request("GET", "/api/v1/records?level=torrential")
            self.assertEqual(json.loads(body)["records"], [])
            # RECORDS, the right arrow on the light row (nothing to share),
            # then down to the torrential row and the right arrow again.
            script = os.path.join(self.work, "share.keys")
            with open(script, "w") as f:
                f.write("4 -\n1 D\n1 -\n1 E\n40 -\n1 R\n5 -\n1 D\n1 -\n1 D\n1 -\n1 R\n30 -\n")
            code, err = drive(data, url, keys=script)
            self.assertEqual(code, 0, err)
            levels = sharing_file(data)["levels"]
            self.assertEqual(levels["light"][1], "none")
            self.assertEqual(levels["torrential"][:2], (685, "verified"), err)
            _, _, body = server.request("GET", "/api/v1/records?level=torrential")
            self.assertEqual([(r["name"], r["frames"]) for r in json.loads(body)["records"]], [("Yuki", 685)])
        finally:
            server.close()

    def test_refused_settings(self):
        cases = [
            ("ftp://127.0.0.1/", "Yuki", "https://"),
            ("http://records.example.org", "Yuki", "only https://"),
            ("https://user:pw@records.example.org", "Yuki", "user name or password"),
            ("https://records.example.org", "", "needs a value"),
            ("https://records.example.org", "a name far too long for it", "1 to 16 characters"),
            ("https://records.example.org", " Yuki", "no space at either end"),
            # Two spaces a page shows as one: the server's own words, before any is asked.
            ("https://records.example.org", "Yu  ki", "no two spaces in a row"),
        ]
        for server, name, word in cases:
            with self.subTest(server=server, name=name):
                data = self.folder()
                code, err = drive(data, server, name=name, frames=2, share=False)
                self.assertEqual(code, 2, err)
                self.assertIn(word, err)
                self.assertFalse(os.path.exists(os.path.join(data, "sharing.txt")))

    def test_a_damaged_sharing_file_is_set_aside_and_its_backup_read(self):
        server = records_server.Server("--workers", "1")
        try:
            data = self.folder()
            url = "http://127.0.0.1:%d" % server.port
            self.assertEqual(drive(data, url, frames=2, share=False)[0], 0)
            self.assertEqual(drive(data, url, frames=2, share=False)[0], 0)  # a backup now
            key = sharing_file(data)["key"]
            path = os.path.join(data, "sharing.txt")
            with open(path, "r+b") as f:
                f.seek(40)
                f.write(b"#")
            code, err = drive(data, url, keys=torrential_keys())
            self.assertEqual(code, 0, err)
            self.assertIn("sharing.txt: damaged", err)
            self.assertTrue(os.path.exists(path + ".damaged"))
            self.assertEqual(sharing_file(data)["key"], key, "the key came back from the backup")
            _, _, body = server.request("GET", "/api/v1/records?level=torrential")
            self.assertEqual(len(json.loads(body)["records"]), 1)
        finally:
            server.close()

    def certificates(self):
        """A certificate authority, and two server certificates from it: one
        for 127.0.0.1, one for another host."""
        d = os.path.join(self.work, "tls")
        os.mkdir(d)
        def run(*args):
            subprocess.run(["openssl"] + list(args), cwd=d, check=True, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
        run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
            "-subj", "/CN=test authority")
        out = {"ca": os.path.join(d, "ca.pem")}
        for which, san in (("right", "IP:127.0.0.1"), ("wrong", "DNS:records.example.org")):
            with open(os.path.join(d, which + ".ext"), "w") as f:
                f.write("subjectAltName=%s\n" % san)
            run("req", "-newkey", "rsa:2048", "-nodes", "-keyout", which + ".key", "-out", which + ".csr",
                "-subj", "/CN=" + which)
            run("x509", "-req", "-in", which + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                "-out", which + ".pem", "-days", "2", "-extfile", which + ".ext")
            out[which] = (os.path.join(d, which + ".pem"), os.path.join(d, which + ".key"))
        return out


if __name__ == "__main__":
    BUILD, SOURCE = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    records_server.BUILD, records_server.SOURCE = BUILD, SOURCE
    del sys.argv[1:3]
    unittest.main(verbosity=2)
