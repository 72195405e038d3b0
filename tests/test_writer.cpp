// The parameter writer: every encoding class, the room and size limits, the
// failures and their messages, and the user-memory copies under it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture/records.h"
#include "encoding/ppm_events.h"
#include "ovrix/event_ids.h"
#include "platform/sim/sim.h"
#include "schema/event_row.h"
#include "user_memory.h"

namespace {

// Events of the catalogue used here, with the parameters the tests write:
//   PPME_SYSCALL_E        ID SYSCALL_ID, nativeID UINT16
//   PPME_READ_X           res ERRNO, data BYTES, fd FD, size UINT32
//   PPME_EXECVE_1_X       8 parameters
//   PPME_CONNECT_X        res ERRNO, tuple SOCKTUPLE, fd FD, addr SOCKADDR
//   PPME_SETSOCKOPT_X     ..., val DYNAMIC (5 variants) at index 4
//   PPME_CHDIR_X          res ERRNO, path STRING
//   PPME_GETUID_X         uid UID
//   PPME_SIGNALDELIVER_E  spid PID, dpid PID, sig SIGNAL
//   PPME_TRACER_E         id INT64, tags STRING_ARRAY, args STRING_PAIR_ARRAY
//   PPME_KEYCTL_X         res, operation, arg2..arg5 DYNAMIC (2 variants)

// A context over a frame of its own, positioned at one parameter of an
// event, with a chosen number of bytes of room for parameter data.
class WriterTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		sim::boot();
		// Zeroing has to come before the reset, or it would wipe the settings just made. The
		// fixture is built anew for each test, so a changed snaplen does not carry over to the
		// next one.
		memset(&owner_, 0, sizeof(owner_));
		reset_consumer_settings(&owner_);
	}

	// Returns a reference to the fixture's single context and reassigns the frame. A second call
	// in the same test therefore overwrites what the first reference sees; only the latest context
	// may be used.
	filler_context& open(u32 type, u32 room, u32 skip = 0)
	{
		u32 n = g_event_info[type].nparams;
		// The frame holds the header, a 2-byte length per parameter, the data room and 16 spare
		// bytes. The 0xcc fill makes an untouched length read as 0xcccc, so a length of 0 proves
		// that the writer stored it.
		frame_.assign(EVENT_HEADER_SIZE + 2 * n + room + 16, 0xcc);
		ctx_ = filler_context{};
		ctx_.consumer = &owner_;
		// Points behind the header, so lengths lie at 2 * index and data starts at 2 * n from
		// here. With the 4 parameters of PPME_READ_X the first data byte is at offset 8.
		ctx_.buffer = frame_.data() + EVENT_HEADER_SIZE;
		ctx_.event_type = type;
		ctx_.nargs = n;
		ctx_.data_offset = 2 * n;
		ctx_.data_room = room;
		ctx_.fd = -1;
		// Steps to the parameter under test with empty ones, which use no data room, so the test
		// still finds the full room it asked for.
		for (u32 i = 0; i < skip; ++i)
			EXPECT_EQ(push_empty_param(&ctx_), FILLER_OK);
		return ctx_;
	}

	uint16_t len_of(u32 index) const
	{
		uint16_t len;
		// Copies the two bytes instead of casting the pointer, since the byte buffer promises no
		// alignment for a uint16_t.
		memcpy(&len, ctx_.buffer + 2 * index, 2);
		return len;
	}
	// The data bytes of the parameter just written (the last one).
	std::vector<uint8_t> last_data(u32 index) const
	{
		// Data is packed without gaps, and data_offset is the end of what has been written.
		// Counting back by the length finds the start only for the parameter written last; an
		// earlier index gives wrong bytes.
		u32 end = ctx_.data_offset;
		const uint8_t* p = ctx_.buffer + end - len_of(index);
		return {p, p + len_of(index)};
	}
	std::string last_string(u32 index) const
	{
		// Keeps NUL bytes, which is why expected strings are built with an explicit length, as in
		// std::string("abc", 4).
		auto d = last_data(index);
		return std::string(d.begin(), d.end());
	}

	consumer owner_;
	std::vector<uint8_t> frame_;
	filler_context ctx_{};
};

