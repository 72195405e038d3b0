// The shared process helpers: user string arrays gathered into the scratch
// page, time values read from user memory, and the control-group list built
// over the model's subsystems. The page each one fills is followed by guard
// bytes, so that a write past it shows.
#include <gtest/gtest.h>

#include <sys/sysmacros.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "encoding/ppm_events.h"
#include "encoding/filler.h"
#include "fillers/proc_helpers.h"
#include "ovrix/event_ids.h"
#include "encoding/file_conversions.h"
#include "platform/sim/sim.h"
#include "schema/event_row.h"
#include "user_memory.h"

namespace {

// "/" and then `n` times `c`: a control group's path of 1 + n bytes.
std::string slash_path(size_t n, char c)
{
	std::string path(n + 1, c);
	path[0] = '/';
	return path;
}


constexpr uint8_t kGuard = 0xa5;
constexpr size_t kGuardBytes = 64;

// A scratch page with guard bytes after it.
class ScratchPage {
public:
	ScratchPage() : bytes_(STR_STORAGE_SIZE + kGuardBytes, char(kGuard)) {}

	char* data() { return bytes_.data(); }
	std::string bytes(size_t n) const { return std::string(bytes_.data(), n); }
	char at(size_t i) const { return bytes_[i]; }

	// Nothing was written at or after `offset` (the page's end by default).
	bool untouched_from(size_t offset = STR_STORAGE_SIZE) const
	{
		for (size_t i = offset; i < bytes_.size(); ++i)
			if (uint8_t(bytes_[i]) != kGuard)
				return false;
		return true;
	}

private:
	std::vector<char> bytes_;
};

class ProcHelpers : public ::testing::Test {
protected:
	void SetUp() override { sim::boot(); }
};

// --- accumulate_argv_or_env ------------------------------------------------------

// A null-terminated array of pointers to `strings` (which must outlive it).
std::vector<uint64_t> pointer_array(const std::vector<std::string>& strings)
{
	std::vector<uint64_t> array;
	for (const std::string& s : strings)
		array.push_back(user_address(s.c_str()));
	array.push_back(0);
	return array;
}

// The strings as gathered: each followed by its NUL.
std::string joined(const std::vector<std::string>& strings)
{
	std::string out;
	for (const std::string& s : strings)
		out.append(s).push_back('\0');
	return out;
}

TEST_F(ProcHelpers, ArraysGatherEachStringWithItsNul)
{
	const std::vector<std::string> argv = {"/bin/ls", "-l", "--color=never", "/tmp"};
	const std::vector<std::string> empties = {"", "x", ""};
	const struct {
		const char* what;
		const std::vector<std::string>& strings;
	} cases[] = {
		{"a command line", argv},
		{"empty strings count their NUL", empties},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.what);
		const std::vector<uint64_t> array = pointer_array(c.strings);
		ScratchPage page;
		const u32 n = accumulate_argv_or_env(user_address(array.data()), page.data());
		EXPECT_EQ(page.bytes(n), joined(c.strings));
		EXPECT_TRUE(page.untouched_from());
	}
}

TEST_F(ProcHelpers, AnEmptyArrayGathersNothing)
{
	const uint64_t only_null[] = {0};
	const struct {
		const char* what;
		uint64_t array;
	} cases[] = {
		{"no array", 0},
		{"the terminating null alone", user_address(only_null)},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.what);
		ScratchPage page;
		EXPECT_EQ(accumulate_argv_or_env(c.array, page.data()), 0u);
		EXPECT_EQ(page.at(0), '\0');
		EXPECT_TRUE(page.untouched_from(1));
	}
}

