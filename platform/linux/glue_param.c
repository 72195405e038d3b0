// SPDX-License-Identifier: GPL-2.0 OR MIT
/* The port's parameter parsing (port/param.def). */
#include <linux/kstrtox.h>
#include <linux/moduleparam.h>

#include "glue.h"

int ovrix_kstrtoull(const char *s, unsigned int base, u64 *res)
{
	return kstrtoull(s, base, res);
}

int ovrix_param_set_ulong(const char *val, const struct kernel_param *kp)
{
	return param_set_ulong(val, kp);
}
