#!/usr/bin/env bash
# Builds ovrix.ko for AArch64 or x86-64 (setting up headers and tools first
# if needed) and checks it:
#   - every relocation the module loader applies is of a type it handles;
#   - no .init_array/.ctors/.eh_frame/TLS section, in the .ko or any object;
#   - the C++ objects leave undefined only port functions (ovrix_*), symbols
#     of other C++ objects and the allow-listed kernel exports;
#   - every function of a theme's table (port/<theme>.def) is defined by the
#     glue of that theme, platform/linux/glue_<theme>.c (port_check.cpp,
#     built into the module, checks their types);
#   - the module information and parameters are recorded.
#
#   scripts/kernel/build-module.sh                    # glue and the whole core
#   scripts/kernel/build-module.sh V=1                # arguments go to make
#   scripts/kernel/build-module.sh --kernel NAME      # for another kernel, as
#                                                     # setup.sh --kernel names it
#   scripts/kernel/build-module.sh --arch x86_64      # for x86-64 (OVRIX_ARCH=x86_64)
#   OVRIX_KDIR=<headers> scripts/kernel/build-module.sh --arch x86_64
#                                                     # against these headers, as
#                                                     # they are: no set-up
#
# Everything goes to stderr except the path of the module, printed last on
# stdout: out/linux-module/ovrix.ko (out/linux-module-NAME/ovrix.ko for
# --kernel NAME; out/linux-module-x86_64[-NAME]/ovrix.ko for x86-64).
set -euo pipefail
exec 3>&1 1>&2
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

# --arch: the scripts' own (lib.sh's select_arch) where they know it; here
# alone, the x86-64 headers' place is out/kernel-x86_64.
arch_option() {
	if declare -F select_arch >/dev/null; then
		select_arch "$1"
		return
	fi
	case "$1" in
	aarch64) ;;
	x86_64) OVRIX_KERNEL_DIR="${OVRIX_KERNEL_DIR_X86_64:-$OVRIX_OUT/kernel-x86_64}" ;;
	*) die "--arch '$1' is not an architecture of ovrix: give --arch aarch64 or --arch x86_64" ;;
	esac
	export OVRIX_ARCH="$1" OVRIX_KERNEL_DIR
}

make_args=()
while [[ $# -gt 0 ]]; do
	case "$1" in
	--kernel) select_kernel "$2"; shift 2 ;;
	--arch) [[ $# -ge 2 ]] || die "--arch needs aarch64 or x86_64"; arch_option "$2"; shift 2 ;;
	*) make_args+=("$1"); shift ;;
	esac
done
set -- ${make_args[@]+"${make_args[@]}"}
export OVRIX_ARCH="${OVRIX_ARCH:-aarch64}"
case "$OVRIX_ARCH" in
aarch64) deb_arch_name=arm64 ;;
x86_64) deb_arch_name=amd64 ;;
*) die "OVRIX_ARCH '$OVRIX_ARCH' is not an architecture of ovrix: set it to aarch64 or x86_64" ;;
esac
OBJCHECK_ARCH="$OVRIX_ARCH"
source "$(dirname "${BASH_SOURCE[0]}")/objcheck.sh"

if [[ -n "${OVRIX_KDIR:-}" ]]; then
	# Headers set up by hand: as they are.
	KDIR="$OVRIX_KDIR"
	[[ -f "$KDIR/Makefile" && -f "$KDIR/.config" ]] || die "OVRIX_KDIR=$KDIR holds no configured kernel headers (Makefile, .config)"
	KVERSION="$(sed -n "s/^override KERNELRELEASE = //p" "$KDIR/.kernelvariables" 2>/dev/null || true)"
	[[ -n "$KVERSION" ]] || KVERSION="$(cat "$KDIR/include/config/kernel.release" 2>/dev/null || echo unknown)"
	KABI="$KVERSION"
	log "kernel headers of OVRIX_KDIR ($KVERSION): $KDIR"
