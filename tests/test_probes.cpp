// The tracepoint probes: which hits become which events, for every
// registered consumer, and which hits are skipped.
#include <gtest/gtest.h>

#include "capture/probes.h"
#include "capture/settings.h"
#include "control/host.h"
#include "consumer_fixture.h"
#include "ovrix/event_ids.h"
#include "schema/syscall_table.h"

namespace {

// These are the numbers of the generic Linux table that arm64 uses, not those of x86-64, so a
// number such as 0 names a different call there.
constexpr int32_t NR_CHDIR = 49;
constexpr int32_t NR_OPENAT = 56;
constexpr int32_t NR_READ = 63;
constexpr int32_t NR_GETUID = 174;
constexpr int32_t NR_RECVMMSG = 243;
constexpr int32_t NR_CLONE = 220;
constexpr int32_t NR_EXECVE = 221;

// Sums the per-CPU counters, so a test needs no knowledge of which CPU a probe counted on.
uint64_t hits()
{
	uint64_t total = 0;
	for (unsigned cpu = 0; cpu < nr_cpu_ids(); ++cpu)
		total += g_n_tracepoint_hit[cpu].hits;
	return total;
}

// The module's compat_syscalls parameter as sysfs reads it.
std::string compat_syscalls_param()
{
	char page[PAGE_SIZE];
	int n = get_compat_syscalls(page, nullptr);
	return n > 0 ? std::string(page, size_t(n)) : std::string("(getter returned ") + std::to_string(n) + ")";
}

class ProbeTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		sim::boot({2, 2});
		for (auto& h : g_n_tracepoint_hit)
			h = {};
		for (auto* t : {&a, &b}) {
			*t = std::make_unique<TestConsumer>();
			(*t)->enable_all_tps();
			(*t)->enable_all_syscalls();
			(*t)->register_();
		}
		task = sim::new_task(4242, 4242, "worker");
		sim::set_current(task);
	}
	void TearDown() override
	{
		b.reset();
		a.reset();
		sim::set_current(nullptr);
	}

	void syscall_exit(int32_t nr, int64_t ret, const uint64_t (&args)[6] = {})
	{
		// The result goes in twice, in the registers and as the probe's own argument, and both
		// have to agree. Without args the six argument registers are zero.
		regs = sim::syscall_exit_regs(nr, args, ret);
		syscall_exit_probe(nullptr, &regs, long(ret));
	}

	std::vector<uint16_t> types(TestConsumer& t)
	{
		// Reading takes the events out of the ring, so a second call returns just what was
		// recorded in between.
		std::vector<uint16_t> out;
		for (auto& e : t.read(0))
			out.push_back(e.type);
		return out;
	}

	std::unique_ptr<TestConsumer> a, b;
	task_struct* task = nullptr;
	pt_regs regs;
};

TEST_F(ProbeTest, ExitOfARoutedCallReachesEveryConsumer)
{
	syscall_exit(NR_GETUID, 1000);
	for (auto* t : {a.get(), b.get()}) {
		auto events = t->read(0);
		ASSERT_EQ(events.size(), 1u);
		EXPECT_EQ(events[0].type, PPME_GETUID_X);
		EXPECT_EQ(events[0].tid, 4242);
		EXPECT_EQ(as<uint32_t>(events[0].params[0]), 1000u);
	}
	// One run of the probe served two consumers, and the count is per run, not per delivery.
	EXPECT_EQ(hits(), 1u);
}

TEST_F(ProbeTest, CallWithoutItsOwnEventsBecomesTheGenericEvent)
{
	// Native number 0 has no events of its own; its code is 159.
	ASSERT_FALSE(g_syscall_table[0].flags & UF_USED);
	syscall_exit(0, 0);
	auto events = a->read(0);
	ASSERT_EQ(events.size(), 1u);
	EXPECT_EQ(events[0].type, PPME_SYSCALL_X);
	EXPECT_EQ(as<uint16_t>(events[0].params[0]), 159);
	EXPECT_EQ(as<uint16_t>(events[0].params[1]), 0);
}

