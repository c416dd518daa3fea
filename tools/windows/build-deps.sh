#!/bin/sh
# SPDX-License-Identifier: MIT
# build-deps.sh BUILDDIR -- cross-builds the libraries of the Windows game
# from Debian's source packages, with Debian's patches applied, into
# BUILDDIR/prefix (headers, import libraries, DLLs, pkg-config files):
#
#   zlib           static, from libz-mingw-w64-dev (already cross-built)
#   libpng1.6      static, into SDL2_image.dll (and FreeType)
#   libjpeg-turbo  static with its SIMD code, into SDL2_image.dll
#   freetype       static, without harfbuzz, brotli and bzip2, into SDL2_ttf.dll
#   mpg123         libmpg123-0.dll: LGPL, so it stays a library of its own
#   libsdl2        SDL2.dll and the static SDL2main
#   libsdl2-image  SDL2_image.dll with libpng and libjpeg-turbo (not stb)
#   libsdl2-mixer  SDL2_mixer.dll with mpg123 (not dr_mp3)
#   libsdl2-ttf    SDL2_ttf.dll without harfbuzz
#   googletest     static, for the Windows unit tests (from /usr/src/googletest)
#   curl           static, into the programs: HTTP and HTTPS with Windows'
#                  own TLS (recipes/curl.sh)
#
# These are the decoders the Linux build uses through Debian's own packages,
# so pictures and sounds decode to the same bytes on both.
#
# Each library builds once: BUILDDIR/stamps/NAME records what it was built
# from (this script's version, the source version, the stamps of the
# libraries it links), and a second run only checks them. Raise
# SCRIPT_VERSION when a recipe changes; sources already fetched are reused,
# so a rebuild needs no network. Logs go to BUILDDIR/logs.
#
# A recipe may live in a file of its own, recipes/NAME.sh: its stamp then
# holds that file's digest, so that changing it rebuilds that library alone.
# (tools/deps-cache.sh names the cache folder after this script's text: a
# change here starts a new folder and rebuilds every library.)
set -eu

SCRIPT_VERSION=2

