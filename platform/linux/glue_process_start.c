// SPDX-License-Identifier: GPL-2.0 OR MIT
/*
 * The parent's thread id and the presence of a memory descriptor
 * (port/process_start.def), over the 6.1 and 6.12 task_struct.
 *
 * Both run on the event path inside a tracepoint, on the current task or a
 * fork's child that the tracepoint pins.
 */
#include <linux/rcupdate.h>
#include <linux/sched.h>

#include "glue.h"

/* real_parent is RCU-protected: a reparenting at the parent's exit may
 * change it at any time, and the old parent stays valid until a grace
 * period after its release. */
OVRIX_EVENT_PATH s32 ovrix_task_real_parent_pid(const struct task_struct *task)
{
	struct task_struct *parent;
	s32 nr = 0;

	rcu_read_lock();
	parent = rcu_dereference(task->real_parent);
	if (parent)
		nr = parent->pid;
	rcu_read_unlock();
	return nr;
}

/* Only a test for null: the descriptor is not followed. */
OVRIX_EVENT_PATH bool ovrix_task_has_mm(const struct task_struct *task)
{
	return READ_ONCE(task->mm) != NULL;
}
