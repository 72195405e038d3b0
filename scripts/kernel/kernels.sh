#!/usr/bin/env bash
# Prints the names (as setup.sh --kernel takes them) of the kernels that CI
# builds the module for besides Debian's generic 6.1 (the kernel of no
# --kernel), one a line: the cloud and rt flavours of the generic kernel's
# ABI (the one whose version is the installed linux-kbuild-6.1's, which
# setup.sh picks), the newest 6.12 that apt serves, and the debug kernel;
# arm64 kernels, or amd64 ones with --arch x86_64 (or OVRIX_ARCH=x86_64).
#
#   scripts/kernel/kernels.sh                 # 6.1.0-N-cloud-arm64 ... debug
#   scripts/kernel/kernels.sh --arch x86_64   # 6.1.0-N-cloud-amd64 ... debug
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

while [[ $# -gt 0 ]]; do
	case "$1" in
	--arch) select_arch "$2"; shift 2 ;;
	*) die "unknown argument: $1 (usage: kernels.sh [--arch aarch64|x86_64])" ;;
	esac
done
darch="$(deb_arch)"

OVRIX_KERNEL= OVRIX_KERNEL_DIR="$(kernel_dir "")" OVRIX_KERNEL_CACHE= bash "$OVRIX_ROOT/scripts/kernel/setup.sh" >&2
abi="$(source "$(kernel_dir "")/env.sh" && echo "$KABI")"
echo "$abi-cloud-$darch"
echo "$abi-rt-$darch"
# Debian 12 carries 6.12 as linux-*-6.12.N+deb12; the newest N that apt
# serves whole (served_kernels: its headers, image and kbuild in one version).
mapfile -t twelve < <(apt-cache search --names-only "^linux-headers-6\\.12\\.[0-9]+\\+deb12-$darch\$" |
	awk '{sub(/^linux-headers-/, "", $1); print $1}')
newest="$( ((${#twelve[@]})) && served_kernels "${twelve[@]}" | awk '{print $1}' | sort -V | tail -n1)"
[[ -n "$newest" ]] || die "apt serves no 6.12.N+deb12 $darch kernel (linux-headers-6.12.N+deb12-$darch with its image and kbuild)"
echo "$newest"
echo debug
