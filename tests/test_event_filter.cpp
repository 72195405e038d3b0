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

std::vector<DecodedEvent> decode_all(const std::vector<Blob>& frames)
{
	std::vector<DecodedEvent> out;
	for (const Blob& f : frames) {
		EventView v;
		EXPECT_TRUE(v.parse(f.data(), uint32_t(f.size())));
		out.push_back(decode_event(v));
	}
	return out;
}

// The indexes of the events the filter keeps, all passed in order.
std::vector<size_t> kept_of(const std::vector<DecodedEvent>& events, const std::vector<std::string>& exprs)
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

std::string joined(const std::vector<std::string>& exprs)
{
	std::string text;
	for (const auto& e : exprs)
		text += e + " ";
	return text;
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
		events = decode_all(frames);
	}

	std::vector<size_t> kept(const std::vector<std::string>& exprs) { return kept_of(events, exprs); }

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
	for (const Case& c : cases)
		EXPECT_EQ(kept(c.exprs), c.kept) << joined(c.exprs);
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

// Values at the edges of what parameters hold, and the names the text output
// shows for values: errnos, flags, enumerations, signals, AT_FDCWD, list items.
class FilterValuesTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		constexpr uint32_t kRdwrCreat = 0x7; // O_RDWR|O_CREAT in the schema's open flags
		constexpr uint32_t kRdonly = 0x1;
		frames = {
			event_of(PPME_WRITE_X, 60, {{"res", s64p(INT64_MIN)}}),                                  // 0
			event_of(PPME_WRITE_X, 60, {{"res", s64p(INT64_MAX)}}),                                  // 1
			event_of(PPME_WRITE_X, 60, {{"res", s64p(-2)}, {"data", text("010")}}),                  // 2
			event_of(PPME_OPENAT_2_X, 61, {{"fd", s64p(-2)}, {"dirfd", s64p(-100)},
			                               {"flags", u32p(kRdwrCreat)}, {"ino", u64p(UINT64_MAX)}}), // 3
			event_of(PPME_OPENAT_2_X, 61, {{"fd", s64p(3)}, {"dirfd", s64p(4)},
			                               {"flags", u32p(kRdonly)}, {"ino", u64p(5)}}),            // 4
			event_of(PPME_SOCKET_E, 62, {{"domain", u32p(2)}}),                                      // 5: AF_INET
			event_of(PPME_KILL_E, 62, {{"pid", s64p(77)}, {"sig", u8p(9)}}),                         // 6
			event_of(PPME_EXECVE_3_X, 63,
			         {{"res", s64p(0)}, {"args", text(std::string("-l\0/nonexistent\0", 16))},
			          {"env", text(std::string("HOME=/\0TERM=dumb\0", 17))}}),                        // 7
			// set_tid_address (96), which the generic event records.
			event_of(PPME_SYSCALL_X, 61, {{"ID", u16p(0)}, {"nativeID", u16p(96)}}), // 8
		};
		events = decode_all(frames);
	}

	std::vector<size_t> kept(const std::vector<std::string>& exprs) { return kept_of(events, exprs); }

	std::vector<Blob> frames;
	std::vector<DecodedEvent> events;
};

TEST_F(FilterValuesTest, NumbersReadExactlyToTheLimitsOfBothSignednesses)
{
	struct Case {
		std::string expr;
		std::vector<size_t> kept;
	} const cases[] = {
		{"res=-9223372036854775808", {0}}, // INT64_MIN, whose negation is not an int64
		{"res=-0x8000000000000000", {0}},
		{"res<-9223372036854775807", {0}},
		{"res>=-9223372036854775808", {0, 1, 2, 3, 4, 7}}, // every result
		{"res=9223372036854775807", {1}},
		{"res>9223372036854775806", {1}},
		{"ino=18446744073709551615", {3}}, // UINT64_MAX, an unsigned parameter's top
		{"ino=0xffffffffffffffff", {3}},
		{"ino>5", {3}},
		{"ino>=5", {3, 4}},
		{"ino<=5", {4}},
		{"ino!=5", {3}},
		{"fd=-2", {3}},
		{"fd=-0x2", {3}},
		{"fd=0X3", {4}},
		{"fd=-0", {}},
		{"fd>=0", {4}},
		{"data=010", {2}}, // a text parameter takes the digits as text
	};
	for (const Case& c : cases)
		EXPECT_EQ(kept({c.expr}), c.kept) << c.expr;
}

