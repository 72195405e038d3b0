// The x86-64 part of the module's inline port (port_inline.h includes it):
// the current task, the running CPU, the compat test and the saved
// registers.
#pragma once

// The saved registers first: the compat test reads the call number.
#include "port/x86_64_regs.h"

// platform/linux/Kbuild defines OVRIX_X86_PCPU_HOT (fast_layout.h) for the
// kernel built against: 0 where the current task and the CPU's number are
// the per-CPU variables current_task and cpu_number, 1 where they are
// members of pcpu_hot. The kernel keeps both per CPU, read through %gs, as
// its own `current` and raw_smp_processor_id() do. A build that does not
// know the kernel (scripts/check-core-objects.sh) leaves it undefined and
// gets the choice that is right on every kernel: the calls.
#ifdef OVRIX_X86_PCPU_HOT
#if OVRIX_X86_PCPU_HOT
extern "C" char pcpu_hot[];
#define OVRIX_PERCPU_CURRENT_TASK (*reinterpret_cast<task_struct* const*>(pcpu_hot + OVRIX_PCPU_HOT_CURRENT_TASK))
#define OVRIX_PERCPU_CPU_NUMBER (*reinterpret_cast<const int*>(pcpu_hot + OVRIX_PCPU_HOT_CPU_NUMBER))
#define OVRIX_PERCPU_PREEMPT_COUNT (*reinterpret_cast<int*>(pcpu_hot + OVRIX_PCPU_HOT_PREEMPT_COUNT))
#else
extern "C" task_struct* current_task;
extern "C" int cpu_number;
extern "C" int __preempt_count;
#define OVRIX_PERCPU_CURRENT_TASK current_task
#define OVRIX_PERCPU_CPU_NUMBER cpu_number
#define OVRIX_PERCPU_PREEMPT_COUNT __preempt_count
#endif

// Stable while the task runs, wherever it runs (the kernel switches the
// word with the task): not volatile, so that the compiler may reuse it.
inline task_struct* get_current()
{
	task_struct* task;
	__asm__("movq %%gs:%1, %0" : "=r"(task) : "m"(OVRIX_PERCPU_CURRENT_TASK));
	return task;
}
#else
inline task_struct* get_current() { return ovrix_get_current(); }
#endif

// The running CPU, read as the kernel reads it where it does not debug
// preemption (Kbuild defines OVRIX_DEBUG_PREEMPT to 0 there; glue_cpu.c
// checks it); a kernel that checks every smp_processor_id() of preemptible
// code gets the kernel's own, through the glue.
#if defined(OVRIX_X86_PCPU_HOT) && defined(OVRIX_DEBUG_PREEMPT) && !OVRIX_DEBUG_PREEMPT
inline unsigned int smp_processor_id()
{
	int cpu;
	__asm__ __volatile__("movl %%gs:%1, %0" : "=r"(cpu) : "m"(OVRIX_PERCPU_CPU_NUMBER));
	return static_cast<unsigned int>(cpu);
}
#else
inline unsigned int smp_processor_id() { return ovrix_smp_processor_id(); }
#endif

// The kernel's preemption count where it counts preemption without
// debugging or tracing it (Kbuild defines OVRIX_X86_PREEMPT_COUNT_INLINE to
// 1 there; glue_cpu.c checks it): the per-CPU word the kernel's
// preempt_disable() increments and preempt_enable() decrements. The count
// holds the inverted need-to-reschedule bit (PREEMPT_NEED_RESCHED), so it
// reaches 0 only when preemption is enabled again and a reschedule is
// due: then, rarely, the kernel's own preempt_enable() through the glue
// (with the count put back first), which reschedules as the kernel's
// preemption model says (its preempt_schedule static call).
#if defined(OVRIX_X86_PCPU_HOT) && defined(OVRIX_X86_PREEMPT_COUNT_INLINE) && OVRIX_X86_PREEMPT_COUNT_INLINE && \
	!OVRIX_PREEMPTION_BARRIER_ONLY
#define OVRIX_INLINE_PREEMPT_COUNT 1
inline void preempt_disable()
{
	__asm__ __volatile__("incl %%gs:%0" : "+m"(OVRIX_PERCPU_PREEMPT_COUNT) : : "memory");
}

inline void preempt_enable()
{
	bool resched;
	__asm__ __volatile__("decl %%gs:%0" : "+m"(OVRIX_PERCPU_PREEMPT_COUNT), "=@ccz"(resched) : : "memory");
	if (__builtin_expect(resched, 0)) {
		ovrix_preempt_disable();
		ovrix_preempt_enable();
	}
}
#endif

// The call is a compat one when it is an ia32 call (int $0x80, sysenter or
// a 32-bit syscall, of a 32-bit program or not: the entry sets TS_COMPAT in
// the thread's status until the return to user space) or an x32 call (its
// number carries __X32_SYSCALL_BIT), as the kernel's in_ia32_syscall() and
// in_x32_syscall() tell them. An x32 number then never indexes the native
// table.
inline bool is_compat_syscall(const pt_regs* regs)
{
	const u32 status = __atomic_load_n(
		reinterpret_cast<const u32*>(reinterpret_cast<const char*>(get_current()) + OVRIX_THREAD_INFO_STATUS),
		__ATOMIC_RELAXED);
	return (status & OVRIX_TS_COMPAT) != 0 || (pt_regs_word(regs, OVRIX_PT_REGS_ORIG_AX) & OVRIX_X32_SYSCALL_BIT) != 0;
}
