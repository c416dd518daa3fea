#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The rooms of the code stay in their layers: each folder of src/ has a
rank, and a file includes only its own folder and folders of a lower rank
(folders of one rank are siblings: neither includes the other). Game code
reaches the platform only through platform/platform.h, its files through
platform/storage.h and the network through platform/net.h (never SDL,
fontconfig, libcurl or the platform's own internals), and only the
operating-system files (src/platform/sys/) test which system they are built
for. The libraries link as the files include: each folder is one library
with its own CMakeLists.txt, which names only libraries of lower layers.

usage: layering_test.py SOURCE_DIR
       layering_test.py --self-test SOURCE_DIR
--self-test copies src/ to a temporary folder, adds one wrong-way include of
each kind, and checks that each fails and the unchanged copy passes.
"""
import os
import re
import shutil
import sys
import tempfile

# Lowest first. A new folder of src/ takes a rank here before it builds.
RANKS = {
    "platform": 0,
    "scene": 1, "input": 1, "records": 1,
    "menu": 2, "sharing": 2,
    "game": 3,
    "title": 4, "records_screen": 4,
    "session": 5,
    "frame": 6,
    "verify": 7,
    "replay": 8,
    "web": 9, "records_server": 9,
}

GAME = ("frame", "input", "menu", "title", "game", "session", "records_screen", "records", "scene", "sharing")
FORBIDDEN_IN_GAME = re.compile(r'#\s*include\s*[<"](SDL|fontconfig|curl/|platform/(?!platform\.h|storage\.h|net\.h))')
SYSTEM_TEST = re.compile(r'#\s*(if|ifdef|ifndef|elif)\b.*\b(_WIN32|_WIN64|__linux__|__EMSCRIPTEN__|__APPLE__|'
                         r'__unix__|_MSC_VER|__MINGW32__)')
SYSTEM_FILES = re.compile(r"platform/sys/\w+\.cpp$")
INCLUDE = re.compile(r'#\s*include\s*"(\w+)/')


def sources(root):
    for folder, _, files in os.walk(root):
        for name in sorted(files):
            if name.endswith((".cpp", ".h", ".inc")):
                yield os.path.join(folder, name)


def problems_in(source_dir):
    src = os.path.join(source_dir, "src")
    problems = []
    for name in sorted(os.listdir(src)):
        if os.path.isdir(os.path.join(src, name)) and name not in RANKS:
            problems.append("src/%s has no rank in tests/layering_test.py" % name)
    for path in sources(src):
        rel = os.path.relpath(path, src).replace(os.sep, "/")
        folder = rel.split("/")[0]
        with open(path, encoding="utf-8") as f:
            lines = f.read().splitlines()
        for number, line in enumerate(lines, 1):
            included = INCLUDE.match(line.strip())
            if included and included.group(1) != folder and os.path.isdir(os.path.join(src, included.group(1))):
                to = included.group(1)
                if folder in RANKS and to in RANKS and RANKS[to] >= RANKS[folder]:
                    problems.append("%s:%d: %s (rank %d) includes %s (rank %d): %s" % (
                        rel, number, folder, RANKS[folder], to, RANKS[to],
                        "a sibling" if RANKS[to] == RANKS[folder] else "a higher layer"))
            if folder in GAME and FORBIDDEN_IN_GAME.search(line):
                problems.append("%s:%d: game code includes %s" % (rel, number, line.strip()))
            if SYSTEM_TEST.search(line) and not SYSTEM_FILES.match(rel):
                problems.append("%s:%d: a system test outside the operating-system files: %s" % (
                    rel, number, line.strip()))
    # The libraries link as the files include: a folder's CMake file names
    # only libraries of lower layers.
    for name in sorted(RANKS):
        cmake = os.path.join(src, name, "CMakeLists.txt")
        if not os.path.exists(cmake):
            problems.append("src/%s has no CMakeLists.txt of its own" % name)
            continue
        with open(cmake, encoding="utf-8") as f:
            for number, line in enumerate(f.read().splitlines(), 1):
                for to in re.findall(r"\bpluviota_(\w+)", line.split("#")[0]):
                    if to != name and to in RANKS and RANKS[to] >= RANKS[name]:
                        problems.append("src/%s/CMakeLists.txt:%d: links pluviota_%s, not of a lower layer" % (
                            name, number, to))
    return problems


def main(source_dir):
    problems = problems_in(source_dir)
    for p in problems:
        print("FAIL: " + p)
    print("%d passed, %d failed" % (0 if problems else 1, 1 if problems else 0))
    return 1 if problems else 0


# Each wrong-way include added to a copy of the tree: (file, line, what the
# report must name).
WRONG_WAYS = [
    ("platform/platform.h", '#include "game/rain.h"', "platform (rank 0) includes game"),
    ("records/store.cpp", '#include "session/session.h"', "records (rank 1) includes session"),
    ("title/title.cpp", '#include "records_screen/records_screen.h"', "includes records_screen (rank 4): a sibling"),
    ("game/rain.cpp", '#include <SDL.h>', "game code includes #include <SDL.h>"),
    ("session/session.cpp", "#ifdef _WIN32\n#endif", "a system test outside the operating-system files"),
    ("menu/CMakeLists.txt", "target_link_libraries(pluviota_menu PUBLIC pluviota_title)",
     "src/menu/CMakeLists.txt:6: links pluviota_title, not of a lower layer"),
]


def self_test(source_dir):
    failed = 0

    def check(name, ok, detail=""):
        nonlocal failed
        print("%s: %s%s" % (name, "ok" if ok else "FAIL", detail))
        failed += not ok

    with tempfile.TemporaryDirectory(prefix="pluviota-layering-") as tmp:
        shutil.copytree(os.path.join(source_dir, "src"), os.path.join(tmp, "src"))
        check("the tree as it is", problems_in(tmp) == [], " %s" % problems_in(tmp))
        for rel, line, named in WRONG_WAYS:
            path = os.path.join(tmp, "src", rel)
            with open(path, encoding="utf-8") as f:
                before = f.read()
            with open(path, "a", encoding="utf-8") as f:
                f.write("\n" + line + "\n")
            found = problems_in(tmp)
            check("%s added to %s" % (line.splitlines()[0], rel), any(named in p for p in found), " %s" % found)
            with open(path, "w", encoding="utf-8") as f:
                f.write(before)
        os.makedirs(os.path.join(tmp, "src", "newroom"))
        check("a folder without a rank", any("src/newroom has no rank" in p for p in problems_in(tmp)))
    print("%d passed, %d failed" % (len(WRONG_WAYS) + 2 - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--self-test":
        sys.exit(self_test(sys.argv[2] if len(sys.argv) > 2 else "."))
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "."))
