// SPDX-License-Identifier: GPL-2.0 OR MIT
/* The port's clock (port/time.def). */
#include <linux/ktime.h>

#include "glue.h"

/* Exported (GPL) by 6.1; TK_OFFS_REAL gives CLOCK_REALTIME in ns. */
OVRIX_EVENT_PATH u64 ovrix_ktime_get_with_offset(enum tk_offsets offs)
{
	if ((unsigned int)offs >= TK_OFFS_MAX)
		return 0;
	return (u64)ktime_get_with_offset(offs);
}
