// Capture files: written and read back event for event, and fed cut and
// corrupted bytes, each of which gives its message and every whole event
// before the fault.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>

#include "consumer/capture.h"
#include "consumer/capture_file.h"
#include "ovrix/event_ids.h"
#include "tests/event_bytes.h"

namespace {

using namespace ovrix;
using namespace ovrix_test;

// One event in the form the tests compare: its CPU and its own copy of the bytes. SetUp() fills a
// list with what goes into the file and read_back() fills another with what comes out, so the two
// can be compared index by index.
struct Written {
	unsigned cpu;
	Blob bytes;
};

// A temporary file that is removed again.
struct TempPath {
	std::string path;
	TempPath()
	{
		// mkstemp() overwrites the six X's in place, so the name has to be a writable array and
		// not a pointer to a string literal.
		char name[] = "/tmp/ovrix-capture-XXXXXX";
		int fd = mkstemp(name);
		EXPECT_GE(fd, 0);
		::close(fd);
		// Only the name is kept. The descriptor is closed but the empty file stays, so the writer
		// that opens this path later finds an existing file.
		path = name;
	}
	~TempPath() { ::unlink(path.c_str()); }
};

Blob read_file(const std::string& path)
{
	// A file that cannot be opened gives an empty Blob here and no error. In SetUp() the size
	// check that follows the call would catch that.
	std::ifstream in(path, std::ios::binary);
	return Blob(std::istreambuf_iterator<char>(in), {});
}

// Makes a fresh copy for each reader, so a test can open many altered versions while its own Blob
// stays as it was.
std::vector<uint8_t> load_bytes(const Blob& b) { return std::vector<uint8_t>(b.begin(), b.end()); }

// Reads every event the file gives, and what stopped the reading.
struct ReadBack {
	std::vector<Written> events;
	std::string error;
	bool complete = false;
	std::map<unsigned, std::vector<uint64_t>> counters;
};

ReadBack read_back(std::unique_ptr<CaptureFileReader>& r)
{
	ReadBack out;
	FileEvent ev;
	// ev is used again for each event, so its bytes are copied out of the view before next() is
	// called again.
	while (r->next(&ev))
		out.events.push_back({ev.cpu, Blob(ev.view.bytes(), ev.view.bytes() + ev.view.size())});
	// Read only after next() has returned false: these describe how the reading ended, and the
	// counters sections may come after the last event.
	out.error = r->error();
	out.complete = r->complete();
	out.counters = r->counters();
	return out;
}

// Each test starts from the same finished file, held three ways: on disk at file.path, as raw
// bytes in bytes, and as the expected events in events. Tests change copies of bytes only, so
// offsets worked out from this layout hold for all of them.
class CaptureFileTest : public ::testing::Test {
protected:
	// Three sections of events over two CPUs, counters of both, the end.
	void SetUp() override
	{
		info.start_ns = 1'700'000'000'000'000'000ull;
		info.cpus = 2;
		auto w = CaptureFileWriter::create(file.path, info);
		ASSERT_TRUE(w) << error_text(w.error());
		// Each inner list becomes one section. An event takes 26 bytes of header, 2 per parameter
		// length, then its parameters: the first is 26 + 2 + 8 = 36 bytes, the second 26 + 4 + 16
		// = 46. The corruption cases below count on these sizes.
		std::vector<std::vector<Written>> sections = {
			{{0, event_frame(PPME_SYSCALL_X, {s64p(77)}, 1000, 77)},
			 {0, event_frame(PPME_CLOSE_X, {s64p(0), s64p(3)}, 1001, 77)}},
			{{1, event_frame(PPME_OPENAT_2_E, {s64p(-100), cstr("/etc/passwd"), u32p(1), u32p(0)}, 1002, 78)}},
			{{0, event_frame(PPME_WRITE_X, {s64p(2), text("hi")}, 1003, 77)}},
		};
		for (const auto& section : sections) {
			Blob bytes;
			for (const Written& e : section) {
				bytes.insert(bytes.end(), e.bytes.begin(), e.bytes.end());
				events.push_back(e);
			}
			// One call writes one section under one CPU number, so the events of an inner list
			// must share a CPU; the first one speaks for all.
			ASSERT_EQ((*w)->write_events(section[0].cpu, bytes), 0);
		}
		for (unsigned cpu = 0; cpu < 2; ++cpu) {
			ring_info counters{};
			// events_seen differs by CPU (10 and 11), so counters stored under the wrong CPU would
			// show. The other two values mark the second and the last place in the list.
			counters.events_seen = 10 + cpu;
			counters.drops_buffer = 3;
			counters.context_switches = 99;
			ASSERT_EQ((*w)->write_counters(cpu, counters), 0);
		}
		EXPECT_EQ((*w)->events_written(), events.size());
		ASSERT_EQ((*w)->finish(), 0);
		// Read after finish(), so that the end section is in the file and its size can match the
		// writer's own count.
		bytes = read_file(file.path);
		ASSERT_EQ(bytes.size(), (*w)->bytes_written());
	}

