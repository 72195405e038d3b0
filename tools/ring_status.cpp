#include "tools/ring_status.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "consumer/format.h"

namespace ovrix::tools {
namespace {

// The counters every text line shows, in this order; the others follow, in
// the order of ring_info, when they are not 0.
constexpr uint64_t ring_info::*kAlwaysShown[] = {
	&ring_info::events_seen,      &ring_info::drops_buffer,     &ring_info::preempted,
	&ring_info::context_switches, &ring_info::drops_page_fault,
};

bool always_shown(uint64_t ring_info::*field) { return std::ranges::find(kAlwaysShown, field) != std::end(kAlwaysShown); }

const RingCounterField& counter_field(uint64_t ring_info::*field)
{
	return *std::ranges::find(ring_counter_fields(), field, &RingCounterField::field);
}

} // namespace

std::string ring_status_text(const RingStatus& s)
{
	const ring_info& c = s.counters;
	// Appended piece by piece: g++ 12 at -O3 takes `"x" + std::string` for
	// an overlapping copy (-Wrestrict).
	std::string line = "cpu";
	line += std::to_string(s.cpu);
	line += ": events_read=";
	line += std::to_string(s.events_read);
	auto show = [&](const RingCounterField& f) {
		line += ' ';
		line += f.name;
		line += '=';
		line += std::to_string(c.*f.field);
	};
	for (uint64_t ring_info::*field : kAlwaysShown)
		show(counter_field(field));
	for (const RingCounterField& f : ring_counter_fields())
		if (c.*f.field && !always_shown(f.field))
			show(f);
	uint64_t accounted = s.events_read + c.drops_buffer + c.drops_page_fault;
	if (accounted == c.events_seen)
		line += " (read + dropped = seen)";
	else
		line += " (read + dropped = " + std::to_string(accounted) + ", seen " + std::to_string(c.events_seen) + ")";
	if (s.malformed)
		line += " MALFORMED RING";
	return line;
}

std::string ring_status_json(const RingStatus& s)
{
	// Appended piece by piece, as above.
	std::string line = "{\"kind\":\"counters\",\"cpu\":";
	line += std::to_string(s.cpu);
	line += ",\"events_read\":";
	line += std::to_string(s.events_read);
	if (s.malformed)
		line += ",\"malformed\":true";
	line += ",\"counters\":{";
	bool first = true;
	for (const RingCounterField& f : ring_counter_fields()) {
		line += first ? "\"" : ",\"";
		line += f.name;
		line += "\":";
		line += std::to_string(s.counters.*f.field);
		first = false;
	}
	line += "}}";
	return line;
}

} // namespace ovrix::tools
