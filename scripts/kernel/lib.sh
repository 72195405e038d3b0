# shellcheck shell=bash
# Shared helpers for the kernel scripts. Sourced, not run.
#
# Paths (override with environment variables):
#   OVRIX_OUT           build output root            (default: <repo>/out)
#   OVRIX_ARCH          the machine the module and the VM are for: aarch64
#                       (the default) or x86_64; the scripts' --arch sets it
#                       (select_arch), and a Debian kernel's name implies it
#                       (...-arm64 is aarch64, ...-amd64 x86_64)
#   OVRIX_KERNEL_DIR    headers, kernel, busybox of Debian's generic arm64
#                       6.1 kernel               (default: $OVRIX_OUT/kernel)
#   OVRIX_KERNEL_DIR_X86_64  the same of the generic amd64 6.1 kernel
#                                                (default: $OVRIX_OUT/kernel-x86_64)
#   OVRIX_KERNEL_CACHE  downloaded .deb files        (default: $OVRIX_KERNEL_DIR/debs)
#   OVRIX_KERNELS       kernels named with --kernel, outside any clone
#                       (default: ${XDG_CACHE_HOME:-$HOME/.cache}/ovrix/kernels)
#   OVRIX_KERNEL        the kernel to build for and boot when no --kernel is
#                       given: an ABI and flavour (ABI-rt-arm64, ABI-amd64,
#                       with an ABI apt serves: served_kernels below),
#                       "debug" (the debug kernel of OVRIX_ARCH), or empty
#                       for Debian's generic 6.1 kernel of OVRIX_ARCH
# Inside a script, OVRIX_KERNEL_DIR is the directory of the kernel selected
# (select_kernel), whichever the architecture.

OVRIX_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
OVRIX_OUT="${OVRIX_OUT:-$OVRIX_ROOT/out}"

log() { printf '%s: %s\n' "$(basename "$0")" "$*" >&2; }
die() { log "error: $*"; exit 1; }

# --- the architecture ---

# 1 when the architecture was asked for (--arch or OVRIX_ARCH), so that a
# kernel name that contradicts it is refused rather than followed.
_ovrix_arch_given=0
[[ -n "${OVRIX_ARCH:-}" ]] && _ovrix_arch_given=1
OVRIX_ARCH="${OVRIX_ARCH:-aarch64}"
case "$OVRIX_ARCH" in
aarch64 | x86_64) ;;
*) die "OVRIX_ARCH '$OVRIX_ARCH' is not an architecture of ovrix: set it to aarch64 or x86_64" ;;
esac

# deb_arch [ARCH]: Debian's name of the architecture (default OVRIX_ARCH).
deb_arch() {
	case "${1:-$OVRIX_ARCH}" in
	aarch64) echo arm64 ;;
	x86_64) echo amd64 ;;
	esac
}

# kernel_arch NAME: the architecture a kernel name implies (aarch64 for
# Debian's ...-arm64, x86_64 for ...-amd64), or nothing (debug, other names).
kernel_arch() {
	case "$1" in
	*-arm64) echo aarch64 ;;
	*-amd64) echo x86_64 ;;
	esac
}

# arch_suffix: what the architecture adds to the names of build directories
# under $OVRIX_OUT (out/vm-programs, out/vm-programs-x86_64): nothing for
# aarch64, so that its paths are those of a tree that knew no other.
arch_suffix() {
	[[ "$OVRIX_ARCH" == aarch64 ]] || echo "-$OVRIX_ARCH"
}

OVRIX_KERNEL_DIR_X86_64="${OVRIX_KERNEL_DIR_X86_64:-$OVRIX_OUT/kernel-x86_64}"
export OVRIX_KERNEL_DIR_X86_64
if [[ "$OVRIX_ARCH" == aarch64 ]]; then
	OVRIX_KERNEL_DIR="${OVRIX_KERNEL_DIR:-$OVRIX_OUT/kernel}"
	OVRIX_KERNEL_CACHE="${OVRIX_KERNEL_CACHE:-$OVRIX_KERNEL_DIR/debs}"
	OVRIX_GENERIC_KERNEL_DIR="${OVRIX_GENERIC_KERNEL_DIR:-$OVRIX_KERNEL_DIR}"
else
	OVRIX_GENERIC_KERNEL_DIR="${OVRIX_GENERIC_KERNEL_DIR:-$OVRIX_OUT/kernel}"
	OVRIX_KERNEL_DIR="$OVRIX_KERNEL_DIR_X86_64"
	OVRIX_KERNEL_CACHE="$OVRIX_KERNEL_DIR/debs"
fi
export OVRIX_GENERIC_KERNEL_DIR
OVRIX_KERNELS="${OVRIX_KERNELS:-${XDG_CACHE_HOME:-$HOME/.cache}/ovrix/kernels}"
OVRIX_KERNEL="${OVRIX_KERNEL:-}"