TEST_F(ProcHelpers, AnArrayEndingAtAnUnreadablePageKeepsWhatWasGathered)
{
	// Two pointers fill the last 16 bytes of the readable page; the
	// terminating null would be on the unreadable one.
	const std::string a = "ls", b = "-la";
	const uint64_t pointers[] = {user_address(a.c_str()), user_address(b.c_str())};
	GuardedPage mem;
	const uint8_t* array = mem.at_end(pointers, sizeof(pointers));
	ScratchPage page;
	const u32 n = accumulate_argv_or_env(user_address(array), page.data());
	EXPECT_EQ(page.bytes(n), joined({a, b}));
	EXPECT_TRUE(page.untouched_from());

	// A pointer cut by the page's end is no pointer.
	const uint8_t* cut = mem.at_end(pointers, sizeof(pointers) - 4);
	ScratchPage page2;
	EXPECT_EQ(accumulate_argv_or_env(user_address(cut), page2.data()), 3u); // "ls" only
	EXPECT_EQ(page2.bytes(3), joined({a}));
}

TEST_F(ProcHelpers, AnUnreadableStringEndsTheWalk)
{
	GuardedPage mem;
	const std::string first = "sh", third = "-c";
	// A string that runs into the unreadable page without its NUL.
	const uint8_t* unterminated = mem.at_end("abc", 3);
	const struct {
		const char* what;
		uint64_t middle;
	} cases[] = {
		{"a pointer into an unreadable page", user_address(mem.unreadable())},
		{"a string cut by an unreadable page", user_address(unterminated)},
		{"a pointer that is no user address", 0xffff800000001000ULL},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.what);
		const uint64_t array[] = {user_address(first.c_str()), c.middle, user_address(third.c_str()), 0};
		ScratchPage page;
		const u32 n = accumulate_argv_or_env(user_address(array), page.data());
		EXPECT_EQ(page.bytes(n), joined({first}));
		EXPECT_EQ(page.at(n - 1), '\0');
		EXPECT_TRUE(page.untouched_from());
	}
}

TEST_F(ProcHelpers, MillionsOfPointersAreWalkedBoundedly)
{
	constexpr size_t kPointers = 2'000'000;
	GuardedPage mem;
	const std::string empty, word = "w";
	const struct {
		const char* what;
		uint64_t first, rest;
		u32 expected;
	} cases[] = {
		// without the stop, each would be a faulting read
		{"all unreadable", user_address(mem.unreadable()), user_address(mem.unreadable()), 0},
		{"one string, then unreadable ones", user_address(word.c_str()), user_address(mem.unreadable()), 2},
		// each adds one NUL: the page fills after 4096 of them
		{"all empty strings", user_address(empty.c_str()), user_address(empty.c_str()), STR_STORAGE_SIZE},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.what);
		std::vector<uint64_t> array(kPointers, c.rest);
		array[0] = c.first;
		array.push_back(0);
		ScratchPage page;
		const uint64_t copies_before = sim::user_copies_made();
		const u32 n = accumulate_argv_or_env(user_address(array.data()), page.data());
		const uint64_t copies = sim::user_copies_made() - copies_before;
		EXPECT_EQ(n, c.expected);
		if (n > 0) {
			EXPECT_EQ(page.at(n - 1), '\0');
		}
		EXPECT_TRUE(page.untouched_from());
		// A walk of the whole array would make millions of copies (and as
		// many faults); a bounded one reads at most a page's worth of
		// strings, a pointer and a few chunks of string each.
		EXPECT_LT(copies, 8u * (STR_STORAGE_SIZE + 1)) << copies << " user copies";
	}
}

TEST_F(ProcHelpers, StringsThatFillThePage)
{
	// Four strings of 1023 characters and their NULs are exactly a page.
	const std::vector<std::string> exact(4, std::string(1023, 'e'));
	// One byte more: the last string loses its last character to the NUL.
	std::vector<std::string> over = exact;
	over.back().push_back('e');
	// More pointers after the page is full are not read.
	std::vector<std::string> after = exact;
	after.push_back("never");
	const struct {
		const char* what;
		const std::vector<std::string>& strings;
	} cases[] = {
		{"exactly a page", exact},
		{"one byte more than a page", over},
		{"a page and more strings", after},
	};
	const std::string page_of_exact = joined(exact);
	ASSERT_EQ(page_of_exact.size(), STR_STORAGE_SIZE);
	for (const auto& c : cases) {
		SCOPED_TRACE(c.what);
		const std::vector<uint64_t> array = pointer_array(c.strings);
		ScratchPage page;
		EXPECT_EQ(accumulate_argv_or_env(user_address(array.data()), page.data()), STR_STORAGE_SIZE);
		EXPECT_EQ(page.bytes(STR_STORAGE_SIZE), page_of_exact);
		EXPECT_TRUE(page.untouched_from());
	}
}

