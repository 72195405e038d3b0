// SPDX-License-Identifier: GPL-2.0 OR MIT
/*
 * The port's tasks, saved system call registers, pid namespaces and signal
 * information (port/task.h), over the 6.1 task_struct.
 *
 * The accessors take a live task and read one fact; what is absent (no
 * signal record, no pid, no memory descriptor) reads as null or 0. Callers on
 * the event path run with preemption disabled inside a tracepoint, which
 * keeps RCU-protected task links valid while they are followed.
 */
#include <linux/compat.h>
#include <linux/mm.h>
#include <linux/pid.h>
#include <linux/pid_namespace.h>
#include <linux/rculist.h>
#include <linux/sched.h>
#include <linux/sched/cputime.h>
#include <linux/sched/signal.h>
#include <linux/sched/task.h>
#include <linux/signal_types.h>
#include <asm/ptrace.h>
#include <asm/syscall.h>

#include "glue.h"

OVRIX_EVENT_PATH struct task_struct *ovrix_get_current(void)
{
	return current;
}

OVRIX_EVENT_PATH s32 ovrix_task_pid_nr(const struct task_struct *task)
{
	return task->pid;
}

/* TIF_32BIT: the current thread runs an AArch32 program. */
OVRIX_EVENT_PATH bool ovrix_is_compat_task(void)
{
	return is_compat_task();
}

/* arg 0 is the original x0 (x0 holds the return value at exit), then x1-x5. */
OVRIX_EVENT_PATH void ovrix_syscall_get_arguments(const struct pt_regs *regs, u64 args[6])
{
	unsigned long a[SYSCALL_MAX_ARGS];
	int i;

	syscall_get_arguments(current, (struct pt_regs *)regs, a);
	for (i = 0; i < SYSCALL_MAX_ARGS; i++)
		args[i] = a[i];
}

OVRIX_EVENT_PATH s64 ovrix_regs_return_value(const struct pt_regs *regs)
{
	return (s64)regs_return_value((struct pt_regs *)regs);
}

OVRIX_EVENT_PATH s32 ovrix_syscall_get_nr(const struct pt_regs *regs)
{
	return regs->syscallno;
}

OVRIX_EVENT_PATH s32 ovrix_task_tgid_nr(const struct task_struct *task)
{
	return task->tgid;
}

OVRIX_EVENT_PATH bool ovrix_task_is_kthread(const struct task_struct *task)
{
	return (READ_ONCE(task->flags) & PF_KTHREAD) != 0;
}

OVRIX_EVENT_PATH bool ovrix_task_is_exiting(const struct task_struct *task)
{
	return (READ_ONCE(task->flags) & PF_EXITING) != 0;
}

OVRIX_EVENT_PATH s32 ovrix_task_exit_code(const struct task_struct *task)
{
	return READ_ONCE(task->exit_code);
}

OVRIX_EVENT_PATH u64 ovrix_task_maj_flt(const struct task_struct *task)
{
	return READ_ONCE(task->maj_flt);
}

OVRIX_EVENT_PATH u64 ovrix_task_min_flt(const struct task_struct *task)
{
	return READ_ONCE(task->min_flt);
}

OVRIX_EVENT_PATH struct task_struct *ovrix_task_real_parent(const struct task_struct *task)
{
	return rcu_dereference_raw(task->real_parent);
}

OVRIX_EVENT_PATH bool ovrix_task_has_children(const struct task_struct *task)
{
	return !list_empty(&task->children);
}

/*
 * The thread group in the order of for_each_thread: the signal record's
 * thread list, which starts with the group leader and continues in creation
 * order. A thread unlinked meanwhile still leads on, as in an RCU walk.
 */
