// SPDX-License-Identifier: GPL-2.0 OR MIT
/*
 * The port's process facts (port/process.def) over the 6.1 and 6.12
 * task_struct: command name, limits, credentials, start times, file table,
 * pid namespace ids, memory ranges, executable file, exec file name,
 * controlling terminal and control-group paths.
 *
 * Every function here runs on the event path, inside a tracepoint with
 * preemption disabled, so none may sleep or take a lock that sleeps (on
 * PREEMPT_RT a spinlock_t sleeps: nothing here takes one there). The task
 * is the current task or one the caller's tracepoint pins (a fork's new
 * child), so its task_struct, memory descriptor and signal record stay
 * valid; what hangs off them under RCU (credentials, pid namespaces and
 * their reapers, the executable file, control groups) is read under the RCU
 * read lock taken here, and what belongs to another task without any such
 * protection (its nsproxy, its terminal) only through fault-tolerant reads.
 */
#include <linux/audit.h>
#include <linux/binfmts.h>
#include <linux/capability.h>
#include <linux/cgroup.h>
#include <linux/cred.h>
#include <linux/file.h>
#include <linux/fs.h>
#include <linux/kdev_t.h>
#include <linux/kernfs.h>
#include <linux/mm_types.h>
#include <linux/nsproxy.h>
#include <linux/pid.h>
#include <linux/pid_namespace.h>
#include <linux/rcupdate.h>
#include <linux/resource.h>
#include <linux/sched.h>
#include <linux/sched/signal.h>
#include <linux/string.h>
#include <linux/tty.h>
#include <linux/tty_driver.h>
#include <linux/uaccess.h>
#include <linux/uidgid.h>
#include <linux/user_namespace.h>
#include <linux/version.h>

#include "glue.h"

/* --- command name and limits -------------------------------------------------- */

/*
 * A plain bounded copy, without the task lock that __get_task_comm takes:
 * the name is a TASK_COMM_LEN array whose last byte __set_task_comm never
 * writes but as NUL (it copies with strscpy_pad under the task lock), so a
 * copy of at most TASK_COMM_LEN - 1 bytes that stops at the first NUL stays
 * inside the array and ends terminated; a rename racing with it can at worst
 * mix the old and new names, as any lock-free snapshot (a /proc read of
 * another task's comm) may.
 */
OVRIX_EVENT_PATH u32 ovrix_task_comm(const struct task_struct *task, char *buf, u32 size)
{
	u32 n = 0;

	if (size == 0)
		return 0;
	while (n + 1 < size && n < TASK_COMM_LEN - 1) {
		char c = READ_ONCE(task->comm[n]);

		if (!c)
			break;
		buf[n++] = c;
	}
	buf[n] = '\0';
	return n;
}

/* task_rlimit's read of the signal record's limit (an unsigned long; on
 * 64-bit RLIM_INFINITY is ~0UL, the port's ~0ull). */
OVRIX_EVENT_PATH u64 ovrix_task_rlimit_cur(const struct task_struct *task, u32 resource)
{
	struct signal_struct *sig = READ_ONCE(task->signal);

	if (!sig || resource >= RLIM_NLIMITS)
		return 0;
	return (u64)READ_ONCE(sig->rlim[resource].rlim_cur);
}

/* --- credentials ---------------------------------------------------------------- */

/* kernel_cap_t: two 32-bit words cap[0] (bits 0-31) and cap[1] before 6.3,
 * one u64 `val` from 6.3. */
static OVRIX_EVENT_PATH u64 cap_bits(const kernel_cap_t *cap)
{
#if LINUX_VERSION_CODE >= KERNEL_VERSION(6, 3, 0)
	return cap->val;
#else
	return (u64)cap->cap[0] | ((u64)cap->cap[1] << 32);
#endif
}

/*
 * Under the RCU read lock, which keeps a task's credentials alive (they are
 * freed after a grace period once their last reference goes): no reference
 * is taken, so none can be left. from_kuid/from_kgid on the initial user
 * namespace give (uid_t)-1 for an id it does not map; the login uid is the
 * task's (audit_get_loginuid), INVALID_UID without CONFIG_AUDIT, which maps
 * to -1 likewise.
 */
