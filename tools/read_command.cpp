// ovrix read FILE: a capture file printed, filtered or summed up.
#include <iostream>
#include <map>
#include <memory>

#include "consumer/capture.h"
#include "consumer/capture_file.h"
#include "consumer/event_filter.h"
#include "consumer/format.h"
#include "tools/commands.h"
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
	for (size_t i = 0; i < fields.size() && i < values.size(); ++i)
		s.counters.*(fields[i].field) = values[i];
	return s;
}

std::string direction(const DecodedEvent& ev) { return ev.is_exit() ? "exit" : "enter"; }

} // namespace

int run_read(const ReadOptions& options, std::ostream& out, std::ostream& err)
{
	std::string why;
	auto filter = EventFilter::parse(options.filters, &why);
	if (!filter) {
		err << "ovrix read: " << why << "\n";
		return 1;
	}
	auto reader = CaptureFileReader::open(options.path, &why);
	if (!reader) {
		err << "ovrix read: " << why << "\n";
		return 1;
	}
	CaptureFileReader& r = **reader;

	std::map<unsigned, uint64_t> per_cpu;             // events in the file, by CPU
	std::map<unsigned, uint64_t> kept_per_cpu;        // kept by the filters
	std::map<std::pair<std::string, std::string>, uint64_t> per_type;
	uint64_t kept = 0;
	FileEvent ev;
	// Past a corrupt block whose length is sound the reading goes on.
	for (;;) {
		if (!r.next(&ev)) {
			if (r.done())
				break;
			continue;
		}
		per_cpu[ev.cpu] += 1;
		DecodedEvent d = decode_event(ev.view);
		if (!filter->keep(d))
			continue;
		++kept;
		kept_per_cpu[ev.cpu] += 1;
		if (options.stats)
			per_type[{d.name().empty() ? "type " + std::to_string(d.type) : d.name(), direction(d)}] += 1;
		else
			out << (options.json ? format_json(ev.cpu, d) : format_text(ev.cpu, d)) << "\n";
	}

	if (options.stats) {
		out << kept << " events";
		if (!filter->empty())
			out << " kept of " << r.events_read();
		out << " on " << r.info().cpus << " CPUs" << (r.complete() ? "" : " (the file stops short)") << "\n";
		out << "by type:\n";
		for (const auto& [key, n] : per_type)
			out << "  " << key.first << " " << key.second << ": " << n << "\n";
		out << "by CPU:\n";
		for (const auto& [cpu, n] : kept_per_cpu)
			out << "  cpu" << cpu << ": " << n << "\n";
		out << "drops by cause (the rings' counters):\n";
		for (const auto& [cpu, values] : r.counters()) {
			RingStatus s = status_of(cpu, values, per_cpu[cpu]);
			out << "  cpu" << cpu << ":";
			// Only the causes that dropped something.
			bool any = false;
			for (const RingCounterField& f : ring_counter_fields()) {
				std::string name = f.name;
				if (name.rfind("drops_", 0) != 0 || !(s.counters.*(f.field)))
					continue;
				out << " " << name << "=" << s.counters.*(f.field);
				any = true;
			}
			out << (any ? "" : " none") << " of " << s.counters.events_seen << " seen\n";
		}
	} else if (!options.json) {
		// The counters count every event of the rings; a file of 1.1 says
		// how many of them its writer read, and how many it holds.
		for (const auto& [cpu, values] : r.counters()) {
			auto counts = r.ring_counts().find(cpu);
			bool known = counts != r.ring_counts().end();
			out << ring_status_text(status_of(cpu, values, known ? counts->second.events_read : per_cpu[cpu]));
			if (known && counts->second.events_held != counts->second.events_read)
				out << "; the file holds " << counts->second.events_held << " of them";
			out << "\n";
		}
		if (r.stream() && r.stream()->flags)
			out << "stream: " << r.stream()->description
			    << " (events_read counts every event the writer read of the rings)\n";
	}

	if (!r.error().empty()) {
		const std::string name = options.path == "-" ? "standard input" : options.path;
		for (const CaptureFault& f : r.faults())
			err << "ovrix read: " << name << ": " << f.text << "\n";
		if (r.faults_seen() > r.faults().size())
			err << "ovrix read: " << name << ": " << r.faults_seen() - r.faults().size() << " more faults\n";
		return 2;
	}
	return 0;
}

void add_read_command(CLI::App& app, int& status)
{
	auto options = std::make_shared<ReadOptions>();
	CLI::App* cmd = app.add_subcommand("read", "Print the events of a capture file (ovrix dump -w)");
	cmd->add_option("file", options->path, "The capture file (-: standard input, read as a stream)")->required();
	cmd->add_flag("--json", options->json, "One JSON object per event");
	cmd->add_flag("--stats", options->stats, "Events per type and per CPU, and the drops by cause");
	cmd->add_option("--filter", options->filters,
	                "Keep the events that pass NAME=VALUE, NAME!=VALUE or NAME~GLOB (repeatable: all must pass); "
	                "NAME is event, category, tid, pid or a parameter");
	cmd->callback([options, &status] { status = run_read(*options, std::cout, std::cerr); });
}

} // namespace ovrix::tools