TEST_F(ProbeTest, EnterEventsOnlyForCallsThatNeedThemAndTheConsumerSeesBothSides)
{
	const uint64_t args[6] = {uint64_t(-100)};
	pt_regs enter = sim::syscall_regs(NR_READ, args);
	syscall_enter_probe(nullptr, &enter, NR_READ);
	EXPECT_EQ(hits(), 0u) << "enter of read is skipped before anything is touched";
	EXPECT_EQ(a->info(0).events_seen, 0u);

	pt_regs open_enter = sim::syscall_regs(NR_OPENAT, args);
	syscall_enter_probe(nullptr, &open_enter, NR_OPENAT);
	// The exit gets the same arguments as the enter because its event repeats dirfd, as the
	// parameter after fd.
	syscall_exit(NR_OPENAT, 3, args);
	EXPECT_EQ(hits(), 2u);
	// Both events reach every consumer, filled by the openat fillers.
	EXPECT_EQ(a->info(0).events_seen, 2u);
	for (auto* t : {a.get(), b.get()}) {
		auto events = t->read(0);
		ASSERT_EQ(events.size(), 2u);
		EXPECT_EQ(events[0].type, PPME_OPENAT_2_E);
		EXPECT_EQ(as<int64_t>(events[0].params[0]), -100) << "dirfd";
		EXPECT_EQ(events[1].type, PPME_OPENAT_2_X);
		EXPECT_EQ(as<int64_t>(events[1].params[0]), 3) << "fd";
		EXPECT_EQ(as<int64_t>(events[1].params[1]), -100) << "dirfd";
	}
	EXPECT_TRUE(sim::log_matching("corrupted filler").empty());
}

TEST_F(ProbeTest, CompatTasksAndNegativeNumbersProduceNothing)
{
	// With the flag set, both directions of a routed call return before the hit counter. It is
	// cleared again so that the -1 cases below are rejected for their number alone.
	task->compat = true;
	syscall_exit(NR_GETUID, 0);
	pt_regs enter = sim::syscall_regs(NR_OPENAT, {});
	syscall_enter_probe(nullptr, &enter, NR_OPENAT);
	task->compat = false;
	pt_regs bad = sim::syscall_exit_regs(-1, {}, 0);
	syscall_exit_probe(nullptr, &bad, 0);
	syscall_enter_probe(nullptr, &bad, -1);
	EXPECT_EQ(hits(), 0u);
	EXPECT_TRUE(types(*a).empty());
}

// A compat task's calls (an AArch32 program; on x86-64 also the ia32 and
// x32 calls, which the model's compat task stands for) reach no consumer and
// count as no hit: the exit probe counts them on their CPU, and the
// compat_syscalls parameter sums the CPUs. The enter probe counts nothing,
// so a call is counted once.
TEST_F(ProbeTest, CompatCallsAreCountedApartAndProduceNothing)
{
	EXPECT_EQ(compat_syscalls_param(), "0\n");
	task->compat = true;
	pt_regs enter = sim::syscall_regs(NR_OPENAT, {});
	syscall_enter_probe(nullptr, &enter, NR_OPENAT);
	syscall_exit(NR_OPENAT, 3);
	syscall_exit(NR_GETUID, 0);
	sim::run_on_cpu(1);
	syscall_exit(NR_READ, 0);
	syscall_exit(600, 0); // beyond the table: counted all the same
	pt_regs bad = sim::syscall_exit_regs(-1, {}, 0);
	syscall_exit_probe(nullptr, &bad, 0); // no call at all: not counted
	EXPECT_EQ(g_n_tracepoint_hit[0].compat_syscalls, 2u);
	EXPECT_EQ(g_n_tracepoint_hit[1].compat_syscalls, 2u);
	EXPECT_EQ(compat_syscalls_param(), "4\n");
	EXPECT_EQ(hits(), 0u);
	EXPECT_TRUE(types(*a).empty());
	EXPECT_TRUE(types(*b).empty());

	// The native calls of the same task after an exec of a 64-bit program.
	sim::run_on_cpu(0);
	task->compat = false;
	syscall_exit(NR_GETUID, 0);
	EXPECT_EQ(types(*a), std::vector<uint16_t>{PPME_GETUID_X});
	EXPECT_EQ(compat_syscalls_param(), "4\n");
	EXPECT_EQ(hits(), 1u);
}

TEST_F(ProbeTest, NumbersBeyondTheTableCountAHitAndNothingElse)
{
	// 600 is not negative, so unlike -1 it gets past the first check and is counted before the
	// table's bound stops it.
	pt_regs r = sim::syscall_exit_regs(600, {}, 0);
	syscall_exit_probe(nullptr, &r, 0);
	EXPECT_EQ(hits(), 1u);
	EXPECT_EQ(a->info(0).events_seen, 0u);
}

TEST_F(ProbeTest, ChildSideOfCloneAndSuccessfulExecAreLeftToTheSchedulerProbes)
{
	// A result of 0 from clone means the child is returning, and from execve that the new image is
	// running. Both are counted as hits first and skipped afterwards, hence 2 hits and no events.
	syscall_exit(NR_CLONE, 0);
	syscall_exit(NR_EXECVE, 0);
	EXPECT_EQ(a->info(0).events_seen, 0u);
	EXPECT_EQ(hits(), 2u);
	// A failed exec is recorded at its exit.
	syscall_exit(NR_EXECVE, -2);
	EXPECT_EQ(a->info(0).events_seen, 1u);
}

