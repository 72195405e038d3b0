/*
 * The tracepoint probes. Each has its tracepoint's argument list after the
 * registration's data pointer. The declarations of the probes are plain C
 * as well as C++: the host header (control/host.h) includes them, and the
 * module's glue checks them against the kernel's tracepoints
 * (platform/linux/glue_tracepoint.c). In C the kernel's <linux/types.h>
 * gives bool and s32.
 */
#ifndef OVRIX_CAPTURE_PROBES_H
#define OVRIX_CAPTURE_PROBES_H

#ifdef __cplusplus
#include "port/kernel.h"
extern "C" {
#else
#include <linux/types.h>
#endif

struct pt_regs;
struct task_struct;
struct linux_binprm;

void syscall_enter_probe(void *data, struct pt_regs *regs, long id);
void syscall_exit_probe(void *data, struct pt_regs *regs, long ret);
void syscall_procexit_probe(void *data, struct task_struct *task);
void sched_switch_probe(void *data, bool preempt, struct task_struct *prev, struct task_struct *next);
void signal_deliver_probe(void *data, int sig, void *info, void *action);
void sched_proc_fork_probe(void *data, struct task_struct *parent, struct task_struct *child);
void sched_proc_exec_probe(void *data, struct task_struct *task, s32 old_pid, struct linux_binprm *bprm);

#ifdef __cplusplus
}

// Probe hits per CPU, incremented with preemption disabled; beside them,
// in the same line, the system calls that were not native ones
// (is_compat_syscall), which the exit probe counts instead of a hit. The
// hits start again from zero when nothing is attached; the compat calls
// count from the module's load (its compat_syscalls parameter).
struct hit_counter {
	alignas(64) u64 hits;
	u64 compat_syscalls;
};
extern hit_counter g_n_tracepoint_hit[NR_CPUS];
#endif

#endif /* OVRIX_CAPTURE_PROBES_H */
