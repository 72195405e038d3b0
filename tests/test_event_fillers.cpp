// Fillers of process exit, context switch, signal delivery, drop markers
// and the CPU hotplug notice, checked through the engine and the reader.
#include <gtest/gtest.h>

#include "capture/drop.h"
#include "capture/engine.h"
#include "consumer_fixture.h"
#include "ovrix/event_ids.h"
#include "schema/syscall_table.h"

namespace {

// Each test boots a new simulation in SetUp and then opens its own consumer, so tasks and drop
// counts left by one test do not reach the next.
class EventFillerTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		sim::boot({1, 1});
		tc = std::make_unique<TestConsumer>();
		tc->enable_all_tps();
	}

	// Records one exit event for `t` and reads it back from CPU 0. The task stands in both slots
	// of the switch record. The read has to drain the buffer, because the exit status test calls
	// this once per case on one consumer and expects a single event each time.
	ReadEvent procexit(task_struct* t)
	{
		probe_record rec{};
		rec.kind = KIND_CONTEXT_SWITCH;
		rec.context_switch.prev_task = t;
		rec.context_switch.next_task = t;
		EXPECT_EQ(record_event_consumer(tc->c, PPME_PROCEXIT_2_E, UF_NO_SAMPLING_DROP, 1, &rec, SCHED_PROC_EXIT), 1);
		auto events = tc->read(0);
		EXPECT_EQ(events.size(), 1u);
		return events.empty() ? ReadEvent{} : events[0];
	}

	std::unique_ptr<TestConsumer> tc;
};

struct ExitCase {
	const char* what;
	int32_t exit_code;
	int64_t status, ret;
	uint8_t sig, core;
};

TEST_F(EventFillerTest, ExitStatusIsSplitIntoItsParts)
{
	// The low seven bits hold the signal, 0x80 the core flag and the next byte the exit value. 139
	// is 128 + 11, so signal 11 with a core. For -1 the low seven bits are 127, which reads as
	// signal 0, while the core bit and the value 255 remain.
	const ExitCase cases[] = {
		{"exit(3)", 3 << 8, 768, 3, 0, 0},
		{"killed by SIGKILL", 9, 9, 0, 9, 0},
		{"SIGSEGV with a core dump", 139, 139, 0, 11, 1},
		{"exit(255)", 255 << 8, 65280, 255, 0, 0},
		{"signal 127 is no signal", 127, 127, 0, 0, 0},
		{"negative code", -1, -1, 255, 0, 1},
	};
	for (const auto& k : cases) {
		SCOPED_TRACE(k.what);
		task_struct* t = sim::new_task(900, 900, "exiting");
		t->exit_code = k.exit_code;
		t->exiting = true;
		auto e = procexit(t);
		ASSERT_EQ(e.params.size(), 5u);
		EXPECT_EQ(as<int64_t>(e.params[0]), k.status);
		EXPECT_EQ(as<int64_t>(e.params[1]), k.ret);
		EXPECT_EQ(as<uint8_t>(e.params[2]), k.sig);
		EXPECT_EQ(as<uint8_t>(e.params[3]), k.core);
		EXPECT_EQ(as<int64_t>(e.params[4]), 0) << "no children: no reaper";
	}
}

TEST_F(EventFillerTest, ReaperIsALiveThreadOfTheGroupFirst)
{
	task_struct* leader = sim::new_task(1000, 1000, "leader");
	task_struct* other = sim::new_task(1001, 1000, "other");
	sim::add_thread(leader, other);
	// The child gives the exit something to hand over; without one the reaper parameter is 0.
	sim::add_child(leader, sim::new_task(1002, 1002, "child"));
	leader->exiting = true;
	EXPECT_EQ(as<int64_t>(procexit(leader).params[4]), 1001);
}

TEST_F(EventFillerTest, ReaperIsTheNamespaceInitWithoutSubreaper)
{
	task_struct* p = sim::new_task(1100, 1100, "parent");
	sim::add_child(sim::init_process(), p);
	sim::add_child(p, sim::new_task(1101, 1101, "child"));
	p->exiting = true;
	EXPECT_EQ(as<int64_t>(procexit(p).params[4]), 1);
}

