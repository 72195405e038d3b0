// User memory. Addresses of the consumer's and the traced task's memory are
// plain integers in the core; only these services dereference them.
#pragma once

#include "types.h"

extern "C" {
// Page faults off: a missing page makes a copy fail instead of sleeping.
void pagefault_disable() OVRIX_PORT(pagefault_disable);
void pagefault_enable() OVRIX_PORT(pagefault_enable);
// [addr, addr + n) lies in user space (address tags removed first).
bool access_ok(u64 addr, u64 n) OVRIX_PORT(access_ok);
// Checks a kernel destination object before a user copy fills it.
void __check_object_size(const void* ptr, unsigned long n, bool to_user) OVRIX_PORT(__check_object_size);
// Copy inside the user-access window; returns the bytes not copied.
unsigned long __arch_copy_from_user(void* dst, u64 src, unsigned long n) OVRIX_PORT(__arch_copy_from_user);
// Full checked copies for process context (control commands); return the
// bytes not copied.
unsigned long copy_to_user(u64 dst, const void* src, unsigned long n) OVRIX_PORT(copy_to_user);
unsigned long copy_from_user(void* dst, u64 src, unsigned long n) OVRIX_PORT(copy_from_user);
// Stores one u64 at a user address: 0, or -EFAULT when it is no user
// address or the store faults.
int put_user_u64(u64 value, u64 dst) OVRIX_PORT(put_user_u64);
}
