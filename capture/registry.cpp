/*
 * Rebuilds the probes' quick filter from all registered consumers.
 */
#include "capture/registry.h"

constinit list_head g_consumer_list = {&g_consumer_list, &g_consumer_list};

constinit wanted_set g_wanted = {};

void update_wanted_set()
{
	// Summed up locally first, so a probe never meets a half-built union with bits missing.
	wanted_set u = {};
	for_each_consumer(c)
	{
		for (u32 w = 0; w < SYSCALL_SET_WORDS; ++w)
			u.syscalls[w] |= READ_ONCE(c->syscall_set[w]);
		u.tps |= READ_ONCE(c->tp_set);
	}
	for (u32 w = 0; w < SYSCALL_SET_WORDS; ++w)
		WRITE_ONCE(g_wanted.syscalls[w], u.syscalls[w]);
	WRITE_ONCE(g_wanted.tps, u.tps);
}
