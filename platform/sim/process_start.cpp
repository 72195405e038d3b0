// The parent's thread id and the presence of a memory descriptor in the
// kernel model (port/process_start.def).
#include "port/kernel.h"
#include "platform/sim/sim.h"

extern "C" {

s32 task_real_parent_pid(const task_struct* task)
{
	rcu_read_lock();
	const task_struct* parent = task->real_parent;
	const s32 nr = parent ? parent->pid : 0;
	rcu_read_unlock();
	return nr;
}

bool task_has_mm(const task_struct* task) { return task->mm != nullptr; }

} // extern "C"
