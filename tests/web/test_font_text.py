#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The page's font holds every character the game draws: each string literal
handed to the game's text calls in src/ is looked up in the characters
tools/web/make_font.py keeps. A character missing there draws nothing on the
page while the Linux and Windows builds draw it.

usage: test_font_text.py SOURCE_TREE
"""
import ast
import os
import re
import sys

sys.dont_write_bytecode = True

# The calls that put text on the screen, and the literals among their arguments.
CALL = re.compile(r"\b(?:DrawString|DrawFormatString|AddItem|printfDx|Note)\s*\(([^;]*)")
LITERAL = re.compile(r'"(?:[^"\\]|\\.)*"')


def font_text(root):
    """make_font.py's TEXT, read without running the script (fontTools not needed)."""
    with open(os.path.join(root, "tools", "web", "make_font.py"), encoding="utf-8") as f:
        tree = ast.parse(f.read())
    for node in tree.body:
        if isinstance(node, ast.Assign) and any(getattr(t, "id", "") == "TEXT" for t in node.targets):
            return set(eval(compile(ast.Expression(node.value), "TEXT", "eval"), {"chr": chr, "range": range}))
    raise SystemExit("test_font_text: no TEXT in make_font.py")


def drawn_characters(root):
    """{character: first place it is drawn} over the game's sources."""
    found = {}
    for folder, _, files in os.walk(os.path.join(root, "src")):
        for name in sorted(files):
            if not name.endswith((".cpp", ".h")):
                continue
            path = os.path.join(folder, name)
            with open(path, encoding="utf-8") as f:
                for number, line in enumerate(f, 1):
                    for call in CALL.finditer(line):
                        for literal in LITERAL.findall(call.group(1)):
                            for c in literal[1:-1]:
                                found.setdefault(c, "%s:%d" % (os.path.relpath(path, root), number))
    return found


def main(argv):
    if len(argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    root = argv[1]
    kept = font_text(root)
    drawn = drawn_characters(root)
    # The arrow of a menu proves the scan sees the game's calls at all.
    if "⇒" not in drawn or "G" not in drawn:
        print("FAIL: the scan found none of the game's text calls")
        return 1
    missing = {c: where for c, where in drawn.items() if c not in kept and c not in "\\%"}
    for c, where in sorted(missing.items()):
        print("FAIL: %r (U+%04X), drawn at %s, is not in the page's font" % (c, ord(c), where))
    print("%d characters drawn, %d missing from the page's font" % (len(drawn), len(missing)))
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
