#!/usr/bin/env bash
# Prepares everything needed to build ovrix.ko for AArch64 and boot it in qemu:
#   - the host tools (cross compilers, the kernel's build tools, qemu, cpio),
#   - Debian's arm64 kernel headers matching the installed linux-kbuild-6.1,
#     extracted (not installed) under $OVRIX_KERNEL_DIR/headers,
#   - the matching arm64 kernel image and a static arm64 busybox.
# Writes $OVRIX_KERNEL_DIR/env.sh with KDIR, KIMAGE, BUSYBOX, KABI, KVERSION.
# Idempotent: a second run only checks what is there.
#
# The arm64 packages are downloaded and unpacked, never installed: installing
# linux-headers-*-arm64:arm64 would pull gcc-12:arm64 and remove the host gcc.
#
#   scripts/kernel/setup.sh                          # Debian's generic arm64 6.1
#   scripts/kernel/setup.sh --kernel ABI-rt-arm64    # another of Debian's
#                  kernels by ABI and flavour (fetch-kernel.sh; kernels.sh
#                  prints those CI uses, and a name apt cannot serve is
#                  refused with the names it can), kept under $OVRIX_KERNELS
#                  (outside the clone; see lib.sh)
#   scripts/kernel/setup.sh --kernel debug           # the debug kernel, built
#                  from source once per machine (debug-kernel.sh)
# OVRIX_KERNEL names the kernel when no --kernel is given.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

while [[ $# -gt 0 ]]; do
	case "$1" in
	--kernel) select_kernel "$2"; shift 2 ;;
	*) die "unknown argument: $1" ;;
	esac
done
case "$OVRIX_KERNEL" in
"") ;;
debug) exec bash "$OVRIX_ROOT/scripts/kernel/debug-kernel.sh" ;;
*) exec bash "$OVRIX_ROOT/scripts/kernel/fetch-kernel.sh" "$OVRIX_KERNEL" ;;
esac

HOST_PKGS=(
	gcc-aarch64-linux-gnu g++-aarch64-linux-gnu libc6-dev-arm64-cross  # glue, core, static /init
	binutils-aarch64-linux-gnu                                         # readelf/nm for the checks
	gcc-arm-linux-gnueabihf libc6-dev-armhf-cross                      # the 32-bit (armhf) test program
	linux-kbuild-6.1                                                   # kbuild scripts, modpost, fixdep
	make bc                                                            # kbuild itself
	qemu-system-arm                                                    # qemu-system-aarch64
	cpio gzip                                                          # the initramfs
	xz-utils                                                           # 6.12 packs its modules (overlay.ko) with xz
)

# Fast path: everything from an earlier run is there and still matches.
env_file="$OVRIX_KERNEL_DIR/env.sh"
if [[ -f "$env_file" ]] && (
	source "$env_file"
	for p in "${HOST_PKGS[@]}"; do pkg_installed "$p" || exit 1; done
	[[ "$(dpkg-query -W -f='${Version}' linux-kbuild-6.1)" == "$KVERSION" ]] &&
		[[ -x "$KDIR/scripts/mod/modpost" && -s "$KIMAGE" && -x "$BUSYBOX" ]] &&
		dpkg --print-foreign-architectures | grep -qx arm64
); then
	log "already set up: $env_file"
	exit 0
fi

ensure_arm64_arch
ensure_pkgs "${HOST_PKGS[@]}"

# --- pick the headers ABI whose package version equals linux-kbuild-6.1's ---

arm64_versions() { # NAME -> versions apt offers for NAME:arm64
	apt-cache madison "$1:arm64" 2>/dev/null | awk -F'|' '{gsub(/ /, "", $2); print $2}'
}

kbuild_version="$(dpkg-query -W -f='${Version}' linux-kbuild-6.1)"
abi=""
while read -r name; do
	n="${name#linux-headers-6.1.0-}"; n="${n%-arm64}"
	if arm64_versions "$name" | grep -qxF "$kbuild_version"; then abi="6.1.0-$n"; break; fi
done < <(apt-cache search --names-only '^linux-headers-6\.1\.0-[0-9]+-arm64$' | awk '{print $1}' | sort -t- -k4,4nr)

if [[ -z "$abi" ]]; then
	# linux-kbuild-6.1 is older or newer than every arm64 header package apt
	# offers: move it to the version of the newest headers.
	newest="$(apt-cache search --names-only '^linux-headers-6\.1\.0-[0-9]+-arm64$' | awk '{print $1}' | sort -t- -k4,4nr | head -n1)"
	[[ -n "$newest" ]] || die "apt offers no linux-headers-6.1.0-*-arm64 package"
	want="$(arm64_versions "$newest" | head -n1)"
	log "linux-kbuild-6.1 $kbuild_version matches no arm64 headers; installing linux-kbuild-6.1=$want"
	$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends --allow-downgrades \
		"linux-kbuild-6.1=$want" >/dev/null
	kbuild_version="$want"
	abi="${newest#linux-headers-}"; abi="${abi%-arm64}"
fi
log "kernel ABI $abi, version $kbuild_version"

# --- download (never install) the arm64 packages ---

fetch() { # PACKAGE (NAME or NAME:ARCH) VERSION -> prints the .deb path
	fetch_deb "$OVRIX_KERNEL_CACHE" "$1" "$2"
}

busybox_version="$(arm64_versions busybox-static | head -n1)"
[[ -n "$busybox_version" ]] || die "apt offers no busybox-static:arm64"
deb_headers="$(fetch "linux-headers-$abi-arm64:arm64" "$kbuild_version")"
deb_common="$(fetch "linux-headers-$abi-common" "$kbuild_version")"
deb_image="$(fetch "linux-image-$abi-arm64:arm64" "$kbuild_version")"
deb_busybox="$(fetch "busybox-static:arm64" "$busybox_version")"
# Drop packages of earlier kernel versions.
for f in "$OVRIX_KERNEL_CACHE"/*.deb; do
	case "$f" in "$deb_headers" | "$deb_common" | "$deb_image" | "$deb_busybox") ;; *) rm -f "$f" ;; esac
done

# --- headers: unpack both packages into one root and make them usable there ---

HROOT="$OVRIX_KERNEL_DIR/headers"
KDIR="$HROOT/usr/src/linux-headers-$abi-arm64"
stamp="$HROOT/.ovrix-stamp"
want_stamp="$abi $kbuild_version"
if [[ ! -f "$stamp" || "$(cat "$stamp")" != "$want_stamp" ]]; then
	log "extracting headers into $HROOT"
	rm -rf "$HROOT"
	mkdir -p "$HROOT"
	dpkg -x "$deb_headers" "$HROOT"
	dpkg -x "$deb_common" "$HROOT"
	# 1. The arm64 Makefile includes the common Makefile by an absolute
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

KIMAGE="$OVRIX_KERNEL_DIR/boot/vmlinuz-$abi-arm64"
if [[ ! -s "$KIMAGE" ]]; then
	log "extracting ${KIMAGE#"$OVRIX_KERNEL_DIR"/}"
	dpkg-deb --fsys-tarfile "$deb_image" | tar -x -C "$OVRIX_KERNEL_DIR" "./boot/vmlinuz-$abi-arm64"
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
