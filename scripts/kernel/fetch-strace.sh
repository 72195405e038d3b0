#!/usr/bin/env bash
# Fetches Debian's arm64 strace and the arm64 libraries it runs with, for the
# VM: downloads strace:arm64 and every package it depends on (resolved with
# apt-cache depends for arm64), unpacks them with dpkg -x (never installs
# them) and makes a tree for the initramfs that holds only
#   usr/bin/strace
#   lib/ld-linux-aarch64.so.1              the program interpreter strace names
#   lib/aarch64-linux-gnu/<each library strace needs, and theirs>
# With --arch x86_64 (or OVRIX_ARCH=x86_64), the same of Debian's amd64
# strace, the host's own architecture but still never installed:
#   usr/bin/strace
#   lib64/ld-linux-x86-64.so.2
#   lib/x86_64-linux-gnu/<each library>
# Kept under $OVRIX_STRACE_CACHE (default ${XDG_CACHE_HOME:-$HOME/.cache}/ovrix/strace,
# and strace-x86_64 beside it for x86_64), one tree per set of package
# versions; a second run only checks it.
#
#   scripts/kernel/fetch-strace.sh           # prints the tree's path on stdout
#   scripts/kernel/fetch-strace.sh --update  # the same, with the versions apt
#                                            # offers now (a new tree if they changed)
#   scripts/kernel/fetch-strace.sh --arch x86_64 [--update]
#
# A tree made before is used without asking apt; without apt package lists
# for arm64 (offline, say) the newest tree cached is used too.
# OVRIX_STRACE_VERSION pins strace's version.
set -euo pipefail
exec 3>&1 1>&2
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

update=0
while [[ $# -gt 0 ]]; do
	case "$1" in
	--update) update=1; shift ;;
	--arch) select_arch "$2"; shift 2 ;;
	*) die "usage: fetch-strace.sh [--arch aarch64|x86_64] [--update]" ;;
	esac
done

# What differs by architecture: Debian's name of it, the tools that read its
# programs, the loader strace names and where the libraries lie.
darch="$(deb_arch)"
case "$OVRIX_ARCH" in
aarch64)
	CACHE="${OVRIX_STRACE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/ovrix/strace}"
	READELF=aarch64-linux-gnu-readelf
	BINUTILS=binutils-aarch64-linux-gnu
	LOADER=/lib/ld-linux-aarch64.so.1
	MULTIARCH=aarch64-linux-gnu
	MACHINE=AArch64
	;;
x86_64)
	CACHE="${OVRIX_STRACE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/ovrix/strace-x86_64}"
	READELF=readelf
	BINUTILS=binutils
	LOADER=/lib64/ld-linux-x86-64.so.2
	MULTIARCH=x86_64-linux-gnu
	MACHINE="Advanced Micro Devices X86-64"
	;;
esac
LOADER_NAME="${LOADER##*/}"
DEBS="$CACHE/debs"

# The cached tree to fall back on: the one written last.
newest_tree() {
	ls -1td "$CACHE"/tree-*/ 2>/dev/null | while read -r t; do
		[[ -f "$t/.ovrix-stamp" ]] && { echo "${t%/}"; break; }
	done || true
}

# PACKAGE:$darch and every package it depends on (Depends and Pre-Depends),
# one "NAME VERSION" a line (the version apt would install), in name order.
# apt names the packages of a foreign architecture NAME:ARCH, those of the
# host's own NAME alone.
packages_of() {
	local names
	names="$(apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks \
		--no-replaces --no-enhances "$1" 2>/dev/null |
		awk -v native="$([[ "$darch" == "$(dpkg --print-architecture)" ]] && echo 1)" -v a=":$darch" '
			/^[^ <]/ && (native ? $1 !~ /:/ : substr($1, length($1) - length(a) + 1) == a) { print $1 }' |
		LC_ALL=C sort -u)"
	[[ -n "$names" ]] || return 0
	# shellcheck disable=SC2086 # one word a name
	apt-cache policy $names 2>/dev/null | awk -v a="$darch" '
		/^[^ ]/ { name = $1; sub(":" a ":$", "", name); sub(/:$/, "", name) }
		/^  Candidate:/ { print name, ($2 == "(none)" ? "" : $2) }'
}

# A tree made before is used as it is, unless asked to look for newer
# packages (--update) or pinned to a version.
tree="$(newest_tree)"
if [[ -n "$tree" && $update -eq 0 && -z "${OVRIX_STRACE_VERSION:-}" && -x "$tree/usr/bin/strace" ]]; then
	log "already set up: $tree"
	echo "$tree" >&3
	exit 0
fi

ensure_pkgs "$BINUTILS"
if [[ "$darch" == arm64 ]]; then
	dpkg --print-foreign-architectures | grep -qx arm64 || (ensure_arm64_arch) || log "no arm64 package lists"
fi

