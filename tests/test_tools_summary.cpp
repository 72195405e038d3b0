// The capture's summary: per call the calls, errors by errno name and the
// time of the calls with both events, n/a where no time can be known; per
// process the same; the drops by cause. On a small capture built by hand,
// on the real module's capture of a shell loop (vm --write), and through
// read --summary and vm --summary.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sstream>

#include "tests/small_capture.h"
#include "tools/raw_line.h"
#include "tools/read.h"
#include "tools/summary.h"
#include "tools/vm.h"

namespace {

using namespace ovrix;
using namespace ovrix::tools;
using namespace ovrix_test;
using nlohmann::json;

// A recorded capture kept in the source tree. The counts expected below belong to this recording,
// so replacing the file means counting them again.
const std::string kVmCapture = std::string(OVRIX_SOURCE_DIR) + "/tests/data/vm-sh-loop.ovrix";

// Returns a pointer into s.calls, so the summary must outlive it; nullptr when no call has that
// name.
const CallStats* call(const CaptureSummary& s, const std::string& name)
{
	for (const CallStats& c : s.calls)
		if (c.name == name)
			return &c;
	return nullptr;
}

// The table row of one call, whitespace squeezed.
std::string row_of(const std::string& table, const std::string& name)
{
	std::istringstream in(table);
	for (std::string line; std::getline(in, line);) {
		// Reading word by word drops the column padding, so the expected rows do not depend on
		// column widths.
		std::istringstream words(line);
		std::string w, squeezed, last;
		while (words >> w) {
			squeezed += (squeezed.empty() ? "" : " ") + w;
			last = w;
		}
		// The name must end the row or be followed by its errno list. That keeps "read" from
		// matching the row of a longer name such as readlinkat.
		if (squeezed.find(" " + name) != std::string::npos &&
		    (last == name || squeezed.find(" " + name + " (") != std::string::npos))
			return squeezed;
	}
	return "";
}

TEST(ToolsSummary, CallsErrorsAndTimesOfASmallCapture)
{
	CaptureLog log = small_capture();
	CaptureSummary s = summarize(log);
	// The 18 events are 11 calls, 2 more because two openat calls have both an enter and an exit,
	// and 5 events that are not calls.
	EXPECT_EQ(s.events, 18u);
	EXPECT_EQ(s.cpus, 2u);

	struct Case {
		std::string name;
		uint64_t calls, errors, timed, total_ns, max_ns;
		std::map<std::string, uint64_t> errnos;
	};
	// The openat enter of tid 40 that no exit followed is a call without a time.
	const Case cases[] = {
		{"openat", 3, 1, 2, 2000, 1500, {{"ENOENT", 1}}},
		{"set_tid_address", 2, 0, 0, 0, 0, {}},
		{"clone", 2, 0, 0, 0, 0, {}},
		{"read", 1, 1, 0, 0, 0, {{"EBADF", 1}}},
		{"syscall 999", 1, 0, 0, 0, 0, {}},
		{"execve", 1, 0, 0, 0, 0, {}},
		{"prctl", 1, 0, 0, 0, 0, {}},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		const CallStats* got = call(s, c.name);
		// An assertion that stops the test, since the checks below dereference the pointer.
		ASSERT_NE(got, nullptr);
		EXPECT_EQ(got->calls, c.calls);
		EXPECT_EQ(got->errors, c.errors);
		EXPECT_EQ(got->errnos, c.errnos);
		EXPECT_EQ(got->time.timed, c.timed);
		EXPECT_EQ(got->time.total_ns, c.total_ns);
		EXPECT_EQ(got->time.max_ns, c.max_ns);
	}
	EXPECT_EQ(s.calls.size(), std::size(cases)) << "the tracepoints' events are not calls";
	// strace -c's order: time spent, then calls, then name.
	std::vector<std::string> order;
	// openat comes first as the one call with a time. clone and set_tid_address follow with 2
	// calls each, sorted by name, then the calls made once, also by name.
	for (const CallStats& c : s.calls)
		order.push_back(c.name);
	EXPECT_EQ(order, (std::vector<std::string>{"openat", "clone", "set_tid_address", "execve", "prctl", "read",
	                                           "syscall 999"}));

	ASSERT_EQ(s.processes.size(), 2u);
	// Process 41 comes before 40 although it made fewer calls, 5 against 6, because it has the
	// timed ones.
	EXPECT_EQ(s.processes[0].pid, 41);
	EXPECT_EQ(s.processes[0].name, "cat") << "prctl(PR_SET_NAME) renamed it";
	EXPECT_EQ(s.processes[0].calls, 5u); // clone, two openat, syscall 999, prctl
	EXPECT_EQ(s.processes[0].errors, 1u);
	EXPECT_EQ(s.processes[0].time.total_ns, 2000u);
	EXPECT_EQ(s.processes[1].pid, 40);
	EXPECT_EQ(s.processes[1].name, "sh");
	// One openat without an exit, two set_tid_address, and one each of clone, read and execve.
	// With the 5 of process 41 this gives the 11 calls of the table above.
	EXPECT_EQ(s.processes[1].calls, 6u);
	EXPECT_EQ(s.processes[1].time.timed, 0u);

	EXPECT_EQ(s.other_events, (std::map<std::string, uint64_t>{
	                                  {"drop", 1}, {"procexit", 1}, {"signaldeliver", 1}, {"switch", 2}}));
	EXPECT_EQ(s.events_seen, 26u);
	// Summed over the CPUs by cause: the buffer drops come from CPU 0 and the page fault drop from
	// CPU 1.
	EXPECT_EQ(s.drops, (std::map<std::string, uint64_t>{{"drops_buffer", 2}, {"drops_page_fault", 1}}));
	EXPECT_EQ(s.drops_by_cpu[1], (std::map<std::string, uint64_t>{{"drops_page_fault", 1}}));
}

TEST(ToolsSummary, TheTableSaysWhereTimesAreNotKnown)
{
	CaptureLog log = small_capture();
	std::string t = summary_text(summarize(log));
	// The columns are share of time, seconds, two figures in microseconds for mean and maximum,
	// calls, timed calls and errors. The mean is 2000 / 2 = 1000 ns, or 1; the maximum of 1500 ns
	// also shows as 1, cut to whole microseconds.
	EXPECT_EQ(row_of(t, "openat"), "100.00 0.000002 1 1 3 2 1 openat (ENOENT:1)") << t;
	// The errors column is blank when a call had none, so the squeezed row is one word shorter
	// than that of openat.
	EXPECT_EQ(row_of(t, "set_tid_address"), "n/a n/a n/a n/a 2 0 set_tid_address") << t;
	EXPECT_EQ(row_of(t, "read"), "n/a n/a n/a n/a 1 0 1 read (EBADF:1)") << t;
	EXPECT_NE(t.find("n/a: only the exits of these calls were recorded"), std::string::npos) << t;
	EXPECT_NE(t.find("drops by cause: drops_buffer=2 (cpu0: 2) drops_page_fault=1 (cpu1: 1) of 26 events seen"),
	          std::string::npos)
		<< t;
	EXPECT_NE(t.find("      41 cat"), std::string::npos) << t;
	EXPECT_EQ(t.find(" 0.000000 "), std::string::npos) << "no zero time for calls without one: " << t;

	// A log without ring counters must say that its drops are not known, which differs from having
	// counted none.
	CaptureLog empty(4);
	std::string e = summary_text(summarize(empty));
	EXPECT_NE(e.find("0 events on 4 CPUs; the capture holds no ring counters, so its drops are not known"),
	          std::string::npos)
		<< e;
}

TEST(ToolsSummary, TheJsonDocumentHoldsTheSameWithNullForUnknownTimes)
{
	CaptureLog log = small_capture();
	json j = json::parse(summary_json(summarize(log)));
	ASSERT_EQ(j["syscalls"].size(), 7u);
	EXPECT_EQ(j["syscalls"][0],
	          json::parse(R"({"name": "openat", "calls": 3, "errors": 1, "errnos": {"ENOENT": 1},
	                          "time": {"timed_calls": 2, "total_ns": 2000, "mean_ns": 1000, "max_ns": 1500}})"));
	// Index 2 is set_tid_address by the order checked above. A call with no timed pair gives null,
	// not an object of zeros.
	EXPECT_TRUE(j["syscalls"][2]["time"].is_null()) << j["syscalls"][2];
	EXPECT_EQ(j["processes"][0]["name"], "cat");
	EXPECT_EQ(j["processes"][1]["time"], nullptr);
	EXPECT_EQ(j["drops"]["by_cause"]["drops_buffer"], 2);
	// JSON object keys are strings, so CPU 1 is found under "1".
	EXPECT_EQ(j["drops"]["by_cpu"]["1"]["drops_page_fault"], 1);
	EXPECT_EQ(j["other_events"]["switch"], 2);
}

// The real module's capture of sh -c 'for i in 1 2 3; do cat /etc/passwd >
// /dev/null; ls /nonexistent; done' in the VM (ovrix vm --write).
TEST(ToolsSummary, ReadSummaryOfTheModulesCaptureNamesEveryCall)
{
	ReadOptions o;
	o.path = kVmCapture;
	o.summary = true;
	// Together with summary, json selects the form of the summary; the pair is not refused as two
	// views of the capture would be.
	o.json = true;
	std::ostringstream out, err;
	ASSERT_EQ(run_read(o, out, err), 0) << err.str();
	json j = json::parse(out.str());
	std::map<std::string, json> by_name;
	for (const json& c : j["syscalls"])
		by_name[c["name"]] = c;
	EXPECT_EQ(by_name.count("syscall"), 0u) << "every generic call is named";
	for (const char* name : {"rt_sigaction", "set_tid_address", "wait4", "getrandom", "rseq", "readlinkat"})
		EXPECT_EQ(by_name.count(name), 1u) << name;
	// ls's stat of /nonexistent, the missing /etc/passwd of cat, the
	// shells' terminal ioctls.
	EXPECT_EQ(by_name["newfstatat"]["errnos"], json::parse(R"({"ENOENT": 3})"));
	EXPECT_EQ(by_name["openat"]["errnos"], json::parse(R"({"ENOENT": 3})"));
	EXPECT_EQ(by_name["openat"]["time"]["timed_calls"], 6);
	EXPECT_EQ(by_name["ioctl"]["errnos"]["ENOTTY"], 6);
	EXPECT_EQ(by_name["execve"]["calls"], 5) << "sh, sh, and the three cat/ls pairs' execs";
	// brk has no timed pair in this recording, so its time is null although its calls are counted.
	EXPECT_TRUE(by_name["brk"]["time"].is_null());
	uint64_t calls = 0;
	for (const json& c : j["syscalls"])
		calls += c["calls"].get<uint64_t>();
	uint64_t other = 0;
	for (const auto& [name, n] : j["other_events"].items())
		other += n.get<uint64_t>();
	// A call counts once even when it has two events. The 6 timed openat calls each add an enter
	// beyond their exit, so 6 is added to reach the number of events; it must agree with
	// timed_calls above.
	EXPECT_EQ(calls + other + 6 /* the openat enters */, j["events"].get<uint64_t>());
	std::map<std::string, int> names;
	for (const json& p : j["processes"])
		names[p["name"]] += 1;
	EXPECT_EQ(names, (std::map<std::string, int>{{"cat", 3}, {"ls", 3}, {"sh", 2}}));

	o.json = false;
	std::ostringstream text, err2;
	ASSERT_EQ(run_read(o, text, err2), 0) << err2.str();
	EXPECT_NE(text.str().find("newfstatat (ENOENT:3)"), std::string::npos) << text.str();
}

TEST(ToolsSummary, ReadRefusesTwoWholeCaptureViewsAtOnce)
{
	struct Case {
		bool summary, svg, stats, json;
		const char* format;
		const char* message;
	};
	// Each row sets two options that exclude each other, and the message must name that pair,
	// whether the form was chosen by a flag or by --format.
	const Case cases[] = {
		{true, true, false, false, "", "--summary and --svg each print the whole capture their own way"},
		{true, false, false, false, "trace-event", "--summary and --format trace-event each print"},
		{false, false, true, false, "trace-event", "--format trace-event and --stats each print"},
		{false, true, false, true, "", "--json and --svg ask for two forms"},
		{false, false, false, true, "text", "--json and --format text ask for two forms"},
	};
	for (const Case& c : cases) {
		ReadOptions o;
		o.path = kVmCapture;
		o.summary = c.summary;
		o.svg = c.svg;
		o.stats = c.stats;
		o.json = c.json;
		o.format = c.format;
		std::ostringstream out, err;
		EXPECT_EQ(run_read(o, out, err), 1) << c.message;
		// The refusal comes before anything is printed, so a consumer of stdout gets no partial
		// output.
		EXPECT_EQ(out.str(), "");
		EXPECT_NE(err.str().find(c.message), std::string::npos) << err.str();
	}
}

TEST(ToolsSummary, VmSummaryReplacesTheEventsAndCounters)
{
	CaptureLog log = small_capture();
	std::string raw;
	// The events are put in the raw line form that the report's events section carries. The log's
	// own counters are not passed on; the line added below supplies them.
	for (const LoggedEvent& e : log.events())
		raw += raw_line(e.cpu, e.bytes) + "\n";
	raw += R"({"cpu": 0, "events_read": 13, "counters": {"events_seen": 20, "drops_buffer": 2}})"
	       "\n";
	// The console text parse_vm_report expects: marker lines in this order, with the raw lines
	// between the events and output markers and an empty command output.
	std::string console = "@@ovrix-vm begin\n@@ovrix-vm pid 40\n@@ovrix-vm events\n" + raw +
	                      "@@ovrix-vm output\n\n@@ovrix-vm status exit 0\n@@ovrix-vm end\n";
	std::string why;
	auto report = parse_vm_report(console, &why);
	ASSERT_TRUE(report) << why;
	VmOptions options;
	options.cpus = 2;
	options.command = {"true"};
	options.summary = true;
	std::ostringstream out, err;
	EXPECT_EQ(print_vm_report(*report, options, out, err), 0);
	EXPECT_EQ(err.str(), "");
	std::string printed = out.str();
	EXPECT_EQ(printed.find(" openat < "), std::string::npos) << "no events: " << printed;
	EXPECT_EQ(row_of(printed, "openat"), "100.00 0.000002 1 1 3 2 1 openat (ENOENT:1)") << printed;
	// The 20 comes from the counters line in the report, not from the 26 seen in the small
	// capture, which shows where the drops are taken from.
	EXPECT_NE(printed.find("drops_buffer=2 (cpu0: 2) of 20 events seen"), std::string::npos) << printed;
	// The closing line about the command and its exit status is still printed in summary mode.
	EXPECT_NE(printed.find("---- true (pid 40): exit 0"), std::string::npos) << printed;
}

} // namespace
