// Device open and release: consumers come with the first open of a task and
// go with the close of their last ring; their ids, the registry's cap, the
// rings they build and every way building or releasing them fails.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "capture/registry.h"
#include "control/devices.h"
#include "control/host.h"
#include "control/tracepoints.h"
#include "device_files.h"
#include "platform/sim/sim.h"

namespace {

using namespace control_test;

// Buffer size that start() fills in when a test names none.
constexpr unsigned long D = 16384;

size_t count_lines(const std::string& needle) { return sim::log_matching(needle).size(); }

// Counts of the kinds of memory a consumer is built from. Two snapshots are equal only if all four
// match, so one comparison finds a leak of any kind.
struct Memory {
	uint64_t vmalloc_areas, vmap_views, pages, percpu_areas;
	bool operator==(const Memory&) const = default;
};
Memory memory()
{
	auto s = sim::memory_stats();
	return {s.vmalloc_areas, s.vmap_views, s.pages, s.percpu_areas};
}

// Walks the registry itself instead of trusting a counter. The walk is done under the RCU read
// lock, which keeps entries from being freed underneath it.
size_t registered()
{
	size_t n = 0;
	rcu_read_lock();
	for_each_consumer(c)
	{
		(void)c;
		++n;
	}
	rcu_read_unlock();
	return n;
}

// A model kernel of 4 CPUs with the module loaded (16 KiB buffers), and the
// device files a test opened, closed again at the end.
class ControlRegistry : public ::testing::Test, protected DeviceFiles {
protected:
	void SetUp() override { start(); }
	// Closing every file has to leave the registry empty, so a consumer that leaks fails whichever
	// test left it behind.
	void TearDown() override
	{
		close_all();
		EXPECT_EQ(registered(), 0u);
		EXPECT_EQ(sim::unload_module(), 0);
	}

	// Replaces the kernel and module with fresh ones; SetUp calls it with defaults, and a test may
	// call it again. `config` gives the possible and then the online CPUs, `params` the verbose,
	// max_consumers and buffer size settings as strings. An empty string leaves the module's
	// default, except for the buffer size.
	void start(sim::KernelConfig config = {}, sim::ModuleParams params = {})
	{
		close_all();
		if (sim::module_loaded()) {
			ASSERT_EQ(sim::unload_module(), 0);
		}
		sim::boot(config);
		if (params.g_buffer_bytes_dim.empty())
			params.g_buffer_bytes_dim = std::to_string(D);
		ASSERT_EQ(sim::load_module(params), 0);
		// Taken with the module loaded and no consumer yet, so a later equal snapshot means that
		// everything a consumer allocated was given back.
		baseline = memory();
		sim::clear_log();
	}

	// Uses one number for both the thread and the process, which makes a single-threaded process;
	// a further thread is made with sim::new_task directly.
	task_struct* task(int32_t pid) { return sim::new_task(pid, pid, "consumer"); }

	long ioctl(file* f, unsigned cmd, unsigned long arg = 0) { return sim::ioctl(f, cmd, arg); }

