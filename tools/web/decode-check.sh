#!/bin/sh
# SPDX-License-Identifier: MIT
# decode-check.sh DEPSDIR -- builds tools/web/decode_check.cpp natively and
# for WebAssembly (against DEPSDIR/prefix, from build-deps.sh), runs both over
# 素材/ and the game's font, and compares their outputs.
#
# Pictures, the PNG files written from them and the glyphs must be identical.
# Sounds must have the same length; their samples are compared one by one.
# They are not bit-identical, for two reasons, each worth at most one step of
# 65536: on Linux mpg123 decodes with its x86-64 SIMD code and glibc's maths,
# in WebAssembly with its portable code and musl's maths, which round
# differently now and then (about 0.1% of the samples); and SDL turns the
# mono sound effects into stereo through floats, rounding them back to
# integers with SSE2 on Linux but truncating them in its portable code (most
# of their samples). More than two steps anywhere fails the check.
# Exit code 0 when all of that holds.
set -eu
[ $# -eq 1 ] || { echo "usage: $0 DEPSDIR" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
deps=$(cd "$1" && pwd)
prefix=$deps/prefix
out=$deps/decode-check
font=${PLUVIOTA_FONT:-/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf}
mkdir -p "$out"
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}

# shellcheck disable=SC2046
g++ -std=c++17 -O2 -Wall "$here/decode_check.cpp" -o "$out/decode_check" \
  $(pkg-config --cflags --libs sdl2 SDL2_image SDL2_mixer SDL2_ttf)

# The libraries by their paths: emcc takes -lSDL2 and the like for its own
# ports, which it would download.
em++ -std=c++17 -O2 -Wall -DSDL_MAIN_HANDLED -I"$prefix/include" -I"$prefix/include/SDL2" \
  "$here/decode_check.cpp" -o "$out/decode_check.js" \
  "$prefix/lib/libSDL2_ttf.a" "$prefix/lib/libfreetype.a" "$prefix/lib/libSDL2_mixer.a" "$prefix/lib/libmpg123.a" \
  "$prefix/lib/libSDL2_image.a" "$prefix/lib/libpng16.a" "$prefix/lib/libjpeg.a" "$prefix/lib/libz.a" \
  "$prefix/lib/libSDL2.a" \
  -sENVIRONMENT=node -sNODERAWFS=1 -sALLOW_MEMORY_GROWTH=1 -sEXIT_RUNTIME=1 \
  -sDEFAULT_LIBRARY_FUNCS_TO_INCLUDE='["$autoResumeAudioContext","$dynCall"]' \
  --pre-js "$here/node-audio.js"

cd "$repo"
# The page's font is a subset of the game's (tools/web/make_font.py): its
# glyphs must come out as the whole font's do.
/usr/bin/python3 "$here/make_font.py" "$out/font" >/dev/null
rm -rf "$out/native-pcm" "$out/wasm-pcm"
mkdir -p "$out/native-pcm" "$out/wasm-pcm"
"$out/decode_check" --font "$font" --pcm "$out/native-pcm" . >"$out/native.txt"
# Node's own fetch would be taken for the browser's to read the wasm file.
node --no-experimental-fetch "$out/decode_check.js" --font "$font" --pcm "$out/wasm-pcm" . >"$out/wasm.txt"
node --no-experimental-fetch "$out/decode_check.js" --font "$out/font/pluviota-gothic.ttf" . >"$out/wasm-subset.txt"

status=0
# Everything but the sounds' sample digests, line for line.
strip() { sed 's/^\(sound .* bytes s16 stereo 44100\) [0-9a-f]*$/\1/' "$1"; }
strip "$out/native.txt" >"$out/native.strip"
for run in wasm wasm-subset; do
  strip "$out/$run.txt" >"$out/$run.strip"
  if cmp -s "$out/native.strip" "$out/$run.strip"; then
    echo "decode check: $run: pictures, PNG output, glyphs and sound lengths identical to the Linux build's"
  else
    echo "decode check: $run differs from the Linux build:" >&2
    diff "$out/native.strip" "$out/$run.strip" >&2 || true
    status=1
  fi
done
# The sounds' samples, one by one.
/usr/bin/python3 - "$out/native.txt" "$out/native-pcm" "$out/wasm-pcm" <<'PY' || status=1
import array, sys
listing, native, wasm = sys.argv[1:]
names = [line.split()[1] for line in open(listing, encoding="utf-8") if line.startswith("sound ")]
worst, bad = 0, False
for i, name in enumerate(names):
    a, b = array.array("h"), array.array("h")
    a.frombytes(open(f"{native}/{i}.s16", "rb").read())
    b.frombytes(open(f"{wasm}/{i}.s16", "rb").read())
    if len(a) != len(b):
        print(f"decode check: {name}: {len(a)} samples natively, {len(b)} in WebAssembly", file=sys.stderr)
        bad = True
        continue
    diffs = [abs(x - y) for x, y in zip(a, b) if x != y]
    most = max(diffs, default=0)
    worst = max(worst, most)
    same = "identical" if not diffs else f"{len(diffs)} of {len(a)} samples ({100 * len(diffs) / len(a):.3f}%) differ, by at most {most}"
    print(f"decode check: {name}: {same}")
    bad |= most > 2
sys.exit(1 if bad else 0)
PY
grep '^checked\|^glyphs' "$out/native.txt"
exit $status
