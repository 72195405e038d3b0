/* SPDX-License-Identifier: GPL-2.0 OR MIT */
/*
 * The port as the C glue implements it: the C prototype ovrix_<name> of
 * every function of the port's tables (port/all.def), generated from the
 * same lines that declare name() for the core, and the core's C entry points
 * that the module frame calls or installs.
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

/*
 * The core's side, as control/ and capture/ declare it: the load and unload
 * entry points (control/module.h), the file operations (control/devices.h),
 * the parameters and their setter (control/params.h) and the probes
 * (capture/probes.h, checked against the 6.1 tracepoints in
 * glue_tracepoint.c).
 */
int ovrix_init_module(void);
void ovrix_cleanup_module(void);

int ppm_open(struct inode *inode, struct file *filp);
int ppm_release(struct inode *inode, struct file *filp);
int ppm_mmap(struct file *filp, struct vm_area_struct *vma);
long ppm_ioctl(struct file *filp, unsigned int cmd, unsigned long arg);
char *ppm_devnode(const struct device *dev, u16 *mode);

extern bool verbose;
extern unsigned int max_consumers;
extern unsigned long g_buffer_bytes_dim;
int set_g_buffer_bytes_dim(const char *val, const struct kernel_param *kp);

void syscall_enter_probe(void *data, struct pt_regs *regs, long id);
void syscall_exit_probe(void *data, struct pt_regs *regs, long ret);
void syscall_procexit_probe(void *data, struct task_struct *task);
void sched_switch_probe(void *data, bool preempt, struct task_struct *prev, struct task_struct *next);
void signal_deliver_probe(void *data, int sig, void *info, void *action);
void sched_proc_fork_probe(void *data, struct task_struct *parent, struct task_struct *child);
void sched_proc_exec_probe(void *data, struct task_struct *task, s32 old_pid, struct linux_binprm *bprm);

#ifdef __cplusplus
}
#endif

#endif /* OVRIX_PLATFORM_LINUX_GLUE_H */
