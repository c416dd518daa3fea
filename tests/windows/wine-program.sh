#!/bin/sh
# SPDX-License-Identifier: MIT
# wine-program.sh PROGRAM.exe [ARGS...] -- runs a program of the Windows build
# under Wine (tools/windows/wine-run.sh, library folder $WINDOWS_DEPS), so
# that the test scripts written for a program path take a Windows one. The
# program is named by the link's own name: a link pluviota-replay ->
# wine-program.sh next to pluviota-replay.exe runs that .exe.
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
self=$0
if [ -n "$WINE_PROGRAM" ]; then
  exe=$WINE_PROGRAM
else
  exe=$1
  shift
fi
exec "$repo/tools/windows/wine-run.sh" --deps "${WINDOWS_DEPS:-$repo/build/windows-deps}" "$exe" "$@"
