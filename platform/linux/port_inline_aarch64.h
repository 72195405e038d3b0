// The AArch64 part of the module's inline port (port_inline.h includes it):
// the current task, the running CPU, the compat test and the saved
// registers.
#pragma once

// The arm64 kernel keeps the current task in SP_EL0 while it runs.
inline task_struct* get_current()
{
	unsigned long sp_el0;
	__asm__("mrs %0, sp_el0" : "=r"(sp_el0));
	return reinterpret_cast<task_struct*>(sp_el0);
}

// The fields every probe hit reads, in place (fast_layout.h, checked
// against the kernel's headers by glue_task.c).
inline const char* current_thread_info_bytes() { return reinterpret_cast<const char*>(get_current()); }

#if OVRIX_PREEMPTION_BARRIER_ONLY
#ifndef OVRIX_THREAD_INFO_CPU
#error "OVRIX_THREAD_INFO_CPU: the offset of thread_info.cpu, which platform/linux/Kbuild sets"
#endif
// The running CPU: the current task's thread_info.cpu, which is the CPU it
// runs on while preemption is disabled (the kernel sets it before the task
// runs there).
inline unsigned int smp_processor_id()
{
	return __atomic_load_n(reinterpret_cast<const unsigned int*>(current_thread_info_bytes() + OVRIX_THREAD_INFO_CPU),
			       __ATOMIC_RELAXED);
}
#else
// A kernel that counts preemption checks every smp_processor_id() of
// preemptible code (CONFIG_DEBUG_PREEMPT): the kernel's own, through the glue.
inline unsigned int smp_processor_id() { return ovrix_smp_processor_id(); }
#endif

// The call is a compat one when the current thread runs a 32-bit program:
// its TIF_32BIT flag. (Without CONFIG_COMPAT no thread has it.)
inline bool is_compat_syscall(const pt_regs*)
{
	const unsigned long flags = __atomic_load_n(
		reinterpret_cast<const unsigned long*>(current_thread_info_bytes() + OVRIX_THREAD_INFO_FLAGS),
		__ATOMIC_RELAXED);
	return (flags >> OVRIX_TIF_32BIT) & 1;
}

// Saved system call registers: syscall_get_nr, syscall_get_arguments and
// regs_return_value in place (port/aarch64_regs.h).
#include "port/aarch64_regs.h"
