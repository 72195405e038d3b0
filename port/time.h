// Time (the facts: port/time.def).
#pragma once

#include "types.h"
#include "records.h"

// The kernel's timekeeping offsets (the values: port/time.def).
enum tk_offsets : int {};

#include "declare.h"
#include "time.def"

constexpr u64 NSEC_PER_SEC = 1000000000ULL;
