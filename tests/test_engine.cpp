// The recording engine: filters, the ring section, the filler's result and
// the commit, the hotplug notice, and the statistics line.
#include <gtest/gtest.h>

#include "capture/drop.h"
#include "capture/engine.h"
#include "capture/settings.h"
#include "consumer_fixture.h"
#include "ovrix/event_ids.h"
#include "schema/syscall_table.h"
#include "user_memory.h"

namespace {

constexpr int32_t NR_GETUID = 174;
constexpr int32_t NR_CHDIR = 49;

class EngineTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		sim::boot({4, 4});
		sim::set_clock(5000000000ull);
		verbose = false;
		consumer_ = std::make_unique<TestConsumer>();
		c = consumer_.get();
		c->enable_all_tps();
	}
	void TearDown() override { verbose = false; }

	// A getuid exit that returned `uid`, offered to the consumer.
	int getuid_exit(int64_t uid = 1000, u64 ts = 5000000000ull)
	{
		const uint64_t none[6] = {};
		regs = sim::syscall_exit_regs(NR_GETUID, none, uid);
		probe_record rec = syscall_record(regs);
		return record_event_consumer(c->c, PPME_GETUID_X, UF_USED, ts, &rec, SYS_EXIT);
	}

	std::unique_ptr<TestConsumer> consumer_;
	TestConsumer* c = nullptr;
	pt_regs regs;
};

TEST_F(EngineTest, CommitsAFilledEventWithItsHeader)
{
	c->enable_syscall(NR_GETUID);
	ASSERT_EQ(getuid_exit(1000, 5123456789ull), 1);
	auto events = c->read(0);
	ASSERT_EQ(events.size(), 1u);
	EXPECT_EQ(events[0].type, PPME_GETUID_X);
	EXPECT_EQ(events[0].ts, 5123456789ull);
	EXPECT_EQ(events[0].tid, task_pid_nr(get_current()));
	EXPECT_EQ(as<uint32_t>(events[0].params[0]), 1000u);
	EXPECT_EQ(c->info(0).events_seen, 1u);
	EXPECT_EQ(c->ring(0)->committed_events, 1u);
}

TEST_F(EngineTest, FiltersStopAnEventBeforeAnythingIsCounted)
{
	struct Case {
		const char* what;
		bool syscall_bit;
		u32 tp_set;
	} cases[] = {
		{"system call not enabled", false, 0x1ff},
		{"tracepoint not wanted", true, 0x1fd},
	};
	for (const auto& k : cases) {
		SCOPED_TRACE(k.what);
		memset(c->c->syscall_set, 0, sizeof(c->c->syscall_set));
		if (k.syscall_bit)
			c->enable_syscall(NR_GETUID);
		c->c->tp_set = k.tp_set;
		EXPECT_EQ(getuid_exit(), 0);
		EXPECT_EQ(c->info(0).events_seen, 0u);
		EXPECT_EQ(c->info(0).drops_buffer, 0u);
		EXPECT_TRUE(c->read(0).empty());
	}
}

TEST_F(EngineTest, FailedCallsAreDroppedOnlyAtExitWhenAsked)
{
	c->enable_all_syscalls();
	c->c->drop_failed_calls = true;
	EXPECT_EQ(getuid_exit(-2), 0);
	EXPECT_EQ(c->info(0).events_seen, 0u);
	// A successful call still goes through.
	EXPECT_EQ(getuid_exit(0), 1);
	// The same result at enter (tracepoint 0) is not a failed call yet:
	// the event is recorded (here its row has no filler and no parameters).
	const uint64_t none[6] = {};
	pt_regs enter = sim::syscall_exit_regs(NR_GETUID, none, -2);
	probe_record rec = syscall_record(enter);
	EXPECT_EQ(record_event_consumer(c->c, PPME_GETSOCKNAME_E, UF_USED, 1, &rec, SYS_ENTER), 1);
}

TEST_F(EngineTest, ClosedRingIsNotWritten)
{
	// A ring whose device is closed has no reader: the engine leaves it
	// alone, so that opening it again can reset it without a writer inside.
	c->enable_all_syscalls();
	c->ring(0)->open = false;
	EXPECT_EQ(getuid_exit(), 0);
	EXPECT_EQ(c->info(0).events_seen, 0u);
	EXPECT_EQ(c->ring(0)->head, 0u);
	c->ring(0)->open = true;
	EXPECT_EQ(getuid_exit(), 1);
}

