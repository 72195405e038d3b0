// Tracepoints of the kernel model and the workload that fires them.
//
// Each tracepoint holds an RCU-protected array of probes. Registration
// publishes a new array and retires the old one, which is freed after a
// grace period, as the kernel's tracepoint code does; firing reads the
// array under the RCU read lock and calls each probe with the tracepoint's
// argument list after the probe's data pointer. The firing path takes no
// lock of its own.
#include "port/kernel.h"
#include "platform/sim/sim.h"
#include "platform/sim/state.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

struct linux_binprm;

namespace {

struct probe_entry {
	void* func;
	void* data;
};

struct probe_array {
	size_t count;
	probe_entry probes[];
};

} // namespace

struct tracepoint {
	const char* name;
	std::atomic<probe_array*> funcs{nullptr};
	std::atomic<bool> present{true};
	bool fail_next_registration = false;
};

namespace {

// The kernel's tracepoints, in the order the kernel lists them.
tracepoint g_tracepoints[] = {
	{"irq_handler_entry"},
	{"sys_enter"},
	{"sys_exit"},
	{"sched_wakeup"},
	{"sched_process_exit"},
	{"sched_switch"},
	{"signal_generate"},
	{"signal_deliver"},
	{"sched_process_fork"},
	{"sched_process_exec"},
	{"module_load"},
};

enum tp_index {
	TP_SYS_ENTER = 1,
	TP_SYS_EXIT = 2,
	TP_SCHED_PROCESS_EXIT = 4,
	TP_SCHED_SWITCH = 5,
	TP_SIGNAL_DELIVER = 7,
	TP_SCHED_PROCESS_FORK = 8,
	TP_SCHED_PROCESS_EXEC = 9,
};

// Serialises registrations (the kernel's tracepoints_mutex).
std::mutex g_tracepoints_mutex;

tracepoint& by_name(const std::string& name)
{
	for (auto& tp : g_tracepoints)
		if (name == tp.name)
			return tp;
	std::fprintf(stderr, "ovrix sim: no tracepoint named '%s' in the model\n", name.c_str());
	std::abort();
}

probe_array* new_probe_array(size_t count)
{
	if (count == 0)
		return nullptr;
	auto* a = static_cast<probe_array*>(std::malloc(sizeof(probe_array) + count * sizeof(probe_entry)));
	if (!a)
		std::abort();
	a->count = count;
	return a;
}

// Publishes `next` and retires what it replaces.
void replace_probes(tracepoint& tp, probe_array* next)
{
	probe_array* old = tp.funcs.load(std::memory_order_relaxed);
	tp.funcs.store(next, std::memory_order_release);
	sim::detail::free_after_grace_period(old);
}

// Calls every probe of `tp` with `args` after its data pointer, under the
// RCU read lock.
template <typename... Args>
void fire(tracepoint& tp, Args... args)
{
	// The kernel's static key: a tracepoint without probes costs one load.
	if (!tp.funcs.load(std::memory_order_relaxed))
		return;
	using probe_fn = void (*)(void*, Args...);
	rcu_read_lock();
	if (probe_array* a = tp.funcs.load(std::memory_order_acquire)) {
		for (size_t i = 0; i < a->count; ++i)
			reinterpret_cast<probe_fn>(a->probes[i].func)(a->probes[i].data, args...);
	}
	rcu_read_unlock();
}

// The action argument of signal_deliver: the kernel passes the signal's
// k_sigaction, which the module does not read.
struct k_sigaction_stub {
	void* handler;
	unsigned long flags;
} g_sigaction;

} // namespace

namespace sim::detail {

void reset_tracepoints()
{
	std::lock_guard<std::mutex> lock(g_tracepoints_mutex);
	for (auto& tp : g_tracepoints) {
		replace_probes(tp, nullptr);
		tp.present.store(true);
		tp.fail_next_registration = false;
	}
}

} // namespace sim::detail