struct FixedCase {
	const char* what;
	u32 type;
	u32 index;
	u64 value;
	std::vector<uint8_t> bytes;
};

TEST_F(WriterTest, FixedWidthValuesKeepTheirLowBytesInHostOrder)
{
	const FixedCase cases[] = {
		{"1 byte SIGNAL", PPME_SIGNALDELIVER_E, 2, 0x1ff, {0xff}},
		{"2 byte UINT16", PPME_SYSCALL_E, 1, 0x12345, {0x45, 0x23}},
		{"2 byte SYSCALL_ID", PPME_SYSCALL_E, 0, 159, {159, 0}},
		{"4 byte UID", PPME_GETUID_X, 0, 0x1122334455ull, {0x55, 0x44, 0x33, 0x22}},
		{"8 byte ERRNO, negative", PPME_READ_X, 0, u64(s64(-2)), {0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
		{"8 byte PID", PPME_SIGNALDELIVER_E, 0, 0x0102030405060708ull, {8, 7, 6, 5, 4, 3, 2, 1}},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.what);
		auto& ctx = open(c.type, 64, c.index);
		// After the value come the length, which matters for payloads and raw blocks, whether the
		// address is in user memory, and the variant selector for dynamic parameters. Here the
		// type alone sets the width: 0x12345 as UINT16 keeps 0x2345, stored as 45 23.
		ASSERT_EQ(val_to_ring(&ctx, c.value, 0, false, 0), FILLER_OK);
		EXPECT_EQ(len_of(c.index), c.bytes.size());
		EXPECT_EQ(last_data(c.index), c.bytes);
		EXPECT_EQ(ctx.curarg, c.index + 1);
		// Only data bytes are taken from the room; the length slot was set aside beforehand. A
		// one-byte SIGNAL leaves 63 of 64.
		EXPECT_EQ(ctx.data_room, 64 - c.bytes.size());
	}
}

TEST_F(WriterTest, FixedWidthValueThatDoesNotFitFailsAndWritesNothing)
{
	auto& ctx = open(PPME_READ_X, 7);
	u32 offset = ctx.data_offset;
	// The result parameter needs 8 bytes and 7 are left. The context must stay as it was, so that
	// the failed parameter is not counted as written.
	EXPECT_EQ(val_to_ring(&ctx, 1, 0, false, 0), FILLER_BUFFER_FULL);
	EXPECT_EQ(ctx.curarg, 0u);
	EXPECT_EQ(ctx.data_offset, offset);
	EXPECT_EQ(ctx.data_room, 7u);
}

TEST_F(WriterTest, NoRoomAtAllIsBufferFull)
{
	auto& ctx = open(PPME_CHDIR_X, 0, 1);
	// The same null address gives an empty parameter when there is room, so the check for room
	// comes first. Only push_empty_param works with none left.
	EXPECT_EQ(val_to_ring(&ctx, 0, 0, false, 0), FILLER_BUFFER_FULL);
	EXPECT_EQ(ctx.curarg, 1u);
}

TEST_F(WriterTest, KernelStringsCountTheirNulAndAreCutToTheRoom)
{
	auto& ctx = open(PPME_CHDIR_X, 64, 1);
	ASSERT_EQ(val_to_ring(&ctx, u64(uintptr_t("abc")), 0, false, 0), FILLER_OK);
	EXPECT_EQ(len_of(1), 4);
	EXPECT_EQ(last_string(1), std::string("abc", 4));

	auto& cut = open(PPME_CHDIR_X, 6, 1);
	// A room of 6 leaves five characters and the NUL: a cut string still ends with one, and the
	// NUL counts in the length.
	ASSERT_EQ(val_to_ring(&cut, u64(uintptr_t("abcdefghij")), 0, false, 0), FILLER_OK);
	EXPECT_EQ(len_of(1), 6);
	EXPECT_EQ(last_string(1), std::string("abcde\0", 6));
}

TEST_F(WriterTest, UserStringsAreReadUpToTheirNulOrCutWithANul)
{
	GuardedPage page;
	// The bytes after the NUL keep the 4-byte reads inside the readable page: the 6 bytes of the
	// string take two chunks, 8 of the 10 bytes placed there.
	const char* s = reinterpret_cast<const char*>(page.at_end("hello\0xxxx", 10));
	auto& ctx = open(PPME_CHDIR_X, 64, 1);
	ASSERT_EQ(val_to_ring(&ctx, u64(uintptr_t(s)), 0, true, 0), FILLER_OK);
	EXPECT_EQ(last_string(1), std::string("hello", 6));

	const char* long_one = reinterpret_cast<const char*>(page.at_end("0123456789abcdef", 16));
	auto& cut = open(PPME_CHDIR_X, 8, 1);
	ASSERT_EQ(val_to_ring(&cut, u64(uintptr_t(long_one)), 0, true, 0), FILLER_OK);
	EXPECT_EQ(len_of(1), 8);
	EXPECT_EQ(last_string(1), std::string("0123456\0", 8));
}

TEST_F(WriterTest, UnreadableUserStringIsAnEmptyParameter)
{
	GuardedPage page;
	// "ab" and its NUL end one byte before the unreadable page: the 4-byte
	// chunk that holds them reaches into it, so the read fails.
	const char* near_end = reinterpret_cast<const char*>(page.at_end("ab\0z", 4)) + 1;
	struct Case {
		const char* what;
		u64 address;
	} cases[] = {
		{"unmapped page", u64(uintptr_t(page.unreadable()))},
		{"NUL within 3 bytes of the unreadable page", u64(uintptr_t(near_end))},
		{"kernel address", 0xffff800000001000ull},
	};
	// The second address points at the b, with three readable bytes left before the page. An
	// unreadable string is not an error for the event: the parameter gets length 0 and the writer
	// moves on to the next one.
	for (const auto& c : cases) {
		SCOPED_TRACE(c.what);
		auto& ctx = open(PPME_CHDIR_X, 64, 1);
		ASSERT_EQ(val_to_ring(&ctx, c.address, 0, true, 0), FILLER_OK);
		EXPECT_EQ(len_of(1), 0);
		EXPECT_EQ(ctx.curarg, 2u);
	}
}

TEST_F(WriterTest, NullAddressGivesAnEmptyParameterForEveryDataClass)
{
	struct Case {
		const char* what;
		u32 type, index;
	} cases[] = {
		{"string", PPME_CHDIR_X, 1},
		{"payload", PPME_READ_X, 1},
		{"raw block", PPME_CONNECT_X, 1},
	};
	for (const auto& c : cases) {
		for (bool from_user : {false, true}) {
			SCOPED_TRACE(std::string(c.what) + (from_user ? " from user" : " from kernel"));
			auto& ctx = open(c.type, 64, c.index);
			// A length of 20 is passed with the null address, to show that the address decides and
			// the length is then ignored.
			ASSERT_EQ(val_to_ring(&ctx, 0, 20, from_user, 0), FILLER_OK);
			EXPECT_EQ(len_of(c.index), 0);
			EXPECT_EQ(ctx.data_room, 64u);
		}
	}
}

TEST_F(WriterTest, PayloadLimitsDependOnWhereTheBytesComeFrom)
{
	std::vector<uint8_t> data(100000);
	// Neighbouring bytes differ and the pattern repeats only after 256 bytes, so data copied from
	// a slightly wrong offset would not compare equal.
	for (size_t i = 0; i < data.size(); ++i)
		data[i] = uint8_t(i * 13);
	struct Case {
		const char* what;
		u32 len, room;
		bool from_user;
		int result;
		u32 written;
	} cases[] = {
		{"user payload larger than the room is cut", 100, 50, true, FILLER_OK, 50},
		{"kernel payload larger than the room fails", 100, 50, false, FILLER_BUFFER_FULL, 0},
		{"user payload needs a byte beyond its first bytes", 10, 10, true, FILLER_BUFFER_FULL, 0},
		{"user payload of 16 bytes with one to spare", 16, 17, true, FILLER_OK, 16},
		{"user payload of 16 bytes in 16 bytes", 16, 16, true, FILLER_BUFFER_FULL, 0},
		{"one parameter is at most 65000 bytes (user)", 70000, 100000, true, FILLER_OK, 65000},
		{"one parameter is at most 65000 bytes (kernel)", 70000, 100000, false, FILLER_BUFFER_FULL, 0},
		{"kernel payload fits", 300, 301, false, FILLER_OK, 300},
	};
	// User payloads are cut to the room, kernel payloads fail instead. The limit of 65000 keeps a
	// length within its 2-byte slot. A user payload of 16 bytes passes with a room of 17 but not
	// with 16, so one byte has to stay spare.
	for (const auto& c : cases) {
		SCOPED_TRACE(c.what);
		auto& ctx = open(PPME_READ_X, c.room, 1);
		ASSERT_EQ(val_to_ring(&ctx, u64(uintptr_t(data.data())), c.len, c.from_user, 0), c.result);
		if (c.result == FILLER_OK) {
			EXPECT_EQ(len_of(1), c.written);
			EXPECT_EQ(last_data(1), std::vector<uint8_t>(data.begin(), data.begin() + c.written));
		} else {
			// A failed payload leaves position and room unchanged, as a failed fixed-width value
			// does.
			EXPECT_EQ(ctx.curarg, 1u);
			EXPECT_EQ(ctx.data_room, c.room);
		}
	}
}

TEST_F(WriterTest, UnreadableUserPayloadIsEmptyAndTheEventGoesOn)
{
	GuardedPage page;
	std::vector<uint8_t> bytes(40, 7);
	// First 16 bytes readable, the rest runs into the unreadable page.
	uint8_t* p = page.at_end(bytes.data(), 20);
	// The second address lets the first 16 bytes be read and fails later. The parameter still ends
	// up with length 0, not with the part that could be read.
	for (u64 address : {u64(uintptr_t(page.unreadable())), u64(uintptr_t(p))}) {
		auto& ctx = open(PPME_READ_X, 200, 1);
		ASSERT_EQ(val_to_ring(&ctx, address, 40, true, 0), FILLER_OK);
		EXPECT_EQ(len_of(1), 0);
	}
}

TEST_F(WriterTest, SnapLengthCutsMarkedPayloads)
{
	std::vector<uint8_t> data(500, 0x41);
	auto& ctx = open(PPME_READ_X, 1000, 1);
	// The mark belongs to the context and is cleared by the next open(), so each part of this test
	// has to set it again when it wants the cut.
	ctx.apply_snaplen = true;
	ASSERT_EQ(val_to_ring(&ctx, u64(uintptr_t(data.data())), 500, true, 0), FILLER_OK);
	EXPECT_EQ(len_of(1), SNAPLEN_DEFAULT);

	auto& kernel = open(PPME_READ_X, 1000, 1);
	kernel.apply_snaplen = true;
	// Takes effect although the context is already open, because the context points at owner_. It
	// stays 10 for the last part, where the unmarked payload still keeps its 500 bytes.
	owner_.snaplen = 10;
	ASSERT_EQ(val_to_ring(&kernel, u64(uintptr_t(data.data())), 500, false, 0), FILLER_OK);
	EXPECT_EQ(len_of(1), 10);

	auto& unmarked = open(PPME_READ_X, 1000, 1);
	ASSERT_EQ(val_to_ring(&unmarked, u64(uintptr_t(data.data())), 500, true, 0), FILLER_OK);
	EXPECT_EQ(len_of(1), 500);
}

// A user payload is read once, and not at all when the snap length keeps
// nothing of it.
TEST_F(WriterTest, UserPayloadIsCopiedOnceAndOnlyWhenSomethingIsKept)
{
	std::vector<uint8_t> data(500);
	for (size_t i = 0; i < data.size(); ++i)
		data[i] = uint8_t(i * 7);
	const struct {
		u32 snaplen;
		u32 kept;
		uint64_t copies;
	} cases[] = {{0, 0, 0}, {1, 1, 1}, {10, 10, 1}, {80, 80, 1}, {499, 499, 1}};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.snaplen);
		auto& ctx = open(PPME_READ_X, 1000, 1);
		ctx.apply_snaplen = true;
		owner_.snaplen = c.snaplen;
		const uint64_t before = sim::user_copies_made();
		ASSERT_EQ(val_to_ring(&ctx, u64(uintptr_t(data.data())), 500, true, 0), FILLER_OK);
		EXPECT_EQ(sim::user_copies_made() - before, c.copies);
		EXPECT_EQ(len_of(1), c.kept);
		EXPECT_EQ(last_data(1), std::vector<uint8_t>(data.begin(), data.begin() + c.kept));
	}
}

