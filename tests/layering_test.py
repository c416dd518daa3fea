#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The rooms of the code stay apart: game code reaches the platform only
through platform/platform.h, its files through platform/storage.h and the
network through platform/net.h (never SDL, fontconfig, libcurl or the platform's own
internals), only the operating-system files (src/platform/sys_*.cpp)
test which system they are built for, and no two folders of src/ include
each other, directly or through others: a room that needs a name from a
room above it gets that name moved below both.

usage: layering_test.py SOURCE_DIR
"""
import os
import re
import sys

GAME = ("frame", "input", "menu", "title", "game", "session", "records_screen", "records", "scene", "sharing")
FORBIDDEN_IN_GAME = re.compile(r'#\s*include\s*[<"](SDL|fontconfig|curl/|platform/(?!platform\.h|storage\.h|net\.h))')
SYSTEM_TEST = re.compile(r'#\s*(if|ifdef|ifndef|elif)\b.*\b(_WIN32|_WIN64|__linux__|__EMSCRIPTEN__|__APPLE__|'
                         r'__unix__|_MSC_VER|__MINGW32__)')


def sources(root):
    for folder, _, files in os.walk(root):
        for name in sorted(files):
            if name.endswith((".cpp", ".h", ".inc")):
                yield os.path.join(folder, name)


INCLUDE = re.compile(r'#\s*include\s*"(\w+)/')


def folder_cycles(edges):
    """Each cycle of the folder graph once, as a list of folders whose last
    one includes the first."""
    cycles = []
    seen = set()

    def walk(path, node):
        for nxt in sorted(edges.get(node, ())):
            if nxt == path[0]:
                key = frozenset(path)
                if key not in seen:
                    seen.add(key)
                    cycles.append(list(path))
            elif nxt not in path and nxt > path[0]:
                walk(path + [nxt], nxt)

    for start in sorted(edges):
        walk([start], start)
    return cycles


def main(source_dir):
    src = os.path.join(source_dir, "src")
    problems = []
    edges = {}
    where = {}
    for path in sources(src):
        rel = os.path.relpath(path, src)
        with open(path, encoding="utf-8") as f:
            lines = f.read().splitlines()
        folder = rel.split(os.sep)[0]
        for number, line in enumerate(lines, 1):
            included = INCLUDE.match(line.strip())
            if included and included.group(1) != folder and os.path.isdir(os.path.join(src, included.group(1))):
                edges.setdefault(folder, set()).add(included.group(1))
                where.setdefault((folder, included.group(1)), "%s:%d" % (rel, number))
            if folder in GAME and FORBIDDEN_IN_GAME.search(line):
                problems.append("%s:%d: game code includes %s" % (rel, number, line.strip()))
            if SYSTEM_TEST.search(line) and not re.match(r"platform/sys/\w+\.cpp$", rel.replace(os.sep, "/")):
                problems.append("%s:%d: a system test outside the operating-system files: %s" % (
                    rel, number, line.strip()))
    for cycle in folder_cycles(edges):
        steps = cycle + [cycle[0]]
        problems.append("folders include each other: %s (%s)" % (
            " -> ".join(steps), ", ".join(where[(a, b)] for a, b in zip(steps, steps[1:]))))
    for p in problems:
        print("FAIL: " + p)
    print("%d passed, %d failed" % (0 if problems else 1, 1 if problems else 0))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "."))