TEST_F(ProcHelpers, AStringCutByThePageEndsWithANul)
{
	// The second string starts 10 bytes before the page's end.
	const std::vector<std::string> strings = {std::string(4085, 'a'), "0123456789abcdef", "next"};
	const std::vector<uint64_t> array = pointer_array(strings);
	ScratchPage page;
	ASSERT_EQ(accumulate_argv_or_env(user_address(array.data()), page.data()), STR_STORAGE_SIZE);
	EXPECT_EQ(page.bytes(4086), joined({strings[0]}));
	EXPECT_EQ(page.bytes(STR_STORAGE_SIZE).substr(4086), std::string("012345678") + '\0');
	EXPECT_TRUE(page.untouched_from());
}

// --- timespec_parse -----------------------------------------------------------------

// One event opened the way the engine opens it, with room for its data and
// guard bytes after the room.
class OpenEvent {
public:
	OpenEvent(u32 event_type, u32 data_room) : frame_(4096, kGuard)
	{
		ctx_.buffer = frame_.data() + EVENT_HEADER_SIZE;
		ctx_.syscall_id = -1;
		ctx_.nargs = g_event_info[event_type].nparams;
		ctx_.data_offset = 2 * ctx_.nargs;
		ctx_.data_room = data_room;
		ctx_.event_type = event_type;
		ctx_.str_storage = scratch_.data();
	}

	filler_context* ctx() { return &ctx_; }

	u16 len(u32 i) const
	{
		u16 n;
		std::memcpy(&n, ctx_.buffer + 2 * i, sizeof(n));
		return n;
	}

	int64_t s64_at(u32 i) const
	{
		const u8* p = ctx_.buffer + 2 * ctx_.nargs;
		for (u32 k = 0; k < i; ++k)
			p += len(k);
		int64_t v;
		std::memcpy(&v, p, sizeof(v));
		return v;
	}

private:
	std::vector<u8> frame_;
	std::vector<char> scratch_ = std::vector<char>(STR_STORAGE_SIZE);
	filler_context ctx_{};
};

TEST_F(ProcHelpers, TimespecIsWrittenInNanoseconds)
{
	GuardedPage mem;
	const user_timespec second_and_a_half{1, 500000000};
	const struct {
		const char* what;
		int64_t sec, nsec, ns;
	} values[] = {
		{"1.5 s", 1, 500000000, 1500000000},
		{"zero", 0, 0, 0},
		{"nanoseconds only", 0, 999999999, 999999999},
		{"negative as passed", -2, 5, -1999999995},
		{"the largest that fits", 9223372036, 854775807, INT64_MAX},
		{"one more saturates", 9223372036, 854775808, INT64_MAX},
		{"huge seconds saturate", INT64_MAX, 0, INT64_MAX},
		{"huge negative seconds saturate", INT64_MIN, 0, INT64_MIN},
		{"nanoseconds that overflow the sum", 9223372036, INT64_MAX, INT64_MAX},
	};
	for (const auto& v : values) {
		SCOPED_TRACE(v.what);
		const user_timespec ts{v.sec, v.nsec};
		OpenEvent ev(PPME_NANOSLEEP_X, 64);
		ASSERT_EQ(push_param(ev.ctx(), 0, "res", as_param(int64_t(0))), FILLER_OK);
		ASSERT_EQ(timespec_parse(ev.ctx(), user_address(&ts)), FILLER_OK);
		EXPECT_EQ(ev.ctx()->curarg, 2u);
		EXPECT_EQ(ev.len(1), 8u);
		EXPECT_EQ(ev.s64_at(1), v.ns);
	}

	// Where the record lies: readable up to the unreadable page, or not.
	GuardedPage mem2;
	const uint8_t* at_end = mem.at_end(&second_and_a_half, sizeof(second_and_a_half));
	const uint8_t* cut = mem2.at_end(&second_and_a_half, 8); // tv_nsec unreadable
	const struct {
		const char* what;
		uint64_t uaddr;
		int64_t ns;
	} places[] = {
		{"ending at an unreadable page", user_address(at_end), 1500000000},
		{"cut by an unreadable page", user_address(cut), 0},
		{"on an unreadable page", user_address(mem.unreadable()), 0},
		{"null", 0, 0},
	};
	for (const auto& p : places) {
		SCOPED_TRACE(p.what);
		// ppoll's timeout is its third parameter, after res and fds.
		OpenEvent ev(PPME_PPOLL_X, 64);
		ASSERT_EQ(push_param(ev.ctx(), 0, "res", as_param(int64_t(0))), FILLER_OK);
		ASSERT_EQ(push_empty_param(ev.ctx()), FILLER_OK);
		ASSERT_EQ(timespec_parse(ev.ctx(), p.uaddr), FILLER_OK);
		EXPECT_EQ(ev.len(2), 8u);
		EXPECT_EQ(ev.s64_at(2), p.ns);
	}
}

