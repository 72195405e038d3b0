// The events of a whole capture held in time order, for the commands that
// look at a capture as a whole (the summary, the trace-event timeline, the
// CPU chart) rather than print it event by event.
//
// The rings deliver each CPU's events in order but the CPUs interleave, so
// the events are kept (their bytes copied: the lines of the VM's dump do not
// outlive their parsing) and sorted by timestamp, ties in the order given.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "consumer/capture.h"
#include "consumer/decode.h"

namespace ovrix::tools {

// One event of the capture and the CPU whose ring held it.
struct LoggedEvent {
	unsigned cpu = 0;
	uint64_t ts = 0;
	std::vector<uint8_t> bytes; // the whole event frame
	machine events_machine = machine::aarch64; // whose native numbers it carries
};

class CaptureLog {
public:
	// `cpus`: how many rings the capture had (CPUs without events included);
	// `m`: the machine that recorded the events.
	explicit CaptureLog(unsigned cpus = 0, machine m = machine::aarch64) : cpus_(cpus), machine_(m) {}

	// Copies the event; false when its bytes are not an event frame.
	bool add_event(unsigned cpu, const EventView& ev);
	// The latest counters of `cpu`'s ring (a later call replaces them).
	void set_counters(unsigned cpu, const ring_info& counters);
	// The same from a capture file's u64s in ring_counter_fields() order
	// from events_seen on.
	void set_counters(unsigned cpu, std::span<const uint64_t> values);

	// The events by timestamp (stable), sorted on the first call after an add.
	const std::vector<LoggedEvent>& events();
	const std::map<unsigned, ring_info>& counters() const { return counters_; }
	// The rings of the capture: the count given, or more if events or
	// counters name a higher CPU.
	unsigned cpus() const { return cpus_; }
	// The earliest timestamp (0 with no events).
	uint64_t first_ts();
	uint64_t last_ts();

private:
	unsigned cpus_;
	machine machine_;
	bool sorted_ = true;
	std::vector<LoggedEvent> events_;
	std::map<unsigned, ring_info> counters_;
};

// The event's frame decoded (its Params point into `ev.bytes`).
DecodedEvent decode_logged(const LoggedEvent& ev);

// Sum of every drops_* counter of one ring, and the causes one by one
// (only those that dropped something), named as ring_info names them.
uint64_t drops_total(const ring_info& c);
std::vector<std::pair<std::string, uint64_t>> drops_by_cause(const ring_info& c);

} // namespace ovrix::tools
