// Sampling: the window of each second, the calls dropped first, the drop
// markers and their debt, the drop policy's decision alone, and the
// per-category loss counters.
#include <gtest/gtest.h>

#include "capture/drop.h"
#include "capture/engine.h"
#include "capture/settings.h"
#include "consumer_fixture.h"
#include "ovrix/event_ids.h"
#include "schema/syscall_table.h"

namespace {

// Offers events with chosen timestamps to a simulated consumer and checks which are kept, which
// are dropped and which markers the ring receives. The fixture's tests go through
// apply_drop_policy or the whole record_event_consumer path; the decision table calls
// drop_decision on a bare consumer, and the category test needs only a ring_info. Sampling goes by
// the event's own ts: its offset within the second is compared with keep_window_ns. The state that
// links one event to the next is in_drop_phase and the two owed flags, so the order of the offers
// matters.
constexpr int32_t NR_CLOSE = 57;
constexpr int32_t NR_FCNTL = 25;
constexpr int32_t NR_GETUID = 174;
constexpr u64 SEC = 1000000000ull;

// One consumer with all tracepoints and system calls enabled, so that unless a test closes a
// filter, the drop policy or a busy ring decides what is lost.
class DropTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		sim::boot({2, 2});
		verbose = false;
		tc = std::make_unique<TestConsumer>();
		tc->enable_all_tps();
		tc->enable_all_syscalls();
		c = tc->c;
	}
	// verbose is a global: a test that turns it on must not make later tests log.
	void TearDown() override { verbose = false; }

	// Dropping mode with ratio r, as the control command sets it.
	void sample(u32 r)
	{
		c->dropping_mode = 1;
		c->sampling_ratio = r;
		// The kept part is the first 1/r of each second: r = 4 gives 250000000 ns. r must not be
		// 0, and r = 1 gives 1000000000, which still fits in 32 bits.
		c->keep_window_ns = u32(SEC / r);
	}

	// Returns 1 when the event itself was written and 0 when it was not, even if its marker
	// reached the ring. The event is always offered as a system call exit, and arg1 is the call's
	// second argument.
	int offer(u32 event, int32_t nr, int64_t ret, u64 ts, u32 flags = 0, uint64_t arg1 = 0)
	{
		const uint64_t args[6] = {0, arg1};
		regs = sim::syscall_exit_regs(nr, args, ret);
		probe_record rec = syscall_record(regs);
		return record_event_consumer(c, event, flags, ts, &rec, SYS_EXIT);
	}

	std::vector<uint16_t> types(unsigned cpu = 0)
	{
		std::vector<uint16_t> out;
		for (auto& e : tc->read(cpu))
			out.push_back(e.type);
		return out;
	}

	std::unique_ptr<TestConsumer> tc;
	consumer* c = nullptr;
	pt_regs regs;
};

TEST_F(DropTest, WithDroppingModeOffNothingIsDropped)
{
	// The flag and the time, 0.9 s into the second, would each be a reason to drop if the mode
	// were on; the failed close below is another.
	EXPECT_FALSE(apply_drop_policy(c, PPME_CLOSE_X, UF_SAMPLING_DROP, 5 * SEC + 900000000, &regs));
	const uint64_t none[6] = {};
	pt_regs failed = sim::syscall_exit_regs(NR_CLOSE, none, -9);
	EXPECT_FALSE(apply_drop_policy(c, PPME_CLOSE_X, 0, 1, &failed));
}

TEST_F(DropTest, FailedOrUninterestingCallsGoFirstInDroppingMode)
{
	sample(1); // everything is in the kept part of the second
	struct Case {
		const char* what;
		u32 event;
		int64_t ret;
		uint64_t cmd;
		bool dropped;
	} cases[] = {
		{"failed close", PPME_CLOSE_X, -9, 0, true},
		{"close", PPME_CLOSE_X, 0, 0, false},
		{"failed bind", PPME_BIND_X, -98, 0, true},
		{"fcntl F_GETFD", PPME_FCNTL_X, 1, 1, true},
		{"fcntl F_DUPFD", PPME_FCNTL_X, 5, 0, false},
		{"fcntl F_SETFD", PPME_FCNTL_X, 0, 2, false},
		{"fcntl F_DUPFD_CLOEXEC", PPME_FCNTL_X, 5, 1030, false},
	};
	for (const auto& k : cases) {
		SCOPED_TRACE(k.what);
		// The second argument is fcntl's command, which separates the dropped F_GETFD from the
		// kept commands.
		const uint64_t args[6] = {3, k.cmd};
		// The number is fcntl's in every case, also for close and bind: the expected results
		// follow the event type and the return value.
		pt_regs r = sim::syscall_exit_regs(NR_FCNTL, args, k.ret);
		// Even an event that may never be dropped by the window is dropped
		// when its call failed.
		EXPECT_EQ(apply_drop_policy(c, k.event, UF_NO_SAMPLING_DROP, 1, &r), k.dropped);
	}
}

