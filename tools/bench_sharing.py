#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The longest pass while the game shares with a records server that
answers after 10 s, and with one that never answers: pluviota-save-timed
plays torrential rounds in a row, sharing each new best, beside a real
HTTP server of this script's own on the loopback.
usage: bench_sharing.py BUILD_DIR [ROUNDS]
"""
import http.server
import os
import subprocess
import sys
import tempfile
import threading
import time


def slow(delay):
    class H(http.server.BaseHTTPRequestHandler):
        def log_message(self, *a):
            pass

        def do_POST(self):
            self.rfile.read(int(self.headers.get("Content-Length", 0)))
            time.sleep(delay)
            body = b'{"id": 1, "state": "queued"}' if "/rounds" in self.path else b'{"token": "' + b"0" * 32 + b'"}'
            self.send_response(202 if "/rounds" in self.path else 201)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        do_GET = do_POST
    s = http.server.ThreadingHTTPServer(("127.0.0.1", 0), H)
    s.daemon_threads = True
    threading.Thread(target=s.serve_forever, daemon=True).start()
    return "http://127.0.0.1:%d" % s.server_address[1]


def main():
    build = sys.argv[1]
    rounds = sys.argv[2] if len(sys.argv) > 2 else "6"
    timed = os.path.join(build, "bench", "pluviota-save-timed")
    # The same rounds without sharing first: the passes to compare with.
    for what, delay in (("no server (sharing off)", None), ("a server that answers after 10 s", 10),
                        ("a server that never answers", 3600)):
        sharing = [slow(delay), "Bench"] if delay else []
        with tempfile.TemporaryDirectory(prefix="pluviota-share-bench-") as folder:
            out = subprocess.run([timed, folder, rounds] + sharing, stdout=subprocess.PIPE,
                                 stderr=subprocess.DEVNULL, text=True, timeout=600).stdout
        print("%s:" % what)
        for line in out.splitlines():
            if line.startswith(("ordinary pass", "of those", "pass that saved")):
                print("  " + line)


if __name__ == "__main__":
    main()
