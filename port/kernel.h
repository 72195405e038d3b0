// The port: every kernel service the module's core calls, by theme.
//
// The core includes this header and nothing else from outside the project.
// Two implementations stand behind it: platform/sim (a user-space model of
// the kernel, used by tests and benchmarks) and platform/linux (C glue over
// the real kernel, linked into ovrix.ko). Kernel objects are opaque here; the
// core reaches their fields only through the port's functions. Each theme
// declares its functions and constants once, in its table (port/<theme>.def;
// the kinds of line: port/all.def), and adds its helpers in port/<theme>.h.
#pragma once

#include "port/types.h"
#include "port/records.h"
#include "port/string.h"
#include "port/atomic.h"
#include "port/cpu.h"
#include "port/memory.h"
#include "port/uaccess.h"
#include "port/time.h"
#include "port/task.h"
#include "port/process.h"
#include "port/process_start.h"
#include "port/log.h"
#include "port/net.h"
#include "port/file.h"
#include "port/sync.h"
#include "port/device.h"
#include "port/tracepoint.h"
#include "port/param.h"

// The host's own inline part of the port: its fast paths (the OVRIX_FAST
// lines of the tables) and how it builds the event path. Each host has one
// (platform/sim/port_inline.h, platform/linux/port_inline.h), and each
// build's include path holds its host's.
#include "port_inline.h"

// Every fast path the host defines has exactly the type of its table line.
#undef OVRIX_FN
#undef OVRIX_FAST
#undef OVRIX_CONST
#undef OVRIX_BOUND
#define OVRIX_FN(ret, name, params)
#define OVRIX_FAST(ret, name, params) \
	static_assert(__is_same(decltype(name), ret params), "port_inline.h: " #name " is not " #ret " " #name #params);
#define OVRIX_CONST(type, name, value, kernel)
#define OVRIX_BOUND(type, name, value, kernel)
#include "port/all.def"
#undef OVRIX_FN
#undef OVRIX_FAST
#undef OVRIX_CONST
#undef OVRIX_BOUND
