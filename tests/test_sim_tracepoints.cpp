// Tracepoints of the kernel model: found by name, probes registered per
// tracepoint, fired by the workload with each tracepoint's argument list
// under the RCU read lock, and gone for good after unregistration and a
// grace period.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "port/kernel.h"
#include "platform/sim/sim.h"

namespace {

using namespace std::chrono_literals;

// The tests look tracepoints up by name, register probes as untyped pointers with a data pointer,
// and let the model's workload calls fire them. In the typed probes the data pointer leads back to
// a Seen on the test's stack, which records arguments and order for checks made after each
// workload call. The concurrent test uses global atomics instead, as its probe runs on four
// threads at once. A boot drops every probe the tests registered, which gives each test a clean
// start. This lookup leaves the result null when no name matches.
tracepoint* find(const std::string& name)
{
	struct Search {
		std::string name;
		tracepoint* found = nullptr;
	} search{name};
	for_each_kernel_tracepoint(
		[](tracepoint* tp, void* priv) {
			auto* s = static_cast<Search*>(priv);
			if (s->name == tracepoint_name(tp))
				s->found = tp;
		},
		&search);
	return search.found;
}

// The names are copied into strings, so a list taken earlier can still be compared after a
// tracepoint has been removed.
std::vector<std::string> names()
{
	std::vector<std::string> out;
	for_each_kernel_tracepoint([](tracepoint* tp, void* priv) { static_cast<std::vector<std::string>*>(priv)->push_back(tracepoint_name(tp)); },
				   &out);
	return out;
}

const char* const kModuleTracepoints[] = {"sys_enter",	    "sys_exit",		  "sched_process_exit", "sched_switch",
					  "signal_deliver", "sched_process_fork", "sched_process_exec"};

TEST(SimTracepoints, TheKernelListsItsTracepointsByName)
{
	sim::boot();
	auto listed = names();
	for (const char* name : kModuleTracepoints)
		EXPECT_NE(std::find(listed.begin(), listed.end(), name), listed.end()) << name;
	EXPECT_GT(listed.size(), std::size(kModuleTracepoints)) << "and some the module does not use";

	sim::remove_tracepoint("sched_process_fork");
	auto without = names();
	EXPECT_EQ(std::find(without.begin(), without.end(), "sched_process_fork"), without.end());
	EXPECT_EQ(without.size(), listed.size() - 1);

	// The tracepoint is looked up again after the boot, by name, and not through a pointer kept
	// from before.
	sim::boot();
	EXPECT_NE(find("sched_process_fork"), nullptr) << "a boot brings it back";
}

// Two functions, so that there are two different addresses to register; the test using them fires
// neither.
void probe_a(void*, pt_regs*, long) {}
void probe_b(void*, pt_regs*, long) {}

TEST(SimTracepoints, EachTracepointKeepsItsOwnProbeList)
{
	sim::boot();
	tracepoint* enter = find("sys_enter");
	tracepoint* exit = find("sys_exit");
	ASSERT_TRUE(enter && exit);
	// Registration takes a void pointer, so the compiler cannot check that a probe's parameters
	// fit its tracepoint.
	auto* a = reinterpret_cast<void*>(probe_a);
	auto* b = reinterpret_cast<void*>(probe_b);
	// Only its address is used, as a second data value.
	int data;

	EXPECT_EQ(tracepoint_probe_register(enter, a, nullptr), 0);
	// A registration is identified by function and data together: a with null is refused the
	// second time, while a with &data counts as another probe, which makes two on sys_enter.
	EXPECT_EQ(tracepoint_probe_register(enter, a, nullptr), -EEXIST);
	EXPECT_EQ(tracepoint_probe_register(enter, a, &data), 0) << "the same probe with other data";
	EXPECT_EQ(tracepoint_probe_register(exit, b, nullptr), 0);
	EXPECT_EQ(sim::probes_on("sys_enter"), 2);
	EXPECT_EQ(sim::probes_on("sys_exit"), 1);

	// b is registered, but on sys_exit, so looking for it on sys_enter must fail.
	EXPECT_EQ(tracepoint_probe_unregister(enter, b, nullptr), -ENOENT);
	EXPECT_EQ(tracepoint_probe_unregister(enter, a, &data), 0);
	EXPECT_EQ(sim::probes_on("sys_enter"), 1);

	// Arms one failure for this tracepoint. The failed call must leave no probe behind, and the
	// same call then succeeds.
	sim::fail_next_probe_registration("sched_switch");
	tracepoint* sw = find("sched_switch");
	EXPECT_EQ(tracepoint_probe_register(sw, a, nullptr), -ENOMEM);
	EXPECT_EQ(sim::probes_on("sched_switch"), 0);
	EXPECT_EQ(tracepoint_probe_register(sw, a, nullptr), 0) << "only the next registration fails";

	sim::boot();
	for (const char* name : {"sys_enter", "sys_exit", "sched_switch"})
		EXPECT_EQ(sim::probes_on(name), 0) << name << " after a boot";
}

// What the typed probes below saw.
struct Seen {
	std::vector<std::string> order;
	void* data = nullptr;
	// Starts far above any real depth, so the first hit replaces it and the lowest depth of all
	// hits remains.
	int min_rcu_depth = 1 << 30;
	pt_regs* enter_regs = nullptr;
	long enter_id = 0;
	pt_regs* exit_regs = nullptr;
	long exit_ret = 0;
	uint64_t exit_x0 = 0;
	bool preempt = false;
	task_struct* prev = nullptr;
	task_struct* next = nullptr;
	task_struct* current_in_switch = nullptr;
	int sig = 0;
	void* info = nullptr;
	void* action = nullptr;
	task_struct* exiting = nullptr;
	task_struct* parent = nullptr;
	task_struct* child = nullptr;
	task_struct* exec_task = nullptr;
	s32 old_pid = 0;
	linux_binprm* bprm = nullptr;

