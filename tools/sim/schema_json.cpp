// Names for the schema's codes and the JSON export of the schema tables.
#include "tools/sim/schema_json.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "encoding/filler_table.h"
#include "ovrix/ovrix.h"
#include "schema/syscall_table.h"

namespace ovrix::tools {

namespace {

using json = nlohmann::ordered_json;

// A code needs a row here to have a name: param_type_name gives null for a code without one, and
// param_type_text then writes its hex value.
constexpr code_name k_param_types[] = {
	{PARAM_NONE, "NONE"},
	{PARAM_INT8, "INT8"},
	{PARAM_INT16, "INT16"},
	{PARAM_INT32, "INT32"},
	{PARAM_INT64, "INT64"},
	{PARAM_UINT8, "UINT8"},
	{PARAM_UINT16, "UINT16"},
	{PARAM_UINT32, "UINT32"},
	{PARAM_UINT64, "UINT64"},
	{PARAM_STRING, "STRING"},
	{PARAM_BYTES, "BYTES"},
	{PARAM_ERRNO, "ERRNO"},
	{PARAM_SOCKADDR, "SOCKADDR"},
	{PARAM_SOCKTUPLE, "SOCKTUPLE"},
	{PARAM_FD, "FD"},
	{PARAM_PID, "PID"},
	{PARAM_FDLIST, "FDLIST"},
	{PARAM_PATH, "PATH"},
	{PARAM_SYSCALL_ID, "SYSCALL_ID"},
	{PARAM_SIGNAL, "SIGNAL"},
	{PARAM_RELTIME, "RELTIME"},
	{PARAM_ABSTIME, "ABSTIME"},
	{PARAM_PORT, "PORT"},
	{PARAM_IPV4ADDR, "IPV4ADDR"},
	{PARAM_DYNAMIC, "DYNAMIC"},
	{PARAM_FLAGS8, "FLAGS8"},
	{PARAM_FLAGS16, "FLAGS16"},
	{PARAM_FLAGS32, "FLAGS32"},
	{PARAM_UID, "UID"},
	{PARAM_GID, "GID"},
	{PARAM_SIGSET, "SIGSET"},
	{PARAM_STRING_ARRAY, "STRING_ARRAY"},
	{PARAM_STRING_PAIR_ARRAY, "STRING_PAIR_ARRAY"},
	{PARAM_IPV6ADDR, "IPV6ADDR"},
	{PARAM_MODE, "MODE"},
	{PARAM_RELPATH, "RELPATH"},
	{PARAM_ENUM8, "ENUM8"},
	{PARAM_ENUM16, "ENUM16"},
	{PARAM_ENUM32, "ENUM32"},
	{PARAM_TASK_FD, "TASK_FD"},
	{PARAM_TASK_PID, "TASK_PID"},
};

// Exact codes like the parameter types, not bits to be combined, so each format matches one whole
// row through lookup.
constexpr code_name k_print_formats[] = {
	{FMT_NONE, "NONE"},
	{FMT_DEC, "DEC"},
	{FMT_HEX, "HEX"},
	{FMT_OCT, "OCT"},
};

// The event flags.
constexpr code_name k_event_flags[] = {
	{EVF_CREATES_FD, "CREATES_FD"},
	{EVF_DESTROYS_FD, "DESTROYS_FD"},
	{EVF_USES_FD, "USES_FD"},
	{EVF_READS_FD, "READS_FD"},
	{EVF_WRITES_FD, "WRITES_FD"},
	{EVF_STATE_CHANGE, "STATE_CHANGE"},
	{EVF_UNASSIGNED, "UNASSIGNED"},
	{EVF_WAITS, "WAITS"},
	{EVF_SIDE_EVENT, "SIDE_EVENT"},
	{EVF_SUPERSEDED, "SUPERSEDED"},
	{EVF_BULK_DATA, "BULK_DATA"},
	{EVF_BIT12, "BIT12"},
};

// Compares the whole code with each row in turn, so a value that combines several bits matches
// only if the table holds that exact combination. Null means no row matched, and each caller picks
// its own fallback.
const char* lookup(std::span<const code_name> table, u32 code)
{
	for (const code_name& entry : table)
		if (entry.code == code)
			return entry.name;
	return nullptr;
}

// The longest text is 0xffffffff, ten characters and the terminator, which fits the buffer. Zero
// gives "0x0".
std::string hex(u32 value)
{
	char text[16];
	std::snprintf(text, sizeof(text), "0x%x", value);
	return text;
}

// Pads to at least two digits, so 5 becomes UNKNOWN_0x05, while 0x123 keeps its three digits. The
// longest result has 18 characters.
std::string unknown_text(u32 code)
{
	char text[24];
	std::snprintf(text, sizeof(text), "UNKNOWN_0x%02x", code);
	return text;
}

// The fallback for the two parts of a category: a value without a name is shown bare, without the
// UNKNOWN_ prefix used for types and formats.
std::string name_or_hex(std::span<const code_name> table, u32 code)
{
	const char* name = lookup(table, code);
	return name ? std::string(name) : hex(code);
}

// The null test must come first: a JSON string cannot be built from a null char pointer, so a
// missing name is turned into an explicit JSON null.
json nullable(const char* name)
{
	return name ? json(name) : json(nullptr);
}

// The parameter's type decides which member of info is read, through info_kind_of. A plain null
// result means that the type uses no info or that its table pointer is null.
json info_to_json(const ppm_param_info& param)
{
	switch (info_kind_of(param.type)) {
	case param_info_kind::vocabulary: {
		if (!param.info.names)
			return nullptr;
		const vocabulary_entry* vocabulary = find_vocabulary(param.info.names);
		// A table that is set but not in the index gives {"vocabulary": null}, which a consumer
		// can tell from the plain null of a parameter without a table.
		return json{{"vocabulary", nullable(vocabulary ? vocabulary->name : nullptr)}};
	}
	case param_info_kind::dynamic: {
		if (!param.info.variants)
			return nullptr;
		const dynamic_table_entry* table = find_dynamic_table(param.info.variants);
		// ninfo comes from the parameter itself, so the number of variants is known even when the
		// table's name is null.
		return json{{"dynamic", nullable(table ? table->name : nullptr)}, {"ninfo", param.ninfo}};
	}
	case param_info_kind::rel:
		return json{{"rel", param.info.rel}};
	case param_info_kind::none:
		break;
	}
	return nullptr;
}

// ordered_json keeps keys in the order of insertion, so the order of these lines is the order in
// the output.
json param_to_json(const ppm_param_info& param)
{
	return json{
		{"name", name_of(param.name)},
		{"type", param_type_text(param.type)},
		{"fmt", print_format_text(param.fmt)},
		{"info", info_to_json(param)},
	};
}

json versions_to_json()
{
	return json{
		{"schema", OVRIX_SCHEMA_VERSION_TEXT},
		{"api", OVRIX_API_VERSION_TEXT},
		{"driver", OVRIX_DRIVER_VERSION},
	};
}

// Slots without a call are written too, so the position in the array equals the native number and
// the array has SYSCALL_TABLE_SIZE elements for either machine.
json syscalls_to_json(machine m)
{
	const syscall_table_entry* table = routing_table(m);
	json syscalls = json::array();
	for (u32 native = 0; native < SYSCALL_TABLE_SIZE; ++native) {
		const syscall_table_entry& entry = table[native];
		syscalls.push_back(json{
			{"native", native},
			{"flags", entry.flags},
			{"enter_event", entry.enter_event},
			{"exit_event", entry.exit_event},
			{"code", entry.code},
		});
	}
	return syscalls;
}

// The names used as keys here are the ones info_to_json puts under "vocabulary", so a consumer can
// go from a parameter to its rows.
json vocabularies_to_json()
{
	json vocabularies = json::object();
	for (u32 i = 0; i < g_vocabulary_count; ++i) {
		const vocabulary_entry& vocabulary = g_vocabularies[i];
		json rows = json::array();
		// Each row becomes a [name, value] pair in an array, not a key of an object, so the
		// table's order is kept and a repeated name would not overwrite an earlier row.
		for (u32 row = 0; row < vocabulary.nrows; ++row)
			rows.push_back(json::array({vocabulary.rows[row].name, vocabulary.rows[row].value}));
		vocabularies[vocabulary.name] = std::move(rows);
	}
	return vocabularies;
}

// Keyed by the name that info_to_json gives under "dynamic". The place of a variant in its array
// is its index in the variant table.
json dynamic_tables_to_json()
{
	json tables = json::object();
	for (u32 i = 0; i < g_dynamic_table_count; ++i) {
		const dynamic_table_entry& table = g_dynamic_tables[i];
		json variants = json::array();
		for (u32 v = 0; v < table.ninfo; ++v)
			variants.push_back(json{
				{"type", param_type_text(table.variants[v].type)},
				{"fmt", print_format_text(table.variants[v].fmt)},
			});
		tables[table.name] = std::move(variants);
	}
	return tables;
}

// Rows without a filler are skipped, so a position in this array is not an event id; the "event"
// field carries the id.
json fillers_to_json()
{
	json fillers = json::array();
	for (u32 id = 0; id < PPM_EVENT_MAX; ++id) {
		const ppm_filler_row& row = g_ppm_events[id];
		if (!row.filler)
			continue;
		const filler_catalog_entry* catalog = find_filler(row.filler);
		json autofill = json::array();
		// The cap bounds the loop by PPM_MAX_AUTOFILL_ARGS whatever count the row holds. The
		// explicit u32 lets std::min take two arguments of different integer types.
		const u32 count = std::min<u32>(row.autofill_count, PPM_MAX_AUTOFILL_ARGS);
		for (u32 i = 0; i < count; ++i)
			autofill.push_back(row.autofill_list[i].id);
		fillers.push_back(json{
			{"event", id},
			{"filler", nullable(catalog ? catalog->name : nullptr)},
			{"number", row.filler_number},
			{"autofill", std::move(autofill)},
		});
	}
	return fillers;
}

// Placeholder events without a filler appear neither here nor in the "fillers" array, because
// lacks_filler leaves them out.
json unfilled_events_to_json()
{
	json unfilled = json::array();
	for (u32 id = 0; id < PPM_EVENT_MAX; ++id)
		if (lacks_filler(id))
			unfilled.push_back(id);
	return unfilled;
}

} // namespace

std::span<const code_name> param_type_names()
{
	return k_param_types;
}

std::span<const code_name> print_format_names()
{
	return k_print_formats;
}

const char* param_type_name(u32 type)
{
	return lookup(k_param_types, type);
}

const char* print_format_name(u32 fmt)
{
	return lookup(k_print_formats, fmt);
}

std::string param_type_text(u32 type)
{
	const char* name = param_type_name(type);
	return name ? std::string(name) : unknown_text(type);
}

std::string print_format_text(u32 fmt)
{
	const char* name = print_format_name(fmt);
	return name ? std::string(name) : unknown_text(fmt);
}

// CAT_NONE gets its own word before the split. Any other value is cut by the two masks into a
// source and a class, each named on its own.
std::string category_text(u32 category)
{
	if (category == CAT_NONE)
		return "none";
	const u32 source = category & CAT_SOURCE_MASK;
	const u32 cls = category & CAT_CLASS_MASK;
	// Bits outside both masks are added as a third part in hex, so no set bit disappears from the
	// text.
	const u32 rest = category & ~(CAT_SOURCE_MASK | CAT_CLASS_MASK);
	std::string text = name_or_hex(category_source_names(), source) + "|" + name_or_hex(category_class_names(), cls);
	if (rest)
		text.append("|").append(hex(rest));
	return text;
}

std::string event_flags_text(u32 flags)
{
	std::string text;
	// Names come out in table order. Each one found is cleared from the local copy of flags:
	// 0x1021 goes to 0x1020, then 0x1000, then 0, so nothing is left for the hex part below.
	for (const code_name& flag : k_event_flags) {
		if (!(flags & flag.code))
			continue;
		if (!text.empty())
			text += '|';
		text += flag.name;
		flags &= ~flag.code;
	}
	if (flags) {
		if (!text.empty())
			text += '|';
		text += hex(flags);
	}
	return text;
}

// Decides how info_to_json reads info. A new type that carries a table or an index needs a case
// here, or its info is exported as null.
param_info_kind info_kind_of(u32 type)
{
	switch (type) {
	case PARAM_FLAGS8:
	case PARAM_FLAGS16:
	case PARAM_FLAGS32:
	case PARAM_ENUM8:
	case PARAM_ENUM16:
	case PARAM_ENUM32:
	case PARAM_MODE:
		return param_info_kind::vocabulary;
	case PARAM_DYNAMIC:
		return param_info_kind::dynamic;
	case PARAM_RELPATH:
		return param_info_kind::rel;
	default:
		return param_info_kind::none;
	}
}

// Compares addresses, not contents: a copy of a vocabulary with equal rows is not found. The
// result points into g_vocabularies.
const vocabulary_entry* find_vocabulary(const name_value_pair* rows)
{
	for (u32 i = 0; i < g_vocabulary_count; ++i)
		if (g_vocabularies[i].rows == rows)
			return &g_vocabularies[i];
	return nullptr;
}

// Also matches by address, so a parameter must point at the first row of the very array that is
// indexed.
const dynamic_table_entry* find_dynamic_table(const ppm_param_info* variants)
{
	for (u32 i = 0; i < g_dynamic_table_count; ++i)
		if (g_dynamic_tables[i].variants == variants)
			return &g_dynamic_tables[i];
	return nullptr;
}

// The length is bounded by the field, so a name that fills all PPM_MAX_NAME_LEN bytes without a
// terminator is still read correctly. Taking an array reference keeps a plain char pointer from
// compiling here.
std::string name_of(const char (&field)[PPM_MAX_NAME_LEN])
{
	return std::string(field, strnlen(field, PPM_MAX_NAME_LEN));
}

// Indexes both event tables without a range check, so id must be below PPM_EVENT_MAX.
bool lacks_filler(u32 id)
{
	return !(g_event_info[id].flags & EVF_UNASSIGNED) && !g_ppm_events[id].filler;
}

// Category and flags are written as raw numbers; category_text and event_flags_text give the
// readable forms.
nlohmann::ordered_json event_to_json(u32 id)
{
	const ppm_event_row& row = g_event_info[id];
	json params = json::array();
	// Bounds the walk over row.params by PPM_MAX_EVENT_PARAMS even if the row's count is larger.
	const u32 nparams = std::min<u32>(row.nparams, PPM_MAX_EVENT_PARAMS);
	for (u32 i = 0; i < nparams; ++i)
		params.push_back(param_to_json(row.params[i]));
	return json{
		{"id", id},
		{"name", name_of(row.name)},
		{"category", row.category},
		{"flags", row.flags},
		{"params", std::move(params)},
	};
}

// Only "machine" and "syscalls" depend on m; the other sections are the same for each machine.
// Events are pushed for each id from 0, placeholders included, so an event's array position is its
// id.
nlohmann::ordered_json schema_to_json(machine m)
{
	json events = json::array();
	for (u32 id = 0; id < PPM_EVENT_MAX; ++id)
		events.push_back(event_to_json(id));
	return json{
		{"versions", versions_to_json()},
		{"events", std::move(events)},
		{"machine", json{{"name", machine_name(m)}, {"elf_machine", uint32_t(m)}}},
		{"syscalls", syscalls_to_json(m)},
		{"vocabularies", vocabularies_to_json()},
		{"dynamic", dynamic_tables_to_json()},
		{"fillers", fillers_to_json()},
		{"unfilled_events", unfilled_events_to_json()},
	};
}

} // namespace ovrix::tools
