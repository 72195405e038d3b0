#include "tools/capture_views.h"

#include "tools/cpu_chart.h"
#include "tools/summary.h"
#include "tools/trace_event.h"

namespace ovrix::tools {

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
