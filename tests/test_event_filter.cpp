// Event filters: a table of expressions and the events each keeps, and the
// expressions refused with their messages.
#include <gtest/gtest.h>

#include <map>

#include "consumer/event_filter.h"
#include "ovrix/event_ids.h"
#include "tests/event_bytes.h"

namespace {

using namespace ovrix;
using namespace ovrix_test;

// An event of `type` with the named parameters set and every other one
// empty, as its row lists them.
Blob event_of(uint16_t type, int64_t tid, const std::map<std::string, Blob>& set)
{
	const ppm_event_row& row = g_event_info[type];
	std::vector<Blob> params;
	for (uint32_t i = 0; i < row.nparams; ++i) {
		auto it = set.find(row.params[i].name);
		params.push_back(it == set.end() ? kEmpty : it->second);
	}
	EXPECT_EQ(set.size(), [&] {
		size_t n = 0;
		for (uint32_t i = 0; i < row.nparams; ++i)
			n += set.count(row.params[i].name);
		return n;
	}()) << row.name << " lacks a parameter the test sets";
	return event_frame(type, params, 1000, tid);
}

class EventFilterTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		// Thread 41 of process 40 is made known by its clone exit; thread 50
		// never shows one.
		frames = {
			event_of(PPME_CLONE_4_X, 41, {{"res", s64p(0)}, {"tid", s64p(41)}, {"pid", s64p(40)}}), // 0
			event_of(PPME_OPENAT_2_E, 41, {{"dirfd", s64p(-100)}, {"name", cstr("/etc/passwd")}}),      // 1
			event_of(PPME_OPENAT_2_E, 50, {{"dirfd", s64p(3)}, {"name", cstr("/tmp/x")}}),             // 2
			event_of(PPME_CLOSE_X, 41, {{"res", s64p(0)}}),                                             // 3
			event_of(PPME_WRITE_X, 50, {{"res", s64p(2)}, {"data", text("hi")}}),                      // 4
			event_of(PPME_WRITE_X, 41, {{"res", s64p(-9)}, {"data", text("bye")}}),                    // 5
			event_of(PPME_READ_X, 50, {{"res", s64p(3)}}),                                              // 6
		};
		for (const Blob& f : frames) {
			EventView v;
			ASSERT_TRUE(v.parse(f.data(), uint32_t(f.size())));
			events.push_back(decode_event(v));
		}
	}

	// The indexes of the events the filter keeps, all passed in order.
	std::vector<size_t> kept(const std::vector<std::string>& exprs)
	{
		std::string why;
		auto f = EventFilter::parse(exprs, &why);
		EXPECT_TRUE(f) << why;
		std::vector<size_t> out;
		if (!f)
			return out;
		for (size_t i = 0; i < events.size(); ++i)
			if (f->keep(events[i]))
				out.push_back(i);
		return out;
	}

	std::vector<Blob> frames;
	std::vector<DecodedEvent> events;
};

TEST_F(EventFilterTest, EachExpressionKeepsTheEventsItNames)
{
	struct Case {
		std::vector<std::string> exprs;
		std::vector<size_t> kept;
	} const cases[] = {
		{{}, {0, 1, 2, 3, 4, 5, 6}},
		{{"event=openat"}, {1, 2}},
		{{"event!=openat"}, {0, 3, 4, 5, 6}},
		{{"event~*e"}, {0, 3, 4, 5}}, // clone, close, write
		{{"category=file"}, {1, 2}},
		{{"category=io_other"}, {3}}, // close
		{{"category=io_write"}, {4, 5}},
		{{"category=syscall"}, {0, 1, 2, 3, 4, 5, 6}},
		{{"tid=50"}, {2, 4, 6}},
		{{"tid!=50"}, {0, 1, 3, 5}},
		{{"pid=40"}, {0, 1, 3, 5}},  // thread 41 is process 40's
		{{"pid=50"}, {2, 4, 6}},     // a thread without a clone is its own process
		{{"pid=41"}, {}},
		{{"dirfd=-100"}, {1}},
		{{"dirfd=0x3"}, {2}},
		{{"dirfd!=3"}, {1}},         // events without dirfd pass no filter on it
		{{"res=0"}, {0, 3}},
		{{"res=-9"}, {5}},
		{{"name~/etc/*"}, {1}},
		{{"name=/tmp/x"}, {2}},
		{{"name~*"}, {1, 2}},
		{{"data=hi"}, {4}},
		{{"data~*y*"}, {5}},
		{{"event=write", "tid=41"}, {5}},
		{{"category=io_write", "res!=2", "pid=40"}, {5}},
	};
	for (const Case& c : cases) {
		std::string text;
		for (const auto& e : c.exprs)
			text += e + " ";
		EXPECT_EQ(kept(c.exprs), c.kept) << text;
	}
}

TEST(EventFilter, BadExpressionsAreRefusedWithTheirReason)
{
	struct Case {
		const char* expr;
		const char* message;
	} const cases[] = {
		{"openat", "filter 'openat': no operator"},
		{"fd!3", "'!' must be followed by '='"},
		{"=3", "'' is not a name"},
		{"f d=3", "'f d' is not a name"},
		{"event=opnat", "no event is called 'opnat'"},
		{"category=files", "no category is called 'files'"},
		{"category~f*", "a category is one of its names"},
		{"tid=abc", "tid is a number; 'abc' is not one"},
		{"pid~4*", "pid is a number"},
		{"fdd=3", "unknown name 'fdd'"},
		{"fd=x", "the parameter fd holds numbers; 'x' is not one"},
		{"fd~3*", "the parameter fd holds numbers; '~' matches texts"},
		{"tuple=1", "the parameter tuple holds no number or text to compare"},
	};
	for (const Case& c : cases) {
		std::string why;
		auto f = EventFilter::parse({"event=read", c.expr}, &why);
		EXPECT_FALSE(f) << c.expr;
		EXPECT_NE(why.find(c.message), std::string::npos) << c.expr << ": " << why;
	}
}

} // namespace