TEST_F(DropTest, FlagsDecideBeforeTheWindowAndLeaveThePhaseAlone)
{
	sample(2);
	// Both results go against the window, which ends at 0.5 s: this event lies outside it and is
	// kept, the next lies 1 ns inside and is dropped.
	EXPECT_FALSE(apply_drop_policy(c, PPME_GETUID_X, UF_NO_SAMPLING_DROP, 5 * SEC + 900000000, &regs));
	EXPECT_TRUE(apply_drop_policy(c, PPME_GETUID_X, UF_SAMPLING_DROP, 5 * SEC + 1, &regs));
	// Neither event may start a phase, or a marker would announce a gap that the window did not
	// cause.
	EXPECT_EQ(c->in_drop_phase, 0u);
	EXPECT_TRUE(types().empty());
}

TEST_F(DropTest, WindowOfRatioTwoKeepsTheFirstHalfOfEachSecondAndMarksTheRest)
{
	sample(2);
	ASSERT_EQ(c->keep_window_ns, 500000000u);
	// The last nanosecond of the window. The next offer, at exactly keep_window_ns, is already
	// outside, so the comparison is strict.
	EXPECT_EQ(offer(PPME_GETUID_X, NR_GETUID, 0, 5 * SEC + 499999999), 1);
	EXPECT_EQ(offer(PPME_GETUID_X, NR_GETUID, 0, 5 * SEC + 500000000), 0);
	// A second loss in the same phase adds no marker; one pair encloses the whole gap.
	EXPECT_EQ(offer(PPME_GETUID_X, NR_GETUID, 0, 5 * SEC + 700000000), 0);
	EXPECT_EQ(c->in_drop_phase, 1u);
	// Offset 100 in the next second is inside the window again: the exit marker is written first,
	// then the event.
	EXPECT_EQ(offer(PPME_GETUID_X, NR_GETUID, 0, 6 * SEC + 100), 1);
	EXPECT_EQ(c->in_drop_phase, 0u);
	auto events = tc->read(0);
	std::vector<uint16_t> got;
	for (auto& e : events)
		got.push_back(e.type);
	EXPECT_EQ(got, (std::vector<uint16_t>{PPME_GETUID_X, PPME_DROP_E, PPME_DROP_X, PPME_GETUID_X}));
	EXPECT_EQ(as<uint32_t>(events[1].params[0]), 2u) << "markers carry the sampling ratio";
	EXPECT_EQ(events[1].ts, 5 * SEC + 500000000) << "marker time is the time of its cause";
	EXPECT_EQ(as<uint32_t>(events[2].params[0]), 2u);
}

TEST_F(DropTest, ZeroWindowAfterAnOpenDropsEverythingThatReachesIt)
{
	c->dropping_mode = 1; // keep_window_ns stays 0, as a ring open leaves it
	// Even offset 0 is not below a window of 0. Only the first of the three losses starts a phase,
	// hence the single marker.
	for (u64 t : {u64(0), 5 * SEC, 5 * SEC + 999999999})
		EXPECT_EQ(offer(PPME_GETUID_X, NR_GETUID, 0, t), 0);
	EXPECT_EQ(types(), (std::vector<uint16_t>{PPME_DROP_E}));
}

