// ovrix dump: a live capture through the module's devices, printed as it is
// read, in the text or JSON-lines format every command shares
// (consumer/format.h), as raw JSON lines that carry each event's bytes
// (tools/raw_line.h), or written to a capture file.
//
// The loop runs over any Device (the real /dev/ovrix* or the kernel
// model's), so that tests can drive it.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "consumer/device.h"
#include "tools/pid_tree.h"

namespace ovrix::tools {

enum class DumpFormat { text, json, raw };

struct DumpOptions {
	std::optional<std::vector<unsigned>> syscalls; // null: every one, 0 to 511
	std::vector<unsigned> tracepoints;             // empty: every probed one
	std::optional<uint32_t> snaplen;
	std::optional<uint32_t> sampling; // the dropping mode's ratio
	bool drop_failed = false;
	DumpFormat format = DumpFormat::text;
	double duration = 0; // seconds; 0: no limit
	uint64_t count = 0;  // events printed; 0: no limit
	std::optional<long> pid_tree;
	std::string ready_file; // created once the capture runs
	unsigned poll_ms = 10;  // longest sleep when every ring is empty
	// A capture file the events go to instead of the output (the summary
	// still goes there); empty: none.
	std::string write_file;
	std::vector<std::string> filters; // consumer/event_filter.h: what is printed or written
	// A status line on `err`, rewritten about twice a second: for a person
	// at a terminal while the events go elsewhere.
	bool status_line = false;
	bool relative_time = false; // text lines: seconds since the first event
};

// What the loop needs from its surroundings.
struct DumpEnv {
	ProcessSource* procs = nullptr;             // for --pid-tree; null: events only
	std::function<bool()> stop_requested;       // null: never
	std::function<void()> on_ready;             // after the ready file, before the first read
	std::function<void(unsigned ms)> sleep;     // null: nanosleep
};

// Opens a consumer on every online CPU, configures it, prints the events
// until a limit or a stop request, then stops the capture, prints what is
// left, and prints the ring counters and a summary line. The consumer's own
// events (the thread the module reports as current) are left out. Returns
// the exit status: 0, or 1 after a message on `err`.
int run_dump(Device& device, const DumpOptions& options, std::ostream& out, std::ostream& err,
	     const DumpEnv& env = {});

} // namespace ovrix::tools