# kernel_dir NAME: where the kernel NAME (as --kernel takes it) is kept; the
# empty name is the generic 6.1 kernel of the architecture ($OVRIX_KERNEL_DIR
# or $OVRIX_KERNEL_DIR_X86_64), and x86-64's debug kernel is debug-x86_64.
kernel_dir() {
	case "$1" in
	"") if [[ "$OVRIX_ARCH" == aarch64 ]]; then echo "$OVRIX_GENERIC_KERNEL_DIR"; else echo "$OVRIX_KERNEL_DIR_X86_64"; fi ;;
	*/* | .* ) die "not a kernel name: '$1'" ;;
	debug) echo "$OVRIX_KERNELS/debug$(arch_suffix)" ;;
	*) echo "$OVRIX_KERNELS/$1" ;;
	esac
}

# select_kernel NAME: makes NAME the kernel of this script and of the scripts
# it runs (OVRIX_KERNEL, OVRIX_KERNEL_DIR and OVRIX_KERNEL_CACHE). A Debian
# kernel's name sets the architecture too; one that contradicts an
# architecture asked for is refused.
select_kernel() {
	[[ -n "$1" ]] || return 0
	local implied
	implied="$(kernel_arch "$1")"
	if [[ -n "$implied" && "$implied" != "$OVRIX_ARCH" ]]; then
		[[ $_ovrix_arch_given -eq 0 ]] ||
			die "the kernel $1 is Debian's $(deb_arch "$implied") kernel, not one for $OVRIX_ARCH: give --arch $implied or leave --arch out"
		set_arch "$implied"
	fi
	export OVRIX_KERNEL="$1"
	OVRIX_KERNEL_DIR="$(kernel_dir "$1")"
	OVRIX_KERNEL_CACHE="$OVRIX_KERNEL_DIR/debs"
	export OVRIX_KERNEL_DIR OVRIX_KERNEL_CACHE
}

# set_arch ARCH: makes ARCH the architecture of this script and of the
# scripts it runs; the kernel directory becomes that architecture's generic
# one (select_kernel moves it to a named kernel's).
set_arch() {
	[[ "$1" != "$OVRIX_ARCH" ]] || return 0
	export OVRIX_ARCH="$1"
	OVRIX_KERNEL_DIR="$(kernel_dir "")"
	OVRIX_KERNEL_CACHE="$OVRIX_KERNEL_DIR/debs"
	export OVRIX_KERNEL_DIR OVRIX_KERNEL_CACHE
}

# select_arch ARCH: what --arch ARCH does (aarch64 or x86_64), before or
# after --kernel: refused for another name, or a kernel named for the other
# architecture.
select_arch() {
	case "$1" in
	aarch64 | x86_64) ;;
	*) die "--arch '$1' is not an architecture of ovrix: give --arch aarch64 or --arch x86_64" ;;
	esac
	local implied
	implied="$(kernel_arch "$OVRIX_KERNEL")"
	[[ -z "$implied" || "$implied" == "$1" ]] ||
		die "the kernel $OVRIX_KERNEL is Debian's $(deb_arch "$implied") kernel, not one for $1: give --arch $implied or leave --arch out"
	_ovrix_arch_given=1
	set_arch "$1"
	# The debug kernel of the other architecture lies elsewhere.
	[[ -z "$OVRIX_KERNEL" ]] || select_kernel "$OVRIX_KERNEL"
}
select_kernel "$OVRIX_KERNEL"

if [[ $EUID -ne 0 ]]; then SUDO=sudo; else SUDO=; fi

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
# command line for OVRIX_ARCH (the serial console on stdio, no network, no
# reboot): qemu's virt machine for aarch64, its q35 PC for x86_64, both
# emulated (TCG). The PC has no display and no VGA card, so that its BIOS
# writes nothing to the serial console (-nographic would make it clear the
# screen there), and no monitor. It runs on one host thread (thread=single):
# under qemu's multi-threaded emulation the kernel's live patching of its
# own text (static keys and tracepoints switched on and off through int3)
# oopses or locks every CPU up with no module loaded, only the kernel's own
# raw_syscalls trace event switched on and off while other CPUs make calls;
# on one thread the same switches hold, and the VM suite takes about as long.
vm_machine() {
	case "$OVRIX_ARCH" in
	aarch64)
		vm_qemu=(qemu-system-aarch64 -M virt -cpu "$1" -smp "$2" -m 1024 -nographic -nic none
			-kernel "$KIMAGE" -initrd "$3" -append "$4" -no-reboot) ;;
	x86_64)
		vm_qemu=(qemu-system-x86_64 -M q35 -accel tcg,thread=single -cpu "$1" -smp "$2" -m 1024
			-display none -vga none -serial stdio -monitor none -nic none
			-kernel "$KIMAGE" -initrd "$3" -append "$4" -no-reboot) ;;
	esac
}

# vm_cpu: the CPU model the VM emulates by default: a Cortex-A72 (qemu's
# "max" spends its time emulating pointer authentication), and for x86_64
# qemu's "max", which has what Debian's amd64 kernel uses (SMEP, SMAP, PCID,
# FSGSBASE, ...), so that the module runs with user-access protection on.
vm_cpu() {
	case "$OVRIX_ARCH" in
	aarch64) echo cortex-a72 ;;
	x86_64) echo max ;;
	esac
}

# vm_console: the serial console's device in the guest, for console=.
vm_console() {
	case "$OVRIX_ARCH" in
	aarch64) echo ttyAMA0 ;;
	x86_64) echo ttyS0 ;;
	esac
}

# --- Debian's kernels by name (ABI-FLAVOUR), as apt serves them ---

# kernel_name_parts NAME: sets kabi, kflavour and kdeb (Debian's
# architecture) from an arm64 or amd64 kernel name (6.1.0-N-arm64,
# 6.1.0-N-cloud-arm64, 6.12.N+deb12-rt-arm64, 6.1.0-N-amd64 ...); false for
# anything else, the version-less metapackages' names (6.12-arm64) included.
kernel_name_parts() {
	local d
	case "$1" in
	*-arm64) d=arm64 ;;
	*-amd64) d=amd64 ;;
	*) return 1 ;;
	esac
	kdeb="$d"
	case "$1" in
	*-rt-"$d") kabi="${1%-rt-"$d"}"; kflavour="rt-$d" ;;
	*-cloud-"$d") kabi="${1%-cloud-"$d"}"; kflavour="cloud-$d" ;;
	*) kabi="${1%-"$d"}"; kflavour="$d" ;;
	esac
	[[ "$kabi" =~ ^[0-9]+\.[0-9]+\.[0-9]+(-[0-9]+|\+deb[0-9]+)$ ]]
}

# kernel_kbuild ABI: the package of the kbuild tools for that ABI (6.1's one
# package serves every 6.1 ABI; later kernels have one per ABI).
kernel_kbuild() {
	case "$1" in
	6.1.0-*) echo linux-kbuild-6.1 ;;
	*) echo "linux-kbuild-$1" ;;
	esac
}

# kernel_packages NAME: what fetch-kernel.sh downloads for the kernel NAME,
# one "PACKAGE ARCH" a line (ARCH "any" where either list will do).
kernel_packages() {
	local kabi kflavour kdeb
	kernel_name_parts "$1" || return 1
	echo "linux-headers-$1 $kdeb"
	echo "linux-image-$1 $kdeb"
	echo "linux-headers-$kabi-common any"
	[[ "$kflavour" == rt-* ]] && echo "linux-headers-$kabi-common-rt any"
	echo "$(kernel_kbuild "$kabi") amd64"
}

# served_kernels NAME...: "NAME VERSION" for each of the names whose
# packages (kernel_packages) apt serves all in one version, the newest such
# version; nothing for the others. One apt-cache call for all of them: a
# name can stay in apt's lists after its version of linux-kbuild-6.1 left.
served_kernels() {
	local name p a pkgs=() wanted=""
	for name; do
		while read -r p a; do
			pkgs+=("$p")
			wanted+="$name $p $a"$'\n'
		done < <(kernel_packages "$name" || true)
	done
	[[ ${#pkgs[@]} -gt 0 ]] || return 0
	# madison: "PACKAGE[:ARCH] | VERSION | URL SUITE/COMPONENT ARCH Packages"
	apt-cache madison $(printf '%s\n' "${pkgs[@]}" | sort -u) 2>/dev/null | awk -F'|' -v wanted="$wanted" '
		BEGIN {
			n = split(wanted, lines, "\n")
			for (i = 1; i <= n; i++)
				if (split(lines[i], f, " ") == 3)
					need[f[1]] = need[f[1]] " " f[2] "=" f[3]
		}
		NF >= 3 {
			p = $1; v = $2
			gsub(/ /, "", p); gsub(/ /, "", v); sub(/:.*/, "", p)
			k = split($3, w, " ")
			have[p, v, w[k - 1]] = 1; have[p, v, "any"] = 1; versions[v] = 1
		}
		END {
			for (name in need)
				for (v in versions) {
					ok = 1
					m = split(need[name], items, " ")
					for (j = 1; j <= m; j++) {
						split(items[j], pa, "=")
						if (!((pa[1], v, pa[2]) in have))
							ok = 0
					}
					if (ok)
						print name, v
				}
		}' | sort -k1,1 -k2,2V | awk '{ newest[$1] = $2 } END { for (n in newest) print n, newest[n] }' | sort -V
}

# available_kernels: the names of Debian's kernels of OVRIX_ARCH (arm64 or
# amd64) that apt serves (served_kernels of every linux-headers-ABI-FLAVOUR
# it lists), one a line.
available_kernels() {
	local names
	mapfile -t names < <(apt-cache search --names-only "^linux-headers-[0-9][^ ]*-$(deb_arch)\$" 2>/dev/null |
		awk '{sub(/^linux-headers-/, "", $1); print $1}')
	[[ ${#names[@]} -gt 0 ]] || return 0
	served_kernels "${names[@]}" | awk '{print $1}'
}
