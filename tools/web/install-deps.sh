#!/bin/sh
# SPDX-License-Identifier: MIT
# install-deps.sh -- what the browser build needs, installed only when missing:
# the WebAssembly compiler, a browser for the page tests, the tools that fetch
# and unpack Debian's source packages (with a deb-src entry for them), Pillow
# for the page's icons (stage_page.py), and the test driver from npm
# (tools/web/node_modules, pinned by package-lock.json).
set -e
here=$(cd "$(dirname "$0")" && pwd)
if [ "$(id -u)" = 0 ]; then sudo=""; else sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

packages="emscripten chromium dpkg-dev autotools-dev python3 python3-fonttools python3-pil xz-utils gzip brotli"
# Node.js may come from another package than Debian's (any node >= 18 will do).
command -v node >/dev/null 2>&1 || packages="$packages nodejs"
command -v npm >/dev/null 2>&1 || packages="$packages npm"

# Source packages need a deb-src entry. Every script of this project that
# needs one writes it to the same file, and only when no entry exists yet, so
# the entry is never there twice.
srclist=/etc/apt/sources.list.d/pluviota-deb-src.sources
have_src() {
  grep -qs '^[[:space:]]*deb-src[[:space:]]' /etc/apt/sources.list /etc/apt/sources.list.d/*.list && return 0
  grep -qsi '^[[:space:]]*Types:.*deb-src' /etc/apt/sources.list.d/*.sources && return 0
  return 1
}
# Debian's binary entries, whichever form they take, as deb-src stanzas: the
# same mirror and suites, so the sources match the native libraries' versions.
src_stanzas() {
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk 'BEGIN { RS = ""; FS = "\n" }
         /(^|\n)Types:[^\n]*(^|[ \t])deb([ \t]|$|\n)/ && /URIs:[^\n]*debian/ {
           for (i = 1; i <= NF; i++) {
             if ($i ~ /^#/) continue
             if ($i ~ /^Types:/) print "Types: deb-src"; else print $i
           }
           print ""
         }' "$f"
  done
  grep -hs '^[[:space:]]*deb[[:space:]].*debian' /etc/apt/sources.list /etc/apt/sources.list.d/*.list |
    awk '{ key = ""; i = 2
           if ($2 ~ /^\[/) { for (; i <= NF; i++) { if ($i ~ /signed-by=/) { key = $i; sub(/.*signed-by=/, "", key); sub(/\]$/, "", key) }
                                                  if ($i ~ /\]$/) { i++; break } } }
           print "Types: deb-src"; print "URIs: " $i; print "Suites: " $(i + 1)
           comps = ""; for (j = i + 2; j <= NF; j++) comps = comps " " $j
           print "Components:" comps
           if (key != "") print "Signed-By: " key
           print "" }'
}
if ! have_src; then
  stanzas=$(src_stanzas)
  if [ -z "$stanzas" ]; then
    stanzas="Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg"
  fi
  echo "Adding deb-src entries in $srclist"
  printf '# Debian source packages for the ports of PLUVIOTA (tools/web, tools/windows).\n%s\n' "$stanzas" |
    $sudo tee "$srclist" >/dev/null
  $sudo apt-get -o DPkg::Lock::Timeout=600 update -q
fi

"$here/../apt-install.sh" $packages

# The test driver: npm ci installs exactly what the lock file pins, and only
# when the lock file is newer than what was installed.
stamp="$here/node_modules/.package-lock.json"
if [ ! -f "$stamp" ] || [ "$here/package-lock.json" -nt "$stamp" ]; then
  (cd "$here" && npm ci --no-audit --no-fund --loglevel=error)
fi
