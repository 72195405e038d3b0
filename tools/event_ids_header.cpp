// The event id names and the C header written from them.
#include "tools/event_ids_header.h"

#include <cctype>
#include <cstring>
#include <ostream>

#include "schema/event_row.h"

namespace ovrix::tools {

namespace {

// The length is bounded because a name that fills its whole field need not have a terminating
// zero.
std::string row_name(u32 id)
{
	const char* name = g_event_info[id].name;
	return std::string(name, strnlen(name, PPM_MAX_NAME_LEN));
}

bool is_placeholder_row(u32 id)
{
	return row_name(id) == "NA";
}

// Rows with the same name whose ids have the same parity.
bool same_name_and_direction(u32 a, u32 b)
{
	// Parity stands for direction: even ids are enter events and odd ids exit events.
	return a % 2 == b % 2 && row_name(a) == row_name(b);
}

// Ends in the middle of the macro, after a backslash, so the X lines written next continue it.
constexpr const char* k_header_start = R"(/* Event ids: a name for every row of the event table but the "NA"
 * placeholders, the same in C and C++.
 *
 * Written by `ovrix schema --event-ids` from the event table; rebuild it
 * with that command instead of editing it.
 *
 * PPME_<NAME>_E names an even id, PPME_<NAME>_X an odd one, NAME being the
 * row's name upper-cased. Rows that share a name and a direction carry
 * their ordinal among them, in id order: PPME_CLONE_1_E ... PPME_CLONE_4_E.
 *
 * OVRIX_EVENT_IDS(X) calls X(identifier, id, "row name") for each of them,
 * in id order.
 */
#ifndef OVRIX_EVENT_IDS_H
#define OVRIX_EVENT_IDS_H

#define OVRIX_EVENT_IDS(X) \
)";

constexpr const char* k_header_end = R"(
enum ppm_event_code {
#define OVRIX_EVENT_ID_ENUMERATOR(identifier, id, name) identifier = id,
	OVRIX_EVENT_IDS(OVRIX_EVENT_ID_ENUMERATOR)
#undef OVRIX_EVENT_ID_ENUMERATOR
};

#endif /* OVRIX_EVENT_IDS_H */
)";

} // namespace

std::string event_id_name(u32 id)
{
	// The range check comes first, as the other one reads the table.
	if (id >= PPM_EVENT_MAX || is_placeholder_row(id))
		return "";
	u32 ordinal = 0;
	u32 namesakes = 0;
	// `id` counts itself, so ordinals start at 1: if ids 4, 6 and 10 share a name, 6 gets ordinal
	// 2 of 3.
	for (u32 other = 0; other < PPM_EVENT_MAX; ++other) {
		if (!same_name_and_direction(id, other))
			continue;
		++namesakes;
		if (other <= id)
			++ordinal;
	}
	std::string name = "PPME_";
	// toupper is undefined for negative values, which a plain char may hold, hence the cast.
	for (char c : row_name(id))
		name += char(std::toupper(static_cast<unsigned char>(c)));
	// A name that is unique in its direction carries no number.
	if (namesakes > 1)
		name.append("_").append(std::to_string(ordinal));
	name += id % 2 == 0 ? "_E" : "_X";
	return name;
}

void write_event_ids_header(std::ostream& out)
{
	out << k_header_start;
	// Placeholder rows come back with an empty name and are skipped, so the ids in the list may
	// have gaps.
	for (u32 id = 0; id < PPM_EVENT_MAX; ++id) {
		const std::string name = event_id_name(id);
		if (!name.empty())
			out << "\tX(" << name << ", " << id << ", \"" << row_name(id) << "\") \\\n";
	}
	// The list's last line ends in a backslash: this comment closes it.
	out << "\t/* end of OVRIX_EVENT_IDS */\n";
	out << k_header_end;
}

} // namespace ovrix::tools
