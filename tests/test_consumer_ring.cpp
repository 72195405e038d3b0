// The reader over rings whose ring_info page or frames were written by
// someone other than the module (any process holding the device file can
// write the page): each corrupt ring ends its stream with an error that says
// what was wrong, after the sound events before it, and nothing outside the
// double mapping is read (the mapping is surrounded by inaccessible pages in
// the kernel model, and ASan watches the rest). And the seeds of the ring
// fuzzer (fuzz/), which must stay sound rings.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "consumer/decode.h"
#include "fuzz/ring_input.h"
#include "ovrix/event_ids.h"
#include "ring_fixture.h"

namespace {

// A getuid exit event: header, one length, a 4-byte uid.
constexpr uint32_t kEventBytes = EVENT_HEADER_SIZE + 2 + 4;

// Writes `value` at ring offset `offset`, wrapping at D as the reader sees
// the ring through its double mapping.
template <typename T>
void poke(TestRing& t, uint32_t offset, T value)
{
	uint8_t bytes[sizeof(T)];
	memcpy(bytes, &value, sizeof(T));
	for (size_t i = 0; i < sizeof(T); ++i)
		t.ring.buffer[(offset + i) % t.D] = bytes[i];
}

// Writes `n` sound events from the current head on.
void write_events(TestRing& t, int n)
{
	for (int i = 0; i < n; ++i)
		ASSERT_TRUE(write_event(t, PPME_GETUID_X, {num(u64(i))}, u64(i + 1)).committed);
}

struct CorruptRing {
	const char* name;
	std::function<void(TestRing&)> corrupt; // on a ring holding three events
	size_t events_before;                   // sound events read before the error
	std::string error;
	uint32_t tail_after; // ring_info.tail after the reader released
};

const uint32_t D = 16384;
const uint32_t kSecond = kEventBytes; // offset of the second event

const CorruptRing kCorruptRings[] = {
	{"tail at the ring size", [](TestRing& t) { t.ring.info->tail = D; }, 0,
	 "tail 16384 at or past the ring size 16384", D},
	{"tail near the end of the double mapping", [](TestRing& t) { t.ring.info->tail = 2 * D - 8; }, 0,
	 "tail 32760 at or past the ring size 16384", 2 * D - 8},
	{"tail far past the mapping", [](TestRing& t) { t.ring.info->tail = 0xfffffff0u; }, 0,
	 "tail 4294967280 at or past the ring size 16384", 0xfffffff0u},
	{"head at the ring size", [](TestRing& t) { t.ring.info->head = D; }, 0,
	 "head 16384 at or past the ring size 16384", 0},
	{"head far past the mapping", [](TestRing& t) { t.ring.info->head = 0xffffffffu; }, 0,
	 "head 4294967295 at or past the ring size 16384", 0},
	{"fewer bytes than a header before head", [](TestRing& t) { t.ring.info->head = kSecond + 10; }, 1,
	 "event at offset 32: 10 bytes, less than an event header (26 bytes)", kSecond},
	{"length shorter than the header",
	 [](TestRing& t) { poke(t, kSecond + offsetof(event_header, len), uint32_t(20)); }, 1,
	 "event at offset 32: length 20 shorter than its header and 1 parameter lengths (28 bytes)", kSecond},
	{"length shorter than the length array",
	 [](TestRing& t) {
		 poke(t, kSecond + offsetof(event_header, len), uint32_t(30));
		 poke(t, kSecond + offsetof(event_header, nparams), uint32_t(4));
	 },
	 1, "event at offset 32: length 30 shorter than its header and 4 parameter lengths (34 bytes)", kSecond},
	{"length past head",
	 [](TestRing& t) { poke(t, kSecond + offsetof(event_header, len), uint32_t(2 * kEventBytes + 1)); }, 1,
	 "event at offset 32: length 65 longer than the 64 bytes available", kSecond},
	{"length past the whole mapping",
	 [](TestRing& t) { poke(t, kSecond + offsetof(event_header, len), uint32_t(0xffffffffu)); }, 1,
	 "event at offset 32: length 4294967295 longer than the 64 bytes available", kSecond},
	{"parameter lengths past the event's length",
	 [](TestRing& t) { poke(t, kSecond + EVENT_HEADER_SIZE, uint16_t(5)); }, 1,
	 "event at offset 32: header, parameter lengths and parameters take 33 bytes, past the event's length 32",
	 kSecond},
	{"parameter lengths far past the mapping",
	 [](TestRing& t) { poke(t, kSecond + EVENT_HEADER_SIZE, uint16_t(0xffff)); }, 1,
	 "event at offset 32: header, parameter lengths and parameters take 65563 bytes, past the event's length 32",
	 kSecond},
	{"parameter lengths short of the event's length",
	 [](TestRing& t) { poke(t, kSecond + EVENT_HEADER_SIZE, uint16_t(3)); }, 1,
	 "event at offset 32: header, parameter lengths and parameters take 31 bytes, short of the event's length 32",
	 kSecond},
	{"nparams past the maximum",
	 [](TestRing& t) { poke(t, kSecond + offsetof(event_header, nparams), uint32_t(PPM_MAX_EVENT_PARAMS + 1)); }, 1,
	 "event at offset 32: nparams 33 past the maximum 32", kSecond},
	{"nparams far past the maximum",
	 [](TestRing& t) { poke(t, kSecond + offsetof(event_header, nparams), uint32_t(0x80000000u)); }, 1,
	 "event at offset 32: nparams 2147483648 past the maximum 32", kSecond},
	{"zero length", [](TestRing& t) { poke(t, 2 * kEventBytes + offsetof(event_header, len), uint32_t(0)); }, 2,
	 "event at offset 64: length 0 shorter than its header and 1 parameter lengths (28 bytes)", 2 * kEventBytes},
};

TEST(ConsumerRingCorrupt, EachCorruptRingEndsItsStreamWithWhatWasWrong)
{
	for (const CorruptRing& c : kCorruptRings) {
		SCOPED_TRACE(c.name);
		TestRing t(D);
		write_events(t, 3);
		c.corrupt(t);
		auto reader = t.reader();
		std::vector<ReadEvent> events = read_events(reader);
		EXPECT_EQ(events.size(), c.events_before);
		for (size_t i = 0; i < events.size() && i < c.events_before; ++i)
			EXPECT_EQ(events[i].ts, i + 1) << "the sound events before the fault, in order";
		EXPECT_TRUE(reader.malformed());
		EXPECT_EQ(reader.error(), c.error);
		EXPECT_EQ(t.ring.info->tail, c.tail_after) << "only the sound events are handed back";

		// The stream stays ended, whatever the page says next.
		t.ring.info->head = 0;
		t.ring.info->tail = 0;
		EXPECT_EQ(reader.refresh(), 0u);
		ovrix::EventView ev;
		EXPECT_FALSE(reader.next(&ev));
		EXPECT_EQ(reader.error(), c.error) << "the first fault is the one reported";
	}
}

// The same frames, sound, near the end of the ring: an event that crosses
// offset D is read through the double mapping, and one that claims more
// than the bytes up to head (wrapped) still ends the stream.
TEST(ConsumerRingCorrupt, BoundsHoldAcrossTheEndOfTheRing)
{
	TestRing t(D);
	t.ring.head = t.ring.info->head = t.ring.info->tail = D - 10;
	write_events(t, 2);
	ASSERT_EQ(t.ring.info->head, 2 * kEventBytes - 10) << "the first event crossed offset D";
	{
		auto reader = t.reader();
		EXPECT_EQ(read_events(reader).size(), 2u);
		EXPECT_FALSE(reader.malformed()) << reader.error();
	}
	t.ring.info->tail = D - 10;
	poke(t, D - 10 + offsetof(event_header, len), uint32_t(2 * kEventBytes + 1));
	auto reader = t.reader();
	EXPECT_TRUE(read_events(reader).empty());
	EXPECT_EQ(reader.error(), "event at offset 16374: length 65 longer than the 64 bytes available");
}

// A frame held outside any ring: the reason comes back, and a view that
// fails to parse keeps the event it held.
TEST(ConsumerRingCorrupt, ParseNamesTheReasonAndLeavesTheViewUntouched)
{
	TestRing t(D);
	write_events(t, 1);
	std::vector<uint8_t> frame(t.ring.buffer, t.ring.buffer + kEventBytes);
	ovrix::EventView ev;
	std::string why;
	ASSERT_TRUE(ev.parse(frame.data(), kEventBytes, &why));
	EXPECT_TRUE(why.empty());
	EXPECT_FALSE(ev.parse(frame.data(), kEventBytes - 1, &why));
	EXPECT_EQ(why, "length 32 longer than the 31 bytes available");
	EXPECT_FALSE(ev.parse(frame.data(), 1, &why));
	EXPECT_EQ(why, "1 byte, less than an event header (26 bytes)");
	std::vector<uint8_t> bad = frame;
	bad[EVENT_HEADER_SIZE] = 9; // the uid's length
	EXPECT_FALSE(ev.parse(bad.data(), kEventBytes, &why));
	EXPECT_EQ(why, "header, parameter lengths and parameters take 37 bytes, past the event's length 32");
	EXPECT_EQ(ev.bytes(), frame.data()) << "a failed parse keeps the last good event";
	EXPECT_EQ(ev.size(), kEventBytes);
	ASSERT_EQ(ev.nparams(), 1u);
	EXPECT_EQ(ev.param(0).data(), frame.data() + EVENT_HEADER_SIZE + 2);
	EXPECT_EQ(ev.param(0).size(), 4u);
}

// The ring fuzzer's seeds are sound rings: read as the fuzzer reads them,
// every event comes out and decodes, so fuzzing starts from real frames.
TEST(ConsumerRingFuzzSeeds, ReadWholeAndDecode)
{
	struct Seed {
		const char* file;
		size_t events; // over both snapshots
	};
	for (const Seed& seed : {Seed{"one-event", 1}, Seed{"four-types", 4}, Seed{"two-snapshots", 3},
				 Seed{"across-the-end", 2}, Seed{"empty", 0}}) {
		SCOPED_TRACE(seed.file);
		std::ifstream in(std::string(OVRIX_SOURCE_DIR "/fuzz/corpus/") + seed.file, std::ios::binary);
		ASSERT_TRUE(in);
		std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
		ovrix_fuzz::RingInput r;
		ASSERT_TRUE(ovrix_fuzz::read_ring_input(bytes.data(), bytes.size(), &r));
		auto map = ovrix_fuzz::double_mapping(r);
		ring_info info{};
		info.tail = r.tail;
		ovrix::RingReader reader(&info, map.get(), r.ring_bytes);
		size_t events = 0;
		for (uint32_t head : {r.head, r.second_head}) {
			info.head = head;
			events += reader.drain([](const ovrix::EventView& ev) {
				ovrix::DecodedEvent d = ovrix::decode_event(ev);
				EXPECT_TRUE(d.valid()) << d.name() << ": " << d.error;
			});
		}
		EXPECT_FALSE(reader.malformed()) << reader.error();
		EXPECT_EQ(events, seed.events);
		EXPECT_EQ(info.tail, r.second_head) << "every byte read";
	}
}

} // namespace
