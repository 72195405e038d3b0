#!/usr/bin/env bash
# Builds the ovrix program for the VM: AArch64, statically linked, without
# the kernel model (OVRIX_WITH_SIM=OFF: the schema tables, the consumer
# library and the consumer's commands, dump and vm), with
# cmake/aarch64-linux-gnu.cmake, into its own build directory under out/.
# Installs the cross compilers and the header-only libraries it needs first.
#
#   scripts/kernel/build-ovrix.sh            # out/ovrix-aarch64/ovrix
#
# Everything goes to stderr except the path of the program, printed last on
# stdout.
set -euo pipefail
exec 3>&1 1>&2
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

# g++-aarch64-linux-gnu brings libstdc++ for arm64 (libstdc++-12-dev-arm64-cross)
# and libc6-dev-arm64-cross, both with the static libraries.
ensure_pkgs g++-aarch64-linux-gnu binutils-aarch64-linux-gnu libc6-dev-arm64-cross \
	cmake ninja-build nlohmann-json3-dev libcli11-dev libxxhash-dev

BUILD="${OVRIX_OVRIX_BUILD:-$OVRIX_OUT/ovrix-aarch64}"
start=$(date +%s.%N)
# -O2, the optimisation the module is built with; warnings are errors, as in
# the presets.
# -s: no symbols, a smaller initramfs.
if [[ ! -f "$BUILD/build.ninja" || "${BASH_SOURCE[0]}" -nt "$BUILD/build.ninja" ]]; then
	log "configuring $BUILD"
	cmake -S "$OVRIX_ROOT" -B "$BUILD" -G Ninja \
		-DCMAKE_TOOLCHAIN_FILE="$OVRIX_ROOT/cmake/aarch64-linux-gnu.cmake" \
		-DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_EXE_LINKER_FLAGS_RELEASE=-s \
		-DOVRIX_WITH_SIM=OFF -DOVRIX_BUILD_BENCH=OFF -DOVRIX_WERROR=ON >/dev/null
fi
cmake --build "$BUILD" --target ovrix -j "$(nproc)" | { grep -v -e '^ninja: no work to do' -e 'Re-checking globbed directories' || true; }
BIN="$BUILD/ovrix"
[[ -x "$BIN" ]] || die "no $BIN"

# Check what the VM needs: an AArch64 program that needs no loader.
info="$(aarch64-linux-gnu-readelf -h -l "$BIN")"
grep -q 'Machine: *AArch64' <<<"$info" || die "$BIN is not an AArch64 program"
grep -q 'Requesting program interpreter' <<<"$info" && die "$BIN is dynamically linked"
log "$BIN: AArch64, static, $(du -h "$BIN" | cut -f1), built in $(printf '%.1f' "$(echo "$(date +%s.%N) - $start" | bc)") s"
echo "$BIN" >&3