namespace sim {

void remove_tracepoint(const std::string& name)
{
	std::lock_guard<std::mutex> lock(g_tracepoints_mutex);
	by_name(name).present.store(false);
}

int probes_on(const std::string& name)
{
	std::lock_guard<std::mutex> lock(g_tracepoints_mutex);
	probe_array* a = by_name(name).funcs.load(std::memory_order_relaxed);
	return a ? int(a->count) : 0;
}

void fail_next_probe_registration(const std::string& name)
{
	std::lock_guard<std::mutex> lock(g_tracepoints_mutex);
	by_name(name).fail_next_registration = true;
}

int64_t syscall(int32_t nr, const uint64_t (&args)[6], int64_t ret)
{
	pt_regs regs = syscall_regs(nr, args);
	sys_enter(&regs, nr);
	regs.regs[0] = uint64_t(ret);
	sys_exit(&regs, long(ret));
	return ret;
}

void sys_enter(pt_regs* regs, long id) { fire<pt_regs*, long>(g_tracepoints[TP_SYS_ENTER], regs, id); }
void sys_exit(pt_regs* regs, long ret) { fire<pt_regs*, long>(g_tracepoints[TP_SYS_EXIT], regs, ret); }

void context_switch(task_struct* prev, task_struct* next, bool preempt)
{
	fire<bool, task_struct*, task_struct*>(g_tracepoints[TP_SCHED_SWITCH], preempt, prev, next);
	set_current(next);
}

void signal_deliver(int sig, const siginfo* info)
{
	fire<int, void*, void*>(g_tracepoints[TP_SIGNAL_DELIVER], sig, const_cast<siginfo*>(info),
				static_cast<void*>(&g_sigaction));
}

void signal_deliver_special(int sig, uintptr_t special)
{
	fire<int, void*, void*>(g_tracepoints[TP_SIGNAL_DELIVER], sig, reinterpret_cast<void*>(special),
				static_cast<void*>(&g_sigaction));
}

void process_exit(int32_t exit_code)
{
	task_struct* task = get_current();
	task->exit_code = exit_code;
	task->exiting = true;
	fire<task_struct*>(g_tracepoints[TP_SCHED_PROCESS_EXIT], task);
}

void process_fork(task_struct* child)
{
	fire<task_struct*, task_struct*>(g_tracepoints[TP_SCHED_PROCESS_FORK], get_current(), child);
}

void process_exec(linux_binprm* bprm)
{
	task_struct* task = get_current();
	fire<task_struct*, s32, linux_binprm*>(g_tracepoints[TP_SCHED_PROCESS_EXEC], task, task->pid, bprm);
}

} // namespace sim

extern "C" {

const char* tracepoint_name(const tracepoint* tp) { return tp->name; }

void for_each_kernel_tracepoint(void (*fct)(tracepoint* tp, void* priv), void* priv)
{
	for (auto& tp : g_tracepoints)
		if (tp.present.load())
			fct(&tp, priv);
}

int tracepoint_probe_register(tracepoint* tp, void* probe, void* data)
{
	sim::detail::might_sleep("tracepoint_probe_register");
	if (!probe)
		return -EINVAL;
	std::lock_guard<std::mutex> lock(g_tracepoints_mutex);
	if (tp->fail_next_registration) {
		tp->fail_next_registration = false;
		return -ENOMEM;
	}
	probe_array* old = tp->funcs.load(std::memory_order_relaxed);
	size_t count = old ? old->count : 0;
	for (size_t i = 0; i < count; ++i)
		if (old->probes[i].func == probe && old->probes[i].data == data)
			return -EEXIST;
	probe_array* next = new_probe_array(count + 1);
	if (count)
		std::memcpy(next->probes, old->probes, count * sizeof(probe_entry));
	next->probes[count] = {probe, data};
	replace_probes(*tp, next);
	return 0;
}

int tracepoint_probe_unregister(tracepoint* tp, void* probe, void* data)
{
	sim::detail::might_sleep("tracepoint_probe_unregister");
	std::lock_guard<std::mutex> lock(g_tracepoints_mutex);
	probe_array* old = tp->funcs.load(std::memory_order_relaxed);
	size_t count = old ? old->count : 0;
	size_t at = count;
	for (size_t i = 0; i < count; ++i)
		if (old->probes[i].func == probe && old->probes[i].data == data)
			at = i;
	if (at == count)
		return -ENOENT;
	probe_array* next = new_probe_array(count - 1);
	for (size_t i = 0, j = 0; i < count; ++i)
		if (i != at)
			next->probes[j++] = old->probes[i];
	replace_probes(*tp, next);
	return 0;
}

} // extern "C"