TEST_F(EngineTest, SecondWriterOnTheSameRingBacksOffAndIsCounted)
{
	c->enable_all_syscalls();
	atomic_set(&c->ring(0)->writer_count, 1);
	EXPECT_EQ(getuid_exit(), 0);
	EXPECT_EQ(c->info(0).preempted, 1u);
	EXPECT_EQ(c->info(0).events_seen, 0u);
	EXPECT_EQ(atomic_read(&c->ring(0)->writer_count), 1);
	atomic_set(&c->ring(0)->writer_count, 0);
	EXPECT_EQ(getuid_exit(), 1);
	EXPECT_EQ(atomic_read(&c->ring(0)->writer_count), 0);
	EXPECT_EQ(sim::preempt_count(), 0);
}

TEST_F(EngineTest, EventWhoseHeaderDoesNotFitCountsOnlyAsBufferDrop)
{
	c->enable_all_syscalls();
	// Leave 20 bytes of free space: not even a header fits.
	cpu_ring* r = c->ring(0);
	r->head = 100;
	r->info->head = 100;
	r->info->tail = 121;
	probe_record rec{};
	rec.kind = KIND_CONTEXT_SWITCH; // procexit without a task: would be a category drop
	EXPECT_EQ(record_event_consumer(c->c, PPME_PROCEXIT_2_E, UF_NO_SAMPLING_DROP, 1, &rec, SCHED_PROC_EXIT), 0);
	EXPECT_EQ(c->info(0).events_seen, 1u);
	EXPECT_EQ(c->info(0).drops_buffer, 1u);
	EXPECT_EQ(c->info(0).drops_proc_exit, 0u);
}

TEST_F(EngineTest, FillerResultsMoveTheirCounters)
{
	// procexit with no task: the filler reports a full buffer, which counts
	// in the process-exit category.
	probe_record rec{};
	rec.kind = KIND_CONTEXT_SWITCH;
	EXPECT_EQ(record_event_consumer(c->c, PPME_PROCEXIT_2_E, UF_NO_SAMPLING_DROP, 1, &rec, SCHED_PROC_EXIT), 0);
	EXPECT_EQ(c->info(0).events_seen, 1u);
	EXPECT_EQ(c->info(0).drops_buffer, 1u);
	EXPECT_EQ(c->info(0).drops_proc_exit, 1u);
	EXPECT_EQ(c->info(0).context_switches, 0u) << "no previous task: not a context switch";
	EXPECT_EQ(c->info(0).head, 0u);
}

TEST_F(EngineTest, EventTypeWithoutFillerIsReportedAndCommittedOnlyWhenItHasNoParameters)
{
	// The superseded umount exit (259) declares two parameters and has no
	// filler: nothing produces it any more.
	c->enable_all_syscalls();
	const uint64_t none[6] = {};
	pt_regs r = sim::syscall_exit_regs(57, none, 3);
	probe_record rec = syscall_record(r);
	sim::clear_log();
	EXPECT_EQ(record_event_consumer(c->c, PPME_UMOUNT_1_X, UF_USED, 1, &rec, SYS_EXIT), 0);
	auto lines = sim::log();
	ASSERT_EQ(lines.size(), 2u);
	EXPECT_EQ(lines[0].text, "ovrix: corrupted filler for event type 259: NULL callback");
	EXPECT_EQ(lines[1].text, "ovrix: corrupted filler for event type 259 (added 0 args, should have added 2)");
	EXPECT_EQ(lines[1].level, sim::LogLevel::error);
	EXPECT_EQ(c->info(0).drops_buffer, 1u);

	sim::clear_log();
	EXPECT_EQ(record_event_consumer(c->c, PPME_GETSOCKNAME_E, UF_USED, 1, &rec, SYS_ENTER), 1);
	EXPECT_EQ(sim::log().size(), 1u);
	auto events = c->read(0);
	ASSERT_EQ(events.size(), 1u);
	EXPECT_EQ(events[0].type, PPME_GETSOCKNAME_E);
}

// A broken filler on a hot call reports itself on every event: the lines
// stay within the kernel's budget for ratelimited printk (10 in 5 s), while
// every lost event is still counted.
constexpr uint64_t SEC_NS = 1000000000ULL;

