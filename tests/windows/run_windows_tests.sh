#!/bin/sh
# SPDX-License-Identifier: MIT
# run_windows_tests.sh LINUX_BUILD WINDOWS_BUILD ZIP -- the Windows build's
# tests under Wine (make windows-test):
#   1. the unit tests (CTest, Wine as the cross-compiling emulator)
#   2. the model replay tests with pluviota-replay.exe
#   3. the damaged-asset tests with pluviota-replay.exe
#   4. the replay tests' traces and pictures byte for byte against the Linux
#      build's replay driver (built here into LINUX_BUILD); CI compares every
#      key script and one random session of the model tests,
#      WINDOWS_COMPARE=full all six (about 13 minutes more under Wine)
#   5. the real window under Xvfb, the game run from the zip unpacked into
#      a folder with spaces and Japanese in its name
#   6. --version, --help and a wrong argument answered in the console the
#      game was started from, and in a file when redirected
#   7. the records and replays kept as the Linux build keeps them, byte for
#      byte, and each build's replays verified by the other
#   8. rounds shared through the Windows libcurl with the Linux records
#      server on the loopback (tests/windows/sharing_test.py)
# WINDOWS_DEPS names the folder of the Windows libraries and Wine prefixes;
# RECORDS_SERVER the Linux pluviota-records (make records builds it).
# Every part runs; the exit code is 1 when any failed.
set -u
[ $# -eq 3 ] || { echo "usage: $0 LINUX_BUILD WINDOWS_BUILD ZIP" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
mkdir -p "$1"
linux=$(cd "$1" && pwd)
win=$(cd "$2" && pwd)
zip=$(cd "$(dirname "$3")" && pwd)/$(basename "$3")
export WINDOWS_DEPS=${WINDOWS_DEPS:-$repo/build/windows-deps}
records_server=${RECORDS_SERVER:-$repo/build/pluviota-records}
py=/usr/bin/python3
failed=""

part() {
  name=$1
  shift
  echo "=== $name"
  start=$(date +%s)
  if "$@"; then
    echo "=== $name: passed in $(($(date +%s) - start)) s"
  else
    echo "=== $name: FAILED (exit code $?) after $(($(date +%s) - start)) s"
    failed="$failed $name"
  fi
}

# Parts that may run side by side: each one's output in a log of its own,
# shown whole when it ends.
logs=$(mktemp -d)
pids=""
background() {
  name=$1
  shift
  ( "$@" >"$logs/$name.log" 2>&1; echo $? >"$logs/$name.rc" ) &
  pids="$pids $name"
}
collect() {
  wait
  for name in $pids; do
    echo "=== $name"
    cat "$logs/$name.log"
    code=$(cat "$logs/$name.rc" 2>/dev/null || echo 1)
    if [ "$code" = 0 ]; then echo "=== $name: passed"; else echo "=== $name: FAILED (exit code $code)"; failed="$failed $name"; fi
  done
  pids=""
}

# The Linux replay driver, the reference the Windows one is compared with.
tools/install-deps.sh >/dev/null || exit 1
cmake -S "$repo" -B "$linux" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null || exit 1
cmake --build "$linux" -j "${JOBS:-2}" --target pluviota-replay >/dev/null || exit 1

# The test scripts take a program path: a stand-in that runs the .exe under Wine.
bin=$win/test-bin
mkdir -p "$bin"
printf '#!/bin/sh\nWINE_PROGRAM="%s" exec "%s" "$@"\n' "$win/pluviota-replay.exe" "$here/wine-program.sh" \
  >"$bin/pluviota-replay"
chmod +x "$bin/pluviota-replay"

cd "$repo" || exit 1
part unit sh -c "cd '$win' && ctest --output-on-failure --no-tests=error -j 2 --timeout 600"
# The whole-game parts are Wine processes one after another, each on one
# core: two side by side on two cores, as the Linux suite runs its groups.
background replay-model-sessions "$py" tests/replay/run_replay_tests.py "$bin/pluviota-replay" --group sessions
background damaged-assets "$py" tests/damage/test_damaged_assets.py "$repo" "$bin/pluviota-replay"
collect
if [ "${WINDOWS_COMPARE:-quick}" = full ]; then compare=""; else compare=--quick; fi
background replay-model-random-cli "$py" tests/replay/run_replay_tests.py "$bin/pluviota-replay" \
  --group random --group cli
background same-as-linux "$py" tests/replay/compare_builds.py "$linux/pluviota-replay" "$bin/pluviota-replay" \
  $compare
collect
rm -rf "$logs"
part records "$py" tests/faults/records_other_build.py "$bin/pluviota-replay" "$linux/pluviota-replay" "$repo" --windows-paths
part sharing "$py" tests/windows/sharing_test.py "$bin/pluviota-replay" "$records_server" "$repo"

# The zip as a player unpacks it: anywhere, under any name.
unpacked=$(mktemp -d)
folder="$unpacked/ゲーム フォルダ"
mkdir -p "$folder"
"$py" -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$zip" "$folder"
game=$(ls "$folder"/*/pluviota.exe)
part window "$py" tests/windows/window_test.py "$game" "$linux/pluviota-replay" "$repo"
part console "$py" tests/windows/console_test.py "$game" "$win/tests/windows/pluviota-console-parent.exe" "$repo"
rm -rf "$unpacked"

if [ -n "$failed" ]; then
  echo "Windows tests FAILED:$failed"
  exit 1
fi
echo "Windows tests: all passed"
