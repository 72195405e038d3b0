// The module's parameters besides verbose (capture/settings.cpp), and the
// setter that keeps the buffer size valid.
#include "control/host.h"

extern "C" {
constinit unsigned int max_consumers = MAX_CONSUMERS_DEFAULT;
constinit unsigned long g_buffer_bytes_dim = BUFFER_BYTES_DIM_DEFAULT;
}

namespace {

// Powers of two that are page multiples, from 16384 up: 4096 and 8192 are
// too small for a ring next to its 8192-byte overflow area.
constexpr bool buffer_dim_allowed(u64 v) { return v > 8192 && (((v - 1) | (PAGE_SIZE - 1)) & v) == 0; }

static_assert(!buffer_dim_allowed(0) && !buffer_dim_allowed(4096) && !buffer_dim_allowed(8192));
static_assert(!buffer_dim_allowed(12288) && !buffer_dim_allowed(8388609));
static_assert(buffer_dim_allowed(16384) && buffer_dim_allowed(BUFFER_BYTES_DIM_DEFAULT));

} // namespace

extern "C" int set_g_buffer_bytes_dim(const char* val, const kernel_param* kp)
{
	u64 v = 0;
	if (kstrtoull(val, 10, &v) != 0) {
		pr_err("ovrix: parsing of 'g_buffer_bytes_dim' failed!\n");
		return -EINVAL;
	}
	if (!buffer_dim_allowed(v)) {
		pr_err("ovrix: the specified per-CPU ring buffer dimension (%lu) is not allowed! Please use a power "
		       "of 2 and a multiple of the actual page_size (%lu)!\n",
		       static_cast<unsigned long>(v), PAGE_SIZE);
		return -EINVAL;
	}
	return param_set_ulong(val, kp);
}
