#!/usr/bin/env bash
# Builds the debug kernel: Debian's linux-source-6.1 configured from
# allnoconfig plus a fragment of checks (lockdep, RCU checks, might-sleep
# checks, inline KASAN, list and RCU-head debugging, lockup detectors), as a
# kernel image for qemu and a tree that ovrix.ko builds against.
#
#   scripts/kernel/debug-kernel.sh                  # arm64, for qemu's virt
#       machine, cross-built; fragment scripts/kernel/debug.config
#   scripts/kernel/debug-kernel.sh --arch x86_64    # x86-64, for qemu's PC
#       machine, built with the host's gcc-12; fragment
#       scripts/kernel/debug-x86_64.config (also with preemption checks,
#       ia32 and x32)
# OVRIX_ARCH (aarch64 or x86_64) names the architecture when no --arch is
# given.
#
# Cached outside the clone, so that a machine builds it once; DBG is
# $OVRIX_KERNELS/debug for arm64, $OVRIX_KERNELS/debug-x86_64 for x86-64:
#   DBG/src/linux-source-VERSION   the unpacked source (a fixed path: the
#       build tree refers to it by absolute path)
#   DBG/KEY/                       the build tree, the image and env.sh; KEY
#       is the linux-source and gcc package versions and a hash of the
#       fragment
#   DBG/env.sh                     a copy of the current KEY's
# ($OVRIX_KERNELS: see lib.sh.) Writes env.sh with KDIR, KIMAGE, BUSYBOX,
# KABI=debug and KVERSION, as setup.sh does for Debian's kernels.
#
# The first arm64 build takes about 5 minutes on 13 cores and 19 to 23
# minutes on 2; the x86-64 one (about 1320 objects, a 560 MB build tree)
# 65 to 80 s on 15 cores and 6.5 minutes on 2 (385 s pinned to 2 cores of
# a busy machine), plus 8 s to unpack the source.
# With nothing changed either takes seconds. OVRIX_JOBS sets the
# parallelism (default: every core).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

# x86_64_busybox DBG: prints the path of a static amd64 busybox, Debian's
# busybox-static unpacked once under DBG/busybox-VERSION. It lies beside
# the kernel rather than in a clone's out/, so that env.sh names the same
# file whichever clone wrote it last.
x86_64_busybox() {
	local ver dir deb
	ver="$(apt_candidate busybox-static)"
	[[ -n "$ver" ]] || { apt_update_once >&2; ver="$(apt_candidate busybox-static)"; }
	[[ -n "$ver" ]] || die "apt offers no busybox-static for amd64"
	dir="$1/busybox-${ver//[:~+]/_}"
	if [[ ! -x "$dir/bin/busybox" ]]; then
		deb="$(fetch_deb "$1/debs" busybox-static:amd64 "$ver")"
		rm -rf "$dir.tmp"
		dpkg-deb -x "$deb" "$dir.tmp"
		[[ -x "$dir.tmp/bin/busybox" ]] || die "$(basename "$deb") holds no bin/busybox"
		rm -rf "$dir"
		mv "$dir.tmp" "$dir"
	fi
	echo "$dir/bin/busybox"
}

arch="${OVRIX_ARCH:-aarch64}"
while [[ $# -gt 0 ]]; do
	case "$1" in
	--arch) [[ $# -ge 2 ]] || die "--arch needs a value: aarch64 or x86_64"; arch="$2"; shift 2 ;;
	--arch=*) arch="${1#--arch=}"; shift ;;
	*) die "unknown argument: $1 (debug-kernel.sh takes only --arch aarch64|x86_64)" ;;
	esac
done
# The scripts this one runs, and lib.sh's kernel places, follow it.
export OVRIX_ARCH="$arch"

case "$arch" in
aarch64)
	# The generic kernel's set-up brings the cross compilers, qemu and busybox.
	generic="$(kernel_dir "")"
	OVRIX_KERNEL= OVRIX_KERNEL_DIR="$generic" OVRIX_KERNEL_CACHE= bash "$OVRIX_ROOT/scripts/kernel/setup.sh"
	BUSYBOX="$(source "$generic/env.sh" && echo "$BUSYBOX")"
	ensure_pkgs flex bison bc libssl-dev xz-utils
	compiler_pkg=gcc-12-aarch64-linux-gnu
	fragment="$OVRIX_ROOT/scripts/kernel/debug.config"
	DBG="$OVRIX_KERNELS/debug"
	kernel_arch=(ARCH=arm64 CROSS_COMPILE=aarch64-linux-gnu-)
	image_target=Image
	image_path=arch/arm64/boot/Image
	;;
x86_64)
	# The host's own compiler builds it; objtool needs libelf, the boot
	# check qemu-system-x86_64 and cpio.
	ensure_pkgs gcc-12 make flex bison bc libssl-dev libelf-dev xz-utils cpio gzip qemu-system-x86
	compiler_pkg=gcc-12
	[[ "$(dpkg --print-architecture)" == amd64 ]] ||
		die "the x86-64 debug kernel is built with the host's compiler, so on an amd64 host; this one is $(dpkg --print-architecture)"
	fragment="$OVRIX_ROOT/scripts/kernel/debug-x86_64.config"
	DBG="$OVRIX_KERNELS/debug-x86_64"
	kernel_arch=(ARCH=x86_64)
	image_target=bzImage
	image_path=arch/x86/boot/bzImage
	BUSYBOX="$(x86_64_busybox "$DBG")"
	;;
*) die "unknown architecture '$arch': give --arch aarch64 or --arch x86_64" ;;
esac

src_version="$(apt_candidate linux-source-6.1)"
[[ -n "$src_version" ]] || { apt_update_once; src_version="$(apt_candidate linux-source-6.1)"; }
[[ -n "$src_version" ]] || die "apt offers no linux-source-6.1"
gcc_version="$(dpkg-query -W -f='${Version}' "$compiler_pkg")"
key="$src_version-gcc$gcc_version-$(sha256sum "$fragment" | cut -c1-12)"
key="${key//[:~+]/_}"

SRC="$DBG/src/linux-source-${src_version//[:~+]/_}"
OUT="$DBG/$key"
BUILD="$OUT/build"
KIMAGE="$BUILD/$image_path"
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
	kmake=(make -C "$SRC" O="$BUILD" "${kernel_arch[@]}" -s)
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
	log "building $image_target, modules and modules_prepare with -j$jobs (the first time takes minutes)"
	start=$(date +%s)
	"${kmake[@]}" -j"$jobs" "$image_target" modules modules_prepare
	log "debug kernel built in $(( $(date +%s) - start )) s"
	[[ -s "$KIMAGE" ]] || die "no $KIMAGE"
	touch "$OUT/.ovrix-built"
fi

# Written only when they change, so that a cached kernel's files stay as
# they are.
for f in "$OUT/env.sh" "$DBG/env.sh"; do
	if [[ ! -f "$f" || "$(cat "$f")" != "$env_text" ]]; then
		echo "$env_text" >"$f"
	fi
done
log "ready: $DBG/env.sh"
