// CPUs and preemption (the facts: port/cpu.def).
#pragma once

#include "types.h"
#include "records.h"

#include "declare.h"
#include "cpu.def"

// An else after the loop body would bind to the macro's trailing if.
#define for_each_possible_cpu(cpu) \
	for (unsigned int cpu = 0; cpu < nr_cpu_ids(); ++cpu) \
		if (cpu_possible(cpu))
// Online state is tested at each step, not held.
#define for_each_online_cpu(cpu) \
	for (unsigned int cpu = 0; cpu < nr_cpu_ids(); ++cpu) \
		if (cpu_online(cpu))
