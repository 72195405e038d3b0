// The model's inline part of the port (port/kernel.h includes it through
// the include path of every build on the model).
//
// Its fast paths are calls of the model's own functions, which count
// preemption, track RCU readers and know each thread's current task; the
// event path needs no section of its own in a program.
#pragma once

inline void preempt_disable() { ovrix_preempt_disable(); }
inline void preempt_enable() { ovrix_preempt_enable(); }
inline void rcu_read_lock() { ovrix_rcu_read_lock(); }
inline void rcu_read_unlock() { ovrix_rcu_read_unlock(); }
inline task_struct* get_current() { return ovrix_get_current(); }

#define OVRIX_EVENT_PATH
