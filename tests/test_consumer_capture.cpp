// The consumer library's Capture: how it opens, maps and closes a consumer
// (checked call by call against a recording device), and what it does over
// the kernel model with the module loaded: control commands, queries, and
// events from every CPU in order, around the ring many times and while the
// CPUs keep writing.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "consumer/capture.h"
#include "consumer/decode.h"
#include "event_bytes.h"
#include "ovrix/event_ids.h"
#include "platform/sim/sim.h"
#include "tools/sim/sim_device.h"

namespace {

using namespace ovrix;

// --- a device that records what the library asks of it --------------------------

class RecordingDevice : public Device {
public:
	// Fields an operation does not use keep their defaults. For "open" the handle field holds the
	// CPU number, because no handle exists yet; the other calls put the real handle there, or -1
	// for munmap.
	struct Call {
		std::string what; // open, mmap, munmap, ioctl, close
		int handle = -1;
		size_t length = 0;
		bool writable = false;
		unsigned cmd = 0;
		unsigned long arg = 0;
	};

	// Unmaps what the library left mapped. An entry leaves maps as soon as munmap() releases it,
	// so nothing is unmapped twice.
	~RecordingDevice() override
	{
		for (auto& [addr, len] : maps)
			::munmap(addr, len);
	}

	int open(unsigned cpu) override
	{
		// Recorded before the failure check, so a refused open still shows up in calls.
		calls.push_back({"open", int(cpu)});
		if (int(cpu) == fail_open_cpu)
			return -EBUSY;
		// Handles are offset by 10 so that they differ from the CPU numbers used here: CPU 3 gets
		// handle 13. Tests rely on this rule in both directions, and on_map hooks subtract 10 to
		// get the CPU back.
		int h = 10 + int(cpu);
		open_handles.insert(h);
		return h;
	}
	Result<void*> mmap(int handle, size_t length, bool writable) override
	{
		calls.push_back({"mmap", handle, length, writable});
		// Counts mappings over all handles, starting at 1, so the default of -1 matches none and
		// no mapping fails.
		if (++mmaps == fail_mmap_at)
			return Result<void*>::failure(-ENOMEM);
		// Anonymous memory stands in for the device's pages. It is writable even when a read-only
		// mapping was asked for, so that on_map can fill it, and it starts zeroed, so a ring
		// nobody fills has head and tail 0 and is empty.
		void* p = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
		maps[p] = length;
		// Runs before the library gets the address, so the pages already hold the test's contents
		// at the library's first look.
		if (on_map)
			on_map(handle, writable, static_cast<uint8_t*>(p));
		return p;
	}
	int munmap(void* addr, size_t length) override
	{
		calls.push_back({"munmap", -1, length});
		// Accepts just an address and length pair that mmap() handed out and that is still mapped.
		// A wrong length or a second unmap gets -EINVAL and leaves maps unchanged, which the
		// tests' maps.empty() checks then reveal.
		auto it = maps.find(addr);
		if (it == maps.end() || it->second != length)
			return -EINVAL;
		::munmap(addr, length);
		maps.erase(it);
		return 0;
	}
	long ioctl(int handle, unsigned cmd, unsigned long arg) override
	{
		calls.push_back({"ioctl", handle, 0, false, cmd, arg});
		// A hook, when set, takes precedence over ioctl_result.
		return on_ioctl ? on_ioctl(cmd, arg) : ioctl_result;
	}
	int close(int handle) override
	{
		calls.push_back({"close", handle});
		// erase() returns how many handles it removed, so closing a handle twice, or one that was
		// never opened, yields -EBADF.
		return open_handles.erase(handle) ? 0 : -EBADF;
	}
	Result<std::vector<unsigned>> online_cpus() override { return online; }
	Result<unsigned> possible_cpus() override { return possible; }
	Result<unsigned long> buffer_bytes_dim() override { return dim; }

	std::vector<std::string> sequence() const
	{
		std::vector<std::string> out;
		for (const Call& c : calls)
			out.push_back(c.what);
		return out;
	}

	std::vector<unsigned> online = {0, 1, 2, 3};
	// Larger than the number of online CPUs, so a result sized by the online CPUs would have 4
	// entries and fail the test that expects 6.
	unsigned possible = 6;
	unsigned long dim = 16384;
	int fail_open_cpu = -1;
	int fail_mmap_at = -1; // 1: the first mmap fails
	long ioctl_result = 0;
	std::function<long(unsigned, unsigned long)> on_ioctl;
	// Fills a new mapping: the ring_info page (writable) or the data buffer.
	std::function<void(int handle, bool writable, uint8_t* map)> on_map;