TEST_F(DropTest, OwedMarkerIsWrittenBeforeTheNextEventThatPassesTheFilters)
{
	sample(4);
	verbose = true;
	EXPECT_EQ(offer(PPME_GETUID_X, NR_GETUID, 0, 5 * SEC + 900000000), 0);
	ASSERT_EQ(c->in_drop_phase, 1u);
	// The next kept event finds the ring busy: its drop-exit marker is owed.
	atomic_set(&tc->ring(0)->writer_count, 1);
	// The event is lost for good, but its marker is remembered, since the consumer could not
	// otherwise tell where the gap ended.
	EXPECT_EQ(offer(PPME_GETUID_X, NR_GETUID, 0, 6 * SEC + 10), 0);
	EXPECT_EQ(c->owed_drop_exit, 1u);
	atomic_set(&tc->ring(0)->writer_count, 0);
	sim::clear_log();
	// An event the consumer does not want does not settle the debt.
	c->syscall_set[NR_GETUID / 64] = 0;
	// The filters come before the debt: an event stopped by them must not put a marker into the
	// ring.
	EXPECT_EQ(offer(PPME_GETUID_X, NR_GETUID, 0, 6 * SEC + 20), 0);
	EXPECT_EQ(c->owed_drop_exit, 1u);
	tc->enable_all_syscalls();
	EXPECT_EQ(offer(PPME_GETUID_X, NR_GETUID, 0, 6 * SEC + 30), 1);
	EXPECT_EQ(c->owed_drop_exit, 0u);
	EXPECT_EQ(types(), (std::vector<uint16_t>{PPME_DROP_E, PPME_DROP_X, PPME_GETUID_X}));
	// One line only: the enter marker was written in time and is not reported, the exit marker was
	// late.
	auto lines = sim::log_matching("delayed insert");
	ASSERT_EQ(lines.size(), 1u);
	EXPECT_EQ(lines[0].level, sim::LogLevel::error);
	EXPECT_NE(lines[0].text.find("drop exit event delayed insert"), std::string::npos);
}

TEST_F(DropTest, OwedEnterMarkerGoesFirstAndOnlyOneMarkerPerEvent)
{
	sample(4);
	c->owed_drop_enter = 1;
	c->owed_drop_exit = 1;
	// Inside the 250000000 ns window and with no phase open, so the policy adds no marker of its
	// own and those in the ring come from the two debts.
	EXPECT_EQ(offer(PPME_GETUID_X, NR_GETUID, 0, 5 * SEC + 1), 1);
	EXPECT_EQ(c->owed_drop_enter, 0u);
	EXPECT_EQ(c->owed_drop_exit, 1u);
	EXPECT_EQ(offer(PPME_GETUID_X, NR_GETUID, 0, 5 * SEC + 2), 1);
	EXPECT_EQ(c->owed_drop_exit, 0u);
	EXPECT_EQ(types(), (std::vector<uint16_t>{PPME_DROP_E, PPME_GETUID_X, PPME_DROP_X, PPME_GETUID_X}));
	EXPECT_TRUE(sim::log_matching("delayed insert").empty()) << "verbose is off";
}

// While a CPU lacks a ring, every event of the consumer on CPU 0 becomes a
// hotplug notice, but a drop marker, owed or not, is written as itself: it
// alone tells the consumer that events were lost, and its debt is settled
// only once it is in the ring.
TEST(DropMarkers, AreWrittenAsThemselvesOnCpuZeroWhileACpuLacksARing)
{
	// Four of the eight CPUs start online. CPU 4 comes up after the consumer was created, so the
	// consumer has no ring for it.
	sim::boot({8, 4});
	verbose = false;
	TestConsumer tc; // created while CPUs 0..3 were online
	tc.enable_all_tps();
	tc.enable_all_syscalls();
	consumer* c = tc.c;
	const uint64_t none[6] = {};
	const pt_regs r = sim::syscall_exit_regs(NR_GETUID, none, 0);
	auto offer = [&](u64 ts) {
		probe_record rec = syscall_record(r);
		return record_event_consumer(c, PPME_GETUID_X, 0, ts, &rec, SYS_EXIT);
	};
	sim::set_cpu_online(4, true);
	sim::run_on_cpu(4);
	// Lost for want of a ring, which notes the CPU in missing_ring_cpu. Dropping mode is still
	// off, so this loss opens no phase.
	EXPECT_EQ(offer(1), 0);
	ASSERT_EQ(c->missing_ring_cpu, 4);
	sim::run_on_cpu(0);
	c->dropping_mode = 1;
	c->sampling_ratio = 2;
	c->keep_window_ns = u32(SEC / 2);

	// A drop phase starts and ends: its markers, then the kept event as the
	// notice.
	EXPECT_EQ(offer(5 * SEC + 600000000), 0);
	EXPECT_EQ(offer(6 * SEC + 100), 1);
	// The ring is busy when the next phase starts: its marker is owed, and
	// written as itself by the next event that reaches the ring.
	atomic_set(&tc.ring(0)->writer_count, 1);
	EXPECT_EQ(offer(6 * SEC + 600000000), 0);
	EXPECT_EQ(c->owed_drop_enter, 1u);
	atomic_set(&tc.ring(0)->writer_count, 0);
	// One call writes three events: the owed enter marker, the exit marker of the phase that ends
	// here, and the notice in place of the getuid exit.
	EXPECT_EQ(offer(7 * SEC + 100), 1);
	EXPECT_EQ(c->owed_drop_enter, 0u);
	EXPECT_EQ(c->owed_drop_exit, 0u);

	std::vector<uint16_t> got;
	for (auto& e : tc.read(0))
		got.push_back(e.type);
	EXPECT_EQ(got, (std::vector<uint16_t>{PPME_DROP_E, PPME_DROP_X, PPME_CPU_HOTPLUG_E, PPME_DROP_E, PPME_DROP_X,
					      PPME_CPU_HOTPLUG_E}));
	// The four offers on CPU 0 account for 1, 2, 0 and 3 events. The attempt on the busy ring is
	// not counted as seen.
	EXPECT_EQ(tc.info(0).events_seen, 6u);
}