TEST_F(WriterTest, RawBlocksAreCopiedWholeOrNotAtAll)
{
	uint8_t tuple[37];
	for (int i = 0; i < 37; ++i)
		tuple[i] = uint8_t(i);
	auto& ctx = open(PPME_CONNECT_X, 64, 1);
	ASSERT_EQ(val_to_ring(&ctx, u64(uintptr_t(tuple)), 37, false, 0), FILLER_OK);
	EXPECT_EQ(last_data(1), std::vector<uint8_t>(tuple, tuple + 37));

	auto& exact = open(PPME_CONNECT_X, 37, 1);
	// Even an exact fit is refused: 37 bytes need a room of at least 38. A raw block is never
	// shortened, unlike a user payload.
	EXPECT_EQ(val_to_ring(&exact, u64(uintptr_t(tuple)), 37, false, 0), FILLER_BUFFER_FULL);

	GuardedPage page;
	auto& unreadable = open(PPME_CONNECT_X, 64, 1);
	ASSERT_EQ(val_to_ring(&unreadable, u64(uintptr_t(page.unreadable())), 37, true, 0), FILLER_OK);
	EXPECT_EQ(len_of(1), 0);
}

TEST_F(WriterTest, DynamicParameterWritesItsSelectorThenTheVariant)
{
	auto& ctx = open(PPME_SETSOCKOPT_X, 64, 4);
	// Variant 3 of the socket option value: UINT64.
	ASSERT_EQ(val_to_ring(&ctx, 0x1122334455667788ull, 0, false, 3), FILLER_OK);
	// One selector byte and the 8 bytes of the UINT64: the selector is part of the parameter's
	// data and counts in its length.
	EXPECT_EQ(len_of(4), 9);
	EXPECT_EQ(last_data(4), (std::vector<uint8_t>{3, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}));

	// Variant 1 of keyctl's arguments: a string from user memory.
	GuardedPage page;
	const char* s = reinterpret_cast<const char*>(page.at_end("key\0", 4));
	auto& str = open(PPME_KEYCTL_X, 64, 2);
	ASSERT_EQ(val_to_ring(&str, u64(uintptr_t(s)), 0, true, 1), FILLER_OK);
	EXPECT_EQ(last_data(2), (std::vector<uint8_t>{1, 'k', 'e', 'y', 0}));
}