	std::vector<Call> calls;
	std::set<int> open_handles;
	std::map<void*, size_t> maps;
	int mmaps = 0;
};

TEST(ConsumerCapture, OpensEveryDeviceBeforeMappingAndConfiguresNothing)
{
	RecordingDevice dev;
	auto capture = Capture::open(dev);
	ASSERT_TRUE(capture) << error_text(capture.error());
	EXPECT_EQ((*capture)->cpus(), dev.online);
	EXPECT_EQ((*capture)->ring_bytes(), dev.dim);

	const size_t n = dev.online.size();
	// One open and two mmaps for each CPU, 12 calls for 4 CPUs. The exact count also rules out any
	// ioctl during open.
	ASSERT_EQ(dev.calls.size(), 3 * n);
	for (size_t i = 0; i < n; ++i) {
		EXPECT_EQ(dev.calls[i].what, "open");
		EXPECT_EQ(dev.calls[i].handle, int(dev.online[i]));
	}
	// Per CPU: the ring_info page read-write, the data buffer twice read-only.
	for (size_t i = 0; i < n; ++i) {
		// The n opens come first, then one pair of mmaps per CPU: with n = 4, CPU index 1 has its
		// ring_info page at call 6 and its data buffer at call 7.
		const auto& info = dev.calls[n + 2 * i];
		const auto& data = dev.calls[n + 2 * i + 1];
		EXPECT_EQ(info.what, "mmap");
		EXPECT_EQ(info.handle, 10 + int(dev.online[i]));
		EXPECT_EQ(info.length, kRingInfoMapBytes);
		EXPECT_TRUE(info.writable);
		EXPECT_EQ(data.what, "mmap");
		EXPECT_EQ(data.handle, 10 + int(dev.online[i]));
		EXPECT_EQ(data.length, 2 * dev.dim);
		EXPECT_FALSE(data.writable);
	}
}

TEST(ConsumerCapture, CallerChosenCpusAndRingSize)
{
	RecordingDevice dev;
	CaptureOptions options;
	options.cpus = {1, 3};
	options.ring_bytes = 65536;
	auto capture = Capture::open(dev, options);
	ASSERT_TRUE(capture);
	EXPECT_EQ(dev.sequence(), (std::vector<std::string>{"open", "open", "mmap", "mmap", "mmap", "mmap"}));
	EXPECT_EQ(dev.calls[0].handle, 1);
	EXPECT_EQ(dev.calls[1].handle, 3);
	// Calls 0 and 1 are the opens and call 2 maps CPU 1's ring_info page, so call 3 is CPU 1's
	// data buffer. Its length follows the option, 131072 bytes, and not the device's own size of
	// 16384.
	EXPECT_EQ(dev.calls[3].length, 2 * 65536u);
}

TEST(ConsumerCapture, RingSizesThatCannotBeARingAreRefusedBeforeAnyOpen)
{
	// Each size fails differently: zero, a power of two below the 16384 accepted elsewhere, one
	// byte short of that, one and a half times it and so no power of two, and a power of two that
	// needs more than 32 bits.
	for (unsigned long dim : {0ul, 8192ul, 16383ul, 24576ul, 1ul << 32}) {
		RecordingDevice dev;
		dev.dim = dim;
		auto capture = Capture::open(dev);
		EXPECT_EQ(capture.error(), -EINVAL) << dim;
		EXPECT_TRUE(dev.calls.empty()) << dim;
	}
}

TEST(ConsumerCapture, AFailedOpenOrMapUndoesEverythingAndReportsTheError)
{
	struct Case {
		int fail_open_cpu;
		int fail_mmap_at;
		int error;
	};
	// Four CPUs make eight mappings, numbered from 1. Failing open 0 leaves nothing to undo, and
	// failing open 2 leaves two devices to close. Mapping 1 is the first ring_info page, 4 is the
	// second CPU's data buffer and 8 is the last mapping of all.
	for (const Case& c : {Case{0, -1, -EBUSY}, Case{2, -1, -EBUSY}, Case{-1, 1, -ENOMEM}, Case{-1, 4, -ENOMEM},
			      Case{-1, 8, -ENOMEM}}) {
		RecordingDevice dev;
		dev.fail_open_cpu = c.fail_open_cpu;
		dev.fail_mmap_at = c.fail_mmap_at;
		auto capture = Capture::open(dev);
		EXPECT_EQ(capture.error(), c.error);
		EXPECT_TRUE(dev.maps.empty()) << "every mapping made is removed";
		EXPECT_TRUE(dev.open_handles.empty()) << "every device opened is closed";
		// Nothing is unmapped after its file was closed.
		bool closing = false;
		for (const auto& call : dev.calls) {
			// Stays true from the first close onwards, so a munmap after any close fails the
			// check, not just one after the close of its own handle.
			closing = closing || call.what == "close";
			EXPECT_FALSE(closing && call.what == "munmap");
		}
	}
}

TEST(ConsumerCapture, CloseUnmapsThenClosesOnce)
{
	RecordingDevice dev;
	auto capture = Capture::open(dev);
	ASSERT_TRUE(capture);
	// Forgets the calls made by open, so the indices below count from the first call that close()
	// makes.
	dev.calls.clear();
	EXPECT_EQ((*capture)->close(), 0);
	const size_t n = dev.online.size();
	ASSERT_EQ(dev.calls.size(), 3 * n);
	for (size_t i = 0; i < 2 * n; ++i)
		EXPECT_EQ(dev.calls[i].what, "munmap");
	for (size_t i = 2 * n; i < 3 * n; ++i)
		EXPECT_EQ(dev.calls[i].what, "close");
	EXPECT_TRUE(dev.maps.empty());
	EXPECT_TRUE(dev.open_handles.empty());
	EXPECT_EQ((*capture)->close(), 0);
	EXPECT_EQ(dev.calls.size(), 3 * n) << "a second close does nothing";
	// The recording device would answer 0 to any ioctl, so -EBADF has to come from the library
	// itself.
	EXPECT_EQ((*capture)->enable_syscall(1), -EBADF) << "no command after close";
}

TEST(ConsumerCapture, CommandsCarryTheirNumbersAndArgumentsAndReturnTheDevicesResult)
{
	RecordingDevice dev;
	auto opened = Capture::open(dev);
	ASSERT_TRUE(opened);
	Capture& c = **opened;
	struct Case {
		std::function<int()> run;
		unsigned cmd;
		unsigned long arg;
	};
	// Commands without an argument must send 0. The port range packs both ports into one word with
	// the start in the low 16 bits: 22 is 0x16 and 80 is 0x50, which gives 0x00500016.
	const Case cases[] = {
		{[&] { return c.enable_syscall(63); }, PPM_IOCTL_ENABLE_SYSCALL, 63},
		{[&] { return c.disable_syscall(511); }, PPM_IOCTL_DISABLE_SYSCALL, 511},
		{[&] { return c.enable_tracepoint(SCHED_SWITCH); }, PPM_IOCTL_ENABLE_TP, SCHED_SWITCH},
		{[&] { return c.disable_tracepoint(SIGNAL_DELIVER); }, PPM_IOCTL_DISABLE_TP, SIGNAL_DELIVER},
		{[&] { return c.set_snaplen(65000); }, PPM_IOCTL_SET_SNAPLEN, 65000},
		{[&] { return c.enable_dropping_mode(8); }, PPM_IOCTL_ENABLE_DROPPING_MODE, 8},
		{[&] { return c.disable_dropping_mode(); }, PPM_IOCTL_DISABLE_DROPPING_MODE, 0},
		{[&] { return c.enable_dynamic_snaplen(); }, PPM_IOCTL_ENABLE_DYNAMIC_SNAPLEN, 0},
		{[&] { return c.disable_dynamic_snaplen(); }, PPM_IOCTL_DISABLE_DYNAMIC_SNAPLEN, 0},
		{[&] { return c.set_fullcapture_port_range(22, 80); }, PPM_IOCTL_SET_FULLCAPTURE_PORT_RANGE, 0x00500016},
		{[&] { return c.set_statsd_port(8126); }, PPM_IOCTL_SET_STATSD_PORT, 8126},
		{[&] { return c.enable_drop_failed(); }, PPM_IOCTL_ENABLE_DROP_FAILED, 0},
		{[&] { return c.disable_drop_failed(); }, PPM_IOCTL_DISABLE_DROP_FAILED, 0},
	};
	// Success and two different errors must come back unchanged, so the library may neither remap
	// a failure nor turn it into a general -1.
	for (long result : {0l, long(-EINVAL), long(-ENOTTY)}) {
		dev.ioctl_result = result;
		for (const Case& k : cases) {
			dev.calls.clear();
			EXPECT_EQ(k.run(), int(result));
			ASSERT_EQ(dev.calls.size(), 1u);
			EXPECT_EQ(dev.calls[0].what, "ioctl");
			// A command goes once, to the first opened device, and is not repeated for each CPU.
			EXPECT_EQ(dev.calls[0].handle, 10 + int(dev.online[0]));
			EXPECT_EQ(dev.calls[0].cmd, k.cmd);
			EXPECT_EQ(dev.calls[0].arg, k.arg);
		}
	}
	// Every system call number, stopping at the first refusal.
	dev.ioctl_result = 0;
	dev.calls.clear();
	EXPECT_EQ(c.enable_all_syscalls(), 0);
	ASSERT_EQ(dev.calls.size(), size_t(SYSCALL_TABLE_SIZE));
	for (unsigned nr = 0; nr < SYSCALL_TABLE_SIZE; ++nr)
		EXPECT_EQ(dev.calls[nr].arg, nr);
	// The hook replaces ioctl_result and refuses number 100. Numbers 0 to 100 are then tried,
	// which makes 101 calls, and the refusal ends the loop.
	dev.on_ioctl = [](unsigned, unsigned long nr) { return nr == 100 ? -EINVAL : 0; };
	dev.calls.clear();
	EXPECT_EQ(c.enable_all_syscalls(), -EINVAL);
	EXPECT_EQ(dev.calls.size(), 101u);
}

TEST(ConsumerCapture, ProcessListGrowsUntilEveryThreadFits)
{
	RecordingDevice dev;
	auto opened = Capture::open(dev);
	ASSERT_TRUE(opened);
	// A module with 300 threads: it needs room for one more than it has.
	const uint64_t threads = 300;
	int calls = 0;
	dev.on_ioctl = [&](unsigned cmd, unsigned long arg) -> long {
		EXPECT_EQ(cmd, PPM_IOCTL_GET_PROCLIST);
		++calls;
		auto* list = reinterpret_cast<ppm_proc_list*>(arg);
		uint64_t max = list->max_entries;
		// The thread count is written even when the list is too small, so the caller can learn
		// from a refused call how much room to ask for.
		list->n_entries = threads;
		// Room for exactly 300 entries is still refused; the smallest list that passes has 301.
		if (max <= threads)
			return -ENOSPC;
		for (uint64_t i = 0; i < threads; ++i)
			list->entries[i] = ppm_proc_entry{int64_t(1000 + i), i, 2 * i};
		return 0;
	};
	auto list = (*opened)->proclist();
	ASSERT_TRUE(list) << error_text(list.error());
	ASSERT_EQ(list->size(), threads);
	for (uint64_t i = 0; i < threads; ++i) {
		EXPECT_EQ((*list)[i].pid, int64_t(1000 + i));
		EXPECT_EQ((*list)[i].stime, 2 * i);
	}
	// The first list was too small and was refused; the second, sized after that refusal, fitted.
	EXPECT_EQ(calls, 2);

	// An error other than -ENOSPC is no request for more room, so it must reach the caller instead
	// of causing another try.
	dev.on_ioctl = [](unsigned, unsigned long) { return long(-EINVAL); };
	EXPECT_EQ((*opened)->proclist().error(), -EINVAL);
}

// Rings whose pages hold what the module would never write: each ends its
// own stream with an error naming its CPU; the sound rings go on.
TEST(ConsumerCapture, ACorruptRingEndsOnlyItsOwnStreamAndSaysWhy)
{
	RecordingDevice dev;
	const auto frame = ovrix_test::event_frame(PPME_GETUID_X, {ovrix_test::le(uint32_t(7))}, 1000, 42);
	// A copy of the good event with just its parameter count changed to 40, past the limit of 32,
	// so nothing else in the frame can be the reason for refusing it.
	auto bad_nparams = frame;
	bad_nparams[offsetof(event_header, nparams)] = 40;
	dev.on_map = [&](int handle, bool writable, uint8_t* map) {
		unsigned cpu = unsigned(handle - 10);
		if (writable) {
			auto* info = reinterpret_cast<ring_info*>(map);
			// CPUs 0 and 3 announce one event, from tail 0 to head frame.size(). CPU 2 gets a tail
			// beyond the ring, and CPU 1's head is then set to 16384, the first value that is out
			// of range for a ring of that size.
			info->head = cpu == 2 ? 0 : uint32_t(frame.size());
			info->tail = cpu == 2 ? 20000 : 0;
			if (cpu == 1)
				info->head = 16384;
			return;
		}
		// CPUs 1 and 2 hold a good frame too, so their errors can come from the ring_info page
		// alone. CPU 3 has good counters and a bad event.
		const auto& bytes = cpu == 3 ? bad_nparams : frame;
		memcpy(map, bytes.data(), bytes.size());
	};
	auto opened = Capture::open(dev);
	ASSERT_TRUE(opened);
	Capture& c = **opened;
	CapturedEvent ev;
	ASSERT_TRUE(c.next(&ev));
	EXPECT_EQ(ev.cpu, 0u);
	ASSERT_EQ(ev.view.nparams(), 1u);
	// The uid 7 is stored little-endian in four bytes, so its first byte is 7.
	EXPECT_EQ(ev.view.param(0)[0], 7);
	// With the one good event read, neither next() nor drain() may deliver anything from the three
	// bad rings.
	EXPECT_FALSE(c.next(&ev));
	EXPECT_EQ(c.drain([](unsigned, const EventView&) {}), 0u);

	const std::string expected[] = {
		"",
		"cpu 1: head 16384 at or past the ring size 16384",
		"cpu 2: tail 20000 at or past the ring size 16384",
		"cpu 3: event at offset 0: nparams 40 past the maximum 32",
	};
	auto all = c.status();
	ASSERT_EQ(all.size(), 4u);
	for (unsigned cpu = 0; cpu < 4; ++cpu) {
		// The online CPUs are 0 to 3, so an entry's index is also its CPU number. An empty string
		// stands for the ring that must not be marked malformed.
		EXPECT_EQ(all[cpu].error, expected[cpu]);
		EXPECT_EQ(all[cpu].malformed, !expected[cpu].empty());
	}
	EXPECT_EQ(all[0].counters.tail, frame.size()) << "the sound ring's event was handed back";
	EXPECT_EQ(all[2].counters.tail, 20000u) << "a tail that was never the reader's is not written back";
}

TEST(ConsumerCapture, TracepointHitsHaveOneCountPerPossibleCpu)
{
	RecordingDevice dev;
	auto opened = Capture::open(dev);
	ASSERT_TRUE(opened);
	dev.on_ioctl = [&](unsigned cmd, unsigned long arg) -> long {
		EXPECT_EQ(cmd, PPM_IOCTL_GET_N_TRACEPOINT_HIT);
		auto* hits = reinterpret_cast<uint64_t*>(arg);
		// Writes one count for each possible CPU, 6 here, so the library has to pass an array of
		// that size and not one for the 4 online CPUs.
		for (unsigned c = 0; c < dev.possible; ++c)
			hits[c] = 100 + c;
		return 0;
	};
	auto hits = (*opened)->tracepoint_hits();
	ASSERT_TRUE(hits);
	ASSERT_EQ(hits->size(), dev.possible);
	for (unsigned c = 0; c < dev.possible; ++c)
		EXPECT_EQ((*hits)[c], 100u + c);
}

// --- over the kernel model ----------------------------------------------------------

constexpr int kChroot = 51;
// The same number is enabled in the capture and issued through call(); the two must agree for an
// event to appear.
constexpr int kGetuid = 174;

// Runs `fn` on a thread that runs simulated CPU `cpu` as a task of its own.
void on_cpu(unsigned cpu, int32_t pid, const std::function<void()>& fn)
{
	std::thread t([&] {
		sim::run_on_cpu(cpu);
		sim::set_current(sim::new_task(pid, pid, "worker"));
		fn();
	});
	// Joining here means that every event fn causes has been written before the caller reads, and
	// that locals captured by reference outlive the thread.
	t.join();
}

int64_t call(int nr, int64_t ret)
{
	// The arguments are all zero, since the tests tell calls apart by ret. The exit event carries
	// that value, so it serves as a sequence number.
	uint64_t args[6] = {};
	return sim::syscall(nr, args, ret);
}

// The uid a getuid exit event carries (its return value).
int64_t uid_of(const EventView& ev)
{
	DecodedEvent d = decode_event(ev);
	EXPECT_EQ(d.type, PPME_GETUID_X);
	const Param* uid = d.find("uid");
	// A missing uid, or one decoded to another type, becomes -1. The tests expect values from 0
	// up, so this shows as a mismatch.
	return uid && std::holds_alternative<uint64_t>(uid->value) ? int64_t(std::get<uint64_t>(uid->value)) : -1;
}

// Boots a four-CPU model, loads the module with 16384-byte rings and opens a capture for each
// test. Teardown goes the other way: the capture must be closed before the unload, because the
// module refuses to unload while its files are open.
class ConsumerCaptureSim : public ::testing::Test {
protected:
	void SetUp() override
	{
		sim::boot({4, 4});
		sim::ModuleParams params;
		params.g_buffer_bytes_dim = "16384";
		ASSERT_EQ(sim::load_module(params), 0);
		owner = sim::new_task(100, 100, "consumer");
		sim::set_current(owner);
		auto opened = Capture::open(device);
		ASSERT_TRUE(opened) << error_text(opened.error());
		capture = std::move(*opened);
	}
	void TearDown() override
	{
		// A test may already have closed and reset the capture itself.
		if (capture) {
			EXPECT_EQ(capture->close(), 0);
		}
		capture.reset();
		EXPECT_EQ(sim::unload_module(), 0);
		sim::set_current(nullptr);
	}

