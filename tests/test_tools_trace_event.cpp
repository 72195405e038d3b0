// The trace-event timeline, held against the Trace Event Format as its
// description gives it (the fields each phase needs, names from metadata,
// monotonic timestamps per track, nesting slices), then for what it says
// of a small capture built by hand and of the module's capture of a shell
// loop.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <map>
#include <set>
#include <sstream>

#include "consumer/capture_file.h"
#include "tests/small_capture.h"
#include "tools/read.h"
#include "tools/trace_event.h"

namespace {

using namespace ovrix;
using namespace ovrix::tools;
using namespace ovrix_test;
using nlohmann::json;

// The last test reads this recording twice, through run_read and directly with CaptureFileReader,
// to hold the timeline's times against those of the file.
const std::string kVmCapture = std::string(OVRIX_SOURCE_DIR) + "/tests/data/vm-sh-loop.ovrix";

// What the format asks of a file, as a list of faults (empty: none).
std::vector<std::string> format_faults(const json& doc)
{
	// One pass over the events in document order gathers the faults, so a failing test shows them
	// together. Names are compared with the tracks in use after the loop, because metadata may
	// come after the events it names.
	std::vector<std::string> faults;
	auto fault = [&](const json& ev, const std::string& what) { faults.push_back(what + ": " + ev.dump().substr(0, 200)); };
	// Returns at once, since without the array there is nothing to walk.
	if (!doc.is_object() || !doc.contains("traceEvents") || !doc["traceEvents"].is_array())
		return {"not the object form: no traceEvents array"};
	if (doc.contains("displayTimeUnit") && doc["displayTimeUnit"] != "ms" && doc["displayTimeUnit"] != "ns")
		faults.push_back("displayTimeUnit is neither ms nor ns");
	const std::set<std::string> phases = {"X", "B", "E", "i", "I", "C", "M", "s", "t", "f", "b", "n", "e"};
	const std::set<std::string> metadata = {"process_name", "thread_name", "process_sort_index", "thread_sort_index"};
	std::set<int64_t> named_processes;
	// Tracks are keyed by pid and tid together. `used` receives those with a timestamped event,
	// which are the ones that need names.
	std::set<std::pair<int64_t, int64_t>> named_threads, used;
	// Times in whole ns, as a viewer reads the µs: exact sums, unlike doubles.
	auto ns = [](const json& us) { return std::llround(us.get<double>() * 1000); };
	// The latest start seen on each track; the order is checked within a track, not across the
	// whole document.
	std::map<std::pair<int64_t, int64_t>, int64_t> last_ts;
	std::map<std::pair<int64_t, int64_t>, std::vector<int64_t>> open_ends; // slices that enclose what follows
	for (const json& ev : doc["traceEvents"]) {
		if (!ev.is_object()) {
			fault(ev, "an event that is not an object");
			continue;
		}
		if (!ev.contains("name") || !ev["name"].is_string() || ev["name"].get<std::string>().empty())
			fault(ev, "no name");
		if (!ev.contains("ph") || !ev["ph"].is_string() || !phases.count(ev["ph"].get<std::string>())) {
			fault(ev, "no phase of the format");
			continue;
		}
		// Checked before the pair is built below, because the conversion to integers would throw
		// on another type. Metadata needs both fields as well.
		if (!ev.contains("pid") || !ev["pid"].is_number_integer() || !ev.contains("tid") || !ev["tid"].is_number_integer()) {
			fault(ev, "pid or tid not a number");
			continue;
		}
		if (ev.contains("cat") && !ev["cat"].is_string())
			fault(ev, "cat not a string");
		if (ev.contains("args") && !ev["args"].is_object())
			fault(ev, "args not an object");
		std::string ph = ev["ph"];
		std::pair<int64_t, int64_t> track{ev["pid"], ev["tid"]};
		if (ph == "M") {
			std::string name = ev["name"];
			// The suffix of the metadata name decides the argument: a name needs a string in
			// args.name, a sort index an integer in args.sort_index.
			if (!metadata.count(name))
				fault(ev, "unknown metadata");
			else if (name.ends_with("_name") && !(ev.contains("args") && ev["args"].contains("name") && ev["args"]["name"].is_string()))
				fault(ev, "a name without args.name");
			else if (name.ends_with("_sort_index") && !(ev.contains("args") && ev["args"]["sort_index"].is_number_integer()))
				fault(ev, "a sort index without args.sort_index");
			if (name == "process_name")
				named_processes.insert(track.first);
			if (name == "thread_name")
				named_threads.insert(track);
			// Metadata carries no timestamp and does not count as use of its track, so it skips
			// the checks on time.
			continue;
		}
		if (!ev.contains("ts") || !ev["ts"].is_number() || ev["ts"].get<double>() < 0) {
			fault(ev, "no timestamp");
			continue;
		}
		used.insert(track);
		int64_t ts = ns(ev["ts"]);
		// Equal timestamps pass; a step backwards is a fault.
		if (last_ts.count(track) && ts < last_ts[track])
			fault(ev, "a timestamp before its track's previous one");
		last_ts[track] = ts;
		if (ph == "i" || ph == "I") {
			// The scope is optional; where present it is thread, process or global.
			if (ev.contains("s") && ev["s"] != "t" && ev["s"] != "p" && ev["s"] != "g")
				fault(ev, "an instant's scope is not t, p or g");
		}
		std::vector<int64_t>& ends = open_ends[track];
		// Drops the slices that ended by now, including one that ends exactly at this time: a
		// slice from 1 to 3 µs does not enclose an event at 3 µs. What stays on top is the slice
		// this event starts in.
		while (!ends.empty() && ends.back() <= ts)
			ends.pop_back();
		if (ph == "X") {
			if (!ev.contains("dur") || !ev["dur"].is_number() || ev["dur"].get<double>() < 0) {
				fault(ev, "a complete event without dur");
				continue;
			}
			int64_t end = ts + ns(ev["dur"]);
			// A slice must end no later than the one around it. With one from 1 to 3 µs open, a
			// slice from 2 to 7 µs gives 7000 > 3000 ns and is a fault; an equal end is allowed.
			if (!ends.empty() && end > ends.back())
				fault(ev, "a slice that overlaps the one it starts in");
			ends.push_back(end);
		}
	}
	// The process name is looked up by pid, the thread name by pid and tid, so a thread name under
	// another process does not count.
	for (const auto& [pid, tid] : used) {
		if (!named_processes.count(pid))
			faults.push_back("process " + std::to_string(pid) + " has no process_name");
		if (!named_threads.count({pid, tid}))
			faults.push_back("thread " + std::to_string(tid) + " has no thread_name");
	}
	return faults;
}

// Going through the written text and the parser means that output which is not valid JSON throws
// here and fails the test.
json timeline(CaptureLog& log)
{
	std::ostringstream out;
	write_trace_event(log, out);
	return json::parse(out.str());
}

// Matches name and phase exactly and keeps document order, which the tests use when they index the
// result.
std::vector<json> named(const json& doc, const std::string& name, const std::string& ph)
{
	std::vector<json> out;
	for (const json& ev : doc["traceEvents"])
		if (ev["name"] == name && ev["ph"] == ph)
			out.push_back(ev);
	return out;
}

// Searches by tid alone and takes the first match; an empty string means the thread has no name.
std::string thread_name(const json& doc, int64_t tid)
{
	for (const json& ev : doc["traceEvents"])
		if (ev["ph"] == "M" && ev["name"] == "thread_name" && ev["tid"] == tid)
			return ev["args"]["name"];
	return "";
}

TEST(ToolsTraceEvent, TheCheckCatchesWhatTheFormatForbids)
{
	struct Case {
		const char* what;
		const char* doc;
	};
	// Documents the check has to reject; without them an empty list of faults for a real timeline
	// would prove little.
	const Case cases[] = {
		{"no traceEvents array", R"([{"name": "a"}])"},
		{"no phase", R"({"traceEvents": [{"name": "a", "pid": 1, "tid": 1, "ts": 1}]})"},
		{"no dur", R"({"traceEvents": [{"name": "a", "ph": "X", "pid": 1, "tid": 1, "ts": 1}]})"},
		{"timestamp", R"({"traceEvents": [{"name": "a", "ph": "i", "pid": 1, "tid": 1, "ts": 2},
		                               {"name": "b", "ph": "i", "pid": 1, "tid": 1, "ts": 1}]})"},
		{"overlap", R"({"traceEvents": [{"name": "a", "ph": "X", "pid": 1, "tid": 1, "ts": 1, "dur": 2},
		                             {"name": "b", "ph": "X", "pid": 1, "tid": 1, "ts": 2, "dur": 5}]})"},
		{"no process_name", R"({"traceEvents": [{"name": "a", "ph": "i", "pid": 1, "tid": 1, "ts": 1}]})"},
	};
	for (const Case& c : cases)
		EXPECT_FALSE(format_faults(json::parse(c.doc)).empty()) << c.what;
	// A document that must pass: the slice b from 2 to 3 µs nests in a from 1 to 6 µs, and the
	// instant at 7 µs comes after both have ended.
	EXPECT_TRUE(format_faults(json::parse(R"({"traceEvents": [
		{"name": "process_name", "ph": "M", "pid": 1, "tid": 1, "args": {"name": "p"}},
		{"name": "thread_name", "ph": "M", "pid": 1, "tid": 1, "args": {"name": "t"}},
		{"name": "a", "ph": "X", "pid": 1, "tid": 1, "ts": 1, "dur": 5},
		{"name": "b", "ph": "X", "pid": 1, "tid": 1, "ts": 2, "dur": 1},
		{"name": "c", "ph": "i", "pid": 1, "tid": 1, "ts": 7, "s": "t"}]})"))
	                    .empty());
}

