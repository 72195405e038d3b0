#!/usr/bin/env bash
# Fetches Debian's arm64 strace and the arm64 libraries it runs with, for the
# VM: downloads strace:arm64 and every package it depends on (resolved with
# apt-cache depends for arm64), unpacks them with dpkg -x (never installs
# them) and makes a tree for the initramfs that holds only
#   usr/bin/strace
#   lib/ld-linux-aarch64.so.1              the program interpreter strace names
#   lib/aarch64-linux-gnu/<each library strace needs, and theirs>
# Kept under $OVRIX_STRACE_CACHE (default ${XDG_CACHE_HOME:-$HOME/.cache}/ovrix/strace),
# one tree per set of package versions; a second run only checks it.
#
#   scripts/kernel/fetch-strace.sh           # prints the tree's path on stdout
#   scripts/kernel/fetch-strace.sh --update  # the same, with the versions apt
#                                            # offers now (a new tree if they changed)
#
# A tree made before is used without asking apt; without apt package lists
# for arm64 (offline, say) the newest tree cached is used too.
# OVRIX_STRACE_VERSION pins strace's version.
set -euo pipefail
exec 3>&1 1>&2
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

CACHE="${OVRIX_STRACE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/ovrix/strace}"
DEBS="$CACHE/debs"
READELF=aarch64-linux-gnu-readelf

# The cached tree to fall back on: the one written last.
newest_tree() {
	ls -1td "$CACHE"/tree-*/ 2>/dev/null | while read -r t; do
		[[ -f "$t/.ovrix-stamp" ]] && { echo "${t%/}"; break; }
	done || true
}

# PACKAGE:arm64 and every package it depends on (Depends and Pre-Depends),
# one "NAME VERSION" a line (the version apt would install), in name order.
packages_of() {
	local names
	names="$(apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks \
		--no-replaces --no-enhances "$1" 2>/dev/null | awk '/^[^ <]/ && /:arm64$/ {print $1}' | LC_ALL=C sort -u)"
	[[ -n "$names" ]] || return 0
	# shellcheck disable=SC2086 # one word a name
	apt-cache policy $names 2>/dev/null | awk '
		/^[^ ]/ { name = $1; sub(/:arm64:$/, "", name) }
		/^  Candidate:/ { print name, ($2 == "(none)" ? "" : $2) }'
}

update=0
case "${1:-}" in
--update) update=1 ;;
"") ;;
*) die "usage: fetch-strace.sh [--update]" ;;
esac

# A tree made before is used as it is, unless asked to look for newer
# packages (--update) or pinned to a version.
tree="$(newest_tree)"
if [[ -n "$tree" && $update -eq 0 && -z "${OVRIX_STRACE_VERSION:-}" && -x "$tree/usr/bin/strace" ]]; then
	log "already set up: $tree"
	echo "$tree" >&3
	exit 0
fi

ensure_pkgs binutils-aarch64-linux-gnu
dpkg --print-foreign-architectures | grep -qx arm64 || (ensure_arm64_arch) || log "no arm64 package lists"

want="strace:arm64"
[[ -n "${OVRIX_STRACE_VERSION:-}" ]] && want="strace:arm64=$OVRIX_STRACE_VERSION"
pkgs="$(packages_of strace:arm64)"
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
	debs+=("$(fetch_deb "$DEBS" "$name:arm64" "$version")")
done <<<"$pkgs"

# --- unpack everything, then copy out what strace needs ---
work="$(mktemp -d "$CACHE/unpack.XXXXXX")"
trap 'rm -rf "$work"' EXIT
for f in "${debs[@]}"; do dpkg -x "$f" "$work/all"; done
all="$work/all"
[[ -x "$all/usr/bin/strace" ]] || die "strace's package holds no usr/bin/strace"

new="$work/tree"
mkdir -p "$new/usr/bin" "$new/lib/aarch64-linux-gnu"
install -m 0755 "$all/usr/bin/strace" "$new/usr/bin/strace"

# The interpreter strace asks for, found in the unpacked packages.
interp="$($READELF -l "$all/usr/bin/strace" | sed -n 's/.*Requesting program interpreter: \(.*\)]$/\1/p')"
[[ "$interp" == /lib/ld-linux-aarch64.so.1 ]] || die "strace asks for the interpreter '$interp', not /lib/ld-linux-aarch64.so.1"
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
src="$(found ld-linux-aarch64.so.1 lib usr/lib lib/aarch64-linux-gnu usr/lib/aarch64-linux-gnu)" ||
	die "no ld-linux-aarch64.so.1 in the unpacked packages"
install -m 0755 "$src" "$new/lib/ld-linux-aarch64.so.1"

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
		[[ "$lib" == ld-linux-aarch64.so.1 ]] && continue
		src="$(found "$lib" lib/aarch64-linux-gnu usr/lib/aarch64-linux-gnu lib usr/lib)" ||
			die "strace needs $lib, which none of its packages holds"
		install -m 0755 "$src" "$new/lib/aarch64-linux-gnu/$lib"
		queue+=("$new/lib/aarch64-linux-gnu/$lib")
	done
done
$READELF -h "$new/usr/bin/strace" | grep -q 'Machine: *AArch64' || die "$new/usr/bin/strace is not an AArch64 program"

echo "$pkgs" >"$new/.ovrix-stamp"
rm -rf "$tree"
mv "$new" "$tree"
# Drop packages of other versions.
for f in "$DEBS"/*.deb; do
	case " ${debs[*]} " in *" $f "*) ;; *) rm -f "$f" ;; esac
done
log "ready: $tree ($(tr '\n' ' ' <<<"$pkgs" | sed 's/ $//'); libraries:$seen)"
echo "$tree" >&3
