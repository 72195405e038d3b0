// Attachment of the probes to the kernel's tracepoints, while consumers
// want them.
#pragma once

#include "capture/records.h"

constexpr u32 TP_COUNT = 9; // ids 0..8

// Tracepoint names by id.
extern const char* const kmod_prog_names[TP_COUNT];

// The kernel's tracepoints by id, found at load; null for ids 4 and 5.
extern tracepoint* g_tracepoint_handles[TP_COUNT];

extern u32 g_tracepoints_attached;
extern u32 g_tracepoints_refs[TP_COUNT];

extern "C" void visit_tracepoint(tracepoint* tp, void* priv);

// Brings the module-wide state in line with `c` wanting exactly `new_set`.
// Returns the ids processed: 9, or i + 1 when registering id i failed.
u32 force_tp_set(consumer* c, u32 new_set);
void set_consumer_tracepoints(consumer* c, u32 new_set);
