// ovrix read: a capture file printed as dump prints events, filtered,
// summed up, and a cut file printed up to its fault with a message.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>

#include "consumer/capture_file.h"
#include "consumer/format.h"
#include "ovrix/event_ids.h"
#include "tests/event_bytes.h"
#include "tools/read.h"
#include "tools/ring_status.h"

namespace {

using namespace ovrix;
using namespace ovrix::tools;
using namespace ovrix_test;

// A capture file of three events on two CPUs, rebuilt for each test: a write of "hi" that returns
// 2, a close, and a write that fails with -9. The same frames stay in `events`, so lines() can
// format the expected output from memory while run() prints what came through the file.
class ReadCommandTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		char name[] = "/tmp/ovrix-read-XXXXXX";
		int fd = mkstemp(name);
		// mkstemp is used for its unique name; the descriptor is closed because the writer is
		// given the path.
		ASSERT_GE(fd, 0);
		::close(fd);
		path = name;
		CaptureFileInfo info;
		info.cpus = 2;
		auto w = CaptureFileWriter::create(path, info);
		ASSERT_TRUE(w);
		events = {
			{0, event_frame(PPME_WRITE_X, {s64p(2), text("hi")}, 1000, 77)},
			{1, event_frame(PPME_CLOSE_X, {s64p(0)}, 1001, 78)},
			{0, event_frame(PPME_WRITE_X, {s64p(-9), text("")}, 1002, 77)},
		};
		// One flush per event: a cut in the last leaves the two before it.
		for (const auto& [cpu, bytes] : events) {
			ASSERT_EQ((*w)->write_events(cpu, bytes), 0);
			ASSERT_EQ((*w)->flush(), 0);
		}
		ring_info c{};
		// The counters balance: 2 events read plus 3 dropped make the 5 seen. CPU 1 gets no
		// counters, so the output has a counter line for cpu0 alone.
		c.events_seen = 5;
		c.drops_buffer = 3;
		ASSERT_EQ((*w)->write_counters(0, c, 2), 0);
		ASSERT_EQ((*w)->finish(), 0);
	}
	void TearDown() override { ::unlink(path.c_str()); }

	// The lines a stream of the events `which` gives, in that order.
	std::string lines(std::initializer_list<size_t> which, bool json)
	{
		EventPrinter printer;
		std::string out;
		for (size_t i : which) {
			EventView v;
			EXPECT_TRUE(v.parse(events[i].second.data(), uint32_t(events[i].second.size())));
			DecodedEvent d = decode_event(v);
			if (json)
				printer.append_json(out, events[i].first, d);
			else
				printer.append_text(out, events[i].first, d);
		}
		return out;
	}

	// The counters the file holds for CPU 0, as a JSON line.
	std::string counters_json(uint64_t events_read)
	{
		RingStatus s;
		s.cpu = 0;
		s.events_read = events_read;
		s.counters.events_seen = 5;
		s.counters.drops_buffer = 3;
		return ring_status_json(s) + "\n";
	}

	int run(ReadOptions o, std::string* out, std::string* err)
	{
		// An empty path stands for the fixture's file; a test that sets one reads that file
		// instead.
		o.path = o.path.empty() ? path : o.path;
		std::ostringstream so, se;
		int status = run_read(o, so, se);
		*out = so.str();
		*err = se.str();
		return status;
	}

	std::string path;
	// CPU and frame of each event in the order written; lines() takes indexes into this.
	std::vector<std::pair<unsigned, Blob>> events;
};

TEST_F(ReadCommandTest, PrintsEveryEventAsDumpDoesThenTheCounters)
{
	std::string out, err;
	ASSERT_EQ(run({}, &out, &err), 0) << err;
	std::string expected = lines({0, 1, 2}, false);
	ASSERT_EQ(out.substr(0, expected.size()), expected);
	// The search starts behind the events, so the counters must follow them.
	EXPECT_NE(out.find("cpu0: events_read=2 events_seen=5 drops_buffer=3", expected.size()), std::string::npos)
		<< out;
	EXPECT_EQ(err, "");

	ReadOptions json;
	json.json = true;
	ASSERT_EQ(run(json, &out, &err), 0) << err;
	// Exact equality also shows that CPU 1, which has no counters, gets no line.
	EXPECT_EQ(out, lines({0, 1, 2}, true) + counters_json(2));
}

