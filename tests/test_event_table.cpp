// Cross-checks of the event table: pairing of ids, placeholder rows, category
// and flag words, the info of every parameter, and the rows whose layout is
// easy to get wrong when a version is copied from its neighbour.

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ovrix/event_ids.h"
#include "schema/event_row.h"
#include "schema/vocabularies.h"
#include "tools/sim/schema_json.h"

namespace {

using ovrix::tools::find_dynamic_table;
using ovrix::tools::find_vocabulary;

// Written out by hand as the expected value, not derived from the table. All are odd ids, the
// unused partner of an even one, except 450 and 452, which are the enter halves of system calls
// that have only an exit row.
const std::set<int> kPlaceholders = {
	17,  147, 153, 187, 197, 229, 233, 235, 245, 261, 269, 271, 273, 281, 287, 291, 323, 325,
	355, 357, 359, 361, 403, 431, 433, 435, 437, 439, 441, 443, 445, 447, 449, 450, 452,
};

// The exact carriers of EVF_SIDE_EVENT. The set is compared as a whole, so giving the flag to a
// row or taking it away needs a matching change here.
const std::set<int> kSideEvents = {
	PPME_SWITCH_1_E, PPME_DROP_E, PPME_DROP_X, PPME_VRELEVENT_E, PPME_CONTAINER_1_E, PPME_PROCINFO_E,
	PPME_CPU_HOTPLUG_E, PPME_K8S_E, PPME_MESOS_E, PPME_NOTIFICATION_E, PPME_INFRA_E, PPME_PAGE_FAULT_E,
};

// Exit rows of system call versions that have a newer version.
const std::set<int> kSupersededExits = {
	PPME_BRK_1_X, PPME_EXECVE_1_X, PPME_CLONE_1_X, PPME_ACCEPT_1_X, PPME_ACCEPT_2_X, PPME_SELECT_2_X,
	PPME_IOCTL_1_X, PPME_MKDIR_1_X, PPME_RMDIR_1_X, PPME_OPENAT_1_X, PPME_LINK_1_X, PPME_LINKAT_1_X,
	PPME_UNLINK_1_X, PPME_UNLINKAT_1_X, PPME_DUP_1_X, PPME_EXECVE_2_X, PPME_CLONE_2_X, PPME_EXECVE_3_X,
	PPME_FORK_1_X, PPME_VFORK_1_X, PPME_EXECVE_4_X, PPME_CLONE_3_X, PPME_FORK_2_X, PPME_VFORK_2_X, PPME_EXECVE_5_X,
	PPME_ACCEPT_4_X, PPME_UMOUNT_1_X, PPME_EXECVE_6_X, PPME_EXECVE_7_X, PPME_BPF_1_X,
};
// Single events with a newer version, and retired events.
const std::set<int> kSupersededSingles = {
	PPME_PROCEXIT_1_E, PPME_SWITCH_1_E, PPME_CONTAINER_1_E, PPME_CONTAINER_2_E, PPME_K8S_E, PPME_MESOS_E,
	PPME_TRACER_E,
};
// The only system call enter rows that are current.
const std::set<int> kCurrentEnters = {PPME_OPEN_E, PPME_CONNECT_E, PPME_CREAT_E, PPME_OPENAT_2_E, PPME_OPENAT2_E};

// Source bit | class value, as they occur; 0 only on placeholders.
const std::set<u32> kCategories = {
	0x0,   0x201, 0x202, 0x203, 0x204, 0x205, 0x206,  0x207,  0x208,  0x209,
	0x20a, 0x20b, 0x220, 0x221, 0x222, 0x240, 0x401,  0x406,  0x409,  0x480,
	0x801, 0x1001, 0x1006, 0x1008, 0x1100, 0x2002, 0x2006,
};

// For these types the info word of a parameter points to a table of names. PARAM_DYNAMIC is kept
// apart because its info points to a table of variants instead.
const std::set<u32> kVocabularyTypes = {
	PARAM_FLAGS8, PARAM_FLAGS16, PARAM_FLAGS32, PARAM_ENUM8, PARAM_ENUM16, PARAM_ENUM32, PARAM_MODE,
};

// Types the parameter writer encodes.
const std::set<u32> kEncodedTypes = {
	PARAM_INT8,     PARAM_UINT8,     PARAM_SIGNAL,  PARAM_FLAGS8,     PARAM_ENUM8,
	PARAM_INT16,    PARAM_UINT16,    PARAM_FLAGS16, PARAM_SYSCALL_ID, PARAM_ENUM16,
	PARAM_INT32,    PARAM_UINT32,    PARAM_FLAGS32, PARAM_UID,        PARAM_GID,
	PARAM_SIGSET,   PARAM_MODE,      PARAM_ENUM32,  PARAM_INT64,      PARAM_UINT64,
	PARAM_ERRNO,    PARAM_FD,        PARAM_PID,     PARAM_RELTIME,    PARAM_ABSTIME,
	PARAM_STRING,   PARAM_PATH,      PARAM_RELPATH, PARAM_BYTES,      PARAM_SOCKADDR,
	PARAM_SOCKTUPLE, PARAM_FDLIST,   PARAM_DYNAMIC,
};

// Types that exist only in events the module never writes.
const std::set<u32> kUnencodedTypes = {
	PARAM_PORT,     PARAM_IPV4ADDR, PARAM_STRING_ARRAY, PARAM_STRING_PAIR_ARRAY,
	PARAM_IPV6ADDR, PARAM_TASK_FD,  PARAM_TASK_PID,
};

// There is no bounds check: the caller keeps `id` within 0 and PPM_EVENT_MAX - 1.
const ppm_event_row& row(int id)
{
	return g_event_info[id];
}

// The length is bounded by the field, so a name that lacks its NUL still yields a string and does
// not run into the next member.
std::string name_of(int id)
{
	return std::string(row(id).name, strnlen(row(id).name, PPM_MAX_NAME_LEN));
}

// A category word joins a source with a class. Masking leaves the source, so system calls of every
// class match.
bool is_syscall(int id)
{
	return (row(id).category & CAT_SOURCE_MASK) == CAT_SYSCALL;
}

// Goes by the list above and not by EVF_UNASSIGNED, so the tests that skip placeholders do not
// lean on the flag that another test verifies.
bool is_placeholder(int id)
{
	return kPlaceholders.count(id) != 0;
}

// The info word as stored, whichever member of the union is in use.
uintptr_t info_word(const ppm_param_info& p)
{
	// Copying the bytes avoids reading a union member other than the one stored, which C++ leaves
	// undefined. The assertion keeps the copy valid: the union must be exactly one word wide.
	uintptr_t w;
	static_assert(sizeof w == sizeof p.info);
	memcpy(&w, &p.info, sizeof w);
	return w;
}

// Looks at raw bytes, so numbers, pointers and any padding must all be zero. A length of 0 counts
// as zero-filled.
bool all_zero(const void* p, size_t n)
{
	const unsigned char* c = static_cast<const unsigned char*>(p);
	for (size_t i = 0; i < n; ++i)
		if (c[i] != 0)
			return false;
	return true;
}

// NUL within the field and nothing but NULs after it.
bool nul_filled(const char (&name)[PPM_MAX_NAME_LEN])
{
	// strnlen returns PPM_MAX_NAME_LEN when there is no NUL; the first condition then fails and
	// the tail is not looked at. For "ab\0c" the length is 2 and the scan from there meets 'c', so
	// stale bytes behind a short name are found.
	size_t len = strnlen(name, PPM_MAX_NAME_LEN);
	return len < PPM_MAX_NAME_LEN && all_zero(name + len, PPM_MAX_NAME_LEN - len);
}

// If `flag` has several bits, a row with any one of them is included.
std::set<int> rows_with_flag(u32 flag)
{
	std::set<int> ids;
	for (int id = 0; id < PPM_EVENT_MAX; ++id)
		if (row(id).flags & flag)
			ids.insert(id);
	return ids;
}

// Rows with a parameter whose vocabulary or variant table is `table`.
std::set<int> rows_using(const void* table)
{
	// A set, so a row that uses the table in several parameters is counted once.
	std::set<int> ids;
	for (int id = 0; id < PPM_EVENT_MAX; ++id)
		for (u32 k = 0; k < row(id).nparams; ++k) {
			// The type is tested before the address is compared, because the info word is a
			// pointer only for these types. For PARAM_RELPATH the same word holds a parameter
			// index.
			const ppm_param_info& p = row(id).params[k];
			if ((kVocabularyTypes.count(p.type) || p.type == PARAM_DYNAMIC) &&
			    reinterpret_cast<const void*>(info_word(p)) == table)
				ids.insert(id);
		}
	return ids;
}

// ---------------------------------------------------------------------------
// Shape of every row.

// The ids the capture path names must be the rows of those events.
TEST(EventTableIds, NamedIdsAreTheirRows)
{
	// Catches an id that has slipped onto another event. The name alone cannot tell an enter row
	// from its exit or one version from the next, as those share it.
	const struct {
		u32 id;
		const char* name;
	} named[] = {
		{PPME_SYSCALL_X, "syscall"},         {PPME_CLOSE_X, "close"},         {PPME_BIND_X, "bind"},
		{PPME_SENDTO_X, "sendto"},           {PPME_RECVFROM_X, "recvfrom"},   {PPME_SENDMSG_X, "sendmsg"},
		{PPME_SENDMMSG_X, "sendmmsg"},       {PPME_RECVMSG_X, "recvmsg"},     {PPME_RECVMMSG_X, "recvmmsg"},
		{PPME_DROP_E, "drop"},               {PPME_DROP_X, "drop"},           {PPME_FCNTL_X, "fcntl"},
		{PPME_SWITCH_2_E, "switch"},         {PPME_PROCEXIT_2_E, "procexit"}, {PPME_CLONE_4_X, "clone"},
		{PPME_FORK_3_X, "fork"},             {PPME_VFORK_3_X, "vfork"},       {PPME_SIGNALDELIVER_E, "signaldeliver"},
		{PPME_CPU_HOTPLUG_E, "cpu_hotplug"}, {PPME_EXECVE_8_X, "execve"},     {PPME_EXECVEAT_X, "execveat"},
		{PPME_CLONE3_X, "clone3"},
	};
	for (const auto& n : named)
		EXPECT_STREQ(row(int(n.id)).name, n.name) << "id " << n.id;
}

TEST(EventTableShape, NamesAreNulTerminatedAndNulFilled)
{
	for (int id = 0; id < PPM_EVENT_MAX; ++id) {
		const ppm_event_row& r = row(id);
		EXPECT_TRUE(nul_filled(r.name)) << "event " << id;
		EXPECT_FALSE(name_of(id).empty()) << "event " << id;
		// The second bound keeps the loop inside the array even if nparams is too large, a mistake
		// that ParamsBeyondNparamsAreZero reports.
		for (u32 k = 0; k < r.nparams && k < PPM_MAX_EVENT_PARAMS; ++k) {
			EXPECT_TRUE(nul_filled(r.params[k].name)) << "event " << id << " param " << k;
			EXPECT_NE(r.params[k].name[0], '\0') << "event " << id << " param " << k;
		}
	}
}

TEST(EventTableShape, ParamsBeyondNparamsAreZero)
{
	for (int id = 0; id < PPM_EVENT_MAX; ++id) {
		const ppm_event_row& r = row(id);
		// Has to stop the test: with a count that is too large the loop below would not run at all
		// and the row would seem to be in order.
		ASSERT_LE(r.nparams, u32{PPM_MAX_EVENT_PARAMS}) << "event " << id;
		// The whole descriptor is compared, not just its name, so a type, format or pointer left
		// over from a longer row shows up as well.
		for (u32 k = r.nparams; k < PPM_MAX_EVENT_PARAMS; ++k)
			EXPECT_TRUE(all_zero(&r.params[k], sizeof r.params[k]))
				<< "event " << id << " param " << k;
	}
}

// ---------------------------------------------------------------------------
// Ids: enter/exit pairs and the odd ids of other sources.

TEST(EventTablePairs, SyscallHalvesShareNameCategoryAndDescriptorFlags)
{
	// Flags that describe the call itself are the same on both halves.
	const u32 call_flags = EVF_CREATES_FD | EVF_DESTROYS_FD | EVF_WAITS;
	// Collects the system call rows whose partner is a placeholder, to be compared with the two
	// that are expected.
	std::set<int> lone_exits;
	for (int id = 0; id < PPM_EVENT_MAX; ++id) {
		if (!is_syscall(id))
			continue;
		// Flipping the lowest bit leads from either half to the other: 450 gives 451 and 451 gives
		// 450. Each full pair is therefore compared from both sides.
		int other = id ^ 1;
		if (is_placeholder(other)) {
			// A system call may lack its enter row but not its exit row, so a row left alone must
			// have an odd id.
			EXPECT_EQ(id % 2, 1) << "enter row " << id << " has no exit";
			lone_exits.insert(id);
			continue;
		}
		EXPECT_EQ(name_of(id), name_of(other)) << "ids " << id << " and " << other;
		EXPECT_EQ(row(id).category, row(other).category) << "ids " << id << " and " << other;
		// Only the masked bits have to agree. Others may differ between the halves: the enter row
		// of the newest execve is marked EVF_SUPERSEDED, its exit row is not.
		EXPECT_EQ(row(id).flags & call_flags, row(other).flags & call_flags)
			<< "ids " << id << " and " << other;
	}
	// close_range and keyctl are routed to placeholder enter ids.
	EXPECT_EQ(lone_exits, (std::set<int>{PPME_CLOSE_RANGE_X, PPME_KEYCTL_X}));
}

TEST(EventTablePairs, OtherSourcesTakeTheEvenIdAndLeaveTheOddOneEmpty)
{
	for (int id = 0; id < PPM_EVENT_MAX; ++id) {
		if (is_syscall(id) || is_placeholder(id))
			continue;
		// drop fills both ids of its pair, so the rule for this loop does not fit it; its two rows
		// are checked below.
		if (name_of(id) == "drop")
			continue;
		EXPECT_EQ(id % 2, 0) << "event " << id << " " << name_of(id);
		// Asks the list of placeholders and not the table, so the last id causes no read beyond
		// the table's end.
		EXPECT_TRUE(is_placeholder(id + 1)) << "event " << id << " " << name_of(id);
	}
	// drop is written from both sides of a call.
	for (int id : {PPME_DROP_E, PPME_DROP_X}) {
		EXPECT_EQ(name_of(id), "drop");
		EXPECT_EQ(row(id).category, u32{CAT_META | CAT_INTERNAL});
		ASSERT_EQ(row(id).nparams, 1u);
		EXPECT_STREQ(row(id).params[0].name, "ratio");
		EXPECT_EQ(row(id).params[0].type, u32{PARAM_UINT32});
	}
}

// ---------------------------------------------------------------------------
// Placeholder rows.

TEST(EventTablePlaceholders, UnassignedExactlyOnTheListedRows)
{
	// A number listed twice would silently merge in the set. The count makes such a slip in the
	// list itself visible.
	EXPECT_EQ(kPlaceholders.size(), 35u);
	// Equality of the sets works both ways: a listed row without the flag fails, and so does a
	// flagged row that is not listed.
	EXPECT_EQ(rows_with_flag(EVF_UNASSIGNED), kPlaceholders);
	for (int id = 0; id < PPM_EVENT_MAX; ++id) {
		if (is_placeholder(id)) {
			EXPECT_EQ(name_of(id), "NA") << "event " << id;
			EXPECT_EQ(row(id).category, u32{CAT_NONE}) << "event " << id;
			EXPECT_EQ(row(id).flags, u32{EVF_UNASSIGNED}) << "event " << id;
			// Row 269 is the one placeholder with parameters. It still has the name, category and
			// flag of the others.
			EXPECT_EQ(row(id).nparams, id == 269 ? 3u : 0u) << "event " << id;
		} else {
			// The converse of the branch above: a row outside the list must not look like a
			// placeholder by name or category.
			EXPECT_NE(name_of(id), "NA") << "event " << id;
			EXPECT_NE(row(id).category, u32{CAT_NONE}) << "event " << id;
		}
	}
}

TEST(EventTablePlaceholders, Row269CarriesTheParametersOfTracer)
{
	EXPECT_EQ(name_of(PPME_TRACER_E), "tracer");
	// The counts are compared first so that a difference in length is reported as such.
	ASSERT_EQ(row(269).nparams, row(PPME_TRACER_E).nparams);
	// Compares the full arrays byte by byte, unused entries included. Info pointers must thus be
	// the same address; a separate table with equal contents would not do.
	EXPECT_EQ(memcmp(row(269).params, row(PPME_TRACER_E).params, sizeof row(PPME_TRACER_E).params), 0);
}

// ---------------------------------------------------------------------------
// Category and flag words.

TEST(EventTableCategories, EveryCategoryIsOneOfTheKnownCombinations)
{
	// The check in the loop names the event with an unknown word. The set gathered along the way
	// serves the opposite question, which no single row can answer: whether each listed
	// combination occurs.
	std::set<u32> seen;
	for (int id = 0; id < PPM_EVENT_MAX; ++id) {
		EXPECT_TRUE(kCategories.count(row(id).category))
			<< "event " << id << " category 0x" << std::hex << row(id).category;
		seen.insert(row(id).category);
	}
	// Every combination is in use: a missing one means a row took another's.
	EXPECT_EQ(seen, kCategories);
}

TEST(EventTableFlags, NoUnusedBits)
{
	for (int id = 0; id < PPM_EVENT_MAX; ++id) {
		// Bit 10 is set in no row. The limit in the next check leaves bit 12, 0x1000, as the
		// highest that may be set.
		EXPECT_EQ(row(id).flags & 0x400u, 0u) << "event " << id;
		EXPECT_LT(row(id).flags, 0x2000u) << "event " << id;
	}
}

TEST(EventTableFlags, ExactCarriersOfTheRareBits)
{
	struct Case {
		const char* flag_name;
		u32 flag;
		std::set<int> rows;
	};
	const Case cases[] = {
		{"EVF_SIDE_EVENT", EVF_SIDE_EVENT, kSideEvents},
		{"EVF_DESTROYS_FD", EVF_DESTROYS_FD, {PPME_CLOSE_E, PPME_CLOSE_X}},
		{"EVF_BULK_DATA", EVF_BULK_DATA, {PPME_PLUGINEVENT_E, PPME_CONTAINER_3_E, PPME_ASYNCEVENT_E}},
	};
	// Comparing whole sets reports both missing and surplus carriers, and the failure prints the
	// ids.
	for (const Case& c : cases)
		EXPECT_EQ(rows_with_flag(c.flag), c.rows) << c.flag_name;
}

TEST(EventTableFlags, Bit12CarriedBy224Rows)
{
	// Pins the number of carriers rather than their ids. A new event with this bit changes the
	// count, so it must be updated along with the table.
	EXPECT_EQ(rows_with_flag(EVF_BIT12).size(), 224u);
	// Among them the generic system call events.
	EXPECT_TRUE(row(PPME_SYSCALL_E).flags & EVF_BIT12);
	EXPECT_TRUE(row(PPME_SYSCALL_X).flags & EVF_BIT12);
}

TEST(EventTableFlags, SupersededMarksOldVersionsAndUnwrittenEnters)
{
	// The expected set grows in three steps: single events, both halves of old system call
	// versions, then the enter rows that are not listed as current. Ids added twice do no harm in
	// a set.
	std::set<int> expected = kSupersededSingles;
	for (int exit_id : kSupersededExits) {
		expected.insert(exit_id);
		// The enter row is the even id just below its exit, and an old version is marked on both
		// halves.
		expected.insert(exit_id - 1);
	}
	// Steps over the even ids, which are the enter halves. This is what adds the enter row of a
	// current version, such as PPME_EXECVE_8_E, whose exit row stays unmarked.
	for (int id = 0; id < PPM_EVENT_MAX; id += 2)
		if (is_syscall(id) && !kCurrentEnters.count(id))
			expected.insert(id);
	EXPECT_EQ(rows_with_flag(EVF_SUPERSEDED), expected);
}

// Each name has one current version (drop has two halves); the retired
// events tracer, k8s and mesos have none.
TEST(EventTableFlags, EachNameHasAtMostOneCurrentVersion)
{
	// Holds only names with at least one row that is not superseded; `names` holds them all. The
	// difference between the two gives the retired events.
	std::map<std::string, std::vector<int>> current;
	std::set<std::string> names;
	for (int id = 0; id < PPM_EVENT_MAX; ++id) {
		if (is_placeholder(id))
			continue;
		names.insert(name_of(id));
		// Most enter rows are marked superseded even where the call is current, so they say
		// nothing about the version.
		if (is_syscall(id) && id % 2 == 0)
			continue; // the exit row speaks for the pair
		if (!(row(id).flags & EVF_SUPERSEDED))
			current[name_of(id)].push_back(id);
	}
	// An entry exists only once an id was pushed, so a size of 0 cannot occur here and a failure
	// means two rows of one name are both current.
	for (const auto& [name, ids] : current)
		EXPECT_EQ(ids.size(), name == "drop" ? 2u : 1u) << name;
	std::set<std::string> retired;
	for (const std::string& n : names)
		if (!current.count(n))
			retired.insert(n);
	EXPECT_EQ(retired, (std::set<std::string>{"k8s", "mesos", "tracer"}));
}

TEST(EventTableFlags, VersionsOfOneNameKeepDistinctIds)
{
	// The ids are gathered in ascending order and compared as a sequence. This pins the order as
	// well: a later version has higher ids than an earlier one.
	std::vector<int> execve;
	for (int id = 0; id < PPM_EVENT_MAX; ++id)
		if (name_of(id) == "execve")
			execve.push_back(id);
	EXPECT_EQ(execve, (std::vector<int>{PPME_EXECVE_1_E, PPME_EXECVE_1_X, PPME_EXECVE_2_E, PPME_EXECVE_2_X,
					    PPME_EXECVE_3_E, PPME_EXECVE_3_X, PPME_EXECVE_4_E, PPME_EXECVE_4_X,
					    PPME_EXECVE_5_E, PPME_EXECVE_5_X, PPME_EXECVE_6_E, PPME_EXECVE_6_X,
					    PPME_EXECVE_7_E, PPME_EXECVE_7_X, PPME_EXECVE_8_E, PPME_EXECVE_8_X}));
	// The two sides are truth values: PPME_EXECVE_8_X must be unmarked and the other fifteen rows
	// must be marked, including PPME_EXECVE_8_E.
	for (int id : execve)
		EXPECT_EQ((row(id).flags & EVF_SUPERSEDED) == 0, id == PPME_EXECVE_8_X) << "execve " << id;
}

// ---------------------------------------------------------------------------
// Parameter descriptors.

TEST(EventTableParams, InfoFollowsTheTypeRule)
{
	for (int id = 0; id < PPM_EVENT_MAX; ++id) {
		const ppm_event_row& r = row(id);
		for (u32 k = 0; k < r.nparams; ++k) {
			// The type decides how the info word is read: a table of names, a table of variants,
			// the index of a directory parameter, or nothing. Each branch checks the member that
			// belongs to its type, and ninfo is above 0 only beside variants.
			const ppm_param_info& p = r.params[k];
			SCOPED_TRACE("event " + std::to_string(id) + " param " + p.name);
			if (kVocabularyTypes.count(p.type)) {
				ASSERT_NE(p.info.names, nullptr);
				EXPECT_NE(find_vocabulary(p.info.names), nullptr) << "not a known vocabulary";
				EXPECT_EQ(p.ninfo, 0);
			} else if (p.type == PARAM_DYNAMIC) {
				ASSERT_NE(p.info.variants, nullptr);
				EXPECT_GT(p.ninfo, 0);
				// The lookup goes by address and supplies the registered number of variants,
				// against which the row's own ninfo is checked.
				const dynamic_table_entry* t = find_dynamic_table(p.info.variants);
				ASSERT_NE(t, nullptr) << "not a known variant table";
				EXPECT_EQ(p.ninfo, t->ninfo) << t->name;
			} else if (p.type == PARAM_RELPATH) {
				// The directory descriptor comes before the path.
				ASSERT_LT(p.info.rel, k);
				// The index was found to be below `k`, so this access stays within the row's used
				// parameters.
				EXPECT_EQ(r.params[p.info.rel].type, u32{PARAM_FD});
				EXPECT_EQ(p.ninfo, 0);
			} else {
				// Reads the raw word because no union member applies. Anything other than zero
				// would be a pointer or index that the type gives no meaning to.
				EXPECT_EQ(info_word(p), 0u);
				EXPECT_EQ(p.ninfo, 0);
			}
		}
	}
}

// Every vocabulary is attached somewhere, except poll_flags, which names the
// flag words inside a descriptor list rather than a parameter.
TEST(EventTableParams, EveryVocabularyIsInUse)
{
	for (u32 i = 0; i < g_vocabulary_count; ++i) {
		const vocabulary_entry& v = g_vocabularies[i];
		// Both sides are truth values, so the check works in two directions: poll_flags must be
		// attached to no row, and every other vocabulary to at least one.
		EXPECT_EQ(rows_using(v.rows).empty(), v.rows == poll_flags) << v.name;
	}
	for (u32 i = 0; i < g_dynamic_table_count; ++i)
		EXPECT_FALSE(rows_using(g_dynamic_tables[i].variants).empty()) << g_dynamic_tables[i].name;
}

// The tables shared by many rows, and the ones easily taken for a neighbour.
TEST(EventTableParams, SharedVocabulariesAttachToExactlyTheirRows)
{
	struct Case {
		const char* name;
		const name_value_pair* table;
		std::set<int> rows;
	};
	// Tables are matched by address and the rows must be exactly those listed. The halves of a
	// call may differ: execveat uses execveat_flags on its enter row but execve_flags on its exit
	// row.
	const Case cases[] = {
		{"file_flags", file_flags,
		 {PPME_OPEN_E, PPME_OPEN_X, PPME_SOCKET_X, PPME_OPENAT_1_E, PPME_OPENAT_2_E, PPME_OPENAT_2_X,
		  PPME_USERFAULTFD_X, PPME_OPENAT2_E, PPME_OPENAT2_X, PPME_OPEN_BY_HANDLE_AT_X, PPME_DUP3_X,
		  PPME_PIPE2_X, PPME_INOTIFY_INIT1_X, PPME_EVENTFD2_X, PPME_SIGNALFD4_X, PPME_TASK_FILE_REGULAR_E}},
		{"clone_flags", clone_flags,
		 {PPME_CLONE_1_X, PPME_CLONE_2_X, PPME_FORK_1_X, PPME_VFORK_1_X, PPME_CLONE_3_X, PPME_FORK_2_X,
		  PPME_VFORK_2_X, PPME_CLONE_4_X, PPME_FORK_3_X, PPME_VFORK_3_X, PPME_SETNS_E, PPME_SETNS_X,
		  PPME_UNSHARE_E, PPME_UNSHARE_X, PPME_CLONE3_X}},
		{"socket_families", socket_families,
		 {PPME_SOCKET_E, PPME_SOCKET_X, PPME_SOCKETPAIR_E, PPME_SOCKETPAIR_X}},
		{"prot_flags", prot_flags,
		 {PPME_MMAP_E, PPME_MMAP_X, PPME_MMAP2_E, PPME_MMAP2_X, PPME_MPROTECT_E, PPME_MPROTECT_X}},
		{"mmap_flags", mmap_flags, {PPME_MMAP_E, PPME_MMAP_X, PPME_MMAP2_E, PPME_MMAP2_X}},
		{"chmod_mode", chmod_mode, {PPME_FCHMODAT_X, PPME_CHMOD_X, PPME_FCHMOD_X}},
		{"mknod_mode", mknod_mode, {PPME_MKNOD_X, PPME_MKNODAT_X}},
		{"access_flags", access_flags, {PPME_ACCESS_E, PPME_ACCESS_X}},
		{"execve_flags", execve_flags, {PPME_EXECVE_8_X, PPME_EXECVEAT_X, PPME_TASK_E}},
		{"execveat_flags", execveat_flags, {PPME_EXECVEAT_E}},
		{"rlimit_resources", rlimit_resources,
		 {PPME_GETRLIMIT_E, PPME_GETRLIMIT_X, PPME_SETRLIMIT_E, PPME_SETRLIMIT_X, PPME_PRLIMIT_E,
		  PPME_PRLIMIT_X}},
		{"quotactl_quota_fmts", quotactl_quota_fmts, {PPME_QUOTACTL_E, PPME_QUOTACTL_X}},
		{"umount_flags", umount_flags, {PPME_UMOUNT_1_E, PPME_UMOUNT2_E, PPME_UMOUNT2_X}},
		{"openat2_flags", openat2_flags, {PPME_OPENAT2_E, PPME_OPENAT2_X}},
		{"lseek_whence", lseek_whence, {PPME_LSEEK_E, PPME_LSEEK_X, PPME_LLSEEK_E, PPME_LLSEEK_X}},
	};
	for (const Case& c : cases)
		EXPECT_EQ(rows_using(c.table), c.rows) << c.name;
}

TEST(EventTableParams, VariantsOfDynamicParametersAreEncodable)
{
	for (int id = 0; id < PPM_EVENT_MAX; ++id) {
		const ppm_event_row& r = row(id);
		for (u32 k = 0; k < r.nparams; ++k) {
			const ppm_param_info& p = r.params[k];
			// A missing table is passed over here, as there is nothing to walk;
			// InfoFollowsTheTypeRule fails on it.
			if (p.type != PARAM_DYNAMIC || p.info.variants == nullptr)
				continue;
			for (u8 v = 0; v < p.ninfo; ++v) {
				const ppm_param_info& var = p.info.variants[v];
				SCOPED_TRACE("event " + std::to_string(id) + " param " + p.name +
					     " variant " + std::to_string(v));
				// A variant has no name of its own; the name stands in the parameter that refers
				// to the table.
				EXPECT_EQ(var.name[0], '\0');
				EXPECT_TRUE(kEncodedTypes.count(var.type));
				// Needed beside the check above, since kEncodedTypes contains PARAM_DYNAMIC. A
				// variant must be a final type and not lead to a further table.
				EXPECT_NE(var.type, u32{PARAM_DYNAMIC});
				// Variants therefore carry no vocabulary, directory index or nested table.
				EXPECT_EQ(info_word(var), 0u);
			}
		}
	}
}

TEST(EventTableParams, FormatsAreKnownAndOctalOnlyForModes)
{
	for (int id = 0; id < PPM_EVENT_MAX; ++id) {
		const ppm_event_row& r = row(id);
		for (u32 k = 0; k < r.nparams; ++k) {
			const ppm_param_info& p = r.params[k];
			SCOPED_TRACE("event " + std::to_string(id) + " param " + p.name);
			EXPECT_TRUE(p.fmt == FMT_NONE || p.fmt == FMT_DEC || p.fmt == FMT_HEX ||
				    p.fmt == FMT_OCT);
			// The two conditions are not mirror images. Octal output requires the name "mode", and
			// PARAM_MODE requires octal output, but an octal parameter may have some other type.
			if (p.fmt == FMT_OCT) {
				EXPECT_STREQ(p.name, "mode");
			}
			if (p.type == PARAM_MODE) {
				EXPECT_EQ(p.fmt, u32{FMT_OCT});
			}
		}
	}
}

// Types without an encoding only occur in tracer, its placeholder row, task
// and the task_file_* events; every other row is writable as it stands.
TEST(EventTableParams, UnencodedTypesOnlyInEventsNeverWritten)
{
	for (int id = 0; id < PPM_EVENT_MAX; ++id) {
		const std::string n = name_of(id);
		// Row 269 must be named by id because its name is "NA". rfind with position 0 matches only
		// at the start of the string, so it tests for a prefix.
		const bool never_written =
			n == "tracer" || id == 269 || n == "task" || n.rfind("task_file_", 0) == 0;
		const ppm_event_row& r = row(id);
		for (u32 k = 0; k < r.nparams; ++k) {
			const u32 t = r.params[k].type;
			SCOPED_TRACE("event " + std::to_string(id) + " param " + r.params[k].name);
			// Either set will do in these rows, but a type in neither fails. A newly added type
			// therefore has to be put into one of the two sets.
			if (never_written) {
				EXPECT_TRUE(kEncodedTypes.count(t) || kUnencodedTypes.count(t));
			} else {
				EXPECT_TRUE(kEncodedTypes.count(t));
			}
		}
	}
}

TEST(EventTableParams, AddressTypesOnlyInTheirEvents)
{
	// Events are given by name and not by id, so all versions and both halves of a call count
	// together. connect appears under two types because its rows use both.
	struct Case {
		u32 type;
		std::set<std::string> events;
	};
	const Case cases[] = {
		{PARAM_SOCKADDR, {"bind", "connect"}},
		{PARAM_SOCKTUPLE,
		 {"connect", "accept", "accept4", "send", "sendto", "sendmsg", "sendmmsg", "recv",
		  "recvfrom", "recvmsg", "recvmmsg"}},
		{PARAM_FDLIST, {"poll", "ppoll"}},
	};
	for (const Case& c : cases) {
		std::set<std::string> seen;
		for (int id = 0; id < PPM_EVENT_MAX; ++id)
			for (u32 k = 0; k < row(id).nparams; ++k)
				if (row(id).params[k].type == c.type)
					seen.insert(name_of(id));
		// The sets must be equal: the type may not spread to another event, and each event listed
		// must still use it.
		EXPECT_EQ(seen, c.events) << "type 0x" << std::hex << c.type;
	}
}

// ---------------------------------------------------------------------------
// Rows whose layout differs from their neighbours.

TEST(EventTableEdgeCases, ParameterCounts)
{
	struct Case {
		int id;
		const char* name;
		u32 nparams;
	};
	const Case cases[] = {
		{PPME_KEYCTL_X, "keyctl", 6},
		{452, "NA", 0},
		{PPME_CLOSE_RANGE_X, "close_range", 4},
		{269, "NA", 3},
		{PPME_STAT_E, "stat", 0},
		{PPME_GETSOCKNAME_E, "getsockname", 0},
		{PPME_SETSOCKOPT_E, "setsockopt", 0},
		{PPME_EXECVE_8_X, "execve", 31},
		{PPME_EXECVEAT_X, "execveat", 30},
		{PPME_TASK_E, "task", 32},
		{PPME_QUOTACTL_X, "quotactl", 18},
		{PPME_SYSCALL_E, "syscall", 2},
	};
	for (const Case& c : cases) {
		// The name is checked beside the count so that an id that moved to another row is told
		// apart from a row whose parameters changed.
		EXPECT_EQ(name_of(c.id), c.name) << "event " << c.id;
		EXPECT_EQ(row(c.id).nparams, c.nparams) << "event " << c.id;
	}
}

TEST(EventTableEdgeCases, ParametersThatDifferBetweenVersions)
{
	// Each case fixes a parameter by its position, so inserting one ahead of it fails here even
	// when its own name, type and format are unchanged.
	struct Case {
		int id;
		u32 index;
		const char* name;
		u32 type;
		u32 fmt;
	};
	const Case cases[] = {
		// fdlimit is signed in the clone family, unsigned in execve.
		{PPME_CLONE_1_X, 7, "fdlimit", PARAM_INT64, FMT_DEC},
		{PPME_CLONE_4_X, 7, "fdlimit", PARAM_INT64, FMT_DEC},
		{PPME_CLONE3_X, 7, "fdlimit", PARAM_INT64, FMT_DEC},
		{PPME_EXECVE_1_X, 7, "fdlimit", PARAM_UINT64, FMT_DEC},
		{PPME_EXECVE_8_X, 7, "fdlimit", PARAM_UINT64, FMT_DEC},
		// tty changed from signed to unsigned in the newest execve.
		{PPME_EXECVE_6_X, 16, "tty", PARAM_INT32, FMT_DEC},
		{PPME_EXECVE_7_X, 16, "tty", PARAM_INT32, FMT_DEC},
		{PPME_EXECVE_8_X, 16, "tty", PARAM_UINT32, FMT_DEC},
		// setregid types its group ids as user ids.
		{PPME_SETREGID_X, 1, "rgid", PARAM_UID, FMT_DEC},
		{PPME_SETREGID_X, 2, "egid", PARAM_UID, FMT_DEC},
		{PPME_SETRESGID_X, 1, "rgid", PARAM_GID, FMT_DEC},
		// Orders that differ from the enter row or the neighbours.
		{PPME_RECVFROM_X, 2, "tuple", PARAM_SOCKTUPLE, FMT_NONE},
		{PPME_RECVFROM_X, 3, "fd", PARAM_FD, FMT_DEC},
		{PPME_RECVMSG_X, 1, "size", PARAM_UINT32, FMT_DEC},
		{PPME_RECVMSG_X, 5, "fd", PARAM_FD, FMT_DEC},
		{PPME_SENDFILE_X, 1, "offset", PARAM_UINT64, FMT_DEC},
		// Descriptors printed without a format, and the newest pgid.
		{PPME_FSTAT_E, 0, "fd", PARAM_FD, FMT_NONE},
		{PPME_EXECVE_8_X, 28, "pgid", PARAM_PID, FMT_NONE},
		{PPME_EXECVEAT_X, 28, "pgid", PARAM_PID, FMT_NONE},
		// An error-typed result printed in hex.
		{PPME_MMAP_X, 0, "res", PARAM_ERRNO, FMT_HEX},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE("event " + std::to_string(c.id) + " param " + std::to_string(c.index));
		// Entries past nparams are zeroed, so reading one would give misleading mismatches of name
		// and type. The test stops here instead.
		ASSERT_LT(c.index, row(c.id).nparams);
		const ppm_param_info& p = row(c.id).params[c.index];
		EXPECT_STREQ(p.name, c.name);
		EXPECT_EQ(p.type, c.type);
		EXPECT_EQ(p.fmt, c.fmt);
	}
}

TEST(EventTableEdgeCases, RelativePathsPointAtTheirDirectory)
{
	// InfoFollowsTheTypeRule accepts any earlier descriptor; these cases say which one. In the
	// exit row of renameat the path at 4 belongs to the descriptor at 3, and pointing it at 1
	// would pass the general rule but fail here.
	struct Case {
		int id;
		u32 index;
		uintptr_t dirfd_index;
	};
	const Case cases[] = {
		{PPME_OPENAT_2_E, 1, 0},
		{PPME_OPENAT_2_X, 2, 1},
		{PPME_OPENAT2_E, 1, 0},
		{PPME_OPENAT2_X, 2, 1},
		{PPME_EXECVEAT_E, 1, 0},
		{PPME_RENAMEAT_X, 2, 1},
		{PPME_RENAMEAT_X, 4, 3},
		{PPME_SYMLINKAT_X, 3, 2},
		{PPME_LINKAT_2_X, 4, 3},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE("event " + std::to_string(c.id) + " param " + std::to_string(c.index));
		ASSERT_LT(c.index, row(c.id).nparams);
		const ppm_param_info& p = row(c.id).params[c.index];
		// The type is part of the check because the index is meaningful only for PARAM_RELPATH.
		EXPECT_EQ(p.type, u32{PARAM_RELPATH});
		EXPECT_EQ(p.info.rel, c.dirfd_index);
	}
}

TEST(EventTableEdgeCases, DynamicParametersAndTheirTables)
{
	struct Case {
		int id;
		u32 index;
		const ppm_param_info* variants;
		u8 ninfo;
	};
	// This list has to be complete and free of repeats, as its size is used below as the expected
	// number of dynamic parameters in the whole table.
	const Case cases[] = {
		{PPME_KEYCTL_X, 2, keyctl_dynamic_param, 2},
		{PPME_KEYCTL_X, 3, keyctl_dynamic_param, 2},
		{PPME_KEYCTL_X, 4, keyctl_dynamic_param, 2},
		{PPME_KEYCTL_X, 5, keyctl_dynamic_param, 2},
		{PPME_SETSOCKOPT_X, 4, sockopt_dynamic_param, 5},
		{PPME_GETSOCKOPT_X, 4, sockopt_dynamic_param, 5},
		{PPME_PTRACE_X, 1, ptrace_dynamic_param, 2},
		{PPME_PTRACE_X, 2, ptrace_dynamic_param, 2},
		{PPME_BPF_1_X, 0, bpf_dynamic_param, 2},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE("event " + std::to_string(c.id) + " param " + std::to_string(c.index));
		ASSERT_LT(c.index, row(c.id).nparams);
		const ppm_param_info& p = row(c.id).params[c.index];
		EXPECT_EQ(p.type, u32{PARAM_DYNAMIC});
		// Compared by address, so the row must refer to the shared table itself.
		EXPECT_EQ(p.info.variants, c.variants);
		EXPECT_EQ(p.ninfo, c.ninfo);
	}
	// No other parameter is dynamic.
	int dynamic = 0;
	// Each comparison adds 0 or 1. Since the nine cases above were each found dynamic, an equal
	// total proves there is no tenth; a new dynamic parameter must be added to `cases`.
	for (int id = 0; id < PPM_EVENT_MAX; ++id)
		for (u32 k = 0; k < row(id).nparams; ++k)
			dynamic += row(id).params[k].type == PARAM_DYNAMIC;
	EXPECT_EQ(dynamic, static_cast<int>(std::size(cases)));
}

} // namespace