else
	if [[ "$OVRIX_ARCH" == aarch64 ]]; then
		bash "$OVRIX_ROOT/scripts/kernel/setup.sh"
	else
		bash "$OVRIX_ROOT/scripts/kernel/setup.sh" --arch "$OVRIX_ARCH"
	fi
	source "$OVRIX_KERNEL_DIR/env.sh"
	log "kernel ${OVRIX_KERNEL:-$KABI-$deb_arch_name} ($KVERSION): $KDIR"
fi
grep -q "^CONFIG_$( [[ $OVRIX_ARCH == x86_64 ]] && echo X86_64 || echo ARM64 )=y" "$KDIR/.config" ||
	die "the headers at $KDIR are not of a $OVRIX_ARCH kernel: give the right --arch or headers"

arch_suffix="$([[ "$OVRIX_ARCH" == aarch64 ]] || echo "-$OVRIX_ARCH")"
BUILD="${OVRIX_BUILD:-$OVRIX_OUT/linux-module$arch_suffix${OVRIX_KERNEL:+-$OVRIX_KERNEL}}"

# Under KASAN the kernel registers each C object's globals from a
# constructor, which the module loader runs (CONFIG_CONSTRUCTORS): the C
# glue then carries .init_array/.fini_array, and the C++ core, instrumented
# without globals (platform/linux/Kbuild), calls the __asan_* checks.
kasan=0
grep -qx 'CONFIG_KASAN=y' "$KDIR/.config" 2>/dev/null && kasan=1
start=$(date +%s.%N)
# (No vmlinux in the headers, so kbuild skips BTF; drop its note about that.)
if ! make -C "$OVRIX_ROOT/platform/linux" --no-print-directory -j"$(nproc)" \
	OVRIX_ARCH="$OVRIX_ARCH" KDIR="$KDIR" OVRIX_BUILD="$BUILD" "$@" 2>&1 | sed '/^Skipping BTF generation/d'; then
	die "module build failed"
fi
KO="$BUILD/ovrix.ko"
[[ -f "$KO" ]] || die "no $KO"
log "built in $(printf '%.1f' "$(echo "$(date +%s.%N) - $start" | bc)") s"

