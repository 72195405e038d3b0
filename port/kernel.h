// The port: every kernel service the module's core calls, by theme.
//
// The core includes this header and nothing else from outside the project.
// Two implementations stand behind it: platform/sim (a user-space model of
// the kernel, used by tests and benchmarks) and platform/linux (C glue over
// the real kernel, linked into ovrix.ko). Kernel objects are opaque here; the
// core reaches their fields only through the accessors declared below.
#pragma once

#include "port/types.h"
#include "port/string.h"
#include "port/atomic.h"
#include "port/cpu.h"
#include "port/memory.h"
#include "port/uaccess.h"
#include "port/time.h"
#include "port/task.h"
#include "port/log.h"
#include "port/net.h"
#include "port/sync.h"
#include "port/device.h"
#include "port/tracepoint.h"
#include "port/param.h"
