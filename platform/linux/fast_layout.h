/* SPDX-License-Identifier: GPL-2.0 OR MIT */
/*
 * Where the kernel keeps the few fields that the module's inline fast paths
 * (port_inline.h) read in place on every probe hit, shared by the C++ that
 * reads them and the glue that checks them against the kernel's headers
 * (glue_task.c): a kernel laid out otherwise stops the module's build.
 *
 * The offset of thread_info.cpu, OVRIX_THREAD_INFO_CPU, comes from
 * platform/linux/Kbuild, which knows the options that change it.
 */
#ifndef OVRIX_FAST_LAYOUT_H
#define OVRIX_FAST_LAYOUT_H

#if defined(__x86_64__)
/* struct pt_regs: the OVRIX_PT_REGS_* offsets. */
#include "port/x86_64_regs.h"
/*
 * struct task_struct begins with its thread_info: the thread flags, the
 * system call work flags, then the synchronous status, whose TS_COMPAT bit
 * marks an ia32 call while it runs.
 */
#define OVRIX_THREAD_INFO_STATUS 16
#define OVRIX_TS_COMPAT 0x0002
/*
 * The per-CPU words of the current task, the preemption count and the
 * CPU's number: in 6.1 (and from 6.15) the variables current_task,
 * __preempt_count and cpu_number; from 6.2 to 6.14
 * the members of pcpu_hot at these offsets. platform/linux/Kbuild says
 * which (OVRIX_X86_PCPU_HOT, from the kernel's version); glue_task.c checks
 * it against the headers.
 */
#define OVRIX_PCPU_HOT_CURRENT_TASK 0
#define OVRIX_PCPU_HOT_PREEMPT_COUNT 8
#define OVRIX_PCPU_HOT_CPU_NUMBER 12
#else
/* struct pt_regs: OVRIX_PT_REGS_ORIG_X0 and OVRIX_PT_REGS_SYSCALLNO. */
#include "port/aarch64_regs.h"
/* struct task_struct begins with its thread_info, whose first word is the thread flags. */
#define OVRIX_THREAD_INFO_FLAGS 0
/* The thread flag of a 32-bit (compat) program. */
#define OVRIX_TIF_32BIT 22
#endif

#ifdef __cplusplus
extern "C" {
#endif
/* offsetof(struct task_struct, pid), which the kernel's options move: glue_task.c. */
extern const unsigned int ovrix_task_pid_offset;
#ifdef __cplusplus
}
#endif

#endif
