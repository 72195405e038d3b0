// The memory, limit, wait and semaphore conversions from the kernel's
// numbering (AArch64 user ABI) into the schema's vocabularies. Expected
// values are written by the names the vocabularies give them, so that a
// conversion and its vocabulary cannot drift apart unnoticed.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "encoding/mem_conversions.h"
#include "schema/vocabularies.h"
#include "vocabulary_values.h"

namespace {

// Every single bit of the 64: the rows named give their flags, every other
// bit gives nothing.
template <typename F>
void check_every_bit(const name_value_pair* table, const std::vector<named_case>& named, F convert)
{
	for (u32 shift = 0; shift < 64; ++shift) {
		const u64 bit = 1ULL << shift;
		SCOPED_TRACE(shift);
		u32 expected = 0;
		for (const named_case& c : named)
			if (c.kernel == bit)
				expected = values_of(table, c.names);
		EXPECT_EQ(u32(convert(bit)), expected);
	}
}

template <typename F>
void check_cases(const name_value_pair* table, const std::vector<named_case>& cases, F convert)
{
	for (const named_case& c : cases) {
		SCOPED_TRACE(c.kernel);
		EXPECT_EQ(u32(convert(c.kernel)), values_of(table, c.names));
	}
}

TEST(MemConversions, ProtectionBits)
{
	check_every_bit(prot_flags,
			{{0x1, {"PROT_READ"}},
			 {0x2, {"PROT_WRITE"}},
			 {0x4, {"PROT_EXEC"}},
			 {0x8, {"PROT_SEM"}},
			 {0x01000000, {"PROT_GROWSDOWN"}},
			 {0x02000000, {"PROT_GROWSUP"}}},
			prot_to_schema);
	check_cases(prot_flags,
		    {
			    {0x0, {"PROT_NONE"}},
			    {0x3, {"PROT_READ", "PROT_WRITE"}},
			    {0x01000001, {"PROT_READ", "PROT_GROWSDOWN"}},
			    {0x5 | 0x10, {"PROT_READ", "PROT_EXEC"}}, // PROT_BTI on a code page: dropped
			    {0x3 | 0x20, {"PROT_READ", "PROT_WRITE"}}, // PROT_MTE: dropped
			    {0x30, {"PROT_NONE"}},                    // neither is read as PROT_GROWS*
			    {~0ULL, {"PROT_READ", "PROT_WRITE", "PROT_EXEC", "PROT_SEM", "PROT_GROWSDOWN", "PROT_GROWSUP"}},
		    },
		    prot_to_schema);
}

TEST(MemConversions, MappingFlags)
{
	check_every_bit(mmap_flags,
			{{0x1, {"MAP_SHARED"}},
			 {0x2, {"MAP_PRIVATE"}},
			 {0x10, {"MAP_FIXED"}},
			 {0x20, {"MAP_ANONYMOUS"}},
			 {0x100, {"MAP_GROWSDOWN"}},
			 {0x800, {"MAP_DENYWRITE"}},
			 {0x1000, {"MAP_EXECUTABLE"}},
			 {0x2000, {"MAP_LOCKED"}},
			 {0x4000, {"MAP_NORESERVE"}},
			 {0x8000, {"MAP_POPULATE"}},
			 {0x10000, {"MAP_NONBLOCK"}}},
			mmap_flags_to_schema);
	check_cases(mmap_flags,
		    {
			    {0x22, {"MAP_PRIVATE", "MAP_ANONYMOUS"}},
			    {0x8011, {"MAP_SHARED", "MAP_FIXED", "MAP_POPULATE"}},
			    {0x3, {"MAP_SHARED", "MAP_PRIVATE"}}, // MAP_SHARED_VALIDATE
			    {0x100000 | 0x2, {"MAP_PRIVATE"}},    // MAP_FIXED_NOREPLACE is not carried
			    {~0ULL,
			     {"MAP_SHARED", "MAP_PRIVATE", "MAP_FIXED", "MAP_ANONYMOUS", "MAP_GROWSDOWN", "MAP_DENYWRITE",
			      "MAP_EXECUTABLE", "MAP_LOCKED", "MAP_NORESERVE", "MAP_POPULATE", "MAP_NONBLOCK"}},
		    },
		    mmap_flags_to_schema);
	// The schema bits with no kernel flag behind them are never produced.
	const u32 never = values_of(mmap_flags, {"MAP_32BIT", "MAP_RENAME", "MAP_INHERIT", "MAP_FILE"});
	EXPECT_EQ(mmap_flags_to_schema(~0ULL) & never, 0u);
}

TEST(MemConversions, FutexOperations)
{
	// The commands 0 to 12 by name, then the option bits and the commands
	// the vocabulary has no name for.
	const char* const commands[] = {"FUTEX_WAIT",        "FUTEX_WAKE",        "FUTEX_FD",
					"FUTEX_REQUEUE",     "FUTEX_CMP_REQUEUE", "FUTEX_WAKE_OP",
					"FUTEX_LOCK_PI",     "FUTEX_UNLOCK_PI",   "FUTEX_TRYLOCK_PI",
					"FUTEX_WAIT_BITSET", "FUTEX_WAKE_BITSET", "FUTEX_WAIT_REQUEUE_PI",
					"FUTEX_CMP_REQUEUE_PI"};
	for (u64 cmd = 0; cmd < 13; ++cmd) {
		SCOPED_TRACE(cmd);
		EXPECT_EQ(futex_op_to_schema(cmd), value_of(futex_operations, commands[cmd]));
	}
	check_cases(futex_operations,
		    {
			    {0x81, {"FUTEX_WAKE", "FUTEX_PRIVATE_FLAG"}},
			    {13, {"FUTEX_WAIT"}}, // FUTEX_LOCK_PI2 has no name yet
			    {0x7f, {"FUTEX_WAIT"}},
			    {0x18b, {"FUTEX_WAIT_REQUEUE_PI", "FUTEX_PRIVATE_FLAG", "FUTEX_CLOCK_REALTIME"}},
			    {0x80 | 13, {"FUTEX_WAIT", "FUTEX_PRIVATE_FLAG"}},
			    {0x100 | 9, {"FUTEX_WAIT_BITSET", "FUTEX_CLOCK_REALTIME"}},
			    {0x200 | 1, {"FUTEX_WAKE"}},             // no bit above the two options
			    {0xffffffff00000001ULL, {"FUTEX_WAKE"}}, // nor in the upper half
		    },
		    futex_op_to_schema);
}

TEST(MemConversions, ResourceNumbers)
{
	const char* const resources[] = {"RLIMIT_CPU",    "RLIMIT_FSIZE",     "RLIMIT_DATA",       "RLIMIT_STACK",
					 "RLIMIT_CORE",   "RLIMIT_RSS",       "RLIMIT_NPROC",      "RLIMIT_NOFILE",
					 "RLIMIT_MEMLOCK", "RLIMIT_AS",       "RLIMIT_LOCKS",      "RLIMIT_SIGPENDING",
					 "RLIMIT_MSGQUEUE", "RLIMIT_NICE",    "RLIMIT_RTPRIO",     "RLIMIT_RTTIME"};
	for (u64 r = 0; r < 16; ++r) {
		SCOPED_TRACE(r);
		EXPECT_EQ(rlimit_resource_to_schema(r), value_of(rlimit_resources, resources[r]));
	}
	const u32 unknown = value_of(rlimit_resources, "RLIMIT_UNKNOWN");
	const struct {
		u64 kernel;
		u32 schema;
	} cases[] = {
		{16, unknown},
		{255, unknown},
		{0x80000000, unknown},
		{0x100000007ULL, 7}, // only the low 32 bits are the resource
		{~0ULL, unknown},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.kernel);
		EXPECT_EQ(rlimit_resource_to_schema(c.kernel), c.schema);
	}
}

