# shellcheck shell=bash
# Shared helpers for the kernel scripts. Sourced, not run.
#
# Paths (override with environment variables):
#   OVRIX_OUT           build output root            (default: <repo>/out)
#   OVRIX_KERNEL_DIR    headers, kernel, busybox     (default: $OVRIX_OUT/kernel)
#   OVRIX_KERNEL_CACHE  downloaded .deb files        (default: $OVRIX_KERNEL_DIR/debs)
#   OVRIX_KERNELS       kernels named with --kernel, outside any clone
#                       (default: ${XDG_CACHE_HOME:-$HOME/.cache}/ovrix/kernels)
#   OVRIX_KERNEL        the kernel to build for and boot when no --kernel is
#                       given: an ABI and flavour (6.1.0-59-rt-arm64), "debug",
#                       or empty for Debian's generic arm64 6.1 kernel

OVRIX_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
OVRIX_OUT="${OVRIX_OUT:-$OVRIX_ROOT/out}"
OVRIX_KERNEL_DIR="${OVRIX_KERNEL_DIR:-$OVRIX_OUT/kernel}"
OVRIX_KERNEL_CACHE="${OVRIX_KERNEL_CACHE:-$OVRIX_KERNEL_DIR/debs}"
OVRIX_GENERIC_KERNEL_DIR="${OVRIX_GENERIC_KERNEL_DIR:-$OVRIX_KERNEL_DIR}"
export OVRIX_GENERIC_KERNEL_DIR
OVRIX_KERNELS="${OVRIX_KERNELS:-${XDG_CACHE_HOME:-$HOME/.cache}/ovrix/kernels}"
OVRIX_KERNEL="${OVRIX_KERNEL:-}"

# kernel_dir NAME: where the kernel NAME (as --kernel takes it) is kept; the
# empty name is the generic 6.1 kernel of $OVRIX_KERNEL_DIR.
kernel_dir() {
	case "$1" in
	"") echo "$OVRIX_GENERIC_KERNEL_DIR" ;;
	*/* | .* ) die "not a kernel name: '$1'" ;;
	*) echo "$OVRIX_KERNELS/$1" ;;
	esac
}

# select_kernel NAME: makes NAME the kernel of this script and of the scripts
# it runs (OVRIX_KERNEL, OVRIX_KERNEL_DIR and OVRIX_KERNEL_CACHE).
select_kernel() {
	[[ -n "$1" ]] || return 0
	export OVRIX_KERNEL="$1"
	OVRIX_KERNEL_DIR="$(kernel_dir "$1")"
	OVRIX_KERNEL_CACHE="$OVRIX_KERNEL_DIR/debs"
	export OVRIX_KERNEL_DIR OVRIX_KERNEL_CACHE
}
select_kernel "$OVRIX_KERNEL"

if [[ $EUID -ne 0 ]]; then SUDO=sudo; else SUDO=; fi

log() { printf '%s: %s\n' "$(basename "$0")" "$*" >&2; }
die() { log "error: $*"; exit 1; }

_apt_updated=0
apt_update_once() {
	if [[ $_apt_updated -eq 0 ]]; then
		log "apt-get update"
		$SUDO apt-get update -qq
		_apt_updated=1
	fi
}

# fetch_deb DIR PACKAGE VERSION: the .deb of PACKAGE (NAME or NAME:ARCH) at
# VERSION in DIR, downloaded with apt-get download when it is not there yet
# (once more after an apt-get update, for stale package lists); prints its
# path, dies when apt cannot serve it. apt-get download names files
# NAME_VERSION_ARCH.deb with ':' in the version as %3a; the ARCH of the file
# is PACKAGE's, or all.
fetch_deb() {
	local dir="$1" pkg="$2" ver="$3" name="${2%%:*}" arch="" f attempt
	[[ "$pkg" == *:* ]] && arch="${pkg#*:}"
	mkdir -p "$dir"
	for attempt in 1 2 3; do
		for f in "$dir/${name}_${ver//:/%3a}_"*.deb; do
			[[ -s "$f" ]] || continue
			[[ -z "$arch" || "$f" == *"_$arch.deb" || "$f" == *_all.deb ]] && { echo "$f"; return 0; }
		done
		[[ $attempt -eq 3 ]] && break
		[[ $attempt -eq 2 ]] && apt_update_once >&2
		log "apt-get download $pkg=$ver"
		(cd "$dir" && apt-get download -qq "$pkg=$ver" 2>&1 | grep -v unsandboxed >&2 || true)
	done
	die "download of $pkg=$ver failed"
}

# True when the package (optionally :arch) is installed.
pkg_installed() {
	[[ "$(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null)" == installed ]]
}

# True when apt knows a candidate version of the package.
pkg_known() {
	local cand
	cand="$(apt-cache policy "$1" 2>/dev/null | awk '/Candidate:/ {print $2}')"
	[[ -n "$cand" && "$cand" != "(none)" ]]
}

# The version apt would install of the package, or nothing.
apt_candidate() {
	apt-cache policy "$1" 2>/dev/null | awk '/Candidate:/ && $2 != "(none)" {print $2}'
}

# Installs whichever of the given packages are missing.
ensure_pkgs() {
	local missing=() p
	for p in "$@"; do pkg_installed "$p" || missing+=("$p"); done
	[[ ${#missing[@]} -eq 0 ]] && return 0
	for p in "${missing[@]}"; do pkg_known "$p" || apt_update_once; done
	log "apt-get install ${missing[*]}"
	$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null \
		|| { apt_update_once; $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null; }
}

# Makes apt see arm64 packages (for downloading only; nothing arm64 is installed).
ensure_arm64_arch() {
	if ! dpkg --print-foreign-architectures | grep -qx arm64; then
		log "dpkg --add-architecture arm64"
		$SUDO dpkg --add-architecture arm64
		_apt_updated=0
		apt_update_once
	fi
	pkg_known busybox-static:arm64 || apt_update_once
	pkg_known busybox-static:arm64 || die "apt has no arm64 package lists"
}

# pack_initramfs DIR OUT GZIP_LEVEL: DIR as a gzip'd newc cpio, entries owned
# by root, in a stable order.
pack_initramfs() {
	(cd "$1" && find . -mindepth 1 -print0 | LC_ALL=C sort -z |
		cpio --null --create --format=newc --owner=0:0 --quiet) | gzip "-$3n" >"$2"
}

# vm_machine CPU SMP INITRD APPEND: sets the array vm_qemu to the VM's qemu
# command line (the serial console on stdio, no network, no reboot).
vm_machine() {
	vm_qemu=(qemu-system-aarch64 -M virt -cpu "$1" -smp "$2" -m 1024 -nographic -nic none
		-kernel "$KIMAGE" -initrd "$3" -append "$4" -no-reboot)
}