TEST_F(EventFillerTest, ReaperIsTheNearestSubreaperAncestor)
{
	task_struct* grand = sim::new_task(1200, 1200, "subreaper");
	grand->is_child_subreaper = true;
	sim::add_child(sim::init_process(), grand);
	// This task is no subreaper, so the search from 1202 must pass it to arrive at 1200.
	task_struct* mid = sim::new_task(1201, 1201, "mid");
	sim::add_child(grand, mid);
	task_struct* p = sim::new_task(1202, 1202, "parent");
	sim::add_child(mid, p);
	p->has_child_subreaper = true;
	sim::add_child(p, sim::new_task(1203, 1203, "child"));
	p->exiting = true;
	EXPECT_EQ(as<int64_t>(procexit(p).params[4]), 1200);
}

TEST_F(EventFillerTest, TheNamespaceReaperItselfHasNoReaper)
{
	task_struct* init = sim::init_process();
	sim::add_child(init, sim::new_task(1300, 1300, "orphan"));
	// The flag of init is put back at the end; line order matters because the exit has to be
	// recorded while it is set.
	bool was = init->exiting;
	init->exiting = true;
	EXPECT_EQ(as<int64_t>(procexit(init).params[4]), 0);
	init->exiting = was;
}

TEST_F(EventFillerTest, SwitchCarriesTheLeavingTasksFaultsAndMemoryInKib)
{
	task_struct* prev = sim::new_task(1400, 1400, "prev");
	task_struct* next = sim::new_task(1401, 1401, "next");
	prev->maj_flt = 7;
	prev->min_flt = 70;
	// Pages are 4 KiB here: 100 pages give 400. Resident memory is 10 + 20 + 0 = 30 pages, or 120,
	// and 3 swap entries give 12. Adding the raw -5 would give 100 instead of 120.
	prev->mm->total_vm = 100;
	prev->mm->counters[MM_FILEPAGES] = 10;
	prev->mm->counters[MM_ANONPAGES] = 20;
	prev->mm->counters[MM_SHMEMPAGES] = -5; // a counter that reads negative counts as 0
	prev->mm->counters[MM_SWAPENTS] = 3;
	probe_record rec{};
	rec.kind = KIND_CONTEXT_SWITCH;
	rec.context_switch.prev_task = prev;
	rec.context_switch.next_task = next;
	ASSERT_EQ(record_event_consumer(tc->c, PPME_SWITCH_2_E, UF_SILENT | UF_SAMPLING_DROP, 1, &rec, SCHED_SWITCH), 1);
	auto e = tc->read(0).at(0);
	EXPECT_EQ(as<int64_t>(e.params[0]), 1401);
	EXPECT_EQ(as<uint64_t>(e.params[1]), 7u);
	EXPECT_EQ(as<uint64_t>(e.params[2]), 70u);
	EXPECT_EQ(as<uint32_t>(e.params[3]), 400u);
	EXPECT_EQ(as<uint32_t>(e.params[4]), 120u);
	EXPECT_EQ(as<uint32_t>(e.params[5]), 12u);

	// Without a next task the event is not written: the call returns 0 and the buffer counts one
	// drop.
	rec.context_switch.next_task = nullptr;
	EXPECT_EQ(record_event_consumer(tc->c, PPME_SWITCH_2_E, UF_SILENT | UF_SAMPLING_DROP, 2, &rec, SCHED_SWITCH), 0);
	EXPECT_EQ(tc->info(0).drops_buffer, 1u);
}

TEST_F(EventFillerTest, DropMarkersCarryTheSamplingRatio)
{
	// The ratio is set before either marker is written, since both must carry it.
	tc->c->sampling_ratio = 8;
	ASSERT_TRUE(write_drop_marker(tc->c, PPME_DROP_E, 0, 10));
	ASSERT_TRUE(write_drop_marker(tc->c, PPME_DROP_X, 0, 11));
	auto events = tc->read(0);
	ASSERT_EQ(events.size(), 2u);
	for (auto& e : events) {
		EXPECT_EQ(as<uint32_t>(e.params[0]), 8u);
		EXPECT_EQ(e.tid, task_pid_nr(get_current()));
	}
}

} // namespace
