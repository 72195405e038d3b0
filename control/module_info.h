/*
 * The module's identity and the description of its parameters, as constant
 * text: the Linux glue puts it into the module's information records and
 * parameter entries (MODULE_INFO, MODULE_LICENSE, module_param_cb,
 * MODULE_PARM_DESC), the control commands serve the same versions. Plain C,
 * so that the glue can include it.
 */
#ifndef OVRIX_CONTROL_MODULE_INFO_H
#define OVRIX_CONTROL_MODULE_INFO_H

#include "ovrix/ovrix.h"

#define OVRIX_MODULE_NAME OVRIX_DEVICE_NAME
#define OVRIX_MODULE_LICENSE "Dual MIT/GPL"
#define OVRIX_MODULE_VERSION OVRIX_DRIVER_VERSION
#define OVRIX_MODULE_BUILD_COMMIT OVRIX_DRIVER_VERSION
#define OVRIX_MODULE_SCHEMA_VERSION OVRIX_SCHEMA_VERSION_TEXT
#define OVRIX_MODULE_API_VERSION OVRIX_API_VERSION_TEXT

/* Parameters: name, permission and description. */
#define OVRIX_PARAM_VERBOSE_PERM 0444
#define OVRIX_PARAM_VERBOSE_DESC "Enable verbose logging"
#define OVRIX_PARAM_MAX_CONSUMERS_PERM 0444
#define OVRIX_PARAM_MAX_CONSUMERS_DESC "Maximum number of consumers that can simultaneously open the devices"
#define OVRIX_PARAM_BUFFER_BYTES_DIM_PERM 0644
#define OVRIX_PARAM_BUFFER_BYTES_DIM_DESC                                                             \
	"This is the dimension of a single per-CPU buffer in bytes. Please note: this buffer will be " \
	"mapped twice in the process virtual memory, so pay attention to its size."
#define OVRIX_PARAM_COMPAT_SYSCALLS_PERM 0444
#define OVRIX_PARAM_COMPAT_SYSCALLS_DESC \
	"System calls of 32-bit programs (on x86-64 also ia32 and x32 calls) seen since the load, which produce no event"

/* Mode of every device node: readable by its owner only. */
#define OVRIX_DEVICE_NODE_MODE 0400

#endif /* OVRIX_CONTROL_MODULE_INFO_H */
