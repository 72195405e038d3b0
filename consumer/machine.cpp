#include "consumer/machine.h"

namespace ovrix {

std::string_view machine_name(machine m)
{
	return m == machine::x86_64 ? "x86_64" : "aarch64";
}

std::string_view machine_title(machine m)
{
	return m == machine::x86_64 ? "x86-64" : "AArch64";
}

std::optional<machine> machine_named(std::string_view name)
{
	if (name == "aarch64")
		return machine::aarch64;
	if (name == "x86_64")
		return machine::x86_64;
	return std::nullopt;
}

std::optional<machine> machine_of_elf(uint32_t elf_machine)
{
	if (elf_machine == uint32_t(machine::aarch64))
		return machine::aarch64;
	if (elf_machine == uint32_t(machine::x86_64))
		return machine::x86_64;
	return std::nullopt;
}

const syscall_table_entry* routing_table(machine m)
{
	return m == machine::x86_64 ? g_syscall_table_x86_64 : g_syscall_table_aarch64;
}

} // namespace ovrix
