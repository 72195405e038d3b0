// The routing table of x86-64, made from x86-64's system call names and
// AArch64's routing table, and the source schema/syscall_table_x86_64.cpp
// that holds it (`ovrix schema --x86_64-table`).
//
// The rule, by x86-64 call name:
// - a call AArch64 has routes as AArch64 routes the call of that name (its
//   flags, events and code);
// - a call AArch64 lacks routes to the event table's events of its name, the
//   exit event without EVF_SUPERSEDED and the enter event before it, with
//   UF_USED and the sampling flags of its nearest AArch64 call (open takes
//   openat's, fork clone's: x86_64_sibling) and code 0, the schema having
//   no code for it;
// - any other call routes to the generic event with code 0 (an all-zero
//   row: the consumer names the call by its native number);
// - numbers without a call are all-zero rows.
#pragma once

#include <iosfwd>
#include <string_view>

#include "schema/syscall_table.h"

namespace ovrix::tools {

enum class x86_64_route {
	same_call,  // AArch64's row of the same name
	own_events, // the event table's events of its name
	generic,    // a known call without events
	unknown,    // no call has the number
};

struct x86_64_routing_row {
	syscall_table_entry entry;
	x86_64_route route;
	std::string_view name;    // the x86-64 call, empty for an unknown number
	std::string_view sibling; // own_events: the AArch64 call whose flags it has, or empty
};

// The AArch64 call whose sampling flags an x86-64 call of events of its own
// takes ("openat" for "open"); empty for a call without one.
std::string_view x86_64_sibling(std::string_view x86_64_call);

// The row of native number `nr` (< SYSCALL_TABLE_SIZE) by the rule above.
x86_64_routing_row make_x86_64_row(unsigned nr);

// Writes schema/syscall_table_x86_64.cpp.
void write_syscall_table_x86_64(std::ostream& out);

} // namespace ovrix::tools