	Memory baseline{};
};

TEST_F(ControlRegistry, FirstOpenBuildsAConsumerWithARingForEachOnlineCpu)
{
	// Four possible CPUs with three online: CPU 3 has a slot in the ring set but must get no ring.
	start({4, 3});
	task_struct* a = task(100);
	// Opens CPU 1, not 0, so the loop below can tell a ring that was built from the one that was
	// opened.
	open_as(a, 1);

	consumer* c = find_consumer(a);
	ASSERT_NE(c, nullptr);
	EXPECT_EQ(registered(), 1u);
	EXPECT_EQ(c->id, 0u);
	EXPECT_EQ(c->owner, a);
	// -1 means that no CPU has been noted as lacking a ring.
	EXPECT_EQ(c->missing_ring_cpu, -1);
	EXPECT_EQ(c->buffer_bytes_dim, D);
	EXPECT_EQ(c->tp_set, 0u);
	EXPECT_EQ(c->snaplen, 80u);
	EXPECT_EQ(c->statsd_port, 8125);
	EXPECT_EQ(c->sampling_ratio, 1u);
	EXPECT_EQ(c->keep_window_ns, 0u);

	// Comparing D bytes covers the whole ring, as the second half of the view is the same pages
	// again.
	const std::vector<uint8_t> zeros(D, 0);
	for (unsigned cpu = 0; cpu < 3; ++cpu) {
		cpu_ring* r = consumer_ring(c, cpu);
		EXPECT_TRUE(r->ring_ready) << cpu;
		ASSERT_NE(r->buffer, nullptr);
		ASSERT_NE(r->info, nullptr);
		EXPECT_NE(r->str_storage, nullptr);
		EXPECT_EQ(memcmp(r->buffer, zeros.data(), zeros.size()), 0) << "buffer of CPU " << cpu << " is zeroed";
		// All online CPUs get a ring at the first open, yet only the device that was opened counts
		// as open.
		EXPECT_EQ(r->open, cpu == 1) << cpu;
		EXPECT_EQ(atomic_read(&r->writer_count), 0);
		EXPECT_TRUE(logged(sim::LogLevel::info, "ovrix: initializing ring buffer for CPU " + std::to_string(cpu)));
	}
	cpu_ring* offline = consumer_ring(c, 3);
	EXPECT_FALSE(offline->ring_ready);
	EXPECT_EQ(offline->info, nullptr);
	EXPECT_EQ(offline->buffer, nullptr);
	EXPECT_EQ(offline->str_storage, nullptr);

	EXPECT_TRUE(logged(sim::LogLevel::info, "ovrix: adding new consumer " + ptr(a)));
	EXPECT_EQ(count_lines("ovrix: CPU buffer initialized, size=16384"), 3u);
	EXPECT_EQ(count_lines("ovrix: initializing ring buffer for CPU 3"), 0u);
}

TEST_F(ControlRegistry, AnotherOpenJoinsTheConsumerAndResetsItsSettings)
{
	task_struct* a = task(100);
	file* f0 = open_as(a, 0);
	consumer* c = find_consumer(a);
	ASSERT_NE(c, nullptr);
	// Each setting is moved off its default first, otherwise a reset that did nothing would go
	// unnoticed.
	ASSERT_EQ(ioctl(f0, PPM_IOCTL_SET_SNAPLEN, 200), 0);
	ASSERT_EQ(ioctl(f0, PPM_IOCTL_ENABLE_SYSCALL, 5), 0);
	ASSERT_EQ(ioctl(f0, PPM_IOCTL_ENABLE_DROPPING_MODE, 4), 0);
	ASSERT_EQ(ioctl(f0, PPM_IOCTL_SET_STATSD_PORT, 9000), 0);
	ASSERT_EQ(ioctl(f0, PPM_IOCTL_ENABLE_TP, PAGE_FAULT_USER), 0);
	ASSERT_EQ(ioctl(f0, PPM_IOCTL_ENABLE_DROP_FAILED), 0);
	c->missing_ring_cpu = 2;
	// The ring of CPU 1 already exists though its device is not open, so it can be given leftovers
	// that the open has to clear.
	ring_info* info1 = consumer_ring(c, 1)->info;
	info1->head = 40;
	info1->events_seen = 9;
	info1->context_switches = 3;

	open_as(a, 1);
	EXPECT_EQ(find_consumer(a), c);
	EXPECT_EQ(registered(), 1u);
	EXPECT_EQ(c->snaplen, 80u);
	EXPECT_EQ(c->syscall_set[0], 0u);
	EXPECT_EQ(c->dropping_mode, 0u);
	EXPECT_EQ(c->sampling_ratio, 1u);
	EXPECT_EQ(c->keep_window_ns, 0u);
	EXPECT_EQ(c->statsd_port, 8125);
	EXPECT_FALSE(c->drop_failed_calls);
	EXPECT_EQ(c->tp_set, 1u << PAGE_FAULT_USER) << "the tracepoint set survives an open";
	EXPECT_EQ(c->missing_ring_cpu, 2) << "and so does the missing ring's CPU";
	EXPECT_EQ(info1->head, 0u);
	EXPECT_EQ(info1->events_seen, 0u);
	EXPECT_EQ(info1->context_switches, 0u);
	EXPECT_TRUE(consumer_ring(c, 0)->open);
	EXPECT_TRUE(consumer_ring(c, 1)->open);
}

TEST_F(ControlRegistry, OpeningACpuTwiceIsRefusedAndLeavesTheRingAlone)
{
	task_struct* a = task(100);
	open_as(a, 0);
	consumer* c = find_consumer(a);
	ring_info* info = consumer_ring(c, 0)->info;
	// An accepted open would set both of these back, to 0 and 80. Keeping 7 and 300 shows that the
	// check for a ring already open comes before any reset.
	info->events_seen = 7;
	c->snaplen = 300;

	EXPECT_EQ(open(a, 0), -EBUSY);
	EXPECT_TRUE(logged(sim::LogLevel::error,
			   "ovrix: invalid operation: attempting to open device 0 multiple times for consumer " + ptr(a)));
	EXPECT_TRUE(consumer_ring(c, 0)->open);
	EXPECT_EQ(info->events_seen, 7u);
	EXPECT_EQ(c->snaplen, 300u) << "a refused open changes no setting";
	// The refused open added no file; only the first one is left to close.
	EXPECT_EQ(files.size(), 1u);
}

TEST_F(ControlRegistry, TheConsumerGoesWithItsLastRing)
{
	task_struct* a = task(100);
	file* f0 = open_as(a, 0);
	file* f1 = open_as(a, 1);
	ASSERT_EQ(ioctl(f0, PPM_IOCTL_ENABLE_TP, SCHED_SWITCH), 0);
	ASSERT_EQ(sim::probes_on("sched_switch"), 1);

	// Ring 1 is still open, so the consumer and its hold on the tracepoint stay.
	EXPECT_EQ(close(f0), 0);
	EXPECT_NE(find_consumer(a), nullptr);
	EXPECT_EQ(count_lines("deallocating consumer"), 0u);
	EXPECT_EQ(sim::probes_on("sched_switch"), 1);

	EXPECT_EQ(close(f1), 0);
	EXPECT_EQ(find_consumer(a), nullptr);
	EXPECT_TRUE(logged(sim::LogLevel::info, "ovrix: deallocating consumer " + ptr(a)));
	EXPECT_EQ(sim::probes_on("sched_switch"), 0) << "its tracepoints are given up";
	EXPECT_EQ(g_tracepoints_attached, 0u);
	// From here on the consumer's memory is gone, so the test looks at counts and no longer at a
	// consumer pointer.
	EXPECT_EQ(memory(), baseline) << "rings, ring set and record are freed";
}

TEST_F(ControlRegistry, ThreadsOfOneProcessAreSeparateConsumers)
{
	task_struct* leader = task(100);
	// Thread 101 in process 100: the same process as the leader, but a task of its own.
	task_struct* thread = sim::new_task(101, 100, "consumer");
	sim::add_thread(leader, thread);
	open_as(leader, 0);
	// Opens CPU 0 a second time without -EBUSY, because the limit of one open per CPU holds within
	// one consumer.
	open_as(thread, 0);

	consumer* a = find_consumer(leader);
	consumer* b = find_consumer(thread);
	ASSERT_NE(a, nullptr);
	ASSERT_NE(b, nullptr);
	EXPECT_NE(a, b);
	EXPECT_EQ(a->id, 0u);
	EXPECT_EQ(b->id, 1u);
	EXPECT_EQ(registered(), 2u);
}

TEST_F(ControlRegistry, ReleaseActsForTheTaskThatOpenedTheFile)
{
	task_struct* a = task(100);
	task_struct* b = task(200);
	file* f = open_as(a, 0);
	// The test closes the file by hand, so it must not be closed again at the end.
	std::erase(files, f);
	sim::get_file(f); // the descriptor is passed on to b

	// One of two references goes, so no release runs yet and the consumer stays.
	EXPECT_EQ(sim::close_file(f), 0); // a closes its descriptor
	EXPECT_NE(find_consumer(a), nullptr);
	// The last close now happens in another task. The release has to go by the opener stored in
	// the file; going by the current task would find no consumer for b and leave a's behind.
	sim::set_current(b);
	EXPECT_EQ(sim::close_file(f), 0); // the release runs in b
	EXPECT_EQ(find_consumer(a), nullptr);
	EXPECT_EQ(find_consumer(b), nullptr);
	EXPECT_TRUE(logged(sim::LogLevel::info, "ovrix: deallocating consumer " + ptr(a)));
}

// The opener's files outlive it (a fork, a passed descriptor, a thread that
// exits): the consumer keeps the opener's task_struct, so no task made
// afterwards can be taken for the dead opener.
TEST_F(ControlRegistry, ANewTaskIsNeverTakenForAnExitedOpener)
{
	task_struct* opener = task(100);
	file* f = open_as(opener, 0); // inherited by a child, which keeps it open
	// The single reference is the consumer's own, and it is what keeps the task_struct after the
	// task is removed.
	EXPECT_EQ(sim::task_references(opener), 1);
	sim::remove_task(opener); // the opener exits and is reaped

	// Consumers are found by the opener's address. Were that address given out again, the new task
	// would find the old consumer and its open of CPU 0 would fail with -EBUSY.
	task_struct* next = task(300);
	EXPECT_NE(next, opener) << "the exited opener's address went to a new task";
	EXPECT_EQ(open(next, 0), 0) << "a new task gets a consumer of its own";
	EXPECT_EQ(registered(), 2u);
	EXPECT_NE(find_consumer(next), find_consumer(opener));

	EXPECT_EQ(close(f), 0); // the child closes it: the consumer goes
	EXPECT_EQ(find_consumer(opener), nullptr);
	EXPECT_EQ(sim::task_references(opener), 0);
	// The model does hand a freed address to the next task, which shows that the check on `next`
	// above could really have failed.
	EXPECT_EQ(task(400), opener) << "once the consumer let go, the address is free again";
}

// The registry holds at most max_consumers consumers, and never more than
// the 32 that have a bit of their own in the tracepoint reference sets.
struct CapCase {
	// Passed to the module as text; the empty string leaves the default, which admits 5.
	const char* max_consumers;
	unsigned admitted;
};

class ControlRegistryCap : public ControlRegistry, public ::testing::WithParamInterface<CapCase> {};

TEST_P(ControlRegistryCap, RefusesNewConsumersBeyondTheCap)
{
	start({}, {"", GetParam().max_consumers, ""});
	const unsigned admitted = GetParam().admitted;
	std::vector<task_struct*> tasks;
	// One bit for each id seen so far: id 3 sets the value 8, and meeting that bit again means two
	// live consumers share an id.
	uint64_t ids = 0;
	for (unsigned i = 0; i < admitted; ++i) {
		tasks.push_back(task(int32_t(100 + i)));
		ASSERT_EQ(open(tasks.back(), 0), 0) << "consumer " << i;
		consumer* c = find_consumer(tasks.back());
		// Stops the test on an id without a bit in the 32-bit reference sets, before the id is
		// used as a shift count.
		ASSERT_LT(c->id, 32u);
		EXPECT_FALSE((ids >> c->id) & 1) << "id " << c->id << " given twice";
		ids |= uint64_t(1) << c->id;
	}
	// The admitted consumers each logged a line about being added; without this the count of 0
	// below could not hold.
	sim::clear_log();

	task_struct* late = task(999);
	EXPECT_EQ(open(late, 0), -EBUSY);
	EXPECT_TRUE(logged(sim::LogLevel::error, "ovrix: maximum number of consumers reached"));
	EXPECT_EQ(count_lines("adding new consumer"), 0u);
	EXPECT_EQ(find_consumer(late), nullptr);
	EXPECT_EQ(registered(), admitted);

	// The cap counts consumers, not opens. An existing consumer must be found before the cap is
	// applied, or a full registry would lock its own members out.
	EXPECT_EQ(open(tasks.front(), 1), 0) << "a task with a consumer still opens more CPUs";
}

// 40 still admits 32, since the tracepoint reference sets have no bit for a 33rd consumer.
INSTANTIATE_TEST_SUITE_P(, ControlRegistryCap,
			 ::testing::Values(CapCase{"", 5}, CapCase{"1", 1}, CapCase{"32", 32}, CapCase{"40", 32}));

TEST_F(ControlRegistry, NoConsumerAtAllWhenMaxConsumersIsZero)
{
	// Zero is taken literally: it means neither the default nor no limit.
	start({}, {"", "0", ""});
	EXPECT_EQ(open(task(100), 0), -EBUSY);
	EXPECT_TRUE(logged(sim::LogLevel::error, "ovrix: maximum number of consumers reached"));
}

TEST_F(ControlRegistry, NewConsumerTakesTheLowestIdNotInUse)
{
	task_struct* a = task(100);
	task_struct* b = task(200);
	task_struct* c = task(300);
	task_struct* d = task(400);
	file* fa = open_as(a, 0);
	file* fb = open_as(b, 0);
	ASSERT_EQ(find_consumer(a)->id, 0u);
	ASSERT_EQ(find_consumer(b)->id, 1u);

	// Leaves id 1 in use and 0 free. The next consumer takes 0, the one after it 2, and once b is
	// gone its 1 is given out again.
	close(fa);
	open_as(c, 0);
	EXPECT_EQ(find_consumer(c)->id, 0u) << "not 1, the number registered, which b still has";
	open_as(d, 0);
	EXPECT_EQ(find_consumer(d)->id, 2u);

	close(fb);
	open_as(a, 0);
	EXPECT_EQ(find_consumer(a)->id, 1u);
}

TEST_F(ControlRegistry, ConsumersWithLiveIdsKeepATracepointForEachOther)
{
	task_struct* a = task(100);
	task_struct* b = task(200);
	task_struct* c = task(300);
	file* fa = open_as(a, 0);
	file* fb = open_as(b, 0);
	// Closing a and opening c brings the registry back to two consumers with c on the freed id 0.
	// An id taken from the number registered would be 1, the same bit as b's.
	close(fa);
	file* fc = open_as(c, 0);
	consumer* cb = find_consumer(b);
	consumer* cc = find_consumer(c);
	ASSERT_EQ(cb->id, 1u);
	ASSERT_EQ(cc->id, 0u);

	ASSERT_EQ(ioctl(fb, PPM_IOCTL_ENABLE_TP, SCHED_SWITCH), 0);
	ASSERT_EQ(ioctl(fc, PPM_IOCTL_ENABLE_TP, SCHED_SWITCH), 0);
	// Two holders share one attached probe; the set has a bit for each id, 0b11 for ids 0 and 1.
	EXPECT_EQ(sim::probes_on("sched_switch"), 1);
	EXPECT_EQ(g_tracepoints_refs[SCHED_SWITCH], 0b11u);

	ASSERT_EQ(ioctl(fc, PPM_IOCTL_DISABLE_TP, SCHED_SWITCH), 0);
	EXPECT_EQ(sim::probes_on("sched_switch"), 1) << "b still holds it";
	EXPECT_EQ(g_tracepoints_refs[SCHED_SWITCH], 0b10u);
	EXPECT_TRUE(g_tracepoints_attached & (1u << SCHED_SWITCH));
	EXPECT_EQ(cb->tp_set, 1u << SCHED_SWITCH);
	EXPECT_EQ(cc->tp_set, 0u);

	// The last bit goes, and only now is the probe taken off.
	ASSERT_EQ(ioctl(fb, PPM_IOCTL_DISABLE_TP, SCHED_SWITCH), 0);
	EXPECT_EQ(sim::probes_on("sched_switch"), 0);
	EXPECT_EQ(g_tracepoints_refs[SCHED_SWITCH], 0u);
}

TEST_F(ControlRegistry, FailedCreationLeavesTheProbesOfOthersAttached)
{
	task_struct* a = task(100);
	task_struct* b = task(200);
	file* fa = open_as(a, 0);
	file* fb = open_as(b, 0);
	// Frees id 0, which the consumer that fails below would take, while b holds the tracepoint
	// with bit 1.
	close(fa);
	ASSERT_EQ(ioctl(fb, PPM_IOCTL_ENABLE_TP, SCHED_SWITCH), 0);
	const uint32_t refs = g_tracepoints_refs[SCHED_SWITCH];

	// The new consumer gives up its (empty) tracepoint set as it is dropped.
	sim::fail_allocation(sim::Alloc::vmalloc, 3);
	// The third vmalloc is the ring_info of CPU 0, after the record and that CPU's buffer, so the
	// consumer already has an id and a ring set when it is dropped.
	EXPECT_EQ(open(task(300), 0), -ENOMEM);
	EXPECT_EQ(sim::probes_on("sched_switch"), 1);
	EXPECT_EQ(g_tracepoints_refs[SCHED_SWITCH], refs);
}

// The open of a CPU that had no ring when the consumer was created.
TEST_F(ControlRegistry, FirstOpenOfACpuWithoutRingLeavesNoConsumerBehind)
{
	// With room for only one consumer, a leftover of the failed open would make b's open below
	// fail with -EBUSY.
	start({4, 3}, {"", "1", ""});
	task_struct* a = task(100);
	task_struct* b = task(200);

	// The consumer is created with rings for CPUs 0 to 2 before the open finds none for CPU 3. No
	// ring is open then, so it has to be removed again at once.
	EXPECT_EQ(open(a, 3), -ENODEV);
	EXPECT_EQ(find_consumer(a), nullptr);
	EXPECT_EQ(registered(), 0u);
	EXPECT_TRUE(logged(sim::LogLevel::info, "ovrix: deallocating consumer " + ptr(a)));
	EXPECT_EQ(memory(), baseline);

	file* fb = open_as(b, 0);
	EXPECT_NE(fb, nullptr) << "the only slot is free again";
	close(fb);

	sim::clear_log();
	open_as(a, 0);
	EXPECT_TRUE(logged(sim::LogLevel::info, "ovrix: adding new consumer " + ptr(a)))
		<< "a later open of the task creates a fresh consumer";
	EXPECT_EQ(find_consumer(a)->id, 0u);
}

TEST_F(ControlRegistry, CpuThatCameOnlineLaterHasNoRingInAnOlderConsumer)
{
	start({4, 3});
	task_struct* a = task(100);
	file* f0 = open_as(a, 0);
	consumer* c = find_consumer(a);
	// The CPU comes online after the consumer's rings were built, and a consumer's ring set does
	// not grow later.
	sim::set_cpu_online(3, true);
	sim::clear_log();

	// The same error as for a first open, but here ring 0 is open, so the failure must not take
	// the consumer with it.
	EXPECT_EQ(open(a, 3), -ENODEV);
	EXPECT_EQ(find_consumer(a), c) << "it keeps its open ring";
	EXPECT_EQ(sim::log().size(), 0u) << "no message";

	close(f0);
	task_struct* b = task(200);
	open_as(b, 3);
	EXPECT_TRUE(consumer_ring(find_consumer(b), 3)->ring_ready) << "a consumer created afterwards has a ring for it";
}

// Every allocation of a consumer's creation fails once: the open reports
// -ENOMEM with the allocation's message, and nothing of the consumer stays.
struct AllocFailure {
	sim::Alloc kind;
	// Counted from the call to fail_allocation. The record is vmalloc 1 and each CPU adds two, so
	// 6 is the buffer of CPU 2 (1 + 2 * 2 + 1) and 9 the ring_info of CPU 3 (1 + 3 * 2 + 2).
	int nth;
	const char* message;
	// Also the number of rings finished before the failure, as they are built from CPU 0 upwards.
	int failed_cpu; // -1: before any ring
};

class ControlRegistryAllocation : public ControlRegistry, public ::testing::WithParamInterface<AllocFailure> {};

TEST_P(ControlRegistryAllocation, FailedCreationFreesEverythingItBuilt)
{
	const AllocFailure& p = GetParam();
	// A consumer that already exists makes the check two-sided: the cleanup must free all that the
	// new one built and nothing that belongs to another.
	task_struct* other = task(50);
	open_as(other, 0);
	const Memory with_other = memory();
	sim::clear_log();

	task_struct* a = task(100);
	sim::fail_allocation(p.kind, p.nth);
	EXPECT_EQ(open(a, 0), -ENOMEM);
	EXPECT_TRUE(logged(sim::LogLevel::error, p.message));
	EXPECT_EQ(find_consumer(a), nullptr);
	EXPECT_EQ(registered(), 1u);
	EXPECT_EQ(memory(), with_other);
	// A failure before any ring ends without the deallocating line; a later one goes through the
	// ordinary removal, which logs it.
	if (p.failed_cpu >= 0) {
		EXPECT_TRUE(logged(sim::LogLevel::error,
				   "ovrix: can't initialize the ring buffer for CPU " + std::to_string(p.failed_cpu)));
		EXPECT_TRUE(logged(sim::LogLevel::info, "ovrix: deallocating consumer " + ptr(a)));
		// A failure at CPU 2 leaves two of these lines, from CPUs 0 and 1.
		EXPECT_EQ(count_lines("ovrix: CPU buffer initialized"), size_t(p.failed_cpu));
	} else {
		EXPECT_EQ(count_lines("deallocating consumer"), 0u);
	}

	// The failure was set for one allocation only, so this open gets all its memory.
	EXPECT_EQ(open(a, 0), 0) << "nothing is left in the way of the next try";
}

// vmalloc order: the record, then per CPU its buffer and its ring_info;
// pages: one scratch page per CPU; vmap: the writer's view of each buffer.
INSTANTIATE_TEST_SUITE_P(
	, ControlRegistryAllocation,
	::testing::Values(AllocFailure{sim::Alloc::vmalloc, 1, "ovrix: can't allocate consumer", -1},
			  AllocFailure{sim::Alloc::percpu, 1, "ovrix: can't allocate the ring buffer array", -1},
			  AllocFailure{sim::Alloc::pages, 1, "ovrix: Error allocating the string storage", 0},
			  AllocFailure{sim::Alloc::pages, 3, "ovrix: Error allocating the string storage", 2},
			  AllocFailure{sim::Alloc::vmalloc, 6, "ovrix: Error allocating ring memory", 2},
			  AllocFailure{sim::Alloc::vmalloc, 7, "ovrix: Error allocating ring memory", 2},
			  AllocFailure{sim::Alloc::vmalloc, 9, "ovrix: Error allocating ring memory", 3},
			  AllocFailure{sim::Alloc::vmap, 1, "ovrix: Error allocating ring memory", 0},
			  AllocFailure{sim::Alloc::vmap, 3, "ovrix: Error allocating ring memory", 2}));

// Releases that find nothing to release. Neither happens through the
// device files alone; the test puts the consumer into that state.
TEST_F(ControlRegistry, ReleaseOfAFileWhoseOpenerHasNoConsumerIsRefused)
{
	task_struct* a = task(100);
	task_struct* stranger = task(200);
	file* f = open_as(a, 0);
	std::erase(files, f);
	file_set_private_data(f, stranger);

	// The close reports an error, yet the file is gone: a's ring stays marked open with no file
	// left that could release it.
	EXPECT_EQ(sim::close_file(f), -EBUSY);
	EXPECT_TRUE(logged(sim::LogLevel::error, "ovrix: release: unknown consumer " + ptr(stranger)));
	consumer* c = find_consumer(a);
	ASSERT_NE(c, nullptr) << "a's consumer is untouched";
	EXPECT_TRUE(consumer_ring(c, 0)->open);

	// Ends a's consumer by hand, or TearDown would still find it registered. The ring is marked
	// closed first because an open ring keeps its consumer, and the removal is done with the
	// registry's mutex held.
	mutex_lock(&g_consumer_mutex);
	consumer_ring(c, 0)->open = false;
	check_remove_consumer(c, true);
	mutex_unlock(&g_consumer_mutex);
}

TEST_F(ControlRegistry, ReleaseOfARingThatIsNotOpenIsRefused)
{
	task_struct* a = task(100);
	file* f0 = open_as(a, 0);
	file* f1 = open_as(a, 1);
	consumer* c = find_consumer(a);
	// Clears the flag behind the file's back, so the file's own close finds the ring already
	// closed.
	consumer_ring(c, 1)->open = false;

	EXPECT_EQ(close(f1), -EBUSY);
	EXPECT_TRUE(logged(sim::LogLevel::error, "ovrix: attempting to close unopened device 1 for consumer " + ptr(a)));
	EXPECT_EQ(find_consumer(a), c);
	// Ring 0 was the only one still marked open, so this close removes the consumer even though
	// the close of ring 1 was refused.
	EXPECT_EQ(close(f0), 0);
	EXPECT_EQ(find_consumer(a), nullptr);
}

// Which messages need `verbose`.
class ControlRegistryVerbose : public ControlRegistry, public ::testing::WithParamInterface<bool> {};

TEST_P(ControlRegistryVerbose, ConsumerAndRingMessages)
{
	const bool verbose_on = GetParam();
	start({}, {verbose_on ? "1" : "0", "", ""});
	task_struct* a = task(100);
	file* f0 = open_as(a, 0);
	EXPECT_TRUE(logged(sim::LogLevel::info, "ovrix: adding new consumer " + ptr(a)));
	// The lines about building rings come with either setting; those about opening and closing a
	// ring need verbose.
	EXPECT_EQ(count_lines("ovrix: initializing ring buffer for CPU"), 4u);
	EXPECT_EQ(count_lines("ovrix: CPU buffer initialized, size=16384"), 4u);
	EXPECT_EQ(logged(sim::LogLevel::info, "ovrix: opening ring 0, consumer " + ptr(a)), verbose_on);

	sim::clear_log();
	file* f1 = open_as(a, 1);
	consumer* c = find_consumer(a);
	ring_info* info = consumer_ring(c, 1)->info;
	// Treats the counters as an array that starts at events_seen, which relies on their lying next
	// to each other in ring_info.
	uint64_t* counters = &info->events_seen;
	// Done after the open, which zeroes the counters. Numbering them 1 to 15 in order makes two
	// swapped fields show in the closing line.
	for (int i = 0; i < RING_INFO_COUNTERS; ++i)
		counters[i] = uint64_t(i + 1);
	EXPECT_EQ(logged(sim::LogLevel::info, "ovrix: found already existent consumer " + ptr(a)), verbose_on);
	EXPECT_EQ(logged(sim::LogLevel::info, "ovrix: opening ring 1, consumer " + ptr(a)), verbose_on);
	// The total is checked too, so an extra line that verbose should have held back is caught.
	EXPECT_EQ(sim::log().size(), verbose_on ? 2u : 0u);

	sim::clear_log();
	// Ring 0 is still open, so this logs only the closing line and no removal.
	close(f1);
	EXPECT_EQ(logged(sim::LogLevel::info,
			 "ovrix: closing ring 1, consumer:" + ptr(a) +
				 " evt:1, dr_buf:2, dr_buf_clone_fork_x:3, dr_buf_execve_x:4, dr_buf_connect_e:5, "
				 "dr_buf_connect_x:6, dr_buf_open_e:7, dr_buf_open_x:8, dr_buf_dir_file_x:9, "
				 "dr_buf_other_x:10, dr_buf_close_exit:11, dr_buf_proc_exit:12, dr_pf:13, pr:14, cs:15"),
		  verbose_on);
	EXPECT_EQ(sim::log().size(), verbose_on ? 1u : 0u);

	sim::clear_log();
	// The last close: the deallocating line is expected with verbose on or off.
	close(f0);
	EXPECT_TRUE(logged(sim::LogLevel::info, "ovrix: deallocating consumer " + ptr(a)));
}

INSTANTIATE_TEST_SUITE_P(, ControlRegistryVerbose, ::testing::Bool(),
			 [](const auto& info) { return info.param ? "On" : "Off"; });

} // namespace
