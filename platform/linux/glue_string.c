// SPDX-License-Identifier: GPL-2.0 OR MIT
/* The port's bounded string copy (port/string.def). The other string
 * and memory helpers of the port are the kernel's own exports. */
#include <linux/string.h>

#include "glue.h"

/* strscpy is 6.1's name of sized_strscpy: the copied length, or -E2BIG
 * when src was cut (dst still terminated). */
long ovrix_sized_strscpy(char *dst, const char *src, size_t size)
{
	return strscpy(dst, src, size);
}
