// Tracepoint attachment: a probe is registered for the first consumer that
// wants its tracepoint, stays while any consumer holds it, and goes with the
// last one; the hit counts restart when nothing is attached.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "capture/probes.h"
#include "capture/registry.h"
#include "control/devices.h"
#include "control/tracepoints.h"
#include "device_files.h"
#include "platform/sim/sim.h"

namespace {

using namespace control_test;

// Drives the module through its device ioctls, or its attach code directly, on a simulated kernel,
// then compares the probes registered in the model with the module's own masks and per-CPU hit
// counters. The fixture boots, loads the module and opens one device per consumer; its teardown
// closes the devices and requires that no probe is left before it unloads. tp_set and
// g_tracepoints_attached have one bit per tracepoint id, while g_tracepoints_refs is indexed by
// tracepoint id and has one bit per consumer id. Tests that call the attach code directly hold
// g_consumer_mutex around the call.
constexpr int32_t NR_GETUID = 174;

// The model's tracepoint of each id; null for the two without one.
const char* const TRACEPOINT_OF[KMOD_PROG_ATTACHED_MAX] = {
	"sys_enter",      "sys_exit", "sched_process_exit", "sched_switch", nullptr, nullptr,
	"signal_deliver", "sched_process_fork", "sched_process_exec",
};

int all_probes()
{
	// Ids 4 and 5 have no name to ask the model about, so with every id attached once the sum is
	// 7, not 9.
	int n = 0;
	for (const char* name : TRACEPOINT_OF)
		if (name)
			n += sim::probes_on(name);
	return n;
}

// Each CPU gets a different value, so the sum shows whether all four counters were kept:
// set_hits(5) stores 5, 6, 7 and 8, and hits() then returns 26.
void set_hits(uint64_t v)
{
	for (unsigned cpu = 0; cpu < 4; ++cpu)
		g_n_tracepoint_hit[cpu].hits = v + cpu;
}
uint64_t hits()
{
	uint64_t total = 0;
	for (unsigned cpu = 0; cpu < 4; ++cpu)
		total += g_n_tracepoint_hit[cpu].hits;
	return total;
}

// A model kernel of 4 CPUs with the module loaded and two consumers, a (id
// 0) and b (id 1), each with ovrix0 open.
class ControlTracepoints : public ::testing::Test, protected DeviceFiles {
protected:
	void SetUp() override
	{
		sim::boot({4, 4});
		ASSERT_EQ(sim::load_module({"", "", "16384"}), 0);
		// The counters are globals that outlive a test, so what an earlier one left must not reach
		// this one.
		for (auto& h : g_n_tracepoint_hit)
			h.hits = 0;
		ta = sim::new_task(100, 100, "a");
		tb = sim::new_task(200, 200, "b");
		// The order of the opens matters: a comes first and gets id 0. The refs masks expected in
		// the tests, such as 0b10 for b alone, rest on it, hence the two id checks below.
		fa = open_as(ta, 0);
		fb = open_as(tb, 0);
		a = find_consumer(ta);
		b = find_consumer(tb);
		ASSERT_EQ(a->id, 0u);
		ASSERT_EQ(b->id, 1u);
		// Loading and opening may log; the tests should find only lines that they caused.
		sim::clear_log();
	}
	void TearDown() override
	{
		// Closing comes first because a consumer that is still open may hold probes, and a test
		// may end with some attached.
		close_all();
		EXPECT_EQ(all_probes(), 0);
		EXPECT_EQ(g_tracepoints_attached, 0u);
		EXPECT_EQ(sim::unload_module(), 0);
	}

	// These take a tracepoint id, not a mask, and change one id per call; request() below takes a
	// mask and replaces the whole set.
	long enable(file* f, unsigned id) { return sim::ioctl(f, PPM_IOCTL_ENABLE_TP, id); }
	long disable(file* f, unsigned id) { return sim::ioctl(f, PPM_IOCTL_DISABLE_TP, id); }
	void request(consumer* c, uint32_t set)
	{
		mutex_lock(&g_consumer_mutex);
		set_consumer_tracepoints(c, set);
		mutex_unlock(&g_consumer_mutex);
	}

