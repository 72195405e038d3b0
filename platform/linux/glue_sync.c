// SPDX-License-Identifier: GPL-2.0 OR MIT
/* The port's RCU and sleeping mutex (port/sync.h). */
#include <linux/mutex.h>
#include <linux/rcupdate.h>
#include <linux/rcupdate_trace.h>

#include "glue.h"

/* Serialises open, release, mmap and the consumer-bound control commands. */
DEFINE_MUTEX(g_consumer_mutex);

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

void ovrix_mutex_lock(struct mutex *m)
{
	mutex_lock(m);
}

void ovrix_mutex_unlock(struct mutex *m)
{
	mutex_unlock(m);
}