	// Called first by each typed probe. It samples the RCU depth while the probe runs, as the
	// depth is 0 again once the workload call returns.
	void hit(const char* what, void* d)
	{
		order.push_back(what);
		data = d;
		min_rcu_depth = std::min(min_rcu_depth, sim::rcu_read_depth());
	}
};

void on_enter(void* d, pt_regs* regs, long id)
{
	auto* s = static_cast<Seen*>(d);
	s->hit("sys_enter", d);
	s->enter_regs = regs;
	s->enter_id = id;
}
void on_exit(void* d, pt_regs* regs, long ret)
{
	auto* s = static_cast<Seen*>(d);
	s->hit("sys_exit", d);
	s->exit_regs = regs;
	s->exit_ret = ret;
	// Read during the probe, because the registers belong to the call in progress and the test
	// compares only their address later.
	s->exit_x0 = regs->regs[0];
}
void on_procexit(void* d, task_struct* task)
{
	auto* s = static_cast<Seen*>(d);
	s->hit("sched_process_exit", d);
	s->exiting = task;
}
void on_switch(void* d, bool preempt, task_struct* prev, task_struct* next)
{
	auto* s = static_cast<Seen*>(d);
	s->hit("sched_switch", d);
	s->preempt = preempt;
	s->prev = prev;
	s->next = next;
	// Has to be sampled here: after context_switch returns, the current task is already next.
	s->current_in_switch = get_current();
}
void on_signal(void* d, int sig, void* info, void* action)
{
	auto* s = static_cast<Seen*>(d);
	s->hit("signal_deliver", d);
	s->sig = sig;
	s->info = info;
	s->action = action;
}
void on_fork(void* d, task_struct* parent, task_struct* child)
{
	auto* s = static_cast<Seen*>(d);
	s->hit("sched_process_fork", d);
	s->parent = parent;
	s->child = child;
}
void on_exec(void* d, task_struct* task, s32 old_pid, linux_binprm* bprm)
{
	auto* s = static_cast<Seen*>(d);
	s->hit("sched_process_exec", d);
	s->exec_task = task;
	s->old_pid = old_pid;
	s->bprm = bprm;
}

TEST(SimTracepoints, TheWorkloadFiresEachTracepointWithItsArguments)
{
	sim::boot();
	Seen seen;
	// The casts drop the types, so each function must have exactly the argument list of the
	// tracepoint named beside it.
	const std::pair<const char*, void*> probes[] = {
		{"sys_enter", reinterpret_cast<void*>(on_enter)},
		{"sys_exit", reinterpret_cast<void*>(on_exit)},
		{"sched_process_exit", reinterpret_cast<void*>(on_procexit)},
		{"sched_switch", reinterpret_cast<void*>(on_switch)},
		{"signal_deliver", reinterpret_cast<void*>(on_signal)},
		{"sched_process_fork", reinterpret_cast<void*>(on_fork)},
		{"sched_process_exec", reinterpret_cast<void*>(on_exec)},
	};
	for (const auto& [name, probe] : probes)
		ASSERT_EQ(tracepoint_probe_register(find(name), probe, &seen), 0) << name;

	task_struct* worker = sim::new_task(4242, 4242, "worker");
	task_struct* other = sim::new_task(4343, 4343, "other");
	task_struct* child = sim::new_task(4244, 4244, "child");
	// The calls for a system call, fork, exec and exit take no acting task; they act for the
	// current one, which is why worker is expected as parent, exec_task and exiting.
	sim::set_current(worker);

	const uint64_t args[6] = {0xffffff9c, 0x1000, 0x241, 0644, 0, 0};
	// The last argument is the result the call is to have: 3 comes back to the caller, reaches the
	// exit probe as ret and stands in register 0 by then.
	EXPECT_EQ(sim::syscall(56, args, 3), 3);
	EXPECT_EQ(seen.enter_id, 56);
	ASSERT_NE(seen.enter_regs, nullptr);
	EXPECT_EQ(seen.enter_regs, seen.exit_regs) << "one set of saved registers for the whole call";
	EXPECT_EQ(seen.exit_ret, 3);
	EXPECT_EQ(seen.exit_x0, 3u);

	sim::context_switch(worker, other, true);
	EXPECT_TRUE(seen.preempt);
	EXPECT_EQ(seen.prev, worker);
	EXPECT_EQ(seen.next, other);
	EXPECT_EQ(seen.current_in_switch, worker) << "the switch fires before `next` runs";
	EXPECT_EQ(get_current(), other);
	// Makes worker current again for the steps below, and leaves the third argument out to check
	// that a switch is not a preemption by default.
	sim::context_switch(other, worker);
	EXPECT_FALSE(seen.preempt);

	siginfo info{9, 0, 77};
	sim::signal_deliver(9, &info);
	EXPECT_EQ(seen.sig, 9);
	EXPECT_EQ(seen.info, &info);
	EXPECT_NE(seen.action, nullptr);
	EXPECT_EQ(siginfo_pid(seen.info), 77);
	// Here info is the bare value 1 and not the address of a siginfo, so it is only compared;
	// siginfo_pid is called only on the real one above.
	sim::signal_deliver_special(17, 1);
	EXPECT_EQ(seen.sig, 17);
	EXPECT_EQ(seen.info, reinterpret_cast<void*>(1));

	sim::process_fork(child);
	EXPECT_EQ(seen.parent, worker);
	EXPECT_EQ(seen.child, child);

	// Not a real object: the pointer is passed through to the probe and compared, and must not be
	// dereferenced.
	auto* bprm = reinterpret_cast<linux_binprm*>(0x1234);
	sim::process_exec(bprm);
	EXPECT_EQ(seen.exec_task, worker);
	EXPECT_EQ(seen.old_pid, 4242);
	EXPECT_EQ(seen.bprm, bprm);

	// Comes last, since it marks worker as exiting. The code is stored as given, 0x0300.
	sim::process_exit(0x0300);
	EXPECT_EQ(seen.exiting, worker);
	EXPECT_EQ(task_exit_code(worker), 0x0300);
	EXPECT_TRUE(worker->exiting) << "PF_EXITING";

	// Two switches and two signals appear twice each, nine entries in all; comparing the whole
	// list also catches a probe that fires once too often.
	const std::vector<std::string> order = {"sys_enter",	  "sys_exit",	      "sched_switch",	    "sched_switch",
						"signal_deliver", "signal_deliver",   "sched_process_fork", "sched_process_exec",
						"sched_process_exit"};
	EXPECT_EQ(seen.order, order);
	EXPECT_EQ(seen.data, &seen);
	EXPECT_GE(seen.min_rcu_depth, 1) << "probes run under the RCU read lock";
	EXPECT_EQ(sim::rcu_read_depth(), 0);
	sim::set_current(nullptr);
	// Drops the probes while seen still exists, as they hold a pointer to it.
	sim::boot();
}

// Global because the probe is registered with null data, and atomic because four threads run it
// while the test thread reads and resets.
std::atomic<long> g_probe_calls;
std::atomic<bool> g_probe_gone;
std::atomic<long> g_calls_after_gone;

// Each call counts, and counts as late too if it sees the flag that is raised only while no probe
// may run.
void counting_probe(void*, pt_regs*, long)
{
	g_probe_calls.fetch_add(1);
	if (g_probe_gone.load())
		g_calls_after_gone.fetch_add(1);
}

TEST(SimTracepoints, AProbeNeverRunsAgainAfterUnregistrationAndAGracePeriod)
{
	sim::boot({4, 4});
	// The globals outlive a test run, so they are reset before the threads start.
	g_probe_calls = 0;
	g_probe_gone = false;
	g_calls_after_gone = 0;
	tracepoint* enter = find("sys_enter");
	auto* probe = reinterpret_cast<void*>(counting_probe);
	std::atomic<bool> stop{false};
	std::vector<std::thread> cpus;
	for (unsigned cpu = 0; cpu < 4; ++cpu)
		cpus.emplace_back([&, cpu] {
			sim::run_on_cpu(cpu);
			// Each thread has its own registers and uses them again for every call.
			pt_regs regs = sim::syscall_regs(63, {});
			while (!stop)
				sim::sys_enter(&regs, 63);
		});

	// Registrations come and go while the probes fire on every CPU.
	for (int round = 0; round < 20; ++round) {
		ASSERT_EQ(tracepoint_probe_register(enter, probe, nullptr), 0);
		long before = g_probe_calls.load();
		// Waits until the probe has run 100 more times, so that it is removed while calls are
		// certainly in flight. Twenty rounds make at least 2000 calls.
		while (g_probe_calls.load() < before + 100)
			std::this_thread::yield();
		ASSERT_EQ(tracepoint_probe_unregister(enter, probe, nullptr), 0);
		// Unregistering stops new calls, but one that began before may still be running. The flag
		// may go up only after this wait, or such a call would be counted as late.
		synchronize_rcu();
		g_probe_gone = true;
		// The threads go on firing sys_enter meanwhile, which gives a late call the time to show
		// itself.
		std::this_thread::sleep_for(1ms);
		// Lowered before the next round registers the probe again, as those calls are allowed.
		g_probe_gone = false;
	}
	// Must precede the joins, since the threads loop until they see it.
	stop = true;
	for (auto& t : cpus)
		t.join();
	EXPECT_EQ(g_calls_after_gone.load(), 0);
	EXPECT_GT(g_probe_calls.load(), 2000);
}

} // namespace
