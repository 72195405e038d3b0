// SPDX-License-Identifier: GPL-2.0 OR MIT
/* The port's kernel log (port/log.def). */
#include <linux/printk.h>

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