	TempPath file;
	CaptureFileInfo info;
	std::vector<Written> events;
	Blob bytes;
};

TEST_F(CaptureFileTest, ReadsBackEveryEventWithItsCpuTheVersionsAndTheCounters)
{
	std::string why;
	auto r = CaptureFileReader::open(file.path, &why);
	ASSERT_TRUE(r) << why;
	EXPECT_EQ((*r)->info().format_major, kCaptureFormatMajor);
	EXPECT_EQ((*r)->info().api_version, uint64_t(OVRIX_API_VERSION));
	EXPECT_EQ((*r)->info().schema_version, uint64_t(OVRIX_SCHEMA_VERSION));
	EXPECT_EQ((*r)->info().start_ns, info.start_ns);
	EXPECT_EQ((*r)->info().cpus, 2u);
	ReadBack got = read_back(*r);
	EXPECT_TRUE(got.complete);
	EXPECT_EQ(got.error, "");
	ASSERT_EQ(got.events.size(), events.size());
	for (size_t i = 0; i < events.size(); ++i) {
		EXPECT_EQ(got.events[i].cpu, events[i].cpu) << "event " << i;
		EXPECT_EQ(got.events[i].bytes, events[i].bytes) << "event " << i;
	}
	ASSERT_EQ(got.counters.size(), 2u);
	for (unsigned cpu = 0; cpu < 2; ++cpu) {
		// operator[] adds an empty list for a CPU that has no counters. The size check that
		// follows stops the test before front() would read from it.
		const auto& c = got.counters[cpu];
		ASSERT_EQ(c.size(), ring_counter_fields().size());
		EXPECT_EQ(c.front(), 10u + cpu) << "events_seen comes first";
		EXPECT_EQ(c[1], 3u) << "then drops_buffer";
		EXPECT_EQ(c.back(), 99u) << "context_switches last";
	}
}

TEST_F(CaptureFileTest, AFileCutAnywhereGivesTheWholeEventsBeforeTheCutAndSaysWhy)
{
	// The file's end offset of each event: a cut at or past it keeps it.
	std::vector<size_t> ends;
	{
		auto r = CaptureFileReader::from_bytes(load_bytes(bytes), nullptr);
		ASSERT_TRUE(r);
		FileEvent ev;
		while ((*r)->next(&ev))
			ends.push_back(ev.offset + ev.view.size());
	}
	// Tries each length from 0 to one byte short of the file. The full length is left out because
	// it would read as complete.
	for (size_t cut = 0; cut < bytes.size(); ++cut) {
		Blob part(bytes.begin(), bytes.begin() + cut);
		std::string why;
		auto r = CaptureFileReader::from_bytes(load_bytes(part), &why);
		if (cut < kCaptureFileHeaderBytes) {
			ASSERT_FALSE(r) << "cut at " << cut;
			EXPECT_EQ(r.error(), -EINVAL);
			EXPECT_NE(why.find("not a capture file"), std::string::npos) << why;
			continue;
		}
		ASSERT_TRUE(r) << "cut at " << cut << ": " << why;
		ReadBack got = read_back(*r);
		size_t whole = 0;
		// ends rises, so this counts the events that lie wholly before the cut. The first event
		// starts at 64 + 16 = 80 and ends at 116: a cut at 115 gives no event, one at 116 gives
		// one.
		while (whole < ends.size() && ends[whole] <= cut)
			++whole;
		ASSERT_EQ(got.events.size(), whole) << "cut at " << cut << ": " << got.error;
		for (size_t i = 0; i < whole; ++i)
			EXPECT_EQ(got.events[i].bytes, events[i].bytes) << "cut at " << cut;
		EXPECT_FALSE(got.complete);
		// find() == 0 means the message starts with the text. Which of the two appears depends on
		// where the cut falls, so either is accepted.
		bool said = got.error.find("truncated") == 0 || got.error.find("no end section") == 0;
		EXPECT_TRUE(said) << "cut at " << cut << ": " << got.error;
		EXPECT_NE(got.error.find("(" + std::to_string(whole) + " events read)"), std::string::npos) << got.error;
	}
}

// A corrupted copy of the file: what to change, and what the reader says.
struct Corruption {
	const char* name;
	std::function<void(Blob&)> change;
	const char* open_error;  // the open fails with this text, or
	const char* read_error;  // the reading stops with it
	size_t events;           // after this many events
};

// Overwrites four bytes in the machine's byte order. memcpy() is used because the offset need not
// be aligned; the caller keeps at + 4 within the Blob.
void put32(Blob& b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }
void put64(Blob& b, size_t at, uint64_t v) { std::memcpy(&b[at], &v, 8); }

TEST_F(CaptureFileTest, CorruptBytesGiveTheirMessageAndNoCrash)
{
	const size_t first = kCaptureFileHeaderBytes; // the first section's header
	const size_t first_event = first + kCaptureSectionHeaderBytes;
	// The changes rely on fixed places: the header length at byte 12 of the file, a section's CPU
	// at +4 and its length at +8, an event's length at +16. Lambdas that use first or first_event
	// capture them by value.
	const Corruption cases[] = {
		{"magic", [](Blob& b) { b[0] = 'X'; }, "no OVRIXCAP magic", nullptr, 0},
		{"a later major version", [](Blob& b) { b[8] = 2; }, "format 2.0, this reader reads format 1.x", nullptr, 0},
		{"header length below its fields", [](Blob& b) { put32(b, 12, 16); }, "header length 16", nullptr, 0},
		{"header length past the file", [](Blob& b) { put32(b, 12, 1u << 30); }, "cut short", nullptr, 0},
		{"events of a CPU the capture has not", [=](Blob& b) { put32(b, first + 4, 7); }, nullptr,
		 "corrupt events section at offset 64: CPU 7 of a capture of 2 CPUs", 0},
		{"an event shorter than its header", [=](Blob& b) { put32(b, first_event + 16, 10); }, nullptr,
		 "corrupt event at offset 80", 0},
		{"an event longer than its section", [=](Blob& b) { put32(b, first_event + 16, 5000); }, nullptr,
		 "corrupt event at offset 80", 0},
		{"a section longer than the file", [=](Blob& b) { put64(b, first + 8, uint64_t(1) << 62); }, nullptr,
		 "truncated: the section at offset 64", 2},
		// The first event (36 bytes) fits; 4 bytes of the second do not.
		{"a section shorter than its events", [=](Blob& b) { put64(b, first + 8, 40); }, nullptr,
		 "corrupt event at offset 116: 4 bytes, less than an event header", 1},
		{"no end", [](Blob& b) { b.resize(b.size() - kCaptureSectionHeaderBytes); }, nullptr, "no end section",
		 4},
	};
	for (const Corruption& c : cases) {
		Blob bad = bytes;
		c.change(bad);
		std::string why;
		auto r = CaptureFileReader::from_bytes(load_bytes(bad), &why);
		// A case sets one of the two texts and leaves the other null, so an open failure must
		// leave the loop here, before read_error is used.
		if (c.open_error) {
			ASSERT_FALSE(r) << c.name;
			EXPECT_NE(why.find(c.open_error), std::string::npos) << c.name << ": " << why;
			continue;
		}
		ASSERT_TRUE(r) << c.name << ": " << why;
		ReadBack got = read_back(*r);
		EXPECT_EQ(got.events.size(), c.events) << c.name << ": " << got.error;
		EXPECT_NE(got.error.find(c.read_error), std::string::npos) << c.name << ": " << got.error;
		EXPECT_FALSE(got.complete) << c.name;
	}
}

TEST_F(CaptureFileTest, ALaterVersionsSectionsAndCountersAreSkippedOrKept)
{
	// A minor version that adds a section type and a longer header, and a
	// counters section with one more counter: an older reader reads on.
	Blob later(bytes.begin(), bytes.begin() + kCaptureFileHeaderBytes);
	// The header length goes from 64 to 72, and the eight filler bytes appended below make that
	// true. If the two disagreed, the first section would be looked for in the wrong place.
	put32(later, 12, kCaptureFileHeaderBytes + 8);
	later[10] = 1; // minor 1
	later.insert(later.end(), 8, 0xee);
	// A section of type 42 with five bytes of payload. It can only be passed by its length, and
	// the section after it then starts at an odd distance, 16 + 5 = 21 bytes further on.
	Blob unknown = cat({le(uint32_t(42)), le(kCaptureNoCpu), le(uint64_t(5)), Blob{1, 2, 3, 4, 5}});
	Blob more_counters = cat({le(uint32_t(CAPTURE_SECTION_COUNTERS)), le(uint32_t(1)), le(uint64_t(24)),
	                          le(uint64_t(1)), le(uint64_t(2)), le(uint64_t(3))});
	later.insert(later.end(), unknown.begin(), unknown.end());
	// The last 16 bytes are the end section, a header without payload. It is held back here so
	// that the extra counters come before it.
	later.insert(later.end(), bytes.begin() + kCaptureFileHeaderBytes, bytes.end() - kCaptureSectionHeaderBytes);
	later.insert(later.end(), more_counters.begin(), more_counters.end());
	later.insert(later.end(), bytes.end() - kCaptureSectionHeaderBytes, bytes.end());
	std::string why;
	auto r = CaptureFileReader::from_bytes(load_bytes(later), &why);
	ASSERT_TRUE(r) << why;
	EXPECT_EQ((*r)->info().format_minor, 1);
	ReadBack got = read_back(*r);
	EXPECT_TRUE(got.complete) << got.error;
	EXPECT_EQ(got.events.size(), events.size());
	EXPECT_EQ(got.counters[1], (std::vector<uint64_t>{1, 2, 3})) << "the last counters of a CPU win";
}

TEST(CaptureFileWriter, FailuresAreReportedAndNothingHalfCountedIsWritten)
{
	CaptureFileInfo info;
	info.cpus = 1;
	auto missing = CaptureFileWriter::create("/nonexistent-dir/f", info);
	ASSERT_FALSE(missing);
	EXPECT_EQ(missing.error(), -ENOENT);

	// A full device refuses the header already.
	int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
	// Where the device cannot be opened, this part is left out and the rest of the test still
	// runs.
	if (full >= 0) {
		auto w = CaptureFileWriter::adopt(full, info);
		ASSERT_FALSE(w);
		EXPECT_EQ(w.error(), -ENOSPC);
	}

	TempPath file;
	auto w = CaptureFileWriter::create(file.path, info);
	ASSERT_TRUE(w);
	Blob ev = event_frame(PPME_SYSCALL_X, {s64p(1)}, 1, 1);
	Blob cut(ev.begin(), ev.end() - 1); // the last event does not fit the bytes given
	// 36 whole bytes are followed by 35 of a 36-byte event. The first event is sound, yet the call
	// refuses both, so the counts below stay where the file header left them.
	EXPECT_EQ((*w)->write_events(0, cat({ev, cut})), -EINVAL);
	EXPECT_EQ((*w)->events_written(), 0u);
	EXPECT_EQ((*w)->bytes_written(), kCaptureFileHeaderBytes) << "a refused section is not written";
	// A refused call does not end the writer: the next good section is written, and the file reads
	// back complete with that one event.
	EXPECT_EQ((*w)->write_events(0, ev), 0);
	EXPECT_EQ((*w)->finish(), 0);
	EXPECT_EQ((*w)->finish(), -EBADF);
	std::string why;
	auto r = CaptureFileReader::open(file.path, &why);
	ASSERT_TRUE(r) << why;
	ReadBack got = read_back(*r);
	EXPECT_TRUE(got.complete);
	ASSERT_EQ(got.events.size(), 1u);

	auto none = CaptureFileReader::open("/nonexistent-dir/f", &why);
	ASSERT_FALSE(none);
	EXPECT_EQ(none.error(), -ENOENT);
	EXPECT_NE(why.find("/nonexistent-dir/f: ENOENT"), std::string::npos) << why;
}

} // namespace