TEST_F(ProbeTest, MultiMessageCallGivesOneEventPerMessageTheCallReports)
{
	// The count is the call's own before any filler reads it, so the
	// consumer that wants the call gets one event per message, one for a
	// failed call or none sent, never more than 1024; the other consumer,
	// which does not want it, gets none and the loop still ends there.
	b->c->syscall_set[NR_RECVMMSG / 64] &= ~(1ull << (NR_RECVMMSG % 64));
	// A result of 3 gives three events, 0 and -11 give one each, and 5000 is held to 1024.
	struct Case {
		int64_t ret;
		uint64_t events;
	} const cases[] = {{3, 3}, {1, 1}, {0, 1}, {-11, 1}, {-(int64_t(1) << 40), 1}, {1024, 1024}, {5000, 1024}};
	// events_seen is a running total, so each row compares the growth since the row before.
	uint64_t seen = 0;
	for (const auto& c : cases) {
		uint64_t hits_before = hits();
		syscall_exit(NR_RECVMMSG, c.ret);
		EXPECT_EQ(a->info(0).events_seen - seen, c.events) << "result " << c.ret;
		EXPECT_EQ(hits() - hits_before, 1u) << "result " << c.ret;
		seen = a->info(0).events_seen;
		// Drains the ring, so that the events of one row take no room from the next, which may
		// bring 1024.
		a->read(0);
	}
	EXPECT_EQ(b->info(0).events_seen, 0u);
}

TEST_F(ProbeTest, SchedulerAndSignalProbes)
{
	task_struct* next = sim::new_task(4343, 4343, "next");
	sched_switch_probe(nullptr, false, task, next);
	siginfo info;
	info.signo = 9;
	info.pid = 77;
	signal_deliver_probe(nullptr, 9, &info, nullptr);
	// The pointer value 1 is the kernel's mark for a signal it sent itself, not an address. The
	// filler must recognise it before any dereference and report sender 0.
	signal_deliver_probe(nullptr, 9, reinterpret_cast<void*>(1), nullptr);
	// An exit code of 3 is kept in wait-status form, 3 << 8 = 768. The event carries the raw 768
	// first and the decoded 3 second.
	task->exit_code = 3 << 8;
	syscall_procexit_probe(nullptr, task);
	auto events = a->read(0);
	ASSERT_EQ(events.size(), 4u);
	EXPECT_EQ(events[0].type, PPME_SWITCH_2_E);
	EXPECT_EQ(as<int64_t>(events[0].params[0]), 4343);
	EXPECT_EQ(events[1].type, PPME_SIGNALDELIVER_E);
	EXPECT_EQ(as<int64_t>(events[1].params[0]), 77);
	EXPECT_EQ(as<int64_t>(events[2].params[0]), 0) << "a signal without siginfo has no sender";
	EXPECT_EQ(events[3].type, PPME_PROCEXIT_2_E);
	EXPECT_EQ(as<int64_t>(events[3].params[0]), 768);
	EXPECT_EQ(as<int64_t>(events[3].params[1]), 3);
	EXPECT_EQ(hits(), 4u);
}

TEST_F(ProbeTest, KernelThreadsHaveNoLifecycleEventsButTheirSwitchesCount)
{
	task_struct* kt = sim::new_kthread(2, "kworker");
	sim::set_current(kt);
	syscall_procexit_probe(nullptr, kt);
	sched_proc_fork_probe(nullptr, kt, sim::new_kthread(3));
	sched_proc_exec_probe(nullptr, kt, 2, nullptr);
	EXPECT_EQ(a->info(0).events_seen, 0u);
	// The three lifecycle hits are counted although none of them becomes an event.
	EXPECT_EQ(hits(), 3u);
	sched_switch_probe(nullptr, true, kt, task);
	auto events = a->read(0);
	ASSERT_EQ(events.size(), 1u);
	EXPECT_EQ(events[0].type, PPME_SWITCH_2_E);
	EXPECT_EQ(as<uint32_t>(events[0].params[3]), 0u) << "a kernel thread has no memory";
}

TEST_F(ProbeTest, ConsumersAreOfferedEventsNewestFirst)
{
	// b registered after a: b's ring sees the event first. With a shared
	// timestamp, both get the same ts.
	syscall_exit(NR_GETUID, 1);
	auto ea = a->read(0), eb = b->read(0);
	ASSERT_EQ(ea.size(), 1u);
	ASSERT_EQ(eb.size(), 1u);
	EXPECT_EQ(ea[0].ts, eb[0].ts);
	// Registration puts a consumer at the head of the list, so the first node belongs to b.
	EXPECT_EQ(g_consumer_list.next, &b->c->node);
}

} // namespace
