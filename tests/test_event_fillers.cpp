// Fillers of process exit, context switch, signal delivery, drop markers
// and the CPU hotplug notice, checked through the engine and the reader.
#include <gtest/gtest.h>

#include "capture/drop.h"
#include "filler_check.h"
#include "ovrix/event_ids.h"

namespace {

using namespace ovrix_test;

// gtest runs SetUp before each test, so every test boots the simulated kernel anew and starts its
// own recording before it builds tasks.
class EventFillerTest : public ::testing::Test, public FillerCheck {
protected:
	void SetUp() override
	{
		sim::boot({1, 1});
		start_recording();
	}

	// The exit of `t`: its status, the exit code, the signal and the core
	// flag, and the reaper of its children.
	void check_procexit(const char* what, task_struct* t, int64_t status, int64_t ret, uint8_t sig, uint8_t core,
			    int64_t reaper)
	{
		// The exit travels in a context switch record. Both task fields hold `t`, so the
		// expectation is the same whichever of them is read.
		probe_record rec{};
		rec.kind = KIND_CONTEXT_SWITCH;
		rec.context_switch.prev_task = t;
		rec.context_switch.next_task = t;
		// The order is that of the event's parameters, and the widths count too: status, ret and
		// reaper are signed 64-bit values, sig and core single bytes.
		Call call{what, PPME_PROCEXIT_2_E, {}, 0, {s64p(status), s64p(ret), le(sig), le(core), s64p(reaper)}};
		call.record = &rec;
		call.tracepoint = SCHED_PROC_EXIT;
		call.flags = UF_NO_SAMPLING_DROP;
		check(call);
	}
};

TEST_F(EventFillerTest, ExitStatusIsSplitIntoItsParts)
{
	// The low seven bits hold the signal, bit 7 the core flag and the next byte the exit code. 139
	// is 128 + 11: signal 11 with core; 768 >> 8 gives 3. Low bits of 127 yield signal 0, which is
	// also why -1 has ret 255 and core 1 but no signal.
	struct ExitCase {
		const char* what;
		int32_t exit_code;
		int64_t status, ret;
		uint8_t sig, core;
	} const cases[] = {
		{"exit(3)", 3 << 8, 768, 3, 0, 0},
		{"killed by SIGKILL", 9, 9, 0, 9, 0},
		{"SIGSEGV with a core dump", 139, 139, 0, 11, 1},
		{"exit(255)", 255 << 8, 65280, 255, 0, 0},
		{"signal 127 is no signal", 127, 127, 0, 0, 0},
		{"negative code", -1, -1, 255, 0, 1},
	};
	for (const auto& k : cases) {
		task_struct* t = sim::new_task(900, 900, "exiting");
		t->exit_code = k.exit_code;
		t->exiting = true;
		// No children: no reaper.
		check_procexit(k.what, t, k.status, k.ret, k.sig, k.core, 0);
	}
}

TEST_F(EventFillerTest, ReaperIsALiveThreadOfTheGroupFirst)
{
	task_struct* leader = sim::new_task(1000, 1000, "leader");
	task_struct* other = sim::new_task(1001, 1000, "other");
	sim::add_thread(leader, other);
	sim::add_child(leader, sim::new_task(1002, 1002, "child"));
	// Marking the leader makes it unfit as reaper, which leaves thread 1001 of the same group.
	leader->exiting = true;
	check_procexit("the leader exits", leader, 0, 0, 0, 0, 1001);
}

TEST_F(EventFillerTest, ReaperIsTheNamespaceInitWithoutSubreaper)
{
	task_struct* p = sim::new_task(1100, 1100, "parent");
	sim::add_child(sim::init_process(), p);
	sim::add_child(p, sim::new_task(1101, 1101, "child"));
	// p has no other thread and no subreaper flag, so the search ends at init, pid 1.
	p->exiting = true;
	check_procexit("a parent without a subreaper exits", p, 0, 0, 0, 0, 1);
}

TEST_F(EventFillerTest, ReaperIsTheNearestSubreaperAncestor)
{
	task_struct* grand = sim::new_task(1200, 1200, "subreaper");
	grand->is_child_subreaper = true;
	sim::add_child(sim::init_process(), grand);
	task_struct* mid = sim::new_task(1201, 1201, "mid");
	sim::add_child(grand, mid);
	task_struct* p = sim::new_task(1202, 1202, "parent");
	sim::add_child(mid, p);
	// The flag on the exiting task tells that some ancestor is a subreaper. `mid` is not one, so
	// the walk must pass 1201 and stop at 1200 before it reaches init.
	p->has_child_subreaper = true;
	sim::add_child(p, sim::new_task(1203, 1203, "child"));
	p->exiting = true;
	check_procexit("a parent under a subreaper exits", p, 0, 0, 0, 0, 1200);
}

TEST_F(EventFillerTest, TheNamespaceReaperItselfHasNoReaper)
{
	task_struct* init = sim::init_process();
	sim::add_child(init, sim::new_task(1300, 1300, "orphan"));
	// init is not this test's own task, so its flag is saved here and put back at the end.
	bool was = init->exiting;
	init->exiting = true;
	check_procexit("the namespace's init exits", init, 0, 0, 0, 0, 0);
	init->exiting = was;
}

TEST_F(EventFillerTest, SwitchCarriesTheLeavingTasksFaultsAndMemoryInKib)
{
	task_struct* prev = sim::new_task(1400, 1400, "prev");
	task_struct* next = sim::new_task(1401, 1401, "next");
	prev->maj_flt = 7;
	prev->min_flt = 70;
	// Pages become KiB by a factor of 4: vm_size 100 gives 400, vm_rss 10 + 20 + 0 gives 120,
	// vm_swap 3 gives 12.
	prev->mm->total_vm = 100;
	prev->mm->counters[MM_FILEPAGES] = 10;
	prev->mm->counters[MM_ANONPAGES] = 20;
	prev->mm->counters[MM_SHMEMPAGES] = -5; // a counter that reads negative counts as 0
	prev->mm->counters[MM_SWAPENTS] = 3;
	probe_record rec{};
	rec.kind = KIND_CONTEXT_SWITCH;
	rec.context_switch.prev_task = prev;
	rec.context_switch.next_task = next;
	// next, the faults, then vm_size, vm_rss and vm_swap in KiB.
	Call call{"a switch to another task",
		  PPME_SWITCH_2_E,
		  {},
		  0,
		  {s64p(1401), u64p(7), u64p(70), u32p(400), u32p(120), u32p(12)}};
	call.record = &rec;
	call.tracepoint = SCHED_SWITCH;
	call.flags = UF_SILENT | UF_SAMPLING_DROP;
	check(call);

	// `call.record` still points at `rec`, so this change reaches the second check. A dropped
	// event has no parameters to compare.
	rec.context_switch.next_task = nullptr;
	call.what = "a switch to no task is dropped";
	call.params.clear();
	call.drop = Drop::buffer;
	check(call);
}

TEST_F(EventFillerTest, DropMarkersCarryTheSamplingRatio)
{
	tc->c->sampling_ratio = 8;
	ASSERT_TRUE(write_drop_marker(tc->c, PPME_DROP_E, 0, 10));
	ASSERT_TRUE(write_drop_marker(tc->c, PPME_DROP_X, 0, 11));
	auto events = tc->read(0);
	// Without this stop an empty read would pass, since the loop below would check nothing.
	ASSERT_EQ(events.size(), 2u);
	for (auto& e : events) {
		EXPECT_EQ(as<uint32_t>(e.params[0]), 8u);
		EXPECT_EQ(e.tid, task_pid_nr(get_current()));
	}
}

} // namespace
