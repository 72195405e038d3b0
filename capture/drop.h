// The drop policy: sampling by time window, failed-call dropping in sampling
// mode, drop markers, and the per-category loss counters.
#pragma once

#include "capture/records.h"
#include "ovrix/event_ids.h"

// What becomes of one event, as the engine carries it out, in this order:
// it writes the owed marker (which stays owed when it cannot be written now
// either), sets the drop phase that the phase marker starts or ends and
// writes that marker (owing it when it cannot), then keeps or drops the
// event. A marker is PPME_DROP_E or PPME_DROP_X.
constexpr u16 NO_DROP_MARKER = 0; // event 0 is never a marker

struct drop_action {
	u16 owed_marker;  // owed by an earlier event; at most one, the enter marker first
	u16 phase_marker; // PPME_DROP_E: a drop phase starts; PPME_DROP_X: it ends
	bool drop;        // the event itself is lost
};

// The drop policy for one event of `c` that passed the consumer's filters
// (never a marker): from the consumer's sampling state, the event's flags
// and time, and a system call's registers (null for other events). Reads
// them and changes nothing.
drop_action drop_decision(const consumer* c, u32 event_type, u32 flags, u64 ts, const pt_regs* regs);

// For the command that ends sampling, after it turned dropping mode off:
// a drop phase still open is closed and its exit marker owed, so the next
// event writes it. Process context.
void end_drop_phase(consumer* c);

// Raises the category counter of an event lost for lack of room, if any.
void drops_buffer_syscall_categories_counters(u32 event_type, ring_info* info);
