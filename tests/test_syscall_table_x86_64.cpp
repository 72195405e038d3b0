// The routing table of x86-64 against its two sources, x86-64's system call
// names (its asm/unistd_64.h) and the AArch64 table with its call names,
// row by row; the rows the enter probe and the consumer single out; and the
// committed source against what `ovrix schema --x86_64-table` writes today.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

#include "consumer/syscall_names.h"
#include "ovrix/event_ids.h"
#include "schema/event_row.h"
#include "schema/syscall_table.h"
#include "tools/syscall_table_x86_64_source.h"

namespace {

using ovrix::machine;

bool same_row(const syscall_table_entry& a, const syscall_table_entry& b)
{
	return a.flags == b.flags && a.enter_event == b.enter_event && a.exit_event == b.exit_event && a.code == b.code;
}

bool all_zero(const syscall_table_entry& e)
{
	return same_row(e, syscall_table_entry{});
}

std::string event_name(u32 id)
{
	return std::string(g_event_info[id].name, strnlen(g_event_info[id].name, PPM_MAX_NAME_LEN));
}

// Whether the event table has a current exit event of a system call named
// `name`, looked up here on its own.
bool has_current_exit_named(std::string_view name)
{
	for (u32 id = 1; id < PPM_EVENT_MAX; id += 2) {
		const ppm_event_row& row = g_event_info[id];
		if (event_name(id) == name && (row.category & CAT_SOURCE_MASK) == CAT_SYSCALL &&
		    !(row.flags & (EVF_SUPERSEDED | EVF_UNASSIGNED)))
			return true;
	}
	return false;
}

TEST(SyscallTableX86_64, EveryRowFollowsFromItsNameAndTheAarch64Table)
{
	ASSERT_EQ(std::size(g_syscall_table_x86_64), size_t(SYSCALL_TABLE_SIZE));
	unsigned same = 0, own = 0, generic = 0;
	for (unsigned nr = 0; nr < SYSCALL_TABLE_SIZE; ++nr) {
		const syscall_table_entry& e = g_syscall_table_x86_64[nr];
		const std::string_view name = ovrix::syscall_name(machine::x86_64, nr);
		SCOPED_TRACE("x86-64 " + std::to_string(nr) + " " + std::string(name));
		EXPECT_EQ(e.flags & UF_SILENT, 0u);
		if (name.empty()) {
			EXPECT_TRUE(all_zero(e)) << "a number without a call";
			continue;
		}
		if (std::optional<unsigned> a = ovrix::syscall_number(machine::aarch64, name)) {
			EXPECT_TRUE(same_row(e, g_syscall_table_aarch64[*a])) << "AArch64 routes " << name << " (" << *a
									      << ") otherwise";
			++same;
			continue;
		}
		if (!(e.flags & UF_USED)) {
			EXPECT_TRUE(all_zero(e)) << "a call without events: the generic event, code 0";
			EXPECT_FALSE(has_current_exit_named(name)) << "the event table has events of this name";
			++generic;
			continue;
		}
		++own;
		ASSERT_LT(e.exit_event, u32(PPM_EVENT_MAX));
		EXPECT_EQ(e.exit_event % 2, 1u);
		EXPECT_EQ(e.enter_event + 1, e.exit_event);
		EXPECT_EQ(event_name(e.exit_event), name);
		EXPECT_EQ(event_name(e.enter_event), name);
		EXPECT_EQ(g_event_info[e.exit_event].flags & (EVF_SUPERSEDED | EVF_UNASSIGNED), 0u);
		EXPECT_EQ(e.code, 0u) << "the schema has no code for a call AArch64 lacks";
		// UF_USED and the sampling flags of its AArch64 sibling, if it has one.
		u32 sampling = 0;
		const std::string_view sibling = ovrix::tools::x86_64_sibling(name);
		if (!sibling.empty()) {
			std::optional<unsigned> s = ovrix::syscall_number(machine::aarch64, sibling);
			ASSERT_TRUE(s) << sibling << " is no AArch64 call";
			sampling = g_syscall_table_aarch64[*s].flags & (UF_NO_SAMPLING_DROP | UF_SAMPLING_DROP);
		}
		EXPECT_EQ(e.flags, UF_USED | sampling);
	}
	// Each of the three kinds is there in earnest.
	EXPECT_GT(same, 250u);
	EXPECT_GT(own, 20u);
	EXPECT_GT(generic, 10u);
}

TEST(SyscallTableX86_64, RoutedCallsDoNotShareEvents)
{
	// A consumer tells calls apart by their events: two x86-64 numbers never
	// write the same exit event.
	std::set<u32> exits;
	for (unsigned nr = 0; nr < SYSCALL_TABLE_SIZE; ++nr) {
		const syscall_table_entry& e = g_syscall_table_x86_64[nr];
		if (!(e.flags & UF_USED))
			continue;
		EXPECT_TRUE(exits.insert(e.exit_event).second) << "exit event " << e.exit_event << " again on " << nr;
	}
}

TEST(SyscallTableX86_64, SingledOutRows)
{
	const struct {
		unsigned nr;
		u32 flags, enter, exit, code;
		const char* why;
	} cases[] = {
		{0, UF_USED, PPME_READ_E, PPME_READ_X, 3, "read is AArch64's 63"},
		{2, UF_USED | UF_NO_SAMPLING_DROP, PPME_OPEN_E, PPME_OPEN_X, 0, "open: its own events, openat's flags"},
		{85, UF_USED | UF_NO_SAMPLING_DROP, PPME_CREAT_E, PPME_CREAT_X, 0, "creat: its own events, openat's flags"},
		{57, UF_USED | UF_NO_SAMPLING_DROP, PPME_FORK_3_E, PPME_FORK_3_X, 0, "fork: the current fork, clone's flags"},
		{58, UF_USED | UF_NO_SAMPLING_DROP, PPME_VFORK_3_E, PPME_VFORK_3_X, 0, "vfork: the current vfork"},
		{4, UF_USED | UF_SAMPLING_DROP, PPME_STAT_E, PPME_STAT_X, 0, "stat: newfstatat's flags"},
		{7, UF_USED | UF_SAMPLING_DROP, PPME_POLL_E, PPME_POLL_X, 0, "poll: ppoll's flags"},
		{22, UF_USED | UF_NO_SAMPLING_DROP, PPME_PIPE_E, PPME_PIPE_X, 0, "pipe: pipe2's flags"},
		{257, UF_USED | UF_NO_SAMPLING_DROP, PPME_OPENAT_2_E, PPME_OPENAT_2_X, 197, "openat is AArch64's 56"},
		{42, g_syscall_table_aarch64[203].flags, g_syscall_table_aarch64[203].enter_event,
		 g_syscall_table_aarch64[203].exit_event, g_syscall_table_aarch64[203].code, "connect is AArch64's 203"},
		{218, 0, 0, 0, g_syscall_table_aarch64[96].code, "set_tid_address: generic, AArch64's code"},
		{158, 0, 0, 0, 0, "arch_prctl: no AArch64 call, no events"},
		{89, 0, 0, 0, 0, "readlink: no events of its name"},
		{511, 0, 0, 0, 0, "the last row has no call"},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.why);
		const syscall_table_entry& e = g_syscall_table_x86_64[c.nr];
		EXPECT_EQ(e.flags, c.flags);
		EXPECT_EQ(e.enter_event, c.enter);
		EXPECT_EQ(e.exit_event, c.exit);
		EXPECT_EQ(e.code, c.code);
	}
}

