#!/usr/bin/env bash
# Prints the names (as setup.sh --kernel takes them) of the kernels that CI
# builds the module for besides Debian's generic 6.1 (the kernel of no
# --kernel), one a line: the cloud-arm64 and rt-arm64 flavours of the
# generic kernel's ABI (the one whose version is the installed
# linux-kbuild-6.1's, which setup.sh picks), the newest 6.12 arm64 that apt
# serves, and the debug kernel.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

OVRIX_KERNEL= OVRIX_KERNEL_DIR="$(kernel_dir "")" OVRIX_KERNEL_CACHE= bash "$OVRIX_ROOT/scripts/kernel/setup.sh" >&2
abi="$(source "$(kernel_dir "")/env.sh" && echo "$KABI")"
echo "$abi-cloud-arm64"
echo "$abi-rt-arm64"
# Debian 12 carries 6.12 as linux-*-6.12.N+deb12; the newest N that apt
# serves whole (served_kernels: its headers, image and kbuild in one version).
mapfile -t twelve < <(apt-cache search --names-only '^linux-headers-6\.12\.[0-9]+\+deb12-arm64$' |
	awk '{sub(/^linux-headers-/, "", $1); print $1}')
newest="$( ((${#twelve[@]})) && served_kernels "${twelve[@]}" | awk '{print $1}' | sort -V | tail -n1)"
[[ -n "$newest" ]] || die "apt serves no 6.12.N+deb12 arm64 kernel (linux-headers-6.12.N+deb12-arm64 with its image and kbuild)"
echo "$newest"
echo debug
