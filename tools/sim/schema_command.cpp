// ovrix schema: the event schema, readable or as JSON.
//
//   ovrix schema               one line per event
//   ovrix schema event N       event N in detail, with its vocabularies
//   ovrix schema event NAME    every event of that name (openat: its enter
//                              and exit events of each version); a system
//                              call without events of its own names the
//                              generic event that records it
//   ovrix schema --json        the whole schema as one JSON object
//   --arch aarch64|x86_64      the machine whose routing table and call
//                              names are shown (default: the one this
//                              program was built for)
//   ovrix schema --json event N   event N as JSON (by NAME: an array)
//   ovrix schema --event-ids   the C header of the event ids (include/ovrix/event_ids.h)
//   ovrix schema --x86_64-table   the source of x86-64's routing table
//                              (schema/syscall_table_x86_64.cpp)
#include <algorithm>
#include <charconv>
#include <iomanip>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "consumer/nearest_name.h"
#include "consumer/syscall_names.h"
#include "encoding/filler_table.h"
#include "ovrix/event_ids.h"
#include "schema/syscall_table.h"
#include "tools/cli.h"
#include "tools/commands.h"
#include "tools/event_ids_header.h"
#include "tools/syscall_table_x86_64_source.h"
#include "tools/sim/schema_json.h"