	task_struct *ta = nullptr, *tb = nullptr;
	file *fa = nullptr, *fb = nullptr;
	consumer *a = nullptr, *b = nullptr;
};

TEST_F(ControlTracepoints, LoadFindsTheSevenTracepointsByName)
{
	for (u32 id = 0; id < KMOD_PROG_ATTACHED_MAX; ++id) {
		// An id without a tracepoint keeps a null handle but still has a name in kmod_prog_names,
		// as the checks after the loop show.
		if (!TRACEPOINT_OF[id]) {
			EXPECT_EQ(g_tracepoint_handles[id], nullptr) << id;
			continue;
		}
		ASSERT_NE(g_tracepoint_handles[id], nullptr) << id;
		EXPECT_STREQ(tracepoint_name(g_tracepoint_handles[id]), TRACEPOINT_OF[id]);
		EXPECT_STREQ(kmod_prog_names[id], TRACEPOINT_OF[id]);
	}
	EXPECT_STREQ(kmod_prog_names[4], "page_fault_user");
	EXPECT_STREQ(kmod_prog_names[5], "page_fault_kernel");
	EXPECT_EQ(g_tracepoints_attached, 0u);
	for (u32 refs : g_tracepoints_refs)
		EXPECT_EQ(refs, 0u);
}

class ControlTracepointsById : public ControlTracepoints, public ::testing::WithParamInterface<u32> {};

TEST_P(ControlTracepointsById, EnablingAnIdAttachesItsProbeAlone)
{
	const u32 id = GetParam();
	const char* name = TRACEPOINT_OF[id];
	EXPECT_EQ(enable(fa, id), 0);
	// Ids 4 and 5 succeed without a probe, yet their bits are set like the others: enabling id 4
	// gives an attached mask of 0x10 while all_probes() stays 0.
	EXPECT_EQ(all_probes(), name ? 1 : 0);
	if (name) {
		EXPECT_EQ(sim::probes_on(name), 1);
	}
	EXPECT_EQ(g_tracepoints_attached, 1u << id);
	// The bit is the consumer's, not the tracepoint's: a has id 0, so this is 1 for each
	// tracepoint id.
	EXPECT_EQ(g_tracepoints_refs[id], 1u << a->id);
	EXPECT_EQ(a->tp_set, 1u << id);

	EXPECT_EQ(disable(fa, id), 0);
	EXPECT_EQ(all_probes(), 0);
	EXPECT_EQ(g_tracepoints_attached, 0u);
	EXPECT_EQ(g_tracepoints_refs[id], 0u);
	EXPECT_EQ(a->tp_set, 0u);
}

// Range leaves out its end, so the ids run from 0 to KMOD_PROG_ATTACHED_MAX - 1.
INSTANTIATE_TEST_SUITE_P(, ControlTracepointsById, ::testing::Range(u32(0), u32(KMOD_PROG_ATTACHED_MAX)));

TEST_F(ControlTracepoints, SharedTracepointStaysUntilItsLastHolderLeaves)
{
	ASSERT_EQ(enable(fa, SCHED_SWITCH), 0);
	ASSERT_EQ(enable(fb, SCHED_SWITCH), 0);
	EXPECT_EQ(sim::probes_on("sched_switch"), 1) << "registered once";
	EXPECT_EQ(g_tracepoints_refs[SCHED_SWITCH], 0b11u);
	// Planted by hand, since no probe fires in this test: without it the final zero would prove
	// nothing.
	set_hits(10);

	ASSERT_EQ(disable(fa, SCHED_SWITCH), 0);
	EXPECT_EQ(sim::probes_on("sched_switch"), 1);
	EXPECT_EQ(g_tracepoints_refs[SCHED_SWITCH], 0b10u);
	EXPECT_EQ(g_tracepoints_attached, 1u << SCHED_SWITCH);
	EXPECT_EQ(a->tp_set, 0u);
	EXPECT_EQ(b->tp_set, 1u << SCHED_SWITCH);
	EXPECT_NE(hits(), 0u);

	ASSERT_EQ(disable(fb, SCHED_SWITCH), 0);
	EXPECT_EQ(sim::probes_on("sched_switch"), 0);
	EXPECT_EQ(g_tracepoints_attached, 0u);
	EXPECT_EQ(g_tracepoints_refs[SCHED_SWITCH], 0u);
	EXPECT_EQ(hits(), 0u) << "nothing attached: the counts start again from 0";
}

TEST_F(ControlTracepoints, HitCountsStayWhileAnythingIsAttached)
{
	ASSERT_EQ(enable(fa, SYS_ENTER), 0);
	// This id has no probe, so once a lets go no probe is registered at all. The counts must
	// survive that, because the reset depends on the attached mask and not on the number of
	// probes.
	ASSERT_EQ(enable(fb, PAGE_FAULT_USER), 0);
	set_hits(5);
	ASSERT_EQ(disable(fa, SYS_ENTER), 0);
	EXPECT_EQ(hits(), 5u + 6 + 7 + 8) << "page_fault_user still counts as attached";
	ASSERT_EQ(disable(fb, PAGE_FAULT_USER), 0);
	EXPECT_EQ(hits(), 0u);
}

TEST_F(ControlTracepoints, RequestingTheHeldSetAgainChangesNoAttachment)
{
	// Bits 0, 1, 3, 6 and 8, all ids with a tracepoint, hence five probes.
	request(a, 0b1'0100'1011);
	const u32 attached = g_tracepoints_attached;
	ASSERT_EQ(all_probes(), 5);
	request(a, a->tp_set);
	EXPECT_EQ(all_probes(), 5) << "no probe registered twice";
	EXPECT_EQ(g_tracepoints_attached, attached);
	EXPECT_EQ(a->tp_set, 0b1'0100'1011u);
	request(a, 0);
}

TEST_F(ControlTracepoints, FailedRegistrationStopsAtTheFailingId)
{
	// Ids 0, 1, 3 and 6. With id 3 failing, 0 and 1 are attached and 6 is not reached.
	const u32 wanted = 1u << SYS_ENTER | 1u << SYS_EXIT | 1u << SCHED_SWITCH | 1u << SIGNAL_DELIVER;
	sim::fail_next_probe_registration("sched_switch");
	request(a, wanted);

	EXPECT_TRUE(logged(sim::LogLevel::error, "ovrix: can't attach the sched_switch tracepoint"));
	EXPECT_EQ(sim::probes_on("sys_enter"), 1);
	EXPECT_EQ(sim::probes_on("sys_exit"), 1);
	EXPECT_EQ(sim::probes_on("sched_switch"), 0);
	EXPECT_EQ(sim::probes_on("signal_deliver"), 0) << "ids above the failed one are not looked at";
	EXPECT_EQ(g_tracepoints_attached, 0b11u);
	EXPECT_EQ(g_tracepoints_refs[SCHED_SWITCH], 0u);
	// Bit 3 is in tp_set although its probe is missing, while the refs and the attached mask lack
	// it. tp_set therefore can't tell what is attached.
	EXPECT_EQ(a->tp_set, 0b1011u) << "the mask takes the bits up to the failed id";

	// The same mask must try again. Skipping an id because tp_set already has its bit would leave
	// sched_switch unattached for good.
	request(a, wanted);
	EXPECT_EQ(sim::probes_on("sched_switch"), 1) << "a later request attaches it";
	EXPECT_EQ(sim::probes_on("signal_deliver"), 1);
	EXPECT_EQ(a->tp_set, wanted);
	request(a, 0);
}

TEST_F(ControlTracepoints, ForceTpSetCountsTheIdsItProcessed)
{
	// The count includes the failing id, so it is that id plus one: sched_switch is id 3 and gives
	// 4. A failure at the last id gives 9, the same as full success.
	const struct {
		const char* failing;
		u32 count;
	} cases[] = {{nullptr, 9}, {"sys_enter", 1}, {"sched_switch", 4}, {"sched_process_exec", 9}};
	for (const auto& k : cases) {
		if (k.failing)
			sim::fail_next_probe_registration(k.failing);
		mutex_lock(&g_consumer_mutex);
		EXPECT_EQ(force_tp_set(a, 0x1ff), k.count) << (k.failing ? k.failing : "none");
		// Clearing goes through all nine ids, also those that the failed call never reached, and
		// leaves the next case a clean start.
		EXPECT_EQ(force_tp_set(a, 0), 9u);
		mutex_unlock(&g_consumer_mutex);
		EXPECT_EQ(all_probes(), 0);
	}
}

TEST_F(ControlTracepoints, EnableReportsSuccessEvenWhenAttachingFails)
{
	sim::fail_next_probe_registration("signal_deliver");
	// The ioctl's result doesn't tell the consumer about the failure; the log line does. Disabling
	// the id afterwards succeeds too, with no probe to remove.
	EXPECT_EQ(enable(fa, SIGNAL_DELIVER), 0);
	EXPECT_TRUE(logged(sim::LogLevel::error, "ovrix: can't attach the signal_deliver tracepoint"));
	EXPECT_EQ(sim::probes_on("signal_deliver"), 0);
	EXPECT_EQ(disable(fa, SIGNAL_DELIVER), 0);
}

TEST_F(ControlTracepoints, RemovedConsumerGivesUpEveryIdItHeld)
{
	request(a, 0x1ff);
	// The probe is already there for a, so b adds only its bit in the refs and the total stays 7.
	ASSERT_EQ(enable(fb, SCHED_SWITCH), 0);
	ASSERT_EQ(all_probes(), 7);

	close(fa);
	EXPECT_EQ(all_probes(), 1);
	EXPECT_EQ(sim::probes_on("sched_switch"), 1);
	EXPECT_EQ(g_tracepoints_attached, 1u << SCHED_SWITCH);
	EXPECT_EQ(g_tracepoints_refs[SCHED_SWITCH], 1u << b->id);
	for (u32 id = 0; id < KMOD_PROG_ATTACHED_MAX; ++id)
		if (id != SCHED_SWITCH) {
			EXPECT_EQ(g_tracepoints_refs[id], 0u) << id;
		}
	close(fb);
}

TEST_F(ControlTracepoints, RemovingAConsumerWithoutIdsRestartsTheHitCounts)
{
	set_hits(3);
	// a holds no id, so this close detaches nothing, but the counts must restart all the same
	// because the attached mask is empty.
	close(fa);
	EXPECT_EQ(hits(), 0u);
}

// Waiting for the kernel's grace periods takes the better part of a second
// in a VM, with every open and close waiting on the mutex: a close waits for
// probes only when some probe was unregistered since the last wait, and
// always for the registry's own unlink.
struct CloseWaitCase {
	// Also the source of the test's name, so it must stay unique after the name generator has
	// stripped it.
	const char* what;
	u32 a_holds, b_holds;
	// Waits during each close: 1 is the registry's unlink, 2 adds the one for detached probes.
	uint64_t a_close_waits, b_close_waits;
};

class ControlTracepointsCloseWaits : public ControlTracepoints,
				     public ::testing::WithParamInterface<CloseWaitCase> {};

TEST_P(ControlTracepointsCloseWaits, AGracePeriodOnlyForProbesThatWereDetached)
{
	const CloseWaitCase& k = GetParam();
	request(a, k.a_holds);
	request(b, k.b_holds);

	// Read after the requests, so that only waits made by the close itself are counted.
	uint64_t before = sim::grace_period_waits();
	close(fa);
	EXPECT_EQ(sim::grace_period_waits() - before, k.a_close_waits) << "a's close";
	before = sim::grace_period_waits();
	close(fb);
	EXPECT_EQ(sim::grace_period_waits() - before, k.b_close_waits) << "b's close";
	EXPECT_EQ(g_tracepoint_detach_failures, 0u);
	EXPECT_EQ(sim::log_matching("can't detach").size(), 0u);
}

constexpr u32 ENTER = 1u << SYS_ENTER, EXIT = 1u << SYS_EXIT, NO_PROBE = 1u << PAGE_FAULT_USER;

INSTANTIATE_TEST_SUITE_P(
	, ControlTracepointsCloseWaits,
	::testing::Values(CloseWaitCase{"nothing held", 0, 0, 1, 1},
			  CloseWaitCase{"only an id without a probe", NO_PROBE, NO_PROBE, 1, 1},
			  CloseWaitCase{"a probe of a's alone", EXIT, 0, 2, 1},
			  CloseWaitCase{"a probe both hold", EXIT, EXIT, 1, 2},
			  // a's probe goes while b's stays attached: the wait is
			  // owed until nothing is attached, and covers both.
			  CloseWaitCase{"a probe each", EXIT, ENTER, 1, 2}),
	[](const auto& info) {
		std::string name = info.param.what;
		// GoogleTest accepts only letters, digits and underscores in a parameter name: "a probe of
		// a's alone" becomes "aprobeofasalone".
		std::erase_if(name, [](char ch) { return ch == ' ' || ch == '\''; });
		return name;
	});

TEST_F(ControlTracepoints, AFailedDetachIsLoggedAndCounted)
{
	ASSERT_EQ(enable(fa, SYS_EXIT), 0);
	// The kernel finds a registration by its function and data pointer together, so both must
	// match what the module registered.
	void* probe = reinterpret_cast<void*>(&syscall_exit_probe);
	// Another user of the kernel's tracepoint code took the probe away.
	ASSERT_EQ(tracepoint_probe_unregister(g_tracepoint_handles[SYS_EXIT], probe, nullptr), 0);
	ASSERT_EQ(disable(fa, SYS_EXIT), 0);
	EXPECT_TRUE(logged(sim::LogLevel::error, "ovrix: can't detach the sys_exit tracepoint"));
	EXPECT_EQ(g_tracepoint_detach_failures, 1u);
	// The attached bit goes even though the unregistration failed.
	EXPECT_EQ(g_tracepoints_attached, 0u);
}

TEST_F(ControlTracepoints, EventsReachOnlyTheConsumersHoldingTheId)
{
	// Both consumers want the system call, so the tracepoint set is the only filter that differs
	// between them.
	for (file* f : {fa, fb})
		ASSERT_EQ(sim::ioctl(f, PPM_IOCTL_ENABLE_SYSCALL, NR_GETUID), 0);
	ASSERT_EQ(enable(fa, SYS_EXIT), 0);
	sim::set_current(sim::new_task(300, 300, "worker"));
	const uint64_t args[6] = {};
	sim::syscall(NR_GETUID, args, 1000);

	ring_info* ia = consumer_ring(a, 0)->info;
	ring_info* ib = consumer_ring(b, 0)->info;
	EXPECT_EQ(ia->events_seen, 1u);
	EXPECT_GT(ia->head, 0u);
	EXPECT_EQ(ib->events_seen, 0u);
	EXPECT_EQ(ib->head, 0u);
	// One firing of the probe, counted once and not per consumer.
	EXPECT_EQ(hits(), 1u);

	// b joins before a leaves, so the probe stays registered throughout. It is the cleared bit
	// that stops a's events, not a missing probe.
	ASSERT_EQ(enable(fb, SYS_EXIT), 0);
	ASSERT_EQ(disable(fa, SYS_EXIT), 0);
	sim::syscall(NR_GETUID, args, 1000);
	EXPECT_EQ(ia->events_seen, 1u) << "a stops receiving as soon as its bit is cleared";
	EXPECT_EQ(ib->events_seen, 1u);
	ASSERT_EQ(disable(fb, SYS_EXIT), 0);
}

// Consumers come and go on two threads while probes fire on the other CPUs:
// every registration, removal and grace period races with the event path.
class ConcurrencyControlTracepoints : public ControlTracepoints {};

TEST_F(ConcurrencyControlTracepoints, ConsumersComeAndGoWhileProbesFire)
{
	close(fa);
	close(fb);
	// Taken with no consumer open, the state the test also ends in, so any difference is memory
	// that the cycles failed to give back.
	const auto baseline = sim::memory_stats();
	std::atomic<bool> stop{false};
	std::atomic<uint64_t> calls{0};

	std::vector<std::thread> workload;
	for (unsigned cpu = 1; cpu < 4; ++cpu)
		workload.emplace_back([&, cpu] {
			sim::run_on_cpu(cpu);
			sim::set_current(sim::new_task(int32_t(1000 + cpu), int32_t(1000 + cpu), "worker"));
			const uint64_t args[6] = {};
			while (!stop.load(std::memory_order_relaxed)) {
				sim::syscall(NR_GETUID, args, 0);
				calls.fetch_add(1, std::memory_order_relaxed);
			}
			sim::set_current(nullptr);
		});

	std::atomic<int> failures{0};
	auto cycle = [&](int32_t pid, unsigned tp) {
		task_struct* t = sim::new_task(pid, pid, "consumer");
		sim::set_current(t);
		for (int round = 0; round < 200; ++round) {
			file* f[4] = {};
			for (unsigned cpu = 0; cpu < 4; ++cpu)
				if (sim::open_device("ovrix" + std::to_string(cpu), &f[cpu]) != 0)
					failures.fetch_add(1);
			// The system call is enabled through a different device each round, the tracepoints
			// through the first two. In the second thread tp is SYS_EXIT itself, so that id is
			// enabled twice.
			if (sim::ioctl(f[round % 4], PPM_IOCTL_ENABLE_SYSCALL, NR_GETUID) != 0 ||
			    sim::ioctl(f[0], PPM_IOCTL_ENABLE_TP, tp) != 0 || sim::ioctl(f[1], PPM_IOCTL_ENABLE_TP, SYS_EXIT) != 0)
				failures.fetch_add(1);
			// Odd rounds give the id up by ioctl; even rounds leave it to the closes, so both ways
			// of detaching race with the probes.
			if (round % 2)
				sim::ioctl(f[2], PPM_IOCTL_DISABLE_TP, tp);
			for (file* x : f)
				if (x && sim::close_file(x) != 0)
					failures.fetch_add(1);
		}
		sim::set_current(nullptr);
	};
	// SYS_EXIT is shared by both threads, while SYS_ENTER belongs to the first alone and comes and
	// goes with it.
	std::thread first(cycle, 100, SYS_ENTER);
	std::thread second(cycle, 200, SYS_EXIT);
	// The consumers finish before the workload is told to stop, so that system calls keep running
	// during the opens and closes.
	first.join();
	second.join();
	stop = true;
	for (auto& t : workload)
		t.join();

	EXPECT_EQ(failures.load(), 0);
	// Without any calls the race would not have been exercised and the other checks would pass for
	// nothing.
	EXPECT_GT(calls.load(), 0u);
	EXPECT_EQ(all_probes(), 0);
	EXPECT_EQ(g_tracepoints_attached, 0u);
	size_t left = 0;
	rcu_read_lock();
	for_each_consumer(c)
	{
		(void)c;
		++left;
	}
	rcu_read_unlock();
	EXPECT_EQ(left, 0u);
	const auto now = sim::memory_stats();
	EXPECT_EQ(now.vmalloc_areas, baseline.vmalloc_areas);
	EXPECT_EQ(now.pages, baseline.pages);
	EXPECT_EQ(now.percpu_areas, baseline.percpu_areas);
}

} // namespace
