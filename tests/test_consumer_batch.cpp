// Capture's reads in place: batches of EventRefs in ring and in timestamp
// order, next() and drain() over the same rings, when ring space goes back
// to the module, the parameter cursor, and rings that are corrupt or change
// under the reader. The rings are real double mappings of a memfd with an
// inaccessible page on each side, so a read outside them faults (and ASan
// watches everything else).
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "consumer/capture.h"
#include "event_bytes.h"
#include "ovrix/event_ids.h"

namespace {

using namespace ovrix;
using ovrix_test::Blob;
using ovrix_test::le;

constexpr uint32_t D = 16384;
const size_t kPage = size_t(sysconf(_SC_PAGESIZE));

// The rings of a few CPUs, written by the test as the module writes them.
class MappedRings : public Device {
public:
	struct Ring {
		int fd = -1;
		uint8_t* alias = nullptr; // writable view of the ring's D bytes
		ring_info* info = nullptr;
		const uint8_t* map = nullptr; // the consumer's double mapping
	};

	explicit MappedRings(unsigned cpus)
	{
		for (unsigned c = 0; c < cpus; ++c) {
			Ring r;
			r.fd = memfd_create("ovrix-test-ring", MFD_CLOEXEC);
			EXPECT_EQ(ftruncate(r.fd, D), 0);
			r.alias = static_cast<uint8_t*>(::mmap(nullptr, D, PROT_READ | PROT_WRITE, MAP_SHARED, r.fd, 0));
			rings.push_back(r);
		}
	}
	~MappedRings() override
	{
		for (Ring& r : rings) {
			::munmap(r.alias, D);
			::close(r.fd);
		}
	}

