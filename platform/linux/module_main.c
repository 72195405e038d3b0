// SPDX-License-Identifier: GPL-2.0 OR MIT
/*
 * The module frame of ovrix.ko: the entry points, the four parameters and
 * the module information. Everything they lead to is the core's, declared
 * by control/host.h. (The devices' file operations are installed by
 * glue_device.c.)
 */
#include <linux/init.h>
#include <linux/module.h>
#include <linux/moduleparam.h>

#include "glue.h"
#include "control/host.h"
#include "control/module_info.h"

static int __init ovrix_module_init(void)
{
	return ovrix_init_module();
}

static void __exit ovrix_module_exit(void)
{
	ovrix_cleanup_module();
}

module_init(ovrix_module_init);
module_exit(ovrix_module_exit);

/* The variables and the buffer size setter are the core's (control/host.h). */
module_param(verbose, bool, OVRIX_PARAM_VERBOSE_PERM);
MODULE_PARM_DESC(verbose, OVRIX_PARAM_VERBOSE_DESC);

module_param(max_consumers, uint, OVRIX_PARAM_MAX_CONSUMERS_PERM);
MODULE_PARM_DESC(max_consumers, OVRIX_PARAM_MAX_CONSUMERS_DESC);

static const struct kernel_param_ops g_buffer_bytes_dim_ops = {
	.set = set_g_buffer_bytes_dim,
	.get = param_get_ulong,
};
module_param_cb(g_buffer_bytes_dim, &g_buffer_bytes_dim_ops, &g_buffer_bytes_dim, OVRIX_PARAM_BUFFER_BYTES_DIM_PERM);
__MODULE_PARM_TYPE(g_buffer_bytes_dim, "ulong");
MODULE_PARM_DESC(g_buffer_bytes_dim, OVRIX_PARAM_BUFFER_BYTES_DIM_DESC);

/* A count, read only: its setter refuses a value given at load. */
static const struct kernel_param_ops compat_syscalls_ops = {
	.set = set_compat_syscalls,
	.get = get_compat_syscalls,
};
module_param_cb(compat_syscalls, &compat_syscalls_ops, NULL, OVRIX_PARAM_COMPAT_SYSCALLS_PERM);
__MODULE_PARM_TYPE(compat_syscalls, "ulong");
MODULE_PARM_DESC(compat_syscalls, OVRIX_PARAM_COMPAT_SYSCALLS_DESC);

MODULE_LICENSE(OVRIX_MODULE_LICENSE);
MODULE_VERSION(OVRIX_MODULE_VERSION);
MODULE_INFO(build_commit, OVRIX_MODULE_BUILD_COMMIT);
MODULE_INFO(schema_version, OVRIX_MODULE_SCHEMA_VERSION);
MODULE_INFO(api_version, OVRIX_MODULE_API_VERSION);
