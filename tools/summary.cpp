/*
 * Reduces a logged capture to totals per system call and per process, and renders them as a text
 * table or as JSON. summarize reads the events twice: first to learn the tasks, then to pair
 * enters with exits and count them in maps, which it finally moves into sorted vectors. Both
 * renderers work only from the finished CaptureSummary.
 */
#include "tools/summary.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string_view>
#include <nlohmann/json.hpp>

#include "tools/calls.h"
#include "tools/tasks.h"
#include "tools/text_join.h"

namespace ovrix::tools {

namespace {

using json = nlohmann::ordered_json;

// Largest total time first, then most calls, then the smallest key. Entries without any timed call
// have a total of 0 and so end up ordered among themselves by calls.
template <typename Stats>
void sort_by_time(std::vector<Stats>& v, auto key)
{
	std::stable_sort(v.begin(), v.end(), [&](const Stats& a, const Stats& b) {
		if (a.time.total_ns != b.time.total_ns)
			return a.time.total_ns > b.time.total_ns;
		if (a.calls != b.calls)
			return a.calls > b.calls;
		return key(a) < key(b);
	});
}

// The arguments go straight to snprintf, so a std::string must be passed as c_str() and a 64-bit
// value needs its PRI macro in the format.
std::string format(const char* fmt, auto... args)
{
	char buf[256];
	std::snprintf(buf, sizeof buf, fmt, args...);
	return buf;
}

// Cuts to whole microseconds without rounding: 1234567890 ns gives "1.234567".
std::string seconds(uint64_t ns) { return format("%" PRIu64 ".%06" PRIu64, ns / 1000000000, ns % 1000000000 / 1000); }

// Null keeps an unknown time apart from a measured time of 0.
json time_json(const CallTime& t)
{
	if (!t.timed)
		return nullptr;
	return {{"timed_calls", t.timed}, {"total_ns", t.total_ns}, {"mean_ns", t.mean_ns()}, {"max_ns", t.max_ns}};
}

// The map yields names alphabetically and the stable sort keeps that order among equal counts:
// EACCES 1, ENOENT 3, EPERM 1 come out as ENOENT, EACCES, EPERM.
std::string errnos_text(const std::map<std::string, uint64_t>& errnos)
{
	std::vector<std::pair<std::string, uint64_t>> v(errnos.begin(), errnos.end());
	std::stable_sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
	std::string out;
	for (const auto& [name, n] : v)
		append(out, " ", name + ":" + std::to_string(n));
	return out;
}

// The dashes repeat the column widths of the formats in summary_text (6, three of 11, three of 9),
// so a change of width must be made in both.
const char kRule[] = "------ ----------- ----------- ----------- --------- --------- --------- ----------------\n";

} // namespace

void CallTime::add(uint64_t ns)
{
	++timed;
	total_ns += ns;
	max_ns = std::max(max_ns, ns);
}

CaptureSummary summarize(CaptureLog& log)
{
	const std::vector<LoggedEvent>& events = log.events();
	CaptureSummary s;
	s.events = events.size();
	s.cpus = log.cpus();

	// Who is who first, so that every event counts for its final process.
	TaskTable tasks;
	for (const LoggedEvent& e : events)
		tasks.learn(decode_logged(e));

	std::map<std::string, CallStats> calls;
	std::map<int64_t, ProcessStats> procs;
	// Exits are added to calls directly, while enters and matched pairs are kept apart, so that
	// the enters left without an exit can be added after the loop.
	std::map<std::string, uint64_t> enters, matched;
	std::map<int64_t, uint64_t> proc_enters, proc_matched;
	CallPairs pairs;
	for (size_t i = 0; i < events.size(); ++i) {
		DecodedEvent ev = decode_logged(events[i]);
		int64_t pid = tasks.process_of(ev.tid);
		ProcessStats& p = procs[pid];
		// Keeps each thread once, in the order of first appearance.
		if (std::find(p.threads.begin(), p.threads.end(), ev.tid) == p.threads.end())
			p.threads.push_back(ev.tid);
		// Runs before the filter below, so the pairing is given each event in order. A value comes
		// back when this event is an exit whose enter was found.
		std::optional<CallPairs::Enter> enter = pairs.feed(ev, i);
		if (!is_call_event(ev)) {
			// An event without a row in the event table is grouped under its type number, as "type
			// 400".
			s.other_events[ev.row ? ev.row->name : "type " + std::to_string(ev.type)] += 1;
			continue;
		}
		std::string name = call_name(ev);
		CallStats& c = calls[name];
		c.name = name;
		if (!ev.is_exit()) {
			// Counted as a call when no exit follows (an exit_group, a
			// capture that ended first).
			enters[name] += 1;
			proc_enters[pid] += 1;
			continue;
		}
		c.calls += 1;
		p.calls += 1;
		if (int err = call_errno(ev)) {
			c.errors += 1;
			c.errnos[errno_name(err)] += 1;
			p.errors += 1;
		}
		if (enter) {
			matched[name] += 1;
			proc_matched[pid] += 1;
			// An exit stamped earlier than its enter counts as 0 ns; the unsigned subtraction
			// would otherwise wrap to a huge time.
			uint64_t ns = ev.ts >= enter->ts ? ev.ts - enter->ts : 0;
			c.time.add(ns);
			p.time.add(ns);
		}
	}
	// With 5 exits and 6 enters of which 4 were matched, calls becomes 5 + (6 - 4) = 7: the 4
	// pairs, 1 exit alone and 2 enters alone.
	for (auto& [name, c] : calls)
		c.calls += enters[name] - matched[name];
	for (auto& [pid, p] : procs)
		p.calls += proc_enters[pid] - proc_matched[pid];

	for (auto& [name, c] : calls)
		s.calls.push_back(std::move(c));
	sort_by_time(s.calls, [](const CallStats& c) { return c.name; });
	for (auto& [pid, p] : procs) {
		p.pid = pid;
		p.name = tasks.name_of(pid);
		// If the process id has no known name, the first thread with one lends its own. This runs
		// before the sort, so threads are tried in order of appearance, not by number.
		for (size_t i = 0; p.name.empty() && i < p.threads.size(); ++i)
			p.name = tasks.name_of(p.threads[i]);
		std::sort(p.threads.begin(), p.threads.end());
		s.processes.push_back(std::move(p));
	}
	sort_by_time(s.processes, [](const ProcessStats& p) { return p.pid; });

	// Totals per cause are summed over the CPUs, while a CPU gets an entry in drops_by_cpu only if
	// drops_by_cause returns something for it.
	for (const auto& [cpu, c] : log.counters()) {
		s.events_seen += c.events_seen;
		for (const auto& [cause, n] : drops_by_cause(c)) {
			s.drops[cause] += n;
			s.drops_by_cpu[cpu][cause] = n;
		}
	}
	return s;
}

std::string summary_text(const CaptureSummary& s)
{
	uint64_t total_ns = 0, calls = 0, errors = 0;
	bool untimed = false;
	for (const CallStats& c : s.calls) {
		total_ns += c.time.total_ns;
		calls += c.calls;
		errors += c.errors;
		untimed |= c.time.timed == 0;
	}
	std::string out = format("%6s %11s %11s %11s %9s %9s %9s %s\n", "% time", "seconds", "usecs/call", "max usecs",
	                         "calls", "timed", "errors", "syscall");
	out += kRule;
	for (const CallStats& c : s.calls) {
		if (c.time.timed) {
			// The share is of the timed total only, so calls without a known time neither have a
			// share nor lower the others'.
			double share = total_ns ? 100.0 * double(c.time.total_ns) / double(total_ns) : 0;
			out += format("%6.2f %11s %11" PRIu64 " %11" PRIu64 " ", share, seconds(c.time.total_ns).c_str(),
			              c.time.mean_ns() / 1000, c.time.max_ns / 1000);
		} else {
			out += format("%6s %11s %11s %11s ", "n/a", "n/a", "n/a", "n/a");
		}
		out += format("%9" PRIu64 " %9" PRIu64 " %9s %s", c.calls, c.time.timed,
		              c.errors ? std::to_string(c.errors).c_str() : "", c.name.c_str());
		if (!c.errnos.empty())
			out += " (" + errnos_text(c.errnos) + ")";
		out += "\n";
	}
	out += kRule;
	out += format("%6s %11s %11s %11s %9" PRIu64 " %9s %9" PRIu64 " total\n", total_ns ? "100.00" : "n/a",
	              total_ns ? seconds(total_ns).c_str() : "n/a", "", "", calls, "", errors);
	if (untimed)
		out += "n/a: only the exits of these calls were recorded (the module records no enter event for them), so "
		       "their time is not known\n";

	out += "\nprocesses:\n";
	out += format("%8s %-16s %9s %9s %11s %s\n", "pid", "name", "calls", "errors", "seconds", "threads");
	for (const ProcessStats& p : s.processes) {
		std::string threads;
		for (int64_t t : p.threads)
			append(threads, ",", std::to_string(t));
		out += format("%8" PRId64 " %-16s %9" PRIu64 " %9" PRIu64 " %11s %s\n", p.pid,
		              p.name.empty() ? "?" : p.name.c_str(), p.calls, p.errors,
		              p.time.timed ? seconds(p.time.total_ns).c_str() : "n/a", threads.c_str());
	}

	if (!s.other_events.empty()) {
		out += "\nother events:";
		for (const auto& [name, n] : s.other_events)
			out += " " + name + ":" + std::to_string(n);
		out += "\n";
	}

	out += format("\n%" PRIu64 " events on %u CPUs; ", s.events, s.cpus);
	// Tested first, because empty drops alone would otherwise be reported as no drops when there
	// were no counters to tell.
	if (s.drops_by_cpu.empty() && s.events_seen == 0) {
		out += "the capture holds no ring counters, so its drops are not known\n";
	} else if (s.drops.empty()) {
		out += format("no drops (the rings saw %" PRIu64 " events)\n", s.events_seen);
	} else {
		out += "drops by cause:";
		for (const auto& [cause, n] : s.drops) {
			out += format(" %s=%" PRIu64 " (", cause.c_str(), n);
			bool first = true;
			// Lists only the CPUs that have this cause, for example "(cpu0: 2, cpu3: 3)" for a
			// total of 5.
			for (const auto& [cpu, causes] : s.drops_by_cpu) {
				auto it = causes.find(cause);
				if (it == causes.end())
					continue;
				out += format("%scpu%u: %" PRIu64, first ? "" : ", ", cpu, it->second);
				first = false;
			}
			out += ")";
		}
		out += format(" of %" PRIu64 " events seen\n", s.events_seen);
	}
	return out;
}

std::string summary_json(const CaptureSummary& s)
{
	json j;
	j["events"] = s.events;
	j["cpus"] = s.cpus;
	json calls = json::array();
	for (const CallStats& c : s.calls)
		calls.push_back({{"name", c.name},
		                 {"calls", c.calls},
		                 {"errors", c.errors},
		                 {"errnos", c.errnos},
		                 {"time", time_json(c.time)}});
	j["syscalls"] = calls;
	json procs = json::array();
	for (const ProcessStats& p : s.processes)
		procs.push_back({{"pid", p.pid},
		                 {"name", p.name.empty() ? json(nullptr) : json(p.name)},
		                 {"threads", p.threads},
		                 {"calls", p.calls},
		                 {"errors", p.errors},
		                 {"time", time_json(p.time)}});
	j["processes"] = procs;
	j["other_events"] = s.other_events;
	json by_cpu = json::object();
	// Object keys must be strings. A map with integer keys would be converted to an array of pairs
	// instead.
	for (const auto& [cpu, causes] : s.drops_by_cpu)
		by_cpu[std::to_string(cpu)] = causes;
	j["drops"] = {{"events_seen", s.events_seen}, {"by_cause", s.drops}, {"by_cpu", by_cpu}};
	return j.dump(2) + "\n";
}

} // namespace ovrix::tools
