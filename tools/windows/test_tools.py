# SPDX-License-Identifier: MIT
"""Tests of the Windows packaging tools: the icon, the notices' licence
extraction, the staging of DLLs and the zip."""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)

import make_icon  # noqa: E402
import make_notices  # noqa: E402
import pack_zip  # noqa: E402
import stage  # noqa: E402

ICON_PNG = os.path.join(REPO, "data", "icons", "pluviota.png")


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def read_ico(path):
    """(size, BGRA rows top-down) of every image of a 32-bit .ico."""
    data = read_bytes(path)
    reserved, kind, count = struct.unpack("<HHH", data[:6])
    assert (reserved, kind) == (0, 1)
    images = []
    for i in range(count):
        w, h, _, _, planes, bits, size, offset = struct.unpack("<BBBBHHII", data[6 + 16 * i:22 + 16 * i])
        w, h = w or 256, h or 256
        header = struct.unpack("<IiiHHIIiiII", data[offset:offset + 40])
        assert header[0] == 40 and header[1] == w and header[2] == 2 * h and header[4] == 32
        assert offset + size <= len(data)
        pixels = data[offset + 40:offset + 40 + 4 * w * h]
        rows = [pixels[4 * w * y:4 * w * (y + 1)] for y in range(h)][::-1]
        images.append((w, rows))
    return images


class IconTest(unittest.TestCase):
    def test_every_size_and_the_48_pixel_image_unchanged(self):
        with tempfile.TemporaryDirectory() as tmp:
            ico = os.path.join(tmp, "p.ico")
            make_icon.sys.argv = ["make_icon.py", ICON_PNG, ico]
            make_icon.main()
            images = read_ico(ico)
            self.assertEqual([s for s, _ in images], [16, 20, 24, 32, 40, 48])
            width, height, rows = make_icon.read_png_rgba(ICON_PNG)
            bgra48 = images[-1][1]
            for y in range(48):
                for x in range(48):
                    r, g, b, a = rows[y][4 * x:4 * x + 4]
                    self.assertEqual(tuple(bgra48[y][4 * x:4 * x + 4]), (b, g, r, a), (x, y))
            # The same file on a second run.
            first = read_bytes(ico)
            make_icon.main()
            self.assertEqual(read_bytes(ico), first)

    def test_area_average_keeps_colour_under_transparency(self):
        # Opaque red beside transparent black, halved: premultiplied
        # averaging keeps pure red at half coverage instead of darkening it.
        rows = [bytes([255, 0, 0, 255, 0, 0, 0, 0]) for _ in range(2)]
        out = make_icon.resample(2, 2, rows, 1)
        self.assertEqual(out, [bytes([255, 0, 0, 128])])
        # Fully transparent stays zero.
        self.assertEqual(make_icon.resample(2, 2, [bytes(8)] * 2, 1), [bytes(4)])


COPYRIGHT = """\
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/

Files: *
Copyright: 1995-2022 Jean-loup Gailly and Mark Adler
 2001 Someone Else
License: Zlib

License: Zlib
 This software is provided 'as-is'.
 .
 1. The origin of this software must not be misrepresented.
Comment: not part of the text

License: Other
 Something else.
"""


class NoticesTest(unittest.TestCase):
    def setUp(self):
        fd, self.path = tempfile.mkstemp()
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            f.write(COPYRIGHT)

    def tearDown(self):
        os.unlink(self.path)

    def test_licence_paragraph_whole_with_blank_lines(self):
        self.assertEqual(make_notices.debian_license(self.path, "Zlib"),
                         "This software is provided 'as-is'.\n\n1. The origin of this software must not be misrepresented.")

    def test_copyright_lines_of_a_files_paragraph(self):
        self.assertEqual(make_notices.debian_copyright(self.path),
                         "Copyright 1995-2022 Jean-loup Gailly and Mark Adler\nCopyright 2001 Someone Else")

    def test_missing_paragraph_is_an_error(self):
        with self.assertRaises(SystemExit):
            make_notices.debian_license(self.path, "GPL-2")

    def test_committed_notices_name_every_shipped_library(self):
        with open(os.path.join(REPO, "packaging", "windows", "THIRD-PARTY-NOTICES.txt"), encoding="utf-8") as f:
            text = f.read()
        for needed in ("SDL2.dll", "SDL2_image.dll", "SDL2_mixer.dll", "SDL2_ttf.dll", "libmpg123-0.dll",
                       "based in part on the work of the Independent JPEG Group",
                       "copyright © 2022 The FreeType Project\n(www.freetype.org)",
                       "GNU LESSER GENERAL PUBLIC LICENSE",
                       "PNG Reference Library License version 2", "Jean-loup Gailly and Mark Adler",
                       "curl (libcurl)", "COPYRIGHT AND PERMISSION NOTICE"):
            self.assertTrue(needed in text, f"{needed!r} is missing")


