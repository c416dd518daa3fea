#!/bin/sh
# SPDX-License-Identifier: MIT
# build.sh -- builds the Debian package from a copy of the source tree under
# build/deb/ (dpkg-buildpackage writes its results into the parent folder of
# the tree it builds, so nothing lands beside the repository) and puts the
# two .deb files (the game and the records server) into dist/.
#
# usage: tools/deb/build.sh [worktree|head]
#   worktree  the files of the working tree that git tracks or would track
#             (changes not yet committed included); the default
#   head      the last commit only, as a release is built
set -e
cd "$(dirname "$0")/../.."
from=${1:-worktree}
version=$(sed -n 's/^project(pluviota VERSION \([0-9][0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "build.sh: no version in CMakeLists.txt" >&2; exit 1; }
arch=$(dpkg --print-architecture)
work=build/deb/pkg
tree=$work/pluviota-$version

rm -rf "$work"
mkdir -p "$tree" dist
if [ "$from" = head ]; then
  git archive --format=tar HEAD | tar -x -C "$tree"
elif git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  # Tracked files that still exist, and new files not ignored.
  git ls-files -z --cached --others --exclude-standard |
    python3 -c 'import os, sys
names = [n for n in sys.stdin.buffer.read().split(b"\0") if n and os.path.isfile(n)]
sys.stdout.buffer.write(b"\0".join(sorted(set(names))) + b"\0")' |
    tar --null -T - -c | tar -x -C "$tree"
else
  tar -c --exclude=./build --exclude=./dist --exclude=./.git . | tar -x -C "$tree"
fi
# Nothing from a build folder may leak into the package build.
rm -rf "$tree/build" "$tree/dist"

changelog=$(dpkg-parsechangelog -l "$tree/debian/changelog" -S Version)
if [ "$changelog" != "$version" ]; then
  echo "build.sh: debian/changelog says $changelog, CMakeLists.txt says $version" >&2
  exit 1
fi

# The tests run with `make test`; the package build only builds.
(cd "$tree" && DEB_BUILD_OPTIONS="nocheck ${DEB_BUILD_OPTIONS:-}" \
  dpkg-buildpackage -us -uc -b -j"$(nproc)")

for package in pluviota pluviota-records; do
  deb=${package}_${version}_${arch}.deb
  cp "$work/$deb" "dist/$deb"
  echo "dist/$deb"
done