	// Both switches are needed: the tracepoint attaches the probe for system call exits, and the
	// system call number has to be enabled for its events to be recorded.
	void capture_getuid()
	{
		ASSERT_EQ(capture->enable_syscall(kGetuid), 0);
		ASSERT_EQ(capture->enable_tracepoint(SYS_EXIT), 0);
	}

	// Reads until next() finds nothing more and returns events whose views point into held, not
	// into the ring. The next call of read_all() replaces held, so views from an earlier result
	// must not be used after it.
	std::vector<CapturedEvent> read_all()
	{
		std::vector<CapturedEvent> out;
		std::vector<std::vector<uint8_t>> keep;
		CapturedEvent ev;
		while (capture->next(&ev)) {
			// The bytes are copied before next() is called again, because space that has been
			// given back to the ring can be overwritten by later events.
			keep.emplace_back(ev.view.bytes(), ev.view.bytes() + ev.view.size());
			out.push_back(ev);
		}
		held = std::move(keep);
		// Points each view at its own copy. This waits until held has its final contents, which
		// must then stay unchanged while the views are in use.
		for (size_t i = 0; i < out.size(); ++i)
			out[i].view.parse(held[i].data(), uint32_t(held[i].size()));
		return out;
	}

	// Declared before capture, so it is destroyed after it; the capture was opened on this device.
	tools::SimDevice device;
	std::unique_ptr<Capture> capture;
	task_struct* owner = nullptr;
	std::vector<std::vector<uint8_t>> held;
};

TEST_F(ConsumerCaptureSim, CommandsReturnTheModulesVerdict)
{
	struct Case {
		const char* what;
		std::function<int()> run;
		int expected;
	};
	// Most limits are tested in pairs, the last accepted value beside the first refused one, such
	// as 511 and 512 or 65000 and 65001. The cases run in order, and the later ones switch
	// dropping, dynamic snaplen and tracepoint 8 off again.
	const Case cases[] = {
		{"syscall 511", [&] { return capture->enable_syscall(511); }, 0},
		{"syscall 512", [&] { return capture->enable_syscall(512); }, -EINVAL},
		{"disable syscall 512", [&] { return capture->disable_syscall(512); }, -EINVAL},
		{"tracepoint 8", [&] { return capture->enable_tracepoint(8); }, 0},
		{"tracepoint 9", [&] { return capture->enable_tracepoint(9); }, -EINVAL},
		{"disable tracepoint 8", [&] { return capture->disable_tracepoint(8); }, 0},
		{"snaplen 65000", [&] { return capture->set_snaplen(65000); }, 0},
		{"snaplen 65001", [&] { return capture->set_snaplen(65001); }, -EINVAL},
		{"ratio 128", [&] { return capture->enable_dropping_mode(128); }, 0},
		{"ratio 3", [&] { return capture->enable_dropping_mode(3); }, -EINVAL},
		{"ratio 0", [&] { return capture->enable_dropping_mode(0); }, -EINVAL},
		{"no dropping", [&] { return capture->disable_dropping_mode(); }, 0},
		{"dynamic snaplen", [&] { return capture->enable_dynamic_snaplen(); }, 0},
		{"no dynamic snaplen", [&] { return capture->disable_dynamic_snaplen(); }, 0},
		{"port range", [&] { return capture->set_fullcapture_port_range(22, 80); }, 0},
		{"statsd", [&] { return capture->set_statsd_port(9125); }, 0},
		{"drop failed", [&] { return capture->enable_drop_failed(); }, 0},
		{"keep failed", [&] { return capture->disable_drop_failed(); }, 0},
		{"unknown command", [&] { return int(capture->raw_ioctl(0x7305, 0)); }, -ENOTTY},
	};
	// The command runs once when it gives the expected result. On a mismatch the message runs it a
	// second time to get the error text.
	for (const Case& c : cases)
		EXPECT_EQ(c.run(), c.expected) << c.what << ": " << error_text(c.run());
	// The port range travels as start | end << 16, the statsd port as is.
	EXPECT_FALSE(sim::log_matching("new fullcapture_port_range_start: 22").empty());
	EXPECT_FALSE(sim::log_matching("new fullcapture_port_range_end: 80").empty());
	EXPECT_FALSE(sim::log_matching("new statsd_port: 9125").empty());
}

TEST_F(ConsumerCaptureSim, SettingsChangeWhatIsCaptured)
{
	capture_getuid();
	ASSERT_EQ(capture->enable_syscall(kChroot), 0);
	// Each use empties the rings, so it reports just the events since the previous use.
	auto types = [&] {
		std::vector<uint16_t> out;
		for (auto& ev : read_all())
			out.push_back(ev.view.type());
		return out;
	};
	on_cpu(1, 200, [] {
		call(kChroot, -EPERM);
		call(kGetuid, 1);
	});
	EXPECT_EQ(types(), (std::vector<uint16_t>{PPME_CHROOT_X, PPME_GETUID_X}));
	// Exit events with a negative return value are now left out: the chroot that returns -EPERM
	// vanishes, while the getuid that returns 1 stays.
	ASSERT_EQ(capture->enable_drop_failed(), 0);
	on_cpu(1, 201, [] {
		call(kChroot, -EPERM);
		call(kGetuid, 1);
	});
	EXPECT_EQ(types(), (std::vector<uint16_t>{PPME_GETUID_X}));
	ASSERT_EQ(capture->disable_syscall(kGetuid), 0);
	on_cpu(1, 202, [] { call(kGetuid, 1); });
	EXPECT_TRUE(types().empty());
	// Disabling the system call stops its events but leaves the probe attached; it takes disabling
	// the tracepoint to remove it.
	EXPECT_EQ(sim::probes_on("sys_exit"), 1);
	ASSERT_EQ(capture->disable_tracepoint(SYS_EXIT), 0);
	EXPECT_EQ(sim::probes_on("sys_exit"), 0);
}

TEST_F(ConsumerCaptureSim, QueriesAnswerFromTheModule)
{
	// The value_or() defaults differ from the expected answers, so a failed query fails the
	// comparison.
	EXPECT_EQ(capture->api_version().value_or(0), OVRIX_API_VERSION);
	EXPECT_EQ(capture->schema_version().value_or(0), OVRIX_SCHEMA_VERSION);
	EXPECT_EQ(capture->driver_version().value_or(""), OVRIX_DRIVER_VERSION);
	EXPECT_EQ(capture->current_tid().value_or(-1), owner->pid);
	EXPECT_EQ(capture->current_pid().value_or(-1), owner->tgid);

	task_struct* inner = sim::new_task(4300, 4300, "contained");
	// The task is 4300 in the initial namespace and 7 in the new one below it, so a lookup by 4300
	// must give 7.
	sim::set_pid_numbers(inner, sim::new_pid_ns(sim::init_pid_ns()), {4300, 7});
	EXPECT_EQ(capture->inner_tid(4300).value_or(-1), 7);
	EXPECT_EQ(capture->inner_tgid(4300).value_or(-1), 7);
	EXPECT_EQ(capture->inner_tid(4299).error(), -EINVAL);

	auto threads = capture->proclist();
	ASSERT_TRUE(threads) << error_text(threads.error());
	std::set<int64_t> pids;
	for (const ppm_proc_entry& e : *threads)
		pids.insert(e.pid);
	EXPECT_EQ(pids.count(100), 1u);
	EXPECT_EQ(pids.count(4300), 1u);
	// A set drops duplicates, so equal sizes mean that no thread is listed twice.
	EXPECT_EQ(pids.size(), threads->size());

	capture_getuid();
	auto before = capture->tracepoint_hits();
	on_cpu(2, 300, [] { call(kGetuid, 1); });
	auto after = capture->tracepoint_hits();
	ASSERT_TRUE(before && after);
	ASSERT_EQ(after->size(), sim::possible_cpus());
	// One system call exit on CPU 2 raises that CPU's count by one and leaves CPU 1's alone.
	EXPECT_EQ((*after)[2], (*before)[2] + 1);
	EXPECT_EQ((*after)[1], (*before)[1]);
}

TEST_F(ConsumerCaptureSim, EventsOfAllCpusComeInTimestampOrderWithTheirCpu)
{
	capture_getuid();
	constexpr uint64_t base = 1766260000000000000ull;
	constexpr int per_cpu = 20;
	// CPU 3 runs first, CPU 0 last, but their events interleave in time.
	for (int cpu = 3; cpu >= 0; --cpu)
		on_cpu(unsigned(cpu), 200 + cpu, [cpu] {
			for (int k = 0; k < per_cpu; ++k) {
				// Gives event k of each CPU the global place k * 4 + cpu. For k = 2 on CPU 3 that
				// is place 11, at base + 11000, and the checks below get back CPU 11 % 4 = 3 and
				// uid 11 / 4 = 2.
				sim::set_clock(base + uint64_t(k * 4 + cpu) * 1000);
				call(kGetuid, k);
			}
		});
	auto events = read_all();
	ASSERT_EQ(events.size(), size_t(4 * per_cpu));
	for (size_t i = 0; i < events.size(); ++i) {
		EXPECT_EQ(events[i].view.ts(), base + i * 1000);
		EXPECT_EQ(events[i].cpu, i % 4);
		EXPECT_EQ(events[i].view.tid(), 200 + int64_t(i % 4));
		EXPECT_EQ(uid_of(events[i].view), int64_t(i / 4));
	}
	for (const RingStatus& s : capture->status()) {
		EXPECT_EQ(s.events_read, uint64_t(per_cpu));
		EXPECT_EQ(s.counters.events_seen, uint64_t(per_cpu));
		EXPECT_EQ(s.counters.head, s.counters.tail) << "everything read was given back";
		EXPECT_FALSE(s.malformed);
	}
	// CPU 7 is not part of this capture, so it has no status.
	EXPECT_FALSE(capture->status(7).has_value());
}

TEST_F(ConsumerCaptureSim, ReadsAroundTheRingManyTimes)
{
	capture_getuid();
	// A 16384-byte ring holds about 500 getuid events; 12000 go around it
	// more than 20 times, read in rounds.
	int64_t expected = 0;
	// Each round writes 300 events, fewer than the ring holds, and reads them all, so nothing is
	// dropped. Odd rounds use next() and even ones drain(), which shows that switching between
	// them neither loses nor repeats an event.
	for (int round = 0; round < 40; ++round) {
		on_cpu(1, 200, [round] {
			for (int i = 0; i < 300; ++i)
				call(kGetuid, round * 300 + i);
		});
		size_t n = 0;
		if (round % 2) {
			CapturedEvent ev;
			for (; capture->next(&ev); ++n) {
				EXPECT_EQ(ev.cpu, 1u);
				EXPECT_EQ(uid_of(ev.view), expected++);
			}
		} else {
			n = capture->drain([&](unsigned cpu, const EventView& ev) {
				EXPECT_EQ(cpu, 1u);
				EXPECT_EQ(uid_of(ev), expected++);
			});
		}
		EXPECT_EQ(n, 300u);
	}
	auto s = capture->status(1);
	ASSERT_TRUE(s);
	EXPECT_EQ(s->events_read, 12000u);
	EXPECT_EQ(s->counters.events_seen, 12000u);
	EXPECT_EQ(s->counters.drops_buffer, 0u);
	EXPECT_FALSE(s->malformed);
}

TEST_F(ConsumerCaptureSim, FullRingDropsAreCountedAndReadingResumes)
{
	capture_getuid();
	on_cpu(2, 200, [] {
		for (int i = 0; i < 2000; ++i)
			call(kGetuid, i);
	});
	auto first = read_all();
	auto s = capture->status(2);
	ASSERT_TRUE(s);
	EXPECT_GT(s->counters.drops_buffer, 0u);
	// What does not fit is dropped and counted, so the events read and the drops add up to the
	// 2000 calls.
	EXPECT_EQ(first.size() + s->counters.drops_buffer, 2000u);
	// The events kept are the first ones, in order.
	for (size_t i = 0; i < first.size(); ++i)
		EXPECT_EQ(uid_of(first[i].view), int64_t(i));
	// Reading has made room again. The uid 5000 lies outside 0 to 1999, so this event cannot be
	// confused with a leftover.
	on_cpu(2, 201, [] { call(kGetuid, 5000); });
	auto later = read_all();
	ASSERT_EQ(later.size(), 1u);
	EXPECT_EQ(uid_of(later[0].view), 5000);
}

TEST_F(ConsumerCaptureSim, CloseReleasesEveryFileSoTheModuleCanUnload)
{
	// The fixture's capture still has its device files open, which makes the module busy.
	EXPECT_EQ(sim::unload_module(), -EBUSY);
	EXPECT_EQ(capture->close(), 0);
	EXPECT_EQ(device.open_files(), 0u);
	EXPECT_EQ(sim::unload_module(), 0);
	EXPECT_EQ(sim::load_module(), 0); // for TearDown's unload
	// Leaves nothing for TearDown to close, so it goes straight to unloading the module loaded
	// above.
	capture.reset();
}

TEST(ConsumerCaptureSimOpen, MissingModuleOrDeviceIsAnErrorValue)
{
	sim::boot({2, 2});
	tools::SimDevice device;
	auto none = Capture::open(device);
	EXPECT_LT(none.error(), 0) << "no module loaded";
	ASSERT_EQ(sim::load_module(), 0);
	CaptureOptions options;
	// CPU 0 can be opened and CPU 5 cannot, so the check for zero open files below also shows that
	// the first file was closed again.
	options.cpus = {0, 5};
	auto beyond = Capture::open(device, options);
	EXPECT_EQ(beyond.error(), -ENOENT) << error_text(beyond.error());
	EXPECT_EQ(device.open_files(), 0u);
	EXPECT_EQ(sim::unload_module(), 0);
}

// Four CPUs write while the consumer reads: each CPU's events arrive in
// order, and every event that entered a ring is either read or counted.
TEST(ConcurrencyCapture, ReaderKeepsUpWithWritersOnEveryCpu)
{
	sim::boot({4, 4});
	sim::ModuleParams params;
	params.g_buffer_bytes_dim = "16384";
	ASSERT_EQ(sim::load_module(params), 0);
	sim::set_current(sim::new_task(100, 100, "consumer"));
	tools::SimDevice device;
	{
		// The capture lives in this inner block, so it is gone before the module is unloaded.
		auto opened = Capture::open(device);
		ASSERT_TRUE(opened);
		Capture& capture = **opened;
		ASSERT_EQ(capture.enable_syscall(kGetuid), 0);
		ASSERT_EQ(capture.enable_tracepoint(SYS_EXIT), 0);

		constexpr int per_cpu = 5000;
		std::atomic<int> running{4};
		std::vector<std::thread> writers;
		for (unsigned cpu = 0; cpu < 4; ++cpu)
			writers.emplace_back([cpu, &running] {
				sim::run_on_cpu(cpu);
				sim::set_current(sim::new_task(int32_t(200 + cpu), int32_t(200 + cpu), "writer"));
				for (int i = 0; i < per_cpu; ++i) {
					call(kGetuid, i);
					// Gives the reader a chance to run between bursts, so that it really reads
					// while the writers are active.
					if (i % 64 == 0)
						std::this_thread::yield();
				}
				running.fetch_sub(1);
			});
		std::vector<int64_t> last(4, -1);
		std::vector<uint64_t> read(4, 0);
		auto take = [&](unsigned cpu, const EventView& ev) {
			int64_t uid = uid_of(ev);
			// The uids of one CPU must rise but may skip values, because events that meet a full
			// ring are dropped. Starting from -1 lets the first uid, 0, pass.
			EXPECT_GT(uid, last[cpu]) << "cpu " << cpu;
			EXPECT_EQ(ev.tid(), int64_t(200 + cpu));
			last[cpu] = uid;
			++read[cpu];
		};
		CapturedEvent ev;
		bool merged = true;
		// Alternates between next() and drain() while any writer is still running, so both ways of
		// reading meet rings that are being written.
		while (running.load() > 0) {
			if (merged) {
				while (capture.next(&ev))
					take(ev.cpu, ev.view);
			} else {
				capture.drain(take);
			}
			merged = !merged;
		}
		for (auto& t : writers)
			t.join();
		// Events written after the loop's last pass are still in the rings. With the writers
		// joined no more can arrive, so this reads the rest and the totals below are final.
		while (capture.next(&ev))
			take(ev.cpu, ev.view);
		capture.drain(take);

		for (unsigned cpu = 0; cpu < 4; ++cpu) {
			auto s = capture.status(cpu);
			ASSERT_TRUE(s);
			EXPECT_EQ(s->events_read, read[cpu]);
			EXPECT_EQ(s->counters.events_seen, uint64_t(per_cpu));
			// events_seen includes the dropped events, so each of the 5000 calls on a CPU must
			// show up either as read or as a drop. How they divide depends on thread timing and is
			// not checked, apart from at least one having been read.
			EXPECT_EQ(read[cpu] + s->counters.drops_buffer, uint64_t(per_cpu)) << "cpu " << cpu;
			EXPECT_EQ(s->counters.preempted, 0u);
			EXPECT_FALSE(s->malformed);
			EXPECT_GT(read[cpu], 0u);
		}
		EXPECT_EQ(capture.close(), 0);
	}
	EXPECT_EQ(sim::unload_module(), 0);
	sim::set_current(nullptr);
}

} // namespace