namespace ovrix::tools {

namespace {

// Callers use the text's length to size columns, so the number is built as a string instead of
// being streamed straight to the output.
std::string hex(u32 value)
{
	std::ostringstream text;
	text << "0x" << std::hex << value;
	return text.str();
}

// "0x1021 CREATES_FD|STATE_CHANGE|BIT12", "0x0" for no flags.
std::string flags_column(u32 flags)
{
	// Only the names can be empty; the number is printed either way, so the column is never blank
	// and 0 gives "0x0" with no trailing space.
	std::string names = event_flags_text(flags);
	return names.empty() ? hex(flags) : hex(flags) + " " + names;
}

std::string category_column(u32 category)
{
	return hex(category) + " " + category_text(category);
}

// What the brackets after a parameter say about its info.
std::string info_suffix(const ppm_param_info& param)
{
	// The parameter's type alone decides which member of info is read: names, variants or rel. The
	// pointers are tested for null before any lookup, and a pointer the index doesn't know still
	// gets a bracketed text, so a gap in the index shows in the listing.
	switch (info_kind_of(param.type)) {
	case param_info_kind::vocabulary: {
		if (!param.info.names)
			return "[no vocabulary]";
		const vocabulary_entry* vocabulary = find_vocabulary(param.info.names);
		return vocabulary ? "[" + std::string(vocabulary->name) + "]" : "[unlisted vocabulary]";
	}
	case param_info_kind::dynamic: {
		if (!param.info.variants)
			return "[no variants]";
		// ninfo is the number of variants here, so a table of 3 variants ends in "/3]".
		const dynamic_table_entry* table = find_dynamic_table(param.info.variants);
		const std::string name = table ? table->name : "unlisted variants";
		return "[" + name + "/" + std::to_string(param.ninfo) + "]";
	}
	case param_info_kind::rel:
		return "[rel=" + std::to_string(param.info.rel) + "]";
	case param_info_kind::none:
		break;
	}
	// Reached by parameters without info: the token then ends at its print format.
	return "";
}

// "name:TYPE:FMT[info]"
std::string param_token(const ppm_param_info& param)
{
	return name_of(param.name) + ":" + param_type_text(param.type) + ":" + print_format_text(param.fmt) +
	       info_suffix(param);
}

// "f_sys_autofill(-1,0)", "f_sys_generic", or "" for a row without a filler.
std::string filler_text(u32 id)
{
	// The filler comes from g_ppm_events, while names, categories and parameters come from
	// g_event_info; both are indexed by the same event id. The id isn't checked here, so callers
	// must pass one below PPM_EVENT_MAX.
	const ppm_filler_row& row = g_ppm_events[id];
	if (!row.filler)
		return "";
	const filler_catalog_entry* catalog = find_filler(row.filler);
	// A filler the catalog can't name is shown by its number, so the row isn't mistaken for one
	// without a filler, which returns "" above.
	std::string text = catalog ? catalog->name : "#" + std::to_string(row.filler_number) + " (not in the catalog)";
	// Caps the row's own count, so the loop never reads more than PPM_MAX_AUTOFILL_ARGS entries of
	// autofill_list. With a count of 0 the parentheses are left out altogether.
	const u32 count = std::min<u32>(row.autofill_count, PPM_MAX_AUTOFILL_ARGS);
	if (count > 0) {
		text += '(';
		for (u32 i = 0; i < count; ++i) {
			if (i > 0)
				text += ',';
			text += std::to_string(row.autofill_list[i].id);
		}
		text += ')';
	}
	return text;
}

u32 param_count(const ppm_event_row& row)
{
	// Every loop over a row's params uses this bound instead of nparams, so a count that is too
	// large can't lead past PPM_MAX_EVENT_PARAMS entries.
	return std::min<u32>(row.nparams, PPM_MAX_EVENT_PARAMS);
}

// A vocabulary value in the parameter's print format.
std::string value_text(u32 value, u32 fmt)
{
	// The prefix is written by hand and the base set just for the digits: 438 gives "0x1b6" for
	// FMT_HEX, "0666" for FMT_OCT and "438" for any other format.
	std::ostringstream text;
	if (fmt == FMT_HEX)
		text << "0x" << std::hex << value;
	else if (fmt == FMT_OCT)
		text << '0' << std::oct << value;
	else
		text << value;
	return text.str();
}

// Native numbers as ranges: "0-3, 5, 9-12".
std::string ranges_text(const std::vector<u32>& numbers)
{
	// The numbers must be in ascending order without duplicates, as routing_text collects them;
	// otherwise runs are split up.
	std::string text;
	for (size_t i = 0; i < numbers.size();) {
		// last runs ahead to the end of the run that starts at i. For 0, 1, 2, 3, 5 it stops at
		// index 3 and "0-3" is written; i then moves to index 4, where the run is a single number
		// and "5" is written without a dash.
		size_t last = i;
		while (last + 1 < numbers.size() && numbers[last + 1] == numbers[last] + 1)
			++last;
		if (!text.empty())
			text += ", ";
		text += std::to_string(numbers[i]);
		if (last > i)
			text += "-" + std::to_string(numbers[last]);
		i = last + 1;
	}
	return text;
}

// "natives 56 (enter), 56 (exit)": the rows of machine `m`'s routing table
// that produce `id`.
std::string routing_text(u32 id, machine m)
{
	// The table maps a native number to its events, so finding the numbers of one event takes a
	// scan of the whole table. Many calls can share an event, which is why the results are lists
	// and are printed as ranges.
	const syscall_table_entry* table = routing_table(m);
	std::vector<u32> as_enter;
	std::vector<u32> as_exit;
	for (u32 native = 0; native < SYSCALL_TABLE_SIZE; ++native) {
		if (table[native].enter_event == id)
			as_enter.push_back(native);
		if (table[native].exit_event == id)
			as_exit.push_back(native);
	}
	std::string text;
	if (!as_enter.empty())
		text += ranges_text(as_enter) + " (enter)";
	if (!as_exit.empty())
		text += (text.empty() ? "" : "; ") + ranges_text(as_exit) + " (exit)";
	// An event that no system call of this machine produces, on entry or exit, ends up here with
	// an empty text.
	return text.empty() ? "none" : text;
}

void print_vocabulary_rows(std::ostream& out, const vocabulary_entry& vocabulary, u32 fmt)
{
	// A first pass finds the longest name so that the values line up in the second. A vocabulary
	// without rows prints nothing.
	size_t width = 0;
	for (u32 i = 0; i < vocabulary.nrows; ++i)
		width = std::max(width, std::string(vocabulary.rows[i].name).size());
	for (u32 i = 0; i < vocabulary.nrows; ++i)
		out << "        " << std::left << std::setw(static_cast<int>(width)) << vocabulary.rows[i].name << "  "
		    << value_text(vocabulary.rows[i].value, fmt) << '\n';
}

void print_param_detail(std::ostream& out, u32 index, const ppm_param_info& param, size_t name_width)
{
	// setw holds for the next output only and is set again for each column, while left and right
	// stay in force until changed. The line is left open here: each case below finishes it with
	// its own text and newline.
	out << "    " << std::right << std::setw(2) << index << ' ' << std::left << std::setw(static_cast<int>(name_width))
	    << name_of(param.name) << "  " << std::setw(10) << param_type_text(param.type) << ' '
	    << print_format_text(param.fmt);
	switch (info_kind_of(param.type)) {
	case param_info_kind::vocabulary: {
		// Both a null pointer and a vocabulary missing from the index end as a null here; the
		// message below tells the two apart by looking at info.names again.
		const vocabulary_entry* vocabulary = param.info.names ? find_vocabulary(param.info.names) : nullptr;
		if (!vocabulary) {
			out << "  " << (param.info.names ? "vocabulary not in the index" : "no vocabulary") << '\n';
			return;
		}
		out << "  vocabulary " << vocabulary->name << ", " << vocabulary->nrows << " rows\n";
		print_vocabulary_rows(out, *vocabulary, param.fmt);
		return;
	}
	case param_info_kind::dynamic: {
		const dynamic_table_entry* table = param.info.variants ? find_dynamic_table(param.info.variants) : nullptr;
		// The index supplies only the table's name. The variants themselves are read from the
		// parameter, so they are listed even when the table isn't in the index.
		out << "  dynamic " << (table ? table->name : "(not in the index)") << ", "
		    << static_cast<u32>(param.ninfo) << " variants\n";
		// The heading is already out with its newline, so a parameter without variants stops here,
		// before the loop would read through the null pointer.
		if (!param.info.variants)
			return;
		for (u32 v = 0; v < param.ninfo; ++v)
			out << "        variant " << v << ": " << param_type_text(param.info.variants[v].type) << ' '
			    << print_format_text(param.info.variants[v].fmt) << '\n';
		return;
	}
	case param_info_kind::rel:
		out << "  relative to parameter " << param.info.rel << '\n';
		return;
	case param_info_kind::none:
		break;
	}
	// Only parameters without info get here; this ends the line opened at the top.
	out << '\n';
}

// Parses a whole decimal event id; false for anything else or out of range.
bool parse_event_id(const std::string& text, u32& id)
{
	const char* end = text.data() + text.size();
	// from_chars skips no spaces and takes no sign for an unsigned value. Requiring ptr to reach
	// the end rejects "12x", though id then already holds 12: use id only when the result is true.
	auto [ptr, ec] = std::from_chars(text.data(), end, id);
	return ec == std::errc() && ptr == end && id < PPM_EVENT_MAX;
}

// The events named `name`, in id order.
std::vector<u32> events_named(const std::string& name)
{
	// The comparison is exact and case matters. Several events can share a name, so every match is
	// collected; an empty result means that the name is unknown.
	std::vector<u32> ids;
	for (u32 id = 0; id < PPM_EVENT_MAX; ++id)
		if (name == g_event_info[id].name)
			ids.push_back(id);
	return ids;
}

std::vector<std::string> event_and_call_names(machine m)
{
	// The candidates for the "did you mean" hint. Names shared by several events appear more than
	// once, and call numbers without a name on this machine are skipped.
	std::vector<std::string> names;
	for (const ppm_event_row& row : g_event_info)
		names.push_back(row.name);
	for (unsigned nr = 0; nr < SYSCALL_TABLE_SIZE; ++nr)
		if (std::string_view n = syscall_name(m, nr); !n.empty())
			names.emplace_back(n);
	return names;
}

// What the command line sets. event_id holds the text as typed, an id or a name, and is resolved
// only in the callback, once the machine is known.
struct schema_options {
	bool json = false;
	bool event_ids = false;
	bool x86_64_table = false;
	std::string arch; // empty: the build machine
	std::string event_id;
};

} // namespace

void print_schema_listing(std::ostream& out)
{
	out << "ovrix event schema " << OVRIX_SCHEMA_VERSION_TEXT << " (api " << OVRIX_API_VERSION_TEXT << ", driver "
	    << OVRIX_DRIVER_VERSION << "): " << PPM_EVENT_MAX << " events\n";
	// The widths are measured over all rows before anything is printed, with the same column
	// functions that print them; a change to a column's text must go through those functions to
	// keep the columns aligned.
	size_t name_width = 0;
	size_t category_width = 0;
	size_t flags_width = 0;
	for (const ppm_event_row& row : g_event_info) {
		name_width = std::max(name_width, name_of(row.name).size());
		category_width = std::max(category_width, category_column(row.category).size());
		flags_width = std::max(flags_width, flags_column(row.flags).size());
	}
	u32 unfilled = 0;
	for (u32 id = 0; id < PPM_EVENT_MAX; ++id) {
		const ppm_event_row& row = g_event_info[id];
		out << std::right << std::setw(3) << id << ' ' << std::left << std::setw(static_cast<int>(name_width))
		    << name_of(row.name) << ' ' << std::setw(static_cast<int>(category_width))
		    << category_column(row.category) << ' ' << std::setw(static_cast<int>(flags_width))
		    << flags_column(row.flags) << " (";
		for (u32 i = 0; i < param_count(row); ++i)
			out << (i > 0 ? " " : "") << param_token(row.params[i]);
		const std::string filler = filler_text(id);
		out << ") " << (filler.empty() ? "no filler" : "filler " + filler) << '\n';
		if (lacks_filler(id))
			++unfilled;
	}
	// lacks_filler decides what counts, not the "no filler" text on a row, so the total can be
	// lower than the number of rows that show it.
	out << unfilled << " events without a filler, placeholders not counted\n";
}

bool print_event_detail(std::ostream& out, u32 id, machine m)
{
	// This check must come first: filler_text and the table access below index by id without one.
	// Nothing has been printed when false is returned.
	if (id >= PPM_EVENT_MAX)
		return false;
	const ppm_event_row& row = g_event_info[id];
	out << "event " << id << ": " << name_of(row.name) << '\n';
	out << "  category  " << category_column(row.category) << '\n';
	out << "  flags     " << flags_column(row.flags) << '\n';
	const std::string filler = filler_text(id);
	out << "  filler    " << (filler.empty() ? "none" : filler) << '\n';
	// The one line that depends on the machine; the rest of the detail is the same for every m.
	out << "  natives   " << routing_text(id, m) << '\n';
	out << "  params    " << row.nparams << '\n';
	size_t name_width = 0;
	for (u32 i = 0; i < param_count(row); ++i)
		name_width = std::max(name_width, name_of(row.params[i].name).size());
	for (u32 i = 0; i < param_count(row); ++i)
		print_param_detail(out, i, row.params[i], name_width);
	return true;
}

void add_schema_command(CLI::App& app, int& status)
{
	// CLI11 keeps references to these fields and runs the callback during parsing, after this
	// function has returned. The callback's copy of the pointer keeps them alive; status is
	// captured by reference, so the caller's variable must outlive the parse.
	auto options = std::make_shared<schema_options>();
	CLI::App* schema = app.add_subcommand("schema", "Print the event schema: events, parameters, fillers");
	schema->add_flag("--json", options->json, "Print the whole schema (or one event) as JSON");
	schema->add_flag("--event-ids", options->event_ids, "Print the C header that names every event id")
		->excludes("--json");
	// excludes makes CLI11 reject these combinations of flags while parsing. A clash with the
	// event subcommand isn't covered by that and is tested in the callback.
	schema->add_flag("--x86_64-table", options->x86_64_table,
			 "Print the source of x86-64's routing table, made from its system calls and AArch64's table")
		->excludes("--json")
		->excludes("--event-ids");
	schema->add_option("--arch", options->arch,
			   "The machine whose routing table and system call names to show: aarch64 or x86_64 "
			   "(default: " + std::string(machine_name(build_machine())) + ", this program's)")
		->type_name("MACHINE");
	CLI::App* event = schema->add_subcommand("event", "Print one event, or every event of a name, in detail");
	event->add_option("event", options->event_id,
			  "Event id (0 to " + std::to_string(PPM_EVENT_MAX - 1) + "), or an event's or system call's name")
		->type_name("ID|NAME")
		->required();
	// Lets options of the parent command follow the subcommand, as in "ovrix schema event 5
	// --json".
	event->fallthrough();

	// One callback serves both the whole schema and a single event; event->parsed() tells them
	// apart. Each usage error sets status and returns before any normal output.
	schema->callback([options, event, &status] {
		status = 0;
		machine m = build_machine();
		if (!options->arch.empty()) {
			// Checked ahead of every kind of output, so an unknown machine is an error even with
			// --event-ids, which doesn't use it.
			std::optional<machine> named = machine_named(options->arch);
			if (!named) {
				std::cerr << "ovrix schema: --arch '" << options->arch
					  << "' is no machine ovrix knows: write aarch64 or x86_64 (Debian's arm64 and amd64)\n";
				status = kUsageError;
				return;
			}
			m = *named;
		}
		if (options->event_ids) {
			if (event->parsed()) {
				std::cerr << "ovrix schema: --event-ids prints every id, not one event\n";
				status = kUsageError;
				return;
			}
			write_event_ids_header(std::cout);
			return;
		}
		if (options->x86_64_table) {
			if (event->parsed()) {
				std::cerr << "ovrix schema: --x86_64-table prints the whole table, not one event\n";
				status = kUsageError;
				return;
			}
			// The writer takes no machine, so --arch has no effect on this output.
			write_syscall_table_x86_64(std::cout);
			return;
		}
		if (!event->parsed()) {
			if (options->json)
				std::cout << schema_to_json(m).dump(1) << '\n';
			else
				print_schema_listing(std::cout);
			return;
		}
		const std::string& wanted = options->event_id;
		u32 id = 0;
		std::vector<u32> ids;
		// An id is tried first, then an event name. A number out of range also goes on to the name
		// lookups, finds nothing there and ends in the error below.
		if (parse_event_id(wanted, id))
			ids.push_back(id);
		else
			ids = events_named(wanted);
		std::optional<unsigned> generic_call;
		// Event names win over system call names: the call is looked up only when no event
		// matched. The order of the tests matters, since the number is read only once it is known
		// to exist and must be within the table before it is used as an index.
		if (ids.empty() && (generic_call = syscall_number(m, wanted)) && *generic_call < SYSCALL_TABLE_SIZE) {
			const syscall_table_entry& row = routing_table(m)[*generic_call];
			// The row counts as the call's own only if it is marked used and its exit event is a
			// real id; otherwise the generic enter and exit pair is shown.
			bool own = (row.flags & UF_USED) && row.exit_event < PPM_EVENT_MAX;
			ids = own ? std::vector<u32>{row.enter_event, row.exit_event} : std::vector<u32>{PPME_SYSCALL_E, PPME_SYSCALL_X};
			// Left out with --json, where this line would break the JSON on standard output.
			if (!options->json && !own)
				std::cout << wanted << " (system call " << *generic_call
					  << ") has no events of its own: the generic events record it\n\n";
		}
		if (ids.empty()) {
			// Text made up only of digits gets no suggestion, because the nearest name to a
			// mistyped number would be meaningless.
			bool number = !wanted.empty() && wanted.find_first_not_of("0123456789") == std::string::npos;
			std::cerr << "ovrix schema event: '" << wanted << "' is not an event id (0 to " << PPM_EVENT_MAX - 1
				  << ") nor the name of an event or system call"
				  << did_you_mean(number ? std::nullopt : nearest_name(wanted, event_and_call_names(m)))
				  << "; ovrix schema lists them\n";
			status = kUsageError;
			return;
		}
		if (options->json) {
			nlohmann::ordered_json events = nlohmann::ordered_json::array();
			for (u32 i : ids)
				events.push_back(event_to_json(i));
			// A single match is printed as a bare object, even when it was found by name; two or
			// more are printed as an array in the order of ids.
			std::cout << (ids.size() == 1 ? events[0] : events).dump(1) << '\n';
			return;
		}
		for (size_t i = 0; i < ids.size(); ++i) {
			// The blank line goes between events, so there is none before the first or after the
			// last.
			if (i)
				std::cout << '\n';
			print_event_detail(std::cout, ids[i], m);
		}
	});
}

} // namespace ovrix::tools