TEST_F(WriterTest, DynamicSelectorBeyondTheVariantsIsRejectedSilently)
{
	auto& ctx = open(PPME_SETSOCKOPT_X, 64, 4);
	sim::clear_log();
	// The table has 5 variants, numbered 0 to 4, so 5 is the first selector out of range. It is
	// refused before the selector byte is stored, which the unchanged room shows.
	EXPECT_EQ(val_to_ring(&ctx, 1, 0, false, 5), FILLER_INTERNAL_ERROR);
	EXPECT_EQ(ctx.curarg, 4u);
	EXPECT_EQ(ctx.data_room, 64u);
	EXPECT_TRUE(sim::log().empty());
}

TEST_F(WriterTest, DynamicVariantThatNoLongerFitsAfterItsSelectorFails)
{
	auto& ctx = open(PPME_SETSOCKOPT_X, 5, 4);
	// The selector takes one of the 5 bytes and leaves 4 for a value of 8. In the second case it
	// takes the only byte, so the string finds no room at all.
	EXPECT_EQ(val_to_ring(&ctx, 1, 0, false, 3), FILLER_BUFFER_FULL);
	auto& str = open(PPME_KEYCTL_X, 1, 2);
	EXPECT_EQ(val_to_ring(&str, u64(uintptr_t("x")), 0, false, 1), FILLER_BUFFER_FULL);
}