TEST_F(ProcHelpers, TimespecReturnsTheWritersResult)
{
	const user_timespec ts{3, 0};
	// Room for res and 7 bytes: the time value does not fit.
	OpenEvent ev(PPME_NANOSLEEP_X, 15);
	ASSERT_EQ(push_param(ev.ctx(), 0, "res", as_param(int64_t(0))), FILLER_OK);
	EXPECT_EQ(timespec_parse(ev.ctx(), user_address(&ts)), FILLER_BUFFER_FULL);
	EXPECT_EQ(ev.ctx()->curarg, 1u);
	EXPECT_EQ(ev.ctx()->data_room, 7u);
}

// --- append_cgroup and the list -----------------------------------------------------

// The model's index of subsystem `name` in its kernel build.
int subsys_index(const std::string& name)
{
	const auto& names = sim::cgroup_subsystems();
	for (size_t i = 0; i < names.size(); ++i)
		if (names[i] == name)
			return int(i);
	ADD_FAILURE() << "the model's build has no " << name;
	return -1;
}

class CgroupList : public ProcHelpers {
protected:
	void SetUp() override
	{
		ProcHelpers::SetUp();
		learn_cgroup_list_ids(); // as the module's load does
		task = sim::new_task(2000, 2000, "grouped");
		sim::set_current(task);
	}

	void place(const std::string& subsys, const std::string& path)
	{
		task->cgroups[subsys_index(subsys)] = sim_cgroup{true, path, 0};
	}

	// Appends at `offset` of the page with `room` left there.
	int append(ScratchPage& page, const std::string& subsys, size_t offset, u32* room)
	{
		return append_cgroup(get_current(), subsys.c_str(), subsys_index(subsys), page.data() + offset, room);
	}

	task_struct* task = nullptr;
};

TEST_F(CgroupList, AnEntryIsTheNameAnEqualsSignAndThePath)
{
	place("memory", "/user.slice/session-2.scope");
	ScratchPage page;
	u32 room = STR_STORAGE_SIZE;
	ASSERT_EQ(append(page, "memory", 0, &room), CGROUP_APPENDED);
	const std::string entry = std::string("memory=/user.slice/session-2.scope") + '\0';
	EXPECT_EQ(page.bytes(entry.size()), entry);
	EXPECT_EQ(room, STR_STORAGE_SIZE - entry.size());
	EXPECT_TRUE(page.untouched_from(STR_STORAGE_SIZE));
}

