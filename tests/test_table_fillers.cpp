// The filler table and the table-driven fillers. Each test opens an event by
// hand the way the engine does (parameter lengths right after the 26-byte
// header, data after them), runs the filler the table names for the event
// and reads the bytes back.

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "encoding/filler_table.h"
#include "fillers/fillers.h"
#include "ovrix/event_ids.h"
#include "platform/sim/sim.h"
#include "schema/event_row.h"
#include "schema/syscall_table.h"
#include "user_memory.h"

namespace {

constexpr u32 kFrameSize = 4096;
constexpr u8 kUntouched = 0xa5;

// One event being written, with the registers and arguments of its call.
class EventUnderTest {
public:
	// `data_room` is the room for parameter data, after header and lengths.
	EventUnderTest(u32 event_type, u32 data_room, s32 syscall_id = -1,
		       const uint64_t (&args)[6] = {}, int64_t ret = 0)
	    : regs_(sim::syscall_exit_regs(syscall_id, args, ret)), room_end_(2 * g_event_info[event_type].nparams + data_room)
	{
		std::memset(frame_, kUntouched, sizeof(frame_));
		ctx_.buffer = frame_ + EVENT_HEADER_SIZE;
		ctx_.syscall_id = syscall_id;
		ctx_.nargs = g_event_info[event_type].nparams;
		ctx_.data_offset = 2 * ctx_.nargs;
		ctx_.data_room = data_room;
		ctx_.event_type = event_type;
		ctx_.regs = &regs_;
		ctx_.str_storage = scratch_;
		std::memcpy(ctx_.args, args, sizeof(ctx_.args));
	}

	// What the engine does: call the filler of the event's row.
	int fill()
	{
		const filler_callback filler = g_ppm_events[ctx_.event_type].filler;
		EXPECT_NE(filler, nullptr) << "event " << ctx_.event_type << " has no filler";
		return filler ? filler(&ctx_) : FILLER_INTERNAL_ERROR;
	}

	filler_context& ctx() { return ctx_; }
	u32 size() const { return EVENT_HEADER_SIZE + ctx_.data_offset; }

	u16 len(u32 i) const
	{
		u16 n;
		std::memcpy(&n, ctx_.buffer + 2 * i, sizeof(n));
		return n;
	}

	const u8* data(u32 i) const
	{
		const u8* p = ctx_.buffer + 2 * ctx_.nargs;
		for (u32 k = 0; k < i; ++k)
			p += len(k);
		return p;
	}

	template <typename T>
	T value(u32 i) const
	{
		EXPECT_EQ(len(i), sizeof(T)) << "parameter " << i;
		T v;
		std::memcpy(&v, data(i), sizeof(v));
		return v;
	}

	std::string string(u32 i) const
	{
		return std::string(reinterpret_cast<const char*>(data(i)), len(i));
	}

	// Nothing was written past the parameters the event holds. (A string
	// copy may use the room beyond its parameter as scratch, so this holds
	// for events of fixed-width parameters only.)
	bool tail_untouched() const { return untouched_from(ctx_.buffer + ctx_.data_offset); }

	// Nothing was written past the room the event was opened with.
	bool stays_in_room() const { return untouched_from(ctx_.buffer + room_end_); }

private:
	bool untouched_from(const u8* p) const
	{
		for (; p < frame_ + kFrameSize; ++p)
			if (*p != kUntouched)
				return false;
		return true;
	}

	alignas(8) u8 frame_[kFrameSize];
	char scratch_[STR_STORAGE_SIZE] = {};
	pt_regs regs_;
	u32 room_end_; // from buffer
	filler_context ctx_{};
};

// A page of the test's memory that user copies cannot read.
class UnreadablePage {
public:
	UnreadablePage()
	    : page_(mmap(nullptr, PAGE_SIZE, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0))
	{
	}
	~UnreadablePage()
	{
		if (page_ != MAP_FAILED)
			munmap(page_, PAGE_SIZE);
	}
	bool ok() const { return page_ != MAP_FAILED; }
	uint64_t address() const { return user_address(page_); }

private:
	void* page_;
};

class TableFillers : public ::testing::Test {
protected:
	void SetUp() override { sim::boot(); }
};

// The number of parameters a table-driven row writes, or -1 for other fillers.
int params_written_by(const ppm_filler_row& row)
{
	if (row.filler == f_sys_autofill)
		return row.autofill_count;
	if (row.filler == f_sys_generic)
		return 2;
	if (row.filler == f_sys_empty)
		return 0;
	if (row.filler == f_sys_single_x)
		return 1;
	return -1;
}

} // namespace