[ $# -eq 1 ] || { echo "usage: $0 BUILDDIR" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
mkdir -p "$1"
BUILDDIR=$(cd "$1" && pwd -P)
SRC=$BUILDDIR/src
WORK=$BUILDDIR/work
PREFIX=$BUILDDIR/prefix
STAMPS=$BUILDDIR/stamps
LOGS=$BUILDDIR/logs
TOOLCHAIN=$repo/cmake/toolchain-mingw-w64.cmake
HOST=x86_64-w64-mingw32
JOBS=${JOBS:-$(nproc)}
mkdir -p "$SRC" "$WORK" "$PREFIX/bin" "$PREFIX/lib/pkgconfig" "$PREFIX/include" "$STAMPS" "$LOGS"

# Debian builds these with -O2 and no NDEBUG (CMake's Release flags are
# emptied below: "Release" only names the configuration, so that imported
# targets such as JPEG::JPEG resolve); no -g (the DLLs ship), and no stack
# protector or fortify (on mingw-w64 they need libssp-0.dll).
OPT="-O2 -pipe"
export CC=$HOST-gcc-posix CXX=$HOST-g++-posix
export PKG_CONFIG_LIBDIR=$PREFIX/lib/pkgconfig PKG_CONFIG_PATH=
unset PKG_CONFIG_SYSROOT_DIR || true
# The runtime of the compiler goes into each DLL (see the toolchain file).
STATIC_RUNTIME="-static-libgcc"

# --- Source packages -------------------------------------------------------

# Versions of a source package known to apt, newest first.
source_versions() {
  list=$(apt-cache madison "$1" 2>/dev/null | awk -F'|' '$3 ~ /Sources/ { gsub(/ /, "", $2); print $2 }' | sort -u)
  sorted=""
  for v in $list; do
    # Insert v into the sorted list (a handful of versions at most).
    out="" placed=""
    for s in $sorted; do
      if [ -z "$placed" ] && dpkg --compare-versions "$v" gt "$s"; then out="$out $v"; placed=1; fi
      out="$out $s"
    done
    [ -z "$placed" ] && out="$out $v"
    sorted=$out
  done
  echo $sorted
}

# The .dsc of a version, as apt-get source names it (no epoch).
dsc_name() {
  echo "${1}_$(echo "$2" | sed 's/^[0-9]*://').dsc"
}

# True when every file the .dsc lists is present with its SHA-256, except
# the upstream signatures (mpg123's .asc is missing from the archive). apt
# checked the files against the signed archive index when it fetched them;
# this catches a download cut short or a file changed since.
dsc_complete() {
  dsc=$SRC/$1
  [ -f "$dsc" ] || return 1
  awk '/^Checksums-Sha256:/ { on = 1; next } /^[^ ]/ { on = 0 } on && NF == 3 { print $1 "  " $3 }' "$dsc" |
    grep -v '\.asc$' >"$dsc.sha256"
  [ -s "$dsc.sha256" ] && (cd "$SRC" && sha256sum --quiet -c "$dsc.sha256" >/dev/null 2>&1)
}

# Prints the .dsc of PACKAGE: the newest complete one already fetched, or
# else the newest version the archive still serves (an index can name a
# security update before the mirror has its files).
fetch_source() {
  pkg=$1
  for f in $(ls -1 "$SRC" 2>/dev/null | grep "^${pkg}_.*\.dsc\$" | sort -r); do
    if dsc_complete "$f"; then echo "$f"; return 0; fi
  done
  versions=$(source_versions "$pkg")
  [ -n "$versions" ] || { echo "build-deps: apt knows no source package $pkg (is there a deb-src entry? tools/windows/install-deps.sh adds one)" >&2; return 1; }
  for v in $versions; do
    echo "build-deps: fetching $pkg $v" >&2
    (cd "$SRC" && apt-get source --download-only -q "$pkg=$v" >>"$LOGS/fetch.log" 2>&1) || true
    f=$(dsc_name "$pkg" "$v")
    if dsc_complete "$f"; then echo "$f"; return 0; fi
    echo "build-deps: $pkg $v could not be fetched whole, trying an older version" >&2
  done
  echo "build-deps: no version of $pkg could be fetched (see $LOGS/fetch.log)" >&2
  return 1
}

# Unpacks a .dsc into WORK/NAME/src with Debian's patches applied.
unpack() {
  name=$1 dsc=$2
  rm -rf "$WORK/$name"
  mkdir -p "$WORK/$name"
  # The signature of the .dsc and of mpg123's tarball cannot be checked here
  # (no keyring); dsc_complete has checked every file against the .dsc.
  if ! dpkg-source --no-check -x "$SRC/$dsc" "$WORK/$name/src" >"$LOGS/$name.unpack.log" 2>&1; then
    echo "build-deps: unpacking $dsc failed (a Debian patch that does not apply?):" >&2
    tail -20 "$LOGS/$name.unpack.log" >&2
    return 1
  fi
  if [ -f "$WORK/$name/src/debian/patches/series" ]; then
    applied=$(grep -c 'applying ' "$LOGS/$name.unpack.log" || true)
    echo "  $name: Debian patches applied: $applied"
  fi
}

# --- Recipes -----------------------------------------------------------------
# Each runs in WORK/NAME with the sources in ./src, under set -e.

cmake_build() {
  cmake -S "${SOURCE:-src}" -B build -G "Unix Makefiles" \
    -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DPLUVIOTA_WINDOWS_DEPS="$BUILDDIR" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS="$OPT" -DCMAKE_CXX_FLAGS="$OPT" \
    -DCMAKE_C_FLAGS_RELEASE= -DCMAKE_CXX_FLAGS_RELEASE= \
    -DCMAKE_INSTALL_PREFIX="$PREFIX" -DCMAKE_INSTALL_LIBDIR=lib \
    -DCMAKE_SHARED_LINKER_FLAGS="$STATIC_RUNTIME" \
    -DZLIB_LIBRARY="$PREFIX/lib/libz.a" -DZLIB_INCLUDE_DIR="$PREFIX/include" \
    "$@"
  cmake --build build -j "$JOBS"
  cmake --install build --strip
}

build_zlib() {
  sysroot=/usr/$HOST
  cp "$sysroot/lib/libz.a" "$PREFIX/lib/"
  cp "$sysroot/include/zlib.h" "$sysroot/include/zconf.h" "$PREFIX/include/"
  version=$(dpkg-query -W -f='${Version}' libz-mingw-w64-dev | sed 's/+.*//; s/-.*//')
  cat >"$PREFIX/lib/pkgconfig/zlib.pc" <<EOF
prefix=$PREFIX
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: zlib
Description: zlib compression library
Version: $version
Libs: -L\${libdir} -lz
Cflags: -I\${includedir}
EOF
}

build_libpng() {
  # CMake, not the autotools: Debian's patches touch Makefile.am, and the
  # configure script would then want automake.
  cmake_build -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
    -DPNG_HARDWARE_OPTIMIZATIONS=ON -Dld-version-script=OFF
  # The static library is libpng16.a; libpng.pc names it as -lpng16.
  [ -f "$PREFIX/lib/libpng16.a" ]
}

build_libjpeg_turbo() {
  # Its install folders are absolute paths (a relative one lands in the
  # build folder).
  cmake_build -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=1 -DWITH_TURBOJPEG=OFF -DWITH_JAVA=0 \
    -DREQUIRE_SIMD=ON -DCMAKE_INSTALL_LIBDIR="$PREFIX/lib" -DCMAKE_INSTALL_INCLUDEDIR="$PREFIX/include" \
    -DCMAKE_INSTALL_BINDIR="$PREFIX/bin" -DCMAKE_INSTALL_DATAROOTDIR="$PREFIX/share" \
    -DCMAKE_INSTALL_DOCDIR="$PREFIX/share/doc/libjpeg-turbo" -DCMAKE_INSTALL_MANDIR="$PREFIX/share/man"
  [ -f "$PREFIX/lib/libjpeg.a" ]
}

build_freetype() {
  cmake_build -DBUILD_SHARED_LIBS=OFF \
    -DFT_DISABLE_HARFBUZZ=ON -DFT_DISABLE_BROTLI=ON -DFT_DISABLE_BZIP2=ON \
    -DFT_REQUIRE_ZLIB=ON -DFT_REQUIRE_PNG=ON \
    -DPNG_LIBRARY="$PREFIX/lib/libpng16.a" -DPNG_PNG_INCLUDE_DIR="$PREFIX/include"
}

build_mpg123() {
  # A DLL with the decoders Debian's amd64 build has (the default for
  # x86-64: chosen at run time by the processor).
  mkdir -p build
  (cd build && ../src/configure --host=$HOST --prefix="$PREFIX" \
    --enable-shared --disable-static --disable-modules --enable-network=no --with-audio=dummy \
    CC="$CC" CFLAGS="$OPT" LDFLAGS="$STATIC_RUNTIME")
  # The library alone: mpg123's programs, libout123 and libsyn123 are not
  # needed.
  make -C build -j "$JOBS" src/libmpg123/libmpg123.la
  make -C build install-libLTLIBRARIES install-nodist_includeHEADERS install-includeHEADERS install-pkgconfigDATA \
    lib_LTLIBRARIES=src/libmpg123/libmpg123.la nodist_include_HEADERS=src/libmpg123/mpg123.h \
    pkgconfig_DATA=libmpg123.pc
  $HOST-strip --strip-unneeded "$PREFIX/bin/libmpg123-0.dll"
}

build_sdl2() {
  cmake_build -DSDL_SHARED=ON -DSDL_STATIC=OFF -DSDL_TEST=OFF -DSDL_TESTS=OFF \
    -DSDL_LIBSAMPLERATE=OFF -DSDL_VENDOR_INFO="Debian $SOURCE_VERSION, cross-built"
}

build_sdl2_image() {
  # PNG and JPEG only: the game refuses any other picture before decoding.
  cmake_build -DSDL2IMAGE_VENDORED=OFF -DSDL2IMAGE_DEPS_SHARED=OFF \
    -DSDL2IMAGE_BACKEND_STB=OFF -DSDL2IMAGE_BACKEND_WIC=OFF \
    -DSDL2IMAGE_PNG=ON -DSDL2IMAGE_JPG=ON -DSDL2IMAGE_PNG_SHARED=OFF -DSDL2IMAGE_JPG_SHARED=OFF \
    -DSDL2IMAGE_AVIF=OFF -DSDL2IMAGE_JXL=OFF -DSDL2IMAGE_TIF=OFF -DSDL2IMAGE_WEBP=OFF \
    -DSDL2IMAGE_BMP=OFF -DSDL2IMAGE_GIF=OFF -DSDL2IMAGE_LBM=OFF -DSDL2IMAGE_PCX=OFF -DSDL2IMAGE_PNM=OFF \
    -DSDL2IMAGE_QOI=OFF -DSDL2IMAGE_SVG=OFF -DSDL2IMAGE_TGA=OFF -DSDL2IMAGE_XCF=OFF -DSDL2IMAGE_XPM=OFF \
    -DSDL2IMAGE_XV=OFF \
    -DSDL2IMAGE_SAMPLES=OFF -DSDL2IMAGE_TESTS=OFF \
    -DPNG_LIBRARY="$PREFIX/lib/libpng16.a" -DPNG_PNG_INCLUDE_DIR="$PREFIX/include" \
    -DJPEG_LIBRARY="$PREFIX/lib/libjpeg.a" -DJPEG_INCLUDE_DIR="$PREFIX/include"
}

build_sdl2_mixer() {
  cmake_build -DSDL2MIXER_VENDORED=OFF -DSDL2MIXER_DEPS_SHARED=OFF \
    -DSDL2MIXER_MP3=ON -DSDL2MIXER_MP3_DRMP3=OFF -DSDL2MIXER_MP3_MPG123=ON -DSDL2MIXER_MP3_MPG123_SHARED=OFF \
    -DMPG123_LINK_LIBRARIES=shlwapi \
    -DSDL2MIXER_FLAC=OFF -DSDL2MIXER_MOD=OFF -DSDL2MIXER_MIDI=OFF -DSDL2MIXER_OPUS=OFF \
    -DSDL2MIXER_VORBIS=OFF -DSDL2MIXER_WAVE=ON -DSDL2MIXER_CMD=OFF -DSDL2MIXER_SAMPLES=OFF
}

build_sdl2_ttf() {
  # FreeType is static: the libraries it was built with follow it.
  cmake_build -DSDL2TTF_VENDORED=OFF -DSDL2TTF_HARFBUZZ=OFF -DSDL2TTF_SAMPLES=OFF \
    -DFREETYPE_LIBRARY="$PREFIX/lib/libfreetype.a" -DFREETYPE_INCLUDE_DIRS="$PREFIX/include/freetype2" \
    -DCMAKE_C_STANDARD_LIBRARIES="$PREFIX/lib/libpng16.a $PREFIX/lib/libz.a -lkernel32 -luser32 -lgdi32 -lwinspool -lshell32 -lole32 -loleaut32 -luuid -lcomdlg32 -ladvapi32"
}

# Recipes kept in files of their own.
for recipe in "$here"/recipes/*.sh; do
  . "$recipe"
done

build_googletest() {
  SOURCE=/usr/src/googletest cmake_build -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON -DBUILD_SHARED_LIBS=OFF
}

# --- Driver ------------------------------------------------------------------

SOURCE_VERSION=""

# step NAME SOURCE-PACKAGE DEPENDENCIES...: builds NAME unless its stamp
# shows it built from the same recipe, source and dependencies. A source
# package "-" means no download (zlib, googletest: their builds come from
# installed Debian packages, whose version stands in the stamp).
step() {
  name=$1 pkg=$2
  shift 2
  key="script $SCRIPT_VERSION"
  if [ -f "$here/recipes/$name.sh" ]; then
    key="$key; recipe $(sha256sum <"$here/recipes/$name.sh" | cut -c1-16)"
  fi
  for d in "$@"; do key="$key; $d $(sha256sum <"$STAMPS/$d" | cut -c1-16)"; done
  case $name in
    zlib) installed=$(dpkg-query -W -f='${Version}' libz-mingw-w64-dev) ;;
    googletest) installed=$(dpkg-query -W -f='${Version}' googletest) ;;
    *) installed="" ;;
  esac
  if [ -f "$STAMPS/$name" ] && [ "$(sed -n 1p "$STAMPS/$name")" = "$key" ]; then
    built=$(sed -n 2p "$STAMPS/$name")
    if [ -z "$installed" ] || [ "$built" = "$installed" ]; then
      echo "  $name $built: up to date"
      return 0
    fi
  fi
  rm -f "$STAMPS/$name"
  start=$(date +%s)
  if [ "$pkg" = "-" ]; then
    SOURCE_VERSION=$installed
    mkdir -p "$WORK/$name"
    rm -rf "$WORK/$name/build"
  else
    dsc=$(fetch_source "$pkg")
    SOURCE_VERSION=$(sed -n 's/^Version: //p' "$SRC/$dsc")
    unpack "$name" "$dsc"
  fi
  echo "  $name $SOURCE_VERSION: building (log: $LOGS/$name.log)"
  # A plain command, not a condition, so that set -e holds inside.
  set +e
  (
    set -e
    cd "$WORK/$name"
    "build_$(echo "$name" | tr - _)"
  ) >"$LOGS/$name.log" 2>&1
  status=$?
  set -e
  if [ $status -ne 0 ]; then
    echo "build-deps: $name failed; the end of $LOGS/$name.log:" >&2
    tail -40 "$LOGS/$name.log" >&2
    exit 1
  fi
  save_licences "$name"
  printf '%s\n%s\n' "$key" "$SOURCE_VERSION" >"$STAMPS/$name"
  echo "  $name $SOURCE_VERSION: built in $(($(date +%s) - start)) s"
}

# Keeps each library's licence texts and Debian copyright file beside the
# prefix, for the third-party notices of the zip.
save_licences() {
  dest=$PREFIX/share/licenses/$1
  rm -rf "$dest"
  mkdir -p "$dest"
  case $1 in
    zlib) cp /usr/share/doc/libz-mingw-w64-dev/copyright "$dest/copyright" ;;
    googletest) cp /usr/share/doc/googletest/copyright "$dest/copyright" ;;
    *)
      s=$WORK/$1/src
      cp "$s/debian/copyright" "$dest/copyright"
      for f in LICENSE LICENSE.txt LICENSE.TXT LICENSE.md COPYING README.ijg docs/FTL.TXT src/hidapi/LICENSE-bsd.txt; do
        [ -f "$s/$f" ] && cp "$s/$f" "$dest/$(basename "$f")"
      done
      ;;
  esac
  echo "$SOURCE_VERSION" >"$dest/VERSION"
}

echo "build-deps: into $PREFIX"
total_start=$(date +%s)
step zlib -
step libpng libpng1.6 zlib
step libjpeg-turbo libjpeg-turbo
step freetype freetype zlib libpng
step mpg123 mpg123
step sdl2 libsdl2
step sdl2-image libsdl2-image sdl2 libpng libjpeg-turbo
step sdl2-mixer libsdl2-mixer sdl2 mpg123
step sdl2-ttf libsdl2-ttf sdl2 freetype
step googletest -
step curl curl
echo "build-deps: done in $(($(date +%s) - total_start)) s"
