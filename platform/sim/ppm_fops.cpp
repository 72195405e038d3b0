// The module's file operations as the model's devices call them: the
// handlers of the device layer, with the module as owner.
#include "port/kernel.h"
#include "platform/sim/sim.h"
#include "platform/sim/state.h"

#include "control/host.h"

extern "C" {

constinit const file_operations g_ppm_fops = {
	.owner = &sim::detail::g_ovrix_module,
	.open = ppm_open,
	.release = ppm_release,
	.mmap = ppm_mmap,
	.unlocked_ioctl = ppm_ioctl,
};

} // extern "C"
