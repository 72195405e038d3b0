// CPUs and preemption of the kernel model.
#include "port/kernel.h"
#include "platform/sim/sim.h"
#include "platform/sim/state.h"

#include <cassert>
#include <cstdio>
#include <cstdlib>

namespace sim::detail {

// Holds the model's CPU set in one process-wide state, while the running CPU and the preemption
// count belong to each thread. boot_cpus sets the possible count and online flags that the
// kernel-facing queries then read, and run_on_cpu moves only the calling thread.
CpuState& cpus()
{
	static CpuState state;
	return state;
}

} // namespace sim::detail

using namespace sim::detail;

namespace sim {

unsigned possible_cpus() { return cpus().possible; }

void set_cpu_online(unsigned cpu, bool online)
{
	assert(cpu < cpus().possible);
	cpus().online[cpu].store(online);
}

void run_on_cpu(unsigned cpu)
{
	assert(cpu < cpus().possible);
	ovrix_sim_cpu = cpu;
}

unsigned running_cpu() { return ovrix_sim_cpu; }
int preempt_count() { return ovrix_sim_preempt_count; }

void boot_cpus(const KernelConfig& config)
{
	assert(config.possible_cpus >= 1 && config.possible_cpus <= kMaxCpus);
	assert(config.online_cpus <= config.possible_cpus);
	cpus().possible = config.possible_cpus;
	// Covers all kMaxCpus slots, not just the possible ones, so flags of a larger earlier boot are
	// cleared: after 8 online CPUs, a boot with 2 sets slots 2 to 7 offline.
	for (unsigned c = 0; c < kMaxCpus; ++c)
		cpus().online[c].store(c < config.online_cpus);
	// Only the booting thread returns to CPU 0; other threads keep theirs.
	ovrix_sim_cpu = 0;
}

} // namespace sim

extern "C" {

unsigned int nr_cpu_ids() { return cpus().possible; }
bool cpu_possible(unsigned int cpu) { return cpu < cpus().possible; }
// The range test comes first, so an out-of-range number reads as offline without indexing the
// array.
bool cpu_online(unsigned int cpu) { return cpu < cpus().possible && cpus().online[cpu].load(); }
unsigned int num_possible_cpus() { return cpus().possible; }
unsigned int ovrix_smp_processor_id() { return smp_processor_id(); }
// Thread-local, so a new thread starts on CPU 0 with a preemption count of zero.
constinit __thread unsigned int ovrix_sim_cpu = 0;
constinit __thread int ovrix_sim_preempt_count = 0;

void ovrix_preempt_disable() { preempt_disable(); }
void ovrix_preempt_enable() { preempt_enable(); }
void ovrix_sim_preempt_underflow()
{
	std::fprintf(stderr, "ovrix sim: preempt_enable without preempt_disable\n");
	std::abort();
}

} // extern "C"
