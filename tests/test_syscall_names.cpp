// The names of AArch64's system calls, generated from the toolchain's
// headers, held against the routing table's own names of the calls that have
// events of their own.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "consumer/syscall_names.h"
#include "schema/event_row.h"
#include "schema/syscall_table.h"

namespace ovrix {
namespace {

struct KnownCall {
	unsigned nr;
	const char* name;
};

// Calls the routing table sends to the generic event (they have no name of
// their own in the schema), and calls whose numbers AArch64 defines through
// another macro (fcntl, mmap, newfstatat, lseek).
constexpr KnownCall kKnownCalls[] = {
	{96, "set_tid_address"}, {134, "rt_sigaction"}, {260, "wait4"},   {278, "getrandom"},
	{78, "readlinkat"},      {160, "uname"},        {172, "getpid"},  {25, "fcntl"},
	{222, "mmap"},           {79, "newfstatat"},    {62, "lseek"},    {56, "openat"},
	{435, "clone3"},         {221, "execve"},       {0, "io_setup"},  {450, "set_mempolicy_home_node"},
};

TEST(SyscallNames, KnownCallsByNumberAndByName)
{
	for (const KnownCall& c : kKnownCalls) {
		EXPECT_EQ(syscall_name(c.nr), c.name) << c.nr;
		EXPECT_EQ(syscall_number(c.name), c.nr) << c.name;
	}
}

TEST(SyscallNames, UnknownNumbersAndNamesAreEmpty)
{
	for (unsigned nr : {244u, 511u, 512u, 4096u, ~0u})
		EXPECT_EQ(syscall_name(nr), "") << nr;
	for (const char* name : {"", "open", "fork", "no_such_call", "OPENAT", "openat "})
		EXPECT_FALSE(syscall_number(name)) << name;
}

// Every routing-table row with an event of its own names its call as the
// headers do, but for the three whose events drop the "64".
TEST(SyscallNames, AgreeWithTheRoutingTable)
{
	const std::map<unsigned, std::string> renamed = {{67, "pread"}, {68, "pwrite"}, {261, "prlimit"}};
	unsigned rows = 0;
	for (unsigned nr = 0; nr < SYSCALL_TABLE_SIZE; ++nr) {
		const syscall_table_entry& row = g_syscall_table[nr];
		if (!(row.flags & UF_USED) || row.exit_event >= PPM_EVENT_MAX)
			continue;
		std::string event = g_event_info[row.exit_event].name;
		if (event == "syscall")
			continue;
		++rows;
		std::string name(syscall_name(nr));
		if (auto it = renamed.find(nr); it != renamed.end())
			EXPECT_EQ(event, it->second) << nr;
		else
			EXPECT_EQ(name, event) << "routing row " << nr;
	}
	EXPECT_GT(rows, 120u);
	EXPECT_GT(named_syscall_count(), 290u);
}

} // namespace
} // namespace ovrix
