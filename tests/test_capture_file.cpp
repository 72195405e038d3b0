// Capture files: written and read back event for event, and fed cut and
// corrupted bytes, each of which gives its message and every whole event
// before the fault.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "consumer/capture.h"
#include "consumer/capture_file.h"
#include "ovrix/event_ids.h"
#include "tests/event_bytes.h"

namespace {

using namespace ovrix;
using namespace ovrix_test;

// Checks the capture file's reader and writer against each other and against bytes laid out by
// hand. CaptureFileTest builds an unchecked 1.0 file with Format10File, while BlockFileTest has
// the real writer make a file of checksummed blocks. Both keep the file's bytes, and the tests cut
// or patch copies of them and compare the events, the message and the faults that come back. In a
// checked file a patch must be followed by reseal when the test is after a check behind the
// checksum. Written keeps an event's CPU beside its bytes, as the event frame has no field for it.
struct Written {
	unsigned cpu;
	Blob bytes;
};

// A temporary file that is removed again.
struct TempPath {
	std::string path;
	// A constructor cannot use the ASSERT macros, which return from the function, so a failure
	// here is recorded and the test goes on.
	TempPath()
	{
		char name[] = "/tmp/ovrix-capture-XXXXXX";
		int fd = mkstemp(name);
		EXPECT_GE(fd, 0);
		::close(fd);
		path = name;
	}
	~TempPath() { ::unlink(path.c_str()); }
};

Blob read_file(const std::string& path)
{
	std::ifstream in(path, std::ios::binary);
	return Blob(std::istreambuf_iterator<char>(in), {});
}

std::vector<uint8_t> load_bytes(const Blob& b) { return std::vector<uint8_t>(b.begin(), b.end()); }

// Reads every event the file gives, and what stopped the reading.
struct ReadBack {
	std::vector<Written> events;
	std::string error;
	bool complete = false;
	std::map<unsigned, std::vector<uint64_t>> counters;
};

// Reads until next returns false, which happens at the end and also at a fault. The reader stays
// with the caller, who can ask it for more or call this again to read past the fault. The bytes
// are copied because ev is filled anew by each next.
ReadBack read_back(std::unique_ptr<CaptureFileReader>& r)
{
	ReadBack out;
	FileEvent ev;
	while (r->next(&ev))
		out.events.push_back({ev.cpu, Blob(ev.view.bytes(), ev.view.bytes() + ev.view.size())});
	// Asked after the loop, since the error and the completeness are known once the reading has
	// stopped.
	out.error = r->error();
	out.complete = r->complete();
	out.counters = r->counters();
	return out;
}

// A file of format 1.0, byte for byte as its writer wrote it: the header,
// one unchecked section per call, counters as u64s, the end.
struct Format10File {
	Blob bytes;
	explicit Format10File(const CaptureFileInfo& info)
	{
		// Zeros first, so the header bytes that no field below covers are zero.
		bytes.assign(kCaptureFileHeaderBytes, 0);
		std::memcpy(bytes.data(), kCaptureFileMagic, 8);
		std::memcpy(&bytes[8], "\x01\x00\x00\x00", 4); // 1.0
		put(12, le(kCaptureFileHeaderBytes));
		put(16, le(info.api_version));
		put(24, le(info.schema_version));
		put(32, le(info.start_ns));
		put(40, le(info.cpus));
	}
	// Overwrites bytes in place and does not grow the file, so the range must already exist, as
	// the header does.
	void put(size_t at, const Blob& b) { std::copy(b.begin(), b.end(), bytes.begin() + long(at)); }
	void section(uint32_t type, uint32_t cpu, const Blob& body)
	{
		// A section is a 16-byte header, of type, CPU and a 64-bit body length, followed by the
		// body. The length does not count the header.
		Blob s = cat({le(type), le(cpu), le(uint64_t(body.size())), body});
		bytes.insert(bytes.end(), s.begin(), s.end());
	}
	void counters(unsigned cpu, const ring_info& c)
	{
		Blob body;
		// The values carry no names; their place in ring_counter_fields is what tells them apart,
		// so the order must be that of the list.
		for (const RingCounterField& f : ring_counter_fields())
			body = cat({body, le(uint64_t(c.*(f.field)))});
		section(CAPTURE_SECTION_COUNTERS, cpu, body);
	}
	// The end has no body and belongs to no CPU, so it is just a section header. The \"no end\"
	// case below removes exactly that many bytes.
	void end() { section(CAPTURE_SECTION_END, kCaptureNoCpu, {}); }
};

void write_file(const std::string& path, const Blob& bytes)
{
	std::ofstream(path, std::ios::binary | std::ios::trunc)
		.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

class CaptureFileTest : public ::testing::Test {
protected:
	// Three sections of events over two CPUs, counters of both, the end, in
	// format 1.0.
	void SetUp() override
	{
		info.start_ns = 1'700'000'000'000'000'000ull;
		info.cpus = 2;
		Format10File f(info);
		std::vector<std::vector<Written>> sections = {
			{{0, event_frame(PPME_SYSCALL_X, {s64p(77)}, 1000, 77)},
			 {0, event_frame(PPME_CLOSE_X, {s64p(0), s64p(3)}, 1001, 77)}},
			{{1, event_frame(PPME_OPENAT_2_E, {s64p(-100), cstr("/etc/passwd"), u32p(1), u32p(0)}, 1002, 78)}},
			{{0, event_frame(PPME_WRITE_X, {s64p(2), text("hi")}, 1003, 77)}},
		};
		// A section belongs to one CPU, so its events are joined without separators, each one's
		// header giving its length. The same events go into the flat list that the tests compare
		// with.
		for (const auto& section : sections) {
			Blob bytes;
			for (const Written& e : section) {
				bytes.insert(bytes.end(), e.bytes.begin(), e.bytes.end());
				events.push_back(e);
			}
			f.section(CAPTURE_SECTION_EVENTS, section[0].cpu, bytes);
		}
		for (unsigned cpu = 0; cpu < 2; ++cpu) {
			ring_info counters{};
			// CPU 0 gets 10 and CPU 1 gets 11, so counters handed to the wrong CPU would be
			// noticed.
			counters.events_seen = 10 + cpu;
			counters.drops_buffer = 3;
			counters.context_switches = 99;
			f.counters(cpu, counters);
		}
		f.end();
		bytes = f.bytes;
		// The file and the bytes member hold the same content: some tests open the path, others
		// change a copy in memory.
		write_file(file.path, bytes);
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
	EXPECT_EQ((*r)->info().format_minor, 0);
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
		const auto& c = got.counters[cpu];
		// One value per known counter; the three looked at next pin down the first, second and
		// last places of the list.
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
		// The sound file is read once to learn where each event ends. The message pointer may be
		// null.
		auto r = CaptureFileReader::from_bytes(load_bytes(bytes), nullptr);
		ASSERT_TRUE(r);
		FileEvent ev;
		while ((*r)->next(&ev))
			ends.push_back(ev.offset + ev.view.size());
	}
	// Tries each length short of the full one; the full file is left out because it would be
	// complete.
	for (size_t cut = 0; cut < bytes.size(); ++cut) {
		Blob part(bytes.begin(), bytes.begin() + cut);
		std::string why;
		auto r = CaptureFileReader::from_bytes(load_bytes(part), &why);
		// Without the whole 64-byte header there is nothing to read from, so the open itself
		// fails.
		if (cut < kCaptureFileHeaderBytes) {
			ASSERT_FALSE(r) << "cut at " << cut;
			EXPECT_EQ(r.error(), -EINVAL);
			EXPECT_NE(why.find("not a capture file"), std::string::npos) << why;
			continue;
		}
		ASSERT_TRUE(r) << "cut at " << cut << ": " << why;
		ReadBack got = read_back(*r);
		size_t whole = 0;
		// The ends ascend, so this counts the events that fit before the cut. The first event
		// starts at 80 and is 36 bytes long: a cut at 115 keeps none, a cut at 116 keeps one.
		while (whole < ends.size() && ends[whole] <= cut)
			++whole;
		ASSERT_EQ(got.events.size(), whole) << "cut at " << cut << ": " << got.error;
		for (size_t i = 0; i < whole; ++i)
			EXPECT_EQ(got.events[i].bytes, events[i].bytes) << "cut at " << cut;
		EXPECT_FALSE(got.complete);
		// Which of the two messages comes depends on whether the cut falls inside a section or
		// leaves whole sections with no end after them.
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

// Stores in the host's byte order, which has to be the file's for the patched field to mean v.
// memcpy is used since the offset need not be aligned.
void put32(Blob& b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }
void put64(Blob& b, size_t at, uint64_t v) { std::memcpy(&b[at], &v, 8); }

TEST_F(CaptureFileTest, CorruptBytesGiveTheirMessageAndNoCrash)
{
	const size_t first = kCaptureFileHeaderBytes; // the first section's header
	const size_t first_event = first + kCaptureSectionHeaderBytes;
	// The offsets patched here: in a section's header the CPU is at +4 and the body length at +8,
	// and in an event the length is at +16. The header takes 64 bytes and the section header 16,
	// so the first event is at 80 and the second, 36 bytes on, at 116.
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
		// Each case starts from a fresh copy, so changes do not add up.
		Blob bad = bytes;
		c.change(bad);
		std::string why;
		auto r = CaptureFileReader::from_bytes(load_bytes(bad), &why);
		// A case sets one of the two messages and leaves the other null; the one that is set
		// decides whether the open or the reading must fail.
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

TEST_F(CaptureFileTest, AFileWrittenByTheFormat10WriterStillReads)
{
	// tests/data/capture-format-1.0.ovrixcap was written by the writer of
	// format 1.0: four events in three sections, then both CPUs' counters.
	std::string why;
	// These bytes come from a stored file and not from Format10File, so a mistake shared by that
	// helper and the reader would not hide here.
	auto r = CaptureFileReader::open(OVRIX_SOURCE_DIR "/tests/data/capture-format-1.0.ovrixcap", &why);
	ASSERT_TRUE(r) << why;
	EXPECT_EQ((*r)->info().format_minor, 0);
	EXPECT_EQ((*r)->info().cpus, 2u);
	EXPECT_EQ((*r)->info().start_ns, 1'700'000'000'000'000'000ull);
	ReadBack got = read_back(*r);
	EXPECT_TRUE(got.complete) << got.error;
	EXPECT_EQ(got.error, "");
	std::vector<std::pair<unsigned, uint16_t>> seen;
	for (const Written& e : got.events) {
		EventView v;
		// Each event is parsed again from its copied bytes, to get its type for the comparison.
		ASSERT_TRUE(v.parse(e.bytes.data(), uint32_t(e.bytes.size())));
		seen.push_back({e.cpu, v.type()});
	}
	EXPECT_EQ(seen, (std::vector<std::pair<unsigned, uint16_t>>{
				{0, PPME_SYSCALL_X}, {0, PPME_CLOSE_X}, {1, PPME_OPENAT_2_E}, {0, PPME_WRITE_X}}));
	ASSERT_EQ(got.counters.size(), 2u);
	EXPECT_EQ(got.counters[0].front(), 3u);
	EXPECT_EQ(got.counters[1][1], 1u) << "cpu1's drops_buffer";
	EXPECT_FALSE((*r)->stream()) << "format 1.0 does not say what its stream is";
}

// --- format 1.1: blocks ---------------------------------------------------------------

struct SectionAt {
	uint64_t at;
	uint32_t type;
	uint32_t cpu;
	uint64_t body;
	// The offset just past the body, where the next section's header begins.
	uint64_t end() const { return at + kCaptureSectionHeaderBytes + body; }
};

uint32_t get32(const Blob& b, size_t at) { return capture_load<uint32_t>(&b[at]); }
uint64_t get64(const Blob& b, size_t at) { return capture_load<uint64_t>(&b[at]); }

// The sections of a sound file, in order.
std::vector<SectionAt> sections_of(const Blob& b)
{
	std::vector<SectionAt> out;
	// Starts at the header length stored at offset 12, so a longer header is stepped over as well.
	// The lengths are taken as they stand, which is why the bytes must be those of a sound file.
	for (uint64_t at = get32(b, 12); at + kCaptureSectionHeaderBytes <= b.size();) {
		SectionAt s{at, get32(b, at), get32(b, at + 4), get64(b, at + 8)};
		out.push_back(s);
		at = s.end();
	}
	return out;
}

// A checked section's checksum made right again after a change.
void reseal(Blob& b, const SectionAt& s)
{
	// A checked body opens with its 8-byte checksum at +16. The sum covers the 16-byte section
	// header and the body from +24 on, leaving itself out. Offset and length come from s, so s
	// must still describe the section as it now lies in b.
	std::span<const uint8_t> rest[] = {std::span<const uint8_t>(b).subspan(s.at + 24, s.body - 8)};
	put64(b, s.at + 16, capture_section_checksum(std::span<const uint8_t>(b).subspan(s.at, 16), rest));
}

void reseal_header(Blob& b)
{
	// The range is taken from the header length now in the bytes, so a test that lengthens the
	// header has to store the new length and add the bytes before calling this.
	put64(b, kCaptureHeaderChecksumAt, capture_header_checksum(std::span<const uint8_t>(b).subspan(0, get32(b, 12))));
}

// Its layout is fixed and the tests index into it: the stream section, three blocks from the first
// flush, two from the second, three counters sections and the end, ten in all.
class BlockFileTest : public ::testing::Test {
protected:
	// Two flushes of three CPUs' events, interleaved in time, then the
	// counters and the end; a process-tree stream.
	void SetUp() override
	{
		info.cpus = 3;
		CaptureStream stream{CAPTURE_STREAM_PROCESS_TREE, "the process tree of 40"};
		auto w = CaptureFileWriter::create(file.path, info, stream);
		ASSERT_TRUE(w) << error_text(w.error());
		const std::vector<std::vector<std::pair<unsigned, uint64_t>>> flushes = {
			{{0, 10}, {1, 11}, {2, 12}, {0, 13}, {1, 14}, {2, 15}, {0, 16}},
			{{1, 20}, {0, 21}},
		};
		for (const auto& flush : flushes) {
			for (const auto& [cpu, ts] : flush) {
				// The timestamp is also stored as the first parameter, so no two events have the
				// same bytes and one can be found again by its content.
				Blob ev = event_frame(PPME_WRITE_X, {s64p(int64_t(ts)), text("x"), s64p(1), u32p(1)}, ts,
				                      int64_t(100 + cpu));
				ASSERT_EQ((*w)->write_events(cpu, ev), 0);
				events.push_back({cpu, ev});
			}
			// Each flush writes one block for each CPU that has events waiting: three here the
			// first time, two the second.
			ASSERT_EQ((*w)->flush(), 0);
		}
		for (unsigned cpu = 0; cpu < 3; ++cpu) {
			ring_info c{};
			c.events_seen = 10;
			c.drops_buffer = 1;
			// 9 is the number read from the ring, given by the caller; the number of events held
			// in the file is counted by the writer.
			ASSERT_EQ((*w)->write_counters(cpu, c, 9), 0);
		}
		EXPECT_EQ((*w)->events_written(), events.size());
		ASSERT_EQ((*w)->finish(), 0);
		// Asked after finish, because the counters and the end go out in that last write.
		write_calls = (*w)->write_calls();
		bytes = read_file(file.path);
		EXPECT_EQ(bytes.size(), (*w)->bytes_written());
	}

	std::unique_ptr<CaptureFileReader> reader(const Blob& b, std::string* why = nullptr)
	{
		auto r = CaptureFileReader::from_bytes(load_bytes(b), why);
		// A refused open becomes a null pointer, with the reason in why if the caller passed one.
		return r ? std::move(*r) : nullptr;
	}

	// Reads on past faults to the end.
	static ReadBack read_all(std::unique_ptr<CaptureFileReader>& r)
	{
		ReadBack out;
		// next also returns false at a fault that can be read past, so the loop goes on until the
		// reader says it is done. Events add up over the rounds, while the error, completeness and
		// counters are taken once at the end.
		while (!r->done()) {
			ReadBack part = read_back(r);
			out.events.insert(out.events.end(), part.events.begin(), part.events.end());
		}
		out.error = r->error();
		out.complete = r->complete();
		out.counters = r->counters();
		return out;
	}

	// The events of the block sections that lie whole in b[0, cut).
	std::vector<Blob> events_of_blocks_before(uint64_t cut) const
	{
		std::vector<Blob> out;
		for (const SectionAt& s : sections_of(bytes)) {
			// A block is checked as a whole, so one that the cut goes through counts for nothing,
			// even if some of its events lie before the cut.
			if (s.type != CAPTURE_SECTION_BLOCK || s.end() > cut)
				continue;
			// Events start at +32, after the 16-byte section header and the block's 16 bytes of
			// fields. Each event's length includes its own header, so adding it leads to the next
			// one.
			for (uint64_t at = s.at + 32; at < s.end();) {
				uint32_t len = get32(bytes, at + 16);
				out.push_back(Blob(bytes.begin() + long(at), bytes.begin() + long(at + len)));
				at += len;
			}
		}
		return out;
	}

	TempPath file;
	CaptureFileInfo info;
	std::vector<Written> events; // in the order of their timestamps
	Blob bytes;
	uint64_t write_calls = 0;
};

TEST_F(BlockFileTest, EventsComeBackMergedByTimeWithTheirCpusCountersAndStream)
{
	// The header and stream, each of the two flushes, and the counters with
	// the end: one write each, not one per event or per CPU.
	EXPECT_EQ(write_calls, 4u);
	std::vector<uint32_t> types;
	for (const SectionAt& s : sections_of(bytes))
		types.push_back(s.type);
	// The five 4s are the blocks and the three 5s the counters, one for each CPU.
	EXPECT_EQ(types, (std::vector<uint32_t>{CAPTURE_SECTION_STREAM, 4, 4, 4, 4, 4, 5, 5, 5, CAPTURE_SECTION_END}));

	std::string why;
	auto r = CaptureFileReader::open(file.path, &why);
	ASSERT_TRUE(r) << why;
	EXPECT_EQ((*r)->info().format_minor, kCaptureFormatMinor);
	ReadBack got = read_back(*r);
	EXPECT_TRUE(got.complete);
	EXPECT_EQ(got.error, "");
	ASSERT_EQ(got.events.size(), events.size());
	// In the file the events lie block by block, with CPU 0's 10, 13 and 16 together. Getting them
	// back as 10, 11, 12 and so on shows that the reader merges the blocks by timestamp.
	for (size_t i = 0; i < events.size(); ++i) {
		EXPECT_EQ(got.events[i].cpu, events[i].cpu) << "event " << i;
		EXPECT_EQ(got.events[i].bytes, events[i].bytes) << "event " << i;
	}
	ASSERT_TRUE((*r)->stream());
	EXPECT_EQ((*r)->stream()->flags, uint32_t(CAPTURE_STREAM_PROCESS_TREE));
	EXPECT_EQ((*r)->stream()->description, "the process tree of 40");
	ASSERT_EQ((*r)->ring_counts().size(), 3u);
	// CPU 0 wrote events at 10, 13, 16 and 21, so four are held out of the nine said to be read.
	EXPECT_EQ((*r)->ring_counts().at(0).events_read, 9u);
	EXPECT_EQ((*r)->ring_counts().at(0).events_held, 4u);
	EXPECT_EQ((*r)->ring_counts().at(2).events_held, 2u);
	EXPECT_EQ(got.counters[1].front(), 10u);
	EXPECT_EQ(got.counters[1][1], 1u);
}

TEST_F(BlockFileTest, ACutAnywhereGivesTheWholeBlocksBeforeItAndSaysWhy)
{
	// Starts at the header's full length, as a shorter file does not open at all.
	for (size_t cut = kCaptureFileHeaderBytes; cut < bytes.size(); ++cut) {
		Blob part(bytes.begin(), bytes.begin() + long(cut));
		std::string why;
		auto r = reader(part, &why);
		ASSERT_TRUE(r) << "cut at " << cut << ": " << why;
		ReadBack got = read_all(r);
		std::vector<Blob> whole = events_of_blocks_before(cut);
		ASSERT_EQ(got.events.size(), whole.size()) << "cut at " << cut << ": " << got.error;
		for (size_t i = 0; i < got.events.size(); ++i) {
			// The helper lists events block by block and the reader gives them by time, so each is
			// looked up and not compared by position.
			EXPECT_NE(std::find(whole.begin(), whole.end(), got.events[i].bytes), whole.end()) << "cut at " << cut;
			if (i) {
				// The timestamp is the first 8 bytes of an event. Events of the blocks that remain
				// must still come out in time order.
				EXPECT_LE(get64(got.events[i - 1].bytes, 0), get64(got.events[i].bytes, 0)) << "cut at " << cut;
			}
		}
		EXPECT_FALSE(got.complete);
		bool said = got.error.find("truncated") == 0 || got.error.find("no end section") == 0;
		EXPECT_TRUE(said) << "cut at " << cut << ": " << got.error;
		// However the file was cut, it counts as one fault, and as a cut, not as corruption.
		ASSERT_EQ(r->faults().size(), 1u) << got.error;
		EXPECT_EQ(r->faults()[0].kind, CaptureFault::cut);
	}
}

TEST_F(BlockFileTest, RandomBytesInABlockAreCorruptionAtItsOffsetAndNothingOfItGoesOut)
{
	// A fixed seed makes each run test the same bytes, so a failure can be repeated. The unsigned
	// arithmetic wraps, which is defined.
	uint32_t seed = 12345;
	auto rnd = [&] { return seed = seed * 1103515245u + 12345u; };
	for (const SectionAt& s : sections_of(bytes)) {
		if (s.type != CAPTURE_SECTION_BLOCK)
			continue;
		for (int round = 0; round < 8; ++round) {
			Blob bad = bytes;
			// 8 random bytes inside the body, after its checksum.
			size_t at = s.at + 24 + rnd() % (s.body - 8 - 7);
			// The offset chosen is at most 8 below the block's end, so all eight bytes stay inside
			// this block and its neighbours are untouched.
			for (size_t k = 0; k < 8; ++k)
				bad[at + k] = uint8_t(rnd());
			// The random bytes may happen to equal the old ones; then nothing is corrupt and there
			// is nothing to expect.
			if (bad == bytes)
				continue;
			auto r = reader(bad);
			ASSERT_TRUE(r);
			ReadBack got = read_all(r);
			const std::string where = "corrupt block at offset " + std::to_string(s.at) + " (";
			// A position of 0 means that the message begins with this text, so the fault is placed
			// at the block's header and not at the changed byte.
			EXPECT_EQ(got.error.find(where), 0u) << got.error;
			EXPECT_NE(got.error.find("checksum does not match"), std::string::npos) << got.error;
			ASSERT_EQ(r->faults().size(), 1u) << got.error;
			EXPECT_EQ(r->faults()[0].kind, CaptureFault::corrupt);
			EXPECT_EQ(r->faults()[0].offset, s.at);
			// Every other block's events, none of this one's.
			EXPECT_EQ(got.events.size(), events.size() - (get32(bytes, s.at + 24))) << got.error;
			// Compares with the events as they were in the sound file, walking the block by each
			// event's length.
			for (const Written& e : got.events) {
				bool inside = false;
				for (uint64_t p = s.at + 32; p < s.end(); p += get32(bytes, p + 16))
					inside |= Blob(bytes.begin() + long(p), bytes.begin() + long(p + get32(bytes, p + 16))) ==
					          e.bytes;
				EXPECT_FALSE(inside) << "an event of the corrupt block went out";
			}
			EXPECT_TRUE(got.complete) << "the reading goes on past it to the end";
		}
	}
}

TEST_F(BlockFileTest, HostileHeadersAndSectionsAreRefusedWithTheirMessage)
{
	// Taken from the sound bytes. The lambdas capture these positions by value and patch copies in
	// which the sections lie at the same offsets.
	const std::vector<SectionAt> sections = sections_of(bytes);
	const SectionAt stream = sections[0];
	const SectionAt block = sections[1];
	// Index 6 follows the stream section and the five blocks, so this is CPU 0's counters.
	const SectionAt counters = sections[6];
	struct Hostile {
		const char* name;
		std::function<void(Blob&)> change;
		const char* open_error; // the open fails with this, or
		const char* read_error; // the reading stops with it
	};
	const Hostile cases[] = {
		{"a CPU count past any machine",
		 [](Blob& b) {
			 put32(b, 40, 0xffffffff);
			 // The checksum is made right again so that the CPU count is what gets refused;
			 // otherwise the changed header would fail on its checksum.
			 reseal_header(b);
		 },
		 "a capture of 4294967295 CPUs, more than the 8192 this reader takes", nullptr},
		{"a header length past any version",
		 [](Blob& b) {
			 put32(b, 12, 5000);
			 // Makes the file long enough for a 5000-byte header, so the refusal is for the limit
			 // and not because the header is cut short.
			 b.resize(b.size() + 8192);
		 },
		 "header length 5000, more than the 4096", nullptr},
		{"a later major version", [](Blob& b) { b[8] = 2; }, "format 2.2, this reader reads format 1.x", nullptr},
		{"a header changed after its checksum", [](Blob& b) { b[33] ^= 1; }, "header's checksum does not match",
		 nullptr},
		{"a block longer than a block may be", [=](Blob& b) { put64(b, block.at + 8, uint64_t(1) << 40); }, nullptr,
		 "1099511627776 bytes, more than the 67108864 a block may hold"},
		{"a block shorter than its fields", [=](Blob& b) { put64(b, block.at + 8, 8); }, nullptr,
		 "8 bytes, less than its 16 bytes of fields"},
		{"a block of a CPU the capture has not",
		 [=](Blob& b) {
			 // Resealed, so the block passes its checksum and the CPU is the one thing wrong with
			 // it. The cases that spoil a length need no resealing, since a bad length is refused
			 // before any checksum is looked at.
			 put32(b, block.at + 4, 7);
			 reseal(b, block);
		 },
		 nullptr, "CPU 7 of a capture of 3 CPUs; its events are left out"},
		{"a block whose count is wrong",
		 [=](Blob& b) {
			 // The count of events is at +24. This is CPU 0's block of the first flush, which
			 // holds three.
			 put32(b, block.at + 24, 2);
			 reseal(b, block);
		 },
		 nullptr, "3 events where its fields say 2"},
		{"a block whose event is longer than the block",
		 [=](Blob& b) {
			 // +32 is the block's first event and +16 in it the length, so the event claims 5000
			 // bytes of a much smaller block.
			 put32(b, block.at + 32 + 16, 5000);
			 reseal(b, block);
		 },
		 nullptr, "the event at offset"},
		{"counters longer than they may be", [=](Blob& b) { put64(b, counters.at + 8, uint64_t(1) << 20); }, nullptr,
		 "1048576 bytes, more than the 4096 it may hold"},
		{"counters changed after their checksum", [=](Blob& b) { b[counters.at + 40] ^= 1; }, nullptr,
		 "corrupt counters section at offset"},
		{"a stream section changed after its checksum", [=](Blob& b) { b[stream.at + 30] ^= 1; }, nullptr,
		 "corrupt stream section at offset 64: its checksum does not match"},
		{"a section of type 0", [=](Blob& b) { put32(b, block.at, 0); }, nullptr, "type 0"},
		{"an unknown section past any length",
		 [=](Blob& b) {
			 // An unknown type would be skipped by its length, as the next test shows; with 2^62
			 // bytes that length is itself refused.
			 put32(b, block.at, 99);
			 put64(b, block.at + 8, uint64_t(1) << 62);
		 },
		 nullptr, "type 99 of 4611686018427387904 bytes, more than the 67108864 any section holds"},
		{"an unchecked events section in a checked file", [=](Blob& b) { put32(b, block.at, 1); }, nullptr,
		 "an unchecked events section in a file of format 1.2"},
	};
	for (const Hostile& c : cases) {
		Blob bad = bytes;
		c.change(bad);
		std::string why;
		auto r = reader(bad, &why);
		if (c.open_error) {
			ASSERT_FALSE(r) << c.name;
			EXPECT_NE(why.find(c.open_error), std::string::npos) << c.name << ": " << why;
			continue;
		}
		ASSERT_TRUE(r) << c.name << ": " << why;
		// Reads on past the faults, since the message and the list of faults must still be there
		// at the end.
		ReadBack got = read_all(r);
		EXPECT_NE(got.error.find(c.read_error), std::string::npos) << c.name << ": " << got.error;
		ASSERT_FALSE(r->faults().empty()) << c.name;
		EXPECT_EQ(r->faults()[0].kind, CaptureFault::corrupt) << c.name;
	}
}

TEST_F(BlockFileTest, ALaterMinorsHeaderFieldsSectionsAndCountersAreSkippedOrKept)
{
	// Minor 2 with 8 more header bytes, a section type of its own and one
	// more counter: this reader reads on.
	const std::vector<SectionAt> sections = sections_of(bytes);
	Blob later(bytes.begin(), bytes.begin() + kCaptureFileHeaderBytes);
	// 64 + 8 = 72: the reader has to find the first section by this length and not by the size it
	// knows.
	put32(later, 12, kCaptureFileHeaderBytes + 8);
	later[10] = 2;
	later.insert(later.end(), 8, 0xee);
	// Comes after the length and the eight extra bytes are in place, as both fall under the
	// checksum.
	reseal_header(later);
	// Type 42 with five bytes of body and no checksum: the length in its header is all the reader
	// needs to step over it.
	Blob unknown = cat({le(uint32_t(42)), le(kCaptureNoCpu), le(uint64_t(5)), Blob{1, 2, 3, 4, 5}});
	// The unknown section goes right after the header, followed by the old sections except the
	// end, which must stay last.
	later = cat({later, unknown, Blob(bytes.begin() + kCaptureFileHeaderBytes, bytes.begin() + long(sections.back().at))});
	// The body is 48 bytes: 8 of checksum, 16 for the events read (5) and held (2), and 24 for
	// three counters.
	Blob more = cat({le(uint32_t(CAPTURE_SECTION_RING_COUNTERS)), le(uint32_t(1)), le(uint64_t(8 + 16 + 24)),
	                 le(uint64_t(0)), le(uint64_t(5)), le(uint64_t(2)), le(uint64_t(1)), le(uint64_t(2)),
	                 le(uint64_t(3))});
	// The section sits at offset 0 of its own bytes here. The checksum covers the section's
	// content and not its place in the file, so it can be sealed before it is joined to the rest.
	reseal(more, {0, 5, 1, 8 + 16 + 24});
	later = cat({later, more, Blob(bytes.begin() + long(sections.back().at), bytes.end())});
	std::string why;
	auto r = reader(later, &why);
	ASSERT_TRUE(r) << why;
	EXPECT_EQ(r->info().format_minor, 2);
	ReadBack got = read_back(r);
	EXPECT_TRUE(got.complete) << got.error;
	EXPECT_EQ(got.events.size(), events.size());
	// This section comes after CPU 1's counters from the fixture and replaces them, with as many
	// values as it holds, here three.
	EXPECT_EQ(got.counters[1], (std::vector<uint64_t>{1, 2, 3})) << "the last counters of a CPU win";
	EXPECT_EQ(r->ring_counts().at(1).events_read, 5u);
}

TEST(CaptureFileCrash, AWriterKilledMidCaptureLeavesAFileThatReadsToItsLastFlush)
{
	TempPath file;
	CaptureFileInfo info;
	info.cpus = 1;
	const Blob ev = event_frame(PPME_CLOSE_X, {s64p(0), s64p(3)}, 5, 1);
	pid_t child = fork();
	ASSERT_GE(child, 0);
	if (child == 0) {
		auto w = CaptureFileWriter::create(file.path, info);
		for (int i = 0; i < 3; ++i)
			(void)(*w)->write_events(0, ev);
		(void)(*w)->flush();
		(void)(*w)->write_events(0, ev); // buffered only when the process dies
		// _exit runs no destructors: the writer cannot save the fourth event, and the child's copy
		// of file does not remove the path that the parent is about to read.
		_exit(0);
	}
	int status = 0;
	// Waits for the child's end before opening, so that the file no longer changes.
	ASSERT_EQ(waitpid(child, &status, 0), child);
	ASSERT_TRUE(WIFEXITED(status));
	std::string why;
	auto r = CaptureFileReader::open(file.path, &why);
	ASSERT_TRUE(r) << why;
	ReadBack got = read_back(*r);
	EXPECT_EQ(got.events.size(), 3u);
	// Losing the buffered event leaves no torn section behind: the file stops at a whole block and
	// merely lacks its end.
	EXPECT_EQ(got.error.find("no end section: the file ends after"), 0u) << got.error;
	EXPECT_NE(got.error.find("(3 events read)"), std::string::npos) << got.error;
}

TEST(CaptureFileStreams, APipeIsReadAsAStreamAndDevZeroIsRefusedAtOnce)
{
	std::string why;
	// This device never ends, so the open has to decide from the first bytes and not try to read
	// the whole input.
	auto zero = CaptureFileReader::open("/dev/zero", &why);
	ASSERT_FALSE(zero);
	EXPECT_EQ(zero.error(), -EINVAL);
	EXPECT_EQ(why, "/dev/zero: not a capture file: no OVRIXCAP magic at its start");

	// 40 MiB of events through a pipe: far more than any buffer of the
	// reader, read as they arrive.
	int fds[2];
	ASSERT_EQ(pipe(fds), 0);
	const Blob ev = event_frame(PPME_WRITE_X, {s64p(4000), Blob(4000, 'x'), s64p(1), u32p(4000)}, 7, 1);
	// Somewhat more than ten thousand events of a little over 4000 bytes each.
	const size_t n = (40u << 20) / ev.size();
	// The writer needs its own thread: a pipe holds far less than 40 MiB, so its writes block
	// until the reader takes data out, and one thread doing both would hang.
	std::thread writer([&] {
		CaptureFileInfo info;
		info.cpus = 2;
		auto w = CaptureFileWriter::adopt(fds[1], info);
		if (!w)
			return;
		for (size_t i = 0; i < n; ++i)
			(void)(*w)->write_events(unsigned(i % 2), ev);
		(void)(*w)->finish();
	});
	// Opening the path under /dev/fd gives the reader a descriptor of its own for the pipe, so the
	// test can close its read end right after.
	auto r = CaptureFileReader::open("/dev/fd/" + std::to_string(fds[0]), &why);
	::close(fds[0]);
	ASSERT_TRUE(r) << why;
	size_t got = 0;
	FileEvent e;
	while ((*r)->next(&e))
		got += e.view.size() == ev.size();
	// Joined after the reading is done; before it, the writer could still be blocked on a full
	// pipe.
	writer.join();
	EXPECT_EQ(got, n);
	EXPECT_TRUE((*r)->complete()) << (*r)->error();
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
	// Skipped where the device does not exist. Writes to it fail with ENOSPC, and adopt writes the
	// header, so the failure shows before any event is given.
	if (full >= 0) {
		auto w = CaptureFileWriter::adopt(full, info);
		ASSERT_FALSE(w);
		EXPECT_EQ(w.error(), -ENOSPC);
	}

	TempPath file;
	auto w = CaptureFileWriter::create(file.path, info);
	ASSERT_TRUE(w);
	// The header is already written at this point, so the size is compared with this and not with
	// zero.
	const uint64_t start = (*w)->bytes_written();
	Blob ev = event_frame(PPME_SYSCALL_X, {s64p(1)}, 1, 1);
	Blob cut(ev.begin(), ev.end() - 1); // the last event does not fit the bytes given
	// The first event is whole and the second lacks its last byte. The call is refused as a unit,
	// so the good one is not taken either and the count stays 0.
	EXPECT_EQ((*w)->write_events(0, cat({ev, cut})), -EINVAL);
	EXPECT_EQ((*w)->write_events(1, ev), -EINVAL) << "a CPU the capture has not";
	EXPECT_EQ((*w)->events_written(), 0u);
	EXPECT_EQ((*w)->flush(), 0);
	EXPECT_EQ((*w)->bytes_written(), start) << "a refused section is not written";
	EXPECT_EQ((*w)->write_events(0, ev), 0);
	EXPECT_EQ((*w)->finish(), 0);
	// The first finish ended the file, so a second one is an error and adds nothing to it.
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

	// A write that fails later is kept, and the events it held are counted.
	if ((full = ::open("/dev/full", O_WRONLY | O_CLOEXEC)) >= 0) {
		// The header has to be written for adopt to succeed, so the writer starts on a pipe, whose
		// buffer takes those few bytes with nobody reading. The full device is put in its place
		// afterwards.
		int fds[2];
		ASSERT_EQ(pipe(fds), 0);
		auto p = CaptureFileWriter::adopt(fds[1], info);
		ASSERT_TRUE(p);
		ASSERT_EQ(dup2(full, fds[1]), fds[1]); // the descriptor now leads to a full device
		::close(full);
		::close(fds[0]);
		// Succeeds because the events are merely buffered; the device's error comes with the
		// flush, and both events are then counted as lost.
		EXPECT_EQ((*p)->write_events(0, cat({ev, ev})), 0);
		EXPECT_EQ((*p)->flush(), -ENOSPC);
		EXPECT_EQ((*p)->events_lost(), 2u);
		// The first error is remembered, so later events are refused with it and a caller who
		// missed the failed flush still learns of it.
		EXPECT_EQ((*p)->write_events(0, ev), -ENOSPC);
	}
}

} // namespace
