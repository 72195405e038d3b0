// The model's inline part of the port (port/kernel.h includes it through
// the include path of every build on the model).
//
// The running CPU and the preemption count are per thread, and the current
// task is cached per thread, all in thread-local words read in place (platform/sim/cpu.cpp,
// task.cpp); a stale cache (a new boot, set_current) goes through the full
// lookup. RCU readers are tracked by the model's own functions. The event
// path needs no section of its own in a program.
#pragma once

extern "C" {
extern __thread unsigned int ovrix_sim_cpu;
extern __thread int ovrix_sim_preempt_count;
[[noreturn]] void ovrix_sim_preempt_underflow(void);
extern unsigned ovrix_sim_task_generation;
extern __thread struct task_struct* ovrix_sim_current;
extern __thread unsigned ovrix_sim_current_generation;
}

inline unsigned int smp_processor_id() { return ovrix_sim_cpu; }

// The model's saved registers are laid out as on AArch64 (struct pt_regs of
// platform/sim/sim_task.h, whose offsets task.cpp checks): read in place.
// Whether a call is a compat one (the model's compat task) is the model's call.
#include "port/aarch64_regs.h"
inline bool is_compat_syscall(const pt_regs* regs) { return ovrix_is_compat_syscall(regs); }
inline s32 task_pid_nr(const task_struct* task) { return ovrix_task_pid_nr(task); }
// The model checks the CPU against the area's copies.
inline void* per_cpu_ptr_bytes(void* area, unsigned int cpu) { return ovrix_per_cpu_ptr_bytes(area, cpu); }

inline void preempt_disable()
{
	++ovrix_sim_preempt_count;
	__asm__ __volatile__("" ::: "memory");
}

inline void preempt_enable()
{
	__asm__ __volatile__("" ::: "memory");
	if (__builtin_expect(ovrix_sim_preempt_count <= 0, 0))
		ovrix_sim_preempt_underflow();
	--ovrix_sim_preempt_count;
}

inline void rcu_read_lock() { ovrix_rcu_read_lock(); }
inline void rcu_read_unlock() { ovrix_rcu_read_unlock(); }

inline task_struct* get_current()
{
	if (__builtin_expect(ovrix_sim_current_generation == __atomic_load_n(&ovrix_sim_task_generation, __ATOMIC_RELAXED),
			     1))
		return ovrix_sim_current;
	return ovrix_get_current();
}

#define OVRIX_EVENT_PATH
