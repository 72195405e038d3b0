#!/usr/bin/env bash
# Prepares everything needed to build ovrix.ko for AArch64 (or x86-64, with
# --arch x86_64) and boot it in qemu:
#   - the host tools (cross compilers, the kernel's build tools, qemu, cpio),
#   - Debian's arm64 (amd64) kernel headers matching the installed
#     linux-kbuild-6.1, extracted (not installed) under $OVRIX_KERNEL_DIR/headers,
#   - the matching kernel image and a static busybox of that architecture.
# Writes $OVRIX_KERNEL_DIR/env.sh with KDIR, KIMAGE, BUSYBOX, KABI, KVERSION
# (for x86_64 the directory is $OVRIX_KERNEL_DIR_X86_64, out/kernel-x86_64).
# Idempotent: a second run only checks what is there.
#
# The arm64 packages are downloaded and unpacked, never installed: installing
# linux-headers-*-arm64:arm64 would pull gcc-12:arm64 and remove the host gcc.
# The amd64 ones are the host's own architecture, but they are unpacked the
# same way, so that nothing of the host's kernel changes.
#
#   scripts/kernel/setup.sh                          # Debian's generic arm64 6.1
#   scripts/kernel/setup.sh --arch x86_64            # Debian's generic amd64 6.1
#   scripts/kernel/setup.sh --kernel ABI-rt-arm64    # another of Debian's
#                  kernels by ABI and flavour (fetch-kernel.sh; kernels.sh
#                  prints those CI uses, and a name apt cannot serve is
#                  refused with the names it can), kept under $OVRIX_KERNELS
#                  (outside the clone; see lib.sh)
#   scripts/kernel/setup.sh --kernel debug           # the debug kernel, built
#                  from source once per machine (debug-kernel.sh)
#   scripts/kernel/setup.sh --arch x86_64 --kernel NAME   # an amd64 kernel
#                  (ABI-cloud-amd64, 6.12.N+deb12-amd64 ..., whose name alone
#                  says x86_64 too) or the x86-64 debug kernel
# OVRIX_KERNEL names the kernel when no --kernel is given, OVRIX_ARCH the
# architecture when no --arch is given.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

while [[ $# -gt 0 ]]; do
	case "$1" in
	--kernel) select_kernel "$2"; shift 2 ;;
	--arch) select_arch "$2"; shift 2 ;;
	*) die "unknown argument: $1" ;;
	esac
done
case "$OVRIX_KERNEL:$OVRIX_ARCH" in
:*) ;;
debug:aarch64) exec bash "$OVRIX_ROOT/scripts/kernel/debug-kernel.sh" ;;
debug:*) exec bash "$OVRIX_ROOT/scripts/kernel/debug-kernel.sh" --arch "$OVRIX_ARCH" ;;
*) exec bash "$OVRIX_ROOT/scripts/kernel/fetch-kernel.sh" "$OVRIX_KERNEL" ;;
esac
darch="$(deb_arch)"

