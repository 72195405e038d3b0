# shellcheck shell=bash
# Checks of objects meant for ovrix.ko, AArch64's or x86-64's: set
# OBJCHECK_ARCH (aarch64, the default, or x86_64; OVRIX_ARCH if that is
# set) before sourcing. Sourced, not run; used by
# scripts/check-core-objects.sh and scripts/kernel/build-module.sh.
# Each check prints one line per problem and returns non-zero if it found any.

OBJCHECK_ARCH="${OBJCHECK_ARCH:-${OVRIX_ARCH:-aarch64}}"
case "$OBJCHECK_ARCH" in
aarch64) objcheck_tools=aarch64-linux-gnu- ;;
x86_64) objcheck_tools= ;; # the host's binutils
*) echo "objcheck: unknown architecture '$OBJCHECK_ARCH' (aarch64 or x86_64)" >&2; return 1 ;;
esac
OBJCHECK_READELF="${OBJCHECK_READELF:-${objcheck_tools}readelf}"
OBJCHECK_NM="${OBJCHECK_NM:-${objcheck_tools}nm}"
OBJCHECK_CXXFILT="${OBJCHECK_CXXFILT:-${objcheck_tools}c++filt}"

# Kernel exports the core may call directly (port/string.h declares
# them under their own names; every other kernel service goes through an
# ovrix_* port function).
OBJCHECK_KERNEL_EXPORTS=(
	memcpy memmove memset memcmp   # also emitted by the compiler for copies,
	                               # zeroing (-ftrivial-auto-var-init) and compares
	strlen strnlen strcmp strncmp  # string helpers of the port
	snprintf                       # formatting into the scratch area
	__stack_chk_fail               # -fstack-protector-strong
	__per_cpu_offset               # per_cpu_ptr's offsets (platform/linux/port_inline.h)
)
if [[ "$OBJCHECK_ARCH" == x86_64 ]]; then
	OBJCHECK_KERNEL_EXPORTS+=(
		__x86_return_thunk           # -mfunction-return=thunk-extern: every return
		"__x86_indirect_thunk_*"     # -mindirect-branch=thunk-extern: every indirect call and jump
		current_task cpu_number      # the per-CPU current task, CPU and preemption count
		__preempt_count              # (6.1; port_inline_x86_64.h)
		pcpu_hot                     # the same, from 6.2 to 6.14
	)
fi

# Sections the module loader never runs or must not see: static
# constructors and destructors, exception and unwind tables, thread-local data.
OBJCHECK_FORBIDDEN_SECTIONS='^(\.init_array|\.fini_array|\.preinit_array|\.ctors|\.dtors|\.eh_frame|\.eh_frame_hdr|\.gcc_except_table|\.tdata|\.tbss)(\..*)?$'

# The same under KASAN for the C glue (and so the .ko): the kernel runs the
# constructors in .init_array that register each C object's globals.
OBJCHECK_FORBIDDEN_SECTIONS_KASAN_C='^(\.preinit_array|\.ctors|\.dtors|\.eh_frame|\.eh_frame_hdr|\.gcc_except_table|\.tdata|\.tbss)(\..*)?$'

# Relocation types that the arm64 module loader of Linux 6.1 applies
# (apply_relocate_add in arch/arm64/kernel/module.c; the same set that
# arch/arm64/include/asm/elf.h of the headers names, less R_AARCH64_RELATIVE).
# GOT relocations (ADR_GOT_PAGE 311, LD64_GOT_LO12_NC 312), which PIE code
# produces, are not among them: such a module fails to load with ENOEXEC.
OBJCHECK_LOADER_RELOCS_AARCH64=(
	R_AARCH64_NONE
	R_AARCH64_ABS64 R_AARCH64_ABS32 R_AARCH64_ABS16
	R_AARCH64_PREL64 R_AARCH64_PREL32 R_AARCH64_PREL16
	R_AARCH64_MOVW_UABS_G0 R_AARCH64_MOVW_UABS_G0_NC R_AARCH64_MOVW_UABS_G1 R_AARCH64_MOVW_UABS_G1_NC
	R_AARCH64_MOVW_UABS_G2 R_AARCH64_MOVW_UABS_G2_NC R_AARCH64_MOVW_UABS_G3
	R_AARCH64_MOVW_SABS_G0 R_AARCH64_MOVW_SABS_G1 R_AARCH64_MOVW_SABS_G2
	R_AARCH64_MOVW_PREL_G0 R_AARCH64_MOVW_PREL_G0_NC R_AARCH64_MOVW_PREL_G1 R_AARCH64_MOVW_PREL_G1_NC
	R_AARCH64_MOVW_PREL_G2 R_AARCH64_MOVW_PREL_G2_NC R_AARCH64_MOVW_PREL_G3
	R_AARCH64_LD_PREL_LO19 R_AARCH64_ADR_PREL_LO21
	R_AARCH64_ADR_PREL_PG_HI21 R_AARCH64_ADR_PREL_PG_HI21_NC R_AARCH64_ADD_ABS_LO12_NC
	R_AARCH64_LDST8_ABS_LO12_NC R_AARCH64_LDST16_ABS_LO12_NC R_AARCH64_LDST32_ABS_LO12_NC
	R_AARCH64_LDST64_ABS_LO12_NC R_AARCH64_LDST128_ABS_LO12_NC
	R_AARCH64_TSTBR14 R_AARCH64_CONDBR19 R_AARCH64_JUMP26 R_AARCH64_CALL26
)

