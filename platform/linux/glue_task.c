// SPDX-License-Identifier: GPL-2.0 OR MIT
/*
 * The port's tasks, saved system call registers, pid namespaces and signal
 * information (port/task.def), over the 6.1 task_struct.
 *
 * Each function takes a live task and reads one fact; what is absent (no
 * signal record, no pid, no memory descriptor) reads as 0. The links a fact
 * follows (threads, parents, namespaces) are followed here, inside the
 * call: on the event path with preemption disabled inside a tracepoint,
 * which keeps RCU-protected task links valid while they are followed, and
 * in process context under the RCU read lock taken here.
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

#include "fast_layout.h"
#include "glue.h"

/* The fields the core's inline fast paths read in place (fast_layout.h). */
#ifdef CONFIG_X86_64
_Static_assert(offsetof(struct pt_regs, di) == OVRIX_PT_REGS_DI && offsetof(struct pt_regs, si) == OVRIX_PT_REGS_SI &&
		       offsetof(struct pt_regs, dx) == OVRIX_PT_REGS_DX &&
		       offsetof(struct pt_regs, r10) == OVRIX_PT_REGS_R10 &&
		       offsetof(struct pt_regs, r8) == OVRIX_PT_REGS_R8 && offsetof(struct pt_regs, r9) == OVRIX_PT_REGS_R9,
	       "fast_layout.h: the argument registers of struct pt_regs");
_Static_assert(offsetof(struct pt_regs, ax) == OVRIX_PT_REGS_AX && offsetof(struct pt_regs, orig_ax) == OVRIX_PT_REGS_ORIG_AX &&
		       sizeof(((struct pt_regs *)0)->orig_ax) == 8 && sizeof(((struct pt_regs *)0)->ax) == 8,
	       "fast_layout.h: the result and the call number of struct pt_regs");
_Static_assert(__X32_SYSCALL_BIT == OVRIX_X32_SYSCALL_BIT, "fast_layout.h: the bit of an x32 call's number");
_Static_assert(offsetof(struct task_struct, thread_info.status) == OVRIX_THREAD_INFO_STATUS &&
		       sizeof(((struct task_struct *)0)->thread_info.status) == 4 && TS_COMPAT == OVRIX_TS_COMPAT,
	       "fast_layout.h: the thread's status and TS_COMPAT");
/*
 * The per-CPU words the core reads the current task and the CPU's number
 * from (port_inline_x86_64.h), as platform/linux/Kbuild chose them for this
 * kernel's version: a kernel that keeps them elsewhere stops the build.
 */
#ifndef OVRIX_X86_PCPU_HOT
#error "OVRIX_X86_PCPU_HOT is not defined: build through platform/linux/Kbuild"
#endif
#if OVRIX_X86_PCPU_HOT
_Static_assert(offsetof(struct pcpu_hot, current_task) == OVRIX_PCPU_HOT_CURRENT_TASK &&
		       offsetof(struct pcpu_hot, cpu_number) == OVRIX_PCPU_HOT_CPU_NUMBER &&
		       __builtin_types_compatible_p(__typeof__(pcpu_hot.current_task), struct task_struct *) &&
		       __builtin_types_compatible_p(__typeof__(pcpu_hot.cpu_number), int),
	       "fast_layout.h: the current task and the CPU's number in pcpu_hot");
#else
_Static_assert(__builtin_types_compatible_p(__typeof__(current_task), struct task_struct *) &&
		       __builtin_types_compatible_p(__typeof__(cpu_number), int),
	       "port_inline_x86_64.h: the per-CPU current_task and cpu_number");
#endif
#else
_Static_assert(offsetof(struct pt_regs, regs) == 0 && offsetof(struct pt_regs, orig_x0) == OVRIX_PT_REGS_ORIG_X0,
	       "fast_layout.h: the registers and orig_x0 of struct pt_regs");
_Static_assert(offsetof(struct pt_regs, syscallno) == OVRIX_PT_REGS_SYSCALLNO &&
		       sizeof(((struct pt_regs *)0)->syscallno) == 4,
	       "fast_layout.h: the call number of struct pt_regs");