OVRIX_EVENT_PATH void ovrix_task_read_creds(const struct task_struct *task, bool objective, struct task_creds *creds)
{
	const struct cred *cred;

	*creds = (struct task_creds){ 0 };
	rcu_read_lock();
	cred = objective ? rcu_dereference(task->real_cred) : rcu_dereference(task->cred);
	if (cred) {
		creds->uid = from_kuid(&init_user_ns, cred->uid);
		creds->gid = from_kgid(&init_user_ns, cred->gid);
		creds->euid = from_kuid(&init_user_ns, cred->euid);
		creds->egid = from_kgid(&init_user_ns, cred->egid);
		creds->cap_inheritable = cap_bits(&cred->cap_inheritable);
		creds->cap_permitted = cap_bits(&cred->cap_permitted);
		creds->cap_effective = cap_bits(&cred->cap_effective);
	} else {
		creds->uid = creds->gid = creds->euid = creds->egid = (u32)-1;
	}
	rcu_read_unlock();
	creds->loginuid = from_kuid(&init_user_ns, audit_get_loginuid((struct task_struct *)task));
}

/* --- start times, file table ------------------------------------------------------- */

OVRIX_EVENT_PATH u64 ovrix_task_start_time(const struct task_struct *task)
{
	return READ_ONCE(task->start_time);
}

/* The reaper is an RCU-freed task_struct: read under the RCU read lock. A
 * task whose pid is detached has no active namespace. */
OVRIX_EVENT_PATH u64 ovrix_task_pidns_reaper_start_time(const struct task_struct *task)
{
	struct pid_namespace *ns;
	struct task_struct *reaper;
	u64 start = 0;

	rcu_read_lock();
	ns = task_active_pid_ns((struct task_struct *)task);
	reaper = ns ? READ_ONCE(ns->child_reaper) : NULL;
	if (reaper)
		start = READ_ONCE(reaper->start_time);
	rcu_read_unlock();
	return start;
}

OVRIX_EVENT_PATH u64 ovrix_task_files_id(const struct task_struct *task)
{
	return (u64)(uintptr_t)READ_ONCE(task->files);
}

/* --- pid namespaces ------------------------------------------------------------------- */

/*
 * The namespace the task's children get. The current task alone changes
 * its own nsproxy (setns, unshare, exit), so its own is read plainly.
 * Another task's nsproxy is not RCU-protected (freed at once under
 * task_lock, a sleeping lock on PREEMPT_RT): its field is read with a
 * fault-tolerant copy and only compared, never followed.
 */
static OVRIX_EVENT_PATH struct pid_namespace *pid_ns_for_children(const struct task_struct *task)
{
	struct nsproxy *nsp = READ_ONCE(task->nsproxy);
	struct pid_namespace *ns = NULL;

	if (!nsp)
		return NULL;
	if (task == current)
		return READ_ONCE(nsp->pid_ns_for_children);
	if (copy_from_kernel_nofault(&ns, &nsp->pid_ns_for_children, sizeof(ns)))
		return NULL;
	return ns;
}

/*
 * Every id is taken in the task's own active namespace, given explicitly:
 * __task_pid_nr_ns with a null namespace would take the current task's,
 * which for a fork's child is its parent's.
 */
OVRIX_EVENT_PATH void ovrix_task_read_pid_facts(const struct task_struct *task, struct task_pid_facts *facts)
{
	struct task_struct *t = (struct task_struct *)task;
	struct pid_namespace *ns, *children;

	*facts = (struct task_pid_facts){ 0 };
	rcu_read_lock();
	ns = task_active_pid_ns(t);
	if (ns) {
		facts->has_pid_ns = true;
		facts->in_init_pid_ns = ns == &init_pid_ns;
		facts->vtid = __task_pid_nr_ns(t, PIDTYPE_PID, ns);
		facts->vpid = __task_pid_nr_ns(t, PIDTYPE_TGID, ns);
		facts->vpgid = __task_pid_nr_ns(t, PIDTYPE_PGID, ns);
		facts->pgid = __task_pid_nr_ns(t, PIDTYPE_PGID, &init_pid_ns);
		children = pid_ns_for_children(task);
		facts->children_in_other_ns = children && children != ns;
	}
	rcu_read_unlock();
}

/* --- memory descriptor, executable file, exec request ----------------------------------- */

/* The ranges as plain loads, without mm->arg_lock (a spinlock_t): only
 * prctl(PR_SET_MM) changes them after exec, and a snapshot racing with it
 * may pair an old start with a new end, which the readers of user memory
 * bound anyway. */
OVRIX_EVENT_PATH void ovrix_task_mm_ranges(const struct task_struct *task, struct mm_ranges *ranges)
{
	struct mm_struct *mm = READ_ONCE(task->mm);

	if (!mm) {
		*ranges = (struct mm_ranges){ 0 };
		return;
	}
	ranges->arg_start = READ_ONCE(mm->arg_start);
	ranges->arg_end = READ_ONCE(mm->arg_end);
	ranges->env_start = READ_ONCE(mm->env_start);
	ranges->env_end = READ_ONCE(mm->env_end);
}

