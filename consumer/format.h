// The two printed forms of an event that every ovrix command shares.
//
// Text, one line per event, readable like strace:
//   1766260000.000123000 cpu1 tid 42 openat < fd=3 dirfd=AT_FDCWD(-100)
//     name=/tmp/f flags=O_RDWR|O_CREAT(0x7) mode=0644 dev=0x801 ino=1234
// `>` marks an enter event (even id), `<` an exit event (odd id). Flags show
// the names of their set bits joined by |, enums the name of their value,
// each followed by the number; OCT formats print in octal, HEX in hex.
//
// JSON, one object per line, keys in this order:
//   {"cpu": 1, "ts": 1766260000123456789, "tid": 42, "type": 307,
//    "name": "openat", "dir": "exit", "params": {"fd": 3, ...}}
// Parameters keep the event's order. Fixed-width values are numbers (signed
// types signed); strings, paths and byte payloads are JSON strings in which
// every byte that is not printable ASCII is written as \u00XX of its value
// (so each code point U+0000-U+00FF stands for one byte and the bytes come
// back exactly); socket addresses and tuples are objects ({"family": "inet",
// "src": "10.0.0.2:40000", "dst": "10.0.0.1:80"}; unix paths as "path");
// descriptor lists are arrays of {"fd": 3, "events": 1}; a dynamic parameter
// is {"variant": 1, "value": -111}; an empty parameter is null; bytes that
// do not decode by their type are {"invalid": "why", "bytes": "..."}.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "consumer/decode.h"

namespace ovrix {

// --- text ------------------------------------------------------------------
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
std::string format_json(unsigned cpu, const DecodedEvent& ev);
// The JSON value of one parameter.
std::string param_json(const Param& p);
// `bytes` as a JSON string: printable ASCII as itself (with \" and \\),
// every other byte as \u00XX.
std::string json_quote(std::string_view bytes);

} // namespace ovrix
