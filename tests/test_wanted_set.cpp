// The registry's wanted set, which the probes test before anything else:
// always the union of the registered consumers' system call and tracepoint
// sets, as consumers change their sets, open and close; and a hit outside
// it is counted and recorded by nobody, one inside it reaches only the
// consumers whose own sets take it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture/probes.h"
#include "capture/registry.h"
#include "control/devices.h"
#include "ovrix/event_ids.h"
#include "platform/sim/sim.h"

namespace {

constexpr int32_t NR_GETUID = 174;
constexpr int32_t NR_GETPID = 172;
constexpr int32_t NR_READ = 63;

// Two consumer tasks on a model of 2 CPUs with the module loaded; each
// opens the devices of both CPUs when asked.
class WantedSet : public ::testing::Test {
protected:
	void SetUp() override
	{
		sim::boot({2, 2});
		ASSERT_EQ(sim::load_module({"", "", "16384"}), 0);
		for (unsigned k = 0; k < 2; ++k)
			owners[k] = sim::new_task(int32_t(100 + k), int32_t(100 + k), "consumer");
		worker = sim::new_task(4242, 4242, "worker");
	}
	void TearDown() override
	{
		for (unsigned k = 0; k < 2; ++k)
			close(k);
		EXPECT_EQ(sim::unload_module(), 0);
		sim::set_current(nullptr);
	}

	void open(unsigned k)
	{
		sim::set_current(owners[k]);
		for (unsigned cpu = 0; cpu < 2; ++cpu)
			ASSERT_EQ(sim::open_device("ovrix" + std::to_string(cpu), &dev[k][cpu]), 0);
	}
	void close(unsigned k)
	{
		sim::set_current(owners[k]);
		for (file*& f : dev[k])
			if (f) {
				sim::close_file(f);
				f = nullptr;
			}
	}
	long ioctl(unsigned k, unsigned cmd, unsigned long arg) { return sim::ioctl(dev[k][0], cmd, arg); }

	// The union the wanted set must equal, from the consumers themselves.
	void expect_union(const char* step)
	{
		wanted_set u = {};
		for_each_consumer(c)
		{
			for (u32 w = 0; w < SYSCALL_SET_WORDS; ++w)
				u.syscalls[w] |= c->syscall_set[w];
			u.tps |= c->tp_set;
		}
		for (u32 w = 0; w < SYSCALL_SET_WORDS; ++w)
			EXPECT_EQ(g_wanted.syscalls[w], u.syscalls[w]) << step << ", word " << w;
		EXPECT_EQ(g_wanted.tps, u.tps) << step;
	}

	// Events the ring of consumer k on CPU 0 has taken so far.
	uint64_t events(unsigned k)
	{
		consumer* c = find_consumer(owners[k]);
		return c ? consumer_ring(c, 0)->info->events_seen : 0;
	}

	void exit_hit(int32_t nr)
	{
		sim::set_current(worker);
		const uint64_t none[6] = {};
		pt_regs regs = sim::syscall_exit_regs(nr, none, 0);
		syscall_exit_probe(nullptr, &regs, 0);
	}

	task_struct* owners[2] = {};
	task_struct* worker = nullptr;
	file* dev[2][2] = {};
};

TEST_F(WantedSet, IsTheUnionOfTheConsumersSetsThroughTheirLives)
{
	struct Step {
		const char* what;
		int consumer;
		unsigned cmd; // 0: open, 1: close
		unsigned long arg;
	};
	const Step steps[] = {
		{"a opens", 0, 0, 0},
		{"a enables getuid", 0, PPM_IOCTL_ENABLE_SYSCALL, NR_GETUID},
		{"a enables sys_exit", 0, PPM_IOCTL_ENABLE_TP, SYS_EXIT},
		{"b opens", 1, 0, 0},
		{"b enables getpid", 1, PPM_IOCTL_ENABLE_SYSCALL, NR_GETPID},
		{"b enables getuid", 1, PPM_IOCTL_ENABLE_SYSCALL, NR_GETUID},
		{"b enables sched_switch", 1, PPM_IOCTL_ENABLE_TP, SCHED_SWITCH},
		{"a disables getuid, b still has it", 0, PPM_IOCTL_DISABLE_SYSCALL, NR_GETUID},
		{"b disables getuid", 1, PPM_IOCTL_DISABLE_SYSCALL, NR_GETUID},
		{"a disables sys_exit", 0, PPM_IOCTL_DISABLE_TP, SYS_EXIT},
		{"b closes", 1, 1, 0},
		{"a closes", 0, 1, 0},
	};
	for (const Step& s : steps) {
		if (s.cmd == 0)
			open(unsigned(s.consumer));
		else if (s.cmd == 1)
			close(unsigned(s.consumer));
		else
			ASSERT_EQ(ioctl(unsigned(s.consumer), s.cmd, s.arg), 0) << s.what;
		expect_union(s.what);
	}
	EXPECT_EQ(g_wanted.tps, 0u) << "nobody is left";
	for (u64 w : g_wanted.syscalls)
		EXPECT_EQ(w, 0u);
}

TEST_F(WantedSet, AReopenedConsumerWantsNoSystemCallAgain)
{
	open(0);
	ASSERT_EQ(ioctl(0, PPM_IOCTL_ENABLE_SYSCALL, NR_GETUID), 0);
	ASSERT_EQ(ioctl(0, PPM_IOCTL_ENABLE_TP, SYS_EXIT), 0);
	// One of its rings closed and opened again: the open resets its
	// system call set, which the wanted set follows.
	sim::set_current(owners[0]);
	sim::close_file(dev[0][1]);
	ASSERT_EQ(sim::open_device("ovrix1", &dev[0][1]), 0);
	expect_union("after the reopen");
	EXPECT_FALSE(syscall_wanted(SYS_EXIT, NR_GETUID));
}

TEST_F(WantedSet, HitsReachOnlyTheConsumersThatWantThemAndAreAllCounted)
{
	open(0);
	open(1);
	for (unsigned k = 0; k < 2; ++k)
		ASSERT_EQ(ioctl(k, PPM_IOCTL_ENABLE_TP, SYS_EXIT), 0);
	ASSERT_EQ(ioctl(0, PPM_IOCTL_ENABLE_SYSCALL, NR_GETUID), 0);
	ASSERT_EQ(ioctl(1, PPM_IOCTL_ENABLE_SYSCALL, NR_GETPID), 0);

	struct Case {
		int32_t nr;
		uint64_t a_events, b_events; // after the hit
	};
	const Case cases[] = {
		{NR_GETUID, 1, 0},
		{NR_READ, 1, 0}, // wanted by nobody
		{NR_GETPID, 1, 1},
		{NR_GETUID, 2, 1},
	};
	uint64_t hits_before = g_n_tracepoint_hit[0].hits;
	for (const Case& k : cases) {
		exit_hit(k.nr);
		EXPECT_EQ(events(0), k.a_events) << "after " << k.nr;
		EXPECT_EQ(events(1), k.b_events) << "after " << k.nr;
	}
	EXPECT_EQ(g_n_tracepoint_hit[0].hits - hits_before, 4u) << "a hit nobody wants is counted too";
}

} // namespace
