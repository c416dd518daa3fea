#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""test_deb_package.py -- the built .deb files as a packager would inspect
them before installing. The game: Debian's layout for games, every asset
byte for byte, the dependencies a fresh system needs, valid desktop and
AppStream files, a machine-readable copyright file. The records server: its
files and nothing else, its settings a conffile, its manual page rendered
without a warning and naming every option the program's --help names, its
unit checked by systemd-analyze. Both: lintian with no error and no warning
(its informational and pedantic tags are printed).

usage: test_deb_package.py SOURCE_DIR PACKAGE.deb [RECORDS.deb]
"""
import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile

SOURCE, DEB = sys.argv[1:3]
RECORDS_DEB = sys.argv[3] if len(sys.argv) > 3 else None
APP_ID = "io.github.pluviota.Pluviota"
ASSET_ROOT = "usr/share/games/pluviota/素材"

passed, failed = 0, 0


def check(ok, what):
    global passed, failed
    print(("ok   " if ok else "FAIL ") + what)
    passed, failed = passed + bool(ok), failed + (not ok)
    return ok


def run(*argv, **kw):
    return subprocess.run(list(argv), capture_output=True, text=True, **kw)


def files_under(top):
    """Relative paths of the regular files and links under top."""
    found = set()
    for folder, _, names in os.walk(top):
        for name in names:
            found.add(os.path.relpath(os.path.join(folder, name), top))
    return found


def control_fields(deb=DEB):
    fields = {}
    for name in ("Package", "Version", "Architecture", "Section", "Depends", "Installed-Size"):
        fields[name] = run("dpkg-deb", "-f", deb, name).stdout.strip()
    return fields


def depends_names(depends):
    """Package names of a Depends field, alternatives flattened."""
    names = set()
    for clause in depends.split(","):
        for alternative in clause.split("|"):
            word = alternative.strip().split(" ")[0].split(":")[0]
            if word:
                names.add(word)
    return names


def check_layout(root):
    files = files_under(root)
    expected = {
        "usr/games/pluviota",
        "usr/share/applications/%s.desktop" % APP_ID,
        "usr/share/metainfo/%s.metainfo.xml" % APP_ID,
        "usr/share/icons/hicolor/48x48/apps/%s.png" % APP_ID,
        "usr/share/man/man6/pluviota.6.gz",
        "usr/share/doc/pluviota/copyright",
        "usr/share/doc/pluviota/changelog.gz",
        "usr/share/doc/pluviota/THIRD-PARTY-NOTICES.md",
    }
    check(expected <= files, "Debian's places for games: missing %s" % sorted(expected - files))
    assets = {p for p in files if p.startswith(ASSET_ROOT + "/")}
    others = files - expected - assets
    check(not others, "nothing else in the package (found %s)" % sorted(others))
    check(os.access(os.path.join(root, "usr/games/pluviota"), os.X_OK), "the program is executable")

    # The same asset files as the source tree's, byte for byte: a package
    # with one missing or stale would still start.
    source_assets = files_under(os.path.join(SOURCE, "素材"))
    packaged = {os.path.relpath(p, ASSET_ROOT) for p in assets}
    check(packaged == source_assets, "every asset packaged and no other (missing %s, extra %s)" % (
        sorted(source_assets - packaged), sorted(packaged - source_assets)))
    differing = [p for p in sorted(packaged & source_assets)
                 if open(os.path.join(root, ASSET_ROOT, p), "rb").read() !=
                 open(os.path.join(SOURCE, "素材", p), "rb").read()]
    check(not differing, "packaged assets equal the source's (differ: %s)" % differing)


def check_metadata(root):
    desktop = os.path.join(root, "usr/share/applications/%s.desktop" % APP_ID)
    meta = os.path.join(root, "usr/share/metainfo/%s.metainfo.xml" % APP_ID)
    v = run("desktop-file-validate", desktop)
    check(v.returncode == 0 and not v.stdout.strip(), "desktop-file-validate: %s" % (v.stdout.strip() or "clean"))
    # What a menu shows: the entry must start the packaged program by the
    # name on the player's PATH and name the packaged icon.
    entry = dict(line.split("=", 1) for line in open(desktop, encoding="utf-8").read().splitlines()
                 if "=" in line and not line.startswith("#"))
    check(entry.get("Exec", "").split()[:1] == ["pluviota"], "desktop entry starts pluviota (Exec=%s)" % entry.get("Exec"))
    check(os.path.isfile(os.path.join(root, "usr/share/icons/hicolor/48x48/apps/%s.png" % entry.get("Icon"))),
          "desktop entry's icon %s is packaged" % entry.get("Icon"))
    v = run("appstreamcli", "validate", "--no-net", "--pedantic", meta)
    check(v.returncode == 0, "appstreamcli validate: %s" % v.stdout.strip().splitlines()[-1:])
    text = open(meta, encoding="utf-8").read()
    check("<project_license>MIT</project_license>" in text and "<metadata_license>CC0-1.0</metadata_license>" in text,
          "metainfo: project under MIT, metadata under CC0-1.0")

    copyright = open(os.path.join(root, "usr/share/doc/pluviota/copyright"), encoding="utf-8").read()
    check(copyright.startswith("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"),
          "copyright file is machine-readable (DEP-5)")
    with open(os.path.join(SOURCE, "LICENSE"), encoding="utf-8") as f:
        grant = " ".join(f.read().split("SOFTWARE.")[0].split("\n\n", 2)[2].split())
    check(grant in " ".join(copyright.replace("\n .\n", "\n").split()), "copyright file carries the MIT grant of LICENSE")

    with gzip.open(os.path.join(root, "usr/share/man/man6/pluviota.6.gz"), "rt", encoding="utf-8") as f:
        page = f.read()
    with open(os.path.join(SOURCE, "data/pluviota.6"), encoding="utf-8") as f:
        check(page == f.read(), "the manual page is data/pluviota.6")


def check_dependencies():
    fields = control_fields()
    check(fields["Section"] == "games", "section games (got %r)" % fields["Section"])
    names = depends_names(fields["Depends"])
    # What the game opens at run time: without any of these it cannot start,
    # draw its text or play a sound on a fresh system.
    needed = {"fonts-ipafont-gothic", "libsdl2-2.0-0", "libsdl2-image-2.0-0", "libsdl2-mixer-2.0-0",
              "libsdl2-ttf-2.0-0", "libfontconfig1", "libc6", "libstdc++6"}
    check(needed <= names, "Depends names %s (missing %s)" % (sorted(needed), sorted(needed - names)))
    # No -dev package or build tool may slip into what a player installs.
    bad = sorted(n for n in names if n.endswith("-dev") or n in ("cmake", "debhelper"))
    check(not bad, "no build-only packages in Depends (found %s)" % bad)

# --- the records server ----------------------------------------------------

UNIT = "lib/systemd/system/pluviota-records.service"
CONFFILE = "etc/pluviota-records.conf"
MANPAGE = "usr/share/man/man1/pluviota-records.1.gz"
# What the service must keep: its own user and state, a restart after a
# crash, and the sandbox (a setting that lists words must hold these).
UNIT_SETTINGS = {
    "DynamicUser": "yes", "StateDirectory": "pluviota-records", "Restart": "on-failure",
    "ProtectSystem": "strict", "ProtectHome": "yes", "PrivateTmp": "yes", "NoNewPrivileges": "yes",
    "PrivateDevices": "yes", "ProtectKernelTunables": "yes", "ProtectControlGroups": "yes",
    "RestrictAddressFamilies": "AF_UNIX AF_INET AF_INET6", "SystemCallFilter": "@system-service",
    "LockPersonality": "yes", "MemoryDenyWriteExecute": "yes", "CapabilityBoundingSet": "",
}


def unit_entries(text):
    """(section, key, value) of each setting of a unit file, in order."""
    entries, section = [], None
    for line in text.splitlines():
        line = line.strip()
        if not line or line[0] in "#;":
            continue
        if line.startswith("["):
            section = line.strip("[]")
        elif "=" in line:
            key, value = line.split("=", 1)
            entries.append((section, key.strip(), value.strip()))
    return entries


def help_options(program):
    """Every option the program's --help names."""
    done = run(program, "--help", timeout=30)
    check(done.returncode == 0 and "--data" in done.stdout,
          "pluviota-records --help answers (exit %s, %r)" % (done.returncode, done.stdout[:60]))
    return sorted(set(re.findall(r"(?<![\w-])(--?[a-z][a-z-]*)", done.stdout)))


