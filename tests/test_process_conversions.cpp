// The process conversions: clone flags, capabilities, executable flags,
// memory sizes and clock ticks. Kernel values come from the kernel's own
// user headers and schema values from the vocabularies by name, so that
// neither side is copied from the code under test.
#include <gtest/gtest.h>

#include <linux/capability.h>
#include <linux/sched.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "capture/engine.h"
#include "consumer_fixture.h"
#include "ovrix/event_ids.h"
#include "encoding/process_conversions.h"
#include "schema/syscall_table.h"
#include "schema/vocabularies.h"
#include "vocabulary_values.h"

namespace {

// --- Clone flags ----------------------------------------------------------------

// Every kernel clone flag and the schema flag of the same name; a kernel bit
// not listed here has none.
struct clone_case {
	// Held in 64 bits because clone_row compares it with bits up to 63, and clone3 defines flags
	// above bit 31.
	uint64_t kernel;
	// The name is looked up in the clone_flags vocabulary when a test runs, so no schema bit value
	// is repeated in this table.
	const char* schema;
};

// Two tests depend on this table being complete: a kernel bit without a row is expected to convert
// to 0, and the rows together must equal the conversion of all 64 bits. A newly mapped flag
// therefore needs a row here, or both tests fail.
const clone_case k_clone_bits[] = {
	{CLONE_VM, "CLONE_VM"},
	{CLONE_FS, "CLONE_FS"},
	{CLONE_FILES, "CLONE_FILES"},
	{CLONE_SIGHAND, "CLONE_SIGHAND"},
	{CLONE_PTRACE, "CLONE_PTRACE"},
	{CLONE_VFORK, "CLONE_VFORK"},
	{CLONE_PARENT, "CLONE_PARENT"},
	{CLONE_THREAD, "CLONE_THREAD"},
	{CLONE_NEWNS, "CLONE_NEWNS"},
	{CLONE_SYSVSEM, "CLONE_SYSVSEM"},
	{CLONE_SETTLS, "CLONE_SETTLS"},
	{CLONE_PARENT_SETTID, "CLONE_PARENT_SETTID"},
	{CLONE_CHILD_CLEARTID, "CLONE_CHILD_CLEARTID"},
	{CLONE_UNTRACED, "CLONE_UNTRACED"},
	{CLONE_CHILD_SETTID, "CLONE_CHILD_SETTID"},
	{CLONE_NEWCGROUP, "CLONE_NEWCGROUP"},
	{CLONE_NEWUTS, "CLONE_NEWUTS"},
	{CLONE_NEWIPC, "CLONE_NEWIPC"},
	{CLONE_NEWUSER, "CLONE_NEWUSER"},
	{CLONE_NEWPID, "CLONE_NEWPID"},
	{CLONE_NEWNET, "CLONE_NEWNET"},
	{CLONE_IO, "CLONE_IO"},
};

// Matches by equality, so the argument must be a single bit; a combination such as CLONE_VM |
// CLONE_FS finds no row and gives nullptr.
const clone_case* clone_row(uint64_t bit)
{
	for (const clone_case& c : k_clone_bits)
		if (c.kernel == bit)
			return &c;
	return nullptr;
}

TEST(ProcessConversions, EveryCloneFlagAloneSetsItsOwnSchemaFlagOrNothing)
{
	// Bits 0-7 (the exit signal, CLONE_NEWTIME within it for clone3),
	// CLONE_PIDFD, CLONE_DETACHED and bits 32-63 (CLONE_CLEAR_SIGHAND,
	// CLONE_INTO_CGROUP ...) have no row.
	for (u32 shift = 0; shift < 64; ++shift) {
		// The 64-bit literal is required: shifting a plain int this way would be undefined for the
		// upper half of the loop.
		const uint64_t bit = 1ULL << shift;
		SCOPED_TRACE(testing::Message() << "kernel bit " << shift);
		const clone_case* row = clone_row(bit);
		EXPECT_EQ(clone_flags_to_schema(bit), row ? value_of(clone_flags, row->schema) : 0u);
	}
	// These three check the table, not the conversion. They make sure the loop above really
	// expected 0 for these bits, which a mistaken row would have changed.
	EXPECT_EQ(clone_row(CLONE_PIDFD), nullptr);
	EXPECT_EQ(clone_row(CLONE_DETACHED), nullptr);
	EXPECT_EQ(clone_row(CLONE_CLEAR_SIGHAND), nullptr);
}

// Combinations must give the union of the single flags. SIGCHLD is a number in the low byte, not a
// flag: 17 is 0x11, so it sets bits 0 and 4, and neither may leak into the result.
TEST(ProcessConversions, CloneFlagsAsCallersPassThem)
{
	const struct {
		const char* what;
		uint64_t kernel;
		std::vector<const char*> schema;
	} cases[] = {
		{"fork as the C library makes it", CLONE_CHILD_SETTID | CLONE_CHILD_CLEARTID | SIGCHLD,
		 {"CLONE_CHILD_SETTID", "CLONE_CHILD_CLEARTID"}},
		{"a thread as the C library makes it",
		 CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SYSVSEM | CLONE_SIGHAND | CLONE_THREAD | CLONE_SETTLS |
			 CLONE_PARENT_SETTID | CLONE_CHILD_CLEARTID,
		 {"CLONE_VM", "CLONE_FS", "CLONE_FILES", "CLONE_SYSVSEM", "CLONE_SIGHAND", "CLONE_THREAD", "CLONE_SETTLS",
		  "CLONE_PARENT_SETTID", "CLONE_CHILD_CLEARTID"}},
		{"vfork", CLONE_VM | CLONE_VFORK | SIGCHLD, {"CLONE_VM", "CLONE_VFORK"}},
		{"a container's namespaces with a pidfd",
		 CLONE_NEWNS | CLONE_NEWPID | CLONE_NEWNET | CLONE_NEWUSER | CLONE_NEWIPC | CLONE_NEWUTS | CLONE_NEWCGROUP |
			 CLONE_PIDFD | SIGCHLD,
		 {"CLONE_NEWNS", "CLONE_NEWPID", "CLONE_NEWNET", "CLONE_NEWUSER", "CLONE_NEWIPC", "CLONE_NEWUTS",
		  "CLONE_NEWCGROUP"}},
		{"clone3 flags above bit 31 only", CLONE_CLEAR_SIGHAND | CLONE_INTO_CGROUP, {}},
		{"CLONE_IO with clone3 flags above it", CLONE_IO | CLONE_INTO_CGROUP, {"CLONE_IO"}},
		{"no flags", 0, {}},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.what);
		EXPECT_EQ(clone_flags_to_schema(c.kernel), values_of(clone_flags, c.schema));
	}
}