// The policy alone: a consumer's sampling state and one event in, what the
// engine is to do out.
TEST(DropDecision, SamplingStateAndEventInActionOut)
{
	// The defaults are dropping mode on, a half-second window and no phase or debt, so each case
	// names only what differs.
	struct State {
		u32 dropping_mode = 1;
		u32 keep_window_ns = u32(SEC / 2);
		u32 in_drop_phase = 0;
		u32 owed_drop_enter = 0;
		u32 owed_drop_exit = 0;
	};
	struct Event {
		u32 type = PPME_GETUID_X;
		u32 flags = 0;
		u64 ts = 5 * SEC;
		bool syscall = true; // false: no registers, as for a tracepoint's event
		int64_t ret = 0;
		uint64_t arg1 = 0;
	};
	// An action lists the owed marker, the phase marker and whether to drop. {E, E, true} settles
	// an old enter marker, writes another for the phase starting now and drops the event.
	constexpr u16 NO = NO_DROP_MARKER;
	constexpr u16 E = PPME_DROP_E;
	constexpr u16 X = PPME_DROP_X;
	constexpr drop_action KEEP{NO, NO, false};
	constexpr drop_action DROP{NO, NO, true};
	struct Case {
		const char* what;
		State state;
		Event event;
		drop_action want;
	} cases[] = {
		{"dropping mode off: failed calls and the always-drop flag are kept",
		 {.dropping_mode = 0},
		 {.type = PPME_CLOSE_X, .flags = UF_SAMPLING_DROP, .ts = 5 * SEC + 900000000, .ret = -9},
		 KEEP},
		{"owed markers are settled in any mode, the enter marker first",
		 {.dropping_mode = 0, .owed_drop_enter = 1, .owed_drop_exit = 1},
		 {},
		 {E, NO, false}},
		{"an owed exit marker alone", {.owed_drop_exit = 1}, {}, {X, NO, false}},
		{"dropping mode off ends a phase left open", {.dropping_mode = 0, .in_drop_phase = 1}, {}, {NO, X, false}},
		{"dropping mode off with the phase's exit marker owed already",
		 {.dropping_mode = 0, .in_drop_phase = 1, .owed_drop_exit = 1},
		 {},
		 {X, NO, false}},
		{"a failed close goes even with the never-drop flag",
		 {},
		 {.type = PPME_CLOSE_X, .flags = UF_NO_SAMPLING_DROP, .ret = -9},
		 DROP},
		{"a failed close is left to the window when it has no registers",
		 {},
		 {.type = PPME_CLOSE_X, .syscall = false, .ret = -9},
		 KEEP},
		{"fcntl F_GETFD goes first", {}, {.type = PPME_FCNTL_X, .arg1 = 1}, DROP},
		{"the never-drop flag outside the window: kept, the phase stays",
		 {},
		 {.flags = UF_NO_SAMPLING_DROP, .ts = 5 * SEC + 900000000},
		 KEEP},
		{"the always-drop flag inside the window: dropped, no phase starts",
		 {},
		 {.flags = UF_SAMPLING_DROP, .ts = 5 * SEC + 1},
		 DROP},
		{"the last nanosecond of the window is kept", {}, {.ts = 5 * SEC + 499999999}, KEEP},
		{"the first dropped event starts a drop phase", {}, {.ts = 5 * SEC + 500000000}, {NO, E, true}},
		{"later events of the phase are dropped", {.in_drop_phase = 1}, {.ts = 5 * SEC + 700000000}, DROP},
		{"the first kept event ends the phase", {.in_drop_phase = 1}, {.ts = 6 * SEC + 100}, {NO, X, false}},
		{"a window of a whole second keeps everything",
		 {.keep_window_ns = u32(SEC)},
		 {.ts = 5 * SEC + 999999999},
		 KEEP},
		{"a zero window drops everything", {.keep_window_ns = 0}, {.ts = 5 * SEC}, {NO, E, true}},
		{"an owed enter marker before a new phase's", {.owed_drop_enter = 1}, {.ts = 5 * SEC + 600000000}, {E, E, true}},
		{"an owed exit marker before the end of a phase",
		 {.in_drop_phase = 1, .owed_drop_exit = 1},
		 {.ts = 5 * SEC + 100},
		 {X, X, false}},
	};
	for (const auto& k : cases) {
		SCOPED_TRACE(k.what);
		consumer c{};
		c.dropping_mode = k.state.dropping_mode;
		c.keep_window_ns = k.state.keep_window_ns;
		c.in_drop_phase = k.state.in_drop_phase;
		c.owed_drop_enter = k.state.owed_drop_enter;
		c.owed_drop_exit = k.state.owed_drop_exit;
		const uint64_t args[6] = {3, k.event.arg1};
		// The call number is matched to the event type so that the registers describe a plausible
		// call.
		const int32_t nr = k.event.type == PPME_FCNTL_X ? NR_FCNTL : k.event.type == PPME_CLOSE_X ? NR_CLOSE : NR_GETUID;
		const pt_regs regs = sim::syscall_exit_regs(nr, args, k.event.ret);
		// Copied as raw bytes because the comparison below is bytewise too; copying member by
		// member need not preserve padding.
		consumer before;
		memcpy(&before, &c, sizeof(c));

		// Without registers neither the return value nor the command can be seen. That is why the
		// failed close with syscall = false is kept: its ret of -9 never reaches the decision.
		drop_action got = drop_decision(&c, k.event.type, k.event.flags, k.event.ts, k.event.syscall ? &regs : nullptr);
		EXPECT_EQ(got.owed_marker, k.want.owed_marker);
		EXPECT_EQ(got.phase_marker, k.want.phase_marker);
		EXPECT_EQ(got.drop, k.want.drop);
		EXPECT_EQ(memcmp(&c, &before, sizeof(c)), 0) << "the decision changes nothing";
	}
}

