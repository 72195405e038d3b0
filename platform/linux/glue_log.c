// SPDX-License-Identifier: GPL-2.0 OR MIT
/* The port's kernel log (port/log.def). */
#include <linux/printk.h>
#include <linux/ratelimit.h>

#include "glue.h"

/* The level prefix (KERN_SOH and a digit) is part of the format; vprintk
 * takes it from there as printk does. */
int ovrix__printk(const char *fmt, ...)
{
	va_list args;
	int r;

	va_start(args, fmt);
	r = vprintk(fmt, args);
	va_end(args);
	return r;
}

/*
 * The event path's error lines share one budget, the kernel's default for
 * ratelimited printk (DEFAULT_RATELIMIT_BURST lines a
 * DEFAULT_RATELIMIT_INTERVAL). __ratelimit only try-locks its state, so a
 * probe never waits on it. The suppressed lines are not reported: every
 * line of the module begins with "ovrix: ", and what they tell is counted
 * in the rings' counters.
 */
static struct ratelimit_state event_log_state =
	RATELIMIT_STATE_INIT_FLAGS(event_log_state, DEFAULT_RATELIMIT_INTERVAL, DEFAULT_RATELIMIT_BURST,
				   RATELIMIT_MSG_ON_RELEASE);

OVRIX_EVENT_PATH bool ovrix_event_log_ratelimit(void)
{
	return __ratelimit(&event_log_state);
}