TEST(MemConversions, MemoryLockFlags)
{
	check_every_bit(mlock2_flags, {{0x1, {"MLOCK_ONFAULT"}}}, mlock2_flags_to_schema);
	check_every_bit(mlockall_flags, {{0x1, {"MCL_CURRENT"}}, {0x2, {"MCL_FUTURE"}}, {0x4, {"MCL_ONFAULT"}}},
			mlockall_flags_to_schema);
}

TEST(MemConversions, SemaphoreFlags)
{
	check_every_bit(semop_flags, {{0x800, {"IPC_NOWAIT"}}, {0x1000, {"SEM_UNDO"}}}, semop_flags_to_schema);
	check_cases(semop_flags, {{0x1800, {"IPC_NOWAIT", "SEM_UNDO"}}, {0xffff, {"IPC_NOWAIT", "SEM_UNDO"}}},
		    semop_flags_to_schema);
	check_every_bit(semget_flags, {{0x200, {"IPC_CREAT"}}, {0x400, {"IPC_EXCL"}}}, semget_flags_to_schema);
	check_cases(semget_flags, {{0x780, {"IPC_CREAT", "IPC_EXCL"}}, {0x1ff, {}}}, semget_flags_to_schema);
}

TEST(MemConversions, SemctlCommands)
{
	const struct {
		u64 kernel;
		const char* name; // null: 0
	} cases[] = {
		{0, "IPC_RMID"},  {1, "IPC_SET"},  {2, "IPC_STAT"},  {3, "IPC_INFO"},  {4, nullptr},
		{7, nullptr},     {10, nullptr},   {11, "GETPID"},   {12, "GETVAL"},   {13, "GETALL"},
		{14, "GETNCNT"},  {15, "GETZCNT"}, {16, "SETVAL"},   {17, "SETALL"},   {18, "SEM_STAT"},
		{19, "SEM_INFO"}, {20, nullptr},   {0x100, nullptr}, {~0ULL, nullptr},
		{0x100000010ULL, "SETVAL"}, // by the low 32 bits
		{0x80000000ULL | 2, nullptr},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.kernel);
		EXPECT_EQ(semctl_cmd_to_schema(c.kernel), c.name ? value_of(semctl_commands, c.name) : 0u);
	}
}

} // namespace
