// The names of the event ids, made from the event table, and the C header
// include/ovrix/event_ids.h that holds them (`ovrix schema --event-ids`).
#pragma once

#include <iosfwd>
#include <string>

#include "port/types.h"

namespace ovrix::tools {

// "PPME_OPEN_X" for event 3: PPME_, the row's name upper-cased, then E for
// an even id or X for an odd one. Rows that share a name and a direction
// carry their ordinal among them, in id order, before the direction:
// PPME_CLONE_1_E ... PPME_CLONE_4_E. "" for an "NA" placeholder row.
std::string event_id_name(u32 id);

// Writes the whole header, an X-macro list of every named id and the enum
// made from it.
void write_event_ids_header(std::ostream& out);

} // namespace ovrix::tools
