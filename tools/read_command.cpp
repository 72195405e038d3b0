// ovrix read FILE: a capture file printed, filtered or summed up.
#include <iostream>
#include <map>
#include <memory>

#include "consumer/capture.h"
#include "consumer/capture_file.h"
#include "consumer/event_filter.h"
#include "consumer/format.h"
#include "tools/capture_views.h"
#include "tools/commands.h"
#include "tools/filter_help.h"
#include "tools/ring_status.h"
#include "tools/read.h"

namespace ovrix::tools {

namespace {

// The counters a file holds for one CPU, as dump shows a ring's.
RingStatus status_of(unsigned cpu, const std::vector<uint64_t>& values, uint64_t events)
{
	RingStatus s;
	s.cpu = cpu;
	s.events_read = events;
	auto fields = ring_counter_fields();
	// Values are matched to fields by position. The loop ends with the shorter list, so a file
	// with fewer counters leaves the remaining fields as they were, and surplus values are
	// ignored.
	for (size_t i = 0; i < fields.size() && i < values.size(); ++i)
		s.counters.*(fields[i].field) = values[i];
	return s;
}

std::string direction(const DecodedEvent& ev) { return ev.is_exit() ? "exit" : "enter"; }

} // namespace

int run_read(const ReadOptions& options, std::ostream& out, std::ostream& err)
{
	std::string why;
	// Filters and output options are checked before the file is opened, so a mistake in them is
	// reported without reading anything.
	auto filter = EventFilter::parse(options.filters, &why);
	if (!filter) {
		err << "ovrix read: " << why << "\n";
		return 1;
	}
	std::optional<CaptureView> asked =
		read_view(options.summary, options.format, options.svg, options.stats, options.json, &why);
	if (!asked) {
		err << "ovrix read: " << why << "\n";
		return 1;
	}
	CaptureView view = *asked;
	auto reader = CaptureFileReader::open(options.path, &why);
	if (!reader) {
		err << "ovrix read: " << why << "\n";
		return 1;
	}
	CaptureFileReader& r = **reader;
	bool json = options.json || options.format == "json";
	// The file's events carry the native numbers of the machine that
	// recorded them, whichever this reader runs on.
	const machine events_machine = r.info().events_machine;
	CaptureLog log(r.info().cpus, events_machine);

	// Counted before the filter, unlike kept_per_cpu: it stands in for the number of events read
	// when the file does not give one.
	std::map<unsigned, uint64_t> per_cpu;             // events in the file, by CPU
	std::map<unsigned, uint64_t> kept_per_cpu;        // kept by the filters
	std::map<std::pair<std::string, std::string>, uint64_t> per_type;
	uint64_t kept = 0;
	EventPrinter printer(options.relative_time);
	std::string line;
	FileEvent ev;
	// Past a corrupt block whose length is sound the reading goes on.
	for (;;) {
		// A false result means either the end or a fault that was passed over; done() tells them
		// apart.
		if (!r.next(&ev)) {
			if (r.done())
				break;
			continue;
		}
		per_cpu[ev.cpu] += 1;
		DecodedEvent d = decode_event(ev.view, events_machine);
		if (!filter->keep(d))
			continue;
		++kept;
		kept_per_cpu[ev.cpu] += 1;
		// A view needs the whole set of events, so they are gathered in the log and written after
		// the loop. Plain lines go out as they are read, which is why the events ahead of a fault
		// still appear.
		if (view != CaptureView::none)
			log.add_event(ev.cpu, ev.view);
		else if (options.stats)
			per_type[{d.name().empty() ? "type " + std::to_string(d.type) : d.name(), direction(d)}] += 1;
		else {
			// One string serves all events; without the clear each line would repeat those before
			// it.
			line.clear();
			if (json)
				printer.append_json(line, ev.cpu, d);
			else
				printer.append_text(line, ev.cpu, d);
			out << line;
		}
	}

	if (view != CaptureView::none) {
		// The counters go into the log before the view is written from it.
		for (const auto& [cpu, values] : r.counters())
			log.set_counters(cpu, values);
		write_capture_view(view, json, log, out);
	} else if (options.stats) {
		out << kept << " events";
		// "kept of" appears only with a filter; without one both numbers would say the same.
		if (!filter->empty())
			out << " kept of " << r.events_read();
		out << " on " << r.info().cpus << " CPUs" << (r.complete() ? "" : " (the file stops short)") << "\n";
		out << "by type:\n";
		for (const auto& [key, n] : per_type)
			out << "  " << key.first << " " << key.second << ": " << n << "\n";
		out << "by CPU:\n";
		// A CPU whose events were all filtered out has no line here, though its drops are still
		// listed below.
		for (const auto& [cpu, n] : kept_per_cpu)
			out << "  cpu" << cpu << ": " << n << "\n";
		out << "drops by cause (the rings' counters):\n";
		for (const auto& [cpu, values] : r.counters()) {
			// per_cpu[cpu] gives 0 for a CPU that has counters but no events in the file.
			RingStatus s = status_of(cpu, values, per_cpu[cpu]);
			out << "  cpu" << cpu << ":";
			// Only the causes that dropped something.
			bool any = false;
			for (const RingCounterField& f : ring_counter_fields()) {
				std::string name = f.name;
				// rfind with position 0 tests only the start of the name. Counters that are not
				// drops are passed over, and so are causes that stand at 0.
				if (name.rfind("drops_", 0) != 0 || !(s.counters.*(f.field)))
					continue;
				out << " " << name << "=" << s.counters.*(f.field);
				any = true;
			}
			out << (any ? "" : " none") << " of " << s.counters.events_seen << " seen\n";
		}
	} else {
		// The counters count every event of the rings; a file of 1.1 says
		// how many of them its writer read, and how many it holds.
		for (const auto& [cpu, values] : r.counters()) {
			auto counts = r.ring_counts().find(cpu);
			bool known = counts != r.ring_counts().end();
			// The file's own count of events read is preferred; otherwise the events found in the
			// file are counted as read.
			RingStatus s = status_of(cpu, values, known ? counts->second.events_read : per_cpu[cpu]);
			if (json) {
				out << ring_status_json(s) << "\n";
				continue;
			}
			out << ring_status_text(s);
			// Say 100 events were read and 40 held: the line ends with "the file holds 40 of
			// them". Testing known first keeps counts from being dereferenced when it is the end
			// iterator.
			if (known && counts->second.events_held != counts->second.events_read)
				out << "; the file holds " << counts->second.events_held << " of them";
			out << "\n";
		}
		// Only for text output, where JSON lines would be broken by it, and only if the stream
		// section has flags set.
		if (!json && r.stream() && r.stream()->flags)
			out << "stream: " << r.stream()->description
			    << " (events_read counts every event the writer read of the rings)\n";
	}

	// Comes after all output, so a damaged file still yields what could be read, and the exit
	// status 2 tells the caller it was not whole.
	if (!r.error().empty()) {
		const std::string name = options.path == "-" ? "standard input" : options.path;
		for (const CaptureFault& f : r.faults())
			err << "ovrix read: " << name << ": " << f.text << "\n";
		// The list of faults can be shorter than their number: with 10 listed of 14 seen, "4 more
		// faults" is added.
		if (r.faults_seen() > r.faults().size())
			err << "ovrix read: " << name << ": " << r.faults_seen() - r.faults().size() << " more faults\n";
		return 2;
	}
	return 0;
}

void add_read_command(CLI::App& app, int& status)
{
	// The callback runs during parsing, after this function has returned, so it shares ownership
	// of the options. status is held by reference and must outlive the parse.
	auto options = std::make_shared<ReadOptions>();
	CLI::App* cmd = app.add_subcommand("read", "Print the events of a capture file (ovrix dump -w)");
	cmd->add_option("file", options->path, "The capture file (-: standard input, read as a stream)")->required();
	cmd->add_flag("--json", options->json, "JSON lines: one object per event, then one per CPU's counters");
	cmd->add_flag("-r,--relative-time", options->relative_time, "Text lines give the seconds since the first event");
	cmd->add_flag("--stats", options->stats, "Events per type and per CPU, and the drops by cause");
	cmd->add_flag("--summary", options->summary,
	              "Per system call the calls, errors and time, as strace -c; per process the same in brief; "
	              "the drops by cause (--json: one JSON document)");
	cmd->add_option("--format", options->format,
	                "text or json (the events, as --json), or trace-event: a timeline in the Trace Event Format "
	                "that Perfetto and chrome://tracing open")
		->type_name("FORMAT")
		->check(CLI::IsMember({"text", "json", "trace-event"}));
	cmd->add_flag("--svg", options->svg, "An SVG chart of what ran on each CPU, with the calls and the drops");
	// Without allow_extra_args(false) an option stored in a vector would take the words after it
	// too, and "--filter res<0 FILE" would swallow the file's name.
	cmd->add_option("--filter", options->filters, kFilterHelp)->type_name("EXPR")->allow_extra_args(false);
	cmd->callback([options, &status] { status = run_read(*options, std::cout, std::cerr); });
}

} // namespace ovrix::tools