/*
 * get_mm_exe_file is not exported in 6.1: its body, under the RCU read lock
 * that keeps the file's memory valid. get_file_rcu is an increment that
 * fails on a count already at 0 (the file is being released); from 6.7 it
 * takes the RCU pointer itself and rechecks it against the file
 * (SLAB_TYPESAFE_BY_RCU files).
 */
OVRIX_EVENT_PATH struct file *ovrix_task_get_exe_file(const struct task_struct *task)
{
	struct mm_struct *mm = READ_ONCE(task->mm);
	struct file *exe = NULL;

	if (!mm)
		return NULL;
	rcu_read_lock();
#if LINUX_VERSION_CODE >= KERNEL_VERSION(6, 7, 0)
	exe = get_file_rcu(&mm->exe_file);
#else
	exe = rcu_dereference(mm->exe_file);
	if (exe && !get_file_rcu(exe))
		exe = NULL;
#endif
	rcu_read_unlock();
	return exe;
}

OVRIX_EVENT_PATH const char *ovrix_bprm_filename(const struct linux_binprm *bprm)
{
	return bprm ? bprm->filename : NULL;
}

/* --- controlling terminal ---------------------------------------------------------------- */

#define OVRIX_READ_NOFAULT(dst, src) (copy_from_kernel_nofault(&(dst), &(src), sizeof(dst)) == 0)

/*
 * The terminal may be hung up and released under us (signal->tty is
 * changed under the signal lock and the terminal freed without RCU), so
 * every step is a fault-tolerant read of the pointer met before it.
 */
OVRIX_EVENT_PATH devnum_t ovrix_task_tty_devnum(const struct task_struct *task)
{
	struct signal_struct *sig = READ_ONCE(task->signal);
	struct tty_struct *tty;
	struct tty_driver *driver;
	int index, major, minor_start;

	if (!sig)
		return 0;
	if (!OVRIX_READ_NOFAULT(tty, sig->tty) || !tty)
		return 0;
	if (!OVRIX_READ_NOFAULT(index, tty->index) || !OVRIX_READ_NOFAULT(driver, tty->driver) || !driver)
		return 0;
	if (!OVRIX_READ_NOFAULT(major, driver->major) || !OVRIX_READ_NOFAULT(minor_start, driver->minor_start))
		return 0;
	return MKDEV(major, minor_start) + index;
}

/* --- control groups ------------------------------------------------------------------------- */

#ifdef CONFIG_CGROUPS
/* This build's subsystems, named as <linux/cgroup_subsys.h> lists them, with
 * their <name>_cgrp_id. */
static const struct {
	const char *name;
	int id;
} cgroup_subsystems[] = {
#define SUBSYS(_x) { #_x, _x##_cgrp_id },
#include <linux/cgroup_subsys.h>
#undef SUBSYS
};
#define OVRIX_CGROUP_SUBSYS_COUNT CGROUP_SUBSYS_COUNT
#else
#define OVRIX_CGROUP_SUBSYS_COUNT 0
#endif

s32 ovrix_cgroup_subsys_id(const char *name)
{
#ifdef CONFIG_CGROUPS
	size_t i;

	for (i = 0; i < ARRAY_SIZE(cgroup_subsystems); i++)
		if (strcmp(cgroup_subsystems[i].name, name) == 0)
			return cgroup_subsystems[i].id;
#endif
	return -ENOENT;
}

#if defined(CONFIG_CGROUPS) && defined(CONFIG_PREEMPT_RT)
/*
 * kernfs_path_from_node takes kernfs_rename_lock, which sleeps on PREEMPT_RT.
 * There the path is rendered from the node's own fields instead: its
 * ancestors up to the hierarchy's root (at most a fixed depth), then each
 * name below the root after a '/', all read with fault-tolerant copies. A
 * rename racing with it (cgroup v1 only) may give a torn name, never a read
 * outside the buffer. The root alone is "/".
 */
#define OVRIX_KN_MAX_DEPTH 64

static OVRIX_EVENT_PATH s32 kn_path_nofault(struct kernfs_node *kn, char *buf, u32 size)
{
	struct kernfs_node *chain[OVRIX_KN_MAX_DEPTH];
	int depth = 0;
	u32 len = 0;

	for (;;) {
		struct kernfs_node *parent;

		if (!OVRIX_READ_NOFAULT(parent, kn->parent))
			return -EFAULT;
		if (!parent)
			break;
		if (depth == OVRIX_KN_MAX_DEPTH)
			return -ENAMETOOLONG;
		chain[depth++] = kn;
		kn = parent;
	}
	if (depth == 0) {
		if (size < 2)
			return -ENAMETOOLONG;
		buf[0] = '/';
		buf[1] = '\0';
		return 1;
	}
	while (depth-- > 0) {
		const char *name;

		if (!OVRIX_READ_NOFAULT(name, chain[depth]->name) || !name)
			return -EFAULT;
		if (len + 1 >= size)
			return -ENAMETOOLONG;
		buf[len++] = '/';
		for (;;) {
			char c;

			if (!OVRIX_READ_NOFAULT(c, *name))
				return -EFAULT;
			if (!c)
				break;
			if (len + 1 >= size)
				return -ENAMETOOLONG;
			buf[len++] = c;
			name++;
		}
	}
	buf[len] = '\0';
	return (s32)len;
}
#endif

