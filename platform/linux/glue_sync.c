// SPDX-License-Identifier: GPL-2.0 OR MIT
/* The port's RCU and sleeping mutex (port/sync.def). */
#include <linux/mutex.h>
#include <linux/rcupdate.h>
#include <linux/rcupdate_trace.h>
#include <linux/tracepoint.h>

#include "glue.h"

OVRIX_EVENT_PATH void ovrix_rcu_read_lock(void)
{
	rcu_read_lock();
}

OVRIX_EVENT_PATH void ovrix_rcu_read_unlock(void)
{
	rcu_read_unlock();
}

void ovrix_synchronize_rcu(void)
{
	synchronize_rcu();
}

void ovrix_synchronize_rcu_tasks_trace(void)
{
	synchronize_rcu_tasks_trace();
}

void ovrix_tracepoint_synchronize_unregister(void)
{
	tracepoint_synchronize_unregister();
}

/* The kernel's mutex_init, in the room the core's struct mutex gives it
 * (port_constants.c checks that it fits). Lockdep sees every port mutex as
 * one class. */
void ovrix_mutex_init(struct mutex *m)
{
	static struct lock_class_key key;

	__mutex_init(m, "ovrix_mutex", &key);
}

void ovrix_mutex_destroy(struct mutex *m)
{
	mutex_destroy(m);
}

void ovrix_mutex_lock(struct mutex *m)
{
	mutex_lock(m);
}

void ovrix_mutex_unlock(struct mutex *m)
{
	mutex_unlock(m);
}
