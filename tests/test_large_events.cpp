// Events far larger than a page, written through the engine into a ring
// that the consumer drains after every event: wherever the head stands,
// an event that fits the free space is recorded whole, and the bytes the
// consumer reads are the bytes the call left in user memory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture/engine.h"
#include "consumer_fixture.h"
#include "event_bytes.h"
#include "ovrix/event_ids.h"

namespace {

using ovrix_test::Blob;

constexpr uint32_t kRingBytes = 131072;
// read exit: res, data, fd, size; the header, four lengths, 8 + 8 + 4 bytes.
constexpr uint32_t kReadExitFixedBytes = EVENT_HEADER_SIZE + 2 * 4 + 8 + 8 + 4;

class LargeEvents : public ::testing::TestWithParam<uint32_t> {
protected:
	void SetUp() override
	{
		sim::boot({1, 1});
		task = sim::new_task(4100, 4100, "reader");
		sim::set_current(task);
		tc = std::make_unique<TestConsumer>(kRingBytes);
		tc->enable_all_syscalls();
		tc->enable_all_tps();
		tc->c->snaplen = GetParam();
		user = ovrix_test::pattern(GetParam(), 7);
	}
	void TearDown() override { sim::set_current(nullptr); }

	// Places the drained ring's head (and tail) at `pos`.
	void place_at(uint32_t pos)
	{
		tc->ring(0)->head = pos;
		tc->ring(0)->info->head = pos;
		tc->ring(0)->info->tail = pos;
	}

	// A read of `n` bytes recorded and read back at once: the consumer
	// reads exactly one read exit holding those n bytes, and the ring is
	// empty again.
	void read_call(uint32_t n)
	{
		const uint64_t args[6] = {3, reinterpret_cast<uintptr_t>(user.data()), n, 0, 0, 0};
		const pt_regs regs = sim::syscall_exit_regs(0, args, n);
		probe_record rec = syscall_record(regs);
		const uint32_t head = tc->ring(0)->head;
		ASSERT_EQ(record_event_consumer(tc->c, PPME_READ_X, 0, ++ts, &rec, SYS_EXIT), 1)
			<< n << " bytes at head " << head << " of an empty ring of " << kRingBytes;
		auto events = tc->read(0);
		ASSERT_EQ(events.size(), 1u) << "head " << head;
		EXPECT_EQ(events[0].type, PPME_READ_X);
		ASSERT_EQ(events[0].params.size(), 4u);
		EXPECT_TRUE(events[0].params[1] == ovrix_test::prefix(user, n)) << n << " bytes at head " << head;
		EXPECT_EQ(tc->info(0).tail, tc->info(0).head) << "the ring is drained";
		EXPECT_EQ(tc->info(0).head, (head + kReadExitFixedBytes + n) % kRingBytes);
	}

	task_struct* task = nullptr;
	std::unique_ptr<TestConsumer> tc;
	Blob user;
	u64 ts = 0;
};

// 2000 reads of sizes between 8 KiB and the snap length, each drained
// before the next: the head walks the ring and wraps with events of every
// size, and none is lost.
TEST_P(LargeEvents, EveryEventOfADrainedRingIsRecordedWhereverTheHeadIs)
{
	const uint32_t snaplen = GetParam();
	for (uint32_t i = 0; i < 2000; ++i) {
		const uint32_t n = 8193 + (i * 4099u) % (snaplen - 8192);
		ASSERT_NO_FATAL_FAILURE(read_call(n)) << "event " << i;
	}
	EXPECT_EQ(tc->info(0).events_seen, 2000u);
	EXPECT_EQ(tc->info(0).drops_buffer, 0u);
}

// The largest read the snap length keeps, starting at each position of the
// ring's last stretch that it crosses: every offset near the end, the one
// where it ends exactly at the end, and those around it.
TEST_P(LargeEvents, TheLargestEventFitsAtEveryHeadNearTheEnd)
{
	const uint32_t n = GetParam();
	const uint32_t len = kReadExitFixedBytes + n;
	std::vector<uint32_t> heads = {kRingBytes - 1, kRingBytes - 2, kRingBytes - EVENT_HEADER_SIZE,
				       kRingBytes - len, kRingBytes - len + 1, kRingBytes - len - 1};
	for (uint32_t back = 1; back <= len + 1; back += 251)
		heads.push_back(kRingBytes - back);
	for (uint32_t head : heads) {
		place_at(head);
		ASSERT_NO_FATAL_FAILURE(read_call(n));
	}
	EXPECT_EQ(tc->info(0).drops_buffer, 0u);
}

INSTANTIATE_TEST_SUITE_P(SnapLength, LargeEvents, ::testing::Values(16384u, 65000u),
			 [](const auto& info) { return std::to_string(info.param); });

} // namespace
