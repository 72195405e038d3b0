// The machines whose events the consumer reads, named by their ELF machine
// numbers as a capture file records them. Each has its own native system
// call numbers, and so its own routing table and call names.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "schema/syscall_table.h"

namespace ovrix {

enum class machine : uint16_t {
	x86_64 = 62,   // EM_X86_64
	aarch64 = 183, // EM_AARCH64
};

// The machine this program was built for: the module it reads live is built
// for the same one.
constexpr machine build_machine()
{
#if defined(__x86_64__)
	return machine::x86_64;
#else
	return machine::aarch64;
#endif
}

// "aarch64" or "x86_64", the names options take.
std::string_view machine_name(machine m);
// "AArch64" or "x86-64", for messages.
std::string_view machine_title(machine m);
// The machine of a name as machine_name writes it; null for any other.
std::optional<machine> machine_named(std::string_view name);
// The machine of an ELF machine number; null for one the consumer does not
// know.
std::optional<machine> machine_of_elf(uint32_t elf_machine);

// The machine's routing table (SYSCALL_TABLE_SIZE rows).
const syscall_table_entry* routing_table(machine m);

} // namespace ovrix
