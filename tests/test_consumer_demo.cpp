// ovrix demo, run into a string: its JSON lines parse, hold the events the
// workload makes, and the ring counters account for every event.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ovrix/event_ids.h"
#include "tools/sim/demo.h"

namespace {

using nlohmann::json;

// One finished run, with its output kept twice: lines holds every line as printed, while events
// and counters hold the parsed lines and stay empty for a text run. Events keep the order in which
// they were printed, which the timestamp and last-event checks rely on.
struct DemoRun {
	int status = -1;
	std::string err;
	std::vector<json> events;
	std::map<unsigned, json> counters; // by CPU
	std::vector<std::string> lines;
};

// Runs the demo against string streams and sorts its lines by shape: an object with a "counters"
// key is stored under its CPU, and any other object is an event. A second counters line for the
// same CPU would replace the first, so the map's size counts distinct CPUs.
DemoRun run(bool as_json)
{
	DemoRun r;
	std::ostringstream out, err;
	ovrix::tools::DemoOptions options;
	options.json = as_json;
	r.status = ovrix::tools::run_demo(out, err, options);
	r.err = err.str();
	std::istringstream in(out.str());
	for (std::string line; std::getline(in, line);) {
		r.lines.push_back(line);
		if (!as_json)
			continue;
		// Parsing throws on a malformed line, so bad output stops the run here instead of reaching
		// the checks.
		json j = json::parse(line); // every line is one JSON object
		if (j.contains("counters"))
			r.counters[j["cpu"].get<unsigned>()] = j;
		else
			r.events.push_back(j);
	}
	return r;
}

// The events of type `type` for which `match` holds.
std::vector<json> find(const DemoRun& r, int type, const std::function<bool(const json&)>& match = nullptr)
{
	std::vector<json> out;
	// The predicate gets only the "params" object, and gets it const. Reading a missing key from a
	// const json object is undefined, so a predicate may name only parameters that events of this
	// type have.
	for (const json& e : r.events)
		if (e["type"] == type && (!match || match(e["params"])))
			out.push_back(e);
	return out;
}

class ConsumerDemo : public ::testing::Test {
protected:
	// The demo runs once for the suite and the tests share its result, so they must treat it as
	// read-only.
	static void SetUpTestSuite() { json_run = new DemoRun(run(true)); }
	static void TearDownTestSuite()
	{
		delete json_run;
		json_run = nullptr;
	}
	static DemoRun* json_run;
};
DemoRun* ConsumerDemo::json_run = nullptr;

TEST_F(ConsumerDemo, RunsToTheEndAndEveryLineIsJson)
{
	const DemoRun& r = *json_run;
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_TRUE(r.err.empty()) << r.err;
	EXPECT_GT(r.events.size(), 30u);
	EXPECT_EQ(r.counters.size(), 4u) << "one counters line per CPU with a ring";
	// Equal timestamps pass, only a step backwards fails. The value is a string in the JSON and is
	// converted with stoull to keep all 64 bits.
	uint64_t last_ts = 0;
	for (const json& e : r.events) {
		EXPECT_GE(std::stoull(e["ts"].get<std::string>()), last_ts) << "merged by timestamp";
		last_ts = std::stoull(e["ts"].get<std::string>());
		// Even type numbers are the enter side and odd ones the exit side.
		EXPECT_EQ(e["dir"], e["type"].get<int>() % 2 ? "exit" : "enter");
		EXPECT_LT(e["cpu"].get<unsigned>(), 4u);
	}
}

TEST_F(ConsumerDemo, SystemCallsWithTheirParameters)
{
	const DemoRun& r = *json_run;
	struct Case {
		const char* what;
		int type;
		std::function<bool(const json&)> match;
	};
	// Each row needs at least one matching event and more are accepted, so the generic rows can
	// share a type and differ only by nativeID.
	const Case cases[] = {
		{"getuid", PPME_GETUID_X, [](const json& p) { return p["uid"] == 1000; }},
		{"geteuid", PPME_GETEUID_X, [](const json& p) { return p["euid"] == 1000; }},
		{"getgid", PPME_GETGID_X, [](const json& p) { return p["gid"] == 1000; }},
		{"chdir", PPME_CHDIR_X, [](const json& p) { return p["res"] == 0 && p["path"] == "/tmp/ovrix-demo"; }},
		{"setsid", PPME_SETSID_X, [](const json& p) { return p["res"] == 201; }},
		{"chroot refused", PPME_CHROOT_X, [](const json& p) { return p["res"] == -1 && p["path"] == "/srv/jail"; }},
		{"generic 0", PPME_SYSCALL_X, [](const json& p) { return p["nativeID"] == 0; }},
		{"generic 300", PPME_SYSCALL_X, [](const json& p) { return p["nativeID"] == 300; }},
	};
	for (const Case& c : cases)
		EXPECT_FALSE(find(r, c.type, c.match).empty()) << c.what;
	auto chroot = find(r, PPME_CHROOT_X);
	ASSERT_EQ(chroot.size(), 1u);
	EXPECT_EQ(chroot[0]["cpu"], 1);
	EXPECT_EQ(chroot[0]["tid"], 201);
}

TEST_F(ConsumerDemo, SchedulerSignalAndExitEvents)
{
	const DemoRun& r = *json_run;
	// Both directions are wanted: a switch to 302 and a switch to 301.
	EXPECT_FALSE(find(r, PPME_SWITCH_2_E, [](const json& p) { return p["next"] == 302; }).empty());
	EXPECT_FALSE(find(r, PPME_SWITCH_2_E, [](const json& p) { return p["next"] == 301; }).empty());
	// Signal 9 with the sender's siginfo; SIGCHLD without one.
	EXPECT_EQ(find(r, PPME_SIGNALDELIVER_E, [](const json& p) { return p["sig"] == 9 && p["spid"] == 401 && p["dpid"] == 501; }).size(), 1u);
	EXPECT_EQ(find(r, PPME_SIGNALDELIVER_E, [](const json& p) { return p["sig"] == 17 && p["spid"] == 0; }).size(), 1u);
	// Killed by signal 9; exit(3) with a child left to init.
	EXPECT_EQ(find(r, PPME_PROCEXIT_2_E, [](const json& p) {
			  // A wait status keeps the signal in its low bits and the exit code in the next byte,
			  // so 9 means killed by signal 9 with ret 0.
			  return p["status"] == 9 && p["ret"] == 0 && p["sig"] == 9 && p["core"] == 0;
		  }).size(),
		  1u);
	EXPECT_EQ(find(r, PPME_PROCEXIT_2_E, [](const json& p) {
			  // 768 is 3 << 8: exit code 3 and no signal.
			  return p["status"] == 768 && p["ret"] == 3 && p["sig"] == 0 && p["reaper_tid"] == 1;
		  }).size(),
		  1u);
}

TEST_F(ConsumerDemo, SamplingMarkersFrameTheDroppedStretch)
{
	const DemoRun& r = *json_run;
	auto enter = find(r, PPME_DROP_E);
	auto exit = find(r, PPME_DROP_X);
	ASSERT_EQ(enter.size(), 1u);
	ASSERT_EQ(exit.size(), 1u);
	EXPECT_EQ(enter[0]["params"]["ratio"], 4);
	EXPECT_EQ(exit[0]["params"]["ratio"], 4);
	uint64_t from = std::stoull(enter[0]["ts"].get<std::string>()), to = std::stoull(exit[0]["ts"].get<std::string>());
	// Fatal, because the remainder checks and the loop below mean nothing unless the stretch runs
	// forward.
	ASSERT_LT(from, to);
	// Ratio 4 keeps the first quarter of each second: the stretch starts in
	// the dropped part, ends in the kept part of a later second.
	EXPECT_GE(from % 1000000000, 250000000u);
	EXPECT_LT(to % 1000000000, 250000000u);
	// Inside it only events that sampling never drops (chdir).
	for (const json& e : r.events) {
		uint64_t ts = std::stoull(e["ts"].get<std::string>());
		// Strict bounds leave out the two markers themselves, which carry exactly these
		// timestamps.
		if (ts > from && ts < to) {
			EXPECT_EQ(e["type"], PPME_CHDIR_X) << e.dump();
		}
	}
}

TEST_F(ConsumerDemo, LateCpuIsReportedByAHotplugNoticeOnCpu0)
{
	const DemoRun& r = *json_run;
	auto notices = find(r, PPME_CPU_HOTPLUG_E);
	ASSERT_EQ(notices.size(), 1u);
	EXPECT_EQ(notices[0]["cpu"], 0);
	EXPECT_EQ(notices[0]["params"]["cpu"], 4);
	EXPECT_EQ(notices[0]["params"]["action"], 0);
	// Compares the whole objects, so it is this very notice that must end the event list.
	EXPECT_EQ(r.events.back(), notices[0]) << "the last thing that happened";
	// CPU 4 has a notice but no counters line.
	EXPECT_EQ(r.counters.count(4), 0u);
}

TEST_F(ConsumerDemo, EveryEventThatEnteredARingIsReadOrCountedAsDropped)
{
	const DemoRun& r = *json_run;
	// Event lines per CPU, counted from the output itself and so independent of the counters they
	// are checked against.
	std::map<unsigned, uint64_t> lines;
	for (const json& e : r.events)
		++lines[e["cpu"].get<unsigned>()];
	uint64_t dropped = 0;
	// A CPU with counters but no event lines gets a zero entry from lines[cpu], so its events_read
	// must be 0 too.
	for (const auto& [cpu, c] : r.counters) {
		const json& k = c["counters"];
		EXPECT_EQ(c["events_read"].get<uint64_t>(), lines[cpu]) << "cpu " << cpu;
		// With 10 events seen and 8 printed, for example, the two drop counters must add up to 2.
		EXPECT_EQ(lines[cpu] + k["drops_buffer"].get<uint64_t>() + k["drops_page_fault"].get<uint64_t>(),
			  k["events_seen"].get<uint64_t>())
			<< "cpu " << cpu;
		EXPECT_EQ(k["preempted"], 0);
		dropped += k["drops_buffer"].get<uint64_t>();
	}
	// openat (enter and exit) is either read or among the dropped events of
	// CPU 1, where it ran.
	bool openat_read = !find(r, PPME_OPENAT_2_E).empty() && !find(r, PPME_OPENAT_2_X).empty();
	EXPECT_TRUE(openat_read || r.counters.at(1)["counters"]["drops_buffer"].get<uint64_t>() >= 2) << dropped;
	// Context switches and process exits are what context_switches counts.
	uint64_t switches = find(r, PPME_SWITCH_2_E).size() + find(r, PPME_PROCEXIT_2_E).size(), counted = 0;
	for (const auto& [cpu, c] : r.counters)
		counted += c["counters"]["context_switches"].get<uint64_t>();
	EXPECT_EQ(counted, switches);
}

TEST_F(ConsumerDemo, TextModePrintsTheSameEventsThenCountersAndTheKernelLog)
{
	// A second, separate run. The comparison with json_run below needs the workload to yield the
	// same number of events each time.
	DemoRun text = run(false);
	ASSERT_EQ(text.status, 0) << text.err;
	size_t events = 0, counters = 0, kernel = 0;
	for (const std::string& line : text.lines) {
		// The kernel prefix is tested first, so a log line is never taken for an event, whatever
		// text it holds.
		if (line.rfind("kernel: ", 0) == 0)
			++kernel;
		else if (line.find(" events_read=") != std::string::npos)
			++counters;
		else if (line.find(" cpu") != std::string::npos && line.find("] ") != std::string::npos &&
			 (line.find(" < ") != std::string::npos || line.ends_with(" <") ||
								   line.find(" > ") != std::string::npos))
			++events;
	}
	EXPECT_EQ(events, json_run->events.size());
	EXPECT_EQ(counters, 4u);
	EXPECT_GT(kernel, 0u);
	EXPECT_NE(text.lines.back().find("kernel: "), std::string::npos) << "the log comes last";
}

} // namespace