AARCH64_HOST_PKGS=(
	gcc-aarch64-linux-gnu g++-aarch64-linux-gnu libc6-dev-arm64-cross  # glue, core, static /init
	binutils-aarch64-linux-gnu                                         # readelf/nm for the checks
	gcc-arm-linux-gnueabihf libc6-dev-armhf-cross                      # the 32-bit (armhf) test program
	linux-kbuild-6.1                                                   # kbuild scripts, modpost, fixdep
	make bc                                                            # kbuild itself
	qemu-system-arm                                                    # qemu-system-aarch64
	cmake ninja-build                                                  # the VM's programs (vm/CMakeLists.txt)
	cpio gzip                                                          # the initramfs
	xz-utils                                                           # 6.12 packs its modules (overlay.ko) with xz
)
# x86-64 is the host's own: its compilers build the glue, the core and the
# static programs. The 32-bit (ia32) test program takes Debian's i686 cross
# compiler, not gcc-multilib, which conflicts with the arm64 and armhf cross
# compilers above (its /usr/include/asm); the cross compiler has its own
# libraries under /usr/i686-linux-gnu and installs beside them.
X86_64_HOST_PKGS=(
	gcc g++ libc6-dev binutils                                         # glue, core, static /init; readelf/nm
	gcc-i686-linux-gnu libc6-dev-i386-cross                            # the 32-bit (ia32) test program
	linux-kbuild-6.1                                                   # kbuild scripts, modpost, fixdep, objtool
	make bc                                                            # kbuild itself
	qemu-system-x86                                                    # qemu-system-x86_64
	cmake ninja-build                                                  # the VM's programs (vm/CMakeLists.txt)
	cpio gzip                                                          # the initramfs
	xz-utils                                                           # 6.12 packs its modules (overlay.ko) with xz
)
if [[ "$OVRIX_ARCH" == aarch64 ]]; then HOST_PKGS=("${AARCH64_HOST_PKGS[@]}"); else HOST_PKGS=("${X86_64_HOST_PKGS[@]}"); fi

# Fast path: everything from an earlier run is there and still matches.
env_file="$OVRIX_KERNEL_DIR/env.sh"
if [[ -f "$env_file" ]] && (
	source "$env_file"
	for p in "${HOST_PKGS[@]}"; do pkg_installed "$p" || exit 1; done
	[[ "$(dpkg-query -W -f='${Version}' linux-kbuild-6.1)" == "$KVERSION" ]] &&
		[[ -x "$KDIR/scripts/mod/modpost" && -s "$KIMAGE" && -x "$BUSYBOX" ]] &&
		{ [[ "$OVRIX_ARCH" != aarch64 ]] || dpkg --print-foreign-architectures | grep -qx arm64; }
); then
	log "already set up: $env_file"
	exit 0
fi

[[ "$OVRIX_ARCH" != aarch64 ]] || ensure_arm64_arch
ensure_pkgs "${HOST_PKGS[@]}"

# --- pick the headers ABI whose package version equals linux-kbuild-6.1's ---

arch_versions() { # NAME -> versions apt offers for NAME:$darch
	apt-cache madison "$1:$darch" 2>/dev/null | awk -F'|' '{gsub(/ /, "", $2); print $2}'
}

kbuild_version="$(dpkg-query -W -f='${Version}' linux-kbuild-6.1)"
abi=""
while read -r name; do
	n="${name#linux-headers-6.1.0-}"; n="${n%-"$darch"}"
	if arch_versions "$name" | grep -qxF "$kbuild_version"; then abi="6.1.0-$n"; break; fi
done < <(apt-cache search --names-only "^linux-headers-6\\.1\\.0-[0-9]+-$darch\$" | awk '{print $1}' | sort -t- -k4,4nr)

if [[ -z "$abi" ]]; then
	# linux-kbuild-6.1 is older or newer than every arm64 header package apt
	# offers: move it to the version of the newest headers.
	newest="$(apt-cache search --names-only "^linux-headers-6\\.1\\.0-[0-9]+-$darch\$" | awk '{print $1}' | sort -t- -k4,4nr | head -n1)"
	[[ -n "$newest" ]] || die "apt offers no linux-headers-6.1.0-*-$darch package"
	want="$(arch_versions "$newest" | head -n1)"
	log "linux-kbuild-6.1 $kbuild_version matches no $darch headers; installing linux-kbuild-6.1=$want"
	$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends --allow-downgrades \
		"linux-kbuild-6.1=$want" >/dev/null
	kbuild_version="$want"
	abi="${newest#linux-headers-}"; abi="${abi%-"$darch"}"
fi
log "kernel ABI $abi, version $kbuild_version"

# --- download (never install) the packages ---

fetch() { # PACKAGE (NAME or NAME:ARCH) VERSION -> prints the .deb path
	fetch_deb "$OVRIX_KERNEL_CACHE" "$1" "$2"
}