TEST(EventFilter, NumbersOutsideTheirRangeOrForm)
{
	struct Case {
		const char* expr;
		const char* message;
	} const cases[] = {
		// Beyond every parameter's range: refused, not wrapped.
		{"ino=18446744073709551616", "'18446744073709551616' is beyond the numbers a parameter holds"},
		{"fd=-9223372036854775809", "'-9223372036854775809' is below the numbers a parameter holds"},
		{"fd=-18446744073709551615", "below the numbers a parameter holds"},
		// Beyond the range of this parameter's signedness.
		{"fd=18446744073709551615", "fd holds signed 64-bit numbers; '18446744073709551615' is above 2^63-1"},
		{"fd=9223372036854775808", "is above 2^63-1"},
		{"ino=-1", "the parameter ino holds unsigned numbers; '-1' is below 0"},
		{"tid=9223372036854775808", "tid is a signed 64-bit number"},
		{"tid=99999999999999999999", "is beyond the numbers a parameter holds"},
		// Spaces of any kind, anywhere, and other forms.
		{"fd= 3", "the parameter fd holds numbers; ' 3' is not one"},
		{"fd=\t3", "the parameter fd holds numbers; '\t3' is not one"},
		{"fd=3 ", "the parameter fd holds numbers; '3 ' is not one"},
		{"fd=\n3", "is not one"},
		{"tid= 3", "tid is a number; ' 3' is not one"},
		{"fd=+3", "'+3' is not one"},
		{"fd=3x", "'3x' is not one"},
		{"fd=0x", "'0x' is not one"},
		{"fd=-", "'-' is not one"},
		{"fd=--3", "'--3' is not one"},
		// No octal, and no guess at a base.
		{"fd=010", "'010' has a leading zero: numbers are decimal or 0x hex, never octal"},
		{"tid=00", "'00' has a leading zero"},
		{"ino=-0x", "'-0x' is not one"},
	};
	for (const Case& c : cases) {
		std::string why;
		EXPECT_FALSE(EventFilter::parse({c.expr}, &why)) << c.expr;
		EXPECT_NE(why.find(c.message), std::string::npos) << c.expr << ": " << why;
	}
}

TEST_F(FilterValuesTest, TheOutputsNamesStandForTheirValues)
{
	struct Case {
		std::vector<std::string> exprs;
		std::vector<size_t> kept;
	} const cases[] = {
		// Failed calls, and errno names on any parameter of signed numbers.
		// res is each call's result, whatever its parameter is called:
		// openat's fd too.
		{{"res<0"}, {0, 2, 3}},
		{{"res=ENOENT"}, {2, 3}},
		{{"res>=0", "event=openat"}, {4}},
		{{"res!=ENOENT", "event=write"}, {0, 1}},
		{{"fd=ENOENT"}, {3}},
		{{"fd<0", "event=openat"}, {3}},
		// Flags: `~` has the bits, `=` is exactly them, in the schema's codes
		// (O_RDWR is O_RDONLY|O_WRONLY there).
		{{"flags~O_CREAT"}, {3}},
		{{"flags!~O_CREAT"}, {4}},
		{{"flags~O_RDONLY"}, {3, 4}},
		{{"flags=O_RDONLY"}, {4}},
		{{"flags=O_RDWR|O_CREAT"}, {3}},
		{{"flags~O_CREAT|O_RDWR"}, {3}},
		{{"flags~O_CREAT|O_TRUNC"}, {}},
		{{"flags~0x4"}, {3}},
		{{"flags=7"}, {3}},
		// Enumerations, signals, AT_FDCWD.
		{{"domain=AF_INET"}, {5}},
		{{"domain!=AF_INET"}, {}},
		{{"domain~AF_UNIX|AF_INET"}, {5}},
		{{"domain~AF_UNIX"}, {}},
		{{"sig=SIGKILL"}, {6}},
		{{"sig=9"}, {6}},
		{{"sig!=SIGTERM"}, {6}},
		{{"dirfd=AT_FDCWD"}, {3}},
		{{"dirfd!=AT_FDCWD"}, {4}},
		// Lists: any item.
		{{"args~*nonexistent*"}, {7}},
		{{"args=-l"}, {7}},
		{{"args=/nonexistent"}, {7}},
		{{"args=-l /nonexistent"}, {}},
		{{"args!=-l"}, {}},
		{{"args!~*exist*"}, {}},
		{{"env=TERM=dumb"}, {7}},
		{{"env~HOME=*"}, {7}},
		// Comparisons of the thread, and negated globs of names.
		{{"tid>61"}, {5, 6, 7}},
		{{"tid<=60"}, {0, 1, 2}},
		{{"pid>=63"}, {7}},
		{{"event!~*e"}, {3, 4, 5, 6, 8}},
		// A generic event by its call's name, as the output shows it, or by its own.
		{{"event=set_tid_address"}, {8}},
		{{"event=syscall"}, {8}},
		{{"event~set_tid*"}, {8}},
		{{"event!=set_tid_address", "tid=61"}, {3, 4}},
	};
	for (const Case& c : cases)
		EXPECT_EQ(kept(c.exprs), c.kept) << joined(c.exprs);
}

