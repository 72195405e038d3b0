// RCU and the sleeping mutex.
#pragma once

#include "types.h"

struct mutex;

extern "C" {
#if !OVRIX_PREEMPTION_BARRIER_ONLY
void rcu_read_lock() OVRIX_PORT(rcu_read_lock);
void rcu_read_unlock() OVRIX_PORT(rcu_read_unlock);
#endif
// Waits until every RCU read-side section that started before has ended.
void synchronize_rcu() OVRIX_PORT(synchronize_rcu);
// The same for the sections of tracepoint probes that run under RCU tasks
// trace protection.
void synchronize_rcu_tasks_trace() OVRIX_PORT(synchronize_rcu_tasks_trace);

void mutex_lock(mutex* m) OVRIX_PORT(mutex_lock);
void mutex_unlock(mutex* m) OVRIX_PORT(mutex_unlock);

// The mutex that serialises every open, release, mapping and
// consumer-bound control command (statically initialised by the port).
extern mutex g_consumer_mutex;
}

#if OVRIX_PREEMPTION_BARRIER_ONLY
// Tree RCU without preemption counting: a read-side section is a section
// without preemption, which is a compiler barrier (see cpu.h).
inline void rcu_read_lock() { __asm__ __volatile__("" ::: "memory"); }
inline void rcu_read_unlock() { __asm__ __volatile__("" ::: "memory"); }
#endif

// The kernel's rcu_assign_pointer and rcu_dereference: a release store that
// publishes a fully built object, and the load that pairs with it. (Named
// apart from them so that the model can include its RCU library's macros.)
template <typename T>
inline void rcu_publish(T*& p, T* v) { __atomic_store_n(&p, v, __ATOMIC_RELEASE); }
template <typename T>
inline T* rcu_fetch(T* const& p) { return __atomic_load_n(&p, __ATOMIC_ACQUIRE); }
