// The views of a whole capture that `read` and `vm` share: the summary, the
// trace-event timeline and the SVG chart of the CPUs.
#pragma once

#include <ostream>
#include <string>

#include "tools/capture_log.h"

namespace ovrix::tools {

enum class CaptureView { none, summary, trace_event, svg };

// Writes the view of the capture on `out`; `json` picks the summary's JSON
// document over its table.
void write_capture_view(CaptureView view, bool json, CaptureLog& log, std::ostream& out);

} // namespace ovrix::tools
