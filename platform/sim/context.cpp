// The kernel's context rules, enforced by the model.
//
// Atomic context is preemption disabled or an RCU read-side section (every
// probe runs inside one: the model's tracepoints call their probes under
// the RCU read lock). A service that may sleep called there, or a raw user
// copy made with page faults enabled, would hang or sleep in a real probe.
// The model logs such a call as a kernel with atomic-sleep debugging does
// and then ends the program with a message that names the call, so the test
// that made it fails; a test that provokes one on purpose to read the log
// holds a sim::LogOnlyContextViolations, under which the model only logs, as
// that kernel does.
#include "port/kernel.h"
#include "platform/sim/sim.h"
#include "platform/sim/state.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

std::atomic<int> g_log_only{0};

} // namespace

namespace sim {

LogOnlyContextViolations::LogOnlyContextViolations() { g_log_only.fetch_add(1); }
LogOnlyContextViolations::~LogOnlyContextViolations() { g_log_only.fetch_sub(1); }

} // namespace sim

namespace sim::detail {

bool in_atomic_context() { return sim::preempt_count() > 0 || rcu_depth() > 0; }

void context_violation(const char* call, const char* rule)
{
	std::fprintf(stderr, "ovrix sim: context violation: %s %s (preempt count %d, RCU read depth %d)\n", call, rule,
		     sim::preempt_count(), rcu_depth());
	if (g_log_only.load() > 0)
		return;
	std::fflush(stderr);
	std::abort();
}

void might_sleep(const char* where)
{
	if (!in_atomic_context())
		return;
	task_struct* task = get_current();
	_printk(KERN_ERR "BUG: sleeping function called from invalid context at %s\n", where);
	_printk(KERN_ERR "in_atomic(): %d, rcu_read_lock depth: %d, pid: %d, name: %s\n", sim::preempt_count() > 0,
		rcu_depth(), task->pid, task->comm.c_str());
	context_violation(where, "may sleep and was called from atomic context");
}

} // namespace sim::detail
