#!/usr/bin/env bash
# Builds ovrix and runs every test: the check that the core's includes run
# downward, the freestanding check of the core's objects, the normal build,
# the Release build (-O3, warnings as errors),
# AddressSanitizer with UndefinedBehaviorSanitizer, the concurrency tests
# under ThreadSanitizer, a minute of the ring fuzzer, and the real module in
# qemu.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
jobs=$(nproc)

build() {
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1" -j "$jobs"
}

echo "== core includes: downward only"
bash scripts/check-includes.sh

echo "== core objects: freestanding AArch64 check"
bash scripts/check-core-objects.sh

echo "== normal build"
build default
ctest --preset default -j "$jobs"

echo "== Release build (-O3, as a plain cmake build makes it; warnings are errors)"
build release
ctest --preset release -j "$jobs"

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
build asan
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --preset asan -j "$jobs"

echo "== ThreadSanitizer (concurrency tests)"
build tsan
TSAN_OPTIONS=halt_on_error=1 ctest --preset tsan -j "$jobs"

echo "== ring fuzzer (libFuzzer, clang): 60 seconds from the seed corpus"
JOBS=$jobs bash fuzz/run.sh 60

echo "== the real module: ovrix.ko for AArch64, booted in qemu"
bash scripts/kernel/run-vm.sh --quiet
