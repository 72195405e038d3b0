// Fixed-width types and the few language helpers the core needs, taken from
// the compiler itself so that no library header is involved.
#pragma once

using u8 = __UINT8_TYPE__;
using u16 = __UINT16_TYPE__;
using u32 = __UINT32_TYPE__;
using u64 = __UINT64_TYPE__;
using s8 = __INT8_TYPE__;
using s16 = __INT16_TYPE__;
using s32 = __INT32_TYPE__;
using s64 = __INT64_TYPE__;
using size_t = __SIZE_TYPE__;
using uintptr_t = __UINTPTR_TYPE__;
using intptr_t = __INTPTR_TYPE__;

static_assert(sizeof(void*) == 8, "ovrix runs on 64-bit kernels");

#ifndef offsetof
#define offsetof(type, field) __builtin_offsetof(type, field)
#endif

// Port functions are C functions. Their symbols carry the "ovrix_" prefix so
// that the Linux glue can define them next to the kernel's own macros and
// inline functions of the same name. (The port's tables declare them: see
// port/all.def.)
#define OVRIX_PORT(name) __asm__("ovrix_" #name)

// Kernel error numbers used by the module (the same as the C library's).
#ifndef EPERM
#define EPERM 1
#endif
#ifndef ENOENT
#define ENOENT 2
#endif
#ifndef ESRCH
#define ESRCH 3
#endif
#ifndef EIO
#define EIO 5
#endif
#ifndef E2BIG
#define E2BIG 7
#endif
#ifndef ENOMEM
#define ENOMEM 12
#endif
#ifndef EFAULT
#define EFAULT 14
#endif
#ifndef EBUSY
#define EBUSY 16
#endif
#ifndef ENODEV
#define ENODEV 19
#endif
#ifndef EINVAL
#define EINVAL 22
#endif
#ifndef ENOTTY
#define ENOTTY 25
#endif
#ifndef ENOSPC
#define ENOSPC 28
#endif
#ifndef EBADF
#define EBADF 9
#endif
#ifndef ENAMETOOLONG
#define ENAMETOOLONG 36
#endif

template <typename T>
constexpr T min_t(T a, T b) { return a < b ? a : b; }
template <typename T>
constexpr T max_t(T a, T b) { return a > b ? a : b; }

#define likely(x) __builtin_expect(!!(x), 1)
#define unlikely(x) __builtin_expect(!!(x), 0)

// A stack variable that the code sets field by field before any read: a
// kernel built to zero every stack variable (-ftrivial-auto-var-init) does
// not zero it first. For the event path's large records only.
#if defined(__has_attribute) && __has_attribute(uninitialized)
#define OVRIX_NOT_AUTO_INITIALIZED __attribute__((uninitialized))
#else
#define OVRIX_NOT_AUTO_INITIALIZED
#endif
