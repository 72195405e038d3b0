/*
 * Turns a capture into one JSON document of trace events, in several passes over the same log. The
 * first pass teaches a TaskTable about every thread; the second walks the events again, pairs the
 * enters of calls with their exits and collects slices and instants in a Timeline; the CPU runs
 * are added after that. The Timeline's entries are then sorted by time and written behind the
 * metadata, which is built last from the finished task table. The events vector is indexed
 * throughout, so it must stay unchanged while the writer runs.
 */
#include "tools/trace_event.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include "consumer/category_names.h"
#include "consumer/format.h"
#include "ovrix/event_ids.h"
#include "tools/calls.h"
#include "tools/cpu_runs.h"
#include "tools/tasks.h"

namespace ovrix::tools {

namespace {

using json = nlohmann::ordered_json;

struct Timed {
	uint64_t ts; // ns, for the order
	json event;
};

class Timeline {
public:
	Timeline(CaptureLog& log) : log_(log), t0_(log.first_ts()) {}

	// The subtraction is unsigned, so ns must not lie before t0_, or the result wraps to a huge
	// time.
	double us(uint64_t ns) const { return double(ns - t0_) / 1000.0; }

	json base(const std::string& name, const std::string& cat, char ph, uint64_t ts, int64_t pid, int64_t tid) const
	{
		return {{"name", name}, {"cat", cat}, {"ph", std::string(1, ph)}, {"ts", us(ts)}, {"pid", pid}, {"tid", tid}};
	}

	void add(uint64_t ts, json ev) { timed_.push_back({ts, std::move(ev)}); }

