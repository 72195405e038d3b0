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

namespace {

using namespace ovrix;
using namespace ovrix::tools;
using namespace ovrix_test;

class ReadCommandTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		char name[] = "/tmp/ovrix-read-XXXXXX";
		int fd = mkstemp(name);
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
		for (const auto& [cpu, bytes] : events)
			ASSERT_EQ((*w)->write_events(cpu, bytes), 0);
		ring_info c{};
		c.events_seen = 5;
		c.drops_buffer = 3;
		ASSERT_EQ((*w)->write_counters(0, c), 0);
		ASSERT_EQ((*w)->finish(), 0);
	}
	void TearDown() override { ::unlink(path.c_str()); }

	// The line format_text or format_json gives event i.
	std::string line(size_t i, bool json)
	{
		EventView v;
		EXPECT_TRUE(v.parse(events[i].second.data(), uint32_t(events[i].second.size())));
		DecodedEvent d = decode_event(v);
		return (json ? format_json(events[i].first, d) : format_text(events[i].first, d)) + "\n";
	}

	int run(ReadOptions o, std::string* out, std::string* err)
	{
		o.path = o.path.empty() ? path : o.path;
		std::ostringstream so, se;
		int status = run_read(o, so, se);
		*out = so.str();
		*err = se.str();
		return status;
	}

	std::string path;
	std::vector<std::pair<unsigned, Blob>> events;
};

TEST_F(ReadCommandTest, PrintsEveryEventAsDumpDoesThenTheCounters)
{
	std::string out, err;
	ASSERT_EQ(run({}, &out, &err), 0) << err;
	std::string expected = line(0, false) + line(1, false) + line(2, false);
	ASSERT_EQ(out.substr(0, expected.size()), expected);
	EXPECT_NE(out.find("cpu0: events_read=2 events_seen=5 drops_buffer=3", expected.size()), std::string::npos)
		<< out;
	EXPECT_EQ(err, "");

	ReadOptions json;
	json.json = true;
	ASSERT_EQ(run(json, &out, &err), 0) << err;
	EXPECT_EQ(out, line(0, true) + line(1, true) + line(2, true));
}

TEST_F(ReadCommandTest, FiltersAndStatsCountWhatIsKept)
{
	std::string out, err;
	ReadOptions o;
	o.json = true;
	o.filters = {"event=write", "res"};
	EXPECT_EQ(run(o, &out, &err), 1);
	EXPECT_NE(err.find("filter 'res': no operator"), std::string::npos) << err;

	o.filters = {"event=write", "res!=2"};
	ASSERT_EQ(run(o, &out, &err), 0) << err;
	EXPECT_EQ(out, line(2, true));

	ReadOptions stats;
	stats.stats = true;
	stats.filters = {"event=write"};
	ASSERT_EQ(run(stats, &out, &err), 0) << err;
	EXPECT_NE(out.find("2 events kept of 3 on 2 CPUs\n"), std::string::npos) << out;
	EXPECT_NE(out.find("  write exit: 2\n"), std::string::npos) << out;
	EXPECT_NE(out.find("  cpu0: 2\n"), std::string::npos) << out;
	EXPECT_EQ(out.find("  cpu1: "), out.rfind("  cpu1: ")) << "cpu1 kept nothing and has no counters: " << out;
	EXPECT_NE(out.find("  cpu0: drops_buffer=3 of 5 seen\n"), std::string::npos) << out;
}

TEST_F(ReadCommandTest, ACutFileGivesItsWholeEventsThenTheMessageAndStatus2)
{
	std::ifstream in(path, std::ios::binary);
	Blob bytes((std::istreambuf_iterator<char>(in)), {});
	// Cut inside the third event's section.
	size_t cut = bytes.size() - kCaptureSectionHeaderBytes /* end */ - (kCaptureSectionHeaderBytes + 8 * 15) /* counters */ -
	             3;
	std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(bytes.data()), cut);
	std::string out, err;
	ReadOptions json;
	json.json = true;
	EXPECT_EQ(run(json, &out, &err), 2);
	EXPECT_EQ(out, line(0, true) + line(1, true));
	EXPECT_NE(err.find(path + ": truncated: the section at offset"), std::string::npos) << err;
	EXPECT_NE(err.find("(2 events read)"), std::string::npos) << err;

	ReadOptions missing;
	missing.path = path + ".none";
	EXPECT_EQ(run(missing, &out, &err), 1);
	EXPECT_NE(err.find("ENOENT"), std::string::npos) << err;
}

} // namespace
