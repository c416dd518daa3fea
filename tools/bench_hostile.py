#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""A normal client's requests to the records server while hostile clients
hold it: at rest, beside 300 connections trickling their headers, 40
trickling their bodies, and 4 clients sending millions of header lines;
the server's resident memory through each. The server alone on the
loopback, then behind the nginx site (packaging/nginx, ending TLS) as the
docs/records-server.md sets it up. Hostile clients come from 127.0.x.y, the normal client
from 127.0.0.2; each phase is bounded in requests and time.
usage: bench_hostile.py BUILD_DIR [--requests N] [--direct-only]
"""
import argparse
import os
import re
import shutil
import signal
import socket
import ssl
import statistics
import subprocess
import sys
import tempfile
import threading
import time

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(SOURCE, "tests/records_server"))
from test_nginx import site_for_test  # noqa: E402

SECRET = "bench-secret-abcdefghijklmnop"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_listening(port):
    deadline = time.time() + 20
    while time.time() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return
        except OSError:
            time.sleep(0.05)
    raise SystemExit("nothing listens on %d" % port)


def memory(pid):
    with open("/proc/%d/status" % pid) as f:
        fields = dict(line.split(":", 1) for line in f)
    return int(fields["VmRSS"].split()[0]) / 1024, int(fields["VmHWM"].split()[0]) / 1024


class Target:
    """Where clients connect: the server itself, or nginx's TLS port."""
    def __init__(self, port, tls):
        self.port, self.tls = port, tls
        self.context = ssl.create_default_context()
        self.context.check_hostname = False
        self.context.verify_mode = ssl.CERT_NONE

    def connect(self, source, timeout=15):
        c = socket.socket()
        c.settimeout(timeout)
        c.bind((source, 0))
        c.connect(("127.0.0.1", self.port))
        return self.context.wrap_socket(c) if self.tls else c


