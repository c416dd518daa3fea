#!/bin/sh
# SPDX-License-Identifier: MIT
# same_zip_test.sh DEPS ZIP EPOCH -- the Windows zip does not depend on the
# folder it was built in: the tree as it stands (committed or not) is
# copied to a folder of another name and length, the game alone is built
# and packed there with the same libraries (DEPS) and time stamp (EPOCH),
# and the zip must equal ZIP byte for byte. On a difference the entries
# that differ are named, and for the program the sections that differ.
set -eu
[ $# -eq 3 ] || { echo "usage: $0 DEPS ZIP EPOCH" >&2; exit 2; }
deps=$1 epoch=$3
zip=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
[ -f "$zip" ] || { echo "same-zip: no zip $zip (make windows first)" >&2; exit 2; }

tmp=$(mktemp -d "${TMPDIR:-/tmp}/pluviota-same-zip.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
copy=$tmp/a-folder-of-another-length/pluviota-elsewhere
mkdir -p "$copy"
# Tracked files and new ones not ignored; build/ and dist/ stay behind.
(cd "$repo" && git ls-files -z --cached --others --exclude-standard) |
  (cd "$repo" && xargs -0 sh -c 'for f; do [ -f "$f" ] && printf "%s\0" "$f"; done' sh) |
  (cd "$repo" && xargs -0 cp --parents -t "$copy")

echo "same-zip: building the game in $copy"
if ! make -C "$copy" --no-print-directory windows WINDOWS_DEPS="$deps" WINDOWS_TARGETS=pluviota \
     SOURCE_DATE_EPOCH="$epoch" >"$tmp/build.log" 2>&1; then
  tail -n 30 "$tmp/build.log"
  echo "same-zip: FAILED: the copy did not build"
  exit 1
fi
other=$(ls "$copy"/dist/*.zip)
if cmp -s "$zip" "$other"; then
  echo "same-zip: passed: $(basename "$zip") is the same built in $copy ($(wc -c <"$zip") bytes)"
  exit 0
fi
/usr/bin/python3 - "$zip" "$other" <<'PY'
import subprocess, sys, tempfile, zipfile
a, b = (zipfile.ZipFile(p) for p in sys.argv[1:3])
names = sorted(set(a.namelist()) | set(b.namelist()))
for name in names:
    if name not in a.namelist() or name not in b.namelist():
        print("same-zip: only in one zip: " + name)
        continue
    x, y = a.read(name), b.read(name)
    if x == y:
        continue
    print("same-zip: %s differs (%d and %d bytes, %d bytes differ)"
          % (name, len(x), len(y), sum(1 for i, j in zip(x, y) if i != j) + abs(len(x) - len(y))))
    if name.endswith(".exe"):
        with tempfile.NamedTemporaryFile(suffix=".exe") as fa, tempfile.NamedTemporaryFile(suffix=".exe") as fb:
            fa.write(x), fa.flush(), fb.write(y), fb.flush()
            heads = [subprocess.run(["x86_64-w64-mingw32-objdump", "-h", "-p", f.name], capture_output=True,
                                    text=True).stdout.splitlines()[2:] for f in (fa, fb)]
            for la, lb in zip(*heads):
                if la != lb:
                    print("  - " + la.strip() + "\n  + " + lb.strip())
PY
echo "same-zip: FAILED: the zip built in another folder differs"
exit 1