TEST_F(WriterTest, TooManyArgumentsIsLoggedWithADumpOfTheEvent)
{
	ASSERT_EQ(g_event_info[PPME_EXECVE_1_X].nparams, 8u);
	// Skipping all 8 parameters puts curarg at nargs, the state in which any further write is one
	// too many.
	auto& ctx = open(PPME_EXECVE_1_X, 64, 8);
	// Fills the start of the header, which lies before ctx.buffer, so the expected first dump line
	// shows that the dump begins at the event's header and not at its parameters.
	memcpy(frame_.data(), "\x01\x02\x03\x04\x05\x06\x07\x08", 8);
	ctx.committed_events = 17;
	sim::clear_log();
	EXPECT_EQ(val_to_ring(&ctx, 1, 0, false, 0), FILLER_INTERNAL_ERROR);
	EXPECT_EQ(push_empty_param(&ctx), FILLER_INTERNAL_ERROR);
	auto lines = sim::log();
	// Each of the two failed calls logs one error line and four dump lines, so the second message
	// is at index 5. Its text is the same, even though it comes from push_empty_param.
	ASSERT_EQ(lines.size(), 10u);
	EXPECT_EQ(lines[0].level, sim::LogLevel::error);
	std::string expected = "ovrix: (0)val_to_ring: too many arguments for event #17, type=13, curarg=8, nargs=8 tid:" +
			       std::to_string(task_pid_nr(get_current()));
	EXPECT_EQ(lines[0].text, expected);
	EXPECT_EQ(lines[1].level, sim::LogLevel::info);
	EXPECT_EQ(lines[1].text, "ovrix: 01 02 03 04 05 06 07 08");
	EXPECT_EQ(lines[5].text, expected);
}

