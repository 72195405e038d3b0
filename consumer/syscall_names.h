// The names of the native system calls of AArch64, the architecture the
// module runs on, by number: every call the architecture has, also those the
// routing table sends to the generic event. The table is generated at build
// time from the toolchain's asm/unistd.h (cmake/syscall_names.cmake).
#pragma once

#include <optional>
#include <string_view>

namespace ovrix {

// "openat" for 56; empty for a number the architecture has no call of.
std::string_view syscall_name(unsigned native_nr);

// The native number of the call named `name` ("set_tid_address": 96); null
// for a name the architecture has no call of.
std::optional<unsigned> syscall_number(std::string_view name);

// How many native calls have names (for tests and listings).
unsigned named_syscall_count();

} // namespace ovrix
