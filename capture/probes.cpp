// The tracepoint probes: each hit becomes one probe record, one timestamp
// and one call of the engine per registered consumer. A hit that no
// consumer's sets take (the registry's wanted set) ends before any of it.
#include "capture/probes.h"

#include "capture/engine.h"
#include "capture/registry.h"
#include "ovrix/event_ids.h"
#include "port/target.h"
#include "schema/syscall_table.h"

constinit hit_counter g_n_tracepoint_hit[NR_CPUS] = {};

namespace {

// The calls whose arguments must be captured before the call runs, by the
// target's native numbers: the opens (x86-64's open and creat too) and
// connect. Every one routes to a current enter event on its machine.
OVRIX_EVENT_PATH __attribute__((always_inline)) inline bool recorded_at_enter(long id)
{
	switch (id) {
#if OVRIX_TARGET_X86_64
	case 2:   // open
	case 85:  // creat
	case 257: // openat
	case 42:  // connect
	case 437: // openat2
#else
	case 56:  // openat
	case 203: // connect
	case 437: // openat2
#endif
		return true;
	default:
		return false;
	}
}

// The most events one sendmmsg or recvmmsg exit gives, one per message.
constexpr s64 MMSG_MAX = 1024;

OVRIX_EVENT_PATH __attribute__((always_inline)) inline void count_hit()
{
	preempt_disable();
	hit_counter& c = g_n_tracepoint_hit[smp_processor_id()];
	WRITE_ONCE(c.hits, READ_ONCE(c.hits) + 1);
	preempt_enable();
}

// Out of line: a compat call is rare on every system this runs on.
OVRIX_EVENT_PATH __attribute__((noinline)) void count_compat_syscall()
{
	preempt_disable();
	hit_counter& c = g_n_tracepoint_hit[smp_processor_id()];
	WRITE_ONCE(c.compat_syscalls, READ_ONCE(c.compat_syscalls) + 1);
	preempt_enable();
}

// Offers the hit to every registered consumer, newest first. Its time is
// read once, when the first consumer's filters let it through. Inline in
// each probe's recording half, which then has one frame for both.
OVRIX_EVENT_PATH __attribute__((always_inline)) inline void deliver(u32 event_type, u32 flags, probe_record* rec, u32 tp_id)
{
	hit_clock clock = clock_unread();
	rcu_read_lock();
	for_each_consumer(c) record_hit_consumer(c, event_type, flags, &clock, rec, tp_id);
	rcu_read_unlock();
}

// The new task's side of a clone and a successful exec are recorded from
// the scheduler tracepoints instead.
OVRIX_EVENT_PATH bool left_to_scheduler_probes(u32 exit_event, long ret)
{
	if (ret != 0)
		return false;
	switch (exit_event) {
	case PPME_CLONE_4_X:
	case PPME_FORK_3_X:
	case PPME_VFORK_3_X:
	case PPME_EXECVE_8_X:
	case PPME_EXECVEAT_X:
	case PPME_CLONE3_X:
		return true;
	default:
		return false;
	}
}

// The recording half of each probe, out of line: the probes themselves do
// only the checks that end most hits (the call, the compat check, the hit
// count, the wanted set), which then need no stack frame, no stack
// protector and no probe record.
#define OVRIX_PROBE_BODY OVRIX_EVENT_PATH __attribute__((noinline))

OVRIX_PROBE_BODY void record_syscall_enter(pt_regs* regs, long id)
{
	count_hit();
	probe_record rec{};
	rec.kind = KIND_SYSCALL;
	rec.syscall.regs = regs;
	rec.syscall.syscall_id = id;
	const syscall_table_entry& row = g_syscall_table[id];
	if (!(row.flags & UF_USED)) {
		pr_err_event("ovrix: Event associated to syscall ID %ld doesn't have an UF_USED flag. This is a bug, as the "
		       "syscall_enter probe is meant only for calling fillers for system calls supporting TOCTOU "
		       "mitigation through enter event generation\n",
		       id);
		return;
	}
	if (!syscall_wanted(SYS_ENTER, id))
		return;
	deliver(row.enter_event, row.flags, &rec, SYS_ENTER);
}

OVRIX_PROBE_BODY void record_syscall_exit(pt_regs* regs, long ret, s64 id)
{
	probe_record rec{};
	rec.kind = KIND_SYSCALL;
	rec.syscall.regs = regs;
	rec.syscall.syscall_id = id;
	const syscall_table_entry& row = g_syscall_table[id];
	u32 event = row.exit_event;
	if (left_to_scheduler_probes(event, ret))
		return;
	if (is_mmsg_event(event)) {
		// One event per message the call reports, and one for a call that
		// failed or moved none. The count starts as the call's own, so that
		// a hit no filler sees (no consumer wants it, a ring is full) ends
		// there too; a filler that reads it again writes it back.
		rec.syscall.mmsg_count = u64(ret > 0 ? ret : 1);
		for (s64 i = 0; i < s64(rec.syscall.mmsg_count) && i < MMSG_MAX; ++i) {
			rec.syscall.mmsg_index = u64(i);
			deliver(event, row.flags, &rec, SYS_EXIT);
		}
		return;
	}
	if (row.flags & UF_USED)
		deliver(event, row.flags, &rec, SYS_EXIT);
	else
		deliver(PPME_SYSCALL_X, UF_SAMPLING_DROP, &rec, SYS_EXIT);
}

OVRIX_PROBE_BODY void record_context_switch(u32 event_type, u32 flags, task_struct* prev, task_struct* next,
					    u32 tp_id)
{
	probe_record rec{};
	rec.kind = KIND_CONTEXT_SWITCH;
	rec.context_switch.prev_task = prev;
	rec.context_switch.next_task = next;
	deliver(event_type, flags, &rec, tp_id);
}

OVRIX_PROBE_BODY void record_signal(int sig, void* info)
{
	probe_record rec{};
	rec.kind = KIND_SIGNAL;
	rec.signal.sig = u32(sig);
	// 0 and 1 are the kernel's markers of a signal without a real siginfo.
	uintptr_t raw = reinterpret_cast<uintptr_t>(info);
	rec.signal.info = raw == 0 || raw == 1 ? nullptr : info;
	deliver(PPME_SIGNALDELIVER_E, UF_USED | UF_SAMPLING_DROP, &rec, SIGNAL_DELIVER);
}

OVRIX_PROBE_BODY void record_fork(task_struct* child)
{
	probe_record rec{};
	rec.kind = KIND_FORK;
	rec.fork.child = child;
	deliver(PPME_CLONE_4_X, UF_NO_SAMPLING_DROP, &rec, SCHED_PROC_FORK);
}

OVRIX_PROBE_BODY void record_exec(linux_binprm* bprm)
{
	probe_record rec{};
	rec.kind = KIND_EXEC;
	rec.exec.bprm = bprm;
	deliver(PPME_EXECVE_8_X, UF_NO_SAMPLING_DROP, &rec, SCHED_PROC_EXEC);
}

} // namespace

