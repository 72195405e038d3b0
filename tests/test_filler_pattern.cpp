// The filler pattern of encoding/filler.h: the readers of the call, the
// pushes (each the writer's call, stopping the filler at the first failure),
// and the model's check of every push against its event's row, which stops
// the program at a push whose name or kind does not match.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "encoding/filler.h"
#include "filler_check.h"
#include "ovrix/event_ids.h"
#include "platform/sim/sim.h"
#include "schema/event_row.h"
#include "user_memory.h"

namespace {

// An event opened the way the engine opens one, `room` bytes for data,
// with the registers and arguments of its call.
class OpenEvent {
public:
	OpenEvent(u32 type, u32 room, const uint64_t (&args)[6] = {}, int64_t ret = 0) : room_(type, room, args, ret) {}

	filler_context* ctx() { return &room_.ctx; }

	// Writes empty parameters up to parameter `index`.
	void skip_to(u32 index)
	{
		// Parameters are written in index order, so those before the one under test must exist
		// first. push_empty_param is not held to the event's row: it fills numbers here, whereas
		// push_param with empty_value() for a number stops the model. ASSERT_EQ leaves this method
		// at the first failure, which keeps the loop from spinning on a curarg that no longer
		// moves.
		while (room_.ctx.curarg < index)
			ASSERT_EQ(push_empty_param(&room_.ctx), FILLER_OK);
	}

