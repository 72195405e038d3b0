// CPUs and preemption.
#pragma once

#include "types.h"

// The most CPU numbers the module supports (the kernel's NR_CPUS bound).
constexpr unsigned int NR_CPUS = 512;

extern "C" {
// Number of CPU ids: every possible CPU number is below it.
unsigned int nr_cpu_ids() OVRIX_PORT(nr_cpu_ids);
bool cpu_possible(unsigned int cpu) OVRIX_PORT(cpu_possible);
bool cpu_online(unsigned int cpu) OVRIX_PORT(cpu_online);
unsigned int num_possible_cpus() OVRIX_PORT(num_possible_cpus);
// The running CPU; stable only while preemption is disabled.
unsigned int smp_processor_id() OVRIX_PORT(smp_processor_id);
#if !OVRIX_PREEMPTION_BARRIER_ONLY
void preempt_disable() OVRIX_PORT(preempt_disable);
void preempt_enable() OVRIX_PORT(preempt_enable);
#endif
}

#if OVRIX_PREEMPTION_BARRIER_ONLY
// A kernel without preemption counting (the module's build says so): there,
// disabling preemption is only a compiler barrier, and a call to the glue
// for it would be all the cost.
inline void preempt_disable() { __asm__ __volatile__("" ::: "memory"); }
inline void preempt_enable() { __asm__ __volatile__("" ::: "memory"); }
#endif

#define for_each_possible_cpu(cpu) \
	for (unsigned int cpu = 0; cpu < nr_cpu_ids(); ++cpu) \
		if (cpu_possible(cpu))
#define for_each_online_cpu(cpu) \
	for (unsigned int cpu = 0; cpu < nr_cpu_ids(); ++cpu) \
		if (cpu_online(cpu))
