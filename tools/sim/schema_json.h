// The event schema as data for consumers: names for the codes the schema
// tables hold, and the whole schema (events, routing table, vocabularies,
// dynamic-parameter variants, filler rows) as one JSON object.
//
// Everything here is read from the compiled tables; nothing is a second copy
// of them.
#pragma once

#include <iosfwd>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "consumer/category_names.h"
#include "consumer/machine.h"
#include "schema/event_row.h"
#include "schema/vocabularies.h"

namespace ovrix::tools {

// Every PARAM_* type code and every FMT_* print format, with its name.
std::span<const code_name> param_type_names();
std::span<const code_name> print_format_names();

// The name of a type code or print format ("FLAGS32", "HEX"); null if the
// code has none.
const char* param_type_name(u32 type);
const char* print_format_name(u32 fmt);

// The same, but an unknown code stays visible: "UNKNOWN_0x19".
std::string param_type_text(u32 type);
std::string print_format_text(u32 fmt);

// "syscall|file" for 0x202; a part without a name shows as its hex value.
std::string category_text(u32 category);
// "CREATES_FD|STATE_CHANGE|BIT12" for 0x1021, "" for 0; bits without a
// name show as one hex value at the end.
std::string event_flags_text(u32 flags);

// What the `info` of a parameter holds, by the parameter's type.
enum class param_info_kind {
	none,       // nothing: info is null
	vocabulary, // info.names, a name/value table
	dynamic,    // info.variants with ninfo variant rows
	rel,        // info.rel, the index of the directory-fd parameter
};

param_info_kind info_kind_of(u32 type);

// The index entry of a name/value table or a variant table, found by the
// table's address; null if the table is not in the index.
const vocabulary_entry* find_vocabulary(const name_value_pair* rows);
const dynamic_table_entry* find_dynamic_table(const ppm_param_info* variants);

// An event or parameter name from its fixed-size field.
std::string name_of(const char (&field)[PPM_MAX_NAME_LEN]);

// True for an event that is not a placeholder and whose filler row names
// no filler yet.
bool lacks_filler(u32 id);

// {"id", "name", "category", "flags", "params"} of event `id` (< PPM_EVENT_MAX).
// Each parameter is {"name", "type", "fmt", "info"}; a vocabulary or variant
// table missing from the index gives a null table name in its info.
nlohmann::ordered_json event_to_json(u32 id);

// The whole schema:
// {"versions", "events", "machine", "syscalls", "vocabularies", "dynamic",
//  "fillers", "unfilled_events"}. "machine" names the machine whose routing
// table "syscalls" is ({"name": "x86_64", "elf_machine": 62}), by default
// the one this program was built for. "unfilled_events" lists, in id order,
// the events that are not placeholders and have no filler yet.
nlohmann::ordered_json schema_to_json(machine m = build_machine());

// The readable forms printed by `ovrix schema`: one line per event, and one
// event in detail, with the native numbers of machine `m` that route to it.
// print_event_detail writes nothing to `out` and returns false for an id
// outside the table.
void print_schema_listing(std::ostream& out);
bool print_event_detail(std::ostream& out, u32 id, machine m = build_machine());

} // namespace ovrix::tools
