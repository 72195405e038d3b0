// Atomics and barriers. These are compiler builtins, identical in the module
// and in the model; on AArch64 with -mno-outline-atomics they become inline
// load/store-exclusive or LSE instructions.
#pragma once

#include "types.h"

template <typename T>
inline T READ_ONCE(const T& x) { return __atomic_load_n(&x, __ATOMIC_RELAXED); }
template <typename T>
inline void WRITE_ONCE(T& x, T v) { __atomic_store_n(&x, v, __ATOMIC_RELAXED); }

// Store barrier followed by the store: every write before it is visible to a
// reader that observes the new value with smp_load_acquire.
template <typename T>
inline void smp_store_release(T* p, T v) { __atomic_store_n(p, v, __ATOMIC_RELEASE); }
template <typename T>
inline T smp_load_acquire(const T* p) { return __atomic_load_n(p, __ATOMIC_ACQUIRE); }

inline void smp_mb() { __atomic_thread_fence(__ATOMIC_SEQ_CST); }

struct atomic_t {
	int counter;
};

// atomic_inc_return: full barrier, like the kernel's fully ordered form.
inline int atomic_inc_return(atomic_t* v) { return __atomic_add_fetch(&v->counter, 1, __ATOMIC_SEQ_CST); }
inline void atomic_dec(atomic_t* v) { __atomic_sub_fetch(&v->counter, 1, __ATOMIC_RELAXED); }
inline int atomic_read(const atomic_t* v) { return __atomic_load_n(&v->counter, __ATOMIC_RELAXED); }
inline void atomic_set(atomic_t* v, int i) { __atomic_store_n(&v->counter, i, __ATOMIC_RELAXED); }

inline void atomic64_or(u64 mask, u64* word) { __atomic_fetch_or(word, mask, __ATOMIC_RELAXED); }
inline void atomic64_andnot(u64 mask, u64* word) { __atomic_fetch_and(word, ~mask, __ATOMIC_RELAXED); }
