// The control commands: the ones any caller may send, the consumer's
// settings, and the values and addresses that are refused.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "capture/probes.h"
#include "capture/registry.h"
#include "control/devices.h"
#include "device_files.h"
#include "ovrix/event_ids.h"
#include "platform/sim/sim.h"
#include "user_memory.h"

namespace {

using namespace control_test;

// Lies in the upper half of the 64-bit address space, where no user mapping can be, so a command
// given it as a destination has to refuse.
constexpr unsigned long KERNEL_ADDRESS = 0xffff800000001000ul;

// An ioctl argument is a plain unsigned long, so a pointer travels as its bit pattern. The object
// must stay alive until the call returns.
template <typename T>
unsigned long addr(T* p)
{
	return reinterpret_cast<unsigned long>(p);
}

// A model kernel of 4 CPUs with the module loaded and one consumer, whose
// task opened ovrix0 and ovrix1.
class ControlIoctl : public ::testing::Test {
protected:
	void SetUp() override { start(false); }
	// The files are closed before the unload, which is expected to return 0 and so also checks
	// that the test left nothing in use.
	void TearDown() override
	{
		finish();
		EXPECT_EQ(sim::unload_module(), 0);
	}

	// Can be called again inside a test to get a fresh kernel and module with another `verbose`
	// setting. The sequence is fixed: close the old files, unload, boot, load, open, and only then
	// look the consumer up.
	void start(bool verbose)
	{
		finish();
		if (sim::module_loaded()) {
			ASSERT_EQ(sim::unload_module(), 0);
		}
		sim::boot({4, 4});
		// Parameters are passed as strings: the first turns the verbose messages on and the third
		// is the ring's data size in bytes.
		ASSERT_EQ(sim::load_module({verbose ? "1" : "", "", "16384"}), 0);
		owner = sim::new_task(100, 100, "consumer");
		// The devices are opened as the current task, so the owner has to be current first for
		// find_consumer(owner) to find a consumer below.
		sim::set_current(owner);
		for (unsigned cpu = 0; cpu < 2; ++cpu)
			ASSERT_EQ(sim::open_device("ovrix" + std::to_string(cpu), &dev[cpu]), 0);
		c = find_consumer(owner);
		ASSERT_NE(c, nullptr);
		// Drops whatever loading and opening logged, so that a test may demand an empty log or an
		// exact list of messages.
		sim::clear_log();
	}
	// Closes what is open and clears each entry, so a second call, or a first one before anything
	// was opened, closes nothing.
	void finish()
	{
		// The closes run as the task that opened the files, whichever task a test left current.
		sim::set_current(owner);
		for (file*& f : dev)
			if (f) {
				sim::close_file(f);
				f = nullptr;
			}
		sim::set_current(nullptr);
	}

	// Hands back the raw result: 0, a negative errno, or an id for the commands that return one.
	// `cpu` only picks the file the command goes through.
	long ioctl(unsigned cmd, unsigned long arg = 0, unsigned cpu = 0) { return sim::ioctl(dev[cpu], cmd, arg); }

