#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""make_notices.py BUILDDIR OUT -- writes the third-party notices of the
Windows zip from the licence files of the Debian source packages that
tools/windows/build-deps.sh built (kept in BUILDDIR/prefix/share/licenses).

The result is committed as packaging/windows/THIRD-PARTY-NOTICES.txt; run
this again after a library changes version and commit what changed. Every
licence text is taken whole from the library's own files or from the
licence paragraphs of its Debian copyright file.
"""
import os
import sys


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read().strip("\n")


def debian_license(copyright_path, name):
    """The text of a "License: NAME" paragraph of a Debian copyright file."""
    lines = open(copyright_path, encoding="utf-8").read().split("\n")
    for i, line in enumerate(lines):
        if line.strip() == f"License: {name}" and not line.startswith(" "):
            body = []
            for text in lines[i + 1:]:
                if not text.startswith((" ", "\t")):
                    break
                text = text[1:]
                body.append("" if text.strip() == "." else text)
            while body and not body[-1].strip():
                body.pop()
            if body:
                return "\n".join(body)
    raise SystemExit(f"make_notices: no licence paragraph {name!r} in {copyright_path}")


def debian_copyright(copyright_path, files="*"):
    """The Copyright field of the "Files: FILES" paragraph."""
    lines = open(copyright_path, encoding="utf-8").read().split("\n")
    for i, line in enumerate(lines):
        if line.strip() == f"Files: {files}":
            for j in range(i + 1, len(lines)):
                if lines[j].startswith("Copyright:"):
                    first = lines[j][len("Copyright:"):].strip()
                    rest = []
                    for text in lines[j + 1:]:
                        if not text.startswith(" "):
                            break
                        rest.append(text.strip())
                    return "\n".join(["Copyright " + c for c in ([first] if first else []) + rest])
    raise SystemExit(f"make_notices: no Files: {files} paragraph in {copyright_path}")


def section(title, version, shipped, body):
    rule = "=" * 78
    return f"{rule}\n{title} {version}\n{shipped}\n{rule}\n\n{body.strip()}\n"


def main():
    if len(sys.argv) != 3:
        raise SystemExit("usage: make_notices.py BUILDDIR OUT")
    lic = os.path.join(sys.argv[1], "prefix", "share", "licenses")

    def f(lib, name):
        return os.path.join(lic, lib, name)

    def version(lib):
        return read(f(lib, "VERSION"))

    parts = []
    parts.append(
        "PLUVIOTA for Windows includes the libraries below. Each is named with the\n"
        "version of its Debian source package, from which it was built with\n"
        "Debian's patches applied, and with the file of this folder that holds it.\n"
        "Their licences follow in full.\n\n"
        "This software is based in part on the work of the Independent JPEG Group.\n\n"
        "Portions of this software are copyright © 2022 The FreeType Project\n"
        "(www.freetype.org).  All rights reserved.\n\n"
        "mpg123 (libmpg123-0.dll) is free software under the GNU Lesser General\n"
        "Public License, version 2.1. Its complete source code, as it was built,\n"
        "is in the folder source\\mpg123 beside this file; the game uses the\n"
        "library as a separate DLL, which may be replaced by another build of it.\n")

    sdl_body = read(f("sdl2", "LICENSE.txt"))
    sdl_body += (
        "\n\n--- SDL's game controller support (src/hidapi), under the BSD licence"
        " of its three choices:\n\n" + read(f("sdl2", "LICENSE-bsd.txt")))
    copyright_file = f("sdl2", "copyright")
    sdl_body += (
        "\n\n--- SDL's maths functions (src/libm):\n\n"
        "Copyright (C) 1993 by Sun Microsystems, Inc. All rights reserved.\n\n"
        + debian_license(copyright_file, "SunPro"))
    sdl_body += (
        "\n\n--- SDL's sorting function (src/stdlib/SDL_qsort.c):\n\n"
        "Copyright (C) 1998 Gareth McCaughan\n\n"
        + debian_license(copyright_file, "Gareth_McCaughan"))
    sdl_body += (
        "\n\n--- SDL's YUV conversion (src/render/SDL_yuv_sw.c):\n\n"
        + debian_license(copyright_file, "BrownUn_UnCalifornia_ErikCorry"))
    parts.append(section("SDL2", version("sdl2"), "SDL2.dll", sdl_body))

    for lib, title, dll in (("sdl2-image", "SDL2_image", "SDL2_image.dll"),
                            ("sdl2-mixer", "SDL2_mixer", "SDL2_mixer.dll"),
                            ("sdl2-ttf", "SDL2_ttf", "SDL2_ttf.dll")):
        parts.append(section(title, version(lib), dll, read(f(lib, "LICENSE.txt"))))

    parts.append(section("libpng", version("libpng"), "in SDL2_image.dll and SDL2_ttf.dll",
                         read(f("libpng", "LICENSE"))))

    parts.append(section(
        "libjpeg-turbo", version("libjpeg-turbo"), "in SDL2_image.dll",
        "This software is based in part on the work of the Independent JPEG Group.\n\n"
        + read(f("libjpeg-turbo", "LICENSE.md"))
        + "\n\n--- The IJG licence, from the libjpeg-turbo README.ijg file:\n\n"
        + ijg_legal(read(f("libjpeg-turbo", "README.ijg")))))

    parts.append(section(
        "FreeType", version("freetype"), "in SDL2_ttf.dll",
        "Portions of this software are copyright © 2022 The FreeType Project\n"
        "(www.freetype.org).  All rights reserved.\n\n"
        "FreeType is used here under the FreeType License (FTL), the first of the\n"
        "two licences it is offered under:\n\n" + read(f("freetype", "FTL.TXT"))))

    parts.append(section(
        "mpg123", version("mpg123"), "libmpg123-0.dll (source code in source\\mpg123)",
        read(f("mpg123", "COPYING"))))

    zlib_copyright = f("zlib", "copyright")
    parts.append(section(
        "zlib", version("zlib"), "in SDL2_image.dll and SDL2_ttf.dll",
        debian_copyright(zlib_copyright) + "\n\n" + debian_license(zlib_copyright, "Zlib")))

    parts.append(section(
        "curl (libcurl)", version("curl"), "in pluviota.exe",
        read(f("curl", "COPYING"))))

    text = "\n\n".join(parts) + "\n"
    with open(sys.argv[2], "w", encoding="utf-8", newline="\n") as out:
        out.write(text)


def ijg_legal(readme):
    """The LEGAL ISSUES section of the IJG README, unaltered."""
    start = readme.index("LEGAL ISSUES\n============")
    end = readme.index("\nREFERENCES\n==========", start)
    return readme[start:end].strip("\n")


if __name__ == "__main__":
    main()
