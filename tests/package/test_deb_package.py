#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""test_deb_package.py -- the built .deb as a packager would inspect it
before installing: Debian's layout for games, every asset byte for byte,
the dependencies a fresh system needs, valid desktop and AppStream files, a
machine-readable copyright file, and lintian with no error and no warning
(its informational and pedantic tags are printed).

usage: test_deb_package.py SOURCE_DIR PACKAGE.deb
"""
import gzip
import os
import shutil
import subprocess
import sys
import tempfile

SOURCE, DEB = sys.argv[1:3]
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


def control_fields():
    fields = {}
    for name in ("Package", "Version", "Architecture", "Section", "Depends", "Installed-Size"):
        fields[name] = run("dpkg-deb", "-f", DEB, name).stdout.strip()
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


def check_lintian():
    if not shutil.which("lintian"):
        check(False, "lintian is installed (tools/deb/install-deps.sh)")
        return
    out = run("lintian", "--info", "--pedantic", "--display-experimental", "--show-overrides",
              "--fail-on", "error,warning", DEB, timeout=600)
    tags = [l for l in out.stdout.splitlines() if l[:2] in ("E:", "W:", "I:", "P:", "X:", "O:", "N:")]
    serious = [l for l in tags if l[:2] in ("E:", "W:")]
    check(out.returncode == 0 and not serious, "lintian: no error, no warning%s" % (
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
    check_lintian()
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
