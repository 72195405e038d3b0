// The summary of a capture, as strace -c sums up a run: per system call the
// calls, the errors by errno name and, where both its enter and its exit
// were recorded, its time; per process the same in brief; the events of
// the tracepoints by name; the drops by cause.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tools/capture_log.h"

namespace ovrix::tools {

// Time spent in the calls of which both events were recorded.
struct CallTime {
	uint64_t timed = 0; // calls with an enter and an exit
	uint64_t total_ns = 0;
	uint64_t max_ns = 0;
	void add(uint64_t ns);
	uint64_t mean_ns() const { return timed ? total_ns / timed : 0; }
};

struct CallStats {
	std::string name;
	uint64_t calls = 0; // exits, and enters whose exit was not recorded
	uint64_t errors = 0;
	std::map<std::string, uint64_t> errnos; // "ENOENT": 3
	CallTime time;
};

struct ProcessStats {
	int64_t pid = 0;
	std::string name;
	std::vector<int64_t> threads;
	uint64_t calls = 0;
	uint64_t errors = 0;
	CallTime time;
};

struct CaptureSummary {
	uint64_t events = 0;
	unsigned cpus = 0;
	std::vector<CallStats> calls;         // by time spent, then calls, then name
	std::vector<ProcessStats> processes;  // the same order
	std::map<std::string, uint64_t> other_events; // tracepoints and the rest, by name
	uint64_t events_seen = 0;                     // by the rings, from their counters
	std::map<std::string, uint64_t> drops;        // by cause, every CPU
	std::map<unsigned, std::map<std::string, uint64_t>> drops_by_cpu;
};

CaptureSummary summarize(CaptureLog& log);

// A table as strace -c prints one, then the processes, the other events
// and the drops. Time columns say "n/a" where no call's enter and exit
// were both recorded.
std::string summary_text(const CaptureSummary& s);
// The same as one JSON document; a time that is not known is null.
std::string summary_json(const CaptureSummary& s);

} // namespace ovrix::tools