class ZipTest(unittest.TestCase):
    def make_staging(self, root):
        files = {"pluviota.exe": b"MZ game", "SDL2.dll": b"MZ sdl", "素材/ゲーム/背景/背景画像.png": b"png",
                 "素材/タイトル/Rainbow_Friends.mp3": b"mp3", "README-Windows.txt": b"read me\n"}
        for name, data in files.items():
            path = os.path.join(root, *name.split("/"))
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
        return files

    def test_layout_names_flags_and_reproducibility(self):
        with tempfile.TemporaryDirectory() as tmp:
            staging = os.path.join(tmp, "stage")
            files = self.make_staging(staging)
            out = os.path.join(tmp, "dist", "pluviota-1.2.3-windows-x64.zip")
            top = pack_zip.pack(staging, out)
            pack_zip.verify(out, staging, top)
            first = read_bytes(out)
            # Touched files and another order of creation change nothing.
            os.utime(os.path.join(staging, "SDL2.dll"), (1_700_000_000, 1_700_000_000))
            pack_zip.pack(staging, out)
            self.assertEqual(read_bytes(out), first)
            with zipfile.ZipFile(out) as z:
                infos = z.infolist()
                names = [i.filename for i in infos]
                self.assertEqual(names, sorted(names))
                self.assertTrue(all(n.startswith("pluviota-1.2.3-windows-x64/") for n in names))
                for name, data in files.items():
                    self.assertEqual(z.read("pluviota-1.2.3-windows-x64/" + name), data)
                for info in infos:
                    self.assertEqual(info.date_time, (2000, 1, 1, 0, 0, 0))
                    self.assertEqual(bool(info.flag_bits & 0x800), not info.filename.isascii(), info.filename)

    def test_unzip_gives_the_japanese_names(self):
        if not shutil.which("unzip"):
            self.skipTest("unzip is not installed")
        with tempfile.TemporaryDirectory() as tmp:
            staging = os.path.join(tmp, "stage")
            self.make_staging(staging)
            out = os.path.join(tmp, "p.zip")
            pack_zip.pack(staging, out)
            subprocess.run(["unzip", "-q", out, "-d", os.path.join(tmp, "x")], check=True)
            self.assertTrue(os.path.isfile(os.path.join(tmp, "x", "p", "素材", "ゲーム", "背景", "背景画像.png")))

    def test_symbolic_link_refused(self):
        with tempfile.TemporaryDirectory() as tmp:
            staging = os.path.join(tmp, "stage")
            self.make_staging(staging)
            os.symlink("SDL2.dll", os.path.join(staging, "link.dll"))
            with self.assertRaises(SystemExit):
                pack_zip.pack(staging, os.path.join(tmp, "p.zip"))


@unittest.skipUnless(os.path.exists(os.path.join(stage.FONT_DOC, "copyright")), "fonts-ipafont-gothic is not installed")
class FontLicenceTest(unittest.TestCase):
    def test_whole_licence_in_both_languages(self):
        text = stage.ipa_licence_text()
        self.assertTrue(text.startswith("IPAフォントライセンスv1.0\n"), text[:40])
        self.assertIn("\nIPA Font License Agreement v1.0\n\nThe Licensor provides", text)
        self.assertTrue(text.rstrip().endswith("This Agreement shall be construed under the laws of Japan."))
        self.assertNotIn("\n.\n", text)


@unittest.skipUnless(shutil.which("x86_64-w64-mingw32-gcc-posix"), "the mingw-w64 compiler is not installed")
class StageTest(unittest.TestCase):
    """The DLL closure: a program's own DLLs come along, Windows' stay out,
    anything else stops the staging."""

    def build(self, tmp, name, source, *libs):
        src = os.path.join(tmp, name + ".c")
        with open(src, "w") as f:
            f.write(source)
        out = os.path.join(tmp, name)
        args = ["x86_64-w64-mingw32-gcc-posix", "-o", out, src, "-L" + tmp, *libs]
        if name.endswith(".dll"):
            args[1:1] = ["-shared", "-Wl,--out-implib," + os.path.join(tmp, "lib" + name[:-4] + ".dll.a")]
        subprocess.run(args, check=True)
        return out

    def test_dll_closure(self):
        with tempfile.TemporaryDirectory() as tmp:
            deps_bin = os.path.join(tmp, "prefix", "bin")
            os.makedirs(deps_bin)
            inner = self.build(tmp, "inner.dll", "__declspec(dllexport) int inner(void) { return 1; }\n")
            outer = self.build(tmp, "outer.dll",
                               "int inner(void);\n__declspec(dllexport) int outer(void) { return inner(); }\n",
                               "-linner")
            unused = self.build(tmp, "unused.dll", "__declspec(dllexport) int unused(void) { return 2; }\n")
            for dll in (inner, outer, unused):
                shutil.copy(dll, deps_bin)
            exe = self.build(tmp, "game.exe", "int outer(void);\nint main(void) { return outer(); }\n", "-louter")
            staging = os.path.join(tmp, "stage")
            os.makedirs(staging)
            self.assertEqual(stage.stage_programs([exe], deps_bin, staging), ["inner.dll", "outer.dll"])
            self.assertEqual(sorted(os.listdir(staging)), ["game.exe", "inner.dll", "outer.dll"])
            # A DLL found nowhere: refused.
            os.remove(os.path.join(deps_bin, "inner.dll"))
            shutil.rmtree(staging)
            os.makedirs(staging)
            with self.assertRaises(SystemExit) as caught:
                stage.stage_programs([exe], deps_bin, staging)
            self.assertIn("inner.dll", str(caught.exception))


if __name__ == "__main__":
    unittest.main()
