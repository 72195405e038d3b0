// The ring counters as the module's log lines print them, generated from
// the ABI's list (OVRIX_RING_COUNTERS of ovrix/ovrix.h): ", label:value"
// for each, in the order of ring_info, so that the lines follow the list.
// The engine's statistics line ends with every counter, the closing line of
// a ring with those after events_seen.
#pragma once

#include "port/kernel.h"

#define RING_COUNTER_FORMAT(field, label) ", " label ":%llu"
#define RING_COUNTER_VALUE(field, label) , (unsigned long long)READ_ONCE(logged_counters_->field)

// pr_info(fmt, ...) with the counters of ring_info `info` after it and the
// line's end; `counters` is OVRIX_RING_COUNTERS or
// OVRIX_RING_COUNTERS_AFTER_EVENTS_SEEN.
#define pr_info_ring_counters(counters, info, fmt, ...)                                                \
	do {                                                                                           \
		const ring_info* logged_counters_ = (info);                                            \
		pr_info(fmt counters(RING_COUNTER_FORMAT) "\n", __VA_ARGS__ counters(RING_COUNTER_VALUE)); \
	} while (0)
