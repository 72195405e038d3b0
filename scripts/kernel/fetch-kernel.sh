#!/usr/bin/env bash
# Fetches one of Debian's arm64 or amd64 kernels by its ABI and flavour, as
# `setup.sh --kernel ABI-FLAVOUR` names it (ABI-arm64, ABI-cloud-arm64,
# ABI-rt-arm64, and the same with amd64, with a 6.1.0-N or 6.12.N+deb12 ABI;
# the name says the architecture; scripts/kernel/kernels.sh
# prints those CI uses, and a name apt cannot serve is refused with the
# names it can, before anything is downloaded):
#   - its headers, with the common headers of its version (and the rt ones
#     for rt) and the amd64 linux-kbuild of the same version, unpacked (never
#     installed) into $OVRIX_KERNELS/NAME/headers, so that kernels of other
#     versions than the installed linux-kbuild-6.1 build too;
#   - its image (only boot/vmlinuz-*);
# and writes $OVRIX_KERNELS/NAME/env.sh (KDIR, KIMAGE, BUSYBOX, KABI, KVERSION).
# Host tools and busybox come from the generic kernel's set-up of the same
# architecture. The version is
# the newest in which apt serves all of the kernel's packages together
# (served_kernels in lib.sh); OVRIX_KERNEL_VERSION pins another.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

name="${1:?usage: fetch-kernel.sh ABI-FLAVOUR}"
select_kernel "$name"
darch="$(deb_arch)"
env_file="$OVRIX_KERNEL_DIR/env.sh"
refuse() { # WHY: the message, with the names apt serves
	local names
	names="$(available_kernels | tr '\n' ' ')"
	if [[ -z "$names" && "$darch" == arm64 ]]; then
		names="none (without the package lists of arm64, scripts/kernel/setup.sh adds them) "
	elif [[ -z "$names" ]]; then
		names="none (apt lists no linux-headers-*-$darch) "
	fi
	die "$1; the kernels apt serves are: ${names}debug"
}
kernel_name_parts "$name" || refuse "not the name of an $darch kernel (ABI-FLAVOUR): $name"
abi="$kabi" flavour="$kflavour"

# Before anything is downloaded: the version in which apt serves every
# package of this kernel, unless one is pinned or the kernel is cached.
served_version() { served_kernels "$name" | awk '{print $2}'; }
version="${OVRIX_KERNEL_VERSION:-}"
if [[ -z "$version" ]]; then
	[[ "$darch" != arm64 ]] || ensure_arm64_arch
	version="$(served_version)"
	if [[ -z "$version" ]]; then
		apt_update_once
		version="$(served_version)"
	fi
fi
if [[ -z "$version" && -f "$env_file" ]]; then
	version="$(source "$env_file" && echo "$KVERSION")"  # gone from apt: keep what is cached
fi
[[ -n "$version" ]] || refuse "apt cannot serve the kernel $name (its $darch headers and image, their common headers and the amd64 $(kernel_kbuild "$abi") in one version)"

generic="$(kernel_dir "")"
OVRIX_KERNEL= OVRIX_KERNEL_DIR="$generic" OVRIX_KERNEL_CACHE= bash "$OVRIX_ROOT/scripts/kernel/setup.sh"
BUSYBOX="$(source "$generic/env.sh" && echo "$BUSYBOX")"

HROOT="$OVRIX_KERNEL_DIR/headers"
KDIR="$HROOT/usr/src/linux-headers-$name"
KIMAGE="$OVRIX_KERNEL_DIR/boot/vmlinuz-$name"
env_text="# Written by scripts/kernel/fetch-kernel.sh.
KABI=$name
KVERSION=$version
KDIR=$KDIR
KIMAGE=$KIMAGE
BUSYBOX=$BUSYBOX"
if [[ -f "$env_file" && "$(cat "$env_file")" == "$env_text" && -f "$HROOT/.ovrix-stamp" &&
	-x "$KDIR/scripts/mod/modpost" && -s "$KIMAGE" ]]; then
	log "already set up: $env_file"
	exit 0
fi

kbuild="$(kernel_kbuild "$abi")"
headers=("linux-headers-$name:$darch" "linux-headers-$abi-common")
[[ "$flavour" == rt-* ]] && headers+=("linux-headers-$abi-common-rt")

debs="$OVRIX_KERNEL_CACHE"
mkdir -p "$debs"
fetch() { # PACKAGE[:ARCH] -> prints the .deb path
	local pkg="$1" base="${1%%:*}" f
	f="$(ls "$debs/${base}_${version//:/%3a}_"*.deb 2>/dev/null | head -n1 || true)"
	if [[ -z "$f" ]]; then
		log "apt-get download $pkg=$version"
		(cd "$debs" && apt-get download -qq "$pkg=$version" 2>&1 | grep -v unsandboxed >&2 || true)
		f="$(ls "$debs/${base}_${version//:/%3a}_"*.deb 2>/dev/null | head -n1 || true)"
		[[ -n "$f" ]] || die "download of $pkg=$version failed"
	fi
	echo "$f"
}
header_debs=()
for p in "${headers[@]}"; do header_debs+=("$(fetch "$p")"); done
kbuild_deb="$(fetch "$kbuild:amd64")"
image_deb="$(fetch "linux-image-$name:$darch")"
# Drop packages of other versions.
for f in "$debs"/*.deb; do
	case " ${header_debs[*]} $kbuild_deb $image_deb " in *" $f "*) ;; *) rm -f "$f" ;; esac
done

stamp="$HROOT/.ovrix-stamp"
if [[ ! -f "$stamp" || "$(cat "$stamp")" != "$name $version" ]]; then
	log "extracting headers and $kbuild into $HROOT"
	rm -rf "$HROOT"
	mkdir -p "$HROOT"
	for f in "${header_debs[@]}" "$kbuild_deb"; do dpkg -x "$f" "$HROOT"; done
	# The flavour's Makefile includes the common one by an absolute /usr/src
	# path: make it relative to the Makefile itself. (scripts/ and tools/ are
	# relative links into ../../lib/linux-kbuild-*, which now lies beside.)
	sed -i -E "s|^include /usr/src/(linux-headers-[^/]*/Makefile)|include \$(dir \$(lastword \$(MAKEFILE_LIST)))../\1|" \
		"$KDIR/Makefile"
	grep -q "^include /usr/src" "$KDIR/Makefile" && die "could not rewrite the include in $KDIR/Makefile"
	echo "$name $version" >"$stamp"
fi
[[ -x "$KDIR/scripts/mod/modpost" ]] || die "$KDIR/scripts/mod/modpost is missing"

if [[ ! -s "$KIMAGE" ]]; then
	log "extracting ${KIMAGE#"$OVRIX_KERNEL_DIR"/}"
	mkdir -p "$OVRIX_KERNEL_DIR/boot"
	dpkg-deb --fsys-tarfile "$image_deb" | tar -x -C "$OVRIX_KERNEL_DIR" "./boot/vmlinuz-$name"
fi

echo "$env_text" >"$env_file"
log "ready: $env_file"
sed 1d "$env_file"
