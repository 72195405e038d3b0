// The module's inline part of the port (port/kernel.h includes it through
// the include path the module's C++ is built with: platform/linux/Kbuild).
#pragma once

#if !defined(__aarch64__) && !defined(__x86_64__)
#error "ovrix.ko is built for AArch64 or x86-64"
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
// primitives, through the glue (glue_cpu.c, glue_sync.c); but where the
// architecture's part has the kernel's preemption count inline
// (OVRIX_INLINE_PREEMPT_COUNT: x86-64), that.
inline void rcu_read_lock() { ovrix_rcu_read_lock(); }
inline void rcu_read_unlock() { ovrix_rcu_read_unlock(); }
#endif

#include "fast_layout.h"

// The current task, the running CPU, the compat test and the saved
// registers: the architecture's own (port_inline_aarch64.h,
// port_inline_x86_64.h).
#if defined(__aarch64__)
#include "port_inline_aarch64.h"
#else
#include "port_inline_x86_64.h"
#endif

#if !OVRIX_PREEMPTION_BARRIER_ONLY && !defined(OVRIX_INLINE_PREEMPT_COUNT)
inline void preempt_disable() { ovrix_preempt_disable(); }
inline void preempt_enable() { ovrix_preempt_enable(); }
#endif

// A task's kernel thread id, at the offset the glue gives.
inline s32 task_pid_nr(const task_struct* task)
{
	return *reinterpret_cast<const s32*>(reinterpret_cast<const char*>(task) + ovrix_task_pid_offset);
}

// A CPU's copy of a per-CPU area: the kernel's per_cpu_ptr, the area's
// address plus the CPU's offset (asm-generic/percpu.h, which arm64 and
// x86-64 use).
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
