#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""stage.py --deps BUILDDIR --exe PROGRAM.exe [--exe ...] STAGING -- lays out
the folder that pack_zip.py turns into the Windows zip:

  the programs, and every DLL they load from the deps prefix (found by
  following the import tables, so a DLL the game does not need is left out
  and one it needs is never forgotten); 素材/; the IPAGothic font file,
  unmodified, with its licence and its makers' readme; LICENSE when the
  repository has one; the third-party notices and the players' text; and
  the source of mpg123, the LGPL library, as it was built.

A program that imports a DLL which is neither ours nor part of Windows is
refused: the zip would not start on a machine without it (a MinGW runtime
DLL, say, when the static runtime was not linked).
"""
import argparse
import os
import re
import shutil
import subprocess
import sys

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
FONT = "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf"
FONT_DOC = "/usr/share/doc/fonts-ipafont-gothic"
OBJDUMP = "x86_64-w64-mingw32-objdump"

# DLLs every Windows 7 to 11 has. Anything else must come from the zip.
SYSTEM_DLLS = {
    "advapi32.dll", "bcrypt.dll", "cfgmgr32.dll", "comdlg32.dll", "crypt32.dll", "dinput8.dll", "dwmapi.dll",
    "gdi32.dll", "hid.dll", "imm32.dll", "kernel32.dll", "msvcrt.dll", "ole32.dll", "oleaut32.dll", "setupapi.dll",
    "shell32.dll", "shlwapi.dll", "user32.dll", "uxtheme.dll", "version.dll", "winmm.dll", "ws2_32.dll",
    "xinput1_4.dll",
}


def imports(path):
    """Names of the DLLs a PE file imports (lower case)."""
    out = subprocess.run([OBJDUMP, "-p", path], check=True, capture_output=True, text=True).stdout
    return sorted({m.group(1).lower() for m in re.finditer(r"DLL Name: (\S+)", out)})


def copy(src, dst):
    os.makedirs(os.path.dirname(dst), exist_ok=True)
    shutil.copyfile(src, dst)


def stage_programs(exes, deps_bin, staging):
    ours = {name.lower(): name for name in os.listdir(deps_bin) if name.lower().endswith(".dll")}
    todo = []
    for exe in exes:
        copy(exe, os.path.join(staging, os.path.basename(exe)))
        todo.append(os.path.join(staging, os.path.basename(exe)))
    seen, missing = set(), []
    while todo:
        pe = todo.pop()
        for dll in imports(pe):
            if dll in seen or dll in SYSTEM_DLLS or dll.startswith("api-ms-win-"):
                continue
            seen.add(dll)
            if dll in ours:
                dst = os.path.join(staging, ours[dll])
                copy(os.path.join(deps_bin, ours[dll]), dst)
                todo.append(dst)
            else:
                missing.append(f"{dll} (needed by {os.path.basename(pe)})")
    if missing:
        raise SystemExit("stage: DLLs that are neither built here nor part of Windows: " + ", ".join(missing))
    return sorted(ours[d] for d in seen)


def ipa_licence_text():
    """The IPA Font License Agreement v1.0 as Debian's copyright file of
    fonts-ipafont-gothic carries it (Japanese, then English)."""
    lines = open(os.path.join(FONT_DOC, "copyright"), encoding="utf-8").read().split("\n")
    # The stand-alone licence paragraph, not the field of the Files paragraph.
    start = next((i for i, line in enumerate(lines[:-1])
                  if line == "License: IPA-1" and lines[i + 1].startswith(" ")), len(lines))
    body = []
    for line in lines[start + 1:]:
        if not line.startswith(" "):
            break
        body.append("" if line.strip() == "." else line[1:])
    text = "\n".join(body).strip("\n")
    if "IPA Font License Agreement v1.0" not in text:
        raise SystemExit("stage: the IPA Font License text was not found in " + FONT_DOC)
    return text + "\n"


def stage_font(staging):
    copy(FONT, os.path.join(staging, "ipag.ttf"))
    with open(os.path.join(staging, "IPA_Font_License_Agreement_v1.0.txt"), "w", encoding="utf-8") as f:
        f.write(ipa_licence_text())
    for name in os.listdir(FONT_DOC):
        if name.startswith("Readme_IPAfont"):
            copy(os.path.join(FONT_DOC, name), os.path.join(staging, name))


def stage_mpg123_source(deps, staging):
    """The Debian source package of the mpg123 that was built, and the
    script that built it: the library's complete corresponding source."""
    version = open(os.path.join(deps, "stamps", "mpg123"), encoding="utf-8").read().split("\n")[1]
    upstream_version = version.split(":")[-1]
    dsc = os.path.join(deps, "src", f"mpg123_{upstream_version}.dsc")
    if not os.path.exists(dsc):
        raise SystemExit(f"stage: {dsc} is missing: run tools/windows/build-deps.sh")
    dest = os.path.join(staging, "source", "mpg123")
    copy(dsc, os.path.join(dest, os.path.basename(dsc)))
    listed = False
    for line in open(dsc, encoding="utf-8"):
        if line.startswith("Files:"):
            listed = True
            continue
        if listed:
            if not line.startswith(" "):
                break
            name = line.split()[-1]
            path = os.path.join(deps, "src", name)
            if os.path.exists(path):
                copy(path, os.path.join(dest, name))
            elif not name.endswith(".asc"):
                raise SystemExit(f"stage: {path} is missing")
    copy(os.path.join(REPO, "tools", "windows", "build-deps.sh"), os.path.join(dest, "build-deps.sh"))
    copy(os.path.join(REPO, "cmake", "toolchain-mingw-w64.cmake"), os.path.join(dest, "toolchain-mingw-w64.cmake"))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--deps", required=True, help="folder build-deps.sh filled")
    parser.add_argument("--exe", action="append", required=True, help="a program to ship")
    parser.add_argument("staging")
    args = parser.parse_args()

    staging = args.staging
    if os.path.exists(staging):
        shutil.rmtree(staging)
    os.makedirs(staging)
    dlls = stage_programs(args.exe, os.path.join(args.deps, "prefix", "bin"), staging)
    shutil.copytree(os.path.join(REPO, "素材"), os.path.join(staging, "素材"))
    stage_font(staging)
    licence = os.path.join(REPO, "LICENSE")
    if os.path.exists(licence):
        copy(licence, os.path.join(staging, "LICENSE"))
    else:
        print("stage: no LICENSE at the repository root yet; the zip goes without it", file=sys.stderr)
    for name in ("THIRD-PARTY-NOTICES.txt", "README-Windows.txt"):
        copy(os.path.join(REPO, "packaging", "windows", name), os.path.join(staging, name))
    stage_mpg123_source(args.deps, staging)
    print(f"stage: {staging}: {', '.join(os.path.basename(e) for e in args.exe)} with {', '.join(dlls)}")


if __name__ == "__main__":
    main()
