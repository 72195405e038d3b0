// The x86-64 routing table by its rule, and its source file.
#include "tools/syscall_table_x86_64_source.h"

#include <cstring>
#include <iomanip>
#include <ostream>
#include <string>

#include "consumer/syscall_names.h"
#include "schema/event_row.h"

namespace ovrix::tools {

namespace {

// The link only lends sampling flags; it does not route one call to the other's events. Several
// calls may share a sibling, as fork and vfork do with clone, so the table is searched by call
// only.
struct sibling_pair {
	std::string_view call;    // x86-64's
	std::string_view sibling; // AArch64's
};

// The calls of older machines beside the calls AArch64 makes instead.
constexpr sibling_pair k_siblings[] = {
	{"open", "openat"},         {"creat", "openat"},          {"stat", "newfstatat"},
	{"lstat", "newfstatat"},    {"fork", "clone"},            {"vfork", "clone"},
	{"poll", "ppoll"},          {"select", "pselect6"},       {"pipe", "pipe2"},
	{"dup2", "dup3"},           {"access", "faccessat"},      {"chmod", "fchmodat"},
	{"chown", "fchownat"},      {"lchown", "fchownat"},       {"mkdir", "mkdirat"},
	{"rmdir", "unlinkat"},      {"rename", "renameat"},       {"link", "linkat"},
	{"unlink", "unlinkat"},     {"symlink", "symlinkat"},     {"readlink", "readlinkat"},
	{"mknod", "mknodat"},       {"getdents", "getdents64"},   {"epoll_wait", "epoll_pwait"},
	{"epoll_create", "epoll_create1"}, {"eventfd", "eventfd2"}, {"signalfd", "signalfd4"},
	{"inotify_init", "inotify_init1"},
};

// Returns a view into g_event_info, not a copy, with the length bounded for a name that fills its
// field.
std::string_view row_name(u32 id)
{
	return {g_event_info[id].name, strnlen(g_event_info[id].name, PPM_MAX_NAME_LEN)};
}

// The current exit event of the event table named `name`: an odd id of a
// system call event without EVF_SUPERSEDED; the newest if there were more.
// 0 if there is none.
u32 current_exit_event(std::string_view name)
{
	u32 found = 0;
	for (u32 id = 1; id < PPM_EVENT_MAX; id += 2) {
		const ppm_event_row& row = g_event_info[id];
		// The search goes on after a match, so the highest matching id wins.
		if (row_name(id) == name && (row.category & CAT_SOURCE_MASK) == CAT_SYSCALL &&
		    !(row.flags & (EVF_SUPERSEDED | EVF_UNASSIGNED)))
			found = id;
	}
	return found;
}

// Produces C++ source text, so the words must be the schema's own constant names. Any nonzero
// value starts with UF_USED.
std::string flags_text(u32 flags)
{
	if (flags == 0)
		return "UF_NONE";
	std::string text = "UF_USED";
	if (flags & UF_NO_SAMPLING_DROP)
		text += " | UF_NO_SAMPLING_DROP";
	if (flags & UF_SAMPLING_DROP)
		text += " | UF_SAMPLING_DROP";
	return text;
}

// Copied verbatim to the start of the generated file. It ends inside the array's open brace, which
// write_syscall_table_x86_64 closes after the last row.
constexpr const char* k_file_start = R"(// The routing table of x86-64, indexed by its native system call number.
//
// Written by `ovrix schema --x86_64-table` (tools/syscall_table_x86_64_source.cpp)
// from x86-64's asm/unistd_64.h and the AArch64 table; rebuild it with
//   build/default/ovrix schema --x86_64-table > schema/syscall_table_x86_64.cpp
// instead of editing it. A call AArch64 has routes as AArch64 routes it; a
// call AArch64 lacks routes to the events of its name with the sampling
// flags of the AArch64 call named after it in parentheses, and code 0; any
// other call is reported by the generic event with code 0, and named by its
// native number. Numbers without a call are all zero.
//
// Rows: /* native number */ {flags, enter event, exit event, code}.
#include "schema/syscall_table.h"

constinit const syscall_table_entry g_syscall_table_x86_64[SYSCALL_TABLE_SIZE] = {
)";

} // namespace

// An empty view means no sibling is listed; make_x86_64_row then keeps UF_USED alone.
std::string_view x86_64_sibling(std::string_view x86_64_call)
{
	for (const sibling_pair& p : k_siblings)
		if (p.call == x86_64_call)
			return p.sibling;
	return {};
}

// The tests run from most to least specific and the first that fits decides. The entry starts out
// all zero and stays so for the unknown and generic routes, which only differ in route and name.
x86_64_routing_row make_x86_64_row(unsigned nr)
{
	x86_64_routing_row row{};
	row.name = syscall_name(machine::x86_64, nr);
	if (row.name.empty()) {
		row.route = x86_64_route::unknown;
		return row;
	}
	// Matched by name, since the two machines number their calls differently. The whole AArch64
	// entry is taken over, code included.
	if (std::optional<unsigned> same = syscall_number(machine::aarch64, row.name)) {
		row.entry = g_syscall_table_aarch64[*same];
		row.route = x86_64_route::same_call;
		return row;
	}
	if (u32 exit = current_exit_event(row.name)) {
		row.route = x86_64_route::own_events;
		row.sibling = x86_64_sibling(row.name);
		u32 flags = UF_USED;
		// For open, the sibling openat supplies the flags, but the mask lets only its two sampling
		// bits through.
		if (std::optional<unsigned> s = row.sibling.empty() ? std::nullopt : syscall_number(machine::aarch64, row.sibling))
			flags |= g_syscall_table_aarch64[*s].flags & (UF_NO_SAMPLING_DROP | UF_SAMPLING_DROP);
		// Enter and exit events are neighbours, the exit on the odd id: exit 3 goes with enter 2.
		row.entry = {flags, exit - 1, exit, 0};
		return row;
	}
	row.route = x86_64_route::generic;
	return row;
}

void write_syscall_table_x86_64(std::ostream& out)
{
	out << k_file_start;
	// Each number gets a row, because the generated initializers have no designators and a row's
	// position is its index.
	for (unsigned nr = 0; nr < SYSCALL_TABLE_SIZE; ++nr) {
		const x86_64_routing_row row = make_x86_64_row(nr);
		const syscall_table_entry& e = row.entry;
		out << "\t/* " << std::setw(3) << nr << " */ ";
		// A zero entry is written as {}, for numbers without a call and for generic calls alike;
		// the trailing name comment tells them apart.
		if (e.flags == 0 && e.enter_event == 0 && e.exit_event == 0 && e.code == 0)
			out << "{},";
		else
			out << '{' << flags_text(e.flags) << ", " << e.enter_event << ", " << e.exit_event << ", " << e.code
			    << "},";
		if (!row.name.empty())
			out << " // " << row.name;
		if (!row.sibling.empty())
			out << " (" << row.sibling << ')';
		out << '\n';
	}
	out << "};\n";
}

} // namespace ovrix::tools
