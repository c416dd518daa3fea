#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The rooms of the code stay apart: game code reaches the platform only
through platform/platform.h (never SDL, fontconfig or the platform's own
internals), and only the operating-system files (src/platform/sys_*.cpp)
test which system they are built for.

usage: layering_test.py SOURCE_DIR
"""
import os
import re
import sys

GAME = ("frame", "input", "menu", "title", "game")
FORBIDDEN_IN_GAME = re.compile(r'#\s*include\s*[<"](SDL|fontconfig|platform/(?!platform\.h))')
SYSTEM_TEST = re.compile(r'#\s*(if|ifdef|ifndef|elif)\b.*\b(_WIN32|_WIN64|__linux__|__EMSCRIPTEN__|__APPLE__|'
                         r'__unix__|_MSC_VER|__MINGW32__)')


def sources(root):
    for folder, _, files in os.walk(root):
        for name in sorted(files):
            if name.endswith((".cpp", ".h", ".inc")):
                yield os.path.join(folder, name)


def main(source_dir):
    src = os.path.join(source_dir, "src")
    problems = []
    for path in sources(src):
        rel = os.path.relpath(path, src)
        with open(path, encoding="utf-8") as f:
            lines = f.read().splitlines()
        for number, line in enumerate(lines, 1):
            if rel.split(os.sep)[0] in GAME and FORBIDDEN_IN_GAME.search(line):
                problems.append("%s:%d: game code includes %s" % (rel, number, line.strip()))
            if SYSTEM_TEST.search(line) and not re.match(r"platform/sys_\w+\.cpp$", rel.replace(os.sep, "/")):
                problems.append("%s:%d: a system test outside the operating-system files: %s" % (
                    rel, number, line.strip()))
    for p in problems:
        print("FAIL: " + p)
    print("%d passed, %d failed" % (0 if problems else 1, 1 if problems else 0))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "."))
