// SPDX-License-Identifier: GPL-2.0 OR MIT
/* The port's CPUs and preemption (platform/port/cpu.h). */
#include <linux/cpumask.h>
#include <linux/preempt.h>
#include <linux/smp.h>

#include "glue.h"

/* The core sizes its per-CPU arrays by its own bound. */
_Static_assert(CONFIG_NR_CPUS <= OVRIX_ABI_NR_CPUS, "the kernel has more CPU numbers than the core supports");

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

OVRIX_EVENT_PATH unsigned int ovrix_smp_processor_id(void)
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
