#!/usr/bin/env bash
# Builds the debug kernel: Debian's linux-source-6.1 for arm64, configured
# from allnoconfig plus scripts/kernel/debug.config (lockdep, RCU checks,
# might-sleep checks, inline KASAN, list and RCU-head debugging, lockup
# detectors), as a kernel image for qemu's virt machine and a tree that
# ovrix.ko builds against.
#
# Cached outside the clone, so that a machine builds it once:
#   $OVRIX_KERNELS/debug/src/linux-source-VERSION   the unpacked source (a
#       fixed path: the build tree refers to it by absolute path)
#   $OVRIX_KERNELS/debug/KEY/                       the build tree, the image
#       and env.sh; KEY is the linux-source and cross-gcc package versions
#       and a hash of debug.config
#   $OVRIX_KERNELS/debug/env.sh                     a copy of the current KEY's
# ($OVRIX_KERNELS: see lib.sh.) Writes env.sh with KDIR, KIMAGE, BUSYBOX,
# KABI=debug and KVERSION, as setup.sh does for Debian's kernels.
#
# The first build takes about 5 minutes on 13 cores and 19 to 23 minutes on 2;
# with nothing changed it takes seconds. OVRIX_JOBS sets the parallelism
# (default: every core).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

# The generic kernel's set-up brings the cross compilers, qemu and busybox.
generic="$(kernel_dir "")"
OVRIX_KERNEL= OVRIX_KERNEL_DIR="$generic" OVRIX_KERNEL_CACHE= bash "$OVRIX_ROOT/scripts/kernel/setup.sh"
BUSYBOX="$(source "$generic/env.sh" && echo "$BUSYBOX")"
ensure_pkgs flex bison bc libssl-dev xz-utils

src_version="$(apt_candidate linux-source-6.1)"
[[ -n "$src_version" ]] || { apt_update_once; src_version="$(apt_candidate linux-source-6.1)"; }
[[ -n "$src_version" ]] || die "apt offers no linux-source-6.1"
gcc_version="$(dpkg-query -W -f='${Version}' gcc-12-aarch64-linux-gnu)"
fragment="$OVRIX_ROOT/scripts/kernel/debug.config"
key="$src_version-gcc$gcc_version-$(sha256sum "$fragment" | cut -c1-12)"
key="${key//[:~+]/_}"

DBG="$(kernel_dir debug)"
SRC="$DBG/src/linux-source-${src_version//[:~+]/_}"
OUT="$DBG/$key"
BUILD="$OUT/build"
KIMAGE="$BUILD/arch/arm64/boot/Image"
jobs="${OVRIX_JOBS:-$(nproc)}"

env_text="# Written by scripts/kernel/debug-kernel.sh.
KABI=debug
KVERSION=$src_version
KDIR=$BUILD
KIMAGE=$KIMAGE
BUSYBOX=$BUSYBOX"

if [[ -f "$OUT/.ovrix-built" && -s "$KIMAGE" && -f "$BUILD/Module.symvers" ]]; then
	log "debug kernel cached: $OUT"
else
	# --- the source, unpacked once per version ---
	if [[ ! -f "$SRC/.ovrix-unpacked" ]]; then
		mkdir -p "$DBG/src"
		debs="$DBG/src/debs"
		mkdir -p "$debs"
		deb="$(ls "$debs"/linux-source-6.1_*.deb 2>/dev/null | head -n1 || true)"
		if [[ -z "$deb" ]] || ! dpkg-deb -f "$deb" Version | grep -qxF "$src_version"; then
			rm -f "$debs"/*.deb
			log "apt-get download linux-source-6.1=$src_version"
			(cd "$debs" && apt-get download -qq "linux-source-6.1=$src_version" 2>&1 | grep -v unsandboxed >&2 || true)
			deb="$(ls "$debs"/linux-source-6.1_*.deb 2>/dev/null | head -n1 || true)"
			[[ -n "$deb" ]] || die "download of linux-source-6.1=$src_version failed"
		fi
		log "unpacking $(basename "$deb") into $SRC"
		rm -rf "$SRC" "$SRC.tmp"
		mkdir -p "$SRC.tmp"
		dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/src/linux-source-6.1.tar.xz |
			tar -xJ -C "$SRC.tmp" --strip-components=1
		mv "$SRC.tmp" "$SRC"
		touch "$SRC/.ovrix-unpacked"
	fi

	# --- configure and build ---
	kmake=(make -C "$SRC" O="$BUILD" ARCH=arm64 CROSS_COMPILE=aarch64-linux-gnu- -s)
	mkdir -p "$BUILD"
	rm -f "$OUT/.ovrix-built"
	log "configuring: allnoconfig + $(basename "$fragment")"
	"${kmake[@]}" KCONFIG_ALLCONFIG="$fragment" allnoconfig
	# Every option of the fragment must have survived the dependencies.
	missing=0
	while IFS= read -r line; do
		[[ "$line" =~ ^CONFIG_ ]] || continue
		grep -qxF "$line" "$BUILD/.config" || { log "not in the configuration: $line"; missing=1; }
	done <"$fragment"
	[[ $missing -eq 0 ]] || die "the configuration lost options of $(basename "$fragment")"
	log "building Image, modules and modules_prepare with -j$jobs (the first time takes minutes)"
	start=$(date +%s)
	"${kmake[@]}" -j"$jobs" Image modules modules_prepare
	log "debug kernel built in $(( $(date +%s) - start )) s"
	[[ -s "$KIMAGE" ]] || die "no $KIMAGE"
	touch "$OUT/.ovrix-built"
fi

echo "$env_text" >"$OUT/env.sh"
if [[ ! -f "$DBG/env.sh" || "$(cat "$DBG/env.sh")" != "$env_text" ]]; then
	echo "$env_text" >"$DBG/env.sh"
fi
log "ready: $DBG/env.sh"