	int open(unsigned cpu) override { return cpu < rings.size() ? int(cpu) : -ENOENT; }
	Result<void*> mmap(int handle, size_t length, bool writable) override
	{
		Ring& r = rings.at(size_t(handle));
		if (writable) {
			void* p = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
			r.info = static_cast<ring_info*>(p);
			if (on_info)
				on_info(unsigned(handle), r.info);
			return p;
		}
		// Guard page, D bytes, the same D bytes, guard page.
		auto* base = static_cast<uint8_t*>(
			::mmap(nullptr, length + 2 * kPage, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
		for (size_t half : {size_t(0), size_t(D)})
			EXPECT_NE(::mmap(base + kPage + half, D, PROT_READ, MAP_SHARED | MAP_FIXED, r.fd, 0), MAP_FAILED);
		r.map = base + kPage;
		return static_cast<void*>(base + kPage);
	}
	int munmap(void* addr, size_t length) override
	{
		for (Ring& r : rings)
			if (addr == r.map)
				return ::munmap(static_cast<uint8_t*>(addr) - kPage, length + 2 * kPage) ? -errno : 0;
		return ::munmap(addr, length) ? -errno : 0;
	}
	long ioctl(int, unsigned, unsigned long) override { return 0; }
	int close(int) override { return 0; }
	Result<std::vector<unsigned>> online_cpus() override
	{
		std::vector<unsigned> all;
		for (unsigned c = 0; c < rings.size(); ++c)
			all.push_back(c);
		return all;
	}
	Result<unsigned> possible_cpus() override { return unsigned(rings.size()); }
	Result<unsigned long> buffer_bytes_dim() override { return D; }

	// Writes `frame` at the ring's head, wrapping at D, and commits it.
	void write(unsigned cpu, const Blob& frame)
	{
		Ring& r = rings.at(cpu);
		for (size_t i = 0; i < frame.size(); ++i)
			r.alias[(r.info->head + i) % D] = frame[i];
		__atomic_store_n(&r.info->head, uint32_t((r.info->head + frame.size()) % D), __ATOMIC_RELEASE);
	}
	template <typename T>
	void poke(unsigned cpu, uint32_t offset, T value)
	{
		Blob b = le(value);
		for (size_t i = 0; i < b.size(); ++i)
			rings.at(cpu).alias[(offset + i) % D] = b[i];
	}
	// True when every byte of `ev` lies within its ring's double mapping.
	bool inside(const EventRef& ev) const
	{
		const uint8_t* map = rings.at(ev.cpu).map;
		return ev.data >= map && ev.data + ev.len <= map + 2 * size_t(D);
	}

	std::vector<Ring> rings;
	std::function<void(unsigned cpu, ring_info*)> on_info;
};

// A getuid exit: header, one length, the uid; 32 bytes.
Blob getuid_exit(uint64_t ts, uint32_t uid = 1000)
{
	return ovrix_test::event_frame(PPME_GETUID_X, {le(uid)}, ts, 42);
}
constexpr uint32_t kGetuidBytes = EVENT_HEADER_SIZE + 2 + 4;

std::unique_ptr<Capture> open_capture(MappedRings& dev)
{
	auto opened = Capture::open(dev);
	EXPECT_TRUE(opened) << error_text(opened.error());
	return opened ? std::move(*opened) : nullptr;
}

// Timestamps read, per CPU.
using Streams = std::map<unsigned, std::vector<uint64_t>>;

TEST(ConsumerBatch, ABatchIsInPlaceAndItsSpaceGoesBackAtTheNextRead)
{
	MappedRings dev(2);
	auto capture = open_capture(dev);
	for (uint64_t ts = 1; ts <= 3; ++ts) {
		dev.write(0, getuid_exit(ts, uint32_t(ts * 10)));
		dev.write(1, getuid_exit(100 + ts));
	}
	auto batch = capture->read_batch();
	ASSERT_EQ(batch.size(), 6u);
	for (size_t i = 0; i < batch.size(); ++i) {
		const EventRef& ev = batch[i];
		EXPECT_EQ(ev.cpu, i / 3);
		EXPECT_EQ(ev.data, dev.rings[ev.cpu].map + (i % 3) * kGetuidBytes) << "the ring's own bytes";
		EXPECT_EQ(ev.len, kGetuidBytes);
		EXPECT_EQ(ev.type, PPME_GETUID_X);
		EXPECT_EQ(ev.tid, 42);
		EXPECT_EQ(ev.nparams, 1u);
	}
	EXPECT_EQ(batch[0].ts, 1u);
	EXPECT_EQ(batch[5].ts, 103u);
	EXPECT_EQ(batch[2].param(0).size(), 4u);
	EXPECT_EQ(batch[2].param(0)[0], 30);
	for (const auto& ring : dev.rings)
		EXPECT_EQ(ring.info->tail, 0u) << "nothing is given back while the batch is in use";

	EXPECT_TRUE(capture->read_batch().empty());
	for (const auto& ring : dev.rings)
		EXPECT_EQ(ring.info->tail, 3 * kGetuidBytes) << "the next read gives the batch's space back";
	for (const RingStatus& s : capture->status())
		EXPECT_EQ(s.events_read, 3u);
}

// Small batches over rings of unequal lengths: every event once, each
// ring's in order, and a busy ring does not keep the others waiting.
TEST(ConsumerBatch, SmallBatchesTakeTurnsAcrossRings)
{
	MappedRings dev(3);
	auto capture = open_capture(dev);
	const size_t counts[] = {10, 1, 4};
	for (unsigned cpu = 0; cpu < 3; ++cpu)
		for (uint64_t k = 0; k < counts[cpu]; ++k)
			dev.write(cpu, getuid_exit(cpu * 1000 + k));
	Streams got;
	std::vector<std::vector<unsigned>> batches;
	for (auto batch = capture->read_batch(4); !batch.empty(); batch = capture->read_batch(4)) {
		EXPECT_LE(batch.size(), 4u);
		batches.emplace_back();
		for (const EventRef& ev : batch) {
			got[ev.cpu].push_back(ev.ts);
			batches.back().push_back(ev.cpu);
		}
	}
	for (unsigned cpu = 0; cpu < 3; ++cpu) {
		std::vector<uint64_t> want;
		for (uint64_t k = 0; k < counts[cpu]; ++k)
			want.push_back(cpu * 1000 + k);
		EXPECT_EQ(got[cpu], want) << "cpu " << cpu;
	}
	ASSERT_GE(batches.size(), 2u);
	EXPECT_EQ(batches[0], (std::vector<unsigned>{0, 0, 0, 0}));
	EXPECT_EQ(batches[1], (std::vector<unsigned>{1, 2, 2, 2})) << "the second batch starts at the next ring";
	for (const auto& ring : dev.rings)
		EXPECT_EQ(ring.info->tail, ring.info->head);
}

// By timestamp, in batches of any size, the events come as next() hands
// them out: merged over the rings, ties to the lower CPU.
TEST(ConsumerBatch, TimeOrderedBatchesMergeAsNextDoes)
{
	// ts of each CPU's events, each CPU's rising; 40 ties CPUs 0 and 2.
	const std::vector<std::vector<uint64_t>> written = {{5, 40, 41, 90}, {1, 2, 3, 60, 61}, {7, 40, 95}};
	std::vector<std::pair<uint64_t, unsigned>> want;
	for (uint64_t ts : {1, 2, 3, 5, 7})
		want.push_back({ts, ts == 5 ? 0u : ts == 7 ? 2u : 1u});
	for (auto p : std::vector<std::pair<uint64_t, unsigned>>{{40, 0}, {40, 2}, {41, 0}, {60, 1}, {61, 1}, {90, 0}, {95, 2}})
		want.push_back(p);

	for (size_t max : {size_t(1), size_t(3), size_t(5), size_t(100), size_t(0)}) {
		SCOPED_TRACE(max ? "batches of " + std::to_string(max) : std::string("next()"));
		MappedRings dev(3);
		auto capture = open_capture(dev);
		for (unsigned cpu = 0; cpu < 3; ++cpu)
			for (uint64_t ts : written[cpu])
				dev.write(cpu, getuid_exit(ts));
		std::vector<std::pair<uint64_t, unsigned>> got;
		if (max == 0) {
			CapturedEvent ev;
			while (capture->next(&ev))
				got.push_back({ev.view.ts(), ev.cpu});
		} else {
			for (auto b = capture->read_batch(max, Capture::Order::time); !b.empty();
			     b = capture->read_batch(max, Capture::Order::time))
				for (const EventRef& ev : b)
					got.push_back({ev.ts, ev.cpu});
		}
		EXPECT_EQ(got, want);
		for (const auto& ring : dev.rings)
			EXPECT_EQ(ring.info->tail, ring.info->head);
	}
}

// Reads of every kind on the same rings, interleaved: each event is
// handed out once, in its ring's order, and counted once.
TEST(ConsumerBatch, ReadsOfEveryKindShareTheRings)
{
	MappedRings dev(2);
	auto capture = open_capture(dev);
	uint64_t ts = 1;
	Streams written, got;
	auto write_some = [&](size_t n) {
		for (size_t i = 0; i < n; ++i, ++ts) {
			dev.write(unsigned(ts % 2), getuid_exit(ts));
			written[unsigned(ts % 2)].push_back(ts);
		}
	};
	const std::vector<std::function<void()>> steps = {
		[&] { // one event by time leaves the rest of both windows read ahead
			CapturedEvent ev;
			ASSERT_TRUE(capture->next(&ev));
			got[ev.cpu].push_back(ev.view.ts());
		},
		[&] {
			for (const EventRef& ev : capture->read_batch(3))
				got[ev.cpu].push_back(ev.ts);
		},
		[&] {
			for (const EventRef& ev : capture->read_batch(2, Capture::Order::time))
				got[ev.cpu].push_back(ev.ts);
		},
		[&] { capture->drain([&](unsigned cpu, const EventView& ev) { got[cpu].push_back(ev.ts()); }); },
	};
	for (int round = 0; round < 12; ++round) {
		write_some(7);
		steps[size_t(round) % steps.size()]();
	}
	capture->drain([&](unsigned cpu, const EventView& ev) { got[cpu].push_back(ev.ts()); });
	EXPECT_EQ(got, written);
	for (const RingStatus& s : capture->status()) {
		EXPECT_EQ(s.events_read, written[s.cpu].size());
		EXPECT_EQ(s.counters.tail, s.counters.head);
		EXPECT_FALSE(s.malformed) << s.error;
	}
}

// next() gives space back in pieces of an eighth of the ring, not event by
// event, and all of it when it has nothing more to hand out.
TEST(ConsumerBatch, NextGivesSpaceBackInPieces)
{
	MappedRings dev(1);
	auto capture = open_capture(dev);
	const size_t n = 3 * D / 8 / kGetuidBytes; // three eighths of the ring
	for (size_t k = 0; k < n; ++k)
		dev.write(0, getuid_exit(k));
	CapturedEvent ev;
	std::vector<uint32_t> tails;
	for (size_t k = 0; k < n; ++k) {
		ASSERT_TRUE(capture->next(&ev));
		EXPECT_EQ(ev.view.ts(), k);
		if (tails.empty() || tails.back() != dev.rings[0].info->tail)
			tails.push_back(dev.rings[0].info->tail);
	}
	ASSERT_GE(tails.size(), 3u);
	EXPECT_LE(tails.size(), 4u) << "a few stores, not one per event";
	for (size_t i = 1; i < tails.size(); ++i) {
		EXPECT_GE(tails[i] - tails[i - 1], D / 8);
		EXPECT_LT(tails[i] - tails[i - 1], D / 8 + 64 * kGetuidBytes);
	}
	EXPECT_LT(tails.back(), ev.view.bytes() - dev.rings[0].map + 1) << "never past the event in use";
	EXPECT_FALSE(capture->next(&ev));
	EXPECT_EQ(dev.rings[0].info->tail, dev.rings[0].info->head);
}

TEST(ConsumerBatch, ParametersWalkInPlace)
{
	MappedRings dev(1);
	auto capture = open_capture(dev);
	const std::vector<Blob> params = {le(int64_t(-3)), {}, ovrix_test::cstr("/etc/passwd"), le(uint32_t(0x41)), {}};
	dev.write(0, ovrix_test::event_frame(PPME_SYSCALL_X, params, 9, 1));
	dev.write(0, ovrix_test::event_frame(PPME_SYSCALL_X, {}, 10, 1));
	auto batch = capture->read_batch();
	ASSERT_EQ(batch.size(), 2u);
	std::vector<Blob> walked;
	const uint8_t* expect_at = batch[0].data + EVENT_HEADER_SIZE + 2 * params.size();
	for (std::span<const uint8_t> p : batch[0].params()) {
		EXPECT_EQ(p.data(), expect_at) << "in place, one after the other";
		expect_at += p.size();
		walked.emplace_back(p.begin(), p.end());
	}
	EXPECT_EQ(walked, params);
	for (uint32_t i = 0; i < params.size(); ++i)
		EXPECT_EQ(Blob(batch[0].param(i).begin(), batch[0].param(i).end()), params[i]);
	EXPECT_TRUE(batch[0].param(5).empty());
	EXPECT_TRUE(batch[0].param(100).empty());
	size_t none = 0;
	for (auto p : batch[1].params())
		none += 1 + p.size();
	EXPECT_EQ(none, 0u);
}

// A ring rewritten under the reader after it checked the frames (only a
// corrupt one is): a parameter walk stops at the event's end, and an event
// that no longer parses ends the ring's stream when it is handed out.
TEST(ConsumerBatch, FramesThatChangeAfterTheCheckStayInBounds)
{
	MappedRings dev(1);
	auto capture = open_capture(dev);
	for (uint64_t ts = 1; ts <= 3; ++ts)
		dev.write(0, getuid_exit(ts));
	auto batch = capture->read_batch();
	ASSERT_EQ(batch.size(), 3u);
	dev.poke(0, EVENT_HEADER_SIZE, uint16_t(0xffff)); // the first event's uid length
	size_t walked = 0;
	for (auto p : batch[0].params())
		walked += 1 + p.size();
	EXPECT_EQ(walked, 0u) << "a length past the event's end ends the walk";
	EXPECT_TRUE(batch[0].param(0).empty());

	// next() looked ahead at the rest when it handed out the first event.
	dev.write(0, getuid_exit(4));
	dev.write(0, getuid_exit(5));
	CapturedEvent ev;
	ASSERT_TRUE(capture->next(&ev));
	EXPECT_EQ(ev.view.ts(), 4u);
	const uint32_t fifth = 4 * kGetuidBytes;
	dev.poke(0, fifth + EVENT_HEADER_SIZE, uint16_t(9));
	EXPECT_FALSE(capture->next(&ev));
	auto s = capture->status(0);
	ASSERT_TRUE(s);
	EXPECT_TRUE(s->malformed);
	EXPECT_EQ(s->error, "cpu 0: event at offset 128 changed after it was read: header, parameter lengths and "
			    "parameters take 37 bytes, past the event's length 32");
	EXPECT_EQ(s->counters.tail, fifth) << "the sound events are given back, the changed one is not";
	EXPECT_EQ(s->events_read, 4u);
}

// Rings holding what the module never writes. The corrupt ring (CPU 1) ends
// its stream after its sound events, with the reason, whichever read finds
// the fault; its neighbours are read to the end; no event handed out
// reaches outside its mapping.
struct CorruptRing {
	const char* name;
	std::function<void(MappedRings&)> corrupt; // CPU 1 holds three getuid exits
	size_t sound;                              // CPU 1's events before the fault
	std::string error;
};

const uint32_t kSecond = kGetuidBytes; // offset of CPU 1's second event

const CorruptRing kCorruptRings[] = {
	{"type beyond the event table", [](MappedRings& d) { d.poke(1, kSecond + 20, uint16_t(PPM_EVENT_MAX)); }, 1,
	 "event at offset 32: type 454 beyond the event table (454 types)"},
	{"type far beyond the event table", [](MappedRings& d) { d.poke(1, 2 * kSecond + 20, uint16_t(0xffff)); }, 2,
	 "event at offset 64: type 65535 beyond the event table (454 types)"},
	{"zero length", [](MappedRings& d) { d.poke(1, kSecond + 16, uint32_t(0)); }, 1,
	 "event at offset 32: length 0 shorter than its header and 1 parameter lengths (28 bytes)"},
	{"length past head", [](MappedRings& d) { d.poke(1, kSecond + 16, uint32_t(2 * kGetuidBytes + 1)); }, 1,
	 "event at offset 32: length 65 longer than the 64 bytes available"},
	{"length past the double mapping", [](MappedRings& d) { d.poke(1, 16, uint32_t(0xfffffff0u)); }, 0,
	 "event at offset 0: length 4294967280 longer than the 96 bytes available"},
	{"parameter length past the event",
	 [](MappedRings& d) { d.poke(1, kSecond + EVENT_HEADER_SIZE, uint16_t(0xffff)); }, 1,
	 "event at offset 32: header, parameter lengths and parameters take 65563 bytes, past the event's length 32"},
	{"parameter count past the maximum", [](MappedRings& d) { d.poke(1, kSecond + 22, uint32_t(0x10000)); }, 1,
	 "event at offset 32: nparams 65536 past the maximum 32"},
	{"fewer bytes than a header before head",
	 [](MappedRings& d) { d.rings[1].info->head = 2 * kGetuidBytes + 25; }, 2,
	 "event at offset 64: 25 bytes, less than an event header (26 bytes)"},
	{"head past the ring", [](MappedRings& d) { d.rings[1].info->head = 2 * D; }, 0,
	 "head 32768 at or past the ring size 16384"},
};

TEST(ConsumerBatchCorrupt, ACorruptRingEndsItsOwnStreamWhateverReadsIt)
{
	enum Read { by_ring, by_time, one_by_one, drained };
	for (Read read : {by_ring, by_time, one_by_one, drained}) {
		for (const CorruptRing& c : kCorruptRings) {
			SCOPED_TRACE(std::string(c.name) + ", read " + std::to_string(read));
			MappedRings dev(3);
			auto capture = open_capture(dev);
			for (unsigned cpu = 0; cpu < 3; ++cpu)
				for (uint64_t k = 1; k <= 3; ++k)
					dev.write(cpu, getuid_exit(cpu * 10 + k));
			c.corrupt(dev);
			Streams got;
			bool inside = true;
			auto take = [&](const EventRef& ev) {
				inside = inside && dev.inside(ev);
				for (auto p : ev.params())
					inside = inside && p.data() + p.size() <= ev.data + ev.len;
				got[ev.cpu].push_back(ev.ts);
			};
			for (int pass = 0; pass < 2; ++pass) {
				if (read == one_by_one) {
					CapturedEvent ev;
					while (capture->next(&ev))
						got[ev.cpu].push_back(ev.view.ts());
				} else if (read == drained) {
					capture->drain([&](unsigned cpu, const EventView& ev) { got[cpu].push_back(ev.ts()); });
				} else {
					auto order = read == by_time ? Capture::Order::time : Capture::Order::ring;
					for (auto b = capture->read_batch(2, order); !b.empty(); b = capture->read_batch(2, order))
						for (const EventRef& ev : b)
							take(ev);
				}
			}
			EXPECT_TRUE(inside);
			EXPECT_EQ(got[0], (std::vector<uint64_t>{1, 2, 3}));
			EXPECT_EQ(got[2], (std::vector<uint64_t>{21, 22, 23}));
			std::vector<uint64_t> sound = {11, 12, 13};
			sound.resize(c.sound);
			EXPECT_EQ(got[1], sound);
			auto s = capture->status(1);
			ASSERT_TRUE(s);
			EXPECT_TRUE(s->malformed);
			EXPECT_EQ(s->error, "cpu 1: " + c.error);
			EXPECT_EQ(s->events_read, c.sound);
			EXPECT_EQ(s->counters.tail, c.sound * kGetuidBytes) << "only the sound events are given back";
			EXPECT_FALSE(capture->status(0)->malformed);
			EXPECT_FALSE(capture->status(2)->malformed);
		}
	}
}

// A tail the reader never wrote, outside the ring: the stream ends before
// it starts and the tail is left as it was.
TEST(ConsumerBatchCorrupt, ATailOutsideTheRingIsNeverTakenOrWritten)
{
	MappedRings dev(2);
	dev.on_info = [](unsigned cpu, ring_info* info) {
		if (cpu == 1)
			info->tail = D + 8;
	};
	auto capture = open_capture(dev);
	dev.write(0, getuid_exit(1));
	auto batch = capture->read_batch();
	ASSERT_EQ(batch.size(), 1u);
	EXPECT_EQ(batch[0].cpu, 0u);
	EXPECT_TRUE(capture->read_batch().empty());
	EXPECT_EQ(capture->status(1)->error, "cpu 1: tail 16392 at or past the ring size 16384");
	EXPECT_EQ(dev.rings[1].info->tail, D + 8);
}

// Events that cross the end of the ring are read whole through the double
// mapping, and a fault there is found like anywhere else.
TEST(ConsumerBatchCorrupt, AcrossTheEndOfTheRing)
{
	for (bool corrupt : {false, true}) {
		SCOPED_TRACE(corrupt ? "corrupt" : "sound");
		MappedRings dev(1);
		dev.on_info = [](unsigned, ring_info* info) { info->head = info->tail = D - 10; };
		auto capture = open_capture(dev);
		dev.write(0, getuid_exit(1));
		dev.write(0, getuid_exit(2));
		if (corrupt)
			dev.poke(0, D - 10 + 16, uint32_t(2 * kGetuidBytes + 1));
		auto batch = capture->read_batch();
		ASSERT_EQ(batch.size(), corrupt ? 0u : 2u);
		if (!corrupt) {
			EXPECT_EQ(batch[0].data, dev.rings[0].map + D - 10);
			EXPECT_EQ(batch[1].data, dev.rings[0].map + kGetuidBytes - 10);
			EXPECT_EQ(batch[0].param(0).data(), dev.rings[0].map + D + EVENT_HEADER_SIZE + 2 - 10);
		} else {
			EXPECT_EQ(capture->status(0)->error,
				  "cpu 0: event at offset 16374: length 65 longer than the 64 bytes available");
		}
	}
}

} // namespace
