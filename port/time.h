// Time.
#pragma once

#include "types.h"

enum tk_offsets : int {
	TK_OFFS_REAL = 0,
	TK_OFFS_BOOT = 1,
	TK_OFFS_TAI = 2,
};

extern "C" {
// Monotonic time plus the given offset; TK_OFFS_REAL gives wall-clock ns
// since the Unix epoch.
u64 ktime_get_with_offset(tk_offsets offs) OVRIX_PORT(ktime_get_with_offset);
}

constexpr u64 NSEC_PER_SEC = 1000000000ULL;
