#!/usr/bin/env bash
# Builds ovrix and runs every test: the check that the core's includes run
# downward, the freestanding check of the core's objects for both machines,
# the normal build,
# the Release build (-O3, warnings as errors),
# AddressSanitizer with UndefinedBehaviorSanitizer, the concurrency tests
# under ThreadSanitizer, a minute of each fuzzer, and the real module of
# both machines, AArch64 and x86-64, built for each kernel and booted in
# qemu (README: Kernels).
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
echo "== core objects: freestanding x86-64 check (with objtool)"
bash scripts/check-core-objects.sh --arch x86_64

echo "== normal build"
build default
ctest --preset default -j "$jobs"

echo "== Release build (-O3, as a plain cmake build makes it; warnings are errors)"
build release
ctest --preset release -j "$jobs"

echo "== the installed package: the C example and check built against it in a new prefix"
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install build/release --prefix "$prefix" >/dev/null
cmake -S examples -B "$prefix/examples-build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$prefix/examples-build" -j "$jobs" >/dev/null
"$prefix/examples-build/installed_check"
"$prefix/examples-build/installed_check_static"
# With pkg-config alone, as a Makefile outside the tree builds it.
cc -std=c11 -Wall -Wextra -Werror -Wpedantic examples/installed_check.c -o "$prefix/check-pkg-config" \
  $(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs ovrix)
LD_LIBRARY_PATH="$prefix/lib" "$prefix/check-pkg-config"

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
build asan
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --preset asan -j "$jobs"

echo "== ThreadSanitizer (concurrency tests)"
build tsan
TSAN_OPTIONS=halt_on_error=1 ctest --preset tsan -j "$jobs"

echo "== ring, capture file and filter fuzzers (libFuzzer, clang): 60 seconds each from their seed corpora"
JOBS=$jobs bash fuzz/run.sh 60

# The kernels of each architecture: Debian's generic 6.1 (no --kernel), then
# those of scripts/kernel/kernels.sh (6.1 cloud and rt, 6.12, the debug
# kernel). Fetched and built once per machine (outside the clone); a Debian
# kernel apt does not offer is left out with a note; a module that fails to
# build, or a debug kernel that does, fails the run.
kernel_tests() { # ARCH all|some: builds for every kernel and boots each
  # (all), or only the generic 6.1, the debug kernel and 6.12 (some)
  local arch="$1" which="$2" k
  mapfile -t kernels < <(bash scripts/kernel/kernels.sh --arch "$arch")
  echo "== the real module: ovrix.ko for $arch built for each kernel"
  bash scripts/kernel/build-module.sh --arch "$arch" >/dev/null
  built=(generic)
  for k in "${kernels[@]}"; do
    if ! bash scripts/kernel/setup.sh --arch "$arch" --kernel "$k" >/dev/null; then
      [[ "$k" != debug ]] || { echo "error: the $arch debug kernel could not be built"; exit 1; }
      echo "note: kernel $k could not be fetched; the module is not built for it"
      continue
    fi
    bash scripts/kernel/build-module.sh --arch "$arch" --kernel "$k" >/dev/null
    built+=("$k")
  done
  echo "module built for ($arch): ${built[*]}"

  # Booted, each with the whole VM suite: generic 6.1 and the debug kernel
  # (lockdep, KASAN, might-sleep and RCU checks: any report in the kernel
  # log fails the run) first, then the others.
  boot=(generic debug)
  for k in "${kernels[@]}"; do
    [[ "$k" == debug ]] && continue
    [[ "$which" == all || "$k" == 6.12.* ]] && boot+=("$k")
  done
  for k in "${boot[@]}"; do
    case " ${built[*]} " in *" $k "*) ;; *) continue ;; esac
    echo "== the real module booted in qemu on $arch kernel $k"
    if [[ "$k" == generic ]]; then
      bash scripts/kernel/run-vm.sh --arch "$arch" --quiet
    else
      bash scripts/kernel/run-vm.sh --arch "$arch" --kernel "$k" --quiet
    fi
  done
}

# AArch64: every kernel built is booted. x86-64: the module is built for
# every kernel, and booted on the generic 6.1, 6.12 and the debug kernel
# (its cloud and rt flavours are built only: README, "Kernels").
kernel_tests aarch64 all
kernel_tests x86_64 some
