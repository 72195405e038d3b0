// RCU and the sleeping mutex of the kernel model.
//
// RCU is liburcu's memory-barrier flavour: real readers, real grace
// periods. A thread registers with it the first time it takes the read lock
// and unregisters when it exits. Both of the kernel's grace periods used by
// the module (normal and tasks-trace) wait for the same readers, since the
// model's tracepoints run their probes under this one read lock.

// The read-side lock and unlock inline, as liburcu offers them to LGPL-compatible
// code: a probe's section costs no call into the library. Not under
// ThreadSanitizer, which must not see liburcu's own lock-free words (the
// library is not instrumented, and its grace periods are told to it below).
#if !defined(__SANITIZE_THREAD__)
#define _LGPL_SOURCE
#endif
#include <urcu/urcu-memb.h>

#include "port/kernel.h"
#include "platform/sim/sim.h"
#include "platform/sim/state.h"

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

// ThreadSanitizer does not see liburcu's grace periods (the library is not
// instrumented), so they are told to it: everything a reader did inside its
// section happens before what a writer does after the next grace period.
#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
namespace {
char g_grace_period_sync;
inline void reader_section_ends() { __tsan_release(&g_grace_period_sync); }
inline void grace_period_ended() { __tsan_acquire(&g_grace_period_sync); }
} // namespace
#else
namespace {
inline void reader_section_ends() {}
inline void grace_period_ended() {}
} // namespace
#endif

namespace {

thread_local bool t_rcu_registered = false;
thread_local int t_rcu_depth = 0;

// Unregisters the thread from liburcu when it exits.
struct RcuThread {
	bool registered = false;
	~RcuThread()
	{
		if (registered) {
			assert(t_rcu_depth == 0 && "thread exits inside an RCU read-side section");
			urcu_memb_unregister_thread();
			t_rcu_registered = false;
		}
	}
};
thread_local RcuThread t_rcu_thread;

__attribute__((noinline)) void register_rcu_thread()
{
	urcu_memb_register_thread();
	t_rcu_thread.registered = true;
	t_rcu_registered = true;
}

// Memory retired by writers, freed after the next grace period that starts
// after its retirement.
// (Never destroyed: what it holds stays reachable until the process ends.)
std::mutex g_retired_mutex;
std::vector<void*>& g_retired = *new std::vector<void*>;

// Grace-period waits made since the program started, by any thread.
std::atomic<uint64_t> g_grace_period_waits{0};

void grace_period(const char* where)
{
	g_grace_period_waits.fetch_add(1, std::memory_order_relaxed);
	sim::detail::might_sleep(where);
	if (t_rcu_depth > 0) {
		std::fprintf(stderr, "ovrix sim: %s inside an RCU read-side section would never return\n", where);
		std::abort();
	}
	std::vector<void*> retired;
	{
		std::lock_guard<std::mutex> lock(g_retired_mutex);
		retired.swap(g_retired);
	}
	urcu_memb_synchronize_rcu();
	grace_period_ended();
	for (void* p : retired)
		std::free(p);
}

// The thread a mutex is held by: the address of a per-thread byte.
thread_local char t_thread_marker;

} // namespace

// The kernel's sleeping mutex over a real one, built by mutex_init in the
// room of its owner's struct mutex. It remembers its holder, so that
// recursive locking is reported instead of hanging, and, as the kernel's
// mutex debugging does, itself (magic), so that a mutex used before
// mutex_init or after mutex_destroy is reported.
struct sim_mutex {
	std::mutex m;
	std::atomic<const char*> holder{nullptr};
	const sim_mutex* magic = nullptr;
};
static_assert(sizeof(sim_mutex) <= sizeof(mutex::bytes) && alignof(sim_mutex) <= alignof(mutex));

namespace {

sim_mutex* sim_mutex_of(mutex* m, const char* where)
{
	auto* s = std::launder(reinterpret_cast<sim_mutex*>(m->bytes));
	if (s->magic != s) {
		_printk(KERN_ERR "WARNING: DEBUG_LOCKS_WARN_ON(lock->magic != lock) in %s\n", where);
		std::fprintf(stderr, "ovrix sim: %s of mutex %p, which mutex_init did not initialise\n", where,
			     static_cast<void*>(m));
	}
	return s;
}

} // namespace

namespace sim::detail {

int rcu_depth() { return t_rcu_depth; }

void free_after_grace_period(void* p)
{
	if (!p)
		return;
	std::lock_guard<std::mutex> lock(g_retired_mutex);
	g_retired.push_back(p);
}

} // namespace sim::detail

namespace sim {
int rcu_read_depth() { return t_rcu_depth; }
uint64_t grace_period_waits() { return g_grace_period_waits.load(std::memory_order_relaxed); }
} // namespace sim

extern "C" {

void ovrix_rcu_read_lock()
{
	if (__builtin_expect(!t_rcu_registered, 0))
		register_rcu_thread();
	++t_rcu_depth;
	urcu_memb_read_lock();
}

void ovrix_rcu_read_unlock()
{
	assert(t_rcu_depth > 0 && "rcu_read_unlock without rcu_read_lock");
	reader_section_ends();
	urcu_memb_read_unlock();
	--t_rcu_depth;
}

void synchronize_rcu() { grace_period("synchronize_rcu"); }
void synchronize_rcu_tasks_trace() { grace_period("synchronize_rcu_tasks_trace"); }
// The model's probes run under the one read lock: one wait covers both.
void tracepoint_synchronize_unregister() { grace_period("tracepoint_synchronize_unregister"); }

void mutex_init(mutex* m)
{
	auto* s = std::launder(reinterpret_cast<sim_mutex*>(m->bytes));
	assert((s->magic != s || !s->holder.load()) && "mutex_init of a mutex that is held");
	s = new (m->bytes) sim_mutex;
	s->magic = s;
}

void mutex_destroy(mutex* m)
{
	sim_mutex* s = sim_mutex_of(m, "mutex_destroy");
	assert(!s->holder.load() && "mutex_destroy of a mutex that is held");
	s->magic = nullptr;
}

void mutex_lock(mutex* m)
{
	sim::detail::might_sleep("mutex_lock");
	sim_mutex* s = sim_mutex_of(m, "mutex_lock");
	if (s->holder.load(std::memory_order_relaxed) == &t_thread_marker) {
		_printk(KERN_ERR "WARNING: possible recursive locking detected\n");
		std::fprintf(stderr, "ovrix sim: mutex %p locked again by the thread that holds it\n", static_cast<void*>(m));
		std::abort();
	}
	s->m.lock();
	s->holder.store(&t_thread_marker, std::memory_order_relaxed);
}

void mutex_unlock(mutex* m)
{
	sim_mutex* s = sim_mutex_of(m, "mutex_unlock");
	assert(s->holder.load(std::memory_order_relaxed) == &t_thread_marker && "mutex_unlock by a thread that does not hold it");
	s->holder.store(nullptr, std::memory_order_relaxed);
	s->m.unlock();
}

} // extern "C"
