// Saved system call registers as AArch64 lays them out (struct pt_regs), the
// layout of both hosts: the kernel's, and the model's copy of it. Each
// host's port_inline.h takes its fast paths for them from here; the offsets
// are checked against each host's struct (platform/linux/glue_task.c,
// platform/sim/task.cpp).
#pragma once

// x0-x30 from 0, then sp, pc, pstate, orig_x0 and the call number (s32).
#define OVRIX_PT_REGS_ORIG_X0 272
#define OVRIX_PT_REGS_SYSCALLNO 280

#ifdef __cplusplus
// The call number, the arguments (argument 0 is the original x0, since x0
// holds the result at exit; then x1-x5) and the result, as the kernel's
// syscall_get_nr, syscall_get_arguments and regs_return_value read them.
// (The kernel's regs_return_value sign-extends a compat task's result; the
// probes take no compat task.)
inline s32 syscall_get_nr(const pt_regs* regs)
{
	return *reinterpret_cast<const s32*>(reinterpret_cast<const char*>(regs) + OVRIX_PT_REGS_SYSCALLNO);
}
inline void syscall_get_arguments(const pt_regs* regs, u64 args[6])
{
	const u64* x = reinterpret_cast<const u64*>(regs);
	args[0] = *reinterpret_cast<const u64*>(reinterpret_cast<const char*>(regs) + OVRIX_PT_REGS_ORIG_X0);
	for (int i = 1; i < 6; ++i)
		args[i] = x[i];
}
inline s64 regs_return_value(const pt_regs* regs) { return *reinterpret_cast<const s64*>(regs); }
#endif