TEST_F(EngineTest, ErrorLinesOfTheEventPathAreRateLimitedAndTheCountersStayExact)
{
	c->enable_all_syscalls();
	const uint64_t none[6] = {};
	pt_regs r = sim::syscall_exit_regs(57, none, 3);
	probe_record rec = syscall_record(r);
	sim::set_clock(100 * SEC_NS);
	sim::clear_log();
	for (int i = 0; i < 1000; ++i)
		EXPECT_EQ(record_event_consumer(c->c, PPME_UMOUNT_1_X, UF_USED, 1, &rec, SYS_EXIT), 0);
	EXPECT_EQ(sim::log_matching("ovrix: corrupted filler for event type 259").size(), 10u);
	EXPECT_EQ(c->info(0).drops_buffer, 1000u);

	sim::advance_clock(5 * SEC_NS - 1);
	EXPECT_EQ(record_event_consumer(c->c, PPME_UMOUNT_1_X, UF_USED, 1, &rec, SYS_EXIT), 0);
	EXPECT_EQ(sim::log().size(), 10u) << "the window has not ended yet";

	sim::advance_clock(1);
	sim::clear_log();
	for (int i = 0; i < 20; ++i)
		EXPECT_EQ(record_event_consumer(c->c, PPME_UMOUNT_1_X, UF_USED, 1, &rec, SYS_EXIT), 0);
	auto lines = sim::log();
	ASSERT_EQ(lines.size(), 10u) << "a new window, a new budget";
	EXPECT_EQ(lines[0].text, "ovrix: corrupted filler for event type 259: NULL callback");
	EXPECT_EQ(lines[1].text, "ovrix: corrupted filler for event type 259 (added 0 args, should have added 2)");
	EXPECT_EQ(c->info(0).drops_buffer, 1021u);
}

TEST_F(EngineTest, UnreadablePathStillCommitsWithAnEmptyParameter)
{
	c->enable_syscall(NR_CHDIR);
	GuardedPage page;
	const uint64_t args[6] = {uint64_t(uintptr_t(page.unreadable()))};
	pt_regs r = sim::syscall_exit_regs(NR_CHDIR, args, -14);
	probe_record rec = syscall_record(r);
	ASSERT_EQ(record_event_consumer(c->c, PPME_CHDIR_X, UF_USED, 1, &rec, SYS_EXIT), 1);
	auto events = c->read(0);
	ASSERT_EQ(events.size(), 1u);
	EXPECT_EQ(as<int64_t>(events[0].params[0]), -14);
	EXPECT_TRUE(events[0].params[1].empty());
}

TEST_F(EngineTest, ContextSwitchIsCountedEvenWhenTheRingIsBusy)
{
	task_struct* prev = sim::new_task(500, 500, "prev");
	task_struct* next = sim::new_task(501, 501, "next");
	probe_record rec{};
	rec.kind = KIND_CONTEXT_SWITCH;
	rec.context_switch.prev_task = prev;
	rec.context_switch.next_task = next;
	atomic_set(&c->ring(0)->writer_count, 1);
	EXPECT_EQ(record_event_consumer(c->c, PPME_SWITCH_2_E, UF_SILENT | UF_SAMPLING_DROP, 1, &rec, SCHED_SWITCH), 0);
	EXPECT_EQ(c->info(0).context_switches, 1u);
	EXPECT_EQ(c->info(0).preempted, 1u);
	atomic_set(&c->ring(0)->writer_count, 0);
	EXPECT_EQ(record_event_consumer(c->c, PPME_SWITCH_2_E, UF_SILENT | UF_SAMPLING_DROP, 2, &rec, SCHED_SWITCH), 1);
	EXPECT_EQ(c->info(0).context_switches, 2u);
	auto events = c->read(0);
	ASSERT_EQ(events.size(), 1u);
	EXPECT_EQ(as<int64_t>(events[0].params[0]), 501);
}

