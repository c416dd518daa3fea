#!/bin/sh
# decode-check.sh DEPSDIR -- builds tools/web/decode_check.cpp natively and
# for WebAssembly (against DEPSDIR/prefix, from build-deps.sh), runs both over
# 素材/ and the game's font, and compares their outputs line for line.
# Exit code 0 when they are identical.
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

em++ -std=c++17 -O2 -Wall -DSDL_MAIN_HANDLED -I"$prefix/include" -I"$prefix/include/SDL2" \
  "$here/decode_check.cpp" -o "$out/decode_check.js" \
  -L"$prefix/lib" -lSDL2_ttf -lfreetype -lSDL2_mixer -lmpg123 -lSDL2_image -lpng16 -ljpeg -lz -lSDL2 \
  -sENVIRONMENT=node -sNODERAWFS=1 -sALLOW_MEMORY_GROWTH=1 -sEXIT_RUNTIME=1 \
  -sDEFAULT_LIBRARY_FUNCS_TO_INCLUDE='["$autoResumeAudioContext","$dynCall"]' \
  --pre-js "$here/node-audio.js"

cd "$repo"
# The page's font is a subset of the game's (tools/web/make_font.py): its
# glyphs must come out as the whole font's do.
/usr/bin/python3 "$here/make_font.py" "$out/font" >/dev/null
"$out/decode_check" --font "$font" . >"$out/native.txt"
# Node's own fetch would be taken for the browser's to read the wasm file.
node --no-experimental-fetch "$out/decode_check.js" --font "$font" . >"$out/wasm.txt"
node --no-experimental-fetch "$out/decode_check.js" --font "$out/font/pluviota-gothic.ttf" . >"$out/wasm-subset.txt"
status=0
for run in wasm wasm-subset; do
  if cmp -s "$out/native.txt" "$out/$run.txt"; then
    echo "decode check: $run.txt is identical to native.txt ($(wc -l <"$out/native.txt") lines)"
  else
    echo "decode check: $run.txt differs from native.txt:" >&2
    diff "$out/native.txt" "$out/$run.txt" >&2 || true
    status=1
  fi
done
grep '^checked\|^glyphs' "$out/native.txt"
exit $status
