// RCU and the sleeping mutex (the facts: port/sync.def).
#pragma once

#include "types.h"
#include "records.h"

#include "declare.h"
#include "sync.def"

// A sleeping mutex, in memory of its owner's: room for the host's own
// (the kernel's struct mutex, whose size port_constants.c checks against
// the room), made usable by mutex_init. Zero-filled until then, so that
// an owner's static one is constant-initialised.
struct mutex {
	alignas(MUTEX_ALIGN) unsigned char bytes[MUTEX_BYTES];
};

// The kernel's rcu_assign_pointer and rcu_dereference: a release store that
// publishes a fully built object, and the load that pairs with it. (Named
// apart from them so that the model can include its RCU library's macros.)
template <typename T>
inline void rcu_publish(T*& p, T* v) { __atomic_store_n(&p, v, __ATOMIC_RELEASE); }
template <typename T>
inline T* rcu_fetch(T* const& p) { return __atomic_load_n(&p, __ATOMIC_ACQUIRE); }
