/*
 * Rebuilds each CPU's timeline by following, event by event, which task is on it and since when. A
 * first pass gathers the tasks that have events, because a run may be closed before its task's own
 * events come up. The second keeps one state per CPU and emits a run whenever that task changes.
 */
#include "tools/cpu_runs.h"

#include <algorithm>
#include <map>
#include <set>

#include "tools/tasks.h"

namespace ovrix::tools {

namespace {

bool is_switch(const DecodedEvent& ev) { return ev.row && ev.row->category == (CAT_TRACEPOINT | CAT_SCHEDULER); }

struct Current {
	int64_t tid = 0; // 0: idle or not known
	uint64_t since = 0;
	uint64_t last = 0; // the CPU's latest event
};

} // namespace

std::vector<CpuRun> cpu_runs(CaptureLog& log)
{
	std::vector<CpuRun> runs;
	std::map<unsigned, Current> cpus;
	std::set<int64_t> seen; // the tasks that events came from
	for (const LoggedEvent& e : log.events())
		seen.insert(decode_logged(e).tid);
	auto close = [&](unsigned cpu, Current& c, uint64_t at) {
		// Drops idle or unknown time, empty stretches, and tasks known only from a switch.
		if (c.tid && at > c.since && seen.count(c.tid))
			runs.push_back({cpu, c.tid, c.since, at});
	};
	for (const LoggedEvent& e : log.events()) {
		DecodedEvent ev = decode_logged(e);
		auto [it, first] = cpus.try_emplace(e.cpu);
		Current& c = it->second;
		c.last = e.ts;
		if (c.tid != ev.tid) {
			// A switch that the capture did not hold.
			close(e.cpu, c, e.ts);
			// A switch by an unexpected task tells when it left, not when it came, so the CPU is
			// unknown until `next` is read below. Any other event shows its task running from now:
			// with task 7 on since 100, an event of task 9 at 150 closes 7's run at 150 and starts
			// 9's.
			c.tid = first || !is_switch(ev) ? ev.tid : 0;
			c.since = e.ts;
		}
		int64_t next = 0;
		if (is_switch(ev) && int_param(ev, "next", &next)) {
			close(e.cpu, c, e.ts);
			c.tid = next;
			c.since = e.ts;
		}
	}
	for (auto& [cpu, c] : cpus)
		close(cpu, c, c.last);
	std::stable_sort(runs.begin(), runs.end(), [](const CpuRun& a, const CpuRun& b) {
		return a.cpu != b.cpu ? a.cpu < b.cpu : a.begin < b.begin;
	});
	return runs;
}

} // namespace ovrix::tools