TEST(EngineHotplug, CpuWithoutRingIsReportedOnCpuZeroToThatConsumerOnly)
{
	sim::boot({8, 4});
	TestConsumer older; // created while CPUs 0..3 were online
	older.enable_all_syscalls();
	older.enable_all_tps();
	sim::set_cpu_online(4, true);
	TestConsumer newer; // has a ring for CPU 4
	newer.enable_all_syscalls();
	newer.enable_all_tps();

	const uint64_t none[6] = {};
	pt_regs r = sim::syscall_exit_regs(NR_GETUID, none, 7);
	probe_record rec = syscall_record(r);
	sim::run_on_cpu(4);
	EXPECT_EQ(record_event_consumer(older.c, PPME_GETUID_X, UF_USED, 1, &rec, SYS_EXIT), 0);
	EXPECT_EQ(older.c->missing_ring_cpu, 4);
	EXPECT_EQ(record_event_consumer(newer.c, PPME_GETUID_X, UF_USED, 1, &rec, SYS_EXIT), 1);

	sim::run_on_cpu(0);
	for (int i = 0; i < 2; ++i) {
		EXPECT_EQ(record_event_consumer(older.c, PPME_GETUID_X, UF_USED, 2, &rec, SYS_EXIT), 1);
		EXPECT_EQ(record_event_consumer(newer.c, PPME_GETUID_X, UF_USED, 2, &rec, SYS_EXIT), 1);
	}
	EXPECT_EQ(rec.kind, u32(KIND_SYSCALL)) << "the probe's record is not changed";
	auto old_events = older.read(0);
	ASSERT_EQ(old_events.size(), 2u);
	for (auto& e : old_events) {
		EXPECT_EQ(e.type, PPME_CPU_HOTPLUG_E);
		EXPECT_EQ(as<uint32_t>(e.params[0]), 4u);
		EXPECT_EQ(as<uint32_t>(e.params[1]), 0u);
	}
	auto new_events = newer.read(0);
	ASSERT_EQ(new_events.size(), 2u);
	EXPECT_EQ(new_events[0].type, PPME_GETUID_X);
	EXPECT_EQ(older.c->missing_ring_cpu, 4) << "never reset";
}

struct SignalCase {
	int sig;
	int code;
	bool with_info;
	int32_t spid;
};

TEST_F(EngineTest, SignalSenderDependsOnTheSignalAndItsOrigin)
{
	const SignalCase cases[] = {
		{9, 0, true, 321},     {17, 5, true, 321},   {40, 1, true, 321}, {64, 1, true, 321},
		{15, 0, true, 321},    {15, -6, true, 321},  {15, 1, true, 0},   {2, 128, true, 0},
		{11, 0, true, 0},      {65, 0, true, 0},     {9, 0, false, 0},   {31, 0, true, 0},
	};
	for (const auto& k : cases) {
		SCOPED_TRACE(testing::Message() << "signal " << k.sig << " code " << k.code);
		siginfo info;
		info.signo = k.sig;
		info.code = k.code;
		info.pid = 321;
		probe_record rec{};
		rec.kind = KIND_SIGNAL;
		rec.signal.sig = u32(k.sig);
		rec.signal.info = k.with_info ? &info : nullptr;
		ASSERT_EQ(record_event_consumer(c->c, PPME_SIGNALDELIVER_E, UF_USED | UF_SAMPLING_DROP, 1, &rec, SIGNAL_DELIVER), 1);
		auto events = c->read(0);
		ASSERT_EQ(events.size(), 1u);
		EXPECT_EQ(as<int64_t>(events[0].params[0]), k.spid);
		EXPECT_EQ(as<int64_t>(events[0].params[1]), task_pid_nr(get_current()));
		EXPECT_EQ(as<uint8_t>(events[0].params[2]), uint8_t(k.sig));
	}
}