TEST(ProcessConversions, CloneConversionNeverSetsTheFlagsItHasNoKernelBitFor)
{
	// With every kernel bit set, the result holds each schema flag that some kernel bit can
	// produce.
	const u32 all = clone_flags_to_schema(~0ULL);
	EXPECT_EQ(all & values_of(clone_flags, {"CLONE_INVERTED", "NAME_CHANGED", "CLOSED", "CLONE_STOPPED",
						 "CLONE_CHILD_IN_PIDNS"}),
		  0u);
	std::vector<const char*> every;
	for (const clone_case& c : k_clone_bits)
		every.push_back(c.schema);
	// Stricter than the mask above: a flag missing from the result fails here, and so does an
	// extra one that the mask doesn't name.
	EXPECT_EQ(all, values_of(clone_flags, every));
	EXPECT_EQ(CLONE_CHILD_IN_PIDNS, value_of(clone_flags, "CLONE_CHILD_IN_PIDNS"));
}

TEST(ProcessConversions, ForkChildFlagsFromWhatTheChildShares)
{
	// The three go together because Linux accepts CLONE_THREAD only with CLONE_SIGHAND, and
	// CLONE_SIGHAND only with CLONE_VM.
	const std::vector<const char*> thread = {"CLONE_THREAD", "CLONE_SIGHAND", "CLONE_VM"};
	// The counter's three low bits enumerate all eight combinations. For example, 5 is a thread
	// outside the pid namespace with its own files, which expects the three thread flags plus
	// CLONE_CHILD_IN_PIDNS.
	for (int bits = 0; bits < 8; ++bits) {
		const bool is_thread = bits & 1, shares_files = bits & 2, outside = bits & 4;
		SCOPED_TRACE(testing::Message() << "thread " << is_thread << " files " << shares_files << " pidns "
						<< outside);
		std::vector<const char*> names;
		if (is_thread)
			names.insert(names.end(), thread.begin(), thread.end());
		if (shares_files)
			names.push_back("CLONE_FILES");
		if (outside)
			names.push_back("CLONE_CHILD_IN_PIDNS");
		EXPECT_EQ(fork_child_clone_flags(is_thread, shares_files, outside), values_of(clone_flags, names));
	}
}

// --- Capabilities and executable flags ----------------------------------------

