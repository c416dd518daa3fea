#!/bin/sh
# SPDX-License-Identifier: MIT
# deps-cache.sh KIND LINK -- points LINK (build/web-deps, build/windows-deps)
# at a folder of the user's cache that outlives the clone, so that a second
# clone on the same machine (CI's, a release's) reuses the libraries a first
# one built instead of spending a quarter of an hour on them again.
#
# The folder is named by a digest of what decides the libraries' bytes and
# is not already checked by build-deps.sh's own stamps: the build script,
# the toolchain files it reads and the compiler's version. A changed script
# or compiler so gets a fresh folder; a changed source package version is
# caught inside the folder by the stamps, which rebuild that library alone.
#
#   PLUVIOTA_DEPS_CACHE   the cache's root (default ~/.cache/pluviota)
#                         "off" keeps the libraries in LINK itself, as before
# A LINK that is a real folder (libraries built before the cache) is left as
# it is and used. Folders of the same kind unused for 30 days are removed.
set -eu

[ $# -eq 2 ] || { echo "usage: $0 web|windows LINK" >&2; exit 2; }
kind=$1 link=$2
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)

root=${PLUVIOTA_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/pluviota}
if [ "$root" = off ] || { [ -d "$link" ] && [ ! -L "$link" ]; }; then
  mkdir -p "$link"
  exit 0
fi

case $kind in
  web)
    files="tools/web/build-deps.sh cmake/toolchain-emscripten.cmake"
    compiler=$(emcc --version 2>/dev/null | head -n 1 || echo "no emcc") ;;
  windows)
    files="tools/windows/build-deps.sh cmake/toolchain-mingw-w64.cmake"
    compiler=$(x86_64-w64-mingw32-g++-posix --version 2>/dev/null | head -n 1 || echo "no mingw")
    compiler="$compiler $(dpkg-query -W -f='${Version}' mingw-w64-x86-64-dev 2>/dev/null || true)" ;;
  *) echo "deps-cache: unknown kind $kind" >&2; exit 2 ;;
esac

key=$( (cd "$repo" && cat $files; echo "$compiler"; uname -m) | sha256sum | cut -c1-16)
dir=$root/$kind-$key
mkdir -p "$dir"
touch "$dir/.last-used"

mkdir -p "$(dirname "$link")"
if [ "$(readlink "$link" 2>/dev/null || true)" != "$dir" ]; then
  rm -f "$link"
  ln -s "$dir" "$link"
  echo "deps-cache: $link -> $dir"
fi

# Old folders of this kind go, but never one that is being built (its lock).
for old in "$root/$kind"-*; do
  [ -d "$old" ] && [ "$old" != "$dir" ] || continue
  if [ -z "$(find "$old/.last-used" -mtime -30 2>/dev/null)" ]; then
    flock -n "$old/.lock" rm -rf "$old" 2>/dev/null || true
  fi
done
