// The capture as an SVG picture in the manner of perf timechart: a lane per
// CPU with a bar for each run of a task there (tools/cpu_runs.h), coloured
// by process and labelled with the task's name where it fits (every bar
// has a <title> with its name, tid, pid and times); the calls as ticks
// above the bars (red for those that failed); drop events as red marks,
// and the rings' drops beside each lane's name. A time axis in ms runs
// along the top.
//
// The structure is stable for tools: each lane is <g class="lane"
// data-cpu="N">, each bar <rect class="run" data-tid="T">, each name on a
// bar <text class="task">, each tick <line class="call">, each drop
// <path class="drop">.
#pragma once

#include <ostream>

#include "tools/capture_log.h"

namespace ovrix::tools {

struct CpuChartSize {
	unsigned width = 1200; // px
	unsigned lane_height = 34;
};

void write_cpu_chart(CaptureLog& log, std::ostream& out, const CpuChartSize& size = {});

} // namespace ovrix::tools
