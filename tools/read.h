// ovrix read: the events of a capture file, printed as dump prints them,
// filtered, or summed up.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace ovrix::tools {

struct ReadOptions {
	std::string path;
	bool json = false;
	bool stats = false;                // a summary instead of the events
	bool summary = false;              // per call and process, as strace -c (tools/summary.h)
	std::string format;                // "", text, json or trace-event (tools/trace_event.h)
	bool svg = false;                  // a chart of the CPUs (tools/cpu_chart.h)
	bool relative_time = false;        // text lines: seconds since the first event
	std::vector<std::string> filters;  // consumer/event_filter.h
};

// Prints the file's events (or their summary) on `out`, and the ring
// counters it holds after them. Returns 0; 1 for a file that
// cannot be read as a capture file or a bad filter; 2 when the file stopped
// short (cut or corrupt), after every event before the fault and a message
// on `err`.
int run_read(const ReadOptions& options, std::ostream& out, std::ostream& err);

} // namespace ovrix::tools
