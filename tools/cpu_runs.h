// What ran on each CPU over a capture, from its context switches and the
// events themselves.
//
// A switch event comes from the task it leaves and names the task it
// enters (`next`; 0 is the idle task, which makes no run). Where the
// capture misses a switch (a filtered capture keeps only some tasks' events)
// an event of another task on the CPU shows that task running from then on.
// A run ends at the switch that leaves it, at the first event of another
// task, or at the CPU's last event. A task that no event came from (one a
// filtered capture left out, seen only as a switch's `next`) has no runs:
// when it stopped is not known.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/capture_log.h"

namespace ovrix::tools {

struct CpuRun {
	unsigned cpu = 0;
	int64_t tid = 0;
	uint64_t begin = 0; // ns, as the events' timestamps
	uint64_t end = 0;
	bool operator==(const CpuRun&) const = default;
};

// Every run longer than 0 ns, by CPU and then by time.
std::vector<CpuRun> cpu_runs(CaptureLog& log);

} // namespace ovrix::tools