_Static_assert(offsetof(struct task_struct, thread_info.flags) == OVRIX_THREAD_INFO_FLAGS &&
		       sizeof(((struct task_struct *)0)->thread_info.flags) == 8 && TIF_32BIT == OVRIX_TIF_32BIT,
	       "fast_layout.h: the thread flags and TIF_32BIT");
#if OVRIX_PREEMPTION_BARRIER_ONLY
_Static_assert(offsetof(struct task_struct, thread_info.cpu) == OVRIX_THREAD_INFO_CPU &&
		       sizeof(((struct task_struct *)0)->thread_info.cpu) == 4,
	       "platform/linux/Kbuild: the offset of thread_info.cpu");
#endif

#endif

OVRIX_EVENT_PATH struct task_struct *ovrix_get_current(void)
{
	return current;
}

void ovrix_get_task_struct(struct task_struct *task)
{
	get_task_struct(task);
}

void ovrix_put_task_struct(struct task_struct *task)
{
	put_task_struct(task);
}

const unsigned int ovrix_task_pid_offset = offsetof(struct task_struct, pid);
_Static_assert(sizeof(((struct task_struct *)0)->pid) == 4, "fast_layout.h: a task's pid is 4 bytes");

OVRIX_EVENT_PATH s32 ovrix_task_pid_nr(const struct task_struct *task)
{
	return task->pid;
}

/*
 * arm64: the current thread runs an AArch32 program (TIF_32BIT), the
 * kernel's in_compat_syscall(). x86-64: an ia32 call (TS_COMPAT, set by the
 * 32-bit entries until the return to user space) or an x32 one
 * (__X32_SYSCALL_BIT in the saved call number), as in_ia32_syscall() and
 * in_x32_syscall() tell them for the current call; the registers are the
 * current task's.
 */
OVRIX_EVENT_PATH bool ovrix_is_compat_syscall(const struct pt_regs *regs)
{
#ifdef CONFIG_X86_64
	return in_ia32_syscall() || (regs->orig_ax & __X32_SYSCALL_BIT) != 0;
#else
	(void)regs;
	return in_compat_syscall();
#endif
}

/* arm64: arg 0 is the original x0 (x0 holds the return value at exit), then
 * x1-x5. x86-64: di, si, dx, r10, r8, r9 (a 64-bit call's). */
#ifdef SYSCALL_MAX_ARGS
_Static_assert(SYSCALL_MAX_ARGS == 6, "a system call takes six arguments");
#endif
OVRIX_EVENT_PATH void ovrix_syscall_get_arguments(const struct pt_regs *regs, u64 args[6])
{
	unsigned long a[6];
	int i;

	syscall_get_arguments(current, (struct pt_regs *)regs, a);
	for (i = 0; i < 6; i++)
		args[i] = a[i];
}

OVRIX_EVENT_PATH s64 ovrix_regs_return_value(const struct pt_regs *regs)
{
	return (s64)regs_return_value((struct pt_regs *)regs);
}

OVRIX_EVENT_PATH s32 ovrix_syscall_get_nr(const struct pt_regs *regs)
{
	return syscall_get_nr(current, (struct pt_regs *)regs);
}

OVRIX_EVENT_PATH s32 ovrix_task_tgid_nr(const struct task_struct *task)
{
	return task->tgid;
}