TEST(ProcessConversions, CapabilitiesKeepEveryCapabilityTheKernelDefines)
{
	// A mask of bits 0 to CAP_LAST_CAP, taken from the header so that it follows the capabilities
	// defined there. If the last one is 40, this is 2^41 - 1.
	const uint64_t defined = (1ULL << (CAP_LAST_CAP + 1)) - 1;
	const struct {
		const char* what;
		uint64_t caps, expected;
	} cases[] = {
		{"every bit set", ~0ULL, defined},
		{"the last capability", 1ULL << CAP_LAST_CAP, 1ULL << CAP_LAST_CAP},
		{"the bit after it", 1ULL << (CAP_LAST_CAP + 1), 0},
		{"a root shell's effective set", defined, defined},
		{"CAP_NET_ADMIN and CAP_SYS_ADMIN", (1ULL << CAP_NET_ADMIN) | (1ULL << CAP_SYS_ADMIN),
		 (1ULL << CAP_NET_ADMIN) | (1ULL << CAP_SYS_ADMIN)},
		{"none", 0, 0},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.what);
		EXPECT_EQ(capabilities_to_schema(c.caps), c.expected);
	}
}

TEST(ProcessConversions, ExecutableFlagsCombine)
{
	const struct {
		bool writable, memfd;
		// One value rather than two booleans, so the upper and lower flags can't both be expected.
		u8 layer;
		std::vector<const char*> names;
	} cases[] = {
		{false, false, OVERLAY_NONE, {}},
		{true, false, OVERLAY_NONE, {"EXE_WRITABLE"}},
		{false, true, OVERLAY_NONE, {"EXE_FROM_MEMFD"}},
		{false, false, OVERLAY_UPPER, {"EXE_UPPER_LAYER"}},
		{false, false, OVERLAY_LOWER, {"EXE_LOWER_LAYER"}},
		{true, true, OVERLAY_UPPER, {"EXE_WRITABLE", "EXE_FROM_MEMFD", "EXE_UPPER_LAYER"}},
		{true, false, OVERLAY_LOWER, {"EXE_WRITABLE", "EXE_LOWER_LAYER"}},
		{false, false, 3, {}}, // no layer value of the port
	};
	for (const auto& c : cases) {
		// Without the cast the u8 would be printed as a character.
		SCOPED_TRACE(testing::Message() << c.writable << c.memfd << int(c.layer));
		EXPECT_EQ(exe_flags_to_schema(c.writable, c.memfd, c.layer), values_of(execve_flags, c.names));
	}
}

// --- Memory sizes ---------------------------------------------------------------

constexpr int64_t kPagesPerGiB = (int64_t(1) << 30) / 4096;
// 2^18 pages per GiB times 2^10 gives 2^28 pages of 4096 bytes.
constexpr int64_t kPagesPerTiB = kPagesPerGiB << 10;
constexpr uint64_t kKiBPerGiB = uint64_t(1) << 20;
constexpr uint32_t kSaturated = 0xffffffffu;

TEST(ProcessConversions, MemorySizesInKibSaturateInsteadOfWrapping)
{
	const struct {
		const char* what;
		// Each page is 4 KiB, and the resident size is file + anon + shmem: the small process has
		// 10 + 20 + 5 = 35 pages, or 140 KiB. Negative counters become 0 before the sum. In the
		// third row that leaves 20 pages and 80 KiB, where summing first would give 5 pages and 20
		// KiB.
		mm_counters pages; // total_vm, file, anon, swap, shmem
		// The limit applies to the sum as well as its parts: 0x20000000 pages are 0x80000000 KiB,
		// which fits in 32 bits, but three of them do not.
		uint32_t vm_size, vm_rss, vm_swap;
	} cases[] = {
		{"a small process", {100, 10, 20, 3, 5}, 400, 140, 12},
		{"no memory descriptor", {0, 0, 0, 0, 0}, 0, 0, 0},
		{"counters that read negative count as 0", {-1, -10, 20, -3, -5}, 0, 80, 0},
		{"just under 4 TiB of KiB", {0x3fffffff, 0, 0, 0, 0}, 0xfffffffcu, 0, 0},
		{"exactly 2^32 KiB", {0x40000000, 0, 0, 0, 0}, kSaturated, 0, 0},
		{"a 20 TiB reservation", {20 * kPagesPerTiB, kPagesPerGiB, 0, 0, 0}, kSaturated, uint32_t(kKiBPerGiB), 0},
		{"resident parts that fit alone but not summed",
		 {0, 0x20000000, 0x20000000, 0, 0x20000000},
		 0,
		 kSaturated,
		 0},
		{"a huge swap count", {0, 0, 0, 8 * kPagesPerTiB, 0}, 0, 0, kSaturated},
		{"counters near the top of 64 bits", {INT64_MAX, INT64_MAX, INT64_MAX, INT64_MAX, INT64_MAX},
		 kSaturated,
		 kSaturated,
		 kSaturated},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.what);
		const mm_kib kib = mm_counters_to_kib(c.pages);
		EXPECT_EQ(kib.vm_size, c.vm_size);
		EXPECT_EQ(kib.vm_rss, c.vm_rss);
		EXPECT_EQ(kib.vm_swap, c.vm_swap);
	}
}

