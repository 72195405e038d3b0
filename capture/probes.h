// The tracepoint probes. Each has its tracepoint's argument list after the
// registration's data pointer.
#pragma once

#include "port/kernel.h"

extern "C" {
void syscall_enter_probe(void* data, pt_regs* regs, long id);
void syscall_exit_probe(void* data, pt_regs* regs, long ret);
void syscall_procexit_probe(void* data, task_struct* task);
void sched_switch_probe(void* data, bool preempt, task_struct* prev, task_struct* next);
void signal_deliver_probe(void* data, int sig, void* info, void* action);
void sched_proc_fork_probe(void* data, task_struct* parent, task_struct* child);
void sched_proc_exec_probe(void* data, task_struct* task, s32 old_pid, linux_binprm* bprm);
}

// Probe hits per CPU, incremented with preemption disabled.
struct hit_counter {
	alignas(64) u64 hits;
};
extern hit_counter g_n_tracepoint_hit[NR_CPUS];
