// The routing table against itself and against the event table: the three
// shapes of rows, the events a routed call names, and the rows the probes
// single out.

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <map>
#include <set>
#include <vector>

#include "ovrix/event_ids.h"
#include "schema/event_row.h"
#include "schema/syscall_table.h"

namespace {

enum class RowKind { routed, code_only, unknown };

// The flag is tested first because routed rows carry a code as well. On a row without the flag, a
// code of 0 marks a number the table does not know.
RowKind kind_of(const syscall_table_entry& e)
{
	if (e.flags & UF_USED)
		return RowKind::routed;
	if (e.code != 0)
		return RowKind::code_only;
	return RowKind::unknown;
}

// The name, the flags and the category must all match, so a real event that has just one of them
// in common is not taken for a placeholder. The event id indexes the event table and must be in
// range.
bool is_placeholder(u32 event)
{
	const ppm_event_row& row = g_event_info[event];
	return std::strcmp(row.name, "NA") == 0 && row.flags == EVF_UNASSIGNED && row.category == CAT_NONE;
}

// The numbers come out in ascending order, which the tests rely on when they compare the result
// with a fixed list.
std::vector<int> numbers_of(RowKind kind)
{
	std::vector<int> out;
	for (int nr = 0; nr < SYSCALL_TABLE_SIZE; ++nr)
		if (kind_of(g_syscall_table[nr]) == kind)
			out.push_back(nr);
	return out;
}

} // namespace

TEST(SyscallTableShape, CoversExactlyTheNativeNumbers)
{
	EXPECT_EQ(std::size(g_syscall_table), 512u);
}

TEST(SyscallTableShape, RowsComeInThreeShapes)
{
	// The three counts add up to 512, one shape for each row. Routing a further call moves a row
	// from one count to another, so two of these numbers change together.
	EXPECT_EQ(numbers_of(RowKind::routed).size(), 127u);
	EXPECT_EQ(numbers_of(RowKind::code_only).size(), 198u);
	EXPECT_EQ(numbers_of(RowKind::unknown).size(), 187u);

	for (int nr = 0; nr < SYSCALL_TABLE_SIZE; ++nr) {
		const syscall_table_entry& e = g_syscall_table[nr];
		SCOPED_TRACE(nr);
		switch (kind_of(e)) {
		case RowKind::routed:
			// Compares whole values, so a row with both sampling flags fails, as does one with a
			// flag not listed here.
			EXPECT_TRUE(e.flags == UF_USED || e.flags == (UF_USED | UF_NO_SAMPLING_DROP) ||
				    e.flags == (UF_USED | UF_SAMPLING_DROP))
				<< "flags " << e.flags;
			EXPECT_NE(e.code, 0u);
			break;
		case RowKind::code_only:
			EXPECT_EQ(e.flags, 0u);
			EXPECT_EQ(e.enter_event, 0u);
			EXPECT_EQ(e.exit_event, 0u);
			break;
		case RowKind::unknown:
			EXPECT_EQ(e.flags, 0u);
			EXPECT_EQ(e.enter_event, 0u);
			EXPECT_EQ(e.exit_event, 0u);
			break;
		}
		// The probes pass UF_SILENT themselves; no row carries it.
		EXPECT_EQ(e.flags & UF_SILENT, 0u);
	}
}

TEST(SyscallTableShape, UnknownNumbersAreTheThreeGaps)
{
	// The gaps hold 16, 129 and 42 numbers, which gives the 187 unknown rows counted above.
	std::vector<int> expected;
	for (int nr = 244; nr <= 259; ++nr)
		expected.push_back(nr);
	for (int nr = 295; nr <= 423; ++nr)
		expected.push_back(nr);
	for (int nr = 470; nr <= 511; ++nr)
		expected.push_back(nr);
	EXPECT_EQ(numbers_of(RowKind::unknown), expected);
}

TEST(SyscallTableShape, CodesAreDistinctAndFitTheSixteenBitId)
{
	// The generic event carries the code as a 2-byte PARAM_SYSCALL_ID, and a
	// consumer tells calls apart by it.
	std::map<u32, int> first_number_of_code;
	for (int nr = 0; nr < SYSCALL_TABLE_SIZE; ++nr) {
		const u32 code = g_syscall_table[nr].code;
		// The unknown rows share code 0, so it is left out of the search for duplicates.
		if (code == 0)
			continue;
		EXPECT_LE(code, 0xffffu) << "native " << nr;
		// emplace leaves an existing entry in place, so on a duplicate the iterator still gives
		// the number that had the code first, for the message.
		auto [it, inserted] = first_number_of_code.emplace(code, nr);
		EXPECT_TRUE(inserted) << "code " << code << " on native " << nr << " and " << it->second;
	}
	EXPECT_EQ(g_event_info[PPME_SYSCALL_X].params[0].type, PARAM_SYSCALL_ID);
}

