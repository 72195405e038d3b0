#!/usr/bin/env bash
# Builds the fuzzers with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) in build/fuzz and runs each for SECONDS
# (default 60): the ring fuzzer from fuzz/corpus (written by
# fuzz/make_corpus.py), the capture file fuzzer from fuzz/corpus-capture and
# the filter fuzzer from fuzz/filter_corpus. New inputs they find go under
# build/fuzz/, not into the tree; a crash leaves its input in
# build/fuzz/artifacts/ and fails the run.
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
# fuzz NAME WHAT CORPUS [OPTION...]: builds ovrix_NAME_fuzzer and runs it for
# $seconds from the seeds in fuzz/CORPUS (new inputs go to $build/CORPUS).
# libFuzzer reports every new input: the whole log stays in
# $build/fuzz-NAME.log, the terminal gets its closing statistics, or its last
# lines after a crash.
fuzz() {
  local name="$1" what="$2" corpus="$3" status
  shift 3
  cmake --build "$build" -j "$jobs" --target "ovrix_${name}_fuzzer"
  mkdir -p "$build/$corpus" "$build/artifacts"
  local log="$build/fuzz-$name.log"
  if ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$build/fuzz/ovrix_${name}_fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 "$@" \
    -print_final_stats=1 -artifact_prefix="$build/artifacts/" "$build/$corpus" "fuzz/$corpus" >"$log" 2>&1; then
    grep -E '^(Done|stat::)' "$log"
  else
    status=$?
    tail -n 80 "$log"
    echo "fuzz: the $what fuzzer failed (exit $status); its input is in $build/artifacts/, the whole log in $log" >&2
    exit "$status"
  fi
}

# The ring fuzzer; the capture file fuzzer (the reader and the C API's file
# path); the filter fuzzer (--filter expressions, one a line).
fuzz ring ring corpus
fuzz capture_file "capture file" corpus-capture
fuzz filter filter filter_corpus -max_len=512
