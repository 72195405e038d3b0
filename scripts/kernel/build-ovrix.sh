#!/usr/bin/env bash
# Builds the ovrix program for the VM: AArch64 (or x86-64, with --arch
# x86_64), statically linked, without the kernel model (OVRIX_WITH_SIM=OFF:
# the schema tables, the consumer library and the consumer's commands, dump
# and vm), with cmake/aarch64-linux-gnu.cmake (cmake/x86_64-linux-gnu.cmake:
# the host's own compilers), into its own build directory under out/.
# Installs the compilers and the header-only libraries it needs first.
#
#   scripts/kernel/build-ovrix.sh                  # out/ovrix-aarch64/ovrix
#   scripts/kernel/build-ovrix.sh --arch x86_64    # out/ovrix-x86_64/ovrix
#
# OVRIX_ARCH=x86_64 means --arch x86_64; OVRIX_OVRIX_BUILD moves AArch64's
# build directory; OVRIX_JOBS sets the parallelism (default: every CPU). Everything goes to stderr except the path of the program,
# printed last on stdout.
set -euo pipefail
exec 3>&1 1>&2
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

while [[ $# -gt 0 ]]; do
	case "$1" in
	--arch) select_arch "$2"; shift 2 ;;
	*) die "unknown argument: $1 (usage: build-ovrix.sh [--arch aarch64|x86_64])" ;;
	esac
done

case "$OVRIX_ARCH" in
aarch64)
	# g++-aarch64-linux-gnu brings libstdc++ for arm64 (libstdc++-12-dev-arm64-cross)
	# and libc6-dev-arm64-cross, both with the static libraries.
	ensure_pkgs g++-aarch64-linux-gnu binutils-aarch64-linux-gnu libc6-dev-arm64-cross \
		cmake ninja-build nlohmann-json3-dev libcli11-dev libxxhash-dev
	BUILD="${OVRIX_OVRIX_BUILD:-$OVRIX_OUT/ovrix-aarch64}"
	READELF=aarch64-linux-gnu-readelf
	MACHINE=AArch64
	;;
x86_64)
	# The host's g++ with its static libstdc++ and libc (libc6-dev).
	ensure_pkgs g++ binutils libc6-dev cmake ninja-build nlohmann-json3-dev libcli11-dev libxxhash-dev
	BUILD="$OVRIX_OUT/ovrix-x86_64"
	READELF=readelf
	MACHINE="Advanced Micro Devices X86-64"
	;;
esac
TOOLCHAIN="$OVRIX_ROOT/cmake/$OVRIX_ARCH-linux-gnu.cmake"

start=$(date +%s.%N)
# -O2, the optimisation the module is built with; warnings are errors, as in
# the presets.
# -s: no symbols, a smaller initramfs.
if [[ ! -f "$BUILD/build.ninja" || "${BASH_SOURCE[0]}" -nt "$BUILD/build.ninja" || "$TOOLCHAIN" -nt "$BUILD/build.ninja" ]]; then
	log "configuring $BUILD"
	cmake -S "$OVRIX_ROOT" -B "$BUILD" -G Ninja \
		-DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
		-DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_EXE_LINKER_FLAGS_RELEASE=-s \
		-DOVRIX_WITH_SIM=OFF -DOVRIX_BUILD_BENCH=OFF -DOVRIX_WERROR=ON >/dev/null
fi
cmake --build "$BUILD" --target ovrix -j "${OVRIX_JOBS:-$(nproc)}" | { grep -v -e '^ninja: no work to do' -e 'Re-checking globbed directories' || true; }
BIN="$BUILD/ovrix"
[[ -x "$BIN" ]] || die "no $BIN"

# Check what the VM needs: a program of its machine that needs no loader.
info="$($READELF -h -l "$BIN")"
grep -q "Machine: *$MACHINE" <<<"$info" || die "$BIN is not an $MACHINE program"
grep -q 'Requesting program interpreter' <<<"$info" && die "$BIN is dynamically linked"
grep -q 'Type: *EXEC' <<<"$info" || die "$BIN is not a static executable (ELF type $(sed -n 's/.*Type: *\([A-Z]*\).*/\1/p' <<<"$info"))"
log "$BIN: $MACHINE, static, $(du -h "$BIN" | cut -f1), built in $(printf '%.1f' "$(echo "$(date +%s.%N) - $start" | bc)") s"
echo "$BIN" >&3
