// Tasks and the system call state of the current task.
#pragma once

#include "types.h"

struct task_struct;
struct pt_regs;
struct mm_struct;
struct pid;
struct pid_namespace;
struct linux_binprm;

// Memory descriptor counters (the kernel's rss counter order).
enum mm_counter : int {
	MM_FILEPAGES = 0,
	MM_ANONPAGES = 1,
	MM_SWAPENTS = 2,
	MM_SHMEMPAGES = 3,
};

enum pid_type : int {
	PIDTYPE_PID = 0,
	PIDTYPE_TGID = 1,
};

extern "C" {
#if !(defined(__KERNEL__) && defined(__aarch64__))
task_struct* get_current() OVRIX_PORT(get_current);
#endif
// Kernel thread id (the task's pid in the initial namespace).
s32 task_pid_nr(const task_struct* task) OVRIX_PORT(task_pid_nr);
// The current thread runs a 32-bit compat program (thread flag TIF_32BIT).
bool is_compat_task() OVRIX_PORT(is_compat_task);

// Saved user registers of a system call: the six arguments, the return value
// (regs[0] at exit), and the call number.
void syscall_get_arguments(const pt_regs* regs, u64 args[6]) OVRIX_PORT(syscall_get_arguments);
s64 regs_return_value(const pt_regs* regs) OVRIX_PORT(regs_return_value);
s32 syscall_get_nr(const pt_regs* regs) OVRIX_PORT(syscall_get_nr);

// Task facts. Every accessor takes a live task and never fails: absent
// things read as null or 0.
s32 task_tgid_nr(const task_struct* task) OVRIX_PORT(task_tgid_nr);
bool task_is_kthread(const task_struct* task) OVRIX_PORT(task_is_kthread); // PF_KTHREAD
bool task_is_exiting(const task_struct* task) OVRIX_PORT(task_is_exiting); // PF_EXITING
s32 task_exit_code(const task_struct* task) OVRIX_PORT(task_exit_code);
u64 task_maj_flt(const task_struct* task) OVRIX_PORT(task_maj_flt);
u64 task_min_flt(const task_struct* task) OVRIX_PORT(task_min_flt);
task_struct* task_real_parent(const task_struct* task) OVRIX_PORT(task_real_parent);
bool task_has_children(const task_struct* task) OVRIX_PORT(task_has_children);
// Threads of a task's thread group in list order: the first when `pos` is
// null, then the one after `pos`; null after the last.
task_struct* task_next_thread(const task_struct* task, const task_struct* pos) OVRIX_PORT(task_next_thread);
// The signal record's child-subreaper flags.
bool task_signal_has_child_subreaper(const task_struct* task) OVRIX_PORT(task_signal_has_child_subreaper);
bool task_signal_is_child_subreaper(const task_struct* task) OVRIX_PORT(task_signal_is_child_subreaper);
const task_struct* init_task_ptr() OVRIX_PORT(init_task_ptr);
// User and system CPU time in ns.
void task_cputime_adjusted(const task_struct* task, u64* utime, u64* stime) OVRIX_PORT(task_cputime_adjusted);
// Calls `visit` for every thread of every process on the task list, the
// initial idle task excluded: processes in list order, threads in thread
// order. The caller holds the RCU read lock.
void for_each_process_thread(void (*visit)(task_struct* task, void* data), void* data)
	OVRIX_PORT(for_each_process_thread);

// The memory descriptor: null for kernel threads.
mm_struct* task_mm(const task_struct* task) OVRIX_PORT(task_mm);
long mm_total_vm(const mm_struct* mm) OVRIX_PORT(mm_total_vm);
long get_mm_counter(const mm_struct* mm, int member) OVRIX_PORT(get_mm_counter);

// Pid namespaces.
pid_namespace* task_active_pid_ns(const task_struct* task) OVRIX_PORT(task_active_pid_ns);
task_struct* pid_ns_child_reaper(const pid_namespace* ns) OVRIX_PORT(pid_ns_child_reaper);
// Nesting level of the task's pid (0: initial namespace).
unsigned int task_pid_level(const task_struct* task) OVRIX_PORT(task_pid_level);
pid_namespace* init_pid_ns_ptr() OVRIX_PORT(init_pid_ns_ptr);
pid* find_pid_ns(int nr, pid_namespace* ns) OVRIX_PORT(find_pid_ns);
task_struct* pid_task(pid* p, pid_type type) OVRIX_PORT(pid_task);
// The namespace of the pid's deepest level.
pid_namespace* pid_deepest_ns(const pid* p) OVRIX_PORT(pid_deepest_ns);
s32 __task_pid_nr_ns(const task_struct* task, pid_type type, pid_namespace* ns) OVRIX_PORT(__task_pid_nr_ns);
}

#if defined(__KERNEL__) && defined(__aarch64__)
// The arm64 kernel keeps the current task in SP_EL0 while it runs.
inline task_struct* get_current()
{
	unsigned long sp_el0;
	__asm__("mrs %0, sp_el0" : "=r"(sp_el0));
	return reinterpret_cast<task_struct*>(sp_el0);
}
#endif

// Signals: the fields of a siginfo the module reads.
extern "C" {
s32 siginfo_pid(const void* info) OVRIX_PORT(siginfo_pid);
s32 siginfo_code(const void* info) OVRIX_PORT(siginfo_code);
}