	std::vector<Timed>& timed() { return timed_; }

private:
	CaptureLog& log_;
	uint64_t t0_;
	std::vector<Timed> timed_;
};

json params_of(unsigned cpu, const DecodedEvent& ev)
{
	// Goes through the JSON line formatter so that args match the JSON lines; text that does not
	// parse gives an empty object rather than an exception.
	json line = json::parse(format_json(cpu, ev), nullptr, false);
	if (line.is_discarded() || !line.contains("params"))
		return json::object();
	return line["params"];
}

std::string class_name(const DecodedEvent& ev)
{
	uint32_t cls = ev.row ? ev.row->category & CAT_CLASS_MASK : 0;
	for (const code_name& c : category_class_names())
		if (c.code == cls)
			return c.name;
	return "other";
}

std::string categories(const DecodedEvent& ev)
{
	std::string source = is_call_event(ev) ? "syscall" : "tracepoint";
	return source + "," + class_name(ev);
}

std::string signal_name(int64_t sig)
{
	// sigabbrev_np gives the name without its prefix, so 9 becomes SIGKILL; a number it does not
	// know becomes text such as "signal 70".
	const char* abbrev = sig > 0 ? sigabbrev_np(int(sig)) : nullptr;
	return abbrev ? std::string("SIG") + abbrev : "signal " + std::to_string(sig);
}

json metadata(const char* name, int64_t pid, int64_t tid, json args)
{
	json m = {{"name", name}, {"cat", "__metadata"}, {"ph", "M"}, {"pid", pid}, {"tid", tid}};
	m["args"] = std::move(args);
	return m;
}

} // namespace

void write_trace_event(CaptureLog& log, std::ostream& out)
{
	const std::vector<LoggedEvent>& events = log.events();
	TaskTable tasks;
	// Learning from the whole capture first lets an event that precedes its thread's start event
	// still land under the right process.
	for (const LoggedEvent& e : events)
		tasks.learn(decode_logged(e));

	Timeline tl(log);
	CallPairs pairs;
	std::map<int64_t, size_t> open; // each thread's enter that no exit has closed yet
	auto unfinished = [&](size_t index) {
		const LoggedEvent& e = events[index];
		DecodedEvent ev = decode_logged(e);
		json i = tl.base(call_name(ev), categories(ev), 'i', e.ts, tasks.process_of(ev.tid), ev.tid);
		i["s"] = "t";
		i["args"] = params_of(e.cpu, ev);
		i["args"]["cpu"] = e.cpu;
		i["args"]["exit"] = "not recorded";
		tl.add(e.ts, std::move(i));
	};
	for (size_t index = 0; index < events.size(); ++index) {
		const LoggedEvent& e = events[index];
		DecodedEvent ev = decode_logged(e);
		int64_t pid = tasks.process_of(ev.tid);
		// Fed with every event in order; the index given with an enter comes back with its exit,
		// which is how the enter's parameters are found again below.
		std::optional<CallPairs::Enter> enter = pairs.feed(ev, index);
		if (is_call_event(ev)) {
			auto was = open.find(ev.tid);
			std::optional<size_t> left;
			if (was != open.end()) {
				left = was->second;
				open.erase(was);
			}
			if (!ev.is_exit()) {
				// A second enter on the same thread means the exit of the first was not recorded,
				// so the first becomes an instant.
				if (left)
					unfinished(*left);
				open[ev.tid] = index;
				continue;
			}
			// An exit that did not pair leaves the waiting enter unmatched, so both are drawn, as
			// two separate instants.
			if (left && !enter)
				unfinished(*left);
			json args = json::object();
			uint64_t begin = e.ts;
			char ph = 'i';
			if (enter) {
				const LoggedEvent& en = events[enter->index];
				args = params_of(en.cpu, decode_logged(en));
				begin = enter->ts;
				ph = 'X';
			}
			json exit_params = params_of(e.cpu, ev);
			// Exit parameters are laid over the enter's: where both have a key, the exit's value
			// stays.
			for (auto& [k, v] : exit_params.items())
				args[k] = v;
			args["cpu"] = e.cpu;
			if (int err = call_errno(ev))
				args["errno"] = errno_name(err);
			json x = tl.base(call_name(ev), categories(ev), ph, begin, pid, ev.tid);
			if (ph == 'X')
				x["dur"] = double(e.ts - begin) / 1000.0;
			else
				x["s"] = "t";
			x["args"] = std::move(args);
			tl.add(begin, std::move(x));

			// The process events a call makes.
			int64_t res = 0, child_tid = 0;
			// A positive result is the parent's side of the call and is the child's tid; the
			// child's own exit returns 0 and adds no fork instant.
			if ((ev.name() == "clone" || ev.name() == "fork" || ev.name() == "vfork" || ev.name() == "clone3") &&
			    int_param(ev, "res", &res) && res > 0) {
				json f = tl.base("fork " + std::to_string(res), "process", 'i', e.ts, pid, ev.tid);
				f["s"] = "t";
				f["args"] = {{"child_tid", res}, {"child_name", tasks.name_of(res)}};
				tl.add(e.ts, std::move(f));
			} else if (ev.name() == "execve" || ev.name() == "execveat") {
				if (int_param(ev, "res", &res) && res == 0 && int_param(ev, "tid", &child_tid)) {
					std::string exe = text_param(ev, "exe");
					json x2 = tl.base("exec " + exe, "process", 'i', e.ts, pid, ev.tid);
					x2["s"] = "t";
					x2["args"] = {{"exe", exe}, {"filename", text_param(ev, "filename")}};
					tl.add(e.ts, std::move(x2));
				}
			}
			continue;
		}
		if (ev.type == PPME_SWITCH_1_E || ev.type == PPME_SWITCH_2_E)
			continue; // drawn as the CPUs' runs
		std::string name = ev.row ? ev.row->name : "type " + std::to_string(ev.type);
		json i = tl.base(name, categories(ev), 'i', e.ts, pid, ev.tid);
		i["s"] = "t";
		int64_t sig = 0;
		if (ev.type == PPME_SIGNALDELIVER_E && int_param(ev, "sig", &sig)) {
			i["name"] = signal_name(sig);
		} else if (ev.type == PPME_PROCEXIT_1_E || ev.type == PPME_PROCEXIT_2_E) {
			i["name"] = "exit";
			i["cat"] = "process";
		} else if (ev.type == PPME_DROP_E || ev.type == PPME_DROP_X) {
			i["name"] = "drop";
			i["s"] = "g"; // the events dropped were not this thread's alone
		}
		i["args"] = params_of(e.cpu, ev);
		i["args"]["cpu"] = e.cpu;
		tl.add(e.ts, std::move(i));
	}
	// Enters still open when the capture ends become instants at their own, earlier times.
	for (const auto& [tid, index] : open)
		unfinished(index);

	std::set<unsigned> cpus;
	for (unsigned cpu = 0; cpu < log.cpus(); ++cpu)
		cpus.insert(cpu);
	for (const CpuRun& r : cpu_runs(log)) {
		std::string who = tasks.name_at(r.tid, r.end); // what an exec made of it
		json x = tl.base((who.empty() ? "tid" : who) + " " + std::to_string(r.tid), "scheduler", 'X', r.begin,
		                 kCpuTracksPid, kCpuTracksPid + r.cpu);
		x["dur"] = double(r.end - r.begin) / 1000.0;
		x["args"] = {{"tid", r.tid}, {"pid", tasks.process_of(r.tid)}, {"name", who}};
		tl.add(r.begin, std::move(x));
		cpus.insert(r.cpu);
	}

	std::vector<Timed>& timed = tl.timed();
	// Slices are added when their exit is met but carry the enter's time, so the list is out of
	// order until here. The stable sort keeps entries of equal time in the order they were added,
	// so a call that took no time stays ahead of its fork or exec instant.
	std::stable_sort(timed.begin(), timed.end(), [](const Timed& a, const Timed& b) { return a.ts < b.ts; });

	std::vector<json> meta;
	std::map<int64_t, std::vector<int64_t>> threads_of;
	for (int64_t tid : tasks.threads())
		threads_of[tasks.process_of(tid)].push_back(tid);
	for (const auto& [pid, tids] : threads_of) {
		std::string name = tasks.name_of(pid);
		// A process whose main thread has no name borrows the first name found among its other
		// threads.
		for (size_t i = 0; name.empty() && i < tids.size(); ++i)
			name = tasks.name_of(tids[i]);
		meta.push_back(metadata("process_name", pid, pid, {{"name", name.empty() ? "pid " + std::to_string(pid) : name}}));
		for (int64_t tid : tids) {
			std::string tname = tasks.name_of(tid);
			meta.push_back(metadata("thread_name", pid, tid,
			                        {{"name", (tname.empty() ? "tid" : tname) + " " + std::to_string(tid)}}));
		}
	}
	meta.push_back(metadata("process_name", kCpuTracksPid, kCpuTracksPid, {{"name", "CPUs"}}));
	meta.push_back(metadata("process_sort_index", kCpuTracksPid, kCpuTracksPid, {{"sort_index", -1}}));
	for (unsigned cpu : cpus) {
		meta.push_back(metadata("thread_name", kCpuTracksPid, kCpuTracksPid + cpu, {{"name", "CPU " + std::to_string(cpu)}}));
		meta.push_back(metadata("thread_sort_index", kCpuTracksPid, kCpuTracksPid + cpu, {{"sort_index", cpu}}));
	}

	json drops = json::object();
	for (const auto& [cpu, c] : log.counters()) {
		json causes = json::object();
		for (const auto& [cause, n] : drops_by_cause(c))
			causes[cause] = n;
		drops[std::to_string(cpu)] = {{"events_seen", c.events_seen}, {"drops", causes}};
	}
	json other = {{"source", "ovrix"}, {"start_ns", log.first_ts()}, {"cpus", log.cpus()}, {"rings", drops}};

	out << "{\"displayTimeUnit\": \"ns\",\n\"otherData\": " << other.dump() << ",\n\"traceEvents\": [\n";
	bool first = true;
	for (const json& m : meta) {
		out << (first ? "" : ",\n") << m.dump();
		first = false;
	}
	for (const Timed& t : timed) {
		// By default dump() throws on text that is not valid UTF-8; the replace handler writes a
		// substitute character instead.
		out << (first ? "" : ",\n") << t.event.dump(-1, ' ', false, json::error_handler_t::replace);
		first = false;
	}
	out << "\n]}\n";
}

} // namespace ovrix::tools
