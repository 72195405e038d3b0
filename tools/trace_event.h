// The capture as a timeline in the Trace Event Format (the JSON object form
// that the Perfetto UI and trace processor and chrome://tracing load):
//
//   - a process and thread track per task, named by process_name and
//     thread_name metadata from the process-start events;
//   - a complete slice ("X") for each call whose enter and exit were both
//     recorded, an instant ("i") for a call of which only one was;
//   - instants for signals, forks, execs, exits and drop events;
//   - the pseudo process "CPUs" (pid kCpuTracksPid) with a thread per CPU
//     (tid kCpuTracksPid + CPU, named "CPU N") holding a slice for each run
//     of a task there, from the context switches (tools/cpu_runs.h).
//
// Timestamps are microseconds since the capture's first event, with the
// nanoseconds as fractions (1.5 is 1500 ns); "args" holds the decoded
// parameters as the JSON lines give them. Metadata events come first, then
// every other event in time order; "otherData" holds the capture's start
// (ns since the epoch), its CPUs and the rings' drops by cause.
#pragma once

#include <cstdint>
#include <ostream>

#include "tools/capture_log.h"

namespace ovrix::tools {

constexpr int64_t kCpuTracksPid = 1000000000; // above any pid Linux gives

void write_trace_event(CaptureLog& log, std::ostream& out);

} // namespace ovrix::tools