TEST(ToolsTraceEvent, ASmallCaptureAsSlicesInstantsAndCpuTracks)
{
	CaptureLog log = small_capture();
	json doc = timeline(log);
	std::vector<std::string> faults = format_faults(doc);
	EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
	// The start time is kept apart as whole nanoseconds, and the timestamps count from it, so they
	// stay small enough for exact doubles.
	EXPECT_EQ(doc["otherData"]["start_ns"], kT0);
	EXPECT_EQ(doc["otherData"]["rings"]["0"]["drops"]["drops_buffer"], 2);

	// The two opens with both events: slices from their enters, in µs
	// since the first event, with both events' parameters.
	std::vector<json> opens = named(doc, "openat", "X");
	ASSERT_EQ(opens.size(), 2u);
	// 0.3 µs is 300 ns after the first event. Exact comparison works because the parsed decimal
	// and the literal round to the same double.
	EXPECT_EQ(opens[0]["ts"], 0.3);
	EXPECT_EQ(opens[0]["dur"], 0.5);
	EXPECT_EQ(opens[0]["pid"], 41);
	EXPECT_EQ(opens[0]["args"]["name"], "/nonexistent");
	// The arguments join both events: the path from the enter, and from the exit the result -2,
	// the negated number of ENOENT.
	EXPECT_EQ(opens[0]["args"]["fd"], -2);
	EXPECT_EQ(opens[0]["args"]["errno"], "ENOENT");
	EXPECT_EQ(opens[1]["dur"], 1.5);
	EXPECT_FALSE(opens[1]["args"].contains("errno"));
	// The open whose exit was not recorded, and the exit-only calls.
	std::vector<json> open_only = named(doc, "openat", "i");
	// Without an exit there is no duration, so the call becomes an instant and says so in its
	// arguments.
	ASSERT_EQ(open_only.size(), 1u);
	EXPECT_EQ(open_only[0]["tid"], 40);
	EXPECT_EQ(open_only[0]["args"]["exit"], "not recorded");
	// The exit alone does not tell when the call began, so these are instants too.
	EXPECT_EQ(named(doc, "set_tid_address", "i").size(), 2u);
	EXPECT_EQ(named(doc, "syscall 999", "i").size(), 1u);
	ASSERT_EQ(named(doc, "read", "i").size(), 1u);
	EXPECT_EQ(named(doc, "read", "i")[0]["args"]["errno"], "EBADF");
	// Signals, process events and drops.
	ASSERT_EQ(named(doc, "SIGCHLD", "i").size(), 1u);
	EXPECT_EQ(named(doc, "SIGCHLD", "i")[0]["tid"], 41);
	EXPECT_EQ(named(doc, "fork 41", "i").size(), 1u);
	EXPECT_EQ(named(doc, "exec ", "i").size(), 1u) << "the hand-made execve has no exe";
	EXPECT_EQ(named(doc, "exit", "i").size(), 1u);
	ASSERT_EQ(named(doc, "drop", "i").size(), 1u);
	// Global scope, so the mark is not confined to one thread's track.
	EXPECT_EQ(named(doc, "drop", "i")[0]["s"], "g");
	EXPECT_TRUE(named(doc, "switch", "i").empty()) << "switches are the CPU tracks' slices";

	// What ran where: 40 then 41 on CPU 0, 40 on CPU 1 after it moved.
	std::vector<std::tuple<std::string, int64_t, double, double>> runs;
	// CPU tracks share one pid of their own, and their tid is that number plus the CPU, so
	// subtracting it gives the CPU back.
	for (const json& ev : doc["traceEvents"])
		if (ev["ph"] == "X" && ev["pid"] == kCpuTracksPid)
			runs.emplace_back(ev["name"], ev["tid"].get<int64_t>() - kCpuTracksPid, ev["ts"], ev["dur"]);
	std::sort(runs.begin(), runs.end(), [](auto& a, auto& b) { return std::get<1>(a) < std::get<1>(b); });
	// On CPU 0, sh runs until 0.25 µs, where cat takes over without a gap until 3.1 µs. On CPU 1,
	// sh runs from 2.5 to 3.3 µs, overlapping cat in time but on a track of its own.
	EXPECT_EQ(runs, (std::vector<std::tuple<std::string, int64_t, double, double>>{
	                        {"sh 40", 0, 0.0, 0.25}, {"cat 41", 0, 0.25, 2.85}, {"sh 40", 1, 2.5, 0.8}}));
	EXPECT_EQ(thread_name(doc, 41), "cat 41");
	EXPECT_EQ(thread_name(doc, 40), "sh 40");
	EXPECT_EQ(thread_name(doc, kCpuTracksPid + 1), "CPU 1");
}