TEST(SyscallTableX86_64, EnterProbeCallsHaveCurrentEnterEvents)
{
	// The enter probe of an x86-64 module writes enter events for these
	// calls: their rows must be routed to enter events the module writes.
	const struct {
		unsigned nr;
		const char* name;
	} cases[] = {{2, "open"}, {85, "creat"}, {257, "openat"}, {42, "connect"}, {437, "openat2"}};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		EXPECT_EQ(ovrix::syscall_name(machine::x86_64, c.nr), c.name);
		const syscall_table_entry& e = g_syscall_table_x86_64[c.nr];
		ASSERT_TRUE(e.flags & UF_USED);
		const ppm_event_row& enter = g_event_info[e.enter_event];
		EXPECT_EQ(event_name(e.enter_event), c.name);
		EXPECT_EQ(enter.flags & (EVF_SUPERSEDED | EVF_UNASSIGNED), 0u);
		EXPECT_GT(enter.nparams, 0u);
	}
}

TEST(SyscallTableX86_64, CommittedSourceIsWhatTheGeneratorWrites)
{
	const std::string path = std::string(OVRIX_SOURCE_DIR) + "/schema/syscall_table_x86_64.cpp";
	std::ifstream file(path);
	ASSERT_TRUE(file) << path;
	std::ostringstream committed;
	committed << file.rdbuf();
	std::ostringstream generated;
	ovrix::tools::write_syscall_table_x86_64(generated);
	EXPECT_TRUE(committed.str() == generated.str())
		<< path << " is out of date: rebuild it with `ovrix schema --x86_64-table > schema/syscall_table_x86_64.cpp`";
}

TEST(SyscallTableX86_64, TheCoreOfTheModelRoutesAsAarch64)
{
	// Every user-space build of the core, the model's included, is AArch64.
	EXPECT_EQ(&g_syscall_table[0], &g_syscall_table_aarch64[0]);
}

} // namespace
