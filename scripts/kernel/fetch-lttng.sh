#!/usr/bin/env bash
# Builds LTTng's kernel tracer for the VM's kernel and fetches Debian's LTTng
# tools of the VM's architecture (arm64, or amd64 with --arch x86_64 or
# OVRIX_ARCH=x86_64), for the benchmark's third peer (scripts/kernel/bench-vm.sh):
#   - lttng-modules-dkms (Debian's source package of the tracer's modules,
#     architecture all) is downloaded, unpacked with dpkg -x and its source
#     (usr/src/lttng-modules-*/) built with the cross compiler (for amd64,
#     the host's) against the headers of $OVRIX_KERNEL_DIR, as dkms would
#     build it;
#   - lttng-tools and the libraries its programs need, of the VM's
#     architecture, are downloaded and unpacked with dpkg -x (never
#     installed).
# The result is a tree laid out as the VM's root, to be packed as a second
# initramfs archive after the VM's own:
#   usr/bin/lttng  usr/bin/lttng-sessiond
#   usr/lib/TRIPLET/lttng/libexec/lttng-consumerd
#   usr/share/xml/lttng/session.xsd
#   lib/TRIPLET/<each library these need, and theirs>, and the loader
#   (lib/ld-linux-aarch64.so.1, or lib64/ld-linux-x86-64.so.2)
# with TRIPLET aarch64-linux-gnu or x86_64-linux-gnu.
#   lib/modules/<uname -r>/extra/lttng/*.ko, with depmod's index files
#     (the session daemon loads the modules by name through libkmod)
# The libraries are those of the same Debian release as strace's tree
# (fetch-strace.sh): one libc and one loader for both.
#
# One probe module, lttng-probe-timer, does not build against the headers of
# Debian's 6.1 (the kernel's hrtimer_start tracepoint gained an argument in a
# stable update: "conflicting types for 'trace_hrtimer_start'"); it is left
# out of the build. The benchmark needs only the tracer and its ring buffer
# clients (system call tracing is in lttng-tracer.ko itself).
#
# Kept under $OVRIX_LTTNG_CACHE (default ${XDG_CACHE_HOME:-$HOME/.cache}/ovrix/lttng),
# one tree per set of package versions and kernel; a second run only checks it.
#
#   scripts/kernel/fetch-lttng.sh [--arch x86_64]   # prints the tree's path on stdout
set -euo pipefail
exec 3>&1 1>&2
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

while [[ $# -gt 0 ]]; do
	case "$1" in
	--arch) select_arch "$2"; shift 2 ;;
	*) die "unknown argument: $1" ;;
	esac
done
arch="$(deb_arch)"
if [[ "$OVRIX_ARCH" == x86_64 ]]; then
	triplet=x86_64-linux-gnu loader=ld-linux-x86-64.so.2 loader_dir=lib64
	READELF=readelf kbuild_arch=(ARCH=x86_64)
	tool_pkgs=(binutils kmod)
else
	triplet=aarch64-linux-gnu loader=ld-linux-aarch64.so.1 loader_dir=lib
	READELF=aarch64-linux-gnu-readelf kbuild_arch=(ARCH=arm64 CROSS_COMPILE=aarch64-linux-gnu-)
	tool_pkgs=(binutils-aarch64-linux-gnu kmod)
fi

CACHE="${OVRIX_LTTNG_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/ovrix/lttng}"
DEBS="$CACHE/debs"

bash "$OVRIX_ROOT/scripts/kernel/setup.sh"
source "$OVRIX_KERNEL_DIR/env.sh"
uname_r="$KABI-$arch"
[[ "$KABI" == [0-9]* ]] || die "LTTng is built only for Debian's generic kernels (this is '$KABI')"

ensure_pkgs "${tool_pkgs[@]}"
[[ "$arch" != arm64 ]] || dpkg --print-foreign-architectures | grep -qx arm64 || ensure_arm64_arch

# The packages: the tracer's source, the tools, and the libraries the tools'
# programs name (the closure below checks that nothing is missing).
want=(lttng-modules-dkms lttng-tools liblttng-ctl0 liburcu8 liblttng-ust-ctl5 liblttng-ust-common1 libxml2
	libicu72 libpopt0 libkmod2 liblzma5 libzstd1 libssl3 libnuma1 libstdc++6 libgcc-s1 libc6 zlib1g libuuid1)
pkgs=""
for p in "${want[@]}"; do
	[[ "$p" == lttng-modules-dkms ]] || p="$p:$arch"
	v="$(apt_candidate "$p")"
	[[ -n "$v" ]] || { apt_update_once; v="$(apt_candidate "$p")"; }
	[[ -n "$v" ]] || die "apt offers no $p"
	pkgs+="${p%:"$arch"} $v"$'\n'
done
key="$(printf '%s%s %s %s\n' "$pkgs" "$arch" "$uname_r" "$(sha256sum "$0" | cut -c1-16)" | sha256sum | cut -c1-16)"
tree="$CACHE/tree-$key"
if [[ -f "$tree/.ovrix-stamp" && -x "$tree/usr/bin/lttng" && -f "$tree/lib/modules/$uname_r/modules.dep.bin" ]]; then
	log "already set up: $tree"
	echo "$tree" >&3
	exit 0
fi

