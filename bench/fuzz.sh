#!/usr/bin/env bash
# A longer fuzzing run of the request parser and the received-name clean-up than the one
# the tests make. Usage: bench/fuzz.sh [seconds] (default 600). Needs a build in build/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
corpus=build/tests/fuzz/corpus
mkdir -p "$corpus"
ASAN_OPTIONS=detect_leaks=0 build/tests/fuzz/fuzz_request -max_total_time="$seconds" -timeout=10 \
  -rss_limit_mb=2048 -print_final_stats=1 "$corpus" tests/fuzz/corpus
