#!/bin/sh
# SPDX-License-Identifier: MIT
# install-deps.sh -- installs what the Windows cross build needs, only when
# something is missing: the mingw-w64 toolchain, the tools that build the
# libraries from Debian's source packages, Wine to run the result, Pillow
# for the icon (make_icon.py), and a deb-src entry so that `apt-get source`
# can fetch those sources.
set -e

packages="g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev libz-mingw-w64-dev nasm wine wine64 xvfb xauth
dpkg-dev python3 python3-pil cmake make pkg-config googletest fonts-ipafont-gothic libsdl2-dev libsdl2-image-dev libsdl2-mixer-dev"

if [ "$(id -u)" = 0 ]; then sudo=""; else sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
need_update=""

# True when apt already has a source-package entry, in either format.
has_deb_src() {
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] && grep -Eq '^[[:space:]]*deb-src[[:space:]]' "$f" && return 0
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && awk '
      BEGIN { enabled = 1 }
      /^[[:space:]]*$/ { if (src && enabled) found = 1; src = 0; enabled = 1; next }
      tolower($1) == "types:" { for (i = 2; i <= NF; i++) if ($i == "deb-src") src = 1 }
      tolower($1) == "enabled:" { enabled = (tolower($2) != "no") }
      END { if (src && enabled) found = 1; exit found ? 0 : 1 }' "$f" && return 0
  done
  return 1
}

# Source entries for the same mirrors and bookworm suites the binary entries
# use, so that the sources fetched are those of the packages installed.
deb_src_entries() {
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk '
      function flush(  i, n, s, keep) {
        if (deb && enabled && uris != "") {
          n = split(suites, s, " ")
          keep = ""
          for (i = 1; i <= n; i++)
            if (s[i] ~ /^bookworm(-updates|-security|\/updates)?$/) keep = keep " " s[i]
          if (keep != "") {
            printf "Types: deb-src\nURIs: %s\nSuites:%s\nComponents: %s\n", uris, keep, comps
            if (signed != "") printf "Signed-By: %s\n", signed
            printf "\n"
          }
        }
        deb = 0; enabled = 1; uris = ""; suites = ""; comps = ""; signed = ""
      }
      BEGIN { enabled = 1 }
      /^[[:space:]]*#/ { next }
      /^[[:space:]]*$/ { flush(); next }
      {
        key = tolower($1); $1 = ""; sub(/^ +/, "")
        if (key == "types:") { n = split($0, t, " "); for (i = 1; i <= n; i++) if (t[i] == "deb") deb = 1 }
        else if (key == "uris:") uris = $0
        else if (key == "suites:") suites = $0
        else if (key == "components:") comps = $0
        else if (key == "signed-by:") signed = $0
        else if (key == "enabled:") enabled = (tolower($0) != "no")
      }
      END { flush() }' "$f"
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    # One-line entries: "deb [options] URI suite components".
    awk '
      $1 == "deb" {
        i = 2; opts = ""
        if ($2 ~ /^\[/) { while (i <= NF && $i !~ /\]$/) { opts = opts $i " "; i++ } opts = opts $i; i++ }
        uri = $i; suite = $(i + 1); comps = ""
        for (j = i + 2; j <= NF; j++) comps = comps (comps == "" ? "" : " ") $j
        if (suite ~ /^bookworm(-updates|-security|\/updates)?$/) {
          signed = ""
          if (match(opts, /signed-by=[^] ]+/)) signed = substr(opts, RSTART + 10, RLENGTH - 10)
          printf "Types: deb-src\nURIs: %s\nSuites: %s\nComponents: %s\n", uri, suite, comps
          if (signed != "") printf "Signed-By: %s\n", signed
          printf "\n"
        }
      }' "$f"
  done
}

if ! has_deb_src; then
  entries=$(deb_src_entries)
  if [ -z "$entries" ]; then
    echo "install-deps: no bookworm entry in apt's sources to take a deb-src entry from" >&2
    exit 1
  fi
  echo "Adding /etc/apt/sources.list.d/pluviota-deb-src.sources"
  printf '# Source packages for the Windows build of PLUVIOTA (tools/windows).\n%s\n' "$entries" |
    $sudo tee /etc/apt/sources.list.d/pluviota-deb-src.sources >/dev/null
  $sudo chmod 644 /etc/apt/sources.list.d/pluviota-deb-src.sources
  need_update=1
fi

missing=""
for p in $packages; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
[ -n "$missing" ] && need_update=1
[ -z "$need_update" ] && exit 0
$sudo apt-get update -q
[ -z "$missing" ] && exit 0
echo "Installing:$missing"
$sudo apt-get install -y -q --no-install-recommends $missing