/*
 * The path from the root of the group's hierarchy, under the RCU read lock
 * that keeps the task's css_set, its subsystem states, their groups and
 * the groups' kernfs nodes alive (each is freed after a grace period). Not
 * task_cgroup_path, which takes cgroup_mutex and css_set_lock.
 * kernfs_path_from_node (kernfs_path's body, the form cgroup_path takes)
 * gives the length it wrote: its names are appended with scnprintf, which
 * truncates silently, so a path that does not fit comes back cut to size - 1
 * bytes, the length of one that fits exactly; the root alone ("/", by
 * strscpy) gives -E2BIG when it does not fit. Hence the port's rule that a
 * path must leave a byte spare: a length of size - 1 or more, and -E2BIG,
 * are -ENAMETOOLONG here.
 */
#ifdef CONFIG_CGROUPS
/* The task's control group in subsystem `subsys_id` (a valid index), read
 * under the caller's RCU read lock. */
static inline struct cgroup *task_subsys_cgroup(const struct task_struct *task, s32 subsys_id)
{
	struct css_set *cset = task_css_set((struct task_struct *)task);
	struct cgroup_subsys_state *css = cset ? READ_ONCE(cset->subsys[subsys_id]) : NULL;

	return css ? READ_ONCE(css->cgroup) : NULL;
}

/* The group's path into buf[0, size), under the caller's RCU read lock, with
 * the port's rule of a spare byte. */
static OVRIX_EVENT_PATH s32 render_cgroup_path(struct cgroup *cgrp, char *buf, u32 size)
{
	struct kernfs_node *kn = cgrp ? READ_ONCE(cgrp->kn) : NULL;
	s32 ret;

	if (!kn)
		ret = -ENOENT;
	else if (size == 0)
		ret = -ENAMETOOLONG;
	else
#ifdef CONFIG_PREEMPT_RT
		ret = kn_path_nofault(kn, buf, size);
#else
		ret = kernfs_path_from_node(kn, NULL, buf, size);
#endif
	if (ret >= 0 && (u32)ret + 1 >= size)
		ret = -ENAMETOOLONG;
	else if (ret == -E2BIG)
		ret = -ENAMETOOLONG;
	if (ret < 0 && size > 0)
		buf[0] = '\0';
	return ret;
}
#endif

OVRIX_EVENT_PATH s32 ovrix_task_cgroup_subsys_path(const struct task_struct *task, s32 subsys_id, char *buf,
						   u32 size)
{
#ifdef CONFIG_CGROUPS
	s32 ret;
#endif

	if (size > 0)
		buf[0] = '\0';
	if (subsys_id < 0 || subsys_id >= OVRIX_CGROUP_SUBSYS_COUNT)
		return -EINVAL;
#ifdef CONFIG_CGROUPS
	rcu_read_lock();
	ret = render_cgroup_path(task_subsys_cgroup(task, subsys_id), buf, size);
	rcu_read_unlock();
	return ret;
#else
	return -EINVAL;
#endif
}

OVRIX_EVENT_PATH s32 ovrix_task_cgroup_subsys_path_unless(const struct task_struct *task, s32 subsys_id,
							  const void **group, char *buf, u32 size)
{
#ifdef CONFIG_CGROUPS
	struct cgroup *cgrp;
	s32 ret;
#endif

	if (subsys_id < 0 || subsys_id >= OVRIX_CGROUP_SUBSYS_COUNT) {
		if (size > 0)
			buf[0] = '\0';
		*group = NULL;
		return -EINVAL;
	}
#ifdef CONFIG_CGROUPS
	rcu_read_lock();
	cgrp = task_subsys_cgroup(task, subsys_id);
	if (cgrp && cgrp == *group) {
		rcu_read_unlock();
		return 0;
	}
	*group = cgrp;
	if (size > 0)
		buf[0] = '\0';
	ret = render_cgroup_path(cgrp, buf, size);
	rcu_read_unlock();
	return ret;
#else
	return -EINVAL;
#endif
}
