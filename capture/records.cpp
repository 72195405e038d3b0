#include "capture/records.h"

void reset_ring_buffer(cpu_ring* ring)
{
	WRITE_ONCE(ring->open, false);
	ring->head = 0;
	ring_info* info = ring->info;
	WRITE_ONCE(info->head, 0u);
	WRITE_ONCE(info->tail, 0u);
	ring->committed_events = 0;
	WRITE_ONCE(info->events_seen, u64(0));
	WRITE_ONCE(info->drops_buffer, u64(0));
	WRITE_ONCE(info->drops_clone_fork_exit, u64(0));
	WRITE_ONCE(info->drops_execve_exit, u64(0));
	WRITE_ONCE(info->drops_connect_enter, u64(0));
	WRITE_ONCE(info->drops_connect_exit, u64(0));
	WRITE_ONCE(info->drops_open_enter, u64(0));
	WRITE_ONCE(info->drops_open_exit, u64(0));
	WRITE_ONCE(info->drops_dir_file_exit, u64(0));
	WRITE_ONCE(info->drops_other_exit, u64(0));
	WRITE_ONCE(info->drops_close_exit, u64(0));
	WRITE_ONCE(info->drops_proc_exit, u64(0));
	WRITE_ONCE(info->drops_page_fault, u64(0));
	WRITE_ONCE(info->preempted, u64(0));
	WRITE_ONCE(info->context_switches, u64(0));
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
	for (u32 w = 0; w < SYSCALL_SET_WORDS; ++w)
		WRITE_ONCE(c->syscall_set[w], u64(0));
}