TEST(DropCategories, EventsLostForRoomCountInTheirCategory)
{
	struct Case {
		u32 event;
		// Usable as "no category" because the loop below starts at the first category counter and
		// so must never visit offset 0; ring_info must not begin with that counter.
		size_t counter_offset; // 0: no category
	} cases[] = {
		{223, offsetof(ring_info, drops_clone_fork_exit)}, {335, offsetof(ring_info, drops_clone_fork_exit)},
		{293, offsetof(ring_info, drops_execve_exit)},     {331, offsetof(ring_info, drops_execve_exit)},
		{22, offsetof(ring_info, drops_connect_enter)},    {23, offsetof(ring_info, drops_connect_exit)},
		{306, offsetof(ring_info, drops_open_enter)},      {58, offsetof(ring_info, drops_open_enter)},
		{337, offsetof(ring_info, drops_open_exit)},       {3, offsetof(ring_info, drops_open_exit)},
		{125, offsetof(ring_info, drops_dir_file_exit)},   {391, offsetof(ring_info, drops_dir_file_exit)},
		{169, offsetof(ring_info, drops_other_exit)},      {453, offsetof(ring_info, drops_other_exit)},
		{5, offsetof(ring_info, drops_close_exit)},        {186, offsetof(ring_info, drops_proc_exit)},
		{7, 0},                                            {4, 0},
		{308, 0},                                          {149, 0},
	};
	for (const auto& k : cases) {
		SCOPED_TRACE(k.event);
		// Zeroed for each case, so a counter holds exactly 1 if this event raised it and 0
		// otherwise.
		ring_info info{};
		drops_buffer_syscall_categories_counters(k.event, &info);
		const auto* words = reinterpret_cast<const uint64_t*>(&info);
		// Checks each counter in the range, so a count in the wrong category fails as well as a
		// missing one. It relies on the layout: only 8-byte counters may lie between these two
		// members, and one placed outside them would go unchecked.
		for (size_t off = offsetof(ring_info, drops_clone_fork_exit); off <= offsetof(ring_info, drops_proc_exit);
		     off += 8)
			EXPECT_EQ(words[off / 8], off == k.counter_offset ? 1u : 0u) << "counter at " << off;
		EXPECT_EQ(info.drops_buffer, 0u) << "the engine counts drops_buffer itself";
	}
}

} // namespace