	// Lengths and data, as far as written.
	std::vector<uint8_t> bytes() const
	{
		// data_offset is counted from the end of the header, hence the sum. The header bytes are
		// in the result too; what lies past the last written byte is not, so it cannot upset a
		// comparison.
		return {room_.frame.begin(), room_.frame.begin() + EVENT_HEADER_SIZE + room_.ctx.data_offset};
	}

private:
	ovrix_test::FillerRoom room_;
};

class FillerPattern : public ::testing::Test {
protected:
	void SetUp() override
	{
		// In this style a death test starts the test program again for its child, which repeats
		// the test body up to the dying statement, instead of going on from a fork of a process
		// that may have threads.
		GTEST_FLAG_SET(death_test_style, "threadsafe");
		sim::boot();
	}
};

// The check's own cases, for a model built with it (OVRIX_CHECK_PUSHES).
class FillerPushCheck : public FillerPattern {
protected:
	void SetUp() override
	{
		// GTEST_SKIP returns from SetUp and the test body is not run. Without the checks a bad
		// push would not stop the program, and the EXPECT_DEATH tests below would fail.
		if (!OVRIX_CHECK_PUSHES)
			GTEST_SKIP() << "the model is built without the push checks";
		FillerPattern::SetUp();
	}
};

uint64_t address(const void* p)
{
	return reinterpret_cast<uintptr_t>(p);
}

// ---------------------------------------------------------------------------
// Readers

TEST_F(FillerPattern, ReadersTakeTheArgumentsAndTheReturnValueAsTheirTypesSay)
{
	// The values separate a right reading from a near miss: 0x100000003 is 3 only if the upper
	// half is dropped, and 0xffffff9c is -100 only if bit 31 is extended.
	const uint64_t args[6] = {0xffffffffull, 0x100000003ull, 0xffffff9cull, 0x8000000000000001ull,
				  0x7ffc12345678ull, 0xfedcba9876543210ull};
	OpenEvent e(PPME_SYSCALL_X, 64, args, -2);
	const filler_context* ctx = e.ctx();
	EXPECT_EQ(arg_fd(ctx, 0), -1) << "an int descriptor, sign-extended";
	EXPECT_EQ(arg_fd(ctx, 1), 3) << "only the low 32 bits are the descriptor";
	EXPECT_EQ(arg_fd(ctx, 2), -100) << "AT_FDCWD";
	EXPECT_EQ(arg_s64(ctx, 3), int64_t(0x8000000000000001ull));
	EXPECT_EQ(arg_u64(ctx, 3), 0x8000000000000001ull);
	EXPECT_EQ(arg_u32(ctx, 5), 0x76543210u);
	EXPECT_EQ(arg_uaddr(ctx, 4), 0x7ffc12345678ull);
	EXPECT_EQ(ret_s64(ctx), -2);
}

TEST_F(FillerPattern, ReadUserCopiesAWholeValueOrReportsTheFault)
{
	GuardedPage page;
	const uint64_t word = 0x1122334455667788ull;
	uint64_t out = 0;
	EXPECT_EQ(read_user(&out, address(page.at_end(&word, sizeof(word)))), FILLER_OK);
	EXPECT_EQ(out, word);
	EXPECT_EQ(read_user(&out, address(page.at_end(&word, 4))), FILLER_USER_FAULT)
		<< "the last 4 bytes lie in the unreadable page";
	EXPECT_EQ(read_user(&out, 0), FILLER_USER_FAULT);
}

// ---------------------------------------------------------------------------
// Pushes

// One push and the writer's call it stands for.
struct PushCase {
	const char* what;
	u32 event, index;
	const char* name;
	param_value value;
	// This field and the next three are what val_to_ring is given directly. They go unused when
	// `empty` is set, as push_empty_param takes only the context.
	u64 raw_value;
	u32 len;
	bool from_user;
	u8 dyn_idx;
	bool empty;
};

TEST_F(FillerPattern, APushWritesWhatTheWritersCallWrites)
{
	static const char kPath[] = "/srv/data";
	static const uint8_t kBytes[] = {1, 2, 3, 4, 5, 6, 7, 8};
	GuardedPage page;
	// The 6 bytes are five characters and the terminator, which is the last readable byte: a copy
	// that runs past it faults.
	const uint64_t user_path = address(page.at_end("/home", 6));
	// This event only lends its registers: syscall_arg takes argument 0 from it and nothing is
	// written to it, so it needs no room.
	OpenEvent call(PPME_CHDIR_X, 0, {user_path, 0, 0, 0, 0, 0});
	// raw_value is the 64-bit form the writer must receive. For s32(-7) that is u64(-7), with the
	// upper bits set, so a push that zero-extended the number would store other bytes and fail the
	// comparison.
	const PushCase cases[] = {
		{"number", PPME_SIGNALDELIVER_E, 0, "spid", as_param(s32(-7)), u64(-7), 0, false, 0, false},
		{"user string", PPME_CHDIR_X, 1, "path", user_string(user_path), user_path, 0, true, 0, false},
		{"kernel string", PPME_CHDIR_X, 1, "path", kernel_string(kPath), address(kPath), 0, false, 0, false},
		{"user buffer", PPME_READ_X, 1, "data", user_buffer(address(kBytes), 8), address(kBytes), 8, true, 0, false},
		{"kernel buffer", PPME_CONNECT_X, 3, "addr", kernel_buffer(kBytes, 6), address(kBytes), 6, false, 0, false},
		{"empty", PPME_CONNECT_X, 1, "tuple", empty_value(), 0, 0, false, 0, true},
		{"variant", PPME_SETSOCKOPT_X, 4, "val", variant(2, as_param(u32(9))), 9, 0, false, 2, false},
		{"argument, by index", PPME_CHDIR_X, 1, nullptr, syscall_arg(call.ctx(), 0), user_path, 0, true, 0, false},
	};
	// Two events of the same type and room get the same empty parameters, then one gets the push
	// and the other the writer's direct call, so any difference in bytes comes from the push.
	for (const PushCase& c : cases) {
		SCOPED_TRACE(c.what);
		OpenEvent pushed(c.event, 64);
		OpenEvent written(c.event, 64);
		pushed.skip_to(c.index);
		written.skip_to(c.index);
		ASSERT_EQ(push_param(pushed.ctx(), c.index, c.name, c.value), FILLER_OK);
		const int direct = c.empty ? push_empty_param(written.ctx())
					   : val_to_ring(written.ctx(), c.raw_value, c.len, c.from_user, c.dyn_idx);
		ASSERT_EQ(direct, FILLER_OK);
		EXPECT_EQ(pushed.bytes(), written.bytes());
		EXPECT_EQ(pushed.ctx()->curarg, c.index + 1);
	}
}

// A filler written in the pattern: signal delivery's three parameters.
int signaldeliver_filler(filler_context* ctx)
{
	PUSH(ctx, spid, ctx->spid);
	PUSH(ctx, dpid, ctx->dpid);
	PUSH(ctx, sig, ctx->sig_number);
	return FILLER_OK;
}

TEST_F(FillerPattern, TheFirstFailedPushIsTheFillersResult)
{
	// The room counts data bytes alone, not the lengths. With 16, spid and dpid take 8 each and
	// sig finds nothing left, so two parameters stay written and the filler returns sig's result.
	const struct {
		u32 room;
		int result;
		u32 written;
	} cases[] = {
		{17, FILLER_OK, 3},          // 8 + 8 + 1
		{16, FILLER_BUFFER_FULL, 2}, // no room for sig
		{7, FILLER_BUFFER_FULL, 0},  // no room for spid
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(testing::Message() << "room " << c.room);
		OpenEvent e(PPME_SIGNALDELIVER_E, c.room);
		e.ctx()->spid = 10;
		e.ctx()->dpid = 20;
		e.ctx()->sig_number = 9;
		EXPECT_EQ(signaldeliver_filler(e.ctx()), c.result);
		EXPECT_EQ(e.ctx()->curarg, c.written);
	}
}

TEST_F(FillerPattern, APushPastTheOpenedParametersIsTheWritersToReport)
{
	OpenEvent e(PPME_SIGNALDELIVER_E, 64);
	// The row still has three parameters, so dpid passes the check of name and kind, and the
	// writer is the one to refuse it, after spid has been written.
	e.ctx()->nargs = 1;
	sim::clear_log();
	EXPECT_EQ(signaldeliver_filler(e.ctx()), FILLER_INTERNAL_ERROR);
	EXPECT_EQ(e.ctx()->curarg, 1u);
	EXPECT_FALSE(sim::log_matching("too many arguments").empty());
}

// ---------------------------------------------------------------------------
// The model's check

// The signal delivery filler with its first two lines swapped.
int swapped_signaldeliver_filler(filler_context* ctx)
{
	// spid and dpid are both 8-byte numbers, so the writer would take them in either order; only
	// the comparison of names tells the swap.
	PUSH(ctx, dpid, ctx->dpid);
	PUSH(ctx, spid, ctx->spid);
	PUSH(ctx, sig, ctx->sig_number);
	return FILLER_OK;
}

TEST_F(FillerPushCheck, SwappedParametersStopTheModel)
{
	OpenEvent e(PPME_SIGNALDELIVER_E, 64);
	EXPECT_DEATH((void)swapped_signaldeliver_filler(e.ctx()),
		     "ovrix: bad push in the filler of event 232 \\(signaldeliver\\), parameter 0: the row has 'spid' of "
		     "type 0x0f \\(takes a number\\), the filler pushed 'dpid' as a number: the names differ");
}

struct BadPush {
	const char* what;
	// `skip` parameters are written empty first, then the push names `index`. The two are equal
	// except where the order itself is wrong: skip 0 with index 1 pushes the second parameter
	// while the first is due.
	u32 event, skip, index;
	const char* name;
	param_value value;
	const char* message; // what follows "parameter N: "
};

TEST_F(FillerPushCheck, APushThatDoesNotSuitItsRowStopsTheModel)
{
	OpenEvent call(PPME_CHDIR_X, 0, {0x1000, 0, 0, 0, 0, 0});
	// The address 0x1000 need not be readable, as each push is to be stopped before its value is
	// copied.
	const BadPush cases[] = {
		{"a user string for a number", PPME_SIGNALDELIVER_E, 0, 0, "spid", user_string(0x1000),
		 "the row has 'spid' of type 0x0f \\(takes a number\\), the filler pushed 'spid' as a user string: the "
		 "type does not take it"},
		{"a number for a string", PPME_CHDIR_X, 1, 1, "path", as_param(5),
		 "the row has 'path' of type 0x09 \\(takes a string\\), the filler pushed 'path' as a number"},
		{"a buffer for a string", PPME_CHDIR_X, 1, 1, "path", user_buffer(0x1000, 4),
		 "the filler pushed 'path' as a user buffer: the type does not take it"},
		{"a string for a buffer", PPME_READ_X, 1, 1, "data", kernel_string("x"),
		 "the row has 'data' of type 0x0a \\(takes a buffer\\), the filler pushed 'data' as a kernel string"},
		{"an empty number", PPME_CHDIR_X, 0, 0, "res", empty_value(),
		 "the row has 'res' of type 0x0b \\(takes a number\\), the filler pushed 'res' as an empty value"},
		{"a variant for a plain parameter", PPME_CHDIR_X, 0, 0, "res", variant(1, as_param(3)),
		 "pushed 'res' as a number in variant 1: a variant is for a dynamic parameter"},
		{"a plain value for a dynamic parameter", PPME_SETSOCKOPT_X, 4, 4, "val", as_param(3),
		 "the row has 'val' of type 0x1b \\(takes a variant\\), the filler pushed 'val' as a number: a "
		 "dynamic parameter takes a variant"},
		{"a variant the parameter lacks", PPME_SETSOCKOPT_X, 4, 4, "val", variant(5, as_param(3)),
		 "in variant 5: the parameter has no such variant"},
		{"a value its variant does not take", PPME_KEYCTL_X, 2, 2, "arg2", variant(0, user_string(0x1000)),
		 "'arg2' of type 0x1b \\(takes a variant\\), variant 0 of type 0x04 \\(takes a number\\), the filler "
		 "pushed 'arg2' as a user string in variant 0: the type does not take it"},
		{"a table-driven push of the wrong kind", PPME_CHDIR_X, 0, 0, nullptr, kernel_string("x"),
		 "the filler pushed '\\(by index\\)' as a kernel string: the type does not take it"},
		{"a push by index out of order", PPME_CHDIR_X, 0, 1, nullptr, syscall_arg(call.ctx(), 0),
		 "the row has 'path' .*: it is not the next parameter"},
	};
	for (const BadPush& c : cases) {
		SCOPED_TRACE(c.what);
		OpenEvent e(c.event, 64);
		e.skip_to(c.skip);
		// The match puts '.*' between this prefix and the message, so a row may give only the part
		// of the line that matters to it.
		const std::string prefix = "ovrix: bad push in the filler of event " + std::to_string(c.event) + " \\(" +
					   g_event_info[c.event].name + "\\), parameter " + std::to_string(c.index) + ": ";
		EXPECT_DEATH((void)push_param(e.ctx(), c.index, c.name, c.value), prefix + ".*" + c.message);
	}
}

} // namespace