OVRIX_EVENT_PATH bool ovrix_task_is_kthread(const struct task_struct *task)
{
	return (READ_ONCE(task->flags) & PF_KTHREAD) != 0;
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

/* The 6.1 counters, which the kernel clamps at 0 (split RSS counting lets
 * them read negative for a while). */
OVRIX_EVENT_PATH void ovrix_task_mm_counters(const struct task_struct *task, struct mm_counters *counters)
{
	struct mm_struct *mm = READ_ONCE(task->mm);

	if (!mm) {
		*counters = (struct mm_counters){ 0 };
		return;
	}
	counters->total_vm = (s64)READ_ONCE(mm->total_vm);
	counters->file_pages = get_mm_counter(mm, MM_FILEPAGES);
	counters->anon_pages = get_mm_counter(mm, MM_ANONPAGES);
	counters->swap_entries = get_mm_counter(mm, MM_SWAPENTS);
	counters->shmem_pages = get_mm_counter(mm, MM_SHMEMPAGES);
}

/* Nesting level of the task's pid (0: the initial namespace). */
static OVRIX_EVENT_PATH unsigned int pid_level(const struct task_struct *task)
{
	struct pid *pid = READ_ONCE(task->thread_pid);

	return pid ? pid->level : 0;
}

/*
 * The first thread of the task's group that is not exiting, in the order of
 * for_each_thread: the signal record's thread list, which starts with the
 * group leader and continues in creation order (the kernel's
 * find_alive_thread). A thread unlinked meanwhile still leads on, as in an
 * RCU walk.
 */
static OVRIX_EVENT_PATH struct task_struct *first_live_thread(const struct task_struct *task)
{
	struct signal_struct *sig = READ_ONCE(task->signal);
	struct list_head *pos;

	if (!sig)
		return NULL;
	for (pos = READ_ONCE(sig->thread_head.next); pos != &sig->thread_head; pos = READ_ONCE(pos->next)) {
		struct task_struct *t = list_entry(pos, struct task_struct, thread_node);

		if (!(READ_ONCE(t->flags) & PF_EXITING))
			return t;
	}
	return NULL;
}

static OVRIX_EVENT_PATH bool has_child_subreaper(const struct task_struct *task)
{
	struct signal_struct *sig = READ_ONCE(task->signal);

	return sig && sig->has_child_subreaper;
}

static OVRIX_EVENT_PATH bool is_child_subreaper(const struct task_struct *task)
{
	struct signal_struct *sig = READ_ONCE(task->signal);

	return sig && sig->is_child_subreaper;
}

/*
 * find_new_reaper of kernel/exit.c (static there), read without the
 * tasklist lock: the exit probe runs before the kernel reparents, so this is
 * the thread it is about to pick unless the family changes meanwhile.
 */
OVRIX_EVENT_PATH s32 ovrix_task_reaper_tid(const struct task_struct *task)
{
	struct pid_namespace *ns;
	struct task_struct *t, *reaper, *a;
	unsigned int level;

	if (list_empty(&task->children))
		return 0;
	t = first_live_thread(task);
	if (t && t->pid != 0)
		return t->pid;
	ns = task_active_pid_ns((struct task_struct *)task);
	reaper = ns ? READ_ONCE(ns->child_reaper) : NULL;
	if (task == reaper)
		return 0;
	if (has_child_subreaper(task)) {
		level = pid_level(task);
		for (a = rcu_dereference_raw(task->real_parent); a && a != &init_task && pid_level(a) == level;
		     a = rcu_dereference_raw(a->real_parent)) {
			if (!is_child_subreaper(a))
				continue;
			t = first_live_thread(a);
			if (t && t->pid != 0)
				return t->pid;
		}
	}
	return reaper ? reaper->pid : 0;
}

/* The task's number in the namespace of its pid's deepest level. */
s32 ovrix_pid_inner_nr(s32 nr, enum pid_type type)
{
	struct task_struct *task;
	struct pid *pid;
	s32 ret = -ESRCH;

	rcu_read_lock();
	pid = find_pid_ns(nr, &init_pid_ns);
	task = pid ? pid_task(pid, PIDTYPE_PID) : NULL;
	if (task)
		ret = __task_pid_nr_ns(task, type, pid->numbers[pid->level].ns);
	rcu_read_unlock();
	return ret;
}

/* for_each_process starts after init_task, the idle task of CPU 0, which is
 * thus left out. Both times in ns, adjusted as /proc reports them. */
void ovrix_for_each_thread_times(void (*visit)(const struct thread_times *times, void *data), void *data)
{
	struct task_struct *p, *t;
	struct thread_times times;

	rcu_read_lock();
	for_each_process_thread(p, t) {
		u64 utime, stime;

		task_cputime_adjusted(t, &utime, &stime);
		times.pid = t->pid;
		times.utime_ns = utime;
		times.stime_ns = stime;
		visit(&times, data);
	}
	rcu_read_unlock();
}

OVRIX_EVENT_PATH s32 ovrix_siginfo_pid(const void *info)
{
	return info ? ((const struct kernel_siginfo *)info)->si_pid : 0;
}

OVRIX_EVENT_PATH s32 ovrix_siginfo_code(const void *info)
{
	return info ? ((const struct kernel_siginfo *)info)->si_code : 0;
}