want="strace:$darch"
[[ -n "${OVRIX_STRACE_VERSION:-}" ]] && want="strace:$darch=$OVRIX_STRACE_VERSION"
pkgs="$(packages_of "strace:$darch")"
if [[ -n "${OVRIX_STRACE_VERSION:-}" && -n "$pkgs" ]]; then
	pkgs="$(awk -v v="$OVRIX_STRACE_VERSION" '$1 == "strace" {$2 = v} {print}' <<<"$pkgs")"
fi
if [[ -z "$pkgs" ]] || grep -qv ' [^ ]' <<<"$pkgs"; then
	[[ -n "$tree" ]] || die "apt offers no $want (and nothing is cached in $CACHE)"
	log "apt offers no $want: using the cached $tree"
	echo "$tree" >&3
	exit 0
fi
grep -q '^strace ' <<<"$pkgs" || die "apt-cache depends named no strace package"
grep -q '^libc6 ' <<<"$pkgs" || die "apt-cache depends does not name libc6 among strace's dependencies"

# One tree per set of versions: its name is a hash of "NAME VERSION" lines.
key="$(sha256sum <<<"$pkgs" | cut -c1-16)"
tree="$CACHE/tree-$key"
if [[ -f "$tree/.ovrix-stamp" && "$(cat "$tree/.ovrix-stamp")" == "$pkgs" && -x "$tree/usr/bin/strace" ]]; then
	log "already set up: $tree"
	echo "$tree" >&3
	exit 0
fi

# --- download ---
debs=()
while read -r name version; do
	debs+=("$(fetch_deb "$DEBS" "$name:$darch" "$version")")
done <<<"$pkgs"

# --- unpack everything, then copy out what strace needs ---
work="$(mktemp -d "$CACHE/unpack.XXXXXX")"
trap 'rm -rf "$work"' EXIT
for f in "${debs[@]}"; do dpkg -x "$f" "$work/all"; done
all="$work/all"
[[ -x "$all/usr/bin/strace" ]] || die "strace's package holds no usr/bin/strace"

new="$work/tree"
mkdir -p "$new/usr/bin" "$new/lib/$MULTIARCH" "$new$(dirname "$LOADER")"
install -m 0755 "$all/usr/bin/strace" "$new/usr/bin/strace"

# The interpreter strace asks for, found in the unpacked packages.
interp="$($READELF -l "$all/usr/bin/strace" | sed -n 's/.*Requesting program interpreter: \(.*\)]$/\1/p')"
[[ "$interp" == "$LOADER" ]] || die "strace asks for the interpreter '$interp', not $LOADER"
# In /lib or /usr/lib, a link or the file (whichever the packages ship).
found() { # NAME IN-DIRS... -> the first match, links followed within $all
	local n="$1" d p
	shift
	for d in "$@"; do
		p="$all/$d/$n"
		if [[ -L "$p" ]]; then
			local target
			target="$(readlink "$p")"
			case "$target" in /*) p="$all$target" ;; *) p="$(dirname "$p")/$target" ;; esac
		fi
		[[ -f "$p" ]] && { echo "$p"; return 0; }
	done
	return 1
}
loader_dir="$(dirname "${LOADER#/}")"
src="$(found "$LOADER_NAME" "$loader_dir" lib usr/lib "lib/$MULTIARCH" "usr/lib/$MULTIARCH")" ||
	die "no $LOADER_NAME in the unpacked packages"
install -m 0755 "$src" "$new$LOADER"

# The libraries: strace's NEEDED entries and theirs, from the multiarch
# directories of the packages.
needed() { $READELF -d "$1" | sed -n 's/.*(NEEDED).*Shared library: \[\(.*\)\]$/\1/p'; }
queue=("$new/usr/bin/strace")
seen=" "
while [[ ${#queue[@]} -gt 0 ]]; do
	obj="${queue[0]}"
	queue=("${queue[@]:1}")
	for lib in $(needed "$obj"); do
		[[ "$seen" == *" $lib "* ]] && continue
		seen+="$lib "
		[[ "$lib" == "$LOADER_NAME" ]] && continue
		src="$(found "$lib" "lib/$MULTIARCH" "usr/lib/$MULTIARCH" lib usr/lib)" ||
			die "strace needs $lib, which none of its packages holds"
		install -m 0755 "$src" "$new/lib/$MULTIARCH/$lib"
		queue+=("$new/lib/$MULTIARCH/$lib")
	done
done
$READELF -h "$new/usr/bin/strace" | grep -q "Machine: *$MACHINE" || die "$new/usr/bin/strace is not an $MACHINE program"

echo "$pkgs" >"$new/.ovrix-stamp"
rm -rf "$tree"
mv "$new" "$tree"
# Drop packages of other versions.
for f in "$DEBS"/*.deb; do
	case " ${debs[*]} " in *" $f "*) ;; *) rm -f "$f" ;; esac
done
log "ready: $tree ($(tr '\n' ' ' <<<"$pkgs" | sed 's/ $//'); libraries:$seen)"
echo "$tree" >&3