# --- download ---
debs=()
while read -r name version; do
	[[ -n "$name" ]] || continue
	pkg="$name:$arch"
	[[ "$name" == lttng-modules-dkms ]] && pkg="$name" # the source, for every architecture
	debs+=("$(fetch_deb "$DEBS" "$pkg" "$version")")
done <<<"$pkgs"

work="$(mktemp -d "$CACHE/unpack.XXXXXX")"
trap 'rm -rf "$work"' EXIT
all="$work/all"
new="$work/tree"
mkdir -p "$all" "$new"

# --- the tracer's modules, built once per source version and kernel ---
modver="$(awk '$1 == "lttng-modules-dkms" {print $2}' <<<"$pkgs")"
built="$CACHE/modules-$modver-$uname_r-$KVERSION"
if [[ ! -f "$built/lttng-tracer.ko" ]]; then
	for f in "${debs[@]}"; do
		case "$f" in */lttng-modules-dkms_*) dpkg -x "$f" "$work/src" ;; esac
	done
	src="$(ls -d "$work"/src/usr/src/lttng-modules-*/ 2>/dev/null | head -n1)"
	[[ -n "$src" && -f "$src/Makefile" ]] || die "lttng-modules-dkms holds no usr/src/lttng-modules-*/Makefile"
	sed -i '/lttng-probe-timer\.o/d' "$src/src/probes/Kbuild"
	log "building LTTng's modules ($(basename "$src")) against $KDIR"
	make -C "$src" KERNELDIR="$KDIR" "${kbuild_arch[@]}" -j"${OVRIX_JOBS:-2}" modules \
		>"$CACHE/modules-build.log" 2>&1 ||
		{ tail -n 20 "$CACHE/modules-build.log"; die "LTTng's modules did not build (log in $CACHE/modules-build.log)"; }
	rm -rf "$built.part"
	mkdir -p "$built.part"
	find "$src" -name '*.ko' -exec install -m 0644 {} "$built.part/" \;
	[[ -f "$built.part/lttng-tracer.ko" ]] || die "no lttng-tracer.ko among the modules built"
	mv "$built.part" "$built"
fi
mods="$new/lib/modules/$uname_r/extra/lttng"
mkdir -p "$mods"
cp "$built"/*.ko "$mods/"
log "$(ls "$mods" | wc -l) modules from $built"
# libkmod loads every index depmod writes, the built-in modules' too: the
# kernel's lists of them are not in the headers, and none is needed here.
: >"$new/lib/modules/$uname_r/modules.builtin"
: >"$new/lib/modules/$uname_r/modules.builtin.modinfo"
(cd "$new/lib/modules/$uname_r" && find extra -name '*.ko' | LC_ALL=C sort >modules.order)
depmod -b "$new" "$uname_r" || die "depmod failed"

# --- the tools and their libraries ---
for f in "${debs[@]}"; do
	case "$f" in */lttng-modules-dkms_*) ;; *) dpkg -x "$f" "$all" ;; esac
done
consumerd=usr/lib/$triplet/lttng/libexec/lttng-consumerd
progs=(usr/bin/lttng usr/bin/lttng-sessiond "$consumerd")
for p in "${progs[@]}"; do
	[[ -x "$all/$p" ]] || die "lttng-tools holds no $p"
	install -D -m 0755 "$all/$p" "$new/$p"
done
# The session daemon checks session descriptions against this schema as it starts.
[[ -f "$all/usr/share/xml/lttng/session.xsd" ]] || die "lttng-tools holds no usr/share/xml/lttng/session.xsd"
install -D -m 0644 "$all/usr/share/xml/lttng/session.xsd" "$new/usr/share/xml/lttng/session.xsd"
found() { # NAME -> the library's file in the unpacked packages, links followed
	local n="$1" d p target
	for d in lib/$triplet usr/lib/$triplet lib usr/lib; do
		p="$all/$d/$n"
		while [[ -L "$p" ]]; do
			target="$(readlink "$p")"
			case "$target" in /*) p="$all$target" ;; *) p="$(dirname "$p")/$target" ;; esac
		done
		[[ -f "$p" ]] && { echo "$p"; return 0; }
	done
	return 1
}
needed() { $READELF -d "$1" | sed -n 's/.*(NEEDED).*Shared library: \[\(.*\)\]$/\1/p'; }
mkdir -p "$new/lib/$triplet" "$new/$loader_dir"
src_ld="$(found "$loader")" || die "no $loader in the unpacked packages"
install -m 0755 "$src_ld" "$new/$loader_dir/$loader"
queue=()
for p in "${progs[@]}"; do queue+=("$new/$p"); done
seen=" "
while [[ ${#queue[@]} -gt 0 ]]; do
	obj="${queue[0]}"
	queue=("${queue[@]:1}")
	for lib in $(needed "$obj"); do
		[[ "$seen" == *" $lib "* ]] && continue
		seen+="$lib "
		[[ "$lib" == "$loader" ]] && continue
		f="$(found "$lib")" || die "LTTng's programs need $lib, which none of the packages fetched holds"
		install -m 0755 "$f" "$new/lib/$triplet/$lib"
		queue+=("$new/lib/$triplet/$lib")
	done
done

echo "$pkgs" >"$new/.ovrix-stamp"
rm -rf "$tree"
mv "$new" "$tree"
log "ready: $tree (libraries:$seen)"
echo "$tree" >&3