	task_struct* owner = nullptr;
	consumer* c = nullptr;
	// A null entry means not open; finish() relies on that.
	file* dev[2] = {};
};

// --- commands for any caller ---------------------------------------------------

TEST_F(ControlIoctl, VersionsAreServedWithoutAConsumer)
{
	// The file's private data names the task whose consumer is looked up. Swapping in a task
	// without one gives an open device with no consumer behind it.
	task_struct* stranger = sim::new_task(200, 200, "stranger");
	file_set_private_data(dev[0], stranger); // the file's opener has no consumer

	uint64_t v = 0;
	EXPECT_EQ(ioctl(PPM_IOCTL_GET_API_VERSION, addr(&v)), 0);
	EXPECT_EQ(v, 0x0000A00001000000ull);
	EXPECT_EQ(ioctl(PPM_IOCTL_GET_SCHEMA_VERSION, addr(&v)), 0);
	EXPECT_EQ(v, 0x0000400005000001ull);
	// The text has 13 characters and a terminating zero, 14 bytes in all. The 0x7f filler in the
	// six bytes after it would show a longer copy.
	char text[20];
	memset(text, 0x7f, sizeof(text));
	EXPECT_EQ(ioctl(PPM_IOCTL_GET_DRIVER_VERSION, addr(text)), 0);
	EXPECT_EQ(memcmp(text, "10.2.0+driver", 14), 0) << "the text and its terminating zero";
	EXPECT_EQ(text[14], 0x7f) << "nothing beyond 14 bytes";
	// One element for each of the 4 CPUs; a shorter array would be written past its end.
	uint64_t hits[4];
	EXPECT_EQ(ioctl(PPM_IOCTL_GET_N_TRACEPOINT_HIT, addr(hits)), 0);
	// With room for no entries, -ENOSPC is the proof that the command was served: a lookup that
	// failed would give -EBUSY, as the consumer commands do below.
	ppm_proc_list header{0, 0};
	EXPECT_EQ(ioctl(PPM_IOCTL_GET_PROCLIST, addr(&header)), -ENOSPC);
	EXPECT_TRUE(sim::log().empty());

	EXPECT_EQ(ioctl(PPM_IOCTL_SET_SNAPLEN, 100), -EBUSY);
	EXPECT_TRUE(logged(sim::LogLevel::error, "ovrix: ioctl: unknown consumer " + ptr(stranger)));
	sim::clear_log();
	EXPECT_EQ(ioctl(0x7305), -EBUSY) << "an unknown command too: the consumer is looked for first";
	EXPECT_TRUE(logged(sim::LogLevel::error, "ovrix: ioctl: unknown consumer " + ptr(stranger)));
	// Puts the opener back so that finish() closes the file in the state it was opened in.
	file_set_private_data(dev[0], owner);
}

// Each command without a consumer refuses a destination that is no user
// memory, or that faults, with -EINVAL.
struct BadDestination {
	unsigned cmd;
	// Less than the command's full output, so the copy starts in writable memory and then faults.
	// 0 would skip that check.
	size_t fits; // bytes placed before the unreadable page
};

class ControlIoctlBadAddress : public ControlIoctl, public ::testing::WithParamInterface<BadDestination> {};

TEST_P(ControlIoctlBadAddress, IsInvalid)
{
	const BadDestination& p = GetParam();
	// Three ways to be bad: an address outside user memory, a user address that faults at its
	// first byte, and one that faults part of the way through.
	EXPECT_EQ(ioctl(p.cmd, KERNEL_ADDRESS), -EINVAL);
	GuardedPage page;
	EXPECT_EQ(ioctl(p.cmd, addr(page.unreadable())), -EINVAL);
	if (p.fits) {
		EXPECT_EQ(ioctl(p.cmd, addr(page.unreadable() - p.fits)), -EINVAL) << "a destination that runs into it";
	}
}

// Bytes that fit against bytes written: 4 or 7 of an 8-byte version, 13 of the 14-byte text, 24 of
// the 32 bytes of four counters, and 8 of the 16-byte list header.
INSTANTIATE_TEST_SUITE_P(, ControlIoctlBadAddress,
			 ::testing::Values(BadDestination{PPM_IOCTL_GET_API_VERSION, 4},
					   BadDestination{PPM_IOCTL_GET_SCHEMA_VERSION, 7},
					   BadDestination{PPM_IOCTL_GET_DRIVER_VERSION, 13},
					   BadDestination{PPM_IOCTL_GET_N_TRACEPOINT_HIT, 24},
					   BadDestination{PPM_IOCTL_GET_PROCLIST, 8}));

TEST_F(ControlIoctl, TracepointHitsPerCpu)
{
	// A different value for each CPU, so that a swapped or repeated element would show.
	for (unsigned cpu = 0; cpu < 4; ++cpu)
		g_n_tracepoint_hit[cpu].hits = 10 + cpu;
	// The fifth element is a sentinel: 4 CPUs fill hits[0] to hits[3] and the 99 must survive.
	uint64_t hits[5] = {0, 0, 0, 0, 99};
	EXPECT_EQ(ioctl(PPM_IOCTL_GET_N_TRACEPOINT_HIT, addr(hits)), 0);
	EXPECT_EQ(hits[0], 10u);
	EXPECT_EQ(hits[3], 13u);
	EXPECT_EQ(hits[4], 99u) << "one element per possible CPU";

	GuardedPage page;
	// 16 bytes hold two counters, so the third store is the one that faults. The error does not
	// undo the first two.
	auto* two = reinterpret_cast<uint64_t*>(page.unreadable() - 16);
	two[0] = two[1] = 0;
	EXPECT_EQ(ioctl(PPM_IOCTL_GET_N_TRACEPOINT_HIT, addr(two)), -EINVAL);
	EXPECT_EQ(two[0], 10u) << "the elements before the faulting one are written";
	EXPECT_EQ(two[1], 11u);
	// The counters are global to the module's code, not part of the fixture, so the test's values
	// are cleared by hand.
	for (auto& h : g_n_tracepoint_hit)
		h.hits = 0;
}

// The process list: every thread, with its CPU times in 1/100 s.
class ControlIoctlProclist : public ControlIoctl {
protected:
	// Adds a process of two threads and a process of one, with ids that the listing test can
	// search for.
	void SetUp() override
	{
		ControlIoctl::SetUp();
		leader = sim::new_task(300, 300, "leader");
		// A tick is 10,000,000 ns, so this is 250.99 ticks and the next value just under one. Both
		// show that the conversion cuts off and does not round.
		leader->utime_ns = 2'509'999'999; // 250 ticks
		leader->stime_ns = 9'999'999;     // 0 ticks
		thread = sim::new_task(301, 300, "thread");
		thread->utime_ns = 10'000'000;
		thread->stime_ns = 30'000'000'000;
		// Joins the thread to the leader's group; the list is then expected to show it directly
		// after the leader.
		sim::add_thread(leader, thread);
		loner = sim::new_task(400, 400, "loner");
	}