OVRIX_EVENT_PATH struct task_struct *ovrix_task_next_thread(const struct task_struct *task, const struct task_struct *pos)
{
	struct signal_struct *sig = READ_ONCE(task->signal);
	struct list_head *next;

	if (!sig)
		return NULL;
	next = pos ? READ_ONCE(pos->thread_node.next) : READ_ONCE(sig->thread_head.next);
	if (next == &sig->thread_head)
		return NULL;
	return list_entry(next, struct task_struct, thread_node);
}

OVRIX_EVENT_PATH bool ovrix_task_signal_has_child_subreaper(const struct task_struct *task)
{
	struct signal_struct *sig = READ_ONCE(task->signal);

	return sig && sig->has_child_subreaper;
}

OVRIX_EVENT_PATH bool ovrix_task_signal_is_child_subreaper(const struct task_struct *task)
{
	struct signal_struct *sig = READ_ONCE(task->signal);

	return sig && sig->is_child_subreaper;
}

OVRIX_EVENT_PATH const struct task_struct *ovrix_init_task_ptr(void)
{
	return &init_task;
}

/* Both times in ns, adjusted as /proc reports them. */
void ovrix_task_cputime_adjusted(const struct task_struct *task, u64 *utime, u64 *stime)
{
	task_cputime_adjusted((struct task_struct *)task, utime, stime);
}

/* for_each_process starts after init_task, the idle task of CPU 0, which is
 * thus left out. The caller holds the RCU read lock. */
void ovrix_for_each_process_thread(void (*visit)(struct task_struct *task, void *data), void *data)
{
	struct task_struct *p, *t;

	for_each_process_thread(p, t)
		visit(t, data);
}

OVRIX_EVENT_PATH struct mm_struct *ovrix_task_mm(const struct task_struct *task)
{
	return READ_ONCE(task->mm);
}

OVRIX_EVENT_PATH long ovrix_mm_total_vm(const struct mm_struct *mm)
{
	return (long)READ_ONCE(mm->total_vm);
}

/* The 6.1 counter, which the kernel clamps at 0 (split RSS counting lets it
 * read negative for a while). */
OVRIX_EVENT_PATH long ovrix_get_mm_counter(const struct mm_struct *mm, int member)
{
	if (member < 0 || member >= NR_MM_COUNTERS)
		return 0;
	return (long)get_mm_counter((struct mm_struct *)mm, member);
}

OVRIX_EVENT_PATH struct pid_namespace *ovrix_task_active_pid_ns(const struct task_struct *task)
{
	return task_active_pid_ns((struct task_struct *)task);
}

OVRIX_EVENT_PATH struct task_struct *ovrix_pid_ns_child_reaper(const struct pid_namespace *ns)
{
	return ns ? READ_ONCE(ns->child_reaper) : NULL;
}

OVRIX_EVENT_PATH unsigned int ovrix_task_pid_level(const struct task_struct *task)
{
	struct pid *pid = READ_ONCE(task->thread_pid);

	return pid ? pid->level : 0;
}

struct pid_namespace *ovrix_init_pid_ns_ptr(void)
{
	return &init_pid_ns;
}

/* Called under the RCU read lock. */
struct pid *ovrix_find_pid_ns(int nr, struct pid_namespace *ns)
{
	return find_pid_ns(nr, ns);
}

struct task_struct *ovrix_pid_task(struct pid *p, enum pid_type type)
{
	return pid_task(p, type);
}

struct pid_namespace *ovrix_pid_deepest_ns(const struct pid *p)
{
	return p ? p->numbers[p->level].ns : NULL;
}

s32 ovrix___task_pid_nr_ns(const struct task_struct *task, enum pid_type type, struct pid_namespace *ns)
{
	return __task_pid_nr_ns((struct task_struct *)task, type, ns);
}

OVRIX_EVENT_PATH s32 ovrix_siginfo_pid(const void *info)
{
	return info ? ((const struct kernel_siginfo *)info)->si_pid : 0;
}

OVRIX_EVENT_PATH s32 ovrix_siginfo_code(const void *info)
{
	return info ? ((const struct kernel_siginfo *)info)->si_code : 0;
}
