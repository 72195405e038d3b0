// Booting a fresh model kernel for a test.
#include "platform/sim/sim.h"
#include "platform/sim/state.h"

namespace sim {

void boot_cpus(const KernelConfig& config);

void boot(const KernelConfig& config)
{
	// A module a test left loaded goes first, while the kernel it was
	// loaded into still stands.
	detail::reset_module();
	detail::reset_tracepoints();
	detail::reset_devices();
	detail::reset_allocation_failures();
	detail::reset_user_copy_interrupt();
	detail::reset_tasks();
	boot_cpus(config);
	use_real_clock();
	clear_log();
	detail::reset_event_log_ratelimit();
}

} // namespace sim
