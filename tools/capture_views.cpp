/*
 * Turns the options of a command into one choice of whole-capture view, then hands the log to the
 * writer of that view. Conflicting options are turned down first, so the choice itself can test
 * them one at a time.
 */
#include "tools/capture_views.h"

#include <vector>

#include "tools/cpu_chart.h"
#include "tools/summary.h"
#include "tools/trace_event.h"

namespace ovrix::tools {

std::optional<CaptureView> read_view(bool summary, const std::string& format, bool svg, bool stats, bool json,
                                     std::string* why)
{
	std::vector<std::string> asked;
	if (summary)
		asked.push_back("--summary");
	if (format == "trace-event")
		asked.push_back("--format trace-event");
	if (svg)
		asked.push_back("--svg");
	if (stats)
		asked.push_back("--stats");
	// --stats counts as a rival here but has no view of its own: alone it ends in `none`. With
	// three asked for, the message names the first two.
	if (asked.size() > 1) {
		*why = asked[0] + " and " + asked[1] + " each print the whole capture their own way: give one of them";
		return std::nullopt;
	}
	// Even an explicit "text" conflicts with --json, so a caller must pass some other string when
	// no format was given.
	if (json && (format == "text" || format == "trace-event" || svg)) {
		*why = std::string("--json and ") + (svg ? "--svg" : "--format " + format) +
		       " ask for two forms: give one (--json goes with the events, --stats or --summary)";
		return std::nullopt;
	}
	if (summary)
		return CaptureView::summary;
	if (format == "trace-event")
		return CaptureView::trace_event;
	if (svg)
		return CaptureView::svg;
	return CaptureView::none;
}

void write_capture_view(CaptureView view, bool json, CaptureLog& log, std::ostream& out)
{
	switch (view) {
	case CaptureView::none:
		return;
	case CaptureView::summary: {
		CaptureSummary s = summarize(log);
		out << (json ? summary_json(s) : summary_text(s));
		return;
	}
	case CaptureView::trace_event:
		write_trace_event(log, out);
		return;
	case CaptureView::svg:
		write_cpu_chart(log, out);
		return;
	}
}

} // namespace ovrix::tools
