// The ring protocol end to end: free space, room, commit through the
// writer's view of the ring twice over, and the consumer's reading through
// the double mapping.
#include <gtest/gtest.h>

#include <thread>

#include "ovrix/event_ids.h"
#include "ring_fixture.h"

namespace {

struct FreeSpaceCase {
	uint32_t head, tail, D, free;
};

TEST(RingFreeSpace, FollowsHeadAndTail)
{
	const FreeSpaceCase cases[] = {
		{0, 0, 16384, 16383},         // empty ring
		{100, 101, 16384, 0},         // head just behind tail: full
		{100, 50, 16384, 16333},      // head ahead of tail
		{50, 100, 16384, 49},         // head wrapped behind tail
		{16383, 0, 16384, 0},         // the last byte before tail stays unused
		{5, 16384, 16384, 0},         // a tail outside the ring: taken as full
		{5, 0xffffffffu, 16384, 0},   // a wild tail: full
	};
	for (const auto& c : cases)
		EXPECT_EQ(ring_free_space(c.head, c.tail, c.D), c.free) << "H=" << c.head << " T=" << c.tail;
}

class RingTest : public ::testing::Test {
protected:
	void SetUp() override { sim::boot(); }
	// Moves both sides of the ring to `pos`, as if the consumer had read
	// everything up to there.
	void place_at(uint32_t pos)
	{
		t.ring.head = pos;
		t.ring.info->head = pos;
		t.ring.info->tail = pos;
	}
	TestRing t{16384};
};

TEST_F(RingTest, EventWithoutParametersIsExactlyTheHeader)
{
	// 39: getsockname exit, no parameters.
	ASSERT_EQ(g_event_info[PPME_GETSOCKNAME_X].nparams, 0u);
	auto r = write_event(t, PPME_GETSOCKNAME_X, {});
	ASSERT_TRUE(r.committed);
	EXPECT_EQ(t.user_info->head, 26u);
	auto events = read_all(t);
	ASSERT_EQ(events.size(), 1u);
	EXPECT_EQ(events[0].type, PPME_GETSOCKNAME_X);
	EXPECT_EQ(t.user_info->tail, 26u);
}

TEST_F(RingTest, HeaderCarriesTimestampThreadTypeLengthAndCount)
{
	// 203: getuid exit, one 4-byte uid.
	auto r = write_event(t, PPME_GETUID_X, {num(1000)}, 1766260000123456789ull, -7);
	ASSERT_TRUE(r.committed);
	event_header h;
	memcpy(&h, t.user_data, sizeof(h));
	EXPECT_EQ(h.ts, 1766260000123456789ull);
	EXPECT_EQ(int64_t(h.tid), -7);
	EXPECT_EQ(h.len, 26u + 2u + 4u);
	EXPECT_EQ(h.type, PPME_GETUID_X);
	EXPECT_EQ(h.nparams, 1u);
}

TEST_F(RingTest, EventCrossingTheEndLandsAtTheStartAndReadsAsOnePiece)
{
	// An event of 26 + 2 * 2 + 2 + 2 = 34 bytes starting 10 bytes before the end.
	const uint32_t D = t.D;
	place_at(D - 10);
	memset(t.ring.buffer, 0xee, 64);
	auto r = write_event(t, PPME_SYSCALL_E, {num(159), num(0)});
	ASSERT_TRUE(r.committed);
	ASSERT_EQ(r.ctx.data_offset + 26, 34u);
	// 24 of the 34 bytes land past D, which are offsets 0..23.
	EXPECT_EQ(t.user_info->head, 24u);
	EXPECT_EQ(memcmp(t.ring.buffer, t.ring.buffer + D, 24), 0);
	EXPECT_EQ(t.ring.buffer[24], 0xee) << "nothing beyond the event is written";
	auto events = read_all(t);
	ASSERT_EQ(events.size(), 1u);
	EXPECT_EQ(as<uint16_t>(events[0].params[0]), 159);
	EXPECT_EQ(t.user_info->tail, 24u);
}

TEST_F(RingTest, EventEndingExactlyAtTheEndWrapsHeadToZero)
{
	// 26 + 2 + 4 = 32 bytes ending at D.
	place_at(t.D - 32);
	memset(t.ring.buffer, 0xee, 16);
	ASSERT_TRUE(write_event(t, PPME_GETUID_X, {num(5)}).committed);
	EXPECT_EQ(t.user_info->head, 0u);
	EXPECT_EQ(t.ring.buffer[0], 0xee) << "nothing is written past D when the event ends there";
	EXPECT_EQ(read_all(t).size(), 1u);
}

TEST_F(RingTest, RoomIsTheWholeFreeSpaceWhereverTheHeadIs)
{
	const uint32_t heads[] = {0, 1, t.D / 2, t.D - 8192, t.D - 8191, t.D - 26, t.D - 1};
	for (uint32_t head : heads) {
		place_at(head);
		ring_frame frame;
		ASSERT_TRUE(ring_reserve(&t.ring, t.D, 0, &frame));
		EXPECT_EQ(frame.room, t.D - 1) << "head " << head;
		EXPECT_EQ(frame.event, t.ring.buffer + head);
	}
	// Behind unread bytes the room ends one byte before the tail.
	t.ring.head = t.D - 100;
	t.ring.info->tail = 50;
	ring_frame frame;
	ASSERT_TRUE(ring_reserve(&t.ring, t.D, 0, &frame));
	EXPECT_EQ(frame.room, 149u);
}

// The writer's view shows each page of the ring twice: a byte written past
// D is the ring's byte at the same offset from its start, as the consumer
// reads it through its own double mapping.
TEST_F(RingTest, WriterViewPastTheEndIsTheRingsStart)
{
	for (uint32_t off : {0u, 1u, 4095u, 4096u, t.D - 1}) {
		t.ring.buffer[t.D + off] = uint8_t(off * 13 + 1);
		EXPECT_EQ(t.ring.buffer[off], uint8_t(off * 13 + 1)) << off;
		EXPECT_EQ(t.user_data[off], uint8_t(off * 13 + 1)) << off;
		EXPECT_EQ(t.user_data[t.D + off], uint8_t(off * 13 + 1)) << off;
	}
}

TEST_F(RingTest, FullRingDropsTheEventAndKeepsTheOldOnes)
{
	t.ring.head = 100;
	t.ring.info->head = 100;
	t.ring.info->tail = 101;
	auto r = write_event(t, PPME_GETSOCKNAME_X, {});
	EXPECT_FALSE(r.reserved);
	EXPECT_EQ(t.ring.head, 100u);
	EXPECT_EQ(t.user_info->head, 100u);
}

TEST_F(RingTest, ReaderFollowsManyEventsAroundTheRing)
{
	// Write and read far more than the ring holds, in batches.
	uint64_t written = 0, read = 0;
	for (int round = 0; round < 200; ++round) {
		for (int i = 0; i < 37; ++i) {
			auto r = write_event(t, PPME_GETUID_X, {num(written)}, written);
			if (!r.reserved)
				break;
			ASSERT_TRUE(r.committed);
			++written;
		}
		for (auto& e : read_all(t)) {
			ASSERT_EQ(e.ts, read);
			ASSERT_EQ(as<uint32_t>(e.params[0]), uint32_t(read));
			++read;
		}
	}
	EXPECT_EQ(read, written);
	EXPECT_GT(written * 32, 4ull * t.D) << "the ring wrapped several times";
}

TEST_F(RingTest, WildHeadOrTailFromTheConsumerNeverMovesTheWriteOutsideTheRing)
{
	// The consumer's mapping of ring_info is writable; whatever it stores
	// there, the module writes only inside its buffer and only from its own
	// head.
	const uint32_t wild[] = {t.D, t.D + 1, 0x7fffffffu, 0xffffffffu, t.D - 1};
	for (uint32_t value : wild) {
		t.user_info->head = value;
		t.user_info->tail = value;
		uint32_t own = t.ring.head;
		auto r = write_event(t, PPME_GETUID_X, {num(1)});
		if (value >= t.D) {
			EXPECT_FALSE(r.reserved) << "tail " << value << " is taken as a full ring";
		} else {
			ASSERT_TRUE(r.committed);
			EXPECT_EQ(t.user_info->head, (own + 32) % t.D) << "head is republished from the module's copy";
		}
		EXPECT_LT(t.ring.head, t.D);
	}
	// A wild head alone changes nothing: the next event starts at the
	// module's own head.
	uint32_t own = t.ring.head;
	t.user_info->tail = own;
	t.user_info->head = 12345;
	ASSERT_TRUE(write_event(t, PPME_GETUID_X, {num(2)}).committed);
	EXPECT_EQ(t.user_info->head, own + 32);
}

TEST(ConcurrencyRing, ReaderOnAnotherThreadSeesEveryCommittedEventComplete)
{
	sim::boot();
	TestRing t{16384};
	constexpr uint64_t kEvents = 200000;
	std::atomic<bool> done{false};
	uint64_t dropped = 0;
	std::thread writer([&] {
		for (uint64_t i = 0; i < kEvents; ++i) {
			auto r = write_event(t, PPME_GETUID_X, {num(i * 7)}, i);
			if (!r.committed)
				++dropped;
		}
		done.store(true);
	});
	uint64_t last = 0, seen = 0;
	bool ordered = true, intact = true;
	auto reader = t.reader();
	ovrix::EventView ev;
	for (;;) {
		bool finished = done.load();
		reader.refresh();
		while (reader.next(&ev)) {
			uint32_t v;
			memcpy(&v, ev.param(0).data(), 4);
			if (seen && ev.ts() <= last)
				ordered = false;
			if (v != uint32_t(ev.ts() * 7))
				intact = false;
			last = ev.ts();
			++seen;
		}
		reader.release();
		if (finished && reader.refresh() == 0)
			break;
	}
	writer.join();
	EXPECT_FALSE(reader.malformed());
	EXPECT_TRUE(ordered);
	EXPECT_TRUE(intact);
	EXPECT_EQ(seen + dropped, kEvents);
}

} // namespace
