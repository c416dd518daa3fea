#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The records server behind nginx as docs/records-server.md sets it up: nginx runs as a
master of its own on free loopback ports with packaging/nginx's site file
(its addresses, ports and certificate paths replaced, every directive kept),
ending TLS with a certificate made here; the real server trusts it with
--trust-proxy 127.0.0.1. Real curl processes post a real replay over HTTPS
from other loopback addresses, and the rate limit must count each of them.
usage: test_nginx.py BUILD_DIR SOURCE_DIR NGINX
"""
import os
import re
import shutil
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import time
import unittest

BUILD = SOURCE = NGINX = None
RATE = 6  # requests a minute from one address


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_listening(port, proc, what):
    deadline = time.time() + 20
    while time.time() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return
        except OSError:
            if proc.poll() is not None:
                raise AssertionError("%s stopped: %s" % (what, proc.returncode))
            time.sleep(0.05)
    raise AssertionError("%s did not listen" % what)


def site_for_test(text, server_port, https_port, http_port, cert, key):
    """The site file on loopback ports with the test's certificate; each
    replacement must find its line, so a change to the file's shape fails
    here rather than testing something else."""
    edits = [
        (r"listen 443 ssl http2;", "listen 127.0.0.1:%d ssl http2;" % https_port, 1),
        (r"listen \[::\]:443 ssl http2;", "", 1),
        (r"listen 80;", "listen 127.0.0.1:%d;" % http_port, 1),
        (r"listen \[::\]:80;", "", 1),
        (r"proxy_pass http://127\.0\.0\.1:8080;", "proxy_pass http://127.0.0.1:%d;" % server_port, 1),
        (r"ssl_certificate /\S+;", "ssl_certificate %s;" % cert, 1),
        (r"ssl_certificate_key /\S+;", "ssl_certificate_key %s;" % key, 1),
    ]
    for pattern, replacement, count in edits:
        text, n = re.subn(pattern, lambda m: replacement, text)
        assert n == count, "the site file has %d of %r, not %d" % (n, pattern, count)
    return text


class BehindNginx(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="pluviota-nginx-")
        w = cls.work
        # nginx's workers run as nobody when the test runs as root: they need
        # to reach their temporary folders in here.
        os.chmod(w, 0o711)
        cls.cert, cls.key = os.path.join(w, "cert.pem"), os.path.join(w, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                        "-nodes", "-days", "1", "-subj", "/CN=localhost", "-addext",
                        "subjectAltName=IP:127.0.0.1,DNS:localhost", "-keyout", cls.key, "-out", cls.cert],
                       check=True, capture_output=True)
        # A real round, as a player's game keeps it.
        subprocess.run([os.path.join(BUILD, "pluviota-replay"), "--records", os.path.join(w, "game"), "--keys",
                        os.path.join(SOURCE, "tests/replay/torrential_round.keys")],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        cls.replay = os.path.join(w, "game", "best-torrential.pluvrep")

        cls.server_port, cls.https_port, cls.http_port = free_port(), free_port(), free_port()
        cls.data = os.path.join(w, "data")
        cls.server_log = open(os.path.join(w, "server.log"), "wb")
        cls.server = subprocess.Popen(
            [os.path.join(BUILD, "pluviota-records"), "--data", cls.data, "--listen",
             "127.0.0.1:%d" % cls.server_port, "--workers", "1", "--rate-address", str(RATE),
             "--trust-proxy", "127.0.0.1"], stdout=cls.server_log, stderr=cls.server_log)
        wait_listening(cls.server_port, cls.server, "the server")

        with open(os.path.join(SOURCE, "packaging/nginx/pluviota-records.conf")) as f:
            site = site_for_test(f.read(), cls.server_port, cls.https_port, cls.http_port, cls.cert, cls.key)
        with open(os.path.join(w, "site.conf"), "w") as f:
            f.write(site)
        with open(os.path.join(w, "nginx.conf"), "w") as f:
            f.write("daemon off;\nmaster_process on;\nworker_processes 1;\npid %(w)s/nginx.pid;\n"
                    "error_log %(w)s/error.log info;\nevents { worker_connections 64; }\n"
                    "http {\n  access_log %(w)s/access.log;\n  client_body_temp_path %(w)s/body;\n"
                    "  proxy_temp_path %(w)s/proxy;\n  fastcgi_temp_path %(w)s/fastcgi;\n"
                    "  uwsgi_temp_path %(w)s/uwsgi;\n  scgi_temp_path %(w)s/scgi;\n"
                    "  include %(w)s/site.conf;\n}\n" % {"w": w})
        command = [NGINX, "-e", "stderr", "-p", w, "-c", os.path.join(w, "nginx.conf")]
        check = subprocess.run(command + ["-t"], capture_output=True, text=True)
        assert check.returncode == 0, check.stderr
        cls.nginx_log = open(os.path.join(w, "nginx.log"), "wb")
        cls.nginx = subprocess.Popen(command, stdout=cls.nginx_log, stderr=cls.nginx_log)
        wait_listening(cls.https_port, cls.nginx, "nginx")

    @classmethod
    def tearDownClass(cls):
        for proc in (cls.nginx, cls.server):
            if proc.poll() is None:
                proc.send_signal(signal.SIGTERM)
                proc.wait(20)
        cls.nginx_log.close()
        cls.server_log.close()
        with open(cls.server_log.name, "rb") as f:
            log = f.read()
        shutil.rmtree(cls.work)
        # Under the sanitizers, a report from the server or a worker fails the test.
        for mark in (b"ERROR: AddressSanitizer", b"runtime error:", b"ERROR: LeakSanitizer"):
            assert mark not in log, log.decode(errors="replace")

    def curl(self, source, path, *options, https=True):
        """A real curl from a loopback address of its own: (status, headers, body)."""
        port = self.https_port if https else self.http_port
        url = "%s://127.0.0.1:%d%s" % ("https" if https else "http", port, path)
        r = subprocess.run(["curl", "-sS", "--cacert", self.cert, "--interface", source, "-D", "-",
                            "-o", "-", url] + list(options), capture_output=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        # A "100 Continue" head may come before the answer's.
        parts = r.stdout.split(b"\r\n\r\n")
        while len(parts) > 2 and parts[0].split(b" ")[1] == b"100":
            parts.pop(0)
        head, body = parts[0], b"\r\n\r\n".join(parts[1:])
        lines = head.decode().split("\r\n")
        headers = {k.lower(): v.strip() for k, _, v in (line.partition(":") for line in lines[1:])}
        return int(lines[0].split()[1]), headers, body

    def post(self, source, name, secret, body_file, *options):
        return self.curl(source, "/api/v1/rounds?name=" + name, "-H", "Authorization: Bearer " + secret,
                         "-H", "Content-Type: application/octet-stream", "--data-binary", "@" + body_file,
                         *options)

    def round_state(self, rid):
        con = sqlite3.connect("file:%s/records.sqlite?mode=ro" % self.data, uri=True, timeout=10)
        try:
            return con.execute("SELECT state FROM rounds WHERE id=?", (rid,)).fetchone()[0]
        finally:
            con.close()

    def test_round_over_https_and_each_client_its_own_limit(self):
        status, _, body = self.post("127.0.0.2", "tls-player", "tls-secret-0123456789abcdef", self.replay,
                                    "-H", "X-Forwarded-For: 198.51.100.1")
        self.assertEqual(status, 202, body)
        rid = int(re.search(rb'"id":(\d+)', body).group(1))
        deadline = time.time() + 30
        while self.round_state(rid) == "queued" and time.time() < deadline:
            time.sleep(0.05)
        self.assertEqual(self.round_state(rid), "verified")

        # 127.0.0.2 has spent one request; whatever it writes in the header,
        # its allowance ends with its own address.
        statuses = [self.curl("127.0.0.2", "/api/v1/records?level=torrential",
                              "-H", "X-Forwarded-For: 203.0.113.%d" % i)[0] for i in range(RATE)]
        self.assertEqual(statuses, [200] * (RATE - 1) + [429])
        status, headers, _ = self.curl("127.0.0.2", "/api/v1/rounds/%d" % rid)
        self.assertEqual(status, 429)
        self.assertGreaterEqual(int(headers["retry-after"]), 1)
        # Another client behind the same nginx still has its own.
        status, headers, page = self.curl("127.0.0.3", "/")
        self.assertEqual(status, 200)
        self.assertIn(b"tls-player", page)
        self.assertIn("default-src 'none'", headers["content-security-policy"])
        self.assertIn("max-age", headers["strict-transport-security"])
        status, _, replay = self.curl("127.0.0.3", "/api/v1/rounds/%d/replay" % rid)
        with open(self.replay, "rb") as f:
            self.assertEqual((status, replay), (200, f.read()))

        # The addresses are kept nowhere: not in the data folder, not in the log.
        self.server_log.flush()
        for folder in (self.data, self.work):
            for name in os.listdir(folder):
                path = os.path.join(folder, name)
                if os.path.isfile(path) and name not in ("access.log", "error.log", "nginx.log"):
                    with open(path, "rb") as f:
                        data = f.read()
                    for address in (b"127.0.0.2", b"127.0.0.3", b"198.51.100.1", b"203.0.113.1"):
                        self.assertNotIn(address, data, path)

    def test_upload_limit_is_the_servers(self):
        # The largest replay the server takes gets through nginx (and is
        # refused by the server as no replay); one byte more stops at nginx.
        for size, status, word in ((4 << 20, 400, b"replay"), ((4 << 20) + 1, 413, b"")):
            with self.subTest(size=size):
                path = os.path.join(self.work, "upload-%d" % size)
                with open(path, "wb") as f:
                    f.write(b"\x01" * size)
                got, _, body = self.post("127.0.0.4", "big", "big-secret-0123456789abcdef", path)
                self.assertEqual(got, status, body[:200])
                self.assertIn(word, body)
                os.unlink(path)

    def test_plain_http_is_sent_to_https(self):
        status, headers, _ = self.curl("127.0.0.5", "/api/v1/records?level=light", https=False)
        self.assertEqual(status, 301)
        self.assertTrue(headers["location"].startswith("https://"), headers)


if __name__ == "__main__":
    BUILD, SOURCE, NGINX = sys.argv[1], sys.argv[2], sys.argv[3]
    unittest.main(argv=sys.argv[:1], verbosity=2)
