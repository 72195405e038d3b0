// The names of the native system calls of each machine the consumer reads
// (consumer/machine.h), by number: every call the machine has, also those
// the routing table sends to the generic event. The lists are generated at
// build time from each machine's kernel headers, asm/unistd.h
// (cmake/syscall_names.cmake). The calls without a machine are AArch64's,
// the machine of the kernel model.
#pragma once

#include <optional>
#include <string_view>

#include "consumer/machine.h"

namespace ovrix {

// "openat" for 56 on AArch64, 257 on x86-64; empty for a number the machine
// has no call of.
std::string_view syscall_name(machine m, unsigned native_nr);
std::string_view syscall_name(unsigned native_nr);

// The native number of the call named `name` ("set_tid_address": 96 on
// AArch64, 218 on x86-64); null for a name the machine has no call of.
std::optional<unsigned> syscall_number(machine m, std::string_view name);
std::optional<unsigned> syscall_number(std::string_view name);

// How many native calls have names (for tests and listings).
unsigned named_syscall_count(machine m);
unsigned named_syscall_count();

} // namespace ovrix
