#!/usr/bin/env bash
# Builds the ring fuzzer and the capture file fuzzer with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) in build/fuzz and runs it for SECONDS (default
# 60) from the seed corpus in fuzz/corpus (written by fuzz/make_corpus.py);
# then the filter fuzzer as long from fuzz/filter_corpus.
# New inputs it finds go to build/fuzz/corpus, not into the tree; a crash
# leaves its input in build/fuzz/artifacts/ and fails the run.
#
#   bash fuzz/run.sh [SECONDS]
#   build/fuzz/fuzz/ovrix_ring_fuzzer build/fuzz/artifacts/crash-...   # replay
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
jobs=${JOBS:-$(nproc)}
build=build/fuzz

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DOVRIX_FUZZ=ON -DOVRIX_WITH_SIM=OFF -DOVRIX_WERROR=ON -DOVRIX_SANITIZE=address,undefined >/dev/null
cmake --build "$build" -j "$jobs" --target ovrix_ring_fuzzer

mkdir -p "$build/corpus" "$build/artifacts"
log=$build/fuzz.log
# libFuzzer reports every new input: the whole log stays in $log, the
# terminal gets its closing statistics, or its last lines after a crash.
if ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  "$build/fuzz/ovrix_ring_fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$build/artifacts/" "$build/corpus" fuzz/corpus >"$log" 2>&1; then
  grep -E '^(Done|stat::)' "$log"
else
  status=$?
  tail -n 80 "$log"
  echo "fuzz: the ring fuzzer failed (exit $status); its input is in $build/artifacts/, the whole log in $log" >&2
  exit "$status"
fi

# The capture file fuzzer (the reader and the C API's file path), for as
# long, from the seeds in fuzz/corpus-capture.
cmake --build "$build" -j "$jobs" --target ovrix_capture_file_fuzzer
mkdir -p "$build/corpus-capture"
log=$build/fuzz-capture.log
if ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  "$build/fuzz/ovrix_capture_file_fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$build/artifacts/" "$build/corpus-capture" fuzz/corpus-capture >"$log" 2>&1; then
  grep -E '^(Done|stat::)' "$log"
else
  status=$?
  tail -n 80 "$log"
  echo "fuzz: the capture file fuzzer failed (exit $status); its input is in $build/artifacts/, the whole log in $log" >&2
  exit "$status"
fi

# The filter fuzzer: --filter expressions, one a line, for as long, from the
# seeds in fuzz/filter_corpus.
cmake --build "$build" -j "$jobs" --target ovrix_filter_fuzzer
mkdir -p "$build/filter_corpus"
log=$build/fuzz-filter.log
if ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  "$build/fuzz/ovrix_filter_fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=512 \
  -print_final_stats=1 -artifact_prefix="$build/artifacts/" "$build/filter_corpus" fuzz/filter_corpus >"$log" 2>&1; then
  grep -E '^(Done|stat::)' "$log"
else
  status=$?
  tail -n 80 "$log"
  echo "fuzz: the filter fuzzer failed (exit $status); its input is in $build/artifacts/, the whole log in $log" >&2
  exit "$status"
fi
