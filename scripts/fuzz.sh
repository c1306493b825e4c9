#!/usr/bin/env bash
# Builds the record reader's libFuzzer target with clang and runs it on the
# seed corpus: scripts/fuzz.sh [SECONDS [OUTDIR]] (default 20 s in build-fuzz;
# run longer by hand). Ends with a verdict line.
set -euo pipefail
shopt -s inherit_errexit
cd "$(dirname "$0")/.."
seconds=${1:-20}
out=${2:-build-fuzz}
scripts/install-deps.sh test >/dev/null
mkdir -p "$out/corpus"
clang++ -std=c++17 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -I. \
  tests/fuzz/record_reader_fuzz.cpp record/record_reader.cpp record/frame_index.cpp record/record_file.cpp platform/files.cpp platform/positioned_file.cpp -o "$out/record_reader_fuzz"
cp tests/fuzz/corpus/* "$out/corpus/"
if "$out/record_reader_fuzz" -max_total_time="$seconds" -max_len=200000 -timeout=10 \
     -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$out/" "$out/corpus" >"$out/fuzz.log" 2>&1; then
  tail -n 12 "$out/fuzz.log"
  echo "fuzz: no fault in $seconds s ($(grep -o 'stat::number_of_executed_units: *[0-9]*' "$out/fuzz.log" | grep -o '[0-9]*$') inputs)"
else
  tail -n 40 "$out/fuzz.log"
  echo "fuzz: FAULT found; the input is in $out (see crash-*)"
  exit 1
fi
