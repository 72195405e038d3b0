/*
 * Draws the log as one SVG document, written front to back: background, title, time axis, then a
 * lane for each CPU. Two passes over the events come first, one to teach the task table names and
 * processes, one inside cpu_runs to find the bars. All x positions come from one linear map of
 * timestamps onto the plot, and all y positions from the lane's number. Within a lane the order of
 * writing matters, since SVG paints later elements over earlier ones.
 */
#include "tools/cpu_chart.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>

#include "tools/calls.h"
#include "tools/cpu_runs.h"
#include "tools/tasks.h"

namespace ovrix::tools {

namespace {

constexpr double kLabelWidth = 150; // the lanes' names
constexpr double kRightMargin = 16;
constexpr double kTop = 44;         // the title and the time axis
constexpr double kLaneGap = 8;
constexpr double kTickHeight = 6;   // the calls above each lane's bars
constexpr double kCharWidth = 6.2;  // of the 11 px sans-serif names, for fitting them

std::string escape(const std::string& s)
{
	std::string out;
	for (unsigned char c : s) {
		switch (c) {
		case '<': out += "&lt;"; break;
		case '>': out += "&gt;"; break;
		case '&': out += "&amp;"; break;
		case '"': out += "&quot;"; break;
		default: out += (c < 0x20 || c >= 0x7f) ? '?' : char(c);
		}
	}
	return out;
}

std::string num(double v)
{
	char buf[32];
	std::snprintf(buf, sizeof buf, "%.2f", v);
	return buf;
}

// A light colour of its own for each process.
std::string colour_of(int64_t pid)
{
	// The multiplication wraps and spreads neighbouring pids over the whole range; its top 24 bits
	// become a hue from 0 up to, but not reaching, 360. Pid 1 gives about 222, a blue. The colour
	// depends on the pid alone, so it is the same in every chart.
	uint64_t h = uint64_t(pid) * 0x9e3779b97f4a7c15ull;
	double hue = double(h >> 40) / double(1ull << 24) * 360.0;
	// HSL with s 0.55, l 0.68 to RGB.
	double s = 0.55, l = 0.68;
	// Here c is 0.352 and m is 0.504, so each channel ends between 128 and 218: light enough for
	// dark text on top.
	double c = (1 - std::fabs(2 * l - 1)) * s, x = c * (1 - std::fabs(std::fmod(hue / 60.0, 2) - 1)), m = l - c / 2;
	double r = 0, g = 0, b = 0;
	int sector = int(hue / 60) % 6;
	const double rgb[6][3] = {{c, x, 0}, {x, c, 0}, {0, c, x}, {0, x, c}, {x, 0, c}, {c, 0, x}};
	r = rgb[sector][0], g = rgb[sector][1], b = rgb[sector][2];
	// Exactly '#', six hex digits and the terminator, which holds because no channel exceeds 255.
	char buf[8];
	std::snprintf(buf, sizeof buf, "#%02x%02x%02x", int((r + m) * 255), int((g + m) * 255), int((b + m) * 255));
	return buf;
}

// The smallest step of 1, 2 or 5 times a power of ten that gives at most
// `ticks` ticks.
uint64_t axis_step(uint64_t span, unsigned ticks)
{
	// Rounds up, so that `ticks` steps cover the span. For 2500000 ns and 10 ticks, raw is 250000
	// and step stops at 100000; 1 and 2 times that are too small, so the answer is 500000, or 0.5
	// ms.
	uint64_t raw = std::max<uint64_t>(1, (span + ticks - 1) / ticks), step = 1;
	while (step * 10 <= raw)
		step *= 10;
	for (uint64_t m : {1, 2, 5, 10})
		if (step * m >= raw)
			return step * m;
	return step * 10;
}

std::string ms_text(uint64_t ns)
{
	char buf[32];
	std::snprintf(buf, sizeof buf, "%.3f ms", double(ns) / 1e6);
	return buf;
}

// "0 ms", "2.5 ms", "0.05 ms".
std::string axis_text(uint64_t ns)
{
	char buf[32];
	std::snprintf(buf, sizeof buf, "%g ms", double(ns) / 1e6);
	return buf;
}

} // namespace

void write_cpu_chart(CaptureLog& log, std::ostream& out, const CpuChartSize& size)
{
	const std::vector<LoggedEvent>& events = log.events();
	TaskTable tasks;
	for (const LoggedEvent& e : events)
		tasks.learn(decode_logged(e));
	std::vector<CpuRun> runs = cpu_runs(log);

	// A log without CPUs still gets one empty lane.
	unsigned cpus = std::max(1u, log.cpus());
	// At least 1, because x_of divides by it: an empty log and one whose events share a timestamp
	// both have a length of 0.
	uint64_t t0 = log.first_ts(), span = std::max<uint64_t>(1, log.last_ts() - t0);
	double plot = double(size.width) - kLabelWidth - kRightMargin;
	// The subtraction is unsigned, so ts must not lie before t0. The sorted log guarantees that
	// for its events and for the runs made from them.
	auto x_of = [&](uint64_t ts) { return kLabelWidth + double(ts - t0) / double(span) * plot; };
	// With the default size this is 34 + 6 + 8 = 48, so CPU 0's bars start at y 50 and CPU 1's at
	// 98.
	double lane_step = size.lane_height + kTickHeight + kLaneGap;
	auto lane_top = [&](unsigned cpu) { return kTop + cpu * lane_step + kTickHeight; };
	double height = kTop + cpus * lane_step + 10;

	out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
	out << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << size.width << "\" height=\"" << unsigned(height)
	    << "\" viewBox=\"0 0 " << size.width << " " << unsigned(height)
	    << "\" font-family=\"sans-serif\" font-size=\"11\">\n";
	out << "<rect class=\"background\" x=\"0\" y=\"0\" width=\"" << size.width << "\" height=\"" << unsigned(height)
	    << "\" fill=\"#ffffff\"/>\n";
	out << "<text class=\"title\" x=\"8\" y=\"16\" font-size=\"13\">ovrix: what ran on each of " << cpus
	    << " CPUs, " << events.size() << " events over " << ms_text(log.last_ts() - t0) << "</text>\n";

	// The time axis.
	out << "<g class=\"axis\" stroke=\"#999999\">\n";
	uint64_t step = axis_step(span, 10);
	// Both ends count, so ten steps can give eleven lines.
	for (uint64_t t = 0; t <= span; t += step) {
		double x = x_of(t0 + t);
		out << "<line x1=\"" << num(x) << "\" y1=\"" << num(kTop - 12) << "\" x2=\"" << num(x) << "\" y2=\""
		    << num(height - 10) << "\" stroke-dasharray=\"2,3\"/>\n";
		out << "<text x=\"" << num(x + 2) << "\" y=\"" << num(kTop - 14) << "\" stroke=\"none\" fill=\"#555555\">"
		    << axis_text(t) << "</text>\n";
	}
	out << "</g>\n";

	// Holds pointers into `runs`, which must not change from here on.
	std::map<unsigned, std::vector<const CpuRun*>> runs_of;
	for (const CpuRun& r : runs)
		runs_of[r.cpu].push_back(&r);
	for (unsigned cpu = 0; cpu < cpus; ++cpu) {
		double top = lane_top(cpu), h = size.lane_height;
		out << "<g class=\"lane\" data-cpu=\"" << cpu << "\">\n";
		out << "<rect class=\"lane-background\" x=\"" << num(kLabelWidth) << "\" y=\"" << num(top) << "\" width=\""
		    << num(plot) << "\" height=\"" << num(h) << "\" fill=\"#f2f2f2\"/>\n";
		std::string label = "CPU " + std::to_string(cpu);
		auto counters = log.counters().find(cpu);
		// A CPU without counters counts as having dropped nothing and gets no red label.
		uint64_t dropped = counters == log.counters().end() ? 0 : drops_total(counters->second);
		out << "<text class=\"lane-label\" x=\"8\" y=\"" << num(top + h / 2 + 4) << "\">" << label << "</text>\n";
		if (dropped)
			out << "<text class=\"lane-drops\" x=\"52\" y=\"" << num(top + h / 2 + 4) << "\" fill=\"#cc0000\">"
			    << dropped << " dropped</text>\n";
		for (const CpuRun* r : runs_of[cpu]) {
			// Very short runs are widened to half a pixel so that they still show.
			double x = x_of(r->begin), w = std::max(0.5, x_of(r->end) - x);
			std::string name = tasks.name_at(r->tid, r->end); // what an exec made of it
			std::string who = (name.empty() ? "tid" : name) + " " + std::to_string(r->tid);
			int64_t pid = tasks.process_of(r->tid);
			// The outline is left off bars under 3 px, where it would hide the fill. Its text ends
			// without a closing quote on purpose: the quote before the title closes either the
			// fill or the stroke width.
			out << "<rect class=\"run\" data-tid=\"" << r->tid << "\" data-pid=\"" << pid << "\" x=\"" << num(x)
			    << "\" y=\"" << num(top) << "\" width=\"" << num(w) << "\" height=\"" << num(h) << "\" fill=\""
			    << colour_of(pid) << (w >= 3 ? "\" stroke=\"#666666\" stroke-width=\"0.5" : "") << "\"><title>" << escape(who) << " (pid "
			    << pid << "): " << ms_text(r->begin - t0) << " to " << ms_text(r->end - t0) << "</title></rect>\n";
			// "bash 1234" has 9 characters and needs 9 * 6.2 + 4 = 59.8 px. The unescaped text is
			// measured, as that is what the viewer shows.
			if (double(who.size()) * kCharWidth + 4 <= w)
				out << "<text class=\"task\" x=\"" << num(x + 2) << "\" y=\"" << num(top + h / 2 + 4) << "\">"
				    << escape(who) << "</text>\n";
		}
		// The calls, where they returned (or entered, with no exit).
		for (const LoggedEvent& e : events) {
			// Each lane walks the whole log, but only events of its own CPU are decoded.
			if (e.cpu != cpu)
				continue;
			DecodedEvent ev = decode_logged(e);
			double x = x_of(e.ts);
			if (is_call_event(ev) && ev.is_exit()) {
				bool failed = call_errno(ev) != 0;
				out << "<line class=\"call" << (failed ? " error" : "") << "\" x1=\"" << num(x) << "\" y1=\""
				    << num(top - kTickHeight) << "\" x2=\"" << num(x) << "\" y2=\"" << num(top) << "\" stroke=\""
				    << (failed ? "#cc0000" : "#333333") << "\" stroke-width=\"0.6\"><title>" << escape(call_name(ev))
				    << "</title></line>\n";
			} else if (ev.row && std::string(ev.row->name) == "drop") {
				// A triangle 8 px wide pointing down, with its tip 4 px inside the bars. It is
				// written after them and so stays visible.
				out << "<path class=\"drop\" d=\"M" << num(x - 4) << "," << num(top - kTickHeight) << " L"
				    << num(x + 4) << "," << num(top - kTickHeight) << " L" << num(x) << "," << num(top + 4)
				    << " Z\" fill=\"#cc0000\"><title>drop event</title></path>\n";
			}
		}
		out << "</g>\n";
	}
	out << "</svg>\n";
}

} // namespace ovrix::tools
