#include "tools/event_lists.h"

#include <algorithm>
#include <array>
#include <cerrno>

#include "ovrix/event_ids.h"
#include "schema/event_row.h"
#include "schema/syscall_table.h"
#include "tools/text_parse.h"

namespace ovrix::tools {

namespace {

// Every tracepoint id of the ABI's list, and whether the module probes it.
struct ListedTracepoint {
	TracepointName tracepoint;
	bool probed;
};
#define OVRIX_LISTED_TRACEPOINT(id, name, tracepoint, probed) {{tracepoint, id}, probed != 0},
constexpr ListedTracepoint kListedTracepoints[] = {OVRIX_TRACEPOINTS(OVRIX_LISTED_TRACEPOINT)};
#undef OVRIX_LISTED_TRACEPOINT

// The tracepoints the module has probes for, in id order.
constexpr auto kProbedTracepoints = [] {
	std::array<TracepointName, std::ranges::count(kListedTracepoints, true, &ListedTracepoint::probed)> out{};
	size_t n = 0;
	for (const ListedTracepoint& t : kListedTracepoints)
		if (t.probed)
			out[n++] = t.tracepoint;
	return out;
}();

// Splits "a,b,c" and hands each trimmed, non-empty item to `item`, which
// returns false to refuse it.
template <typename Fn>
bool for_each_item(std::string_view text, Fn&& item)
{
	while (!text.empty()) {
		size_t comma = text.find(',');
		std::string_view part = trim(text.substr(0, comma));
		if (part.empty() || !item(part))
			return false;
		if (comma == std::string_view::npos)
			break;
		text.remove_prefix(comma + 1);
		if (text.empty())
			return false; // a trailing comma
	}
	return true;
}

std::vector<unsigned> sorted_unique(std::vector<unsigned> v)
{
	std::sort(v.begin(), v.end());
	v.erase(std::unique(v.begin(), v.end()), v.end());
	return v;
}

} // namespace

std::span<const TracepointName> probed_tracepoints() { return kProbedTracepoints; }

std::vector<unsigned> syscalls_named(std::string_view name)
{
	std::vector<unsigned> out;
	for (unsigned nr = 0; nr < SYSCALL_TABLE_SIZE; ++nr) {
		const syscall_table_entry& row = g_syscall_table[nr];
		if ((row.flags & UF_USED) && row.exit_event < PPM_EVENT_MAX && name == g_event_info[row.exit_event].name)
			out.push_back(nr);
	}
	return out;
}

Result<std::vector<unsigned>> parse_syscall_list(std::string_view text)
{
	using R = Result<std::vector<unsigned>>;
	text = trim(text);
	if (text.empty() || text == "none")
		return std::vector<unsigned>{};
	std::vector<unsigned> out;
	bool ok = for_each_item(text, [&](std::string_view item) {
		unsigned long first = 0, last = 0;
		size_t dash = item.find('-');
		if (dash != std::string_view::npos) {
			if (!parse_number(trim(item.substr(0, dash)), &first) ||
			    !parse_number(trim(item.substr(dash + 1)), &last) || first > last ||
			    last >= SYSCALL_TABLE_SIZE)
				return false;
		} else if (parse_number(item, &first)) {
			if (first >= SYSCALL_TABLE_SIZE)
				return false;
			last = first;
		} else {
			std::vector<unsigned> named = syscalls_named(item);
			out.insert(out.end(), named.begin(), named.end());
			return !named.empty();
		}
		for (unsigned long nr = first; nr <= last; ++nr)
			out.push_back(unsigned(nr));
		return true;
	});
	if (!ok)
		return R::failure(-EINVAL);
	return sorted_unique(std::move(out));
}

Result<std::vector<unsigned>> parse_tracepoint_list(std::string_view text)
{
	using R = Result<std::vector<unsigned>>;
	std::vector<unsigned> out;
	bool ok = !trim(text).empty() && for_each_item(text, [&](std::string_view item) {
		unsigned long id = 0;
		if (parse_number(item, &id)) {
			if (id >= KMOD_PROG_ATTACHED_MAX)
				return false;
			out.push_back(unsigned(id));
			return true;
		}
		for (const TracepointName& tp : kProbedTracepoints)
			if (item == tp.name) {
				out.push_back(tp.id);
				return true;
			}
		return false;
	});
	if (!ok)
		return R::failure(-EINVAL);
	return sorted_unique(std::move(out));
}

} // namespace ovrix::tools
