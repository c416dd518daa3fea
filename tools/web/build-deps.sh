#!/bin/sh
# SPDX-License-Identifier: MIT
# build-deps.sh BUILDDIR -- builds the browser build's libraries for
# WebAssembly from Debian's own source packages, with Debian's patches, into
# BUILDDIR/prefix: the same sources, and so the same decoders, as the Linux
# build's libraries.
#
#   zlib, libpng1.6, libjpeg-turbo, mpg123, freetype    (static, no threads)
#   libsdl2, libsdl2-image (libpng and libjpeg), libsdl2-mixer (mpg123),
#   libsdl2-ttf (no harfbuzz)
#
# Each library is built once: BUILDDIR/stamps/NAME holds the version that was
# built, and a library is built again only when that version changes (or the
# stamp is removed). A library's version is the one the machine's native
# library was built from, when Debian still serves that source, and otherwise
# Debian's newest.
#
# Needs tools/web/install-deps.sh first (emscripten, dpkg-dev, a deb-src entry).
set -eu

[ $# -eq 1 ] || { echo "usage: $0 BUILDDIR" >&2; exit 2; }
mkdir -p "$1"
top=$(cd "$1" && pwd -P)
prefix=$top/prefix
srcdir=$top/src
objdir=$top/obj
stamps=$top/stamps
logs=$top/logs
mkdir -p "$prefix/lib/pkgconfig" "$prefix/include" "$srcdir" "$objdir" "$stamps" "$logs"

jobs=$(nproc 2>/dev/null || echo 2)
# Debian's emscripten runs its JavaScript tools with the machine's Node.js,
# which finds Debian's node modules (acorn) only through NODE_PATH.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
# Only what this script built, never the build machine's own libraries.
export PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig
export PKG_CONFIG_PATH=
# No -pthread anywhere: a threaded build needs cross-origin isolation, which
# many static hosts cannot give.
export CFLAGS="-O2 -DNDEBUG"
export CXXFLAGS="-O2 -DNDEBUG"
export CPPFLAGS="-I$prefix/include"
export LDFLAGS="-L$prefix/lib"

for tool in emcc emcmake emconfigure emmake apt-get dpkg-source cmake make; do
  command -v "$tool" >/dev/null 2>&1 || { echo "build-deps: $tool not found; run tools/web/install-deps.sh" >&2; exit 1; }
done

# The versions to try, best first: the native library's own source version
# (the browser then decodes exactly as the Linux build does), then the others
# that Debian lists, newest first (a mirror may lack a listed one).
version_candidates() {
  src=$1 bin=$2
  served=$(apt-cache showsrc "$src" 2>/dev/null | sed -n 's/^Version: //p' | sort -u)
  [ -n "$served" ] || { echo "build-deps: Debian serves no source package $src (is there a deb-src entry?)" >&2; return 1; }
  native=$(dpkg-query -W -f='${source:Version}' "$bin" 2>/dev/null || true)
  if [ -n "$native" ] && printf '%s\n' "$served" | grep -qxF "$native"; then echo "$native"; fi
  remaining=$served
  while [ -n "$remaining" ]; do
    best=""
    for v in $remaining; do
      if [ -z "$best" ] || dpkg --compare-versions "$v" gt "$best"; then best=$v; fi
    done
    [ "$best" = "$native" ] || echo "$best"
    remaining=$(printf '%s\n' $remaining | grep -vxF "$best" || true)
  done
}

# The source folder of a version, downloaded and unpacked with Debian's
# patches applied if it is not there yet; fails when it cannot be had.
fetch_source() {
  src=$1 version=$2
  upstream=${version#*:}
  dir=$srcdir/$src-$upstream
  [ -f "$dir/.pluviota-unpacked" ] && { echo "$dir"; return 0; }
  rm -rf "$dir"
  dsc=$srcdir/${src}_${upstream}.dsc
  check=""
  if ! (cd "$srcdir" && apt-get source --download-only -q "$src=$version") >>"$logs/$src.log" 2>&1; then
    # Some mirrors lack the upstream signature (.asc) of a package. The rest
    # will do when every other file matches the checksums of the .dsc, which
    # apt-get took from Debian's signed index.
    [ -f "$dsc" ] || return 1
    sed -n '/^Checksums-Sha256:/,/^[^ ]/{/^ /p}' "$dsc" | grep -v '\.asc$' | awk '{ print $1 "  " $3 }' |
      (cd "$srcdir" && sha256sum -c --quiet -) >>"$logs/$src.log" 2>&1 || return 1
    check=--no-check
  fi
  # The .dsc's own signature needs a keyring that may not be installed;
  # apt-get has already checked the files against Debian's signed index.
  (cd "$srcdir" && { dpkg-source $check -x "$dsc" "$dir" || { rm -rf "$dir" && dpkg-source --no-check -x "$dsc" "$dir"; }; }) \
    >>"$logs/$src.log" 2>&1 || { echo "build-deps: cannot unpack $dsc (see $logs/$src.log)" >&2; return 1; }
  touch "$dir/.pluviota-unpacked"
  echo "$dir"
}

# CMake for WebAssembly, finding only what this script installed.
em_cmake_configure() {
  name=$1 source=$2
  shift 2
  rm -rf "$objdir/$name"
  # The flags come in by build type: from the environment they would also go
  # to CMake's hundreds of test links, which -O2 makes slower for nothing.
  unset CFLAGS CXXFLAGS
  # CMake runs its test programs under Node.js: not with the threads flag
  # that emcmake would give (Node 20 refuses it), and without Node's fetch,
  # which this emscripten would take for the browser's and use to read the
  # wasm file by its path.
  emcmake cmake -S "$source" -B "$objdir/$name" -G "Unix Makefiles" \
    -DCMAKE_CROSSCOMPILING_EMULATOR="$(command -v node);--no-experimental-fetch" \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_ROOT_PATH="$prefix" \
    -DBUILD_SHARED_LIBS=OFF "$@"
}

em_cmake() {
  em_cmake_configure "$@"
  cmake --build "$objdir/$1" -j "$jobs"
  cmake --install "$objdir/$1"
}

build_zlib() {
  # Built in a copy: zlib's configure writes into its source tree.
  rm -rf "$objdir/zlib" && cp -a "$1" "$objdir/zlib"
  cd "$objdir/zlib"
  emconfigure ./configure --static --prefix="$prefix"
  emmake make -j "$jobs" libz.a
  emmake make install
}

build_libpng() {
  em_cmake libpng "$1" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
    -DPNG_HARDWARE_OPTIMIZATIONS=OFF -DZLIB_ROOT="$prefix" \
    -DZLIB_INCLUDE_DIR="$prefix/include" -DZLIB_LIBRARY="$prefix/lib/libz.a"
}

build_libjpeg() {
  # The C code paths: the SIMD ones give the same results (accurate integer
  # transforms) and wasm has none of them. Only the library is built: linking
  # the command-line tools for wasm takes longer than the library itself.
  em_cmake_configure libjpeg-turbo "$1" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=OFF \
    -DWITH_TURBOJPEG=OFF -DWITH_JAVA=OFF -DWITH_12BIT=OFF -DREQUIRE_SIMD=OFF
  o=$objdir/libjpeg-turbo
  cmake --build "$o" -j "$jobs" --target jpeg-static
  cp "$o/libjpeg.a" "$prefix/lib/"
  cp "$1/jpeglib.h" "$1/jerror.h" "$1/jmorecfg.h" "$o/jconfig.h" "$prefix/include/"
  # Its own install-folder logic leaves the folder relative here.
  sed "s|^libdir=.*|libdir=$prefix/lib|" "$o/pkgscripts/libjpeg.pc" >"$prefix/lib/pkgconfig/libjpeg.pc"
}

build_mpg123() {
  rm -rf "$objdir/mpg123" && cp -a "$1" "$objdir/mpg123"
  cd "$objdir/mpg123"
  # Its config.sub predates emscripten: Debian's current one (as Debian's own
  # builds do). generic_fpu: the portable floating-point decoder.
  cp /usr/share/misc/config.sub /usr/share/misc/config.guess build/
  emconfigure ./configure --host=wasm32-unknown-emscripten --prefix="$prefix" \
    --disable-shared --enable-static --with-cpu=generic_fpu --disable-modules \
    --with-audio=dummy --with-default-audio=dummy --disable-network --disable-ipv6
  # The library alone: linking mpg123's programs for wasm takes longer.
  emmake make -j "$jobs" src/libmpg123/libmpg123.la
  cp src/libmpg123/.libs/libmpg123.a "$prefix/lib/"
  cp src/libmpg123/mpg123.h "$1/src/libmpg123/fmt123.h" "$prefix/include/"
  cp libmpg123.pc "$prefix/lib/pkgconfig/"
}

build_freetype() {
  # Our zlib: without it FreeType compiles in a copy of its own, whose
  # symbols then clash with zlib's in the game's link.
  em_cmake freetype "$1" -DFT_DISABLE_HARFBUZZ=ON -DFT_DISABLE_BROTLI=ON -DFT_DISABLE_BZIP2=ON \
    -DFT_DISABLE_PNG=ON -DFT_REQUIRE_ZLIB=ON \
    -DZLIB_INCLUDE_DIR="$prefix/include" -DZLIB_LIBRARY="$prefix/lib/libz.a"
}

build_sdl2() {
  em_cmake SDL2 "$1" -DSDL_SHARED=OFF -DSDL_STATIC=ON -DSDL_TEST=OFF -DSDL_TESTS=OFF \
    -DSDL_THREADS=OFF -DSDL_PTHREADS=OFF
}

build_sdl2_image() {
  em_cmake SDL2_image "$1" -DSDL2IMAGE_SAMPLES=OFF -DSDL2IMAGE_TESTS=OFF -DSDL2IMAGE_DEPS_SHARED=OFF \
    -DSDL2IMAGE_VENDORED=OFF -DSDL2IMAGE_BACKEND_STB=OFF -DSDL2IMAGE_PNG=ON -DSDL2IMAGE_JPG=ON \
    -DSDL2IMAGE_AVIF=OFF -DSDL2IMAGE_JXL=OFF -DSDL2IMAGE_TIF=OFF -DSDL2IMAGE_WEBP=OFF \
    -DSDL2IMAGE_PNG_SAVE=ON -DSDL2IMAGE_JPG_SAVE=OFF \
    -DJPEG_INCLUDE_DIR="$prefix/include" -DJPEG_LIBRARY="$prefix/lib/libjpeg.a" \
    -DPNG_PNG_INCLUDE_DIR="$prefix/include" -DPNG_LIBRARY="$prefix/lib/libpng16.a" \
    -DZLIB_INCLUDE_DIR="$prefix/include" -DZLIB_LIBRARY="$prefix/lib/libz.a"
}

build_sdl2_mixer() {
  em_cmake SDL2_mixer "$1" -DSDL2MIXER_SAMPLES=OFF -DSDL2MIXER_DEPS_SHARED=OFF -DSDL2MIXER_VENDORED=OFF \
    -DSDL2MIXER_CMD=OFF -DSDL2MIXER_FLAC=OFF -DSDL2MIXER_MOD=OFF -DSDL2MIXER_MIDI=OFF \
    -DSDL2MIXER_OPUS=OFF -DSDL2MIXER_VORBIS=OFF -DSDL2MIXER_WAVE=ON \
    -DSDL2MIXER_MP3=ON -DSDL2MIXER_MP3_MPG123=ON -DSDL2MIXER_MP3_DRMP3=OFF \
    -DMPG123_INCLUDE_DIR="$prefix/include" -DMPG123_LIBRARY="$prefix/lib/libmpg123.a"
}

build_sdl2_ttf() {
  em_cmake SDL2_ttf "$1" -DSDL2TTF_SAMPLES=OFF -DSDL2TTF_VENDORED=OFF -DSDL2TTF_HARFBUZZ=OFF \
    -DFREETYPE_INCLUDE_DIRS="$prefix/include/freetype2" -DFREETYPE_LIBRARY="$prefix/lib/libfreetype.a"
}

# name, Debian source package, a binary package of the native build, builder
# (in dependency order).
libraries="zlib:zlib:zlib1g:build_zlib
libpng:libpng1.6:libpng16-16:build_libpng
libjpeg-turbo:libjpeg-turbo:libjpeg62-turbo:build_libjpeg
mpg123:mpg123:libmpg123-0:build_mpg123
freetype:freetype:libfreetype6:build_freetype
SDL2:libsdl2:libsdl2-2.0-0:build_sdl2
SDL2_image:libsdl2-image:libsdl2-image-2.0-0:build_sdl2_image
SDL2_mixer:libsdl2-mixer:libsdl2-mixer-2.0-0:build_sdl2_mixer
SDL2_ttf:libsdl2-ttf:libsdl2-ttf-2.0-0:build_sdl2_ttf"

start=$(date +%s)
rebuilt=""
chain=""
for entry in $libraries; do
  name=${entry%%:*}; rest=${entry#*:}
  src=${rest%%:*}; rest=${rest#*:}
  bin=${rest%%:*}; builder=${rest#*:}
  versions=$(version_candidates "$src" "$bin") || exit 1
  built=$(cat "$stamps/$name" 2>/dev/null || true)
  # A stamp names the library's version after those of the libraries built
  # before it: a new version of one is built again with all that follow it.
  if [ -n "$built" ] && printf '%s\n' "$versions" | sed "s|^|$chain$src |" | grep -qxF "$built"; then
    chain="$built; "
    continue
  fi
  dir=""
  for version in $versions; do
    if dir=$(fetch_source "$src" "$version"); then break; fi
    echo "build-deps: $src $version cannot be had from the mirror; trying an older one" >&2
    dir=""
  done
  [ -n "$dir" ] || { echo "build-deps: no version of $src could be fetched (see $logs/$src.log)" >&2; exit 1; }
  echo "build-deps: $name from $src $version"
  t0=$(date +%s)
  rm -f "$stamps/$name"
  # Not in a condition: there, the shell would ignore set -e inside.
  set +e
  ( set -e; "$builder" "$dir" ) >"$logs/$name.build.log" 2>&1
  status=$?
  set -e
  if [ $status -ne 0 ]; then
    echo "build-deps: building $name failed; the end of $logs/$name.build.log:" >&2
    tail -n 30 "$logs/$name.build.log" >&2
    exit 1
  fi
  echo "$chain$src $version" >"$stamps/$name"
  chain="$chain$src $version; "
  echo "build-deps: $name done in $(( $(date +%s) - t0 )) s"
  rebuilt=yes
done
if [ -n "$rebuilt" ]; then
  echo "build-deps: all libraries in $prefix ($(( $(date +%s) - start )) s)"
fi