# The objects linked into the module, from kbuild's list (absolute paths).
mapfile -t objs < <(tr ' ' '\n' <"$BUILD/ovrix.mod" | grep '\.o$' || true)
[[ ${#objs[@]} -gt 0 ]] || die "no object list in $BUILD/ovrix.mod"
cxx_objs=()
for o in "${objs[@]}"; do
	rel="${o#"$BUILD"/}"
	[[ -f "$OVRIX_ROOT/${rel%.o}.cpp" ]] && cxx_objs+=("$o")
done

status=0
echo "== $KO"
if objcheck_relocs "$KO"; then echo "   relocation types: all handled by the $deb_arch_name module loader"; else status=1; fi
if [[ $kasan -eq 1 ]]; then
	c_objs=()
	for o in "${objs[@]}"; do
		case " ${cxx_objs[*]} " in *" $o "*) ;; *) c_objs+=("$o") ;; esac
	done
	if out="$(objcheck_sections "${cxx_objs[@]}")" &&
		out="$(OBJCHECK_FORBIDDEN_SECTIONS="$OBJCHECK_FORBIDDEN_SECTIONS_KASAN_C" objcheck_sections "$KO" "${c_objs[@]}")"; then
		echo "   sections: no constructors, destructors, unwind/exception tables or TLS" \
			"(but KASAN's registration of the C glue's globals)"
	else
		status=1; echo "$out" | sed 's/^/FAIL /'
	fi
	OBJCHECK_KERNEL_EXPORTS+=("__asan_*" "__kasan_*")
elif out="$(objcheck_sections "$KO" "${objs[@]}")"; then
	echo "   sections: no constructors, destructors, unwind/exception tables or TLS"
else
	status=1; echo "$out" | sed 's/^/FAIL /'
fi
if [[ ${#cxx_objs[@]} -gt 0 ]]; then
	if out="$(objcheck_undefined "${cxx_objs[@]}")"; then
		echo "   C++ objects (${#cxx_objs[@]}): undefined only ovrix_* port functions and ${OBJCHECK_KERNEL_EXPORTS[*]}"
	else
		status=1; echo "$out" | sed 's/^/FAIL /'
	fi
else
	echo "   no C++ objects in the module"
fi

# The port: every function line of a theme's table (port/<theme>.def) is
# ovrix_<name>, defined by that theme's glue (platform/linux/glue_<theme>.c).
# The tables are read as the compilers read them, through the preprocessor,
# with each function line reduced to its name.
table_functions() { # THEME.def
	printf '#include "port/%s"\n' "$1" |
		cpp -P -I"$OVRIX_ROOT" -D'OVRIX_FN(ret,name,params)=name' -D'OVRIX_FAST(ret,name,params)=name' \
			-D'OVRIX_CONST(type,name,value,kernel)=' -D'OVRIX_BOUND(type,name,value,kernel)=' - |
		tr -s ' \t' '\n' | sed '/^$/d'
}
defined_by() { # OBJECT
	"$OBJCHECK_NM" -g --defined-only --format=posix "$1" 2>/dev/null | awk 'NF >= 2 && $1 !~ /:$/ {print $1}'
}
port_bad=0 port_count=0 themes=()
for def in "$OVRIX_ROOT"/port/*.def; do
	theme="$(basename "$def" .def)"
	[[ "$theme" == all ]] && continue
	mapfile -t fns < <(table_functions "$theme.def")
	[[ ${#fns[@]} -gt 0 ]] || continue
	themes+=("$theme")
	port_count=$((port_count + ${#fns[@]}))
	glue_obj="$BUILD/platform/linux/glue_$theme.o"
	if [[ ! -f "$glue_obj" ]]; then
		echo "FAIL port/$theme.def: no glue of its own (platform/linux/glue_$theme.c)"
		port_bad=1
		continue
	fi
	defined="$(defined_by "$glue_obj")"
	for f in "${fns[@]}"; do
		grep -qx "ovrix_$f" <<<"$defined" ||
			{ echo "FAIL port function $f (port/$theme.def): glue_$theme.c defines no ovrix_$f"; port_bad=1; }
	done
done
all_count="$(table_functions all.def | wc -l)"
[[ "$all_count" -eq "$port_count" ]] ||
	{ echo "FAIL port/all.def holds $all_count functions, the themes' tables $port_count"; port_bad=1; }
if [[ $port_bad -eq 0 ]]; then
	echo "   port: the $port_count functions of its ${#themes[@]} tables, each defined by the glue of its theme"
else
	status=1
fi

# Module information and parameters.
modinfo="$("$OBJCHECK_READELF" -p .modinfo "$KO" | sed -n 's/^ *\[ *[0-9a-f]*\] *//p')"
for want in "license=Dual MIT/GPL" "version=10.2.0+driver" "build_commit=10.2.0+driver" \
	"schema_version=4.5.1" "api_version=10.1.0" "name=ovrix" \
	"parmtype=verbose:bool" "parmtype=max_consumers:uint" "parmtype=g_buffer_bytes_dim:ulong" \
	"parmtype=compat_syscalls:ulong"; do
	grep -qxF "$want" <<<"$modinfo" || { echo "FAIL modinfo: no '$want'"; status=1; }
done
echo "   modinfo: $(grep -E '^(version|schema_version|api_version|license)=' <<<"$modinfo" | tr '\n' ' ')"
echo "   $(grep -oE 'vermagic=.*' <<<"$modinfo")"
[[ $status -eq 0 ]] || die "checks of $KO failed"
echo "$KO" >&3
