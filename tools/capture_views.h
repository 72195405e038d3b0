// The views of a whole capture that `read` and `vm` share: the summary, the
// trace-event timeline and the SVG chart of the CPUs.
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "tools/capture_log.h"

namespace ovrix::tools {

enum class CaptureView { none, summary, trace_event, svg };

// The view that read's options ask for: none (the events), the summary
// (--summary), the timeline (--format trace-event) or the chart (--svg).
// Null, with the reason in `why`, when they ask for two things at once.
std::optional<CaptureView> read_view(bool summary, const std::string& format, bool svg, bool stats, bool json,
                                     std::string* why);

// Writes the view of the capture on `out`; `json` picks the summary's JSON
// document over its table.
void write_capture_view(CaptureView view, bool json, CaptureLog& log, std::ostream& out);

} // namespace ovrix::tools
