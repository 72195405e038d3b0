/*
 * Copies event frames into a log, puts them in time order when they are first asked for, and adds
 * up a ring's drop counters. Adding an event only notes whether the order was broken; events()
 * does the sorting, and the first and last timestamps go through it. Frames stay as bytes, so each
 * call to decode_logged parses one anew.
 */
#include "tools/capture_log.h"

#include <algorithm>

namespace ovrix::tools {

bool CaptureLog::add_event(unsigned cpu, const EventView& ev)
{
	if (!ev.bytes() || ev.size() < EVENT_HEADER_SIZE)
		return false;
	LoggedEvent e;
	e.cpu = cpu;
	e.ts = ev.ts();
	e.bytes.assign(ev.bytes(), ev.bytes() + ev.size());
	e.events_machine = machine_;
	// While sorted_ holds, the last event has the highest timestamp, so one comparison is enough.
	// Equal timestamps leave the flag alone.
	if (!events_.empty() && e.ts < events_.back().ts)
		sorted_ = false;
	events_.push_back(std::move(e));
	cpus_ = std::max(cpus_, cpu + 1);
	return true;
}

void CaptureLog::set_counters(unsigned cpu, const ring_info& counters)
{
	counters_[cpu] = counters;
	cpus_ = std::max(cpus_, cpu + 1);
}

void CaptureLog::set_counters(unsigned cpu, std::span<const uint64_t> values)
{
	// Counters that `values` is too short to fill stay 0, and surplus values are ignored.
	ring_info c{};
	auto fields = ring_counter_fields();
	for (size_t i = 0; i < fields.size() && i < values.size(); ++i)
		c.*(fields[i].field) = values[i];
	set_counters(cpu, c);
}

const std::vector<LoggedEvent>& CaptureLog::events()
{
	if (!sorted_) {
		std::stable_sort(events_.begin(), events_.end(),
		                 [](const LoggedEvent& a, const LoggedEvent& b) { return a.ts < b.ts; });
		sorted_ = true;
	}
	return events_;
}

uint64_t CaptureLog::first_ts() { return events().empty() ? 0 : events().front().ts; }
uint64_t CaptureLog::last_ts() { return events().empty() ? 0 : events().back().ts; }

DecodedEvent decode_logged(const LoggedEvent& ev)
{
	EventView v;
	if (!v.parse(ev.bytes.data(), uint32_t(ev.bytes.size())))
		return DecodedEvent{};
	return decode_event(v, ev.events_machine);
}

std::vector<std::pair<std::string, uint64_t>> drops_by_cause(const ring_info& c)
{
	std::vector<std::pair<std::string, uint64_t>> out;
	for (const RingCounterField& f : ring_counter_fields()) {
		std::string name = f.name;
		if (name.starts_with("drops_") && c.*(f.field))
			out.emplace_back(name, c.*(f.field));
	}
	return out;
}

uint64_t drops_total(const ring_info& c)
{
	uint64_t n = 0;
	for (const auto& [name, count] : drops_by_cause(c))
		n += count;
	return n;
}

} // namespace ovrix::tools
