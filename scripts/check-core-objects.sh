#!/usr/bin/env bash
# Compiles the core (schema/ capture/ encoding/ fillers/ control/ *.cpp) for
# AArch64 or x86-64 with the C++ flags of the kernel module and checks the
# objects:
#   - no section the module loader cannot honour: static constructors or
#     destructors (.init_array, .ctors, ...), unwind or exception tables
#     (.eh_frame, .gcc_except_table), thread-local data (.tdata, .tbss);
#   - across all objects, every undefined symbol is defined by another core
#     object, is a port function (ovrix_*), or is one of a short list of
#     kernel exports (scripts/kernel/objcheck.sh);
#   - x86-64: objtool, as kbuild runs it on each object for Debian's 6.1
#     amd64 kernel (the installed linux-kbuild-6.1's), reports nothing.
# No kernel headers are needed: the ABI flags that kbuild would bring are
# spelled out below.
#
#   scripts/check-core-objects.sh                 # the core, for AArch64
#   scripts/check-core-objects.sh --arch x86_64   # for x86-64 (or OVRIX_ARCH=x86_64)
#   scripts/check-core-objects.sh FILE.cpp…       # just these sources
#   KEEP=1 scripts/check-core-objects.sh          # keep the objects, print where
#
# Exits 0 when every source compiles and every check passes.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

ARCH="${OVRIX_ARCH:-aarch64}"
if [[ "${1:-}" == --arch ]]; then
	[[ $# -ge 2 ]] || { echo "check-core-objects: --arch needs aarch64 or x86_64" >&2; exit 2; }
	ARCH="$2"
	shift 2
fi
case "$ARCH" in
aarch64 | x86_64) ;;
*) echo "check-core-objects: unknown architecture '$ARCH': give --arch aarch64 or --arch x86_64" >&2; exit 2 ;;
esac
OBJCHECK_ARCH="$ARCH"
source "$ROOT/scripts/kernel/objcheck.sh"

if [[ "$ARCH" == x86_64 ]]; then
	CXX="${CXX_X86_64:-g++-12}"
	command -v "$CXX" >/dev/null || { echo "check-core-objects: no $CXX (scripts/setup.sh installs it)" >&2; exit 1; }
elif CXX="${CXX_AARCH64:-aarch64-linux-gnu-g++}"; ! command -v "$CXX" >/dev/null || ! command -v aarch64-linux-gnu-readelf >/dev/null; then
	echo "check-core-objects: installing g++-aarch64-linux-gnu" >&2
	SUDO=; [[ $EUID -eq 0 ]] || SUDO=sudo
	$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
		g++-aarch64-linux-gnu binutils-aarch64-linux-gnu >/dev/null 2>&1 || {
		$SUDO apt-get update -qq
		$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
			g++-aarch64-linux-gnu binutils-aarch64-linux-gnu >/dev/null
	}
fi

if [[ "$ARCH" == aarch64 ]]; then
	# The offset of the stack canary in task_struct: from the kernel headers when
	# scripts/kernel/setup.sh has unpacked them, else the value of Debian's
	# 6.1 arm64 kernel. It changes no symbol or section, only code.
	canary_offset=1360
	env_file="${OVRIX_KERNEL_DIR:-${OVRIX_OUT:-$ROOT/out}/kernel}/env.sh"
	if [[ -f "$env_file" ]]; then
		kdir="$(sed -n 's/^KDIR=//p' "$env_file")"
		off="$(awk '$2 == "TSK_STACK_CANARY" {print $3}' "$kdir/include/generated/asm-offsets.h" 2>/dev/null || true)"
		[[ -n "$off" ]] && canary_offset="$off"
	fi
	ABI_FLAGS=(
		# The kernel's ABI flags (KBUILD_CFLAGS of the arm64 headers)
		-mgeneral-regs-only -mabi=lp64 -fno-PIE -mbranch-protection=pac-ret+leaf
		-fno-omit-frame-pointer -fstack-protector-strong
		-mstack-protector-guard=sysreg -mstack-protector-guard-reg=sp_el0
		-mstack-protector-guard-offset="$canary_offset"
		-mlittle-endian -mno-outline-atomics
	)
else
	ABI_FLAGS=(
		# The kernel's ABI flags (KBUILD_CFLAGS of Debian's 6.1 amd64
		# headers; platform/linux/Kbuild says what each is for)
		-m64 -mno-sse -mno-mmx -mno-sse2 -mno-3dnow -mno-avx -mno-80387 -mno-fp-ret-in-387
		-mpreferred-stack-boundary=3 -mskip-rax-setup -mno-red-zone -mcmodel=kernel
		-mindirect-branch=thunk-extern -mindirect-branch-register -mindirect-branch-cs-prefix
		-mfunction-return=thunk-extern -fno-jump-tables -mharden-sls=all -fcf-protection=none
		-fno-PIE -fstack-protector-strong -fno-delete-null-pointer-checks -fno-strict-aliasing
		-fno-allow-store-data-races -ftrivial-auto-var-init=zero -fno-stack-clash-protection
	)
fi

CXXFLAGS=(
	"${ABI_FLAGS[@]}"
	# Freestanding C++ without its runtime
	-D__KERNEL__ -DMODULE -std=gnu++20 -ffreestanding -nostdinc -nostdinc++
	-fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit
	-fno-asynchronous-unwind-tables -fno-unwind-tables -fno-pic
	-O2 -Wall -Wextra -Werror
	-I"$ROOT" -I"$ROOT/include"
	# The module's inline part of the port (port/kernel.h includes it)
	-I"$ROOT/platform/linux"
)