	// The call with room for `max` entries (and one more, as a sentinel).
	long get(uint64_t max, std::vector<uint8_t>& out)
	{
		// A 16-byte header and 24 bytes an entry: with max = 0 the buffer is 40 bytes. The 0xee
		// filler tells untouched entries from written ones.
		out.assign(16 + 24 * (max + 1), 0xee);
		auto* list = reinterpret_cast<ppm_proc_list*>(out.data());
		// A recognisable value, so that a test can tell a count written by the command from one it
		// left alone.
		list->n_entries = 12345;
		list->max_entries = max;
		return ioctl(PPM_IOCTL_GET_PROCLIST, addr(out.data()));
	}
	// Views the buffer in place, so the pointer is good only until `out` is assigned again.
	static ppm_proc_list* list(std::vector<uint8_t>& out) { return reinterpret_cast<ppm_proc_list*>(out.data()); }

	// Asks with no room at all, which must fail but still reports how many entries exist. It uses
	// EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
	uint64_t count()
	{
		std::vector<uint8_t> out;
		EXPECT_EQ(get(0, out), -ENOSPC);
		return list(out)->n_entries;
	}

	task_struct* leader = nullptr;
	task_struct* thread = nullptr;
	task_struct* loner = nullptr;
};

TEST_F(ControlIoctlProclist, ListsEveryThreadWhenThereIsRoom)
{
	// The count stays valid for the next call because no task is created or ended between the two.
	const uint64_t n = count();
	ASSERT_GE(n, 4u) << "at least init, the consumer and the three tasks here";
	std::vector<uint8_t> out;
	ASSERT_EQ(get(n + 1, out), 0);
	ppm_proc_list* l = list(out);
	EXPECT_EQ(l->n_entries, n);
	EXPECT_EQ(l->max_entries, n + 1);

	// The tasks before the leader are the model's own and the consumer, so its position is
	// searched for and not assumed.
	size_t at = 0;
	while (at < n && l->entries[at].pid != 300)
		++at;
	// Guards the reads of entries at + 1 and at + 2 below; without it a missing leader would index
	// past the entries found.
	ASSERT_LT(at + 2, n) << "the leader, then its thread, then the next process";
	EXPECT_EQ(l->entries[at].utime, 250u);
	EXPECT_EQ(l->entries[at].stime, 0u);
	EXPECT_EQ(l->entries[at + 1].pid, 301) << "the thread's own id, not its group's";
	EXPECT_EQ(l->entries[at + 1].utime, 1u);
	EXPECT_EQ(l->entries[at + 1].stime, 3000u);
	EXPECT_EQ(l->entries[at + 2].pid, 400);

	// The first byte after the n entries found. The buffer holds n + 2 slots, so these 24 bytes
	// are inside it.
	const uint8_t* sentinel = out.data() + 16 + 24 * n;
	EXPECT_EQ(std::vector<uint8_t>(sentinel, sentinel + 24), std::vector<uint8_t>(24, 0xee))
		<< "only the entries found are copied";
}

TEST_F(ControlIoctlProclist, TooSmallListGetsOnlyTheCount)
{
	const uint64_t n = count();
	// Room for exactly n entries is refused too: the call succeeds in the test above with n + 1,
	// so the capacity has to exceed the count.
	for (uint64_t max : {uint64_t(0), uint64_t(1), n}) {
		std::vector<uint8_t> out;
		EXPECT_EQ(get(max, out), -ENOSPC) << max;
		EXPECT_EQ(list(out)->n_entries, n);
		EXPECT_EQ(list(out)->max_entries, max);
		EXPECT_EQ(std::vector<uint8_t>(out.begin() + 16, out.end()), std::vector<uint8_t>(out.size() - 16, 0xee))
			<< "no entry is copied when they do not all fit (max " << max << ")";
	}
}

TEST_F(ControlIoctlProclist, CapacityIsLimitedToAMillion)
{
	// A bare header is enough here, since the capacity is refused before any entry is written. The
	// 7 shows that the count is not touched either.
	ppm_proc_list header{7, 1000001};
	EXPECT_EQ(ioctl(PPM_IOCTL_GET_PROCLIST, addr(&header)), -EINVAL);
	EXPECT_EQ(header.n_entries, 7u);
	EXPECT_TRUE(sim::log().empty()) << "the refusal is logged only when verbose";

	std::vector<uint8_t> out;
	// The largest accepted capacity. The buffer behind it is 16 + 24 * 1000001 = 24,000,040 bytes,
	// although only a few entries are filled.
	EXPECT_EQ(get(1000000, out), 0);
	EXPECT_EQ(list(out)->n_entries, count());
}

TEST_F(ControlIoctlProclist, NoKernelBufferNoList)
{
	sim::fail_allocation(sim::Alloc::vmalloc);
	std::vector<uint8_t> out;
	// The failed allocation is reported as -EINVAL, not -ENOMEM, and the count keeps the 12345
	// that get() put there.
	EXPECT_EQ(get(10, out), -EINVAL);
	EXPECT_EQ(list(out)->n_entries, 12345u);
}

// --- commands for a consumer ---------------------------------------------------

struct ValueCase {
	unsigned long arg;
	long result;
	// Null also demands that nothing at all is logged.
	const char* error; // the error-level message, or null
};

class ControlIoctlSnaplen : public ControlIoctl, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(ControlIoctlSnaplen, SetsTheSnapLengthUpTo65000)
{
	const ValueCase& p = GetParam();
	EXPECT_EQ(ioctl(PPM_IOCTL_SET_SNAPLEN, p.arg), p.result);
	// 80 is the snap length a consumer has after its open, so a refused value must leave it there.
	EXPECT_EQ(c->snaplen, p.result == 0 ? uint32_t(p.arg) : 80u);
	if (p.error) {
		EXPECT_TRUE(logged(sim::LogLevel::error, p.error));
	} else {
		EXPECT_TRUE(sim::log().empty());
	}
}

// The limit is tested on both sides, 65000 and 65001. Only the low 32 bits count: (1 << 32) | 200
// sets 200. 0xffffffff is printed as unsigned, not as -1.
INSTANTIATE_TEST_SUITE_P(, ControlIoctlSnaplen,
			 ::testing::Values(ValueCase{65000, 0, nullptr}, ValueCase{0, 0, nullptr},
					   ValueCase{200, 0, nullptr}, ValueCase{(1ul << 32) | 200, 0, nullptr},
					   ValueCase{65001, -EINVAL, "ovrix: invalid snaplen 65001"},
					   ValueCase{0xffffffff, -EINVAL, "ovrix: invalid snaplen 4294967295"}));

struct RatioCase {
	unsigned long ratio;
	// The part of each second that is kept: 1,000,000,000 / ratio, so a ratio of 16 gives
	// 62,500,000.
	uint32_t keep_window_ns; // 0: refused
};

class ControlIoctlDropping : public ControlIoctl, public ::testing::WithParamInterface<RatioCase> {};

TEST_P(ControlIoctlDropping, EnablesSamplingAtPowersOfTwoUpTo128)
{
	const RatioCase& p = GetParam();
	long ret = ioctl(PPM_IOCTL_ENABLE_DROPPING_MODE, p.ratio);
	if (p.keep_window_ns) {
		EXPECT_EQ(ret, 0);
		EXPECT_EQ(c->dropping_mode, 1u);
		EXPECT_EQ(c->sampling_ratio, uint32_t(p.ratio));
		EXPECT_EQ(c->keep_window_ns, p.keep_window_ns);
		// An accepted ratio is done; the rest is about refusals.
		return;
	}
	EXPECT_EQ(ret, -EINVAL);
	EXPECT_TRUE(logged(sim::LogLevel::error, "ovrix: invalid sampling ratio " + std::to_string(uint32_t(p.ratio))));
	// A refused ratio does not switch sampling on with the open's keep
	// window of 0 ns, which would drop every event.
	EXPECT_EQ(c->dropping_mode, 0u);
	EXPECT_EQ(c->sampling_ratio, 1u);
	EXPECT_EQ(c->keep_window_ns, 0u);

	// The same refusal again, now with sampling already on: 8 keeps 1,000,000,000 / 8 =
	// 125,000,000 ns, and none of the three fields may move.
	ASSERT_EQ(ioctl(PPM_IOCTL_ENABLE_DROPPING_MODE, 8), 0);
	EXPECT_EQ(ioctl(PPM_IOCTL_ENABLE_DROPPING_MODE, p.ratio), -EINVAL);
	EXPECT_EQ(c->dropping_mode, 1u);
	EXPECT_EQ(c->sampling_ratio, 8u) << "the sampling in force stays as it was";
	EXPECT_EQ(c->keep_window_ns, 125000000u);
}

// 3 and 96 are in range but no powers of two, 256 is a power of two but too large, and 0 is
// neither. The last ratio is cut to 32 bits and acts as 4.
INSTANTIATE_TEST_SUITE_P(, ControlIoctlDropping,
			 ::testing::Values(RatioCase{1, 1000000000}, RatioCase{2, 500000000}, RatioCase{16, 62500000},
					   RatioCase{128, 7812500}, RatioCase{3, 0}, RatioCase{0, 0}, RatioCase{256, 0},
					   RatioCase{96, 0}, RatioCase{(1ul << 32) | 4, 250000000}));

TEST_F(ControlIoctl, DisablingSamplingKeepsEveryEvent)
{
	// A ratio of 64 sets a keep window of 15,625,000 ns, so the full second expected below can
	// only come from the disabling.
	ASSERT_EQ(ioctl(PPM_IOCTL_ENABLE_DROPPING_MODE, 64), 0);
	EXPECT_EQ(ioctl(PPM_IOCTL_DISABLE_DROPPING_MODE), 0);
	EXPECT_EQ(c->dropping_mode, 0u);
	EXPECT_EQ(c->sampling_ratio, 1u);
	EXPECT_EQ(c->keep_window_ns, 1000000000u) << "unlike an open, which leaves 0";
}

// Ending sampling in the middle of a dropped stretch closes it: the exit
// marker is owed at once and written before the next event, which is kept.
TEST_F(ControlIoctl, DisablingSamplingDuringADropPhaseEndsThePhase)
{
	constexpr int32_t NR_GETUID = 174;
	constexpr u64 SEC = 1000000000ull;
	const uint64_t none[6] = {};
	// Both the syscall's bit and the exit tracepoint must be on for a getuid event to be recorded.
	// The enter tracepoint stays off, so a call gives at most its exit event.
	ASSERT_EQ(ioctl(PPM_IOCTL_ENABLE_SYSCALL, NR_GETUID), 0);
	ASSERT_EQ(ioctl(PPM_IOCTL_ENABLE_TP, SYS_EXIT), 0);
	ASSERT_EQ(ioctl(PPM_IOCTL_ENABLE_DROPPING_MODE, 2), 0);
	// A ratio of 2 keeps the first 500,000,000 ns of a second. At 600,000,000 the call is dropped,
	// and the ring gets the marker that opens the drop phase instead.
	sim::set_clock(5 * SEC + 600000000); // in the dropped half of the second
	sim::syscall(NR_GETUID, none, 0);
	ASSERT_EQ(c->in_drop_phase, 1u);

	EXPECT_EQ(ioctl(PPM_IOCTL_DISABLE_DROPPING_MODE), 0);
	EXPECT_EQ(c->in_drop_phase, 0u);
	EXPECT_EQ(c->owed_drop_exit, 1u);
	// Still in the half that a ratio of 2 would drop, so the event recorded here shows that
	// sampling is off.
	sim::set_clock(5 * SEC + 700000000);
	sim::syscall(NR_GETUID, none, 0);
	EXPECT_EQ(c->owed_drop_exit, 0u);

	// The ring's events, framed by their lengths.
	std::vector<uint16_t> types;
	const cpu_ring* ring = consumer_ring(c, 0);
	// `head` is a byte offset that started at 0 and has not wrapped after three small events. Each
	// `len` counts the header too, so adding it lands on the next event.
	for (u32 at = 0; at < ring->head;) {
		event_header h;
		// Copied out because an event may start at an offset that is not aligned for the header.
		memcpy(&h, ring->buffer + at, sizeof(h));
		types.push_back(h.type);
		at += h.len;
	}
	EXPECT_EQ(types, (std::vector<uint16_t>{PPME_DROP_E, PPME_DROP_X, PPME_GETUID_X}));
}

struct SyscallCase {
	// The mask is an array of 64-bit words: word = id / 64 and bit = id % 64, so 511 is word 7,
	// bit 63.
	unsigned long arg;
	unsigned word;
	unsigned bit;
};

class ControlIoctlSyscall : public ControlIoctl, public ::testing::WithParamInterface<SyscallCase> {};

TEST_P(ControlIoctlSyscall, SetsAndClearsOneBitOfTheMask)
{
	const SyscallCase& p = GetParam();
	// 300 = 4 * 64 + 44, hence the one bit left in word 4 by the final loop.
	ASSERT_EQ(ioctl(PPM_IOCTL_ENABLE_SYSCALL, 300), 0); // a neighbour that must stay
	EXPECT_EQ(ioctl(PPM_IOCTL_ENABLE_SYSCALL, p.arg), 0);
	EXPECT_TRUE((c->syscall_set[p.word] >> p.bit) & 1);
	EXPECT_EQ(ioctl(PPM_IOCTL_DISABLE_SYSCALL, p.arg), 0);
	EXPECT_FALSE((c->syscall_set[p.word] >> p.bit) & 1);
	for (unsigned w = 0; w < 8; ++w)
		EXPECT_EQ(c->syscall_set[w], w == 4 ? uint64_t(1) << 44 : 0u) << "word " << w;
}

// Covers the first and last bit of a word, the first bit of the next, and the last id of all. The
// final case is cut to 32 bits and acts on syscall 7.
INSTANTIATE_TEST_SUITE_P(, ControlIoctlSyscall,
			 ::testing::Values(SyscallCase{0, 0, 0}, SyscallCase{63, 0, 63}, SyscallCase{64, 1, 0},
					   SyscallCase{56, 0, 56}, SyscallCase{511, 7, 63},
					   SyscallCase{(1ul << 32) | 7, 0, 7}));

TEST_F(ControlIoctl, OutOfRangeIdsAreRefused)
{
	const struct {
		unsigned cmd;
		unsigned long arg;
		const char* error;
	} cases[] = {
		{PPM_IOCTL_ENABLE_SYSCALL, 512, "ovrix: invalid syscall 512"},
		{PPM_IOCTL_DISABLE_SYSCALL, 4096, "ovrix: invalid syscall 4096"},
		{PPM_IOCTL_ENABLE_TP, 9, "ovrix: invalid tp 9"},
		{PPM_IOCTL_DISABLE_TP, 0xffffffff, "ovrix: invalid tp 4294967295"},
	};
	for (const auto& k : cases) {
		// Empties the log for each case, so a message can only come from the command just sent.
		sim::clear_log();
		EXPECT_EQ(ioctl(k.cmd, k.arg), -EINVAL) << k.error;
		EXPECT_TRUE(logged(sim::LogLevel::error, k.error)) << k.error;
	}
	// A refused id must not have set a bit in another place, for instance by wrapping around the
	// mask.
	for (uint64_t w : c->syscall_set)
		EXPECT_EQ(w, 0u);
	EXPECT_EQ(c->tp_set, 0u);
	// The highest accepted tracepoint, next to the 9 refused above.
	EXPECT_EQ(ioctl(PPM_IOCTL_ENABLE_TP, 8), 0);
	EXPECT_EQ(c->tp_set, 1u << 8);
	EXPECT_EQ(ioctl(PPM_IOCTL_DISABLE_TP, 8), 0);
}

TEST_F(ControlIoctl, PortsAreTheLow16BitsAndAlwaysLogged)
{
	// One argument carries both ports: the low half 0x0016 = 22 is the start and the high half
	// 0x0050 = 80 is the end.
	EXPECT_EQ(ioctl(PPM_IOCTL_SET_FULLCAPTURE_PORT_RANGE, 0x00500016), 0);
	EXPECT_EQ(c->fullcapture_port_range_start, 22);
	EXPECT_EQ(c->fullcapture_port_range_end, 80);
	EXPECT_TRUE(logged(sim::LogLevel::info, "ovrix: new fullcapture_port_range_start: 22"));
	EXPECT_TRUE(logged(sim::LogLevel::info, "ovrix: new fullcapture_port_range_end: 80"));

	// Bit 32 is cut off. What is left, 0xffff0050, gives start 80 and end 65535.
	EXPECT_EQ(ioctl(PPM_IOCTL_SET_FULLCAPTURE_PORT_RANGE, 0x1ffff0050), 0) << "no check that start <= end";
	EXPECT_EQ(c->fullcapture_port_range_start, 80);
	EXPECT_EQ(c->fullcapture_port_range_end, 0xffff);

	// Cut to 16 bits, 0x12345 becomes 0x2345 = 9029.
	EXPECT_EQ(ioctl(PPM_IOCTL_SET_STATSD_PORT, 0x12345), 0);
	EXPECT_EQ(c->statsd_port, 0x2345);
	EXPECT_TRUE(logged(sim::LogLevel::info, "ovrix: new statsd_port: 9029"));
}

TEST_F(ControlIoctl, SwitchesTurnOnAndOff)
{
	const struct {
		unsigned on, off;
		// A pointer to member, so that one loop can check a different field of the consumer for
		// each pair of commands.
		bool consumer::*field;
	} switches[] = {
		{PPM_IOCTL_ENABLE_DYNAMIC_SNAPLEN, PPM_IOCTL_DISABLE_DYNAMIC_SNAPLEN, &consumer::dynamic_snaplen},
		{PPM_IOCTL_ENABLE_DROP_FAILED, PPM_IOCTL_DISABLE_DROP_FAILED, &consumer::drop_failed_calls},
	};
	for (const auto& s : switches) {
		EXPECT_EQ(ioctl(s.on), 0);
		EXPECT_TRUE(c->*s.field);
		// Sent twice because the command sets the field and does not toggle it.
		EXPECT_EQ(ioctl(s.on), 0);
		EXPECT_TRUE(c->*s.field);
		EXPECT_EQ(ioctl(s.off), 0);
		EXPECT_FALSE(c->*s.field);
	}
}

TEST_F(ControlIoctl, CurrentIdsAreTheCallersOwn)
{
	// The file was opened by the owner, but these commands answer for the current task. Its thread
	// id 201 and group id 200 differ, so mixing them up would show.
	task_struct* caller = sim::new_task(201, 200, "caller");
	sim::set_current(caller);
	EXPECT_EQ(ioctl(PPM_IOCTL_GET_CURRENT_TID), 201);
	EXPECT_EQ(ioctl(PPM_IOCTL_GET_CURRENT_PID), 200);
	sim::set_current(owner);
	EXPECT_EQ(ioctl(PPM_IOCTL_GET_CURRENT_TID), 100);
}

TEST_F(ControlIoctl, InnerIdsAreThoseOfTheInnermostNamespace)
{
	pid_namespace* ns = sim::new_pid_ns(sim::init_pid_ns());
	pid_namespace* deeper = sim::new_pid_ns(ns);
	task_struct* init = sim::new_task(500, 500, "container-init");
	// One number for each level, outermost first: this task is 500 outside and 1 in `ns`.
	sim::set_pid_numbers(init, ns, {500, 1});
	task_struct* worker = sim::new_task(501, 500, "worker");
	sim::add_thread(init, worker);
	sim::set_pid_numbers(worker, ns, {501, 2});
	task_struct* nested = sim::new_task(600, 600, "nested");
	// Three levels deep: 600 outside, 40 in `ns` and 3 in `deeper`. Only the 3 may be returned.
	sim::set_pid_numbers(nested, deeper, {600, 40, 3});

	const struct {
		// The argument is the id in the outermost namespace. 501 gives thread 2 in group 1, whose
		// leader is container-init.
		unsigned long nr;
		long tid, tgid;
	} cases[] = {
		{501, 2, 1}, {500, 1, 1}, {600, 3, 3}, {100, 100, 100}, {(1ul << 32) | 501, 2, 1},
		{9999, -EINVAL, -EINVAL}, {0, -EINVAL, -EINVAL},
	};
	for (const auto& k : cases) {
		EXPECT_EQ(ioctl(PPM_IOCTL_GET_INNER_TID, k.nr), k.tid) << k.nr;
		EXPECT_EQ(ioctl(PPM_IOCTL_GET_INNER_TGID, k.nr), k.tgid) << k.nr;
	}
}

TEST_F(ControlIoctl, UnknownCommandChangesNothing)
{
	ASSERT_EQ(ioctl(PPM_IOCTL_SET_SNAPLEN, 500), 0);
	consumer before;
	// Copied as raw bytes because it is compared with memcmp, padding included, which an
	// assignment need not preserve.
	memcpy(&before, c, sizeof(before));
	// A command has to match as a whole word: bit 30 is a direction bit in Linux's ioctl encoding,
	// and 0x6304 has another type byte than 0x73.
	for (unsigned cmd : {0x7305u, 0x7300u, 0x7301u, 0x7323u, 0x7310u | 0x40000000u, 0x6304u}) {
		EXPECT_EQ(ioctl(cmd, 1), -ENOTTY) << std::hex << cmd;
	}
	EXPECT_EQ(memcmp(&before, c, sizeof(before)), 0);
	EXPECT_TRUE(sim::log().empty());
}

TEST_F(ControlIoctl, CommandOnAnyFileActsOnTheWholeConsumer)
{
	EXPECT_EQ(ioctl(PPM_IOCTL_SET_SNAPLEN, 333, 1), 0);
	EXPECT_EQ(ioctl(PPM_IOCTL_ENABLE_SYSCALL, 9, 1), 0);
	EXPECT_EQ(c->snaplen, 333u);
	EXPECT_EQ(c->syscall_set[0], uint64_t(1) << 9);
}

TEST_F(ControlIoctl, InheritedDescriptorActsForItsOpener)
{
	task_struct* child = sim::new_task(101, 101, "child");
	sim::add_child(owner, child);
	// Takes the second reference that a child gets with an inherited descriptor. Without it the
	// close below would release the owner's file, and finish() would close it again.
	sim::get_file(dev[0]);
	sim::set_current(child);
	// The command reaches the opener's consumer through the file, although the child is current
	// and has none of its own.
	EXPECT_EQ(ioctl(PPM_IOCTL_SET_SNAPLEN, 1234), 0);
	EXPECT_EQ(c->snaplen, 1234u);
	EXPECT_EQ(find_consumer(child), nullptr);
	sim::close_file(dev[0]); // the child's reference
	sim::set_current(owner);
}

// Messages that need `verbose`; the messages of refusals and the port
// settings are printed whatever it says.
struct VerboseCase {
	unsigned cmd;
	unsigned long arg;
	std::vector<std::string> lines; // %p stands for the consumer
};

class ControlIoctlVerbose : public ControlIoctl, public ::testing::WithParamInterface<VerboseCase> {};

TEST_P(ControlIoctlVerbose, CommandMessages)
{
	for (bool on : {false, true}) {
		// Loads the module anew for each setting and replaces the fixture's own start. Doing so
		// also resets what the previous round's command changed.
		start(on);
		EXPECT_EQ(ioctl(GetParam().cmd, GetParam().arg), 0);
		std::vector<std::string> expected;
		if (on) {
			for (std::string line : GetParam().lines) {
				// Only the first %p of a line is replaced, by the address of the owning task and
				// not of the consumer record.
				if (auto at = line.find("%p"); at != std::string::npos)
					line.replace(at, 2, ptr(owner));
				expected.push_back(line);
			}
		}
		std::vector<std::string> got;
		for (const auto& line : sim::log())
			if (line.level == sim::LogLevel::info)
				got.push_back(line.text);
		// Compares the whole list, so an extra, missing or reordered info message fails too.
		EXPECT_EQ(got, expected) << "verbose " << on;
	}
}

// Tracepoint 4 is printed as the mask 1 << 4 = 16. The last command succeeds without any message,
// even when verbose.
INSTANTIATE_TEST_SUITE_P(
	, ControlIoctlVerbose,
	::testing::Values(
		VerboseCase{PPM_IOCTL_DISABLE_DROPPING_MODE, 0, {"ovrix: PPM_IOCTL_DISABLE_DROPPING_MODE, consumer %p"}},
		VerboseCase{PPM_IOCTL_ENABLE_DROPPING_MODE,
			    8,
			    {"ovrix: PPM_IOCTL_ENABLE_DROPPING_MODE, consumer %p", "ovrix: new sampling ratio: 8"}},
		VerboseCase{PPM_IOCTL_SET_SNAPLEN, 200, {"ovrix: PPM_IOCTL_SET_SNAPLEN, consumer %p", "ovrix: new snaplen: 200"}},
		VerboseCase{PPM_IOCTL_ENABLE_SYSCALL, 5, {"ovrix: PPM_IOCTL_ENABLE_SYSCALL (5), consumer %p"}},
		VerboseCase{PPM_IOCTL_DISABLE_SYSCALL, 511, {"ovrix: PPM_IOCTL_DISABLE_SYSCALL (511), consumer %p"}},
		VerboseCase{PPM_IOCTL_ENABLE_TP,
			    4,
			    {"ovrix: consumer %p | requested tp set: 16", "ovrix: consumer %p | set tp set: 16"}},
		VerboseCase{PPM_IOCTL_ENABLE_DROP_FAILED, 0, {}}));

TEST_F(ControlIoctl, VerboseMessagesOfTheProcessList)
{
	start(true);
	ppm_proc_list header{0, 1000001};
	EXPECT_EQ(ioctl(PPM_IOCTL_GET_PROCLIST, addr(&header)), -EINVAL);
	EXPECT_TRUE(logged(sim::LogLevel::info, "ovrix: PPM_IOCTL_GET_PROCLIST: invalid max_entries 1000001"));

	sim::clear_log();
	// A header without entries is enough, since nothing but the count is written when the room is
	// too small. That count is then used in the expected message.
	header = {0, 1};
	EXPECT_EQ(ioctl(PPM_IOCTL_GET_PROCLIST, addr(&header)), -ENOSPC);
	EXPECT_TRUE(logged(sim::LogLevel::info, "ovrix: PPM_IOCTL_GET_PROCLIST, size=1"));
	EXPECT_TRUE(logged(sim::LogLevel::info, "ovrix: PPM_IOCTL_GET_PROCLIST: not enough space (1 avail, " +
							 std::to_string(header.n_entries) + " required)"));
}

// The commands without a consumer take no lock of the module: they are
// served while another task holds g_consumer_mutex.
class ConcurrencyControlIoctl : public ControlIoctl {};

TEST_F(ConcurrencyControlIoctl, CommandsWithoutConsumerDoNotWaitForTheMutex)
{
	mutex_lock(&g_consumer_mutex);
	file* f = dev[0];
	// Runs on a thread of its own, so that a command blocking on the mutex would not block this
	// test as well.
	auto served = std::async(std::launch::async, [f] {
		uint64_t v = 0, hits[4];
		char text[14];
		ppm_proc_list header{0, 0};
		return sim::ioctl(f, PPM_IOCTL_GET_API_VERSION, addr(&v)) == 0 &&
		       sim::ioctl(f, PPM_IOCTL_GET_SCHEMA_VERSION, addr(&v)) == 0 &&
		       sim::ioctl(f, PPM_IOCTL_GET_DRIVER_VERSION, addr(text)) == 0 &&
		       sim::ioctl(f, PPM_IOCTL_GET_N_TRACEPOINT_HIT, addr(hits)) == 0 &&
		       sim::ioctl(f, PPM_IOCTL_GET_PROCLIST, addr(&header)) == -ENOSPC;
	});
	auto status = served.wait_for(std::chrono::seconds(10));
	// Released before the assertion: if a command did wait, it can now finish. Otherwise the
	// destructor of the std::async future would wait for it forever.
	mutex_unlock(&g_consumer_mutex);
	ASSERT_EQ(status, std::future_status::ready) << "a command waited for g_consumer_mutex";
	EXPECT_TRUE(served.get());
}

} // namespace