TEST_F(WriterTest, TypeWithoutAnEncodingIsAnInternalError)
{
	auto& ctx = open(PPME_TRACER_E, 64, 1);
	sim::clear_log();
	// The tags parameter is a STRING_ARRAY, a type the catalogue can declare but the writer has no
	// encoding for.
	EXPECT_EQ(val_to_ring(&ctx, 1, 0, false, 0), FILLER_INTERNAL_ERROR);
	auto lines = sim::log();
	ASSERT_EQ(lines.size(), 1u);
	EXPECT_EQ(lines[0].level, sim::LogLevel::error);
	EXPECT_EQ(lines[0].text, "ovrix: val_to_ring: invalid argument type 35. Event 268 (tracer) might have less "
				 "parameters than what has been declared in nparams");
	// The length slot was written in spite of the error, since an untouched one would still hold
	// the 0xcc fill.
	EXPECT_EQ(len_of(1), 0);
}

TEST_F(WriterTest, EmptyParameterNeedsNoRoom)
{
	auto& ctx = open(PPME_READ_X, 0);
	for (u32 i = 0; i < 4; ++i)
		ASSERT_EQ(push_empty_param(&ctx), FILLER_OK);
	EXPECT_EQ(ctx.curarg, 4u);
	// Still 2 * 4, the start of the data area: four empty parameters fill their length slots and
	// move nothing else.
	EXPECT_EQ(ctx.data_offset, 8u);
	for (u32 i = 0; i < 4; ++i)
		EXPECT_EQ(len_of(i), 0);
}

