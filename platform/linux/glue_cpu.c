// SPDX-License-Identifier: GPL-2.0 OR MIT
/* The port's CPUs and preemption (port/cpu.def). */
#include <linux/cpumask.h>
#include <linux/preempt.h>
#include <linux/smp.h>

#include "fast_layout.h"
#include "glue.h"

/*
 * The build (platform/linux/Kbuild) defines OVRIX_PREEMPTION_BARRIER_ONLY to
 * 1 when the core may inline preemption and RCU read-side sections as
 * compiler barriers, and to 0 when it must call the functions below.
 */
#ifndef OVRIX_PREEMPTION_BARRIER_ONLY
#error "OVRIX_PREEMPTION_BARRIER_ONLY is not defined: build through platform/linux/Kbuild"
#endif
#if OVRIX_PREEMPTION_BARRIER_ONLY && \
	(defined(CONFIG_PREEMPT_COUNT) || defined(CONFIG_PREEMPT_RCU) || defined(CONFIG_DEBUG_LOCK_ALLOC))
#error "OVRIX_PREEMPTION_BARRIER_ONLY on a kernel that counts preemption"
#endif
/* x86-64: the core reads the CPU's number inline unless the kernel debugs
 * preemption (port_inline_x86_64.h). */
#if defined(OVRIX_DEBUG_PREEMPT) && !OVRIX_DEBUG_PREEMPT && defined(CONFIG_DEBUG_PREEMPT)
#error "OVRIX_DEBUG_PREEMPT is 0 on a kernel that debugs preemption"
#endif
/* x86-64: the core's preempt_disable() and preempt_enable() on the per-CPU
 * count, as the kernel's own are where it neither debugs nor traces them;
 * the count holds the inverted need-to-reschedule bit. */
#if defined(OVRIX_X86_PREEMPT_COUNT_INLINE) && OVRIX_X86_PREEMPT_COUNT_INLINE
#if !defined(CONFIG_PREEMPT_COUNT) || defined(CONFIG_DEBUG_PREEMPT) || defined(CONFIG_TRACE_PREEMPT_TOGGLE)
#error "OVRIX_X86_PREEMPT_COUNT_INLINE on a kernel whose preempt_disable() is out of line"
#endif
_Static_assert(PREEMPT_NEED_RESCHED == 0x80000000, "the x86 preemption count folds in the inverted resched bit");
#if OVRIX_X86_PCPU_HOT
_Static_assert(offsetof(struct pcpu_hot, preempt_count) == OVRIX_PCPU_HOT_PREEMPT_COUNT &&
		       __builtin_types_compatible_p(__typeof__(pcpu_hot.preempt_count), int),
	       "fast_layout.h: the preemption count in pcpu_hot");
#else
_Static_assert(__builtin_types_compatible_p(__typeof__(__preempt_count), int),
	       "port_inline_x86_64.h: the per-CPU __preempt_count");
#endif
#endif

unsigned int ovrix_nr_cpu_ids(void)
{
	return nr_cpu_ids;
}

bool ovrix_cpu_possible(unsigned int cpu)
{
	return cpu < nr_cpu_ids && cpu_possible(cpu);
}

bool ovrix_cpu_online(unsigned int cpu)
{
	return cpu < nr_cpu_ids && cpu_online(cpu);
}

unsigned int ovrix_num_possible_cpus(void)
{
	return num_possible_cpus();
}

/*
 * The first function of the event-path section (this file links first):
 * page aligned, so that the section starts on a page and the path's code
 * spans as few pages as its size allows.
 */
OVRIX_EVENT_PATH __aligned(4096) unsigned int ovrix_smp_processor_id(void)
{
	return smp_processor_id();
}

OVRIX_EVENT_PATH void ovrix_preempt_disable(void)
{
	preempt_disable();
}

OVRIX_EVENT_PATH void ovrix_preempt_enable(void)
{
	preempt_enable();
}
