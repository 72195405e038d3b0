/*
 * Puts a ring and a consumer's settings back to their starting values.
 */
#include "capture/records.h"

#include "capture/registry.h"

void reset_ring_buffer(cpu_ring* ring)
{
	WRITE_ONCE(ring->open, false);
	// Both copies of head go to zero together: ring_reserve places events by this one, the reader
	// sees the mapped one.
	ring->head = 0;
	ring_info* info = ring->info;
	WRITE_ONCE(info->head, 0u);
	WRITE_ONCE(info->tail, 0u);
	ring->committed_events = 0;
#define RESET_RING_COUNTER(field, label) WRITE_ONCE(info->field, u64(0));
	OVRIX_RING_COUNTERS(RESET_RING_COUNTER)
#undef RESET_RING_COUNTER
	ring->last_stats_time = ktime_get_with_offset(TK_OFFS_REAL);
}

void reset_consumer_settings(consumer* c)
{
	WRITE_ONCE(c->snaplen, SNAPLEN_DEFAULT);
	WRITE_ONCE(c->sampling_ratio, 1u);
	WRITE_ONCE(c->dynamic_snaplen, false);
	WRITE_ONCE(c->keep_window_ns, 0u);
	WRITE_ONCE(c->in_drop_phase, 0u);
	WRITE_ONCE(c->dropping_mode, 0u);
	WRITE_ONCE(c->drop_failed_calls, false);
	WRITE_ONCE(c->owed_drop_enter, 0u);
	WRITE_ONCE(c->owed_drop_exit, 0u);
	WRITE_ONCE(c->fullcapture_port_range_start, u16(0));
	WRITE_ONCE(c->fullcapture_port_range_end, u16(0));
	WRITE_ONCE(c->statsd_port, STATSD_PORT_DEFAULT);
	// Only the system call set is cleared; tp_set keeps its bits.
	for (u32 w = 0; w < SYSCALL_SET_WORDS; ++w)
		WRITE_ONCE(c->syscall_set[w], u64(0));
	// Runs after the clearing, since it reads the sets again.
	update_wanted_set();
}