TEST_F(ReadCommandTest, FiltersAndStatsCountWhatIsKept)
{
	std::string out, err;
	ReadOptions o;
	o.json = true;
	o.filters = {"event=write", "res"};
	EXPECT_EQ(run(o, &out, &err), 1);
	EXPECT_NE(err.find("filter 'res': no operator"), std::string::npos) << err;

	// Both filters must hold: event=write keeps the events 0 and 2, and res!=2 then removes event
	// 0, whose result is 2.
	o.filters = {"event=write", "res!=2"};
	ASSERT_EQ(run(o, &out, &err), 0) << err;
	// Filters narrow the events but not the counters: events_read stays 2 although one event is
	// printed.
	EXPECT_EQ(out, lines({2}, true) + counters_json(2));

	ReadOptions stats;
	stats.stats = true;
	stats.filters = {"event=write"};
	ASSERT_EQ(run(stats, &out, &err), 0) << err;
	EXPECT_NE(out.find("2 events kept of 3 on 2 CPUs\n"), std::string::npos) << out;
	EXPECT_NE(out.find("  write exit: 2\n"), std::string::npos) << out;
	EXPECT_NE(out.find("  cpu0: 2\n"), std::string::npos) << out;
	// The two searches agree when the text occurs once and also when it is absent, as both then
	// give npos; a second cpu1 line would make them differ.
	EXPECT_EQ(out.find("  cpu1: "), out.rfind("  cpu1: ")) << "cpu1 kept nothing and has no counters: " << out;
	EXPECT_NE(out.find("  cpu0: drops_buffer=3 of 5 seen\n"), std::string::npos) << out;
}

TEST_F(ReadCommandTest, ACutFileGivesItsWholeEventsThenTheMessageAndStatus2)
{
	std::ifstream in(path, std::ios::binary);
	Blob bytes((std::istreambuf_iterator<char>(in)), {});
	// Cut inside the third event's block.
	uint64_t third = 0;
	{
		std::string why;
		auto r = CaptureFileReader::open(path, &why);
		ASSERT_TRUE(r) << why;
		FileEvent fe;
		// next() ends the loop at the end of the file, which leaves the offset of the last event
		// in `third`.
		while ((*r)->next(&fe))
			third = fe.offset;
	}
	size_t cut = third + 3;
	// The temporary stream closes at the end of this statement, so the shortened file is on disk
	// before it is read.
	std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(bytes.data()), cut);
	std::string out, err;
	ReadOptions json;
	json.json = true;
	// Status 2 means the file opened but broke off later; a file that cannot be opened gives 1, as
	// below.
	EXPECT_EQ(run(json, &out, &err), 2);
	// The counters were written after the third event, so the cut removes them too and no counter
	// line follows.
	EXPECT_EQ(out, lines({0, 1}, true));
	EXPECT_NE(err.find(path + ": truncated: the section at offset"), std::string::npos) << err;
	EXPECT_NE(err.find("(2 events read)"), std::string::npos) << err;

	ReadOptions missing;
	missing.path = path + ".none";
	EXPECT_EQ(run(missing, &out, &err), 1);
	EXPECT_NE(err.find("ENOENT"), std::string::npos) << err;
}

TEST(ReadCommand, AFileOfAProcessTreeSaysSoAndItsCountersBalanceAgainstWhatTheWriterRead)
{
	// The writer read 2 events of cpu0's ring, 3 were dropped, 5 seen; the
	// file holds the one of the tree.
	char name[] = "/tmp/ovrix-read-tree-XXXXXX";
	int fd = mkstemp(name);
	ASSERT_GE(fd, 0);
	CaptureFileInfo info;
	info.cpus = 1;
	// adopt() takes the open descriptor where create() takes a path, so the test does not close it
	// as the fixture does.
	auto w = CaptureFileWriter::adopt(fd, info, {CAPTURE_STREAM_PROCESS_TREE, "the process tree of 40"});
	ASSERT_TRUE(w);
	ASSERT_EQ((*w)->write_events(0, event_frame(PPME_CLOSE_X, {s64p(0), s64p(3)}, 1, 40)), 0);
	ring_info c{};
	c.events_seen = 5;
	c.drops_buffer = 3;
	// The last argument is what the writer read off the ring, not what it stored. With 2 read and
	// 3 dropped the sum matches the 5 seen, though the file holds 1 event.
	ASSERT_EQ((*w)->write_counters(0, c, 2), 0);
	ASSERT_EQ((*w)->finish(), 0);
	ReadOptions o;
	o.path = name;
	std::ostringstream out, err;
	EXPECT_EQ(run_read(o, out, err), 0) << err.str();
	EXPECT_NE(out.str().find("cpu0: events_read=2 events_seen=5 drops_buffer=3"), std::string::npos) << out.str();
	EXPECT_NE(out.str().find("(read + dropped = seen); the file holds 1 of them\n"), std::string::npos) << out.str();
	EXPECT_NE(out.str().find("stream: the process tree of 40"), std::string::npos) << out.str();
	::unlink(name);

	ReadOptions zero;
	// /dev/zero opens and reads without error but yields zero bytes, so it is the check of the
	// magic that refuses it.
	zero.path = "/dev/zero";
	std::ostringstream zout, zerr;
	EXPECT_EQ(run_read(zero, zout, zerr), 1);
	EXPECT_EQ(zerr.str(), "ovrix read: /dev/zero: not a capture file: no OVRIXCAP magic at its start\n");
}

} // namespace