TEST_F(TableFillers, CatalogNamesAndNumbersTheFourFillers)
{
	const struct {
		filler_callback filler;
		const char* name;
		u32 number;
	} expected[] = {{f_sys_autofill, "f_sys_autofill", 0},
			{f_sys_generic, "f_sys_generic", 1},
			{f_sys_empty, "f_sys_empty", 2},
			{f_sys_single_x, "f_sys_single_x", 7}};
	for (const auto& e : expected) {
		const filler_catalog_entry* entry = find_filler(e.filler);
		ASSERT_NE(entry, nullptr) << e.name;
		EXPECT_STREQ(entry->name, e.name);
		EXPECT_EQ(entry->number, e.number);
	}
	EXPECT_EQ(find_filler(nullptr), nullptr);

	// Numbers tell fillers apart.
	for (u32 i = 0; i < g_filler_catalog_count; ++i)
		for (u32 k = i + 1; k < g_filler_catalog_count; ++k)
			EXPECT_NE(g_filler_catalog[i].number, g_filler_catalog[k].number)
				<< g_filler_catalog[i].name << " and " << g_filler_catalog[k].name;
}

TEST_F(TableFillers, EveryRegisteredFillerFillsSomeEvent)
{
	for (u32 i = 0; i < g_filler_catalog_count; ++i) {
		u32 rows = 0;
		for (u32 ev = 0; ev < PPM_EVENT_MAX; ++ev)
			rows += g_ppm_events[ev].filler == g_filler_catalog[i].filler;
		EXPECT_GT(rows, 0u) << g_filler_catalog[i].name << " is registered for no event";
	}
}

TEST_F(TableFillers, RowsAgreeWithTheCatalogAndTheEventTable)
{
	for (u32 ev = 0; ev < PPM_EVENT_MAX; ++ev) {
		const ppm_filler_row& row = g_ppm_events[ev];
		SCOPED_TRACE(testing::Message() << "event " << ev << " " << g_event_info[ev].name);
		EXPECT_EQ(row.source_kind, 0u);
		ASSERT_LE(row.autofill_count, PPM_MAX_AUTOFILL_ARGS);
		for (u32 i = 0; i < PPM_MAX_AUTOFILL_ARGS; ++i) {
			const ppm_autofill_arg& a = row.autofill_list[i];
			if (i < row.autofill_count) {
				EXPECT_GE(a.id, AUTOFILL_DEFAULT);
				EXPECT_LE(a.id, 5);
			} else {
				EXPECT_EQ(a.id, 0);
			}
			EXPECT_EQ(a.default_value, 0);
		}
		if (!row.filler)
			continue;

		const filler_catalog_entry* entry = find_filler(row.filler);
		ASSERT_NE(entry, nullptr) << "filler missing from the catalog";
		EXPECT_EQ(row.filler_number, entry->number) << entry->name;
		EXPECT_EQ(g_event_info[ev].flags & EVF_UNASSIGNED, 0u) << entry->name << " fills a placeholder row";

		// The engine commits an event only when its filler wrote every
		// declared parameter.
		const int written = params_written_by(row);
		if (written >= 0) {
			EXPECT_EQ(u32(written), g_event_info[ev].nparams) << entry->name;
		}
		// The mount exit row keeps an autofill list its own filler ignores.
		if (row.filler != f_sys_autofill && ev != PPME_MOUNT_X) {
			EXPECT_EQ(row.autofill_count, 0u) << entry->name << " does not read an autofill list";
		}
	}
}

