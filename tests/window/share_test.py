# SPDX-License-Identifier: MIT
# share_test.py -- a round played live in a real window reaches a real records
# server as verified and marked live: the game asks for a session token as
# it starts, the player's new best goes by itself (--auto-share on), and the
# server, whose clock saw the whole round pass, marks it live. The same
# player's settings and queue are kept with the records.
# Usage: share_test.py GAME RECORDS_SERVER SOURCE_DIR
import json
import os
import socket
import subprocess
import sys
import time
import urllib.request

import xsession
from xsession import check


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def get(port, path):
    with urllib.request.urlopen("http://127.0.0.1:%d%s" % (port, path), timeout=10) as r:
        return json.loads(r.read())


def main(game, records_server, source):
    xsession.require_tools("Xvfb", "xdotool", "xwininfo")
    with xsession.Session(screen="1024x768x24") as session:
        tmp = session.root
        port = free_port()
        log = open(os.path.join(tmp, "server.log"), "wb")
        server = subprocess.Popen([records_server, "--data", os.path.join(tmp, "server"), "--listen",
                                   "127.0.0.1:%d" % port, "--workers", "1"], stdout=log, stderr=log)
        try:
            check(xsession.wait_for(lambda: _listening(port), 20), "the records server listens")
            session.start_x()
            data = os.path.join(tmp, "data")
            env = session.env(PLUVIOTA_DATA=data, PLUVIOTA_ASSETS=source)
            argv = [game, "--records-server", "http://127.0.0.1:%d" % port, "--name", "Live", "--auto-share", "on"]
            pluviota, wid = session.start_window(argv, "pluviota", "PLUVIOTA", env=env)
            if not check(wid is not None, "the game's window opens"):
                return xsession.finish()
            check(session.focus(wid), "the window has the input focus")
            # GAME START, the cursor up to TORRENTIAL RAIN and Enter, Enter
            # again to begin; the bucket then rests until the 50th miss.
            time.sleep(1.5)
            check(xsession.press_keys(session, "Return", hold=0.2, gap=0.2), "GAME START")
            time.sleep(1.5)
            check(xsession.press_keys(session, "Up", hold=0.2, gap=0.3), "the cursor to TORRENTIAL RAIN")
            check(xsession.press_keys(session, "Return", hold=0.2, gap=0.2), "TORRENTIAL RAIN chosen")
            time.sleep(1.5)
            check(xsession.press_keys(session, "Return", hold=0.2, gap=0.2), "the round begun")
            records = []

            def shared():
                table = get(port, "/api/v1/records?level=torrential")["records"]
                records[:] = table
                return bool(table)
            if not check(xsession.wait_for(shared, 60, interval=0.5),
                         "the round's end shares it by itself and the server verifies it"):
                records_file = os.path.join(data, "records.txt")
                print("     records: %r; the game said: %r" % (
                    open(records_file).read() if os.path.exists(records_file) else None, pluviota.stderr()))
            if records:
                entry = records[0]
                check(entry["name"] == "Live" and entry["verified"], "verified under the player's name: %s" % entry)
                check(entry["live"] is True, "marked live: the session's token came before the round (%s)" % entry)
            check(pluviota.running(), "the game plays on while it shares")
            pluviota.stop()
            with open(os.path.join(data, "sharing.txt"), encoding="utf-8") as f:
                kept = f.read()
            check("server http://127.0.0.1:%d\nname Live\nauto on\n" % port in kept,
                  "the server, the name and automatic sharing are kept with the records")
            check("level torrential " in kept and " none " not in kept.split("level torrential ")[1].split("\n")[0],
                  "the torrential round's sharing is kept: %s" % kept)
        finally:
            server.terminate()
            server.wait(20)
            log.close()
    return xsession.finish()


def _listening(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


if __name__ == "__main__":
    sys.exit(main(*[os.path.abspath(a) for a in sys.argv[1:4]]))
