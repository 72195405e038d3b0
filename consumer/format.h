// The two printed forms of an event that every ovrix command shares.
//
// Text, one line per event, readable like strace -f and perf trace:
//   1766260000.000123000 cpu1 cat[40] openat < = -2 ENOENT (No such file or
//     directory) dirfd=AT_FDCWD(-100) name=/nonexistent flags=O_RDONLY(0x1) ...
// the time (seconds and nanoseconds since the epoch, or since the stream's
// first event), the CPU, the thread's command and process ("cat[40]", or
// "cat[40/42]" for a thread that is not its process's first, "?" for what
// is not known), the event's name (a generic system call event by the
// call's own name), `>` for an enter event (even id) or `<` for an exit
// event (odd id), then a system call's result as strace shows it ("= 3",
// "= -2 ENOENT (No such file or directory)") and the other parameters.
// Flags show the names of their set bits joined by |, enums the name of
// their value, each followed by the number; OCT formats print in octal, HEX
// in hex.
//
// JSON lines, version 1 (the README describes every key): one object per
// line, each with its "kind"; an event is
//   {"kind":"event","ts":"1766260000123456789","rel_ns":123000,"cpu":1,
//    "pid":40,"tid":42,"comm":"cat","type":307,"name":"openat","dir":"exit",
//    "res":-2,"errno":"ENOENT","params":{"fd":-2,"dirfd":-100,...}}
// Fixed-width values are numbers; flags are {"code":7,"names":[...]} and
// enums {"code":2,"name":"AF_INET"}, the code being the schema's value;
// strings, paths and payloads are UTF-8 strings in which a byte that is not
// valid UTF-8 reads U+FFFD, and then the exact bytes are in the event's
// "b64" object under the parameter's name; args, env and cgroups are arrays
// of strings; socket addresses and tuples are objects; descriptor lists are
// arrays of {"fd":3,"events":{...flags...}}; a dynamic parameter is
// {"variant":1,"value":...}; an empty parameter is null; bytes that do not
// decode by their type are {"invalid":"why","b64":"..."}.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "consumer/decode.h"
#include "consumer/process_names.h"

namespace ovrix {

// The version of the JSON lines: a new key does not change it, a key that
// changes its meaning or goes away does.
constexpr unsigned kJsonLinesVersion = 1;

// The lines of one stream of events: what the earlier events taught (the
// processes' names, the first event's time) shapes the later lines.
class EventPrinter {
public:
	// `relative_time`: text lines give the seconds since the first event.
	explicit EventPrinter(bool relative_time = false) : relative_time_(relative_time) {}

	// Appends the event's line, with its '\n'.
	void append_text(std::string& out, unsigned cpu, const DecodedEvent& ev);
	void append_json(std::string& out, unsigned cpu, const DecodedEvent& ev);

	ProcessNames& processes() { return processes_; }

private:
	// The nanoseconds since the stream's first event (the first call sets
	// it), and what the event teaches of processes.
	uint64_t relative_ns(const DecodedEvent& ev);

	ProcessNames processes_;
	std::optional<uint64_t> first_ts_;
	bool relative_time_;
};

// --- text ------------------------------------------------------------------
// One event's line without what a stream knows (no process names; no '\n').
std::string format_text(unsigned cpu, const DecodedEvent& ev);
// "1766260000.000123000": seconds and nanoseconds.
std::string timestamp_text(uint64_t ts);
// The value part of one parameter ("O_RDWR|O_CREAT(0x7)", "/tmp/f", ...).
std::string param_text(const Param& p);

// Names of the bits of `value` in a flag table, joined by |: table rows that
// name several bits win over rows with fewer; bits without a name are added
// as one hex number. A value of 0 gives the table's name for 0, if any.
// "" when nothing is named.
std::string flags_text(const name_value_pair* names, uint64_t value);
// The name of `value` in an enumeration table, or null.
const char* enum_name(const name_value_pair* names, uint64_t value);

// "10.0.0.1:80", "[2001:db8::1]:443"; `addr` in network order.
std::string endpoint_text(uint8_t family, const uint8_t* addr, uint16_t port);

// --- JSON ------------------------------------------------------------------
// One event's line without what a stream knows (no '\n').
std::string format_json(unsigned cpu, const DecodedEvent& ev);
// `bytes` as a JSON string (consumer/json_string.h).
std::string json_quote(std::string_view bytes);

} // namespace ovrix