class Hostile:
    """Clients that keep `count` connections open doing `kind`, each
    opened again once the server ends it, until stopped."""
    def __init__(self, target, kind, count):
        self.target, self.kind, self.count = target, kind, count
        self.stop = False
        self.opened = 0
        self.threads = []
        if kind == "flood":
            for i in range(count):
                self.threads.append(threading.Thread(target=self.flood, args=("127.0.9.%d" % (i + 1),), daemon=True))
        else:
            groups = 10
            for g in range(groups):
                sources = ["127.0.%d.%d" % (1 + i // 250, 1 + i % 250) for i in range(g, count, groups)]
                self.threads.append(threading.Thread(target=self.trickle, args=(sources,), daemon=True))
        for t in self.threads:
            t.start()

    def head(self, i):
        if self.kind == "heads":
            return b"GET / HTTP/1.1\r\nHost: x\r\n"
        return ("POST /api/v1/rounds?name=slow%d HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer %s%04d\r\n"
                "Content-Type: application/octet-stream\r\nContent-Length: 100000\r\n\r\n"
                % (i, SECRET, i)).encode()

    def trickle(self, sources):
        socks = {}
        while not self.stop:
            for i, source in enumerate(sources):
                c = socks.get(source)
                try:
                    if c is None:
                        c = self.target.connect(source, timeout=2)
                        c.sendall(self.head(i))
                        socks[source] = c
                        self.opened += 1
                    c.send(b"X-Slow: a\r\n"[:1] if self.kind == "heads" else b"x")
                except OSError:
                    if c:
                        c.close()
                    socks.pop(source, None)
                if self.stop:
                    break
            time.sleep(1)
        for c in socks.values():
            c.close()

    def flood(self, source):
        chunk = b"X: a\r\n" * 50000
        while not self.stop:
            try:
                with self.target.connect(source, timeout=5) as c:
                    self.opened += 1
                    c.sendall(b"GET / HTTP/1.1\r\nHost: x\r\n")
                    for _ in range(100):    # five million lines
                        if self.stop:
                            break
                        c.sendall(chunk)
                    c.sendall(b"\r\n")
                    c.recv(1024)
            except OSError:
                time.sleep(0.05)

    def close(self):
        self.stop = True
        for t in self.threads:
            t.join(30)


def normal_requests(target, count, seconds):
    times, failed = [], 0
    end = time.time() + seconds
    for _ in range(count):
        if time.time() > end:
            break
        start = time.time()
        try:
            with target.connect("127.0.0.2", timeout=15) as c:
                c.sendall(b"GET /api/v1/records?level=light HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
                answer = b""
                while True:
                    chunk = c.recv(65536)
                    if not chunk:
                        break
                    answer += chunk
            if not answer.startswith(b"HTTP/1.1 200"):
                failed += 1
                continue
            times.append(time.time() - start)
        except OSError:
            failed += 1
    return times, failed


def run_phases(target, server_pid, requests):
    phases = [("at rest", None, 0), ("300 trickling headers", "heads", 300),
              ("40 trickling bodies", "bodies", 40), ("4 header floods", "flood", 4)]
    for name, kind, count in phases:
        hostile = Hostile(target, kind, count) if kind else None
        peak = [0.0]
        sampling = [True]

        def sample():
            while sampling[0]:
                peak[0] = max(peak[0], memory(server_pid)[0])
                time.sleep(0.05)
        sampler = threading.Thread(target=sample, daemon=True)
        sampler.start()
        time.sleep(3 if kind else 0.5)
        times, failed = normal_requests(target, requests, 90)
        sampling[0] = False
        sampler.join()
        if hostile:
            hostile.close()
        ms = sorted(t * 1000 for t in times)
        p99 = ms[min(len(ms) - 1, int(len(ms) * 0.99))] if ms else float("nan")
        print("  %-22s p50 %8.1f ms  p99 %8.1f ms  (%d answered, %d failed; %s)  server RSS peak %6.0f MB, HWM %6.0f MB"
              % (name, statistics.median(ms) if ms else float("nan"), p99, len(ms), failed,
                 "%d hostile connections opened" % hostile.opened if hostile else "no hostile client",
                 peak[0], memory(server_pid)[1]), flush=True)
        time.sleep(2)


def start_nginx(work, server_port):
    os.chmod(work, 0o711)
    cert, key = os.path.join(work, "cert.pem"), os.path.join(work, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-days", "1", "-subj", "/CN=localhost", "-keyout", key, "-out", cert],
                   check=True, capture_output=True)
    https_port, http_port = free_port(), free_port()
    with open(os.path.join(SOURCE, "packaging/nginx/pluviota-records.conf")) as f:
        site = site_for_test(f.read(), server_port, https_port, http_port, cert, key)
    with open(os.path.join(work, "site.conf"), "w") as f:
        f.write(site)
    with open(os.path.join(work, "nginx.conf"), "w") as f:
        f.write("daemon off;\nmaster_process on;\nworker_processes 2;\npid %(w)s/nginx.pid;\n"
                "error_log %(w)s/error.log crit;\nevents { worker_connections 2048; }\n"
                "http {\n  access_log off;\n  client_body_temp_path %(w)s/body;\n"
                "  proxy_temp_path %(w)s/proxy;\n  fastcgi_temp_path %(w)s/fastcgi;\n"
                "  uwsgi_temp_path %(w)s/uwsgi;\n  scgi_temp_path %(w)s/scgi;\n"
                "  include %(w)s/site.conf;\n}\n" % {"w": work})
    nginx = shutil.which("nginx") or "/usr/sbin/nginx"
    proc = subprocess.Popen([nginx, "-e", "stderr", "-p", work, "-c", os.path.join(work, "nginx.conf")],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_listening(https_port)
    return proc, https_port


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--requests", type=int, default=300)
    parser.add_argument("--direct-only", action="store_true")
    args = parser.parse_args()
    for behind in ([False] if args.direct_only else [False, True]):
        work = tempfile.mkdtemp(prefix="pluviota-hostile-bench-")
        port = free_port()
        options = ["--rate-address", "10000000"] + (["--trust-proxy", "127.0.0.1"] if behind else [])
        server = subprocess.Popen([os.path.join(args.build, "pluviota-records"), "--data", os.path.join(work, "data"),
                                   "--listen", "127.0.0.1:%d" % port, "--workers", "0"] + options,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        nginx = None
        try:
            wait_listening(port)
            if behind:
                nginx, https = start_nginx(work, port)
                target = Target(https, True)
            else:
                target = Target(port, False)
            print("%s, %s; load average %.2f on %d cores" % (
                args.build, "behind nginx (TLS)" if behind else "alone", os.getloadavg()[0], os.cpu_count()),
                flush=True)
            run_phases(target, server.pid, args.requests)
        finally:
            for p in (nginx, server):
                if p and p.poll() is None:
                    p.send_signal(signal.SIGTERM)
                    p.wait(20)
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