TEST_F(TableFillers, TableDrivenRowsFillWholeEvents)
{
	// Every row that names one of these fillers, run with ample room and
	// readable string arguments, writes all of its event's parameters.
	static const char kPath0[] = "/var/lib/ovrix/a";
	static const char kPath1[] = "/var/lib/ovrix/b";
	const uint64_t args[6] = {user_address(kPath0), user_address(kPath1), 0, 0, 0, 0};
	int rows = 0;
	for (u32 ev = 0; ev < PPM_EVENT_MAX; ++ev) {
		if (params_written_by(g_ppm_events[ev]) < 0)
			continue;
		SCOPED_TRACE(testing::Message() << "event " << ev << " " << g_event_info[ev].name);
		EventUnderTest e(ev, 1024, 0, args, 0);
		EXPECT_EQ(e.fill(), FILLER_OK);
		EXPECT_EQ(e.ctx().curarg, e.ctx().nargs);
		EXPECT_TRUE(e.stays_in_room());
		++rows;
	}
	EXPECT_GT(rows, 0);
}

TEST_F(TableFillers, IdentityExitsHoldTheReturnValue)
{
	const struct {
		u32 event;
		int nr;
		int64_t ret;
	} cases[] = {{PPME_GETUID_X, 174, 1000}, {PPME_GETEUID_X, 175, 0}, {PPME_GETGID_X, 176, 4294967294LL},
		     {PPME_GETEGID_X, 177, 65534}};
	for (const auto& c : cases) {
		SCOPED_TRACE(g_event_info[c.event].name);
		EventUnderTest e(c.event, 256, c.nr, {7, 7, 7, 7, 7, 7}, c.ret);
		ASSERT_EQ(e.fill(), FILLER_OK);
		ASSERT_EQ(e.ctx().curarg, 1u);
		EXPECT_EQ(e.value<uint32_t>(0), uint32_t(c.ret));
		EXPECT_EQ(e.size(), u32(EVENT_HEADER_SIZE + 2 + 4));
		EXPECT_TRUE(e.tail_untouched());
	}
}

TEST_F(TableFillers, ChdirExitReadsThePathFromUserMemory)
{
	UnreadablePage unreadable;
	ASSERT_TRUE(unreadable.ok());
	static const char kDir[] = "/srv/data";

	const struct {
		const char* what;
		uint64_t path;
		int64_t ret;
		std::string expected;
	} cases[] = {
		{"readable path", user_address(kDir), 0, std::string(kDir, sizeof(kDir))},
		{"unreadable path", unreadable.address(), -14, ""},
		{"null path", 0, -14, ""},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.what);
		EventUnderTest e(PPME_CHDIR_X, 256, 49, {c.path, 0, 0, 0, 0, 0}, c.ret);
		ASSERT_EQ(e.fill(), FILLER_OK) << "the event is committed whatever the path";
		ASSERT_EQ(e.ctx().curarg, 2u);
		EXPECT_EQ(e.value<int64_t>(0), c.ret);
		EXPECT_EQ(e.string(1), c.expected);
		EXPECT_EQ(e.size(), EVENT_HEADER_SIZE + 4 + 8 + u32(c.expected.size()));
		EXPECT_TRUE(e.stays_in_room());
	}
}

TEST_F(TableFillers, AutofillWritesArgumentsInListOrder)
{
	// setreuid exit: res, then ruid = args[0] and euid = args[1], each cut to
	// its 4-byte type.
	EventUnderTest e(PPME_SETREUID_X, 256, 145, {0x100000000ULL + 1001, 1002, 0, 0, 0, 0}, -1);
	ASSERT_EQ(e.fill(), FILLER_OK);
	ASSERT_EQ(e.ctx().curarg, 3u);
	EXPECT_EQ(e.value<int64_t>(0), -1);
	EXPECT_EQ(e.value<uint32_t>(1), 1001u);
	EXPECT_EQ(e.value<uint32_t>(2), 1002u);
	EXPECT_EQ(e.size(), u32(EVENT_HEADER_SIZE + 6 + 8 + 4 + 4));
}

