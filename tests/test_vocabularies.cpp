// Vocabulary tables, dynamic-parameter variant tables and the conversions
// from kernel values into the schema's numbering.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "encoding/conversions.h"
#include "schema/vocabularies.h"
#include "vocabulary_values.h"

namespace {

// Scans the index linearly and returns a pointer into g_vocabularies itself, or nullptr for an
// unknown name. Callers must assert the result before they read through it.
const vocabulary_entry* find_vocabulary(const char* name)
{
	for (u32 i = 0; i < g_vocabulary_count; ++i)
		if (std::strcmp(g_vocabularies[i].name, name) == 0)
			return &g_vocabularies[i];
	return nullptr;
}

// Stops at the row with a null name, so the table must end with one. That last row's value of 0 is
// not compared: 0 counts as named only when a real row carries it, as AF_UNSPEC does.
bool names_value(const name_value_pair* table, u32 value)
{
	for (const name_value_pair* row = table; row->name != nullptr; ++row)
		if (row->value == value)
			return true;
	return false;
}

// One expected index entry. The row count leaves out the closing null row, so a table with nrows 1
// has its name in rows[0] and its terminator in rows[1].
struct table_case {
	const char* name;
	const name_value_pair* rows;
	u32 nrows;
};

// The counts are written as literals instead of being derived from the arrays, so adding or
// dropping a row in a table fails the test until the count here is changed too. Order does not
// matter, since entries are looked up by name.
const table_case k_tables[] = {
	{"anon_inode_fd_types", anon_inode_fd_types, 14},
	{"finit_module_flags", finit_module_flags, 3},
	{"close_range_flags", close_range_flags, 2},
	{"delete_module_flags", delete_module_flags, 2},
	{"bpf_commands", bpf_commands, 37},
	{"mknod_mode", mknod_mode, 17},
	{"pidfd_open_flags", pidfd_open_flags, 1},
	{"memfd_create_flags", memfd_create_flags, 3},
	{"keyctl_operations", keyctl_operations, 33},
	{"prctl_options", prctl_options, 23},
	{"epoll_create1_flags", epoll_create1_flags, 1},
	{"fsconfig_cmds", fsconfig_cmds, 8},
	{"mlock2_flags", mlock2_flags, 1},
	{"mlockall_flags", mlockall_flags, 3},
	{"io_uring_register_opcodes", io_uring_register_opcodes, 22},
	{"io_uring_enter_flags", io_uring_enter_flags, 4},
	{"io_uring_setup_feats", io_uring_setup_feats, 11},
	{"io_uring_setup_flags", io_uring_setup_flags, 8},
	{"execveat_flags", execveat_flags, 2},
	{"execve_flags", execve_flags, 4},
	{"openat2_flags", openat2_flags, 6},
	{"renameat2_flags", renameat2_flags, 3},
	{"fchownat_flags", fchownat_flags, 2},
	{"chmod_mode", chmod_mode, 12},
	{"newfstatat_flags", newfstatat_flags, 3},
	{"linkat_flags", linkat_flags, 2},
	{"unlinkat_flags", unlinkat_flags, 1},
	{"pf_flags", pf_flags, 8},
	{"access_flags", access_flags, 4},
	{"semctl_commands", semctl_commands, 13},
	{"semget_flags", semget_flags, 2},
	{"semop_flags", semop_flags, 2},
	{"quotactl_quota_fmts", quotactl_quota_fmts, 4},
	{"quotactl_types", quotactl_types, 2},
	{"quotactl_cmds", quotactl_cmds, 15},
	{"quotactl_dqi_flags", quotactl_dqi_flags, 2},
	{"splice_flags", splice_flags, 4},
	{"mmap_flags", mmap_flags, 15},
	{"prot_flags", prot_flags, 8},
	{"ptrace_requests", ptrace_requests, 39},
	{"sockopt_options", sockopt_options, 54},
	{"sockopt_levels", sockopt_levels, 3},
	{"fcntl_commands", fcntl_commands, 25},
	{"rlimit_resources", rlimit_resources, 17},
	{"shutdown_how", shutdown_how, 4},
	{"lseek_whence", lseek_whence, 3},
	{"umount_flags", umount_flags, 4},
	{"mount_flags", mount_flags, 28},
	{"poll_flags", poll_flags, 11},
	{"futex_operations", futex_operations, 15},
	{"clone_flags", clone_flags, 27},
	{"flock_flags", flock_flags, 5},
	{"creat_flags", creat_flags, 2},
	{"file_flags", file_flags, 19},
	{"socket_families", socket_families, 40},
};

TEST(Vocabularies, IndexListsEveryTableWithItsRowCount)
{
	// Equal sizes, distinct names and a successful lookup for each name together prove a
	// one-to-one match, so the index cannot hold an extra table that is not listed here.
	ASSERT_EQ(g_vocabulary_count, std::size(k_tables));
	std::set<std::string> seen;
	for (const table_case& c : k_tables) {
		SCOPED_TRACE(c.name);
		const vocabulary_entry* v = find_vocabulary(c.name);
		ASSERT_NE(v, nullptr);
		// Compares addresses, not contents: the index has to point at the very array the rest of
		// the code uses, and a copy with equal rows would fail.
		EXPECT_EQ(v->rows, c.rows);
		EXPECT_EQ(v->nrows, c.nrows);
		// A name repeated in the list above would keep the sizes equal while hiding an index entry
		// that nobody checked.
		EXPECT_TRUE(seen.insert(c.name).second) << "listed twice";
	}
}

TEST(Vocabularies, EveryTableEndsWithTheNullRowAndOnlyThere)
{
	for (u32 i = 0; i < g_vocabulary_count; ++i) {
		const vocabulary_entry& v = g_vocabularies[i];
		SCOPED_TRACE(v.name);
		for (u32 r = 0; r < v.nrows; ++r) {
			// Has to be an ASSERT, because strlen on the next line would otherwise run on a null
			// pointer.
			ASSERT_NE(v.rows[r].name, nullptr) << "row " << r;
			EXPECT_GT(std::strlen(v.rows[r].name), 0u) << "row " << r;
		}
		// Reads one row past the counted ones on purpose. Loops that walk a table without its
		// count, such as names_value, depend on this row to stop.
		EXPECT_EQ(v.rows[v.nrows].name, nullptr);
		EXPECT_EQ(v.rows[v.nrows].value, 0u);
	}
}

// One row expected at a fixed, zero-based position. The table is given both as pointer and by
// name, so that the test can check that the index entry found by name is the same array.
struct row_case {
	const name_value_pair* table;
	const char* table_name;
	u32 index;
	const char* name;
	u32 value;
};

// Values with two names keep both rows, in order; plus rows whose schema
// value differs from the kernel's or that sit out of value order.
const row_case k_rows[] = {
	{bpf_commands, "bpf_commands", 10, "BPF_PROG_TEST_RUN", 0xa},
	{bpf_commands, "bpf_commands", 11, "BPF_PROG_RUN", 0xa},
	{bpf_commands, "bpf_commands", 12, "BPF_PROG_GET_NEXT_ID", 0xb},
	{prctl_options, "prctl_options", 12, "PR_MCE_KILL", 0x21},
	{prctl_options, "prctl_options", 13, "PR_MCE_KILL", 0x21},
	{prctl_options, "prctl_options", 14, "PR_SET_MM", 0x23},
	{socket_families, "socket_families", 21, "AF_ROUTE", 0x10},
	{socket_families, "socket_families", 22, "AF_NETLINK", 0x10},
	{socket_families, "socket_families", 37, "AF_LOCAL", 0x1},
	{socket_families, "socket_families", 38, "AF_UNIX", 0x1},
	{socket_families, "socket_families", 39, "AF_UNSPEC", 0x0},
	{file_flags, "file_flags", 9, "O_CREAT", 0x4},
	{file_flags, "file_flags", 12, "O_RDONLY", 0x1},
	{file_flags, "file_flags", 13, "O_CLOEXEC", 0x1000},
	{file_flags, "file_flags", 18, "FD_LOWER_LAYER", 0x10000},
	{shutdown_how, "shutdown_how", 0, "SHUT_UNKNOWN", 0xffff},
	{rlimit_resources, "rlimit_resources", 0, "RLIMIT_UNKNOWN", 0xff},
	{sockopt_options, "sockopt_options", 43, "SO_RCVBUFFORCE", 0x21},
	{sockopt_options, "sockopt_options", 53, "UNKNOWN", 0x0},
	{fcntl_commands, "fcntl_commands", 21, "F_OFD_GETLK", 0x1e},
	{mknod_mode, "mknod_mode", 12, "S_IFREG", 0x8000},
	{prot_flags, "prot_flags", 7, "PROT_NONE", 0x0},
	{delete_module_flags, "delete_module_flags", 0, "O_NONBLOCK", 0x2},
	{mount_flags, "mount_flags", 27, "NOUSER", 0x80000000},
};

TEST(Vocabularies, RowsKeepTheirOrderIncludingSecondNames)
{
	for (const row_case& c : k_rows) {
		SCOPED_TRACE(std::string(c.table_name) + "[" + std::to_string(c.index) + "]");
		const vocabulary_entry* v = find_vocabulary(c.table_name);
		ASSERT_NE(v, nullptr);
		ASSERT_EQ(v->rows, c.table);
		// Bounds the position before the table is indexed below; the count from the index is
		// usable for c.table because the line above proved both are the same array.
		ASSERT_LT(c.index, v->nrows);
		// Looks rows up by position because a search by value could not tell two names apart:
		// bpf_commands rows 10 and 11 both hold 0xa, and only the position shows which name comes
		// first.
		EXPECT_STREQ(c.table[c.index].name, c.name);
		EXPECT_EQ(c.table[c.index].value, c.value);
	}
}

struct variant {
	u32 type;
	u32 fmt;
};

// The expected variants of one table, in order. The position matters because the writer is given
// it as the selector: selector 3 of the socket option value picks the UINT64 that stands fourth
// here.
struct dynamic_case {
	const char* name;
	const ppm_param_info* table;
	std::vector<variant> variants;
};

TEST(Vocabularies, DynamicTablesHoldTheirVariantsInOrder)
{
	const dynamic_case cases[] = {
		{"sockopt_dynamic_param", sockopt_dynamic_param,
		 {{PARAM_BYTES, FMT_HEX},
		  {PARAM_ERRNO, FMT_DEC},
		  {PARAM_UINT32, FMT_DEC},
		  {PARAM_UINT64, FMT_DEC},
		  {PARAM_RELTIME, FMT_DEC}}},
		{"ptrace_dynamic_param", ptrace_dynamic_param, {{PARAM_UINT64, FMT_HEX}, {PARAM_SIGNAL, FMT_DEC}}},
		{"bpf_dynamic_param", bpf_dynamic_param, {{PARAM_FD, FMT_DEC}, {PARAM_ERRNO, FMT_DEC}}},
		{"keyctl_dynamic_param", keyctl_dynamic_param, {{PARAM_INT64, FMT_DEC}, {PARAM_STRING, FMT_NONE}}},
	};
	// Must stop the test on a mismatch, since the loop below uses one counter for both arrays and
	// would run past the end of cases.
	ASSERT_EQ(g_dynamic_table_count, std::size(cases));
	for (u32 i = 0; i < g_dynamic_table_count; ++i) {
		const dynamic_case& c = cases[i];
		const dynamic_table_entry& e = g_dynamic_tables[i];
		SCOPED_TRACE(c.name);
		EXPECT_STREQ(e.name, c.name);
		EXPECT_EQ(e.variants, c.table);
		// Also guards the indexing of c.variants in the inner loop, which runs up to the table's
		// own count.
		ASSERT_EQ(e.ninfo, c.variants.size());
		for (u32 v = 0; v < e.ninfo; ++v) {
			const ppm_param_info& p = e.variants[v];
			SCOPED_TRACE("variant " + std::to_string(v));
			EXPECT_EQ(p.type, c.variants[v].type);
			EXPECT_EQ(p.fmt, c.variants[v].fmt);
			// A variant describes only a type and a format: its name is empty, and it refers to no
			// vocabulary of its own.
			EXPECT_EQ(p.name[0], '\0');
			EXPECT_EQ(p.info.names, nullptr);
			EXPECT_EQ(p.ninfo, 0);
		}
	}
}

// Conversions. Expected values are given by their names in the vocabulary
// the parameter uses, so a case checks the conversion and the table together.

struct family_case {
	u32 domain;
	const char* name; // nullptr: recorded as 0 although the kernel number is not 0
};

TEST(VocabularyConversions, SocketFamilyKeepsNamedFamiliesOfTheLowByte)
{
	const family_case cases[] = {
		{0, "AF_UNSPEC"},
		{1, "AF_UNIX"},
		{2, "AF_INET"},
		{10, "AF_INET6"},
		{16, "AF_NETLINK"},
		{17, "AF_PACKET"},
		{26, "AF_LLC"},
		{27, nullptr},
		{28, nullptr},
		{29, "AF_CAN"},
		{39, "AF_NFC"},
		{40, nullptr},
		{255, nullptr},
		{256 + 2, "AF_INET"},
		{300, nullptr}, // low byte 44
		{0xffffffff, nullptr},
	};
	for (const family_case& c : cases) {
		SCOPED_TRACE(c.domain);
		// A null name expects a plain 0, which is also AF_UNSPEC's value, so a record cannot tell
		// an unnamed family from an unspecified one.
		u32 expected = c.name ? value_of(socket_families, c.name) : 0;
		EXPECT_EQ(socket_family_to_schema(c.domain), expected);
	}
}

TEST(VocabularyConversions, SocketFamilyResultIsAlwaysNamed)
{
	// Runs through each low byte twice, the second time with bit 8 set, so the result is shown to
	// depend on the low byte alone: 258 & 0xff is 2, AF_INET.
	for (u32 domain = 0; domain < 0x200; ++domain) {
		u32 family = socket_family_to_schema(domain);
		EXPECT_TRUE(names_value(socket_families, family)) << domain;
		// Families are never renumbered. The result is either the low byte unchanged or 0.
		EXPECT_TRUE(family == 0 || family == (domain & 0xff)) << domain;
	}
}

// A kernel bit mask and the schema names whose values make up the expected result; an empty list
// means that no bit survives. The socket flag and the poll event tests share it.
struct flags_case {
	u32 kernel;
	std::vector<const char*> names;
};

TEST(VocabularyConversions, SocketFlagsCarryOnlyCloexecAndNonblock)
{
	const flags_case cases[] = {
		{0, {}},
		{1, {}},          // SOCK_STREAM
		{0x80000, {"O_CLOEXEC"}},
		{0x800, {"O_NONBLOCK"}},
		{0x80801, {"O_CLOEXEC", "O_NONBLOCK"}},
		{0x7f7ff, {}},    // every other bit
		{0xffffffff, {"O_CLOEXEC", "O_NONBLOCK"}},
	};
	for (const flags_case& c : cases) {
		SCOPED_TRACE(c.kernel);
		// In 0x80801 the low 1 is the socket type and is dropped, while 0x80000 and 0x800 move to
		// 0x1000 and 0x40, giving 0x1040.
		EXPECT_EQ(socket_flags_to_schema(c.kernel), values_of(file_flags, c.names));
	}
	// Pins the two schema bits as numbers, because the cases above take their expected values from
	// the table and would follow it if it changed.
	EXPECT_EQ(value_of(file_flags, "O_CLOEXEC"), 0x1000u);
	EXPECT_EQ(value_of(file_flags, "O_NONBLOCK"), 0x40u);
}

struct how_case {
	u32 how;
	u8 expected;
};

TEST(VocabularyConversions, ShutdownHowKeepsTheThreeModesOfTheLowByte)
{
	// The table holds SHUT_UNKNOWN as 0xffff, but the expected results here are one byte wide, so
	// the cast leaves 0xff.
	const u8 unknown = static_cast<u8>(value_of(shutdown_how, "SHUT_UNKNOWN"));
	const how_case cases[] = {
		{0, static_cast<u8>(value_of(shutdown_how, "SHUT_RD"))},
		{1, static_cast<u8>(value_of(shutdown_how, "SHUT_WR"))},
		{2, static_cast<u8>(value_of(shutdown_how, "SHUT_RDWR"))},
		{3, unknown},
		{0xff, unknown},
		{256, 0},
		{258, 2},
		{0xffffffff, unknown},
	};
	EXPECT_EQ(unknown, 0xff);
	for (const how_case& c : cases) {
		SCOPED_TRACE(c.how);
		// Only the low byte decides: 256 is 0x100 and gives 0, 258 is 0x102 and gives 2, whereas
		// 0xffffffff leaves 0xff, which is no mode.
		EXPECT_EQ(shutdown_how_to_schema(c.how), c.expected);
	}
}

struct level_case {
	s32 level;
	const char* name;
};

TEST(VocabularyConversions, SockoptLevelNamesSocketAndTcpOnly)
{
	const level_case cases[] = {
		{1, "SOL_SOCKET"},
		{6, "SOL_TCP"},
		{0, "UNKNOWN"},  // IP
		{17, "UNKNOWN"}, // UDP
		{41, "UNKNOWN"}, // IPv6
		{2, "UNKNOWN"},  // the schema's SOL_TCP value is not the kernel's
		{0x101, "UNKNOWN"},
		{-1, "UNKNOWN"},
		{INT_MIN, "UNKNOWN"},
	};
	for (const level_case& c : cases) {
		SCOPED_TRACE(c.level);
		// Unlike families and shutdown modes, the level is compared whole: 0x101 has the low byte
		// of SOL_SOCKET and still comes out as UNKNOWN, as do negative levels.
		EXPECT_EQ(sockopt_level_to_schema(c.level), value_of(sockopt_levels, c.name));
	}
}

struct optname_case {
	s32 optname;
	const char* name;
};

TEST(VocabularyConversions, SocketLevelOptionsMapToTheirNames)
{
	const optname_case cases[] = {
		{0, "UNKNOWN"},
		{1, "SO_DEBUG"},
		{4, "SO_ERROR"},
		{7, "SO_SNDBUF"},
		{8, "SO_RCVBUF"},
		{20, "SO_RCVTIMEO"}, // old time-out form
		{21, "SO_SNDTIMEO"},
		{28, "SO_PEERNAME"},
		{29, "UNKNOWN"}, // old SO_TIMESTAMP
		{30, "SO_ACCEPTCONN"},
		{32, "SO_SNDBUFFORCE"},
		{33, "SO_RCVBUFFORCE"},
		{34, "SO_PASSSEC"},
		{35, "UNKNOWN"}, // old SO_TIMESTAMPNS
		{36, "SO_MARK"},
		{37, "UNKNOWN"}, // old SO_TIMESTAMPING
		{38, "SO_PROTOCOL"},
		{39, "SO_DOMAIN"},
		{50, "SO_ATTACH_BPF"},
		{51, "UNKNOWN"},
		{54, "UNKNOWN"},
		{55, "SO_MEMINFO"},
		{56, "UNKNOWN"},
		{57, "SO_COOKIE"},
		{58, "UNKNOWN"},
		{59, "SO_PEERGROUPS"},
		{60, "UNKNOWN"},
		{65, "UNKNOWN"},
		{66, "SO_RCVTIMEO"}, // new time-out form
		{67, "SO_SNDTIMEO"},
		{68, "UNKNOWN"},
		{255, "UNKNOWN"},
		{256 + 1, "UNKNOWN"},
		{-1, "UNKNOWN"},
		{INT_MIN, "UNKNOWN"},
		{INT_MAX, "UNKNOWN"},
	};
	for (const optname_case& c : cases) {
		SCOPED_TRACE(c.optname);
		// The first argument is the kernel's socket level, 1. Option numbers are not cut to a byte
		// either, so 257 is UNKNOWN and not SO_DEBUG.
		EXPECT_EQ(sockopt_optname_to_schema(1, c.optname), value_of(sockopt_options, c.name));
	}
	// Both time-out forms end in one schema option, so a record does not show which one the caller
	// used. The literal 0x15 is 21, the old form's number.
	EXPECT_EQ(sockopt_optname_to_schema(1, 67), sockopt_optname_to_schema(1, 21));
	EXPECT_EQ(sockopt_optname_to_schema(1, 67), 0x15);
}

TEST(VocabularyConversions, OptionsOfOtherLevelsAreUnknown)
{
	for (s32 level : {0, 6, 17, 41, 2, -1}) {
		// The range covers the numbers that have names at the socket level, to show that the level
		// is checked first: option 1 would be SO_DEBUG at level 1 but is 0 here.
		for (s32 optname = -1; optname <= 70; ++optname) {
			EXPECT_EQ(sockopt_optname_to_schema(level, optname), 0) << level << "/" << optname;
		}
	}
	// setsockopt at level 6: level SOL_TCP, option 0.
	EXPECT_EQ(sockopt_level_to_schema(6), 2);
	EXPECT_EQ(sockopt_optname_to_schema(6, 1), 0);
}

TEST(VocabularyConversions, SocketLevelOptionResultIsAlwaysNamed)
{
	std::set<u32> values;
	// Goes below zero and beyond 255, so that negative numbers and numbers wider than a byte must
	// also give a named value.
	for (s32 optname = -2; optname <= 300; ++optname) {
		u8 value = sockopt_optname_to_schema(1, optname);
		EXPECT_TRUE(names_value(sockopt_options, value)) << optname;
		values.insert(value);
	}
	// Every name except the old timestamp options is reachable.
	for (const name_value_pair* row = sockopt_options; row->name != nullptr; ++row) {
		// These are 29, 35 and 37, the old timestamp options that the conversion turns into
		// UNKNOWN although the table names them.
		bool timestamp = row->value == 0x1d || row->value == 0x23 || row->value == 0x25;
		// Checks both directions: a named option that no number reaches fails, and so does a
		// timestamp option that becomes reachable.
		EXPECT_EQ(values.count(row->value), timestamp ? 0u : 1u) << row->name;
	}
}

TEST(VocabularyConversions, PollEventsMoveToTheirSchemaBits)
{
	const flags_case cases[] = {
		{0x0, {}},
		{0x1, {"POLLIN"}},
		{0x2, {"POLLPRI"}},
		{0x4, {"POLLOUT"}},
		{0x8, {"POLLERR"}},
		{0x10, {"POLLHUP"}},
		{0x20, {"POLLNVAL"}},
		{0x40, {"POLLRDNORM"}},
		{0x80, {"POLLRDBAND"}},
		{0x100, {"POLLWRNORM"}},
		{0x200, {"POLLWRBAND"}},
		{0x2000, {"POLLRDHUP"}},
		{0x2001, {"POLLIN", "POLLRDHUP"}},
		{0x0019, {"POLLIN", "POLLERR", "POLLHUP"}},
		{0x0400, {}}, // POLLMSG
		{0x1000, {}}, // POLLREMOVE
		{0xffffdc00, {}},
		{0xffffffff,
		 {"POLLIN", "POLLPRI", "POLLOUT", "POLLRDHUP", "POLLERR", "POLLHUP", "POLLNVAL", "POLLRDNORM",
		  "POLLRDBAND", "POLLWRNORM", "POLLWRBAND"}},
	};
	for (const flags_case& c : cases) {
		SCOPED_TRACE(c.kernel);
		// The bits with names add up to 0x23ff, so 0xffffdc00 is exactly the rest and must give
		// nothing. Adding a poll bit to the conversion means changing that case as well.
		EXPECT_EQ(poll_events_to_schema(c.kernel), values_of(poll_flags, c.names));
	}
	// POLLIN and POLLRDHUP together, checked as a literal so that the result does not rest on the
	// table alone. POLLRDHUP is the one that cannot keep its place, as 0x2000 does not appear in
	// 0x9.
	EXPECT_EQ(poll_events_to_schema(0x2001), 0x9);
}

TEST(VocabularyConversions, SpliceFlagsKeepTheLowFourBits)
{
	const struct {
		u32 kernel;
		u32 expected;
	} cases[] = {
		{0x0, 0x0},
		{0x1, value_of(splice_flags, "SPLICE_F_MOVE")},
		{0x8, value_of(splice_flags, "SPLICE_F_GIFT")},
		{0xf, 0xf},
		{0x10, 0x0},
		{0xfffffff5, 0x5},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.kernel);
		// Splice flags keep their positions and are only masked: 0xfffffff5 & 0xf is 0x5, and 0x10
		// leaves nothing.
		EXPECT_EQ(splice_flags_to_schema(c.kernel), c.expected);
	}
}

} // namespace
