#!/bin/sh
# SPDX-License-Identifier: MIT
# fuzz.sh -- builds the fuzz targets of tests/fuzz with clang's libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer, and fuzzes each for a
# bounded time from a copy of its corpus; fails on any finding.
#   tools/fuzz.sh [-j PARALLEL] [-b BUILD] SECONDS [TARGET...]
# Without TARGETs, every target. PARALLEL targets run at once (default 1).
# A crashing input is saved in BUILD/fuzz-runs/TARGET/ (the path is printed);
# once its fault is fixed, copy it into tests/fuzz/corpus/TARGET/ so that
# every build replays it. New inputs the fuzzer finds stay in the copy of
# the corpus (BUILD/fuzz-runs/TARGET/corpus): tools/fuzz.sh does not write
# into the source tree.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
parallel=1
build="$here/build/fuzz"
while getopts j:b: option; do
  case $option in
    j) parallel=$OPTARG ;;
    b) build=$OPTARG ;;
    *) echo "usage: $0 [-j PARALLEL] [-b BUILD] SECONDS [TARGET...]" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ $# -ge 1 ] || { echo "usage: $0 [-j PARALLEL] [-b BUILD] SECONDS [TARGET...]" >&2; exit 2; }
seconds=$1
shift
case $seconds in
  ''|*[!0-9]*) echo "$0: SECONDS must be a whole number, not '$seconds'" >&2; exit 2 ;;
esac
command -v clang++ >/dev/null || { echo "$0: clang++ not found (tools/install-deps.sh --test installs it)" >&2; exit 2; }

runs="$build/fuzz-runs"

# One target: its own folder, a fresh copy of the corpus, its log.
one() {
  target=$1
  program="$build/tests/fuzz/${target}_fuzz"
  dir="$runs/$target"
  [ -x "$program" ] || { echo "$target: no fuzz target $program" >&2; return 1; }
  rm -rf "$dir" && mkdir -p "$dir/corpus"
  cp "$here/tests/fuzz/corpus/$target"/* "$dir/corpus/"
  # Leaks of the libraries' start-up are suppressed as in the test suite.
  if LSAN_OPTIONS="suppressions=$here/tests/lsan.supp:print_suppressions=0" \
     UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
     "$program" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -max_len=65536 \
       -print_final_stats=1 -artifact_prefix="$dir/" "$dir/corpus" >"$dir/log" 2>&1; then
    echo "=== $target: no finding in $seconds s"
    grep -E '^stat::(number_of_executed_units|average_exec_per_sec|new_units_added|peak_rss_mb)' "$dir/log" || true
    grep -E '^#[0-9]+.*DONE' "$dir/log" | tail -1 || true
    return 0
  fi
  echo "=== $target: FOUND A FAULT"
  tail -n 60 "$dir/log"
  for artifact in "$dir"/crash-* "$dir"/leak-* "$dir"/timeout-* "$dir"/oom-* "$dir"/slow-unit-*; do
    [ -e "$artifact" ] && echo "$target: the input is saved in $artifact"
  done
  return 1
}

# Each target run by this script again (FUZZ_ONE), once the build is done.
if [ "${FUZZ_ONE:-}" ]; then
  one "$FUZZ_ONE"
  exit
fi

CC=clang CXX=clang++ cmake -S "$here" -B "$build" -DPLUVIOTA_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target fuzz-targets
if [ $# -eq 0 ]; then
  set -- $(ls "$here/tests/fuzz/corpus")
fi
mkdir -p "$runs"

# The targets PARALLEL at a time; each prints its summary when it ends.
failed=0
printf '%s\n' "$@" | xargs -P "$parallel" -I{} env FUZZ_ONE={} "$0" -b "$build" "$seconds" \
  || failed=1
if [ $failed -ne 0 ]; then
  echo "fuzz: a target found a fault (see above)" >&2
  exit 1
fi
echo "fuzz: $# targets, $seconds s each, no finding"
