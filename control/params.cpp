// The module's parameters besides verbose (capture/settings.cpp), and the
// setter that keeps the buffer size valid.
#include "control/host.h"

extern "C" {
constinit unsigned int max_consumers = MAX_CONSUMERS_DEFAULT;
constinit unsigned long g_buffer_bytes_dim = BUFFER_BYTES_DIM_DEFAULT;
}

namespace {

// The largest ring the ring protocol can address: 2^31 bytes. head, tail
// and an event's length are u32, and a consumer reads an event that starts
// at tail < D as one piece through the double mapping, so offsets into the
// 2 x D mapping run up to 2 x D - 1 and must fit a u32: 2 x D <= 2^32. The
// next power of two, 2^32, would also leave the free space D - 1 - head +
// tail outside a u32.
constexpr u64 BUFFER_BYTES_DIM_MAX = u64(1) << 31;

// Powers of two that are page multiples, from 16384 up to the protocol's
// bound: 4096 and 8192 stay refused, as they always were, so that a
// setting accepted once is accepted by every version of the module.
constexpr bool buffer_dim_allowed(u64 v)
{
	return v > 8192 && v <= BUFFER_BYTES_DIM_MAX && (((v - 1) | (PAGE_SIZE - 1)) & v) == 0;
}

static_assert(!buffer_dim_allowed(0) && !buffer_dim_allowed(4096) && !buffer_dim_allowed(8192));
static_assert(!buffer_dim_allowed(12288) && !buffer_dim_allowed(8388609));
static_assert(buffer_dim_allowed(16384) && buffer_dim_allowed(BUFFER_BYTES_DIM_DEFAULT));
static_assert(buffer_dim_allowed(BUFFER_BYTES_DIM_MAX) && !buffer_dim_allowed(BUFFER_BYTES_DIM_MAX << 1));
static_assert(2 * BUFFER_BYTES_DIM_MAX - 1 == u64(u32(~0u)), "the double mapping's last offset is a u32");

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

extern "C" int get_compat_syscalls(char* buffer, const kernel_param*)
{
	u64 total = 0;
	for_each_possible_cpu(cpu)
	{
		// The probes count no CPU from NR_CPUS on.
		if (cpu < NR_CPUS)
			total += READ_ONCE(g_n_tracepoint_hit[cpu].compat_syscalls);
	}
	return snprintf(buffer, PAGE_SIZE, "%llu\n", static_cast<unsigned long long>(total));
}

extern "C" int set_compat_syscalls(const char*, const kernel_param*)
{
	pr_err("ovrix: compat_syscalls is a count the module keeps and cannot be set: load the module without it\n");
	return -EPERM;
}
