#!/bin/sh
# SPDX-License-Identifier: MIT
# run_fuzz.sh -- builds the key-script fuzz target with clang's libFuzzer and
# runs it for a bounded time. Usage: run_fuzz.sh SOURCE_DIR WORK_DIR SECONDS
set -e
src="$1"; work="$2"; seconds="${3:-20}"
mkdir -p "$work/corpus"
cp "$src"/tests/fuzz/corpus/* "$work/corpus/"
clang++ -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$src/src" "$src/tests/fuzz/key_script_fuzz.cpp" "$src/src/replay/key_script.cpp" -o "$work/key_script_fuzz"
"$work/key_script_fuzz" -max_total_time="$seconds" -max_len=4096 -timeout=5 -rss_limit_mb=1024 \
  -print_final_stats=1 "$work/corpus"
