// SPDX-License-Identifier: GPL-2.0 OR MIT
/*
 * The constants of the port's tables against the kernel's: each OVRIX_CONST
 * line equals its kernel expression, and no kernel value exceeds the bound
 * of an OVRIX_BOUND line. The core has the tables' values compiled in, so a
 * kernel that differs stops the module's build here. Also the widths of the
 * kernel's types the tables pass by value. (This file emits no code.)
 */
#include <linux/gfp.h>
#include <linux/kdev_t.h>
#include <linux/ktime.h>
#include <linux/mm.h>
#include <linux/mutex.h>
#include <linux/pid.h>
#include <linux/signal.h>
#include <linux/socket.h>
#include <linux/threads.h>
#include <linux/un.h>

#include "glue.h"

/* The kernel's types that the tables pass by value have the port's widths. */
_Static_assert(sizeof(enum pid_type) == sizeof(int) && sizeof(enum tk_offsets) == sizeof(int),
	       "the kernel's pid types and clock offsets are int-sized, as the port's");
_Static_assert(sizeof(gfp_t) == sizeof(unsigned int) && sizeof(devnum_t) == sizeof(dev_t),
	       "allocation flags and device numbers have the port's widths");

#undef OVRIX_FN
#undef OVRIX_FAST
#undef OVRIX_CONST
#undef OVRIX_BOUND
#define OVRIX_FN(ret, name, params)
#define OVRIX_FAST(ret, name, params)
#define OVRIX_CONST(type, name, value, kernel) \
	_Static_assert((value) == (kernel), "the port's " #name " is not the kernel's " #kernel);
#define OVRIX_BOUND(type, name, value, kernel) \
	_Static_assert((kernel) <= (value), "the kernel's " #kernel " exceeds the port's " #name);
#include "port/all.def"
#undef OVRIX_FN
#undef OVRIX_FAST
#undef OVRIX_CONST
#undef OVRIX_BOUND