busybox_version="$(arch_versions busybox-static | head -n1)"
[[ -n "$busybox_version" ]] || die "apt offers no busybox-static:$darch"
deb_headers="$(fetch "linux-headers-$abi-$darch:$darch" "$kbuild_version")"
deb_common="$(fetch "linux-headers-$abi-common" "$kbuild_version")"
deb_image="$(fetch "linux-image-$abi-$darch:$darch" "$kbuild_version")"
deb_busybox="$(fetch "busybox-static:$darch" "$busybox_version")"
# Drop packages of earlier kernel versions.
for f in "$OVRIX_KERNEL_CACHE"/*.deb; do
	case "$f" in "$deb_headers" | "$deb_common" | "$deb_image" | "$deb_busybox") ;; *) rm -f "$f" ;; esac
done

# --- headers: unpack both packages into one root and make them usable there ---

HROOT="$OVRIX_KERNEL_DIR/headers"
KDIR="$HROOT/usr/src/linux-headers-$abi-$darch"
stamp="$HROOT/.ovrix-stamp"
want_stamp="$abi $kbuild_version"
if [[ ! -f "$stamp" || "$(cat "$stamp")" != "$want_stamp" ]]; then
	log "extracting headers into $HROOT"
	rm -rf "$HROOT"
	mkdir -p "$HROOT"
	dpkg -x "$deb_headers" "$HROOT"
	dpkg -x "$deb_common" "$HROOT"
	# 1. The flavour's Makefile includes the common Makefile by an absolute
	#    /usr/src path; make it relative to the Makefile itself.
	sed -i -E "s|^include /usr/src/(linux-headers-$abi-common/Makefile)|include \$(dir \$(lastword \$(MAKEFILE_LIST)))../\1|" \
		"$KDIR/Makefile"
	grep -q "^include /usr/src" "$KDIR/Makefile" && die "could not rewrite the include in $KDIR/Makefile"
	# 2. scripts/ and tools/ are relative links into ../../lib/linux-kbuild-6.1:
	#    point that path, inside the extraction root, at the installed kbuild.
	mkdir -p "$HROOT/usr/lib"
	ln -sfn /usr/lib/linux-kbuild-6.1 "$HROOT/usr/lib/linux-kbuild-6.1"
	echo "$want_stamp" >"$stamp"
fi
[[ -x "$KDIR/scripts/mod/modpost" ]] || die "$KDIR/scripts/mod/modpost is missing (linux-kbuild-6.1 link broken?)"

# --- kernel image: only boot/vmlinuz-* out of the package ---

KIMAGE="$OVRIX_KERNEL_DIR/boot/vmlinuz-$abi-$darch"
if [[ ! -s "$KIMAGE" ]]; then
	log "extracting ${KIMAGE#"$OVRIX_KERNEL_DIR"/}"
	dpkg-deb --fsys-tarfile "$deb_image" | tar -x -C "$OVRIX_KERNEL_DIR" "./boot/vmlinuz-$abi-$darch"
fi

# --- busybox ---

BUSYBOX="$OVRIX_KERNEL_DIR/busybox/busybox"
if [[ ! -x "$BUSYBOX" ]]; then
	log "extracting busybox"
	tmp="$(mktemp -d)"
	dpkg -x "$deb_busybox" "$tmp"
	mkdir -p "$(dirname "$BUSYBOX")"
	install -m 0755 "$tmp/bin/busybox" "$BUSYBOX"
	rm -rf "$tmp"
fi

# --- record the paths ---

env_text="# Written by scripts/kernel/setup.sh.
KABI=$abi
KVERSION=$kbuild_version
KDIR=$KDIR
KIMAGE=$KIMAGE
BUSYBOX=$BUSYBOX"
if [[ ! -f "$env_file" || "$(cat "$env_file")" != "$env_text" ]]; then
	echo "$env_text" >"$env_file"
fi
log "ready: $env_file"
cat "$env_file" | sed 1d
