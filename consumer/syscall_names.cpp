#include "consumer/syscall_names.h"

#include <algorithm>
#include <array>
#include <iterator>

namespace ovrix {

namespace {

struct NamedCall {
	unsigned nr;
	std::string_view name;
};

#define OVRIX_SYSCALL(name, nr) {(nr), #name},
constexpr NamedCall kCalls[] = {
#include "syscall_names_aarch64.inc"
};
#undef OVRIX_SYSCALL

// Native numbers run below 512 on AArch64 (the routing table's size); a
// larger one in the headers would be left out of the lookup by number, and
// the test of the table says so.
constexpr unsigned kMaxNr = 512;

constexpr auto kByNumber = [] {
	std::array<std::string_view, kMaxNr> names{};
	for (const NamedCall& c : kCalls)
		if (c.nr < kMaxNr)
			names[c.nr] = c.name;
	return names;
}();

} // namespace

std::string_view syscall_name(unsigned native_nr) { return native_nr < kMaxNr ? kByNumber[native_nr] : std::string_view{}; }

std::optional<unsigned> syscall_number(std::string_view name)
{
	auto it = std::ranges::find(kCalls, name, &NamedCall::name);
	if (it == std::end(kCalls) || it->nr >= kMaxNr)
		return std::nullopt;
	return it->nr;
}

unsigned named_syscall_count() { return unsigned(std::ranges::count_if(kByNumber, [](std::string_view n) { return !n.empty(); })); }

} // namespace ovrix