def check_records_layout(root):
    files = files_under(root)
    expected = {
        "usr/bin/pluviota-records", MANPAGE, UNIT, CONFFILE,
        "usr/share/doc/pluviota-records/copyright",
        "usr/share/doc/pluviota-records/changelog.gz",
    }
    check(files == expected, "the server's files and no other (missing %s, extra %s)" % (
        sorted(expected - files), sorted(files - expected)))
    check(os.access(os.path.join(root, "usr/bin/pluviota-records"), os.X_OK), "the server is executable")
    listed = run("dpkg-deb", "--info", RECORDS_DEB, "conffiles").stdout.split()
    check(listed == ["/" + CONFFILE], "its settings are a conffile, kept over upgrades (conffiles: %s)" % listed)


def check_records_manual(root):
    with gzip.open(os.path.join(root, MANPAGE), "rt", encoding="utf-8") as f:
        page = f.read()
    with open(os.path.join(SOURCE, "data/pluviota-records.1"), encoding="utf-8") as f:
        check(page == f.read(), "the server's manual page is data/pluviota-records.1")
    env = dict(os.environ, MANWIDTH="80", LANG="C.UTF-8")
    shown = subprocess.run(["man", "--warnings", "-l", os.path.join(root, MANPAGE)], capture_output=True,
                           text=True, env=env, timeout=60)
    check(shown.returncode == 0 and not shown.stderr.strip() and "pluviota-records" in shown.stdout,
          "man --warnings -l renders it without a warning (exit %d, %r)" % (shown.returncode, shown.stderr[:300]))
    # Every option of --help is described in OPTIONS, where a reader looks.
    options_part = re.search(r"^OPTIONS\n(.*?)^\S", shown.stdout, re.M | re.S)
    described = set(re.findall(r"(?<![\w-])(--?[a-z][a-z-]*)", options_part.group(1) if options_part else ""))
    options = help_options(os.path.join(root, "usr/bin/pluviota-records"))
    check(options and not set(options) - described,
          "the manual page's OPTIONS describe every option of --help (missing %s)" % sorted(set(options) - described))
    for heading in ("FILES", "API", "EXAMPLES"):
        check(re.search("^%s$" % heading, shown.stdout, re.M), "the manual page has %s" % heading)
    # The unit's files are named where the page lists the files.
    for path in ("/" + CONFFILE, "/" + UNIT, "/var/lib/pluviota-records"):
        check(path in shown.stdout, "the manual page names %s" % path)


