// The module's inline part of the port (port/kernel.h includes it through
// the include path the module's C++ is built with: platform/linux/Kbuild).
#pragma once

#ifndef __aarch64__
#error "ovrix.ko is built for AArch64"
#endif

// platform/linux/Kbuild defines it to 0 or 1 for the kernel built against;
// a build that does not know the kernel (scripts/check-core-objects.sh)
// gets the choice that is right on every kernel: the calls.
#ifndef OVRIX_PREEMPTION_BARRIER_ONLY
#define OVRIX_PREEMPTION_BARRIER_ONLY 0
#endif
#if OVRIX_PREEMPTION_BARRIER_ONLY
// A kernel without preemption counting, and so with tree RCU and no lock
// debugging (the module's build says so, and glue_cpu.c checks it): there,
// disabling preemption and an RCU read-side section are only compiler
// barriers, and a call to the glue for them would be all the cost.
inline void preempt_disable() { __asm__ __volatile__("" ::: "memory"); }
inline void preempt_enable() { __asm__ __volatile__("" ::: "memory"); }
inline void rcu_read_lock() { __asm__ __volatile__("" ::: "memory"); }
inline void rcu_read_unlock() { __asm__ __volatile__("" ::: "memory"); }
#else
// A kernel that counts preemption or debugs locking: the kernel's own
// primitives, through the glue (glue_cpu.c, glue_sync.c).
inline void preempt_disable() { ovrix_preempt_disable(); }
inline void preempt_enable() { ovrix_preempt_enable(); }
inline void rcu_read_lock() { ovrix_rcu_read_lock(); }
inline void rcu_read_unlock() { ovrix_rcu_read_unlock(); }
#endif

#include "fast_layout.h"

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

// A task's kernel thread id, at the offset the glue gives.
inline s32 task_pid_nr(const task_struct* task)
{
	return *reinterpret_cast<const s32*>(reinterpret_cast<const char*>(task) + ovrix_task_pid_offset);
}

// Saved system call registers: syscall_get_nr, syscall_get_arguments and
// regs_return_value in place (port/aarch64_regs.h).
#include "port/aarch64_regs.h"

// A CPU's copy of a per-CPU area: the kernel's per_cpu_ptr, the area's
// address plus the CPU's offset (asm-generic/percpu.h, which arm64 uses).
extern "C" unsigned long __per_cpu_offset[];
inline void* per_cpu_ptr_bytes(void* area, unsigned int cpu)
{
	return static_cast<char*>(area) + __per_cpu_offset[cpu];
}

// The functions a probe hit runs (probes, engine, writer, fillers), and the
// glue functions they call, share one text section in the module: a hit
// then touches a few pages of code instead of most of them. The section's
// name is the one platform/linux/glue.h gives the glue's functions of the
// path.
#define OVRIX_EVENT_PATH __attribute__((section(".text.ovrix_event")))

// Freestanding, the compiler treats none of these as builtins, so a copy of
// a 2-byte length or an 8-byte value becomes a call into the kernel's memcpy.
// Through the builtins, copies and fills of a known size are expanded in
// place and the rest still call the kernel's functions (port/string.h).
#define memcpy(dst, src, n) __builtin_memcpy(dst, src, n)
#define memmove(dst, src, n) __builtin_memmove(dst, src, n)
#define memset(dst, c, n) __builtin_memset(dst, c, n)
#define memcmp(a, b, n) __builtin_memcmp(a, b, n)