TEST_F(CgroupList, AnEntryFitsExactlyOrEndsTheList)
{
	// "pids=/a/b/c" and its NUL: 12 bytes, written at the page's end so
	// that whatever an append writes past its room shows in the guard.
	place("pids", "/a/b/c");
	const std::string entry = std::string("pids=/a/b/c") + '\0';
	for (u32 room = 0; room <= entry.size() + 1; ++room) {
		SCOPED_TRACE(testing::Message() << "room " << room);
		ScratchPage page;
		const size_t offset = STR_STORAGE_SIZE - room;
		u32 left = room;
		const int r = append(page, "pids", offset, &left);
		if (room >= entry.size()) {
			EXPECT_EQ(r, CGROUP_APPENDED);
			EXPECT_EQ(left, room - entry.size());
			EXPECT_EQ(page.bytes(offset + entry.size()).substr(offset), entry);
		} else {
			EXPECT_EQ(r, CGROUP_LIST_END);
			EXPECT_EQ(left, room);
		}
		EXPECT_TRUE(page.untouched_from(STR_STORAGE_SIZE));
	}
}

TEST_F(CgroupList, AfterAnEntryThatFilledThePageNothingIsWritten)
{
	place("cpu", slash_path(4096 - 6, 'p')); // "cpu=/ppp...\0" is exactly the page
	place("cpuacct", "/");
	ScratchPage page;
	u32 room = STR_STORAGE_SIZE;
	ASSERT_EQ(append(page, "cpu", 0, &room), CGROUP_APPENDED);
	EXPECT_EQ(room, 0u);
	EXPECT_EQ(page.at(STR_STORAGE_SIZE - 1), '\0');
	EXPECT_EQ(append(page, "cpuacct", STR_STORAGE_SIZE, &room), CGROUP_LIST_END);
	EXPECT_EQ(room, 0u);
	EXPECT_TRUE(page.untouched_from(STR_STORAGE_SIZE));
}

TEST_F(CgroupList, APathTheKernelCannotRenderIsNA)
{
	task->cgroups[subsys_index("io")] = sim_cgroup{true, "/never", -EIO};
	const struct {
		const char* what;
		u32 room;
		int result;
	} cases[] = {
		{"with room", 64, CGROUP_APPENDED},
		{"exactly its room", 6, CGROUP_APPENDED},  // "io=NA" and the NUL
		{"room for a root path only", 5, CGROUP_LIST_END}, // "io=/" would fit
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.what);
		ScratchPage page;
		const size_t offset = STR_STORAGE_SIZE - c.room;
		u32 room = c.room;
		EXPECT_EQ(append(page, "io", offset, &room), c.result);
		if (c.result == CGROUP_APPENDED) {
			EXPECT_EQ(page.bytes(offset + 6).substr(offset), std::string("io=NA") + '\0');
			EXPECT_EQ(room, c.room - 6);
		} else {
			EXPECT_EQ(room, c.room);
		}
		EXPECT_TRUE(page.untouched_from(STR_STORAGE_SIZE));
	}
}

TEST_F(CgroupList, NoStateOrNoGroupEndsTheList)
{
	task->cgroups[subsys_index("freezer")] = sim_cgroup{false, "/", 0};
	for (const char* subsys : {"freezer", "devices"}) { // no group; no state at all
		SCOPED_TRACE(subsys);
		ScratchPage page;
		u32 room = STR_STORAGE_SIZE;
		EXPECT_EQ(append(page, subsys, 0, &room), CGROUP_LIST_END);
		EXPECT_EQ(room, STR_STORAGE_SIZE);
	}
}

// The list the model's subsystems give: every name of the list order that
// the build has, with the task's path in it, up to the first that has no
// state.
std::string expected_list(const std::vector<std::pair<std::string, std::string>>& entries)
{
	std::string out;
	for (const auto& [name, path] : entries)
		out.append(name).append("=").append(path).push_back('\0');
	return out;
}

