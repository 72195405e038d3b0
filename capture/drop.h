// The drop policy: sampling by time window, failed-call dropping in sampling
// mode, drop markers, and the per-category loss counters.
#pragma once

#include "capture/records.h"
#include "ovrix/event_ids.h"

// Nonzero: the event is dropped.
int drop_event(consumer* c, u32 event_type, u32 flags, u64 ts, const pt_regs* regs);

// Writes drop marker `marker` (PPME_DROP_E or PPME_DROP_X) now. When it was
// committed, its debt is settled (logging a delayed insert when it was owed)
// and the result is true; otherwise nothing changes.
bool write_drop_marker(consumer* c, u32 marker, u32 flags, u64 ts);

// Raises the category counter of an event lost for lack of room, if any.
void drops_buffer_syscall_categories_counters(u32 event_type, ring_info* info);
