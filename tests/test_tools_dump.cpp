// ovrix dump: its option lists, base64 and raw lines, the process tree that
// --pid-tree follows (from events and from a /proc), the counters' printed
// forms, and the capture loop over the kernel model's device.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "consumer/capture.h"
#include "consumer/capture_file.h"
#include "consumer/decode.h"
#include "consumer/format.h"
#include "ovrix/event_ids.h"
#include "platform/sim/sim.h"
#include "schema/event_row.h"
#include "consumer/base64.h"
#include "tools/dump.h"
#include "tools/event_lists.h"
#include "tools/pid_tree.h"
#include "tools/raw_line.h"
#include "tools/ring_status.h"
#include "tools/read.h"
#include "tools/sim/sim_device.h"

namespace {

using namespace ovrix;
using namespace ovrix::tools;
using nlohmann::json;
using Blob = std::vector<uint8_t>;

// --- the lists -------------------------------------------------------------------------

std::vector<unsigned> list(std::string_view text)
{
	// A text that does not parse is reported here and then gives an empty list. The callers that
	// expect an empty list therefore still fail on a parse error, because this check has already
	// recorded it.
	auto r = parse_syscall_list(text);
	EXPECT_TRUE(r) << text;
	return r ? *r : std::vector<unsigned>{};
}

TEST(ToolsDumpLists, SystemCallsByNumberRangeAndName)
{
	EXPECT_EQ(list("57"), (std::vector<unsigned>{57}));
	// Input order and a space after a comma do not matter: the result comes back ascending, and a
	// range includes both ends, so 60-62 gives 60, 61 and 62.
	EXPECT_EQ(list("63, 56,60-62"), (std::vector<unsigned>{56, 60, 61, 62, 63}));
	// 0 and 511 are the lowest and highest numbers accepted; 512 is refused in a test below.
	EXPECT_EQ(list("0,511"), (std::vector<unsigned>{0, 511}));
	// Names are those of the calls' own events; duplicates collapse.
	EXPECT_EQ(list("openat"), (std::vector<unsigned>{56}));
	// getuid is 174 as well, so the name and the number name one call and the three items give two
	// entries.
	EXPECT_EQ(list("getuid,174,getgid"), (std::vector<unsigned>{174, 176}));
	EXPECT_EQ(syscalls_named("getuid"), (std::vector<unsigned>{174}));
	// AArch64's names of the calls that the generic event records.
	EXPECT_EQ(list("set_tid_address"), (std::vector<unsigned>{96}));
	EXPECT_EQ(list("io_setup,openat"), (std::vector<unsigned>{0, 56}));
	// Both spellings of an empty choice parse successfully. The tracepoint list differs here: it
	// refuses an empty text.
	EXPECT_TRUE(list("none").empty());
	EXPECT_TRUE(list("").empty());
}

TEST(ToolsDumpLists, EachMachinesNumbersAndNames)
{
	// The machine decides what a name means: openat is 257 on x86-64 and 56 on AArch64. Names and
	// ranges mix on either, so "arch_prctl,0-1" sorts to 0, 1, 158.
	const struct {
		machine m;
		const char* text;
		std::vector<unsigned> numbers;
	} cases[] = {
		{machine::x86_64, "openat", {257}},
		{machine::x86_64, "open,creat", {2, 85}},
		{machine::x86_64, "fork,vfork,clone", {56, 57, 58}},
		{machine::x86_64, "stat", {4}},
		{machine::x86_64, "pread", {17}},           // by its event's name
		{machine::x86_64, "set_tid_address", {218}}, // the generic event's call
		{machine::x86_64, "arch_prctl,0-1", {0, 1, 158}},
		{machine::aarch64, "openat", {56}},
		{machine::aarch64, "pread", {67}},
	};
	for (const auto& c : cases) {
		// The pointer for the reason may be null when the caller does not want the message.
		auto r = parse_syscall_list(c.text, nullptr, c.m);
		ASSERT_TRUE(r) << machine_name(c.m) << " " << c.text;
		EXPECT_EQ(*r, c.numbers) << machine_name(c.m) << " " << c.text;
	}
	const struct {
		machine m;
		const char* text;
		const char* why;
	} refused[] = {
		{machine::aarch64, "open", "'open' is no system call of AArch64"},
		{machine::aarch64, "arch_prctl", "'arch_prctl' is no system call of AArch64"},
		{machine::x86_64, "renameat2x", "'renameat2x' is no system call of x86-64 (did you mean 'renameat2'?)"},
		{machine::x86_64, "mmap2", "'mmap2' is no system call of x86-64"},
	};
	// The messages are matched as substrings, so text around them may change. What must stay is
	// the quoted name, the machine's name and, for a near miss such as renameat2x, the suggestion.
	for (const auto& c : refused) {
		std::string why;
		EXPECT_EQ(parse_syscall_list(c.text, &why, c.m).error(), -EINVAL) << c.text;
		EXPECT_NE(why.find(c.why), std::string::npos) << why;
	}
}

TEST(ToolsDumpLists, SystemCallListsThatDoNotParse)
{
	// These cover a number past 511, a range running backwards, a range end out of bounds, unknown
	// and misspelt names, an empty item at the start, middle or end, a sign, an open range and
	// hexadecimal. One bad item refuses the whole list, even when the others are good.
	for (const char* bad : {"512", "5-3", "1-512", "no_such_call", "1,,2", "1,", ",1", "-1", "1-", "0x10", "io_setupp"})
		EXPECT_EQ(parse_syscall_list(bad).error(), -EINVAL) << bad;
}

TEST(ToolsDumpLists, TracepointsByNameAndId)
{
	// The names are given out of order on purpose, to show that the result is sorted by id.
	auto all = parse_tracepoint_list(
		"sched_process_exec,sys_enter,sys_exit,sched_process_exit,sched_switch,signal_deliver,sched_process_fork");
	ASSERT_TRUE(all);
	EXPECT_EQ(*all, (std::vector<unsigned>{0, 1, 2, 3, 6, 7, 8}));
	std::vector<unsigned> probed;
	// Ties the names spelt out above to the table of probed tracepoints: a tracepoint added to
	// that table fails this test until its name is added to the list as well.
	for (const TracepointName& tp : probed_tracepoints())
		probed.push_back(tp.id);
	EXPECT_EQ(*all, probed);
	auto some = parse_tracepoint_list("sys_exit, 3,1");
	ASSERT_TRUE(some);
	EXPECT_EQ(*some, (std::vector<unsigned>{1, 3}));
	// An empty list is an error here, as are an unknown id, a trailing comma and a name in
	// capitals, since names are matched with their case.
	for (const char* bad : {"", "9", "page_fault", "sys_exit,", "SYS_EXIT"})
		EXPECT_EQ(parse_tracepoint_list(bad).error(), -EINVAL) << bad;
}

// --- base64 and raw lines ----------------------------------------------------------------

std::string as_text(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }
// The span does not own its bytes: it is valid only as long as the text behind the view.
std::span<const uint8_t> bytes_of(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

TEST(ToolsDumpBase64, TheVectorsOfRfc4648)
{
	const std::pair<const char*, const char*> vectors[] = {
		{"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
		{"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
	};
	for (auto [plain, coded] : vectors) {
		EXPECT_EQ(base64_encode(bytes_of(plain)), coded);
		auto back = base64_decode(coded);
		ASSERT_TRUE(back) << coded;
		EXPECT_EQ(as_text(*back), plain);
	}
}

TEST(ToolsDumpBase64, EveryByteComesBackAndBadTextIsRefused)
{
	Blob all;
	for (int i = 0; i < 256; ++i)
		all.push_back(uint8_t(255 - i));
	// A step of 37 leaves remainder 1 when divided by 3, so the lengths 0, 37, 74 and on run
	// through the three padding cases: no sign, two signs, one sign.
	for (size_t n = 0; n <= all.size(); n += 37) {
		Blob part(all.begin(), all.begin() + long(n));
		auto back = base64_decode(base64_encode(part));
		ASSERT_TRUE(back);
		EXPECT_EQ(*back, part);
	}
	// Padding is strict: it must be present, complete and at the very end. "Zg==Zg==" fails
	// because a padded group is followed by another, and "Zm9v\n" because even a trailing newline
	// is no part of the text.
	for (const char* bad : {"Zg=", "Z===", "Zm9v!A==", "Zg==Zg==", "Zm=v", "Zm9v\n", "====", "Zm9vY"})
		EXPECT_FALSE(base64_decode(bad)) << bad;
}

// An event frame as it sits in a ring.
template <typename T>
Blob le(T v)
{
	// Copies the value as it lies in memory, so the bytes are in the host's order and their number
	// is that of the argument's type. Callers must pass the exact width the field needs.
	Blob b(sizeof(T));
	std::memcpy(b.data(), &v, sizeof(T));
	return b;
}

// Builds one event in the order header, table of 16-bit parameter lengths, parameter data, and
// then parses and decodes it, so a test can use the bytes, the view or the decoded event of the
// same frame.
struct Frame {
	Frame(uint16_t type, const std::vector<Blob>& params, int64_t tid, uint64_t ts = 1766262400000000000ull)
	{
		uint32_t nparams = uint32_t(params.size());
		// The length covers the whole frame. For a getuid exit with one 4-byte uid it is the
		// header size plus 2 for the length entry plus 4 for the data.
		uint32_t len = EVENT_HEADER_SIZE + 2 * nparams;
		for (const Blob& p : params)
			len += uint32_t(p.size());
		// The argument types set the field widths: 8 bytes each for time and tid, 4 for the
		// length, 2 for the type and 4 for the parameter count. Changing one of those types shifts
		// every field after it.
		for (const Blob& part : {le(ts), le(tid), le(len), le(type), le(nparams)})
			bytes.insert(bytes.end(), part.begin(), part.end());
		for (const Blob& p : params) {
			Blob l = le(uint16_t(p.size()));
			bytes.insert(bytes.end(), l.begin(), l.end());
		}
		for (const Blob& p : params)
			bytes.insert(bytes.end(), p.begin(), p.end());
		// A frame that the parser refuses is reported at its construction, before a test draws
		// conclusions from the decoded event.
		EXPECT_TRUE(view.parse(bytes.data(), uint32_t(bytes.size())));
		decoded = decode_event(view);
	}
	Blob bytes;
	EventView view;
	DecodedEvent decoded;
};

Frame getuid_exit(int64_t tid, uint32_t uid = 1000) { return Frame(PPME_GETUID_X, {le(uid)}, tid); }

// A clone-family exit event with `res`, `tid`, `pid` and `ptid` set and the
// other parameters empty: PPME_CLONE_4_X as the fork tracepoint records it,
// PPME_FORK_1_X as the older schema rows have it.
Frame clone_exit(uint16_t type, int64_t tid, int64_t res, int64_t pid, int64_t ptid)
{
	// One empty blob for each parameter in the event's schema, so the count in the header fits the
	// type. The at() calls below throw if a type has too few parameters, rather than writing past
	// the end.
	std::vector<Blob> params(g_event_info[type].nparams);
	params.at(0) = le(res);
	params.at(3) = le(tid);
	params.at(4) = le(pid);
	params.at(5) = le(ptid);
	return Frame(type, params, tid);
}

TEST(ToolsDumpRaw, ARawLineHoldsTheEventsBytesExactly)
{
	Frame f = getuid_exit(42);
	std::string line = format_raw(3, f.view);
	json j = json::parse(line);
	EXPECT_EQ(j["cpu"], 3);
	auto bytes = base64_decode(j["raw"].get<std::string>());
	ASSERT_TRUE(bytes);
	EXPECT_EQ(*bytes, f.bytes);
	// Pins the exact text too, key order and absence of a newline included, which comparing the
	// parsed JSON would not notice.
	EXPECT_EQ(line, "{\"kind\":\"raw\",\"cpu\":3,\"raw\":\"" + base64_encode(f.bytes) + "\"}");
}

// --- the process tree ----------------------------------------------------------------------

// A /proc that answers from a table, and counts the questions.
class FakeProcs : public ProcessSource {
public:
	std::optional<ProcessInfo> lookup(long tid) override
	{
		// Counted before the search, so a question about a missing thread counts as well. The
		// tests use this to see that a failed lookup is not repeated.
		++asked[tid];
		auto it = table.find(tid);
		if (it == table.end())
			return std::nullopt;
		return it->second;
	}
	// Name queries are not counted, so they do not disturb the checks on the number of lookups.
	std::string name_of(long tid) override
	{
		auto it = names.find(tid);
		return it == names.end() ? std::string() : it->second;
	}
	std::map<long, ProcessInfo> table;
	std::map<long, std::string> names;
	std::map<long, int> asked;
};

TEST(ToolsDumpPidTree, DescendantsAndThreadsFromProc)
{
	FakeProcs procs;
	// Each entry maps a tid to its process and that process's parent. 103 is a thread because its
	// process is 101, while 102 is a process of its own.
	procs.table = {
		{1, {1, 0}},     {50, {50, 1}},   // init and a shell
		{100, {100, 50}},                 // the root
		{101, {101, 100}}, {102, {102, 101}}, // child, grandchild
		{103, {101, 100}},                // a thread of the child
		{200, {200, 50}},                 // the root's sibling
		{201, {201, 200}},
	};
	PidTree tree(100, &procs);
	EXPECT_TRUE(tree.contains(100));
	// Asked before 101 has been judged, so the answer has to come from walking up: 102 to its
	// parent 101, and from there to the root 100.
	EXPECT_TRUE(tree.contains(102));
	EXPECT_TRUE(tree.contains(101));
	EXPECT_TRUE(tree.contains(103));
	// This walk goes 201, 200, 50, 1 and ends without meeting the root. Sharing the parent 50 with
	// the root does not make 200 or its child a member.
	EXPECT_FALSE(tree.contains(201));
	EXPECT_FALSE(tree.contains(200));
	EXPECT_FALSE(tree.contains(50));
	EXPECT_FALSE(tree.contains(0)); // the idle task
	EXPECT_FALSE(tree.contains(999)); // gone already
	EXPECT_EQ(tree.members(), (std::set<long>{100, 101, 102, 103}));
	// The root itself never needs /proc; what was judged is not asked again.
	EXPECT_EQ(procs.asked.count(100), 0u);
	// 999 now appears as a child of the root, yet the earlier verdict stands and no lookup is
	// made. Both a yes and a no are remembered.
	std::map<long, int> before = procs.asked;
	procs.table[999] = {999, 100};
	EXPECT_FALSE(tree.contains(999));
	EXPECT_TRUE(tree.contains(102));
	EXPECT_EQ(procs.asked, before);
}

TEST(ToolsDumpPidTree, ClonesNameTheirChildrenWithoutProc)
{
	// With no process source, membership can come only from the root and from what clone events
	// say.
	PidTree tree(100, nullptr);
	// The parent's side: res is the new thread.
	EXPECT_TRUE(tree.admit(clone_exit(PPME_CLONE_4_X, 100, 101, 100, 50).decoded));
	// This thread was never looked up: it is known only because the clone before it returned 101
	// to a member.
	EXPECT_TRUE(tree.admit(getuid_exit(101).decoded));
	// The child's side of a fork of 101: tid 102, its parent in ptid.
	EXPECT_TRUE(tree.admit(clone_exit(PPME_FORK_1_X, 102, 0, 102, 101).decoded));
	// A thread of 102: its process in pid.
	EXPECT_TRUE(tree.admit(clone_exit(PPME_CLONE_4_X, 104, 0, 102, 777).decoded));
	// Outsiders' clones name outsiders.
	EXPECT_FALSE(tree.admit(clone_exit(PPME_CLONE_4_X, 300, 301, 300, 1).decoded));
	// Neither 302 nor its parent 300 is in the tree, so the child's side of an outsider's clone
	// adds nothing, just as the parent's side does not.
	EXPECT_FALSE(tree.admit(clone_exit(PPME_CLONE_4_X, 302, 0, 302, 300).decoded));
	EXPECT_FALSE(tree.admit(getuid_exit(301).decoded));
	EXPECT_EQ(tree.members(), (std::set<long>{100, 101, 102, 104}));
}

TEST(ToolsDumpPidTree, AThreadTakenForAnOutsiderIsTakenInByItsClone)
{
	// Without /proc a new thread is an outsider until the events say more;
	// the clone that names it comes late when the rings are read out of order.
	PidTree tree(100, nullptr);
	EXPECT_FALSE(tree.admit(getuid_exit(101).decoded));
	// A clone event overrides an earlier no: 101 was refused a moment ago, and the result 101 of a
	// clone by the root takes it in. Events of 101 that were refused before this point are not
	// brought back.
	EXPECT_TRUE(tree.admit(clone_exit(PPME_CLONE_4_X, 100, 101, 100, 50).decoded));
	EXPECT_TRUE(tree.admit(getuid_exit(101).decoded));
}

TEST(ToolsDumpPidTree, OnlyExitEventsOfTheCloneFamilyCount)
{
	EXPECT_TRUE(is_clone_exit(clone_exit(PPME_CLONE_4_X, 1, 2, 1, 0).decoded));
	EXPECT_TRUE(is_clone_exit(clone_exit(PPME_FORK_1_X, 1, 2, 1, 0).decoded));
	EXPECT_FALSE(is_clone_exit(getuid_exit(1).decoded));
	EXPECT_FALSE(is_clone_exit(Frame(PPME_CLONE_4_E, {}, 1).decoded)); // clone's enter event
	PidTree tree(100, nullptr);
	// A getuid exit whose value looks like a pid says nothing of processes.
	EXPECT_TRUE(tree.admit(getuid_exit(100, 101).decoded));
	// 101 was the uid in that event, not a tid, so it must not have become a member.
	EXPECT_FALSE(tree.contains(101));
}

TEST(ToolsDumpPidTree, ProcFsReadsTgidAndPpid)
{
	namespace fs = std::filesystem;
	// The process id in the name keeps test runs that happen at the same time out of each other's
	// directory.
	fs::path root = fs::temp_directory_path() / ("ovrix-proc-" + std::to_string(getpid()));
	fs::create_directories(root / "42");
	// The temporary stream is closed at the end of the statement, so the file is complete before
	// it is read. Pid and TracerPid are there as decoys: the right answers are 40 from Tgid and 7
	// from PPid.
	std::ofstream(root / "42/status") << "Name:\tworker\nUmask:\t0022\nState:\tS (sleeping)\nTgid:\t40\nNgid:\t0\n"
					     "Pid:\t42\nPPid:\t7\nTracerPid:\t0\n";
	fs::create_directories(root / "43");
	std::ofstream(root / "43/status") << "Name:\tbroken\nTgid:\t43\n";
	ProcFs procs(root.string());
	auto info = procs.lookup(42);
	ASSERT_TRUE(info);
	EXPECT_EQ(info->tgid, 40);
	EXPECT_EQ(info->ppid, 7);
	EXPECT_FALSE(procs.lookup(43)); // no PPid line
	EXPECT_FALSE(procs.lookup(44));
	EXPECT_FALSE(procs.lookup(0));
	fs::remove_all(root);

	// And the real one.
	ProcFs real;
	// The process id is also the tid of the main thread, so the lookup must name the process
	// itself as its group.
	auto self = real.lookup(getpid());
	ASSERT_TRUE(self);
	EXPECT_EQ(self->tgid, getpid());
	EXPECT_EQ(self->ppid, getppid());
}

// --- counters ----------------------------------------------------------------------------------

TEST(ToolsDumpCounters, TextAndJson)
{
	RingStatus s;
	s.cpu = 2;
	// The sum in the text is events read plus buffer drops: 14 + 3 = 17 matches what was seen. The
	// 2 in drops_open_exit are printed but are not part of that sum.
	s.events_read = 14;
	s.counters.events_seen = 17;
	s.counters.drops_buffer = 3;
	s.counters.context_switches = 5;
	s.counters.drops_open_exit = 2;
	EXPECT_EQ(ring_status_text(s), "cpu2: events_read=14 events_seen=17 drops_buffer=3 preempted=0 "
				       "context_switches=5 drops_page_fault=0 drops_open_exit=2 (read + dropped = seen)");
	// With 20 seen, the same 17 no longer accounts for every event, so the line shows both numbers
	// instead of claiming they agree.
	s.counters.events_seen = 20;
	EXPECT_EQ(ring_status_text(s), "cpu2: events_read=14 events_seen=20 drops_buffer=3 preempted=0 "
				       "context_switches=5 drops_page_fault=0 drops_open_exit=2 (read + dropped = 17, seen 20)");
	json j = json::parse(ring_status_json(s));
	EXPECT_EQ(j["cpu"], 2);
	EXPECT_EQ(j["events_read"], 14);
	// The JSON must carry every counter, so one that is added without a JSON name changes the size
	// and fails here.
	ASSERT_EQ(j["counters"].size(), size_t(RING_INFO_COUNTERS));
	EXPECT_EQ(j["counters"]["events_seen"], 20);
	EXPECT_EQ(j["counters"]["drops_open_exit"], 2);
	EXPECT_EQ(j["counters"]["preempted"], 0);
	EXPECT_FALSE(j.contains("malformed"));
}

// --- the capture loop over the kernel model ------------------------------------------------------

constexpr uint64_t kStartNs = 1766262400ull * 1000000000ull;
// AArch64 numbers, the same ones the list tests give for getuid and getgid.
constexpr int kGetuid = 174;
constexpr int kGeteuid = 175;
constexpr int kGetgid = 176;

// Runs fn on a thread of its own, which takes on the given CPU and task; the calling thread keeps
// its own. The join makes successive calls run strictly one after another, so the order and times
// of the events are the same in each run.
void on_cpu(unsigned cpu, task_struct* task, const std::function<void()>& fn)
{
	std::thread t([&] {
		sim::run_on_cpu(cpu);
		sim::set_current(task);
		fn();
	});
	t.join();
}

void call(int nr, int64_t ret)
{
	uint64_t args[6] = {};
	// The clock moves before the call, so the first call after the start is stamped 1000 ns past
	// it and successive calls get distinct times.
	sim::advance_clock(1000);
	sim::syscall(nr, args, ret);
}

// The result of one run. The status starts at -1, which matches neither the 0 of a good run nor
// the 1 of a failed one.
struct DumpRun {
	int status = -1;
	std::string out, err;
	std::vector<std::string> lines;
	int naps = 0;
	std::vector<unsigned> nap_ms;
};

class ToolsDumpSim : public ::testing::Test {
protected:
	// Some tests call TearDown and SetUp themselves to get a fresh module and a clock back at its
	// start, so the pair must stay repeatable within one test.
	void SetUp() override
	{
		sim::boot({4, 4});
		sim::set_clock(kStartNs);
		sim::ModuleParams params;
		params.g_buffer_bytes_dim = "65536";
		ASSERT_EQ(sim::load_module(params), 0);
		sim::run_on_cpu(0);
		// The test's own thread plays the dump: run_dump is called as task 100, and by that its
		// own events are told from those of others.
		consumer_task = sim::new_task(100, 100, "ovrix-dump");
		sim::set_current(consumer_task);
		shell = sim::new_task(201, 201, "shell");
		child = sim::new_task(202, 202, "child");
		sim::add_child(shell, child);
		other = sim::new_task(301, 301, "other");
	}
	void TearDown() override
	{
		EXPECT_EQ(sim::unload_module(), 0);
		sim::set_current(nullptr);
		sim::use_real_clock();
	}

	// The workload: the shell, its child and an unrelated task make calls
	// on three CPUs; the consumer's own task makes one too; then the child
	// switches to the other task and exits.
	void workload()
	{
		// Times run on from the start in steps of 1000 ns: shell at 1 and 2 microseconds, child at
		// 3, switch at 4, other at 5, exit at 6, other at 7. The consumer's call at 8 makes eight
		// events, seven of which belong to other tasks.
		on_cpu(1, shell, [] {
			call(kGetuid, 1000);
			call(kGeteuid, 1000);
		});
		on_cpu(2, child, [this] {
			call(kGetgid, 1000);
			sim::advance_clock(1000);
			sim::context_switch(child, other);
			call(kGetuid, 1001);
			// After the switch the other task is current and makes the getuid call. The child has
			// to be put back, or the exit would be recorded for the other task.
			sim::set_current(child);
			sim::advance_clock(1000);
			sim::process_exit(0);
		});
		on_cpu(3, other, [] { call(kGeteuid, 1002); });
		call(kGetuid, 1003); // the consumer itself, on CPU 0
	}

	// Runs the dump with the workload started from on_ready, so the events fall into rings that
	// are already being captured. The stop request turns true at the given number of questions;
	// with the default of 1 it is true at the first, and the events in the rings are printed even
	// so.
	DumpRun dump(DumpOptions options, ProcessSource* procs = nullptr, int stop_after_polls = 1)
	{
		DumpRun r;
		std::ostringstream out, err;
		DumpEnv env;
		env.procs = procs;
		int polls = 0;
		env.on_ready = [this] { work ? work() : workload(); };
		env.stop_requested = [&] { return ++polls >= stop_after_polls; };
		// Records the requested nap and returns at once, so tests check the waiting times without
		// spending them.
		env.sleep = [&](unsigned ms) {
			++r.naps;
			r.nap_ms.push_back(ms);
		};
		SimDevice device;
		r.status = run_dump(device, options, out, err, env);
		r.out = out.str();
		r.err = err.str();
		std::istringstream in(r.out);
		for (std::string line; std::getline(in, line);)
			r.lines.push_back(line);
		return r;
	}

	std::function<void()> work; // instead of workload()
	task_struct* consumer_task = nullptr;
	task_struct* shell = nullptr;
	task_struct* child = nullptr;
	task_struct* other = nullptr;
};

// The events among the lines of a JSON run (the rest are counters and the summary).
std::vector<json> events_of(const DumpRun& r)
{
	std::vector<json> out;
	for (const std::string& line : r.lines) {
		json j = json::parse(line);
		if (j["kind"] == "event")
			out.push_back(j);
	}
	return out;
}

TEST_F(ToolsDumpSim, TextLinesThenCountersThenSummary)
{
	// The processes and their names as /proc tells them; 301 has no name.
	FakeProcs procs;
	procs.table = {{201, {201, 1}}, {202, {202, 201}}, {301, {301, 1}}};
	procs.names = {{201, "shell"}, {202, "child"}};
	DumpRun r = dump({}, &procs);
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.err, "");
	// Seven events, one counter line for each of the four CPUs, and the summary.
	ASSERT_EQ(r.lines.size(), 7u + 4u + 1u) << r.out;
	// In the order they happened, each as consumer/format prints it.
	EXPECT_EQ(r.lines[0], "1766262400.000001000 cpu1 shell[201] getuid < = 1000");
	EXPECT_EQ(r.lines[1], "1766262400.000002000 cpu1 shell[201] geteuid < = 1000");
	EXPECT_EQ(r.lines[2], "1766262400.000003000 cpu2 child[202] getgid < = 1000");
	EXPECT_TRUE(r.lines[3].starts_with("1766262400.000004000 cpu2 child[202] switch > next=301 ")) << r.lines[3];
	EXPECT_EQ(r.lines[4], "1766262400.000005000 cpu2 ?[301] getuid < = 1001");
	EXPECT_TRUE(r.lines[5].starts_with("1766262400.000006000 cpu2 child[202] procexit > status=0 ")) << r.lines[5];
	EXPECT_EQ(r.lines[6], "1766262400.000007000 cpu3 ?[301] geteuid < = 1002");
	// Each thread was looked up once.
	EXPECT_EQ(procs.asked, (std::map<long, int>{{201, 1}, {202, 1}, {301, 1}}));
	// The consumer's own getuid (uid 1003) was read but not printed.
	EXPECT_EQ(r.out.find("1003"), std::string::npos);
	for (unsigned cpu = 0; cpu < 4; ++cpu)
		EXPECT_TRUE(r.lines[7 + cpu].starts_with("cpu" + std::to_string(cpu) + ": events_read=")) << r.lines[7 + cpu];
	// The consumer's getuid is the single event of CPU 0. It counts as read, which is why the
	// summary says 7 printed of 8 read.
	EXPECT_TRUE(r.lines[7].starts_with("cpu0: events_read=1 events_seen=1 ")) << r.lines[7];
	EXPECT_TRUE(r.lines[8].ends_with("(read + dropped = seen)")) << r.lines[8];
	EXPECT_EQ(r.lines[11], "events: 7 printed of 8 read");
}

TEST_F(ToolsDumpSim, JsonLinesAreTheSharedFormatAndEveryLineParses)
{
	DumpOptions options;
	options.format = DumpFormat::json;
	DumpRun r = dump(options);
	ASSERT_EQ(r.status, 0) << r.err;
	std::vector<json> events = events_of(r);
	ASSERT_EQ(events.size(), 7u);
	// Without a process source the pid and the command name are null. The time is a string, while
	// rel_ns is a number counted from the first event.
	EXPECT_EQ(r.lines[0], "{\"kind\":\"event\",\"ts\":\"1766262400000001000\",\"rel_ns\":0,\"cpu\":1,\"pid\":null,"
			      "\"tid\":201,\"comm\":null,\"type\":203,\"name\":\"getuid\",\"dir\":\"exit\",\"res\":1000,"
			      "\"params\":{\"uid\":1000}}");
	// The last printed event is at 7000 ns and the first at 1000 ns, both after the start.
	EXPECT_EQ(events[6]["rel_ns"], 6000);
	json counters = json::parse(r.lines[7]);
	EXPECT_EQ(counters["cpu"], 0);
	EXPECT_EQ(counters["counters"].size(), size_t(RING_INFO_COUNTERS));
	json summary = json::parse(r.lines.back());
	EXPECT_EQ(summary["events_printed"], 7);
	EXPECT_EQ(summary["events_read"], 8);
	EXPECT_FALSE(summary.contains("pid_tree"));
}

TEST_F(ToolsDumpSim, RawLinesCarryTheEventsOfTheJsonLines)
{
	DumpOptions options;
	options.format = DumpFormat::json;
	std::vector<json> expected = events_of(dump(options));
	// The restart puts the clock back, so the second run stamps the same times and whole events
	// can be compared, the time included.
	TearDown();
	SetUp();
	options.format = DumpFormat::raw;
	DumpRun r = dump(options);
	ASSERT_EQ(r.status, 0) << r.err;
	std::vector<json> decoded;
	// One printer serves all lines because rel_ns counts from the first event it prints; a new one
	// per line would give 0 each time.
	EventPrinter printer;
	for (const std::string& line : r.lines) {
		json j = json::parse(line);
		if (j["kind"] != "raw")
			continue;
		auto bytes = base64_decode(j["raw"].get<std::string>());
		ASSERT_TRUE(bytes);
		EventView view;
		ASSERT_TRUE(view.parse(bytes->data(), uint32_t(bytes->size())));
		std::string printed;
		printer.append_json(printed, j["cpu"].get<unsigned>(), decode_event(view));
		decoded.push_back(json::parse(printed));
	}
	EXPECT_EQ(decoded, expected);
	EXPECT_EQ(json::parse(r.lines.back())["events_printed"], 7);
}

TEST_F(ToolsDumpSim, WriteAndFiltersGiveAFileThatReadPrintsAsDumpWould)
{
	DumpOptions printed;
	printed.format = DumpFormat::json;
	DumpRun live = dump(printed);
	ASSERT_EQ(live.status, 0) << live.err;

	// mkstemp writes the final name into this array, so it must be a modifiable buffer. It also
	// creates the file, which the dump then writes over.
	char name[] = "/tmp/ovrix-dump-w-XXXXXX";
	int fd = mkstemp(name);
	ASSERT_GE(fd, 0);
	::close(fd);
	DumpOptions written = printed;
	written.write_file = name;
	DumpRun w = dump(written);
	ASSERT_EQ(w.status, 0) << w.err;
	EXPECT_TRUE(events_of(w).empty()) << "the events go to the file, not the output: " << w.out;
	EXPECT_NE(w.out.find("{\"kind\":\"summary\",\"events_printed\":7,"), std::string::npos) << w.out;

	// The same events in the same order (the model's clock has moved on:
	// the times differ), and the counters of every ring.
	ReadOptions read;
	read.path = name;
	read.json = true;
	std::ostringstream rout, rerr;
	ASSERT_EQ(run_read(read, rout, rerr), 0) << rerr.str();
	std::vector<json> from_file;
	std::istringstream in(rout.str());
	size_t counter_lines = 0;
	for (std::string line; std::getline(in, line);) {
		json j = json::parse(line);
		ASSERT_TRUE(j["kind"] == "event" || j["kind"] == "counters") << line;
		// Counter lines must come in CPU order from 0: the running count doubles as the expected
		// CPU.
		if (j["kind"] == "event")
			from_file.push_back(j);
		else
			EXPECT_EQ(j["cpu"], counter_lines++);
	}
	EXPECT_EQ(counter_lines, 4u);
	std::vector<json> expected = events_of(live);
	ASSERT_EQ(from_file.size(), expected.size()) << rout.str();
	for (size_t i = 0; i < expected.size(); ++i) {
		// Only the absolute time is dropped. rel_ns stays in the comparison and still agrees,
		// because the workload spaces its events alike in both runs.
		from_file[i].erase("ts");
		expected[i].erase("ts");
		EXPECT_EQ(from_file[i], expected[i]) << "event " << i;
	}
	std::string why;
	auto file = CaptureFileReader::open(name, &why);
	ASSERT_TRUE(file) << why;
	FileEvent ev;
	// Nothing is done with the events here; the file is read to its end so that the checks below
	// see the final state.
	while ((*file)->next(&ev)) {
	}
	EXPECT_TRUE((*file)->complete()) << (*file)->error();
	EXPECT_EQ((*file)->counters().size(), 4u);

	// Filters keep what they name, in the file as on the output.
	written.filters = {"event=getuid"};
	// Writes to the same path again. The two events found below show that the earlier seven were
	// replaced and not added to.
	w = dump(written);
	ASSERT_EQ(w.status, 0) << w.err;
	std::ostringstream fout, ferr;
	ASSERT_EQ(run_read(read, fout, ferr), 0) << ferr.str();
	const std::string kept = fout.str();
	size_t kept_events = 0;
	for (size_t at = kept.find("{\"kind\":\"event\""); at != std::string::npos; at = kept.find("{\"kind\":\"event\"", at + 1))
		++kept_events;
	// The getuid calls of tasks 201 and 301. geteuid does not match the filter, and the consumer's
	// own getuid is left out as before.
	EXPECT_EQ(kept_events, 2u) << kept;
	printed.filters = {"tid=301"};
	DumpRun filtered = dump(printed);
	ASSERT_EQ(events_of(filtered).size(), 2u) << filtered.out; // getuid and geteuid of task 301
	// A text pattern on a numeric parameter is refused with status 1, and the message quotes the
	// filter.
	printed.filters = {"fd~x*"};
	DumpRun bad = dump(printed);
	EXPECT_EQ(bad.status, 1);
	EXPECT_NE(bad.err.find("ovrix dump: filter 'fd~x*': the parameter fd holds numbers"), std::string::npos) << bad.err;
	// Cleared so that the path is the only thing that can fail in the next run.
	written.filters.clear();
	written.write_file = "/nonexistent-dir/f";
	DumpRun unwritable = dump(written);
	EXPECT_EQ(unwritable.status, 1);
	EXPECT_NE(unwritable.err.find("cannot write /nonexistent-dir/f: ENOENT"), std::string::npos) << unwritable.err;
	::unlink(name);
}

TEST_F(ToolsDumpSim, PidTreeKeepsTheRootAndItsDescendantsOnly)
{
	FakeProcs procs;
	procs.table = {{201, {201, 1}}, {202, {202, 201}}, {301, {301, 1}}, {1, {1, 0}}};
	DumpOptions options;
	options.format = DumpFormat::json;
	options.pid_tree = 201;
	DumpRun r = dump(options, &procs);
	ASSERT_EQ(r.status, 0) << r.err;
	std::vector<std::pair<int, std::string>> seen;
	for (const json& e : events_of(r))
		seen.emplace_back(e["tid"].get<int>(), e["name"].get<std::string>());
	// The switch to 301 is kept because it is an event of task 202; the getuid that 301 then makes
	// on the same CPU is not.
	EXPECT_EQ(seen, (std::vector<std::pair<int, std::string>>{
				{201, "getuid"}, {201, "geteuid"}, {202, "getgid"}, {202, "switch"}, {202, "procexit"}}));
	json summary = json::parse(r.lines.back());
	EXPECT_EQ(summary["events_printed"], 5);
	EXPECT_EQ(summary["pid_tree"]["root"], 201);
	EXPECT_EQ(summary["pid_tree"]["tids"], json::parse("[201, 202]"));
}

TEST_F(ToolsDumpSim, TheOptionsSteerTheModule)
{
	DumpOptions options;
	options.syscalls = parse_syscall_list("getuid").value();
	options.tracepoints = parse_tracepoint_list("sys_exit").value();
	DumpRun r = dump(options);
	ASSERT_EQ(r.status, 0) << r.err;
	// Only getuid, and no switch or process exit.
	ASSERT_EQ(r.lines.size(), 2u + 4u + 1u) << r.out;
	// With no process source neither the name nor the process is known, so both print as question
	// marks and only the tid remains.
	EXPECT_TRUE(r.lines[0].ends_with("?[?/201] getuid < = 1000")) << r.lines[0];
	EXPECT_TRUE(r.lines[1].ends_with("?[?/301] getuid < = 1001")) << r.lines[1];

	// Refused settings end the run with a message.
	TearDown();
	SetUp();
	DumpOptions bad;
	// The module refuses a ratio of 3. The error ends the run before anything is printed, so the
	// output is empty, without even counters or a summary.
	bad.sampling = 3;
	r = dump(bad);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "ovrix dump: enabling the dropping mode with ratio 3: EINVAL (Invalid argument)\n");
	EXPECT_EQ(r.out, "");
}

TEST_F(ToolsDumpSim, CountStopsTheLoopAndTheReadyFileComesFirst)
{
	namespace fs = std::filesystem;
	fs::path ready = fs::temp_directory_path() / ("ovrix-ready-" + std::to_string(getpid()));
	// A file left over from before would make the check in on_ready true without the dump having
	// written one.
	fs::remove(ready);
	DumpOptions options;
	options.count = 3;
	options.ready_file = ready.string();
	bool ready_before_workload = false;
	DumpRun r;
	{
		// Set up by hand instead of through dump(), because that helper installs a stop request,
		// which would hide whether the count ends the loop.
		std::ostringstream out, err;
		DumpEnv env;
		env.on_ready = [&] {
			// Looked at before the first workload event, so it shows that the file exists by the
			// time on_ready is called.
			ready_before_workload = fs::exists(ready);
			workload();
		};
		SimDevice device;
		r.status = run_dump(device, options, out, err, env); // no stop request: the count ends it
		r.out = out.str();
		std::istringstream in(r.out);
		for (std::string line; std::getline(in, line);)
			r.lines.push_back(line);
	}
	ASSERT_EQ(r.status, 0);
	EXPECT_TRUE(ready_before_workload);
	fs::remove(ready);
	ASSERT_EQ(r.lines.size(), 3u + 4u + 1u) << r.out;
	// The third event in time order is the child's getgid, so the count cuts the merged stream and
	// not the rings one by one.
	EXPECT_TRUE(r.lines[2].ends_with("?[?/202] getgid < = 1000")) << r.lines[2];
	EXPECT_TRUE(r.lines.back().starts_with("events: 3 printed of ")) << r.lines.back();
}

TEST_F(ToolsDumpSim, DurationEndsTheLoopAndTheRestIsStillPrinted)
{
	DumpOptions options;
	// One nanosecond has passed by the time the loop can look, so the duration is over at once.
	// What is already in the rings must still be read and printed.
	options.duration = 1e-9;
	std::ostringstream out, err;
	DumpEnv env;
	env.on_ready = [this] { workload(); };
	env.sleep = [](unsigned) { ADD_FAILURE() << "no sleep once the time is up"; };
	SimDevice device;
	ASSERT_EQ(run_dump(device, options, out, err, env), 0) << err.str();
	EXPECT_TRUE(out.str().ends_with("events: 7 printed of 8 read\n")) << out.str();
}

TEST_F(ToolsDumpSim, EmptyRingsMakeTheLoopSleepUntilStopped)
{
	// The fifth question stops the loop, which leaves room for four naps.
	DumpRun r = dump({}, nullptr, 5);
	ASSERT_EQ(r.status, 0) << r.err;
	// The first poll finds the workload, a part of a batch, and naps 1 ms
	// before it reads on; the next three find nothing.
	EXPECT_EQ(r.naps, 4);
	EXPECT_EQ(r.nap_ms, (std::vector<unsigned>{1, 1, 2, 4}));
	EXPECT_EQ(r.lines.back(), "events: 7 printed of 8 read");
}

TEST_F(ToolsDumpSim, AFullBatchOrAFastStreamIsReadOnAtOnceASlowOneAfterANap)
{
	// getuid's events take 36 bytes; a 64 KiB ring's eighth is 8 KiB.
	struct Case {
		// At 36 bytes an event, 1400 calls fill 50400 bytes of a 65536-byte ring, so nothing is
		// dropped and the totals below are exact. 1000 calls leave 36000 bytes, above the 8192 of
		// an eighth; 10 calls leave 360, well below it.
		int calls_per_cpu; // on CPUs 1 to 3
		std::vector<unsigned> naps;
		const char* why;
	} cases[] = {
		{1400, {1}, "4096 at once, then the rest (104 events, 3.7 KiB) after no nap, and 1 ms after it"},
		{1000, {1}, "3000 events (105 KiB) in a part of a batch: read on at once, then 1 ms on empty rings"},
		{10, {1, 1}, "30 events (1 KiB): 1 ms after them, then 1 ms on empty rings"},
	};
	for (const Case& c : cases) {
		// The fixture has already been set up, but each case starts from a fresh module, the first
		// included, so they begin alike.
		TearDown();
		SetUp();
		work = [this, &c] {
			for (unsigned cpu = 1; cpu <= 3; ++cpu)
				on_cpu(cpu, other, [&c] {
					for (int i = 0; i < c.calls_per_cpu; ++i)
						call(kGetuid, 1002);
				});
		};
		// Three questions allow two rounds before the stop. A round that reads on at once leaves
		// no entry, so the first two cases show one nap and the last shows two.
		DumpRun r = dump({}, nullptr, 3);
		ASSERT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(r.nap_ms, c.naps) << c.why;
		EXPECT_EQ(r.lines.back(), "events: " + std::to_string(3 * c.calls_per_cpu) + " printed of " +
						  std::to_string(3 * c.calls_per_cpu) + " read")
			<< c.why;
	}
}

TEST_F(ToolsDumpSim, TheDumpsOwnEventsDoNotKeepItAwake)
{
	// Only the consumer's own call and a switch to it: the loop backs off
	// 1, 2, 4, 8 ms and then sleeps the whole poll interval.
	work = [this] {
		call(kGetuid, 1003);
		on_cpu(2, other, [this] {
			sim::advance_clock(1000);
			sim::context_switch(other, consumer_task);
		});
	};
	DumpOptions options;
	options.poll_ms = 10;
	DumpRun r = dump(options, nullptr, 7);
	ASSERT_EQ(r.status, 0) << r.err;
	// The dump's own getuid and the switch to it are read in the first round but do not count as
	// activity, so the naps double from the start. After 8 the next would be 16, which the poll
	// interval caps at 10.
	EXPECT_EQ(r.nap_ms, (std::vector<unsigned>{1, 2, 4, 8, 10, 10}));
	// The switch to the dump is printed all the same: it is another task's event.
	ASSERT_EQ(r.lines.size(), 1u + 4u + 1u) << r.out;
	EXPECT_TRUE(r.lines[0].starts_with("1766262400.000002000 cpu2 ?[?/301] switch > next=100 ")) << r.lines[0];
	EXPECT_EQ(r.lines.back(), "events: 1 printed of 2 read");

	// Another task's event brings the short sleep back (the first nap
	// follows the workload's part of a batch).
	TearDown();
	SetUp();
	// With no replacement set, the helper goes back to the usual workload.
	work = nullptr;
	r = dump(options, nullptr, 4);
	EXPECT_EQ(r.nap_ms, (std::vector<unsigned>{1, 1, 2}));
}

TEST(ToolsDump, WithoutTheModuleTheDumpSaysSoAndFails)
{
	// Not part of the fixture, whose set-up loads the module: here the machine is booted without
	// it, so there is no device to open.
	sim::boot({2, 2});
	SimDevice device;
	std::ostringstream out, err;
	EXPECT_EQ(run_dump(device, {}, out, err), 1);
	EXPECT_EQ(err.str(), "ovrix dump: cannot open /dev/ovrix0: ENOENT (No such file or directory) (is the ovrix "
			     "module loaded?)\n");
	EXPECT_EQ(out.str(), "");
}

} // namespace