TEST_F(CgroupList, TheListFollowsTheSubsystemsInOrder)
{
	std::vector<std::pair<std::string, std::string>> all;
	for (u32 i = 0; i < g_cgroup_list_subsystem_count; ++i) {
		const std::string name = g_cgroup_list_subsystems[i];
		const std::string path = "/system.slice/" + name + ".service";
		place(name, path);
		all.emplace_back(name, path);
	}
	ScratchPage page;
	u32 n = build_cgroup_list(get_current(), page.data());
	EXPECT_EQ(page.bytes(n), expected_list(all));
	EXPECT_TRUE(page.untouched_from());

	// A subsystem without state ends the list before it.
	task->cgroups.erase(subsys_index("io"));
	ScratchPage page2;
	n = build_cgroup_list(get_current(), page2.data());
	EXPECT_EQ(page2.bytes(n), expected_list({all.begin(), all.begin() + 3}));
}

TEST_F(CgroupList, AnotherBuildsSubsystemsAreFoundByName)
{
	// A build with hugetlb, without rdma, misc and dmem, in its own order.
	sim::set_cgroup_subsystems({"cpu", "cpuacct", "cpuset", "io", "memory", "devices", "freezer", "net_cls",
				    "perf_event", "net_prio", "hugetlb", "pids"});
	learn_cgroup_list_ids(); // the module loaded into that build
	for (const std::string& name : sim::cgroup_subsystems())
		place(name, "/" + name);
	ScratchPage page;
	const u32 n = build_cgroup_list(get_current(), page.data());
	EXPECT_EQ(page.bytes(n), expected_list({{"cpuset", "/cpuset"},
						{"cpu", "/cpu"},
						{"cpuacct", "/cpuacct"},
						{"io", "/io"},
						{"memory", "/memory"},
						{"devices", "/devices"},
						{"freezer", "/freezer"},
						{"net_cls", "/net_cls"},
						{"perf_event", "/perf_event"},
						{"net_prio", "/net_prio"},
						{"pids", "/pids"}}));
}

TEST_F(CgroupList, TheModulesLoadLearnsTheBuildsSubsystems)
{
	// A build whose order differs from the list's: loaded into it, the
	// module finds each name's index there; the build as it was at the load
	// is what every later list follows.
	sim::set_cgroup_subsystems({"pids", "memory", "cpu"});
	ASSERT_EQ(sim::load_module({}), 0);
	place("cpu", "/c");
	place("memory", "/m");
	place("pids", "/p");
	ScratchPage page;
	u32 n = build_cgroup_list(get_current(), page.data());
	EXPECT_EQ(page.bytes(n), expected_list({{"cpu", "/c"}, {"memory", "/m"}, {"pids", "/p"}}));

	// Reloaded into another build, it follows that one.
	ASSERT_EQ(sim::unload_module(), 0);
	sim::set_cgroup_subsystems({"memory", "io"});
	ASSERT_EQ(sim::load_module({}), 0);
	task->cgroups.clear();
	place("io", "/i");
	place("memory", "/m2");
	ScratchPage page2;
	n = build_cgroup_list(get_current(), page2.data());
	EXPECT_EQ(page2.bytes(n), expected_list({{"io", "/i"}, {"memory", "/m2"}}));
	ASSERT_EQ(sim::unload_module(), 0);
}

