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

// An error line of the event path, which may fire on every event: printed
// within the budget of event_log_ratelimit, dropped beyond it. What the line
// reports is counted in the ring's counters either way.
#define pr_err_event(fmt, ...)                              \
	do {                                                \
		if (event_log_ratelimit())                  \
			_printk(KERN_ERR fmt, ##__VA_ARGS__); \
	} while (0)

// An info line of the event path (a process-start filler's drop of an event
// whose task has no command line to read): within the same budget as the
// error lines, so a task that fails every event cannot flood the log.
#define pr_info_event(fmt, ...)                              \
	do {                                                 \
		if (event_log_ratelimit())                   \
			_printk(KERN_INFO fmt, ##__VA_ARGS__); \
	} while (0)
