// SPDX-License-Identifier: GPL-2.0 OR MIT
/*
 * The port's user-memory access (port/uaccess.def).
 *
 * The event path reads user memory with page faults disabled: the core calls
 * ovrix_pagefault_disable, checks the range with ovrix_access_ok and the
 * destination with ovrix___check_object_size, then copies with
 * ovrix___arch_copy_from_user, so a page that is not resident fails the copy
 * instead of sleeping. The control commands use the full checked copies.
 */
#include <linux/thread_info.h>
#include <linux/uaccess.h>

#include "glue.h"

OVRIX_EVENT_PATH void ovrix_pagefault_disable(void)
{
	pagefault_disable();
}

OVRIX_EVENT_PATH void ovrix_pagefault_enable(void)
{
	pagefault_enable();
}

/* arm64's access_ok removes the address tag first where the task uses the
 * tagged address ABI; x86-64's checks the range against the user half
 * (TASK_SIZE_MAX) as it is. */
OVRIX_EVENT_PATH bool ovrix_access_ok(u64 addr, u64 n)
{
	return access_ok((const void __user *)(uintptr_t)addr, n);
}

OVRIX_EVENT_PATH void ovrix___check_object_size(const void *ptr, unsigned long n, bool to_user)
{
	__check_object_size(ptr, n, to_user);
}

/* raw_copy_from_user is __arch_copy_from_user inside the user-access window:
 * it opens and closes the TTBR0 window where the kernel emulates PAN, and
 * clamps the address so that a mispredicted path cannot reach kernel memory;
 * the copy itself uses unprivileged loads, which PAN does not stop. On
 * x86-64 it is copy_user_generic between stac and clac (SMAP), with a
 * fault in the copy ending it short (the exception table). */
OVRIX_EVENT_PATH unsigned long ovrix___arch_copy_from_user(void *dst, u64 src, unsigned long n)
{
	return raw_copy_from_user(dst, (const void __user *)(uintptr_t)src, n);
}

unsigned long ovrix_copy_to_user(u64 dst, const void *src, unsigned long n)
{
	return copy_to_user((void __user *)(uintptr_t)dst, src, n);
}

unsigned long ovrix_copy_from_user(void *dst, u64 src, unsigned long n)
{
	return copy_from_user(dst, (const void __user *)(uintptr_t)src, n);
}

int ovrix_put_user_u64(u64 value, u64 dst)
{
	return put_user(value, (u64 __user *)(uintptr_t)dst);
}