// Subsystems that share one group (the unified hierarchy) give the same
// list as groups of their own with the same paths, up to the page's end:
// the shared path is rendered once and copied, for path lengths that end
// the list at every entry.
TEST_F(CgroupList, ASharedGroupGivesTheListSeparateGroupsGive)
{
	for (size_t len : {size_t(1), size_t(20), size_t(250), size_t(260), size_t(290), size_t(300), size_t(1000),
			   size_t(1360), size_t(1362), size_t(1365), size_t(2040), size_t(4000), size_t(4087)}) {
		const std::string path = slash_path(len, 'g');
		std::string lists[2];
		u32 sizes[2];
		for (int shared = 0; shared < 2; ++shared) {
			task->cgroups.clear();
			for (u32 i = 0; i < g_cgroup_list_subsystem_count; ++i) {
				place(g_cgroup_list_subsystems[i], path);
				task->cgroups[subsys_index(g_cgroup_list_subsystems[i])].group = shared ? 7 : 0;
			}
			ScratchPage page;
			sizes[shared] = build_cgroup_list(get_current(), page.data());
			lists[shared] = page.bytes(sizes[shared]);
			EXPECT_TRUE(page.untouched_from()) << len;
		}
		EXPECT_EQ(sizes[1], sizes[0]) << "path of " << len << " bytes";
		EXPECT_EQ(lists[1], lists[0]) << "path of " << len << " bytes";
		EXPECT_GT(sizes[0], 0u) << len;
	}

	// Two groups taking turns: each subsystem's own group's path.
	task->cgroups.clear();
	std::vector<std::pair<std::string, std::string>> want;
	for (u32 i = 0; i < g_cgroup_list_subsystem_count; ++i) {
		const std::string path = i % 3 == 2 ? "/b" : "/a";
		place(g_cgroup_list_subsystems[i], path);
		task->cgroups[subsys_index(g_cgroup_list_subsystems[i])].group = i % 3 == 2 ? 2 : 1;
		want.emplace_back(g_cgroup_list_subsystems[i], path);
	}
	ScratchPage page;
	const u32 n = build_cgroup_list(get_current(), page.data());
	EXPECT_EQ(page.bytes(n), expected_list(want));
}

TEST_F(CgroupList, TheListEndsWhereThePageDoes)
{
	const std::string long_path = slash_path(1500, 'x');
	for (u32 i = 0; i < g_cgroup_list_subsystem_count; ++i)
		place(g_cgroup_list_subsystems[i], long_path);
	ScratchPage page;
	const u32 n = build_cgroup_list(get_current(), page.data());
	// Two entries of 1509 and 1506 bytes fit; the third (1510) does not.
	EXPECT_EQ(page.bytes(n), expected_list({{"cpuset", long_path}, {"cpu", long_path}}));
	EXPECT_TRUE(page.untouched_from());

	// Entries that fill the page exactly, then one more subsystem.
	const std::string first_path = slash_path(2000, 'a');
	const size_t first_entry = std::strlen("cpuset=") + first_path.size() + 1;
	// "cpu=", the path and its NUL take the rest
	const std::string second_path = slash_path(STR_STORAGE_SIZE - first_entry - 5 - 1, 'b');
	place("cpuset", first_path);
	place("cpu", second_path);
	place("cpuacct", "/");
	ScratchPage full;
	ASSERT_EQ(build_cgroup_list(get_current(), full.data()), STR_STORAGE_SIZE);
	EXPECT_EQ(full.bytes(STR_STORAGE_SIZE), expected_list({{"cpuset", first_path}, {"cpu", second_path}}));
	EXPECT_TRUE(full.untouched_from());
}

// --- The controlling terminal ---------------------------------------------------------

// The tty parameter needs no routine of its own: the port's device number
// in the user encoding is what the C library's makedev gives.
TEST_F(ProcHelpers, TheTerminalsNumberInTheUserEncoding)
{
	const struct {
		const char* what;
		uint32_t major, minor_start;
		int32_t index;
	} cases[] = {
		{"/dev/pts/3", 136, 0, 3},
		{"/dev/ttyS1", 4, 64, 1},
		{"a minor above 255", 4, 64, 300},
		{"a major above 255", 511, 1000, 7},
	};
	task_struct* task = sim::new_task(2100, 2100, "shell");
	sim::set_current(task);
	for (const auto& c : cases) {
		SCOPED_TRACE(c.what);
		task->signal->tty = std::make_shared<tty_struct>();
		task->signal->tty->index = c.index;
		task->signal->tty->driver = std::make_shared<tty_driver>(tty_driver{c.major, c.minor_start});
		EXPECT_EQ(dev_to_schema(task_tty_devnum(get_current())),
			  uint32_t(makedev(c.major, c.minor_start + uint32_t(c.index))));
	}
	task->signal->tty = nullptr;
	EXPECT_EQ(dev_to_schema(task_tty_devnum(get_current())), 0u);
}

} // namespace