TEST(EventFilter, BrokenPatternsAndUnknownNamesAreRefusedWithTheNearestName)
{
	struct Case {
		const char* expr;
		const char* message;
	} const cases[] = {
		{"name~[", "'[' at 0 has no closing ']' (write \\[ for the character itself)"},
		{"name~/etc/[a-z", "'[' at 5 has no closing ']'"},
		{"event~open[", "'[' at 4 has no closing ']'"},
		{"name!~[", "has no closing ']'"},
		{"name~[\\]", "has no closing ']'"},
		{"name~ab\\", "a '\\' ends the pattern"},
		{"name~[[:alpah:]]", "'[:alpah:]' is no character class"},
		{"flags~O_CRAT", "'O_CRAT' names no value of the parameter flags (did you mean 'O_CREAT'?)"},
		{"flags=O_RDWR|O_CRAT", "'O_CRAT' names no value"},
		{"domain=AF_INTE", "did you mean 'AF_INET'?"},
		{"res=ENOENTX", "the parameter res holds numbers; 'ENOENTX' is not one, nor an errno name"},
		{"res~*", "the parameter res holds numbers; '~' matches texts"},
		{"flags~x*", "the parameter flags holds flags or enumerations; 'x*' names none of their values"},
		{"res<abc", "'<' compares numbers; 'abc' is not one"},
		{"res>=O_CREAT", "is not one"},
		{"name<3", "'<' compares numbers; the parameter name holds texts"},
		{"event<3", "an event is a name"},
		{"category>1", "a category is one of its names"},
		{"tid<x", "tid is a number"},
		{"fd!3", "'!' must be followed by '=' or '~'"},
		{"evnt=openat", "unknown name 'evnt': not event, category, tid, pid or a parameter of any event "
		                "(did you mean 'event'?)"},
		{"dirdf=3", "(did you mean 'dirfd'?)"},
		{"event=opnat", "no event is called 'opnat', nor any system call (did you mean 'openat'?)"},
		{"event=set_tid_adress", "(did you mean 'set_tid_address'?)"},
		{"category=flie", "no category is called 'flie' (did you mean 'file'?)"},
	};
	for (const Case& c : cases) {
		std::string why;
		EXPECT_FALSE(EventFilter::parse({c.expr}, &why)) << c.expr;
		EXPECT_NE(why.find(c.message), std::string::npos) << c.expr << ": " << why;
	}
}

TEST(EventFilter, NamesTheTasksItAsksForExactly)
{
	std::string why;
	auto f = EventFilter::parse({"pid=40", "tid=41", "tid>5", "pid!=3", "event=read"}, &why);
	ASSERT_TRUE(f) << why;
	std::vector<EventFilter::NamedTask> tasks = f->named_tasks();
	ASSERT_EQ(tasks.size(), 2u);
	EXPECT_TRUE(tasks[0].process);
	EXPECT_EQ(tasks[0].id, 40);
	EXPECT_FALSE(tasks[1].process);
	EXPECT_EQ(tasks[1].id, 41);
}

} // namespace
