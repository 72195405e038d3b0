// The recording engine: one probe hit becomes one event in one consumer's
// ring.
#pragma once

#include "capture/records.h"

// Tracepoint id of the module's own marker events; no filter applies.
constexpr u32 TP_ID_MARKERS = 9;

// Filters, samples, frames, fills and commits the event for `c`. Returns 1
// when the event was committed, 0 otherwise.
int record_event_consumer(consumer* c, u32 event_type, u32 flags, u64 ts, probe_record* rec, u32 tp_id);
