/*
 * Turns comma-separated texts of system calls or tracepoints into ascending lists of numbers. Both
 * parsers hand the text to one splitter, which trims each item and passes it to a lambda that
 * appends the item's numbers or returns the reason for refusing it. The first refusal ends the
 * parse with -EINVAL and goes into *why. System call names are looked up in the tables of the
 * given machine, tracepoint names in a list built at compile time.
 */
#include "tools/event_lists.h"

#include <algorithm>
#include <array>
#include <cerrno>

#include "consumer/nearest_name.h"
#include "consumer/syscall_names.h"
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
// Makes one initialiser of a row: the third argument becomes the name and the first the id, while
// the second is not used.
#define OVRIX_LISTED_TRACEPOINT(id, name, tracepoint, probed) {{tracepoint, id}, probed != 0},
constexpr ListedTracepoint kListedTracepoints[] = {OVRIX_TRACEPOINTS(OVRIX_LISTED_TRACEPOINT)};
#undef OVRIX_LISTED_TRACEPOINT

// The tracepoints the module has probes for, in id order.
constexpr auto kProbedTracepoints = [] {
	// The count is taken at compile time, so the array has exactly one place for each probed row
	// and the loop below fills it to the end.
	std::array<TracepointName, std::ranges::count(kListedTracepoints, true, &ListedTracepoint::probed)> out{};
	size_t n = 0;
	for (const ListedTracepoint& t : kListedTracepoints)
		if (t.probed)
			out[n++] = t.tracepoint;
	return out;
}();

// Splits "a,b,c" and hands each trimmed item to `item`, which returns an
// empty string to take it, or why it refuses it. The first refusal, or ""
// when every item was taken.
template <typename Fn>
std::string for_each_item(std::string_view text, Fn&& item)
{
	// An empty text is accepted without a call to item, so the callers settle its meaning
	// beforehand.
	while (!text.empty()) {
		size_t comma = text.find(',');
		std::string_view part = trim(text.substr(0, comma));
		if (part.empty())
			return "an empty item (two commas in a row, or one at an end)";
		if (std::string bad = item(part); !bad.empty())
			return bad;
		if (comma == std::string_view::npos)
			break;
		text.remove_prefix(comma + 1);
		// Needed for a text that ends in a comma: after "56," nothing is left, and the loop would
		// end as if every item had been taken.
		if (text.empty())
			return "an empty item (two commas in a row, or one at an end)";
	}
	return {};
}

// "'TEXT'": built by appending (g++ 12 at -O3 takes "'" + std::string(...)
// for an overlapping copy).
std::string in_quotes(std::string_view text)
{
	std::string out = "'";
	out.append(text);
	return out += "'";
}

std::vector<std::string> syscall_names(machine m)
{
	std::vector<std::string> names;
	for (unsigned nr = 0; nr < SYSCALL_TABLE_SIZE; ++nr)
		if (std::string_view n = syscall_name(m, nr); !n.empty())
			names.emplace_back(n);
	return names;
}

std::vector<unsigned> sorted_unique(std::vector<unsigned> v)
{
	// std::unique drops only equal neighbours, hence the sort first: 60, 56, 60 becomes 56, 60.
	std::sort(v.begin(), v.end());
	v.erase(std::unique(v.begin(), v.end()), v.end());
	return v;
}

} // namespace

std::span<const TracepointName> probed_tracepoints() { return kProbedTracepoints; }

std::vector<unsigned> syscalls_named(std::string_view name, machine m)
{
	const syscall_table_entry* table = routing_table(m);
	std::vector<unsigned> out;
	for (unsigned nr = 0; nr < SYSCALL_TABLE_SIZE; ++nr) {
		const syscall_table_entry& row = table[nr];
		// The range check must stand before the index into g_event_info. Several rows may lead to
		// the same event name, so the search runs to the end of the table.
		if ((row.flags & UF_USED) && row.exit_event < PPM_EVENT_MAX && name == g_event_info[row.exit_event].name)
			out.push_back(nr);
	}
	return out;
}

Result<std::vector<unsigned>> parse_syscall_list(std::string_view text, std::string* why, machine m)
{
	using R = Result<std::vector<unsigned>>;
	text = trim(text);
	// The word none has this meaning only when it stands alone; inside a list it is looked up as a
	// name.
	if (text.empty() || text == "none")
		return std::vector<unsigned>{};
	std::vector<unsigned> out;
	const std::string range = "0-" + std::to_string(SYSCALL_TABLE_SIZE - 1);
	std::string bad = for_each_item(text, [&](std::string_view item) -> std::string {
		std::string quoted = in_quotes(item);
		unsigned long first = 0, last = 0;
		size_t dash = item.find('-');
		if (dash != std::string_view::npos) {
			if (!parse_number(trim(item.substr(0, dash)), &first) ||
			    !parse_number(trim(item.substr(dash + 1)), &last) || first > last)
				return quoted + " is not a range of system call numbers (FIRST-LAST, from " + range + ")";
			// first is no larger than last here, so this one test covers both ends.
			if (last >= SYSCALL_TABLE_SIZE)
				return quoted + " goes beyond the system call numbers (" + range + ")";
		} else if (parse_number(item, &first)) {
			if (first >= SYSCALL_TABLE_SIZE)
				return quoted + " is beyond the system call numbers (" + range + ")";
			// A single number is a range of one: 57 runs the loop below once.
			last = first;
		} else {
			std::vector<unsigned> named = syscalls_named(item, m);
			// Event names go first and may stand for several numbers; the machine's own name for a
			// call is tried only when no event matches.
			if (named.empty())
				if (std::optional<unsigned> nr = syscall_number(m, item); nr && *nr < SYSCALL_TABLE_SIZE)
					named.push_back(*nr);
			if (named.empty())
				return quoted + " is no system call of " + std::string(machine_title(m)) +
				       did_you_mean(nearest_name(item, syscall_names(m)));
			out.insert(out.end(), named.begin(), named.end());
			return {};
		}
		for (unsigned long nr = first; nr <= last; ++nr)
			out.push_back(unsigned(nr));
		return {};
	});
	if (!bad.empty()) {
		if (why)
			*why = bad;
		return R::failure(-EINVAL);
	}
	return sorted_unique(std::move(out));
}

Result<std::vector<unsigned>> parse_tracepoint_list(std::string_view text, std::string* why)
{
	using R = Result<std::vector<unsigned>>;
	std::vector<unsigned> out;
	std::vector<std::string> names;
	for (const TracepointName& tp : kProbedTracepoints)
		names.push_back(tp.name);
	std::string bad = trim(text).empty() ? "no tracepoint given" : for_each_item(text, [&](std::string_view item) -> std::string {
		unsigned long id = 0;
		if (parse_number(item, &id)) {
			// A number has only to be within the ids, while a name must be one the module probes.
			if (id >= KMOD_PROG_ATTACHED_MAX)
				return in_quotes(item) + " is beyond the tracepoint ids (0-" +
				       std::to_string(KMOD_PROG_ATTACHED_MAX - 1) + ")";
			out.push_back(unsigned(id));
			return {};
		}
		for (const TracepointName& tp : kProbedTracepoints)
			if (item == tp.name) {
				out.push_back(tp.id);
				return {};
			}
		return in_quotes(item) + " is not a tracepoint the module probes" +
		       did_you_mean(nearest_name(item, names));
	});
	if (!bad.empty()) {
		if (why)
			*why = bad;
		return R::failure(-EINVAL);
	}
	// A tracepoint given by name and again by its id ends up in the list once.
	return sorted_unique(std::move(out));
}

} // namespace ovrix::tools
