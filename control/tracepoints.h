// Attachment of the probes to the kernel's tracepoints, while consumers
// want them.
#pragma once

#include "capture/records.h"

// Tracepoint ids are 0 to KMOD_PROG_ATTACHED_MAX - 1 (OVRIX_TRACEPOINTS of
// ovrix/ovrix.h); KMOD_PROG_ATTACHED_MAX is also the id of the module's own
// marker events.

// Tracepoint names by id.
extern const char* const kmod_prog_names[KMOD_PROG_ATTACHED_MAX];

// The kernel's tracepoints by id, found at load; null for the ids without
// a probe.
extern tracepoint* g_tracepoint_handles[KMOD_PROG_ATTACHED_MAX];

extern u32 g_tracepoints_attached;
extern u32 g_tracepoints_refs[KMOD_PROG_ATTACHED_MAX];
// Unregistrations the kernel refused (each one logged).
extern u32 g_tracepoint_detach_failures;

extern "C" void visit_tracepoint(tracepoint* tp, void* priv);

// Brings the module-wide state in line with `c` wanting exactly `new_set`.
// Returns the ids processed: KMOD_PROG_ATTACHED_MAX, or i + 1 when
// registering id i failed.
u32 force_tp_set(consumer* c, u32 new_set);
void set_consumer_tracepoints(consumer* c, u32 new_set);

// Detaches every probe still attached, whoever holds it, and returns once
// none of them can still be running: the module's code may go after it.
// The consumers are left registered, holding no id.
void detach_all_tracepoints();
