// Conversions of the process parameters: clone flags into the schema's
// vocabulary, capability sets, the executable's flags, memory sizes and CPU
// times. Each takes the kernel's value (Linux's numbering, the same on every
// architecture for these) and returns the value the parameter carries, in the
// parameter's width. Pure functions, tested by tables of cases.
#pragma once

#include "port/kernel.h"

// --- Clone flags (clone_flags) -----------------------------------------------

// flags of the clone family, from the kernel's clone flags: each kernel flag
// that has a schema counterpart sets exactly that one. Only the low 32 bits
// are looked at; the exit-signal byte, CLONE_PIDFD, CLONE_DETACHED and every
// clone3 flag above bit 31 are dropped.
u32 clone_flags_to_schema(u64 kernel_flags);

// The schema flag with no kernel counterpart: the child is created in a pid
// namespace other than the initial one. The clone-family fillers add it.
constexpr u32 CLONE_CHILD_IN_PIDNS = 0x20000000;

// flags of a new task described from the scheduler's side, with no system
// call argument at hand: CLONE_THREAD | CLONE_SIGHAND | CLONE_VM for a
// thread (its pid differs from its tgid), CLONE_FILES when it shares its
// creator's file table, CLONE_CHILD_IN_PIDNS outside the initial pid
// namespace. Nothing else.
u32 fork_child_clone_flags(bool is_thread, bool shares_files, bool outside_init_pidns);

// --- Capabilities and the executable (execve_flags) ---------------------------

// Capability bits 0 to 40: the 41 capabilities the kernel defines.
constexpr u64 CAP_VALID_MASK = 0x1ffffffffffULL;

// cap_inheritable, cap_permitted and cap_effective of the exec family.
constexpr u64 capabilities_to_schema(u64 caps)
{
	return caps & CAP_VALID_MASK;
}

// flags of the exec family: EXE_WRITABLE when the task may write the
// executable (or owns it), EXE_FROM_MEMFD for a memfd_create file, and
// EXE_UPPER_LAYER or EXE_LOWER_LAYER by its overlay layer (enum
// overlay_layer_value; OVERLAY_NONE and anything else add nothing).
u32 exe_flags_to_schema(bool writable, bool from_memfd, u8 overlay_layer);

// --- Memory sizes -----------------------------------------------------------

constexpr u64 KIB_PER_PAGE = PAGE_SIZE / 1024;
constexpr u64 KIB_U64_MAX = ~0ULL;
constexpr u32 KIB_U32_MAX = 0xffffffffU;

// A page count in KiB. A counter that reads negative (split RSS counting
// lags behind) counts as 0; a count too large for 64 bits of KiB stays at
// the largest value.
constexpr u64 pages_to_kib(s64 pages)
{
	if (pages <= 0)
		return 0;
	if (u64(pages) > KIB_U64_MAX / KIB_PER_PAGE)
		return KIB_U64_MAX;
	return u64(pages) * KIB_PER_PAGE;
}

// A size in KiB for a 32-bit field: above 0xffffffff KiB (4 TiB, which a
// process may well reserve) it stays at 0xffffffff instead of wrapping to a
// small number.
constexpr u32 kib_to_u32(u64 kib)
{
	return kib > KIB_U32_MAX ? KIB_U32_MAX : u32(kib);
}

// vm_size, vm_rss and vm_swap of the context switch and of the process start
// events, in KiB, each saturated at 0xffffffff.
struct mm_kib {
	u32 vm_size; // total_vm
	u32 vm_rss;  // file, anonymous and shared-memory pages
	u32 vm_swap; // swap entries
};

// Two sizes in KiB added, staying at the largest value instead of wrapping.
constexpr u64 kib_add(u64 a, u64 b)
{
	return b > KIB_U64_MAX - a ? KIB_U64_MAX : a + b;
}

constexpr mm_kib mm_counters_to_kib(const mm_counters& mm)
{
	const u64 rss = kib_add(kib_add(pages_to_kib(mm.file_pages), pages_to_kib(mm.anon_pages)),
				pages_to_kib(mm.shmem_pages));
	return mm_kib{kib_to_u32(pages_to_kib(mm.total_vm)), kib_to_u32(rss), kib_to_u32(pages_to_kib(mm.swap_entries))};
}

// --- Times --------------------------------------------------------------------

// Clock ticks as user space counts them: USER_HZ, 100 a second on arm64.
constexpr u64 USER_HZ = 100;

// Nanoseconds to clock ticks, truncating: 10 ms a tick.
constexpr u64 nsec_to_clock_t(u64 ns)
{
	return ns / (NSEC_PER_SEC / USER_HZ);
}