extern "C" {

OVRIX_EVENT_PATH void syscall_enter_probe(void*, pt_regs* regs, long id)
{
	// Enter events only for the calls whose arguments must be captured
	// before the call runs; every other call returns here, before anything
	// else is looked at (a negative id is none of them either).
	if (!recorded_at_enter(id))
		return;
	if (is_compat_syscall(regs))
		return;
	record_syscall_enter(regs, id);
}

OVRIX_EVENT_PATH void syscall_exit_probe(void*, pt_regs* regs, long ret)
{
	s64 id = syscall_get_nr(regs);
	if (id < 0)
		return;
	// A compat call's number is not the native table's (an x32 number
	// would lie beyond it): counted apart, and not as a hit.
	if (is_compat_syscall(regs)) {
		count_compat_syscall();
		return;
	}
	count_hit();
	if (id >= SYSCALL_TABLE_SIZE || !syscall_wanted(SYS_EXIT, id))
		return;
	record_syscall_exit(regs, ret, id);
}

OVRIX_EVENT_PATH void syscall_procexit_probe(void*, task_struct* task)
{
	count_hit();
	if (!tracepoint_wanted(SCHED_PROC_EXIT) || task_is_kthread(get_current()))
		return;
	record_context_switch(PPME_PROCEXIT_2_E, UF_NO_SAMPLING_DROP, task, task, SCHED_PROC_EXIT);
}

OVRIX_EVENT_PATH void sched_switch_probe(void*, bool, task_struct* prev, task_struct* next)
{
	count_hit();
	if (!tracepoint_wanted(SCHED_SWITCH))
		return;
	record_context_switch(PPME_SWITCH_2_E, UF_SILENT | UF_SAMPLING_DROP, prev, next, SCHED_SWITCH);
}

OVRIX_EVENT_PATH void signal_deliver_probe(void*, int sig, void* info, void*)
{
	count_hit();
	if (!tracepoint_wanted(SIGNAL_DELIVER))
		return;
	record_signal(sig, info);
}

OVRIX_EVENT_PATH void sched_proc_fork_probe(void*, task_struct*, task_struct* child)
{
	count_hit();
	if (!tracepoint_wanted(SCHED_PROC_FORK) || task_is_kthread(get_current()))
		return;
	record_fork(child);
}

OVRIX_EVENT_PATH void sched_proc_exec_probe(void*, task_struct*, s32, linux_binprm* bprm)
{
	count_hit();
	if (!tracepoint_wanted(SCHED_PROC_EXEC) || task_is_kthread(get_current()))
		return;
	record_exec(bprm);
}

} // extern "C"
