#!/bin/sh
# SPDX-License-Identifier: MIT
# check-decode.sh BUILDDIR -- shows that the cross-built libraries decode
# every picture and sound of 素材/ to the same bytes as the Linux libraries:
# builds tools/windows/decode_digest.cpp natively and for Windows (against
# BUILDDIR/prefix, from build-deps.sh), runs the one directly and the other
# under Wine, and compares their digests. On a difference it says, file by
# file, how far apart the decoded buffers are. Exit code 0 when identical.
set -eu
[ $# -eq 1 ] || { echo "usage: $0 BUILDDIR" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
BUILDDIR=$(cd "$1" && pwd)
out=$BUILDDIR/decode-check
rm -rf "$out"
mkdir -p "$out/linux" "$out/windows"

# Every picture and sound of the game, in a stable order.
(cd "$repo" && find 素材 -type f \( -iname '*.png' -o -iname '*.jpg' -o -iname '*.jpeg' -o -iname '*.mp3' \) |
  LC_ALL=C sort) >"$out/list.txt"
[ -s "$out/list.txt" ] || { echo "check-decode: no asset found under $repo/素材" >&2; exit 1; }

echo "check-decode: building the native digest program"
# shellcheck disable=SC2046
g++ -std=c++17 -O2 -Wall -Wextra -I "$repo/src" -o "$out/decode_digest" "$here/decode_digest.cpp" \
  "$repo/src/sharing/sha256.cpp" "$repo/src/sharing/byte_text.cpp" \
  $(pkg-config --cflags --libs sdl2 SDL2_image SDL2_mixer)

echo "check-decode: building the Windows digest program"
# A console program (no -mwindows) with its own main (no SDL2main), linked
# as the toolchain file links: -static for the compiler's own runtime, the
# DLLs through their import libraries by full path.
prefix=$BUILDDIR/prefix
win_flags=""
for f in $(PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig PKG_CONFIG_PATH= \
  pkg-config --cflags --libs sdl2 SDL2_image SDL2_mixer); do
  case $f in
    -mwindows | -lSDL2main | -Dmain=SDL_main) continue ;;
    -l*) [ -f "$prefix/lib/lib${f#-l}.dll.a" ] && f=$prefix/lib/lib${f#-l}.dll.a ;;
  esac
  win_flags="$win_flags $f"
done
# shellcheck disable=SC2086
x86_64-w64-mingw32-g++-posix -std=c++17 -O2 -Wall -Wextra -I "$repo/src" -o "$out/decode_digest.exe" \
  "$here/decode_digest.cpp" "$repo/src/sharing/sha256.cpp" "$repo/src/sharing/byte_text.cpp" \
  $win_flags -static

echo "check-decode: decoding $(wc -l <"$out/list.txt") files on Linux and under Wine"
(cd "$repo" && "$out/decode_digest" "$out/list.txt" "$out/linux.txt" "$out/linux")
(cd "$repo" && "$here/wine-run.sh" --deps "$BUILDDIR" "$out/decode_digest.exe" \
  "$out/list.txt" "$out/windows.txt" "$out/windows")

if cmp -s "$out/linux.txt" "$out/windows.txt"; then
  cat "$out/linux.txt"
  echo "check-decode: identical: $(($(wc -l <"$out/linux.txt") - 1)) files decode to the same bytes on both"
  exit 0
fi
echo "check-decode: the builds decode differently:" >&2
diff "$out/linux.txt" "$out/windows.txt" >&2 || true
python3 - "$out" <<'EOF' >&2
# Where two decoded buffers differ: size, count and largest difference of
# the bytes (pictures) or 16-bit samples (sounds).
import array, os, sys
out = sys.argv[1]
names = [l.rstrip("\n") for l in open(os.path.join(out, "list.txt"), encoding="utf-8") if l.strip()]
for i, name in enumerate(names, 1):
    a_path, b_path = (os.path.join(out, side, f"{i}.raw") for side in ("linux", "windows"))
    if not (os.path.exists(a_path) and os.path.exists(b_path)):
        print(f"{name}: decoded on one side only")
        continue
    a, b = open(a_path, "rb").read(), open(b_path, "rb").read()
    if a == b:
        continue
    if name.lower().endswith(".mp3"):
        a, b = array.array("h", a[: len(a) // 2 * 2]), array.array("h", b[: len(b) // 2 * 2])
    n = min(len(a), len(b))
    diffs = [abs(a[k] - b[k]) for k in range(n) if a[k] != b[k]]
    first = next((k for k in range(n) if a[k] != b[k]), None)
    print(f"{name}: lengths {len(a)} / {len(b)}, {len(diffs)} of {n} values differ, "
          f"largest by {max(diffs) if diffs else 0}, first at {first}")
EOF
exit 1