class UserCopyTest : public ::testing::Test {
protected:
	void SetUp() override { sim::boot(); }
	GuardedPage page;
};

TEST_F(UserCopyTest, CopyReportsTheBytesItCouldNotRead)
{
	uint8_t src[32];
	for (int i = 0; i < 32; ++i)
		src[i] = uint8_t(i + 1);
	uint8_t* p = page.at_end(src, 10);
	uint8_t dst[32] = {};
	EXPECT_EQ(ppm_copy_from_user(dst, u64(uintptr_t(p)), 10), 0u);
	EXPECT_EQ(memcmp(dst, src, 10), 0);
	memset(dst, 0, sizeof(dst));
	// The result is the number of bytes not copied, so 0 means success. The readable part is still
	// delivered, and the next line checks those 10 bytes.
	EXPECT_EQ(ppm_copy_from_user(dst, u64(uintptr_t(p)), 32), 22u) << "10 bytes readable, 22 not";
	EXPECT_EQ(memcmp(dst, src, 10), 0);
	EXPECT_EQ(ppm_copy_from_user(dst, 0xffff800000000000ull, 8), 8u) << "not a user address";
	// Starts 4 bytes below the top of the address space, so adding 8 overflows. Nothing is copied,
	// and all 8 bytes are reported.
	EXPECT_EQ(ppm_copy_from_user(dst, ~0ull - 3, 8), 8u) << "a range that wraps";
	// Checked after successful and failed copies alike: whichever way a copy ends, the preemption
	// count must be back at 0.
	EXPECT_EQ(sim::preempt_count(), 0);
}

TEST_F(UserCopyTest, StringCopyResults)
{
	char dst[64];
	struct Case {
		const char* what;
		const char* bytes;
		size_t nbytes;
		unsigned long n;
		long result;
	} cases[] = {
		{"short string", "hi\0pad.", 8, 64, 3},
		{"NUL within 3 bytes of the unreadable page", "hi\0", 3, 64, -1},
		{"NUL in the last chunk", "abcdefg\0", 8, 64, 8},
		{"no NUL within n", "abcdefghij", 10, 6, 6},
		{"n of zero", "abc\0", 4, 0, 0},
		{"runs into the unreadable page", "abcdef", 6, 64, -1},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.what);
		const uint8_t* p = page.at_end(c.bytes, c.nbytes);
		// The result counts the NUL, so "hi" gives 3; without a NUL within n it is n itself, and a
		// failed read gives -1. A string of 8 bytes right before the page works, because its two
		// 4-byte chunks end exactly there.
		EXPECT_EQ(ppm_strncpy_from_user(dst, u64(uintptr_t(p)), c.n), c.result);
	}
}

TEST(KernelLog, MemoryDumpPrintsFourLinesOfEightBytes)
{
	sim::boot();
	sim::clear_log();
	uint8_t big[32];
	for (int i = 0; i < 32; ++i)
		big[i] = uint8_t(i * 8);
	// Takes no size and prints 32 bytes, so a caller must pass at least that many readable ones.
	// The last line starts at byte 24, whose value is 24 * 8 = 0xc0.
	memory_dump(big);
	auto lines = sim::log();
	ASSERT_EQ(lines.size(), 4u);
	EXPECT_EQ(lines[0].text, "ovrix: 00 08 10 18 20 28 30 38");
	EXPECT_EQ(lines[3].text, "ovrix: c0 c8 d0 d8 e0 e8 f0 f8");
	for (auto& l : lines)
		EXPECT_EQ(l.level, sim::LogLevel::info);
}

} // namespace
