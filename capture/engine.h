// The recording engine: one probe hit becomes one event in one consumer's
// ring.
#pragma once

#include "capture/records.h"

// Filters, samples, frames, fills and commits the event for `c`. Returns 1
// when the event was committed, 0 otherwise.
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
