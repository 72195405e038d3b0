/* SPDX-License-Identifier: GPL-2.0 OR MIT */
/*
 * The port as the C glue implements it: the C prototype ovrix_<name> of
 * every function of the port's tables (port/all.def), generated from the
 * same lines that declare name() for the core. The core's entry points that
 * the module frame calls or installs are the core's own header's
 * (control/host.h).
 *
 * Included by every glue file (C, after the kernel headers it needs) and by
 * port_check.cpp (C++, after port/kernel.h), which checks at compile time
 * that each function the core calls has exactly the type of its prototype
 * here. In C the fixed-width types and the kernel's objects are the
 * kernel's; in C++ they are the port's.
 */
#ifndef OVRIX_PLATFORM_LINUX_GLUE_H
#define OVRIX_PLATFORM_LINUX_GLUE_H

#ifdef __cplusplus
extern "C" {
#else
#include <linux/types.h>
#include <linux/ktime.h> /* enum tk_offsets */
#include <linux/pid.h> /* enum pid_type */

/*
 * Glue functions that a probe hit calls go into the core's event-path
 * section (OVRIX_EVENT_PATH of platform/linux/port_inline.h), next to their
 * callers, and are not patched for function tracing, like the core.
 */
#define OVRIX_EVENT_PATH notrace __section(".text.ovrix_event")
#endif

#include "port/records.h"

/* One prototype per function line of the port's tables. */
#undef OVRIX_FN
#undef OVRIX_FAST
#undef OVRIX_CONST
#undef OVRIX_BOUND
#define OVRIX_FN(ret, name, params) ret ovrix_##name params;
#define OVRIX_FAST(ret, name, params) ret ovrix_##name params;
#define OVRIX_CONST(type, name, value, kernel)
#define OVRIX_BOUND(type, name, value, kernel)
#include "port/all.def"
#undef OVRIX_FN
#undef OVRIX_FAST
#undef OVRIX_CONST
#undef OVRIX_BOUND

#ifdef __cplusplus
}
#endif

#endif /* OVRIX_PLATFORM_LINUX_GLUE_H */
