#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""make_font.py -- the browser build's font: the few glyphs the game draws,
taken from IPAGothic, under a name of its own and the same licence.

    make_font.py OUTDIR [--font ipag.ttf]

Writes OUTDIR/pluviota-gothic.ttf and OUTDIR/LICENSE-pluviota-gothic.txt.
The whole IPAGothic file is 6.2 MB (3.4 MB even with brotli), more than the
page may send on a first visit; the game only ever draws printable ASCII and
nine more characters. The glyphs keep their outlines and hinting programs,
so they render pixel for pixel as from the original (tools/web/decode_check
compares them).

The IPA Font License Agreement v1.0 allows such a derived font when it has a
name without the original's, is licensed under the same agreement, and comes
with a way to put the original back; the licence file written here states
all three. This script is the means of making it again (fonttools, Debian's
python3-fonttools).
"""
import argparse
import os
import sys

from fontTools import subset
from fontTools.ttLib import TTFont

ORIGINAL = "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf"
LICENCE_SOURCE = "/usr/share/doc/fonts-ipafont-gothic/copyright"
FAMILY = "Pluviota Gothic"
POSTSCRIPT = "PluviotaGothic"
FILE = "pluviota-gothic.ttf"
# Everything the game writes: the menus, the loading line, the result panel
# ("記録%.2lf 秒", "最高記録%.2lf 秒", "新記録！"), the records and the cursor
# arrow (tests/web/test_font_text.py finds any other in the game's source).
TEXT = "".join(chr(c) for c in range(0x20, 0x7F)) + "⇒記録秒　最高新！"


def english_licence(path):
    """The English text of the IPA Font License Agreement v1.0 from Debian's
    copyright file (its continuation lines, unindented)."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    start = next(i for i, line in enumerate(lines) if line.strip() == "IPA Font License Agreement v1.0")
    out = []
    for line in lines[start:]:
        if not line.startswith(" "):
            break
        text = line[1:]
        out.append("" if text == "." else text)
    while out and not out[-1].strip():
        out.pop()
    return "\n".join(out) + "\n"


def rename(font):
    """Every name that carries the original's name gets the new one; the
    copyright notice and the licence records stay as they are."""
    version = font["head"].fontRevision
    names = {
        1: FAMILY, 2: "Regular", 3: f"{POSTSCRIPT}-Regular;{version:.3f}", 4: FAMILY, 6: POSTSCRIPT,
        16: FAMILY, 17: "Regular",
    }
    table = font["name"]
    table.names = [n for n in table.names if n.nameID not in names]
    for name_id, text in names.items():
        table.setName(text, name_id, 3, 1, 0x409)
        table.setName(text, name_id, 1, 0, 0)
    for record in table.names:
        if "IPA" in record.toUnicode() and record.nameID not in (0, 13, 14):
            sys.exit(f"make_font: name {record.nameID} still says {record.toUnicode()!r}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("outdir")
    parser.add_argument("--font", default=ORIGINAL)
    args = parser.parse_args()
    options = subset.Options()
    options.hinting = True            # the glyphs must render as the original's
    options.notdef_outline = True
    options.name_IDs = ["*"]
    options.name_languages = ["*"]
    options.layout_features = []
    options.drop_tables += ["GSUB", "GPOS", "GDEF", "vhea", "vmtx"]
    font = subset.load_font(args.font, options)
    original_version = font["head"].fontRevision
    subsetter = subset.Subsetter(options)
    subsetter.populate(text=TEXT)
    subsetter.subset(font)
    missing = [c for c in TEXT if ord(c) not in font.getBestCmap()]
    if missing:
        sys.exit(f"make_font: {args.font} has no glyph for {missing}")
    rename(font)
    os.makedirs(args.outdir, exist_ok=True)
    out = os.path.join(args.outdir, FILE)
    font.save(out)
    with open(os.path.join(args.outdir, "LICENSE-pluviota-gothic.txt"), "w", encoding="utf-8") as f:
        f.write(f"""{FAMILY} ({FILE})

{FAMILY} is a Derived Program of IPAGothic (IPAゴシック) version
{original_version:.3f}, as the IPA Font License Agreement v1.0 below defines
it. It holds only the {len(TEXT)} characters that PLUVIOTA draws (printable
ASCII and ⇒記録秒 and the ideographic space), with their outlines, metrics and
hinting unchanged, and a name of its own. It was made by tools/web/make_font.py
in PLUVIOTA's source, which is the means to make it again.

To put the original back: get IPAGothic (ipag.ttf, for example from Debian's
package fonts-ipafont-gothic or from the IPA Font's own distribution) and
use it in place of {FILE}; the game draws the same glyphs from it.

{FAMILY} is licensed under the IPA Font License Agreement v1.0:

""")
        f.write(english_licence(LICENCE_SOURCE))
    print(f"make_font: {out}: {len(TEXT)} characters, {os.path.getsize(out)} bytes")


if __name__ == "__main__":
    main()