def check_records_unit(root):
    with open(os.path.join(root, UNIT), encoding="utf-8") as f:
        entries = unit_entries(f.read())
    service = {}
    for section, key, value in entries:
        if section == "Service":
            # A list setting given twice adds up; an empty value clears it.
            service[key] = (service.get(key, "") + " " + value).strip() if value and key in service else value
    wrong = {k: service.get(k) for k, v in UNIT_SETTINGS.items()
             if k not in service or not set(v.split()) <= set(service[k].split()) or (not v and service[k])}
    check(not wrong, "the unit runs as a dynamic user, sandboxed, restarted on failure (wrong: %s)" % wrong)
    check(("Install", "WantedBy", "multi-user.target") in entries, "the unit can be enabled for multi-user.target")
    # Every variable ExecStart reads is set in the conffile, where an
    # administrator sees it; as shipped, it keeps the records in the
    # service's state folder and listens on the loopback.
    with open(os.path.join(root, CONFFILE), encoding="utf-8") as f:
        settings = dict(line.split("=", 1) for line in f.read().splitlines()
                        if re.match(r"^[A-Z_][A-Z0-9_]*=", line))
    settings = {k: v[1:-1] if len(v) > 1 and v[0] == v[-1] == '"' else v for k, v in settings.items()}
    used = set(re.findall(r"\$\{?([A-Za-z_][A-Za-z0-9_]*)", service.get("ExecStart", "")))
    check(used and used <= set(settings), "the conffile sets every variable of ExecStart (%s; sets %s)" % (
        sorted(used), sorted(settings)))
    # As systemd expands it: ${NAME} one word, $NAME split into words.
    argv = []
    for word in service.get("ExecStart", "").split():
        whole = re.fullmatch(r"\$\{(\w+)\}", word)
        split = re.fullmatch(r"\$(\w+)", word)
        argv += [settings.get(whole.group(1), "")] if whole else \
            settings.get(split.group(1), "").split() if split else [word]
    expected = ["/usr/bin/pluviota-records", "--data", "/var/lib/pluviota-records", "--listen", "127.0.0.1:8080"]
    check(argv == expected, "ExecStart with the shipped conffile runs %s (got %s)" % (" ".join(expected), argv))
    if not shutil.which("systemd-analyze"):
        check(False, "systemd-analyze is installed (tools/deb/install-deps.sh)")
        return
    # The unit names /usr/bin/pluviota-records, which this system lacks:
    # systemd-analyze checks a copy that names the extracted program (the
    # install test checks the unit itself where it is installed).
    copy = os.path.join(root, "pluviota-records.service")
    with open(os.path.join(root, UNIT), encoding="utf-8") as f:
        text = f.read().replace("/usr/bin/pluviota-records", os.path.join(root, "usr/bin/pluviota-records"))
    with open(copy, "w", encoding="utf-8") as f:
        f.write(text)
    done = run("systemd-analyze", "verify", "--man=no", copy, timeout=120)
    messages = [l for l in (done.stdout + done.stderr).splitlines() if "running with root privileges" not in l]
    check(done.returncode == 0 and not messages, "systemd-analyze verify: %s" % (messages or "clean"))
    os.remove(copy)


