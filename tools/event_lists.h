// The lists of dump's options: the system calls and tracepoints to capture,
// by number or name.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "consumer/machine.h"
#include "consumer/result.h"

namespace ovrix::tools {

// The tracepoints the module has probes for, by the module's names and ids.
struct TracepointName {
	const char* name;
	unsigned id;
};
std::span<const TracepointName> probed_tracepoints();

// "56,57,60-63,openat,set_tid_address": native system call numbers (0 to
// 511), ranges of them, names of the calls' events (the routing table's
// rows of machine `m`, named by their events) and `m`'s names of the calls,
// also of those the generic event records. "none" or "" is the empty list.
// Ascending, without duplicates; -EINVAL for an item that is none of these,
// with `why` (when given) saying which and what it may be.
Result<std::vector<unsigned>> parse_syscall_list(std::string_view text, std::string* why = nullptr,
                                                 machine m = machine::aarch64);
// "sys_exit,sched_switch,2": tracepoint names as the module's, or ids 0-8.
// Ascending, without duplicates; -EINVAL for anything else, with `why`.
Result<std::vector<unsigned>> parse_tracepoint_list(std::string_view text, std::string* why = nullptr);
// The native numbers whose row in machine `m`'s routing table has events
// named `name`.
std::vector<unsigned> syscalls_named(std::string_view name, machine m = machine::aarch64);

} // namespace ovrix::tools
