// Saved system call registers as x86-64 lays them out (struct pt_regs of
// arch/x86/include/asm/ptrace.h): the module's port_inline.h takes its fast
// paths for them from here; the offsets are checked against the kernel's
// struct (platform/linux/glue_task.c).
#pragma once

// r15, r14, r13, r12, bp, bx, r11, r10, r9, r8, ax, cx, dx, si, di from 0,
// 8 bytes each, then orig_ax (the call number), ip, cs, flags, sp, ss.
#define OVRIX_PT_REGS_R10 56
#define OVRIX_PT_REGS_R9 64
#define OVRIX_PT_REGS_R8 72
#define OVRIX_PT_REGS_AX 80
#define OVRIX_PT_REGS_DX 96
#define OVRIX_PT_REGS_SI 104
#define OVRIX_PT_REGS_DI 112
#define OVRIX_PT_REGS_ORIG_AX 120
// The bit of an x32 call's number (__X32_SYSCALL_BIT).
#define OVRIX_X32_SYSCALL_BIT 0x40000000

#ifdef __cplusplus
inline u64 pt_regs_word(const pt_regs* regs, unsigned int offset)
{
	return *reinterpret_cast<const u64*>(reinterpret_cast<const char*>(regs) + offset);
}

// The call number (orig_ax: ax holds the result at exit), the arguments of
// a 64-bit call (di, si, dx, r10, r8, r9) and the result, as the kernel's
// syscall_get_nr, syscall_get_arguments and regs_return_value read them.
// (An ia32 call passes its arguments elsewhere; the probes take none.)
inline s32 syscall_get_nr(const pt_regs* regs) { return s32(pt_regs_word(regs, OVRIX_PT_REGS_ORIG_AX)); }
inline void syscall_get_arguments(const pt_regs* regs, u64 args[6])
{
	args[0] = pt_regs_word(regs, OVRIX_PT_REGS_DI);
	args[1] = pt_regs_word(regs, OVRIX_PT_REGS_SI);
	args[2] = pt_regs_word(regs, OVRIX_PT_REGS_DX);
	args[3] = pt_regs_word(regs, OVRIX_PT_REGS_R10);
	args[4] = pt_regs_word(regs, OVRIX_PT_REGS_R8);
	args[5] = pt_regs_word(regs, OVRIX_PT_REGS_R9);
}
inline s64 regs_return_value(const pt_regs* regs) { return s64(pt_regs_word(regs, OVRIX_PT_REGS_AX)); }
#endif