TEST(SyscallTableEvents, RoutedCallsNameCurrentSyscallPairs)
{
	std::set<u32> exits;
	std::vector<int> placeholder_enters;
	for (int nr : numbers_of(RowKind::routed)) {
		const syscall_table_entry& e = g_syscall_table[nr];
		SCOPED_TRACE(nr);
		// These checks are fatal because the ids index g_event_info below. Once the exit id is in
		// range and the enter id is one less, both lookups are within the table.
		ASSERT_LT(e.exit_event, u32(PPM_EVENT_MAX));
		ASSERT_EQ(e.exit_event % 2, 1u) << "exit events take the odd id";
		ASSERT_EQ(e.enter_event + 1, e.exit_event);

		const ppm_event_row& exit = g_event_info[e.exit_event];
		EXPECT_EQ(exit.category & CAT_SOURCE_MASK, u32(CAT_SYSCALL));
		EXPECT_EQ(exit.flags & (EVF_UNASSIGNED | EVF_SUPERSEDED), 0u)
			<< exit.name << " is not the version the module writes";
		// insert reports false for an id seen before, which means two calls would write the same
		// exit event.
		EXPECT_TRUE(exits.insert(e.exit_event).second) << "exit event shared with another call";

		// A placeholder has no name or category to compare with the exit event, so such calls are
		// collected and checked by number after the loop.
		if (is_placeholder(e.enter_event)) {
			EXPECT_EQ(g_event_info[e.enter_event].nparams, 0u);
			placeholder_enters.push_back(nr);
		} else {
			EXPECT_STREQ(g_event_info[e.enter_event].name, exit.name);
			EXPECT_EQ(g_event_info[e.enter_event].category, exit.category);
		}
	}
	// keyctl and close_range describe only their exit half.
	EXPECT_EQ(placeholder_enters, (std::vector<int>{219, 436}));
	EXPECT_STREQ(g_event_info[g_syscall_table[219].exit_event].name, "keyctl");
	EXPECT_STREQ(g_event_info[g_syscall_table[436].exit_event].name, "close_range");
}

TEST(SyscallTableEvents, EnterProbeCallsHaveCurrentEnterEvents)
{
	// The enter probe writes enter events for these three calls only, so their
	// enter rows must be routed and must be the versions the module writes.
	const struct {
		int nr;
		const char* name;
	} cases[] = {{56, "openat"}, {203, "connect"}, {437, "openat2"}};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		const syscall_table_entry& e = g_syscall_table[c.nr];
		// Fatal, because an unrouted row has enter event 0 and the checks below would then look at
		// an unrelated event.
		ASSERT_TRUE(e.flags & UF_USED);
		const ppm_event_row& enter = g_event_info[e.enter_event];
		EXPECT_STREQ(enter.name, c.name);
		EXPECT_EQ(enter.flags & EVF_SUPERSEDED, 0u);
		EXPECT_GT(enter.nparams, 0u);
	}
}

TEST(SyscallTableEdgeCases, SingledOutRows)
{
	// One row for each shape and flag combination, with exact values. The two placeholder enter
	// ids are plain numbers, each one below the exit id of its call.
	const struct {
		int nr;
		u32 flags, enter, exit, code;
		const char* why;
	} cases[] = {
		{57, UF_USED | UF_NO_SAMPLING_DROP, PPME_CLOSE_E, PPME_CLOSE_X, 6, "close is never dropped by the sampling window"},
		{0, 0, 0, 0, 159, "known call without events: generic event, code 159"},
		{300, 0, 0, 0, 0, "unknown number: generic event, code 0"},
		{511, 0, 0, 0, 0, "last row is unknown"},
		{469, 0, 0, 0, 450, "highest known number"},
		{219, UF_USED, 452, PPME_KEYCTL_X, 191, "keyctl enters through a placeholder id"},
		{436, UF_USED | UF_NO_SAMPLING_DROP, 450, PPME_CLOSE_RANGE_X, 392, "close_range enters through a placeholder id"},
		{221, UF_USED | UF_NO_SAMPLING_DROP, PPME_EXECVE_8_E, PPME_EXECVE_8_X, 324, "execve routes to its newest version"},
		{17, UF_USED | UF_SAMPLING_DROP, PPME_GETCWD_E, PPME_GETCWD_X, 113, "first routed number"},
		{438, UF_USED, PPME_PIDFD_GETFD_E, PPME_PIDFD_GETFD_X, 346, "last routed number"},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.why);
		const syscall_table_entry& e = g_syscall_table[c.nr];
		EXPECT_EQ(e.flags, c.flags);
		EXPECT_EQ(e.enter_event, c.enter);
		EXPECT_EQ(e.exit_event, c.exit);
		EXPECT_EQ(e.code, c.code);
	}
}
