// The kernel log. Every line starts with a level prefix, as in the kernel.
#pragma once

#include "types.h"

#define KERN_SOH "\001"
#define KERN_ERR KERN_SOH "3"
#define KERN_INFO KERN_SOH "6"

extern "C" {
// Kernel printk: printf formats plus the kernel's %p forms used by the
// module (%p pointers, %*ph hex byte dumps).
int _printk(const char* fmt, ...) OVRIX_PORT(_printk);
}

#define pr_err(fmt, ...) _printk(KERN_ERR fmt, ##__VA_ARGS__)
#define pr_info(fmt, ...) _printk(KERN_INFO fmt, ##__VA_ARGS__)