TEST_F(TableFillers, GenericEventCarriesCodeAndNativeNumber)
{
	const struct {
		int nr;
		const char* what;
	} cases[] = {{0, "known call"}, {300, "unknown number"}, {469, "highest known number"},
		     {57, "routed call"}, {511, "last number"}};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.what);
		EventUnderTest e(PPME_SYSCALL_X, 256, c.nr, {1, 2, 3, 4, 5, 6}, 0);
		ASSERT_EQ(e.fill(), FILLER_OK);
		ASSERT_EQ(e.ctx().curarg, 2u);
		EXPECT_EQ(e.value<uint16_t>(0), uint16_t(g_syscall_table[c.nr].code));
		EXPECT_EQ(e.value<uint16_t>(1), uint16_t(c.nr));
		EXPECT_EQ(e.size(), u32(EVENT_HEADER_SIZE + 4 + 2 + 2));
	}

	// The edge case by its numbers: native 0 is code 159.
	EventUnderTest zero(PPME_SYSCALL_X, 256, 0);
	ASSERT_EQ(zero.fill(), FILLER_OK);
	EXPECT_EQ(zero.value<uint16_t>(0), 159);
	EXPECT_EQ(zero.value<uint16_t>(1), 0);
}

TEST_F(TableFillers, EmptyExitsAreHeaderOnly)
{
	for (u32 event : {PPME_GETSOCKNAME_X, PPME_GETPEERNAME_X}) {
		SCOPED_TRACE(g_event_info[event].name);
		// No room at all is no obstacle for an event without parameters.
		EventUnderTest e(event, 0, 204, {3, 0, 0, 0, 0, 0}, 0);
		EXPECT_EQ(e.fill(), FILLER_OK);
		EXPECT_EQ(e.ctx().curarg, 0u);
		EXPECT_EQ(e.size(), u32(EVENT_HEADER_SIZE));
		EXPECT_TRUE(e.tail_untouched());
	}
}

TEST_F(TableFillers, SingleExitsWriteTheSignedReturnValue)
{
	for (u32 event : {PPME_FSTAT64_X, PPME_SELECT_1_X, PPME_UNLINK_1_X, PPME_UNLINKAT_1_X}) {
		SCOPED_TRACE(g_event_info[event].name);
		EventUnderTest e(event, 256, 0, {5, 6, 7, 8, 9, 10}, -9);
		ASSERT_EQ(e.fill(), FILLER_OK);
		ASSERT_EQ(e.ctx().curarg, 1u);
		EXPECT_EQ(e.value<int64_t>(0), -9);
		EXPECT_EQ(e.size(), u32(EVENT_HEADER_SIZE + 2 + 8));
	}
}

TEST_F(TableFillers, WriterFailureStopsTheFillerAndIsReturned)
{
	static const char kPath[] = "/srv/data";
	const uint64_t args[6] = {user_address(kPath), user_address(kPath), 0, 0, 0, 0};
	const struct {
		const char* what;
		u32 event;
		u32 data_room;
		int declared; // parameter count the event is opened with; -1: its own
		int expected;
		u32 written; // parameters in place when the filler gives up
	} cases[] = {
		{"chdir: no room for res", PPME_CHDIR_X, 7, -1, FILLER_BUFFER_FULL, 0},
		{"chdir: room for res only", PPME_CHDIR_X, 8, -1, FILLER_BUFFER_FULL, 1},
		{"setreuid: no room for euid", PPME_SETREUID_X, 12, -1, FILLER_BUFFER_FULL, 2},
		{"rename: event declares fewer parameters", PPME_RENAME_X, 256, 1, FILLER_INTERNAL_ERROR, 1},
		{"getuid: event declares none", PPME_GETUID_X, 256, 0, FILLER_INTERNAL_ERROR, 0},
		{"generic: room for the code only", PPME_SYSCALL_X, 2, -1, FILLER_BUFFER_FULL, 1},
		{"single: no room for res", PPME_FSTAT64_X, 7, -1, FILLER_BUFFER_FULL, 0},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.what);
		EventUnderTest e(c.event, c.data_room, 0, args, -2);
		if (c.declared >= 0) {
			e.ctx().nargs = u32(c.declared);
			e.ctx().data_offset = 2 * e.ctx().nargs;
		}
		const u32 offset_before = e.ctx().data_offset;
		EXPECT_EQ(e.fill(), c.expected);
		EXPECT_EQ(e.ctx().curarg, c.written);

		u32 bytes = 0;
		for (u32 i = 0; i < c.written; ++i)
			bytes += e.len(i);
		EXPECT_EQ(e.ctx().data_offset, offset_before + bytes);
		EXPECT_EQ(e.ctx().data_room, c.data_room - bytes);
		EXPECT_TRUE(e.tail_untouched());
	}
	EXPECT_FALSE(sim::log_matching("too many arguments").empty());
}
