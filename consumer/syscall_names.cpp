#include "consumer/syscall_names.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <span>

namespace ovrix {

namespace {

struct NamedCall {
	unsigned nr;
	std::string_view name;
};

#define OVRIX_SYSCALL(name, nr) {(nr), #name},
constexpr NamedCall kCallsAarch64[] = {
#include "syscall_names_aarch64.inc"
};
constexpr NamedCall kCallsX86_64[] = {
#include "syscall_names_x86_64.inc"
};
#undef OVRIX_SYSCALL

// Native numbers run below 512 on both machines (the routing table's size);
// a larger one in the headers would be left out of the lookup by number, and
// the test of the table says so. x86-64's x32 calls (bit 30 set) are not in
// its 64-bit list.
constexpr unsigned kMaxNr = 512;

using NameByNumber = std::array<std::string_view, kMaxNr>;

constexpr NameByNumber by_number(std::span<const NamedCall> calls)
{
	NameByNumber names{};
	for (const NamedCall& c : calls)
		if (c.nr < kMaxNr)
			names[c.nr] = c.name;
	return names;
}

constexpr NameByNumber kByNumberAarch64 = by_number(kCallsAarch64);
constexpr NameByNumber kByNumberX86_64 = by_number(kCallsX86_64);

std::span<const NamedCall> calls_of(machine m)
{
	if (m == machine::x86_64)
		return kCallsX86_64;
	return kCallsAarch64;
}

const NameByNumber& names_of(machine m)
{
	return m == machine::x86_64 ? kByNumberX86_64 : kByNumberAarch64;
}

} // namespace

std::string_view syscall_name(machine m, unsigned native_nr)
{
	return native_nr < kMaxNr ? names_of(m)[native_nr] : std::string_view{};
}

std::string_view syscall_name(unsigned native_nr) { return syscall_name(machine::aarch64, native_nr); }

std::optional<unsigned> syscall_number(machine m, std::string_view name)
{
	std::span<const NamedCall> calls = calls_of(m);
	auto it = std::ranges::find(calls, name, &NamedCall::name);
	if (it == calls.end() || it->nr >= kMaxNr)
		return std::nullopt;
	return it->nr;
}

std::optional<unsigned> syscall_number(std::string_view name) { return syscall_number(machine::aarch64, name); }

unsigned named_syscall_count(machine m)
{
	return unsigned(std::ranges::count_if(names_of(m), [](std::string_view n) { return !n.empty(); }));
}

unsigned named_syscall_count() { return named_syscall_count(machine::aarch64); }

} // namespace ovrix