TEST(ToolsTraceEvent, TheModulesCaptureThroughReadFormatTraceEvent)
{
	ReadOptions o;
	o.path = kVmCapture;
	o.format = "trace-event";
	std::ostringstream out, err;
	ASSERT_EQ(run_read(o, out, err), 0) << err.str();
	json doc = json::parse(out.str());
	std::vector<std::string> faults = format_faults(doc);
	EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);

	// Counted by the first three characters, which cuts off the numbers: "cat 41" becomes "cat",
	// while a two-letter name keeps its space, hence the keys "ls " and "sh ".
	std::map<std::string, int> thread_names;
	for (const json& ev : doc["traceEvents"])
		if (ev["ph"] == "M" && ev["name"] == "thread_name")
			thread_names[ev["args"]["name"].get<std::string>().substr(0, 3)] += 1;
	EXPECT_EQ(thread_names, (std::map<std::string, int>{{"CPU", 4}, {"cat", 3}, {"ls ", 3}, {"sh ", 2}}));

	// No precision lost: each slice's start and end are whole nanoseconds
	// after the first event, as the file's openat events have them.
	auto reader = CaptureFileReader::open(kVmCapture, nullptr);
	ASSERT_TRUE(reader);
	// The times of the file's openat enters and exits as nanoseconds since the timeline's start,
	// the base its timestamps use.
	std::set<uint64_t> openat_ns;
	FileEvent fe;
	while ((*reader)->next(&fe))
		if (fe.view.type() == PPME_OPENAT_2_E || fe.view.type() == PPME_OPENAT_2_X)
			openat_ns.insert(fe.view.ts() - doc["otherData"]["start_ns"].get<uint64_t>());
	std::set<uint64_t> slice_ns;
	for (const json& ev : named(doc, "openat", "X")) {
		double ts = ev["ts"], dur = ev["dur"];
		// Rounding to whole nanoseconds removes the tiny error of double arithmetic, above all in
		// the sum of start and duration.
		slice_ns.insert(uint64_t(std::llround(ts * 1000)));
		slice_ns.insert(uint64_t(std::llround((ts + dur) * 1000)));
	}
	// Equality works both ways: a slice edge that matches no event fails, and so does an openat
	// event that ended up in no slice.
	EXPECT_EQ(slice_ns, openat_ns);
	// The same 6 calls that the summary of this recording counts as timed.
	EXPECT_EQ(named(doc, "openat", "X").size(), 6u);
}

} // namespace
