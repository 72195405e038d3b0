#include "tools/capture_views.h"

#include "tools/summary.h"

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
	case CaptureView::svg:
		return;
	}
}

} // namespace ovrix::tools
