#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""test_version.py -- the version in the project() line of CMakeLists.txt is
the one every other place shows: the Debian changelog, CHANGELOG.md, the
AppStream metainfo's newest release and the manual pages of the game and
of the records server; and the release
date agrees between the three that carry one. Given a .deb or a program,
their name, Version field and --version answer are checked as well.

A tree with one place out of step is made for each place, so a check that
could never fail shows up here too.

usage: test_version.py SOURCE_DIR [--deb FILE.deb] [--program PROGRAM]
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

CMAKE = "CMakeLists.txt"
DEBIAN = "debian/changelog"
CHANGES = "CHANGELOG.md"
METAINFO = "data/io.github.pluviota.Pluviota.metainfo.xml"
MANPAGE = "data/pluviota.6"
SERVER_MANPAGE = "data/pluviota-records.1"
MONTHS = {m: i + 1 for i, m in enumerate("Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec".split())}


def read(root, name):
    with open(os.path.join(root, name), encoding="utf-8") as f:
        return f.read()


def cmake_version(root):
    found = re.search(r"^project\(pluviota\s+VERSION\s+([0-9][0-9.]*)", read(root, CMAKE), re.M)
    return found.group(1) if found else None


def debian_release(root):
    """(version, date) of the newest entry of debian/changelog."""
    text = read(root, DEBIAN)
    head = re.match(r"pluviota \(([^)]+)\) ", text)
    trailer = re.search(r"^ -- .+?  \w{3}, (\d{1,2}) (\w{3}) (\d{4}) ", text, re.M)
    date = None
    if trailer and trailer.group(2) in MONTHS:
        date = "%s-%02d-%02d" % (trailer.group(3), MONTHS[trailer.group(2)], int(trailer.group(1)))
    return (head.group(1) if head else None), date


def changelog_release(root):
    found = re.search(r"^## \[?([0-9][0-9.]*)\]? - (\d{4}-\d{2}-\d{2})\s*$", read(root, CHANGES), re.M)
    return (found.group(1), found.group(2)) if found else (None, None)


def metainfo_releases(root):
    """Every <release> as (version, date), in the order of the file."""
    return re.findall(r'<release\s+version="([^"]+)"\s+date="([^"]+)"', read(root, METAINFO))


def manpage_version(root, name=MANPAGE):
    found = re.search(r'^\.TH PLUVIOTA\S* [16] \S+ "pluviota ([^"]+)"', read(root, name), re.M)
    return found.group(1) if found else None


def as_tuple(version):
    return tuple(int(p) for p in version.split("."))


def problems(root):
    """What is out of step in the tree at root, one line each."""
    found = []
    version = cmake_version(root)
    if not version:
        return ["%s: no project(pluviota VERSION ...) line" % CMAKE]
    deb_version, deb_date = debian_release(root)
    if deb_version != version:
        found.append("%s: newest entry is %s, the project is %s" % (DEBIAN, deb_version, version))
    log_version, log_date = changelog_release(root)
    if log_version != version:
        found.append("%s: newest release is %s, the project is %s" % (CHANGES, log_version, version))
    releases = metainfo_releases(root)
    if not releases or releases[0][0] != version:
        found.append("%s: newest <release> is %s, the project is %s" % (
            METAINFO, releases[0][0] if releases else None, version))
    elif [as_tuple(v) for v, _ in releases] != sorted((as_tuple(v) for v, _ in releases), reverse=True):
        found.append("%s: releases are not listed newest first" % METAINFO)
    for page in (MANPAGE, SERVER_MANPAGE):
        if manpage_version(root, page) != version:
            found.append("%s: .TH says pluviota %s, the project is %s" % (page, manpage_version(root, page), version))
    # The date a release was made, wherever it is written.
    meta_date = releases[0][1] if releases else None
    if not (log_date == meta_date == deb_date):
        found.append("release dates differ: %s %s, %s %s, %s %s" % (
            CHANGES, log_date, METAINFO, meta_date, DEBIAN, deb_date))
    return found


def mutated(source, name, old, new, scratch):
    """A copy of the files this test reads, with the first `old` in `name`
    replaced by `new`."""
    root = tempfile.mkdtemp(dir=scratch)
    for each in (CMAKE, DEBIAN, CHANGES, METAINFO, MANPAGE, SERVER_MANPAGE):
        os.makedirs(os.path.dirname(os.path.join(root, each)), exist_ok=True)
        shutil.copy(os.path.join(source, each), os.path.join(root, each))
    path = os.path.join(root, name)
    text = read(root, name)
    if old not in text:
        return None
    with open(path, "w", encoding="utf-8") as f:
        f.write(text.replace(old, new, 1))
    return root


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("source")
    parser.add_argument("--deb")
    parser.add_argument("--program")
    args = parser.parse_args()
    passed, failed = 0, 0

    def check(ok, what):
        nonlocal passed, failed
        print(("ok   " if ok else "FAIL ") + what)
        passed, failed = passed + bool(ok), failed + (not ok)
        return ok

    version = cmake_version(args.source)
    found = problems(args.source)
    check(not found, "every place shows version %s: %s" % (version, "; ".join(found) or "yes"))

    deb_date = debian_release(args.source)[1]
    year, month, day = deb_date.split("-") if deb_date else ("", "", "")
    other_date = "%s-%s-%02d" % (year, month, int(day) % 28 + 1) if deb_date else ""
    bumped = "9.9.9" if version != "9.9.9" else "9.9.8"
    # Each place out of step alone must be caught, and named.
    cases = [
        (DEBIAN, "(%s)" % version, "(%s)" % bumped),
        (CHANGES, "## %s" % version, "## %s" % bumped),
        (METAINFO, 'version="%s"' % version, 'version="%s"' % bumped),
        (MANPAGE, '"pluviota %s"' % version, '"pluviota %s"' % bumped),
        (SERVER_MANPAGE, '"pluviota %s"' % version, '"pluviota %s"' % bumped),
        (CMAKE, "VERSION %s" % version, "VERSION %s" % bumped),
        (CHANGES, "- %s" % deb_date, "- %s" % other_date),
        (METAINFO, 'date="%s"' % deb_date, 'date="%s"' % other_date),
    ]
    scratch = tempfile.mkdtemp(prefix="pluviota-version-")
    try:
        for name, old, new in cases:
            root = mutated(args.source, name, old, new, scratch)
            if not check(root is not None, "%s holds %r to change" % (name, old)):
                continue
            lines = problems(root)
            named = name if name != CMAKE else DEBIAN  # a new project version leaves the others behind
            check(any(named in line for line in lines),
                  "%s changed to %r is caught (%s)" % (name, new, "; ".join(lines) or "not caught"))
    finally:
        shutil.rmtree(scratch)

    if args.deb:
        name = os.path.basename(args.deb)
        check(re.fullmatch(r"pluviota_%s_[a-z0-9]+\.deb" % re.escape(version), name) is not None,
              "package file %s carries version %s" % (name, version))
        field = subprocess.run(["dpkg-deb", "-f", args.deb, "Version"], capture_output=True, text=True)
        check(field.stdout.strip() == version, "package Version field is %s (got %r)" % (version, field.stdout.strip()))
    if args.program:
        out = subprocess.run([args.program, "--version"], capture_output=True, text=True, timeout=30)
        check(out.stdout.strip() == "pluviota %s" % version,
              "%s --version says pluviota %s (got %r)" % (args.program, version, out.stdout.strip()))

    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
