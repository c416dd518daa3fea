#!/bin/sh
# SPDX-License-Identifier: MIT
# wine-run.sh [--deps DIR] PROGRAM.exe [ARGS...] -- runs a Windows program of
# ours under Wine, in a private Wine prefix (DIR/wine, made once with
# wineboot), with the DLLs of DIR/prefix/bin on Wine's search path. DIR is
# the folder tools/windows/build-deps.sh fills (build/windows-deps by
# default). The program's exit code is this script's.
set -e
here=$(cd "$(dirname "$0")" && pwd)
deps=${PLUVIOTA_WINDOWS_DEPS:-$here/../../build/windows-deps}
if [ "$1" = "--deps" ]; then
  deps=$2
  shift 2
fi
[ $# -ge 1 ] || { echo "usage: $0 [--deps DIR] PROGRAM.exe [ARGS...]" >&2; exit 2; }
deps=$(cd "$deps" && pwd)

export WINEPREFIX=${WINEPREFIX:-$deps/wine}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEARCH=win64
# No Mono or Gecko: they would be offered for download at the first start.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
export WINEPATH="$deps/prefix/bin${WINEPATH:+;$WINEPATH}"

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  # Several tests may start at once: one of them makes the prefix.
  (
    flock 9
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      wineboot -i >/dev/null 2>&1 || true
      wineserver -w
      [ -f "$WINEPREFIX/system.reg" ] || { echo "wine-run: wineboot made no prefix in $WINEPREFIX" >&2; exit 1; }
    fi
  ) 9>"$WINEPREFIX.lock"
fi
exec wine "$@"