def check_records_dependencies():
    fields = control_fields(RECORDS_DEB)
    check(fields["Package"] == "pluviota-records" and fields["Section"] == "net",
          "pluviota-records in section net (got %r, %r)" % (fields["Package"], fields["Section"]))
    names = depends_names(fields["Depends"])
    needed = {"libc6", "libstdc++6", "libsqlite3-0", "libssl3"}
    check(needed <= names and any(n.startswith("libmicrohttpd") for n in names),
          "the server's Depends name its libraries (%s)" % sorted(names))
    bad = sorted(n for n in names if n.endswith("-dev") or n in ("cmake", "debhelper", "pluviota"))
    check(not bad, "no build-only packages, nor the game, in the server's Depends (found %s)" % bad)


def check_lintian(debs):
    if not shutil.which("lintian"):
        check(False, "lintian is installed (tools/deb/install-deps.sh)")
        return
    out = run("lintian", "--info", "--pedantic", "--display-experimental", "--show-overrides",
              "--fail-on", "error,warning", *debs, timeout=600)
    tags = [l for l in out.stdout.splitlines() if l[:2] in ("E:", "W:", "I:", "P:", "X:", "O:", "N:")]
    serious = [l for l in tags if l[:2] in ("E:", "W:")]
    check(out.returncode == 0 and not serious, "lintian on %s: no error, no warning%s" % (
        " ".join(os.path.basename(d) for d in debs),
        "".join("\n     " + l for l in serious) or ""))
    for line in tags:
        if line[:2] not in ("E:", "W:"):
            print("     lintian says: " + line)
    if not tags:
        print("     lintian says nothing, not even informational tags")


def main():
    if not check(os.path.isfile(DEB), "package %s exists" % DEB):
        return 1
    root = tempfile.mkdtemp(prefix="pluviota-deb-")
    try:
        subprocess.run(["dpkg-deb", "-x", DEB, root], check=True)
        check_layout(root)
        check_metadata(root)
    finally:
        shutil.rmtree(root)
    check_dependencies()
    debs = [DEB]
    if RECORDS_DEB:
        debs.append(RECORDS_DEB)
        if check(os.path.isfile(RECORDS_DEB), "package %s exists" % RECORDS_DEB):
            root = tempfile.mkdtemp(prefix="pluviota-records-deb-")
            try:
                subprocess.run(["dpkg-deb", "-x", RECORDS_DEB, root], check=True)
                check_records_layout(root)
                check_records_manual(root)
                check_records_unit(root)
            finally:
                shutil.rmtree(root)
            check_records_dependencies()
    check_lintian(debs)
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
