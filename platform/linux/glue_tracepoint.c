// SPDX-License-Identifier: GPL-2.0 OR MIT
/*
 * The port's tracepoints (port/tracepoint.def), and a compile-time
 * check of the core's probes (capture/probes.h, through control/host.h)
 * against the tracepoint prototypes of the kernel headers.
 */
#include <linux/tracepoint.h>
#include <trace/events/sched.h>
#include <trace/events/signal.h>
#include <trace/events/syscalls.h>

#include "glue.h"
#include "control/host.h"

/*
 * A probe is called as void (*)(void *data, TP_PROTO...). register_trace_<tp>
 * takes exactly that function type, so comparing its type with one built
 * from the probe's type compares the probe with the tracepoint.
 */
#define PROBE_FITS(tp, probe) \
	__builtin_types_compatible_p(__typeof__(register_trace_##tp), int(__typeof__(&(probe)), void *))
#define TP_PROTO_IS(tp, ...) \
	__builtin_types_compatible_p(__typeof__(register_trace_##tp), int(void (*)(__VA_ARGS__), void *))

_Static_assert(PROBE_FITS(sys_enter, syscall_enter_probe), "sys_enter(struct pt_regs *regs, long id)");
_Static_assert(PROBE_FITS(sys_exit, syscall_exit_probe), "sys_exit(struct pt_regs *regs, long ret)");
_Static_assert(PROBE_FITS(sched_process_exit, syscall_procexit_probe), "sched_process_exit(struct task_struct *p)");
_Static_assert(PROBE_FITS(sched_process_fork, sched_proc_fork_probe),
	       "sched_process_fork(struct task_struct *parent, struct task_struct *child)");
_Static_assert(PROBE_FITS(sched_process_exec, sched_proc_exec_probe),
	       "sched_process_exec(struct task_struct *p, pid_t old_pid, struct linux_binprm *bprm)");

/*
 * 6.1's sched_switch has a fourth argument, prev_state, after next. The
 * core's probe takes the first three: the kernel passes prev_state in a
 * register the probe never reads, so the call is sound.
 */
_Static_assert(TP_PROTO_IS(sched_switch, void *, bool, struct task_struct *, struct task_struct *, unsigned int),
	       "sched_switch(bool preempt, struct task_struct *prev, struct task_struct *next, unsigned int prev_state)");

/*
 * signal_deliver passes typed pointers; the core's probe takes them as
 * void * (the same registers and representation).
 */
_Static_assert(TP_PROTO_IS(signal_deliver, void *, int, struct kernel_siginfo *, struct k_sigaction *),
	       "signal_deliver(int sig, struct kernel_siginfo *info, struct k_sigaction *ka)");

const char *ovrix_tracepoint_name(const struct tracepoint *tp)
{
	return tp->name;
}

void ovrix_for_each_kernel_tracepoint(void (*fct)(struct tracepoint *tp, void *priv), void *priv)
{
	for_each_kernel_tracepoint(fct, priv);
}

int ovrix_tracepoint_probe_register(struct tracepoint *tp, void *probe, void *data)
{
	return tracepoint_probe_register(tp, probe, data);
}

int ovrix_tracepoint_probe_unregister(struct tracepoint *tp, void *probe, void *data)
{
	return tracepoint_probe_unregister(tp, probe, data);
}