# objtool of the installed linux-kbuild-6.1 with the arguments kbuild gives
# it for each object of a module of Debian's amd64 6.1 kernel.
OBJTOOL="${OBJTOOL:-/usr/lib/linux-kbuild-6.1/tools/objtool/objtool}"
OBJTOOL_ARGS=(--hacks=jump_label --hacks=noinstr --orc --retpoline --rethunk --sls --static-call --uaccess --module)

if [[ $# -gt 0 ]]; then
	sources=()
	for s in "$@"; do sources+=("$(realpath "$s")"); done
else
	shopt -s nullglob
	sources=("$ROOT"/schema/*.cpp "$ROOT"/capture/*.cpp "$ROOT"/encoding/*.cpp "$ROOT"/fillers/*.cpp "$ROOT"/control/*.cpp)
	shopt -u nullglob
fi
if [[ ${#sources[@]} -eq 0 ]]; then
	echo "check-core-objects: no core sources yet (schema/ capture/ encoding/ fillers/ control/ *.cpp)"
	exit 0
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/ovrix-core-objects.XXXXXX")"
if [[ "${KEEP:-0}" == 1 ]]; then
	echo "check-core-objects: objects kept in $work"
else
	trap 'rm -rf "$work"' EXIT
fi

# Object path: the source's path relative to the repo (or its basename).
obj_of() {
	local rel="${1#"$ROOT"/}"
	[[ "$rel" == /* ]] && rel="other/$(basename "$rel")"
	echo "$work/obj/${rel%.cpp}.o"
}

# Compile in parallel; one log per source.
printf '%s\n' "${CXXFLAGS[@]}" >"$work/flags"
export CXX work
compile_one() { # SRC OBJ
	local flags
	mapfile -t flags <"$work/flags"
	mkdir -p "$(dirname "$2")"
	"$CXX" "${flags[@]}" -c "$1" -o "$2" >"$2.log" 2>&1 || rm -f "$2"
}
export -f compile_one
for src in "${sources[@]}"; do
	printf '%s\0%s\0' "$src" "$(obj_of "$src")"
done | xargs -0 -n 2 -P "$(nproc)" bash -c 'compile_one "$1" "$2" || true' _

compiled=() failed_compile=()
for src in "${sources[@]}"; do
	obj="$(obj_of "$src")"
	if [[ -f "$obj" ]]; then compiled+=("$obj"); else failed_compile+=("$src"); fi
done

status=0
echo "== compile (${#sources[@]} sources, $ARCH, kernel module C++ flags)"
if [[ ${#failed_compile[@]} -gt 0 ]]; then
	status=1
	for src in "${failed_compile[@]}"; do
		echo "FAIL compile ${src#"$ROOT"/}"
		sed 's/^/    /' "$(obj_of "$src").log" | head -n 40
	done
fi
echo "   ${#compiled[@]} compiled, ${#failed_compile[@]} failed"

section_problems=0 symbol_problems=0
if [[ ${#compiled[@]} -gt 0 ]]; then
	echo "== sections (no constructors, destructors, unwind/exception tables, TLS)"
	if ! out="$(objcheck_sections "${compiled[@]}")"; then
		status=1
		section_problems="$(grep -c . <<<"$out")"
		sed "s|$work/obj/||; s/^/FAIL /" <<<"$out"
	fi
	echo "   $section_problems problem(s)"

	echo "== undefined symbols (core objects, ovrix_* port functions, kernel exports: ${OBJCHECK_KERNEL_EXPORTS[*]})"
	if ! out="$(objcheck_undefined "${compiled[@]}")"; then
		status=1
		symbol_problems="$(grep -c . <<<"$out")"
		sed 's/^/FAIL /' <<<"$out"
	fi
	echo "   $symbol_problems problem(s)"
	if [[ ${#failed_compile[@]} -gt 0 ]]; then
		echo "   (objects that did not compile are missing; their symbols may show as undefined)"
	fi
fi

objtool_problems=0
if [[ "$ARCH" == x86_64 && ${#compiled[@]} -gt 0 ]]; then
	if [[ ! -x "$OBJTOOL" ]]; then
		status=1
		objtool_problems=1
		echo "FAIL objtool: no $OBJTOOL (scripts/setup.sh installs linux-kbuild-6.1)"
	else
		echo "== objtool ${OBJTOOL_ARGS[*]}"
		for obj in "${compiled[@]}"; do
			if ! out="$("$OBJTOOL" "${OBJTOOL_ARGS[@]}" "$obj" 2>&1)" || [[ -n "$out" ]]; then
				status=1
				objtool_problems=$((objtool_problems + 1))
				echo "FAIL objtool ${obj#"$work/obj/"}"
				sed 's/^/    /' <<<"$out" | head -n 20
			fi
		done
		echo "   $objtool_problems problem(s)"
	fi
fi

echo "== summary: ${#compiled[@]}/${#sources[@]} compiled, $section_problems section problem(s), $symbol_problems symbol problem(s)$([[ "$ARCH" == x86_64 ]] && echo ", $objtool_problems objtool problem(s)"): $([[ $status -eq 0 ]] && echo OK || echo FAILED)"
exit $status
