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

// Both machines' names, from each one's headers: the same number names
// different calls, and a call one machine lacks has no number there.
TEST(SyscallNamesByMachine, NumberToNameAndBack)
{
	const struct {
		machine m;
		unsigned nr;
		const char* name;
	} cases[] = {
		{machine::aarch64, 56, "openat"},      {machine::x86_64, 257, "openat"},
		{machine::aarch64, 63, "read"},        {machine::x86_64, 0, "read"},
		{machine::aarch64, 96, "set_tid_address"}, {machine::x86_64, 218, "set_tid_address"},
		{machine::x86_64, 2, "open"},          {machine::x86_64, 57, "fork"},
		{machine::x86_64, 158, "arch_prctl"},  {machine::x86_64, 262, "newfstatat"},
		{machine::x86_64, 435, "clone3"},      {machine::x86_64, 17, "pread64"},
		{machine::aarch64, 0, "io_setup"},     {machine::x86_64, 206, "io_setup"},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(std::string(machine_name(c.m)) + " " + std::to_string(c.nr));
		EXPECT_EQ(syscall_name(c.m, c.nr), c.name);
		EXPECT_EQ(syscall_number(c.m, c.name), c.nr);
	}
}

TEST(SyscallNamesByMachine, WhatAMachineLacks)
{
	const struct {
		machine m;
		const char* name;
	} lacking[] = {{machine::aarch64, "open"}, {machine::aarch64, "fork"}, {machine::aarch64, "arch_prctl"},
		       {machine::x86_64, "mmap2"}, {machine::x86_64, "fstatat64"}, {machine::x86_64, "no_such_call"}};
	for (const auto& c : lacking)
		EXPECT_FALSE(syscall_number(c.m, c.name)) << machine_name(c.m) << " " << c.name;
	// x32's numbers (bit 30 set) and numbers past the table name nothing.
	for (unsigned nr : {0x40000000u, 0x40000000u | 2u, 512u, 511u})
		EXPECT_EQ(syscall_name(machine::x86_64, nr), "") << nr;
	// The calls without a machine are AArch64's.
	EXPECT_EQ(named_syscall_count(), named_syscall_count(machine::aarch64));
	EXPECT_GT(named_syscall_count(machine::x86_64), 340u);
}

TEST(SyscallNamesByMachine, ElfMachineNumbersAndNames)
{
	EXPECT_EQ(machine_of_elf(183), machine::aarch64);
	EXPECT_EQ(machine_of_elf(62), machine::x86_64);
	for (uint32_t unknown : {0u, 3u, 40u, 243u, 0x10000u + 62u})
		EXPECT_FALSE(machine_of_elf(unknown)) << unknown;
	for (machine m : {machine::aarch64, machine::x86_64})
		EXPECT_EQ(machine_named(machine_name(m)), m);
	for (const char* bad : {"", "arm64", "amd64", "x86-64", "AARCH64"})
		EXPECT_FALSE(machine_named(bad)) << bad;
	EXPECT_EQ(routing_table(machine::x86_64), g_syscall_table_x86_64);
	EXPECT_EQ(routing_table(machine::aarch64), g_syscall_table_aarch64);
}

} // namespace
} // namespace ovrix