// Unlike the 32-bit sizes above, 20 TiB comes through exactly, as 20 * 2^30 KiB. Only a product
// beyond 64 bits saturates.
TEST(ProcessConversions, PagesToKibKeepsSixtyFourBitSizes)
{
	EXPECT_EQ(pages_to_kib(20 * kPagesPerTiB), 20 * (kKiBPerGiB << 10));
	EXPECT_EQ(pages_to_kib(-7), 0u);
	EXPECT_EQ(pages_to_kib(INT64_MAX), UINT64_MAX);
	// INT64_MAX / 4 is 2^61 - 1, so this product is 2^63 - 4, the last one within the signed
	// range. One page more gives 2^63, which needs unsigned arithmetic.
	EXPECT_EQ(pages_to_kib(INT64_MAX / 4), uint64_t(INT64_MAX / 4) * 4);
	EXPECT_EQ(pages_to_kib(INT64_MAX / 4 + 1), (uint64_t(INT64_MAX / 4) + 1) * 4); // still fits in 64 bits
}

// The context switch writes the leaving task's sizes through the same
// conversion: a task that reserved 20 TiB reports the largest value, not
// the 20 TiB wrapped to 0.
TEST(ProcessConversions, TheSwitchEventSaturatesItsSizes)
{
	sim::boot({1, 1});
	TestConsumer tc;
	tc.enable_all_tps();
	task_struct* prev = sim::new_task(1500, 1500, "reserver");
	task_struct* next = sim::new_task(1501, 1501, "next");
	prev->mm->total_vm = 20 * kPagesPerTiB;
	// 5 TiB is 5 * 2^30 KiB, above the 32-bit maximum of 2^32 - 1, so the resident size saturates
	// independently of the total.
	prev->mm->counters[MM_ANONPAGES] = 5 * kPagesPerTiB;
	prev->mm->counters[MM_SWAPENTS] = 7;
	probe_record rec{};
	rec.kind = KIND_CONTEXT_SWITCH;
	rec.context_switch.prev_task = prev;
	rec.context_switch.next_task = next;
	ASSERT_EQ(record_event_consumer(tc.c, PPME_SWITCH_2_E, UF_SILENT | UF_SAMPLING_DROP, 1, &rec, SCHED_SWITCH), 1);
	auto events = tc.read(0);
	// Must stop the test on failure, since the checks below index events[0].
	ASSERT_EQ(events.size(), 1u);
	EXPECT_EQ(as<uint32_t>(events[0].params[3]), kSaturated);
	EXPECT_EQ(as<uint32_t>(events[0].params[4]), kSaturated);
	// 7 swapped pages of 4 KiB; a small size stays exact beside two saturated ones.
	EXPECT_EQ(as<uint32_t>(events[0].params[5]), 28u);
}

// --- Clock ticks ------------------------------------------------------------------

TEST(ProcessConversions, NanosecondsToClockTicks)
{
	// The tick user space counts with (USER_HZ, 100 on arm64 as here).
	ASSERT_EQ(uint64_t(sysconf(_SC_CLK_TCK)), USER_HZ);
	const uint64_t ns_per_tick = 1000000000ULL / uint64_t(sysconf(_SC_CLK_TCK));
	// Partial ticks are dropped, never rounded up. At 100 ticks a second a tick is 10,000,000 ns,
	// so an hour plus five ticks and 1 ns gives 360000 + 5. The UINT64_MAX row would expose an
	// addition before the division, which would wrap.
	const struct {
		uint64_t ns, ticks;
	} cases[] = {
		{0, 0},
		{ns_per_tick - 1, 0},
		{ns_per_tick, 1},
		{2 * ns_per_tick - 1, 1},
		{1000000000ULL, 100},
		{3600ULL * 1000000000ULL + 5 * ns_per_tick + 1, 360005},
		{UINT64_MAX, UINT64_MAX / ns_per_tick},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.ns);
		EXPECT_EQ(nsec_to_clock_t(c.ns), c.ticks);
	}
}

} // namespace