TEST_F(EngineTest, StatisticsLineAboutOncePerSecondAndNeverForSilentEvents)
{
	c->enable_all_syscalls();
	verbose = true;
	const u64 start = c->ring(0)->last_stats_time;
	sim::clear_log();
	getuid_exit(0, start + 1000000001ull); // not more than 1000000001 ns later
	EXPECT_TRUE(sim::log_matching("use:").empty());
	getuid_exit(0, start + 1000000002ull);
	auto lines = sim::log_matching("use:");
	ASSERT_EQ(lines.size(), 1u);
	char expected[512];
	snprintf(expected, sizeof(expected),
		 "ovrix: consumer:%016llx CPU:0, use:0%%, ev:2, dr_buf:0, dr_buf_clone_fork_x:0, dr_buf_execve_x:0, "
		 "dr_buf_connect_e:0, dr_buf_connect_x:0, dr_buf_open_e:0, dr_buf_open_x:0, dr_buf_dir_file_x:0, "
		 "dr_buf_other_x:0, dr_buf_close_exit:0, dr_buf_proc_exit:0, dr_pf:0, pr:0, cs:0",
		 (unsigned long long)(uintptr_t)c->c->owner);
	EXPECT_EQ(lines[0].text, expected);
	EXPECT_EQ(lines[0].level, sim::LogLevel::info);
	EXPECT_EQ(c->ring(0)->last_stats_time, start + 1000000002ull);

	// Silent events (context switches) neither log nor restart the clock.
	task_struct* t = sim::new_task(600, 600);
	probe_record sw{};
	sw.kind = KIND_CONTEXT_SWITCH;
	sw.context_switch.prev_task = t;
	sw.context_switch.next_task = t;
	sim::clear_log();
	record_event_consumer(c->c, PPME_SWITCH_2_E, UF_SILENT | UF_SAMPLING_DROP, start + 5000000000ull, &sw, SCHED_SWITCH);
	EXPECT_TRUE(sim::log().empty());
	EXPECT_EQ(c->ring(0)->last_stats_time, start + 1000000002ull);

	// Without verbose the clock restarts but nothing is logged.
	verbose = false;
	getuid_exit(0, start + 9000000000ull);
	EXPECT_TRUE(sim::log().empty());
	EXPECT_EQ(c->ring(0)->last_stats_time, start + 9000000000ull);
}

// A context switch is recorded from the scheduler with its run-queue lock
// held, where a printk can deadlock: whatever the switch turns into (an
// owed drop marker written first, a hotplug notice), it prints no
// statistics line. Another event in the same state still does.
TEST_F(EngineTest, NoStatisticsLineFromAContextSwitchWhateverItBecomes)
{
	struct Case {
		const char* what;
		bool owed_marker;   // the consumer owes a drop-enter marker
		bool missing_ring;  // a CPU lacks a ring: CPU 0 events become notices
		bool context_switch; // else a getuid exit
		u16 first_type;     // the first event the ring then holds
		bool line;
	} cases[] = {
		{"a plain switch", false, false, true, PPME_SWITCH_2_E, false},
		{"a switch that writes an owed marker", true, false, true, PPME_DROP_E, false},
		{"a switch that becomes a hotplug notice", false, true, true, PPME_CPU_HOTPLUG_E, false},
		{"a switch that writes an owed marker and becomes a notice", true, true, true, PPME_DROP_E, false},
		{"a getuid exit that writes an owed marker", true, false, false, PPME_DROP_E, true},
		{"a getuid exit that becomes a hotplug notice", false, true, false, PPME_CPU_HOTPLUG_E, true},
	};
	c->enable_all_syscalls();
	task_struct* t = sim::new_task(600, 600);
	for (const auto& k : cases) {
		SCOPED_TRACE(k.what);
		c->c->owed_drop_enter = k.owed_marker;
		c->c->missing_ring_cpu = k.missing_ring ? 3 : -1;
		verbose = true;
		sim::clear_log();
		const u64 ts = c->ring(0)->last_stats_time + 5000000000ull;
		if (k.context_switch) {
			probe_record sw{};
			sw.kind = KIND_CONTEXT_SWITCH;
			sw.context_switch.prev_task = t;
			sw.context_switch.next_task = t;
			EXPECT_EQ(record_event_consumer(c->c, PPME_SWITCH_2_E, UF_SILENT | UF_SAMPLING_DROP, ts, &sw, SCHED_SWITCH), 1);
		} else {
			EXPECT_EQ(getuid_exit(0, ts), 1);
		}
		auto events = c->read(0);
		ASSERT_FALSE(events.empty());
		EXPECT_EQ(events[0].type, k.first_type);
		EXPECT_EQ(c->c->owed_drop_enter, 0u);
		EXPECT_EQ(!sim::log_matching("use:").empty(), k.line);
	}
}

TEST_F(EngineTest, RingUseInTheStatisticsLineIsTheShareBeforeTheEvent)
{
	c->enable_all_syscalls();
	verbose = true;
	cpu_ring* r = c->ring(0);
	// 8192 unread bytes of a 16384-byte ring: half of it in use.
	r->head = 8192;
	r->info->head = 8192;
	r->info->tail = 0;
	sim::clear_log();
	getuid_exit(0, r->last_stats_time + 2000000000ull);
	auto lines = sim::log_matching("use:");
	ASSERT_EQ(lines.size(), 1u);
	EXPECT_NE(lines[0].text.find("use:50%"), std::string::npos) << lines[0].text;
}

} // namespace
