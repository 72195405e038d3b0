// The recording engine: one probe hit becomes one event in one consumer's
// ring.
#pragma once

#include "capture/records.h"

// The time of one probe hit: read from the wall clock when the first
// consumer whose filters the hit passes needs it, then the same for every
// other consumer of the hit. A hit that no consumer lets through reads no
// clock.
struct hit_clock {
	u64 ts;
	bool taken;
};

inline hit_clock clock_at(u64 ts) { return {ts, true}; }
inline hit_clock clock_unread() { return {0, false}; }

inline u64 hit_time(hit_clock* clock)
{
	if (!clock->taken) {
		clock->ts = ktime_get_with_offset(TK_OFFS_REAL);
		clock->taken = true;
	}
	return clock->ts;
}

// Filters, samples, frames, fills and commits the event for `c`, with the
// time of `clock` (read once the filters passed). Returns 1 when the event
// was committed, 0 otherwise.
int record_hit_consumer(consumer* c, u32 event_type, u32 flags, hit_clock* clock, probe_record* rec, u32 tp_id);

// The same at time `ts`.
int record_event_consumer(consumer* c, u32 event_type, u32 flags, u64 ts, probe_record* rec, u32 tp_id);

// The sampling step of record_event_consumer for an event that passed the
// filters: asks the drop policy (capture/drop.h) and does what it says,
// writing owed and phase markers through record_event_consumer. True when
// the event is dropped.
bool apply_drop_policy(consumer* c, u32 event_type, u32 flags, u64 ts, const pt_regs* regs);

// Writes drop marker `marker` (PPME_DROP_E or PPME_DROP_X) now. When it was
// committed, its debt is settled (logging a delayed insert when it was owed)
// and the result is true; otherwise nothing changes.
bool write_drop_marker(consumer* c, u32 marker, u32 flags, u64 ts);