# Relocation types that the x86-64 module loader applies (apply_relocate_add
# in arch/x86/kernel/module.c, 6.1 and 6.12 alike). The GOT ones
# (GOTPCREL, REX_GOTPCRELX), which PIE code produces, are not among them:
# "Unknown rela relocation" and ENOEXEC.
OBJCHECK_LOADER_RELOCS_X86_64=(
	R_X86_64_NONE R_X86_64_64 R_X86_64_32 R_X86_64_32S
	R_X86_64_PC32 R_X86_64_PLT32 R_X86_64_PC64
)

if [[ "$OBJCHECK_ARCH" == x86_64 ]]; then
	OBJCHECK_LOADER_RELOCS=("${OBJCHECK_LOADER_RELOCS_X86_64[@]}")
else
	OBJCHECK_LOADER_RELOCS=("${OBJCHECK_LOADER_RELOCS_AARCH64[@]}")
fi

# objcheck_sections FILE... : forbidden sections.
objcheck_sections() {
	local f bad=0 s
	for f in "$@"; do
		if [[ ! -f "$f" ]]; then echo "$f: missing"; bad=1; continue; fi
		while read -r s; do
			echo "$f: forbidden section $s"
			bad=1
		done < <("$OBJCHECK_READELF" -S -W "$f" | sed -n 's/^ *\[ *[0-9]*\] \([^ ]*\) .*/\1/p' |
			grep -E "$OBJCHECK_FORBIDDEN_SECTIONS" || true)
	done
	return $bad
}

# objcheck_undefined FILE... : symbols that some object leaves undefined and
# that no object of the set defines, that are not port functions (ovrix_*)
# and not allow-listed kernel exports. Prints
# "symbol (demangled) <- objects".
objcheck_undefined() {
	local tmp bad=0 sym users
	tmp="$(mktemp -d)"
	"$OBJCHECK_NM" -g --defined-only --format=posix "$@" 2>/dev/null | awk 'NF >= 2 && $1 !~ /:$/ {print $1}' | sort -u >"$tmp/defined"
	printf '%s\n' "${OBJCHECK_KERNEL_EXPORTS[@]}" | grep -v '\*' | sort -u >"$tmp/allowed"
	local f
	for f in "$@"; do
		[[ -f "$f" ]] || { echo "$f: missing"; bad=1; continue; }
		"$OBJCHECK_NM" -u --format=posix "$f" | awk -v f="$f" 'NF >= 2 {print $1 "\t" f}'
	done | sort >"$tmp/undefined"
	cut -f1 "$tmp/undefined" | sort -u | grep -v '^ovrix_' |
		comm -23 - "$tmp/defined" | comm -23 - "$tmp/allowed" >"$tmp/bad" || true
	# Patterns among the exports (__asan_*): shell globs, matched by name.
	local pat kept=()
	while read -r sym; do
		local ok=0
		for pat in "${OBJCHECK_KERNEL_EXPORTS[@]}"; do
			[[ "$pat" == *'*'* && "$sym" == $pat ]] && ok=1
		done
		[[ $ok -eq 1 ]] || kept+=("$sym")
	done <"$tmp/bad"
	printf '%s\n' ${kept[@]+"${kept[@]}"} >"$tmp/bad"
	while read -r sym; do
		[[ -n "$sym" ]] || continue
		users="$(awk -F'\t' -v s="$sym" '$1 == s {print $2}' "$tmp/undefined" | xargs -n1 basename | sort -u | tr '\n' ' ')"
		echo "undefined: $sym ($(echo "$sym" | "$OBJCHECK_CXXFILT")) <- ${users% }"
		bad=1
	done <"$tmp/bad"
	rm -rf "$tmp"
	return $bad
}

# objcheck_relocs FILE : relocation types, in sections the loader relocates
# (those of allocated sections), that the loader does not handle. Also
# prints a one-line census of the types it saw.
objcheck_relocs() {
	local f="$1" tmp bad=0 t
	tmp="$(mktemp -d)"
	# Allocated sections by name.
	"$OBJCHECK_READELF" -S -W "$f" | awk '
		/^ *\[ *[0-9]+\]/ {
			sub(/^ *\[ *[0-9]+\] */, "")
			name = $1; flags = ""
			# columns after the name: Type Address Off Size ES Flg Lk Inf Al
			if (NF >= 10) flags = $7
			if (flags ~ /A/) print name
		}' | sort -u >"$tmp/alloc"
	# Relocation types per relocation section; keep those whose target is allocated.
	"$OBJCHECK_READELF" -r -W "$f" | awk -v alloc="$tmp/alloc" '
		BEGIN { while ((getline l < alloc) > 0) a[l] = 1 }
		/^Relocation section/ {
			s = $3; gsub(/\047/, "", s); sub(/^\.rela/, "", s); keep = (s in a); next
		}
		keep && $3 ~ /^R_/ { print $3 }' | sort | uniq -c | sort -rn >"$tmp/types"
	echo "relocations: $(awk '{printf "%s%s %d", (NR > 1 ? ", " : ""), $2, $1}' "$tmp/types")"
	while read -r _ t; do
		if ! printf '%s\n' "${OBJCHECK_LOADER_RELOCS[@]}" | grep -qx "$t"; then
			echo "$f: relocation type the module loader rejects: $t"
			bad=1
		fi
	done <"$tmp/types"
	rm -rf "$tmp"
	return $bad
}
