// The kernel log (the facts: port/log.def).
#pragma once

#include "types.h"
#include "records.h"

#include "declare.h"
#include "log.def"

#define KERN_SOH "\001"
#define KERN_ERR KERN_SOH "3"
#define KERN_INFO KERN_SOH "6"

#define pr_err(fmt, ...) _printk(KERN_ERR fmt, ##__VA_ARGS__)
#define pr_info(fmt, ...) _printk(KERN_INFO fmt, ##__VA_ARGS__)
