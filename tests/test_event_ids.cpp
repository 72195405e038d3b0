// The event id names of include/ovrix/event_ids.h against the event table:
// every row but the "NA" placeholders is named once, by the rule the header
// states, and the committed header is what `ovrix schema --event-ids`
// writes from today's table.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ovrix/event_ids.h"
#include "schema/event_row.h"
#include "tools/event_ids_header.h"

namespace {

// One entry of the header's list. `row_name` is the name the header claims for the id, kept apart
// from the table's own so the two can be compared.
struct named_id {
	std::string identifier;
	u32 id;
	std::string row_name;
};

// The header's list, as OVRIX_EVENT_IDS gives it.
std::vector<named_id> header_list()
{
	std::vector<named_id> list;
#define COLLECT(identifier, id, name) list.push_back({#identifier, id, name});
	OVRIX_EVENT_IDS(COLLECT)
#undef COLLECT
	return list;
}

std::string row_name(u32 id)
{
	// The length is bounded by the field size, so a name that fills its field is not read past the
	// end.
	return std::string(g_event_info[id].name, strnlen(g_event_info[id].name, PPM_MAX_NAME_LEN));
}

std::string upper(std::string s)
{
	// toupper is undefined for negative values other than EOF, hence the cast through unsigned
	// char.
	for (char& c : s)
		c = char(std::toupper(static_cast<unsigned char>(c)));
	return s;
}

// The first loop finds wrong, repeated or out of range entries in the list; the second walks the
// table and finds rows the list leaves out.
TEST(EventIds, EveryRowButThePlaceholdersIsNamedOnceWithItsOwnId)
{
	const std::vector<named_id> list = header_list();
	std::set<u32> listed;
	std::set<std::string> identifiers;
	for (const named_id& n : list) {
		SCOPED_TRACE(n.identifier);
		// This must stop the test, as row_name indexes the table with the id unchecked.
		ASSERT_LT(n.id, u32(PPM_EVENT_MAX));
		EXPECT_TRUE(listed.insert(n.id).second) << "id " << n.id << " named twice";
		EXPECT_TRUE(identifiers.insert(n.identifier).second) << "identifier given twice";
		EXPECT_EQ(n.row_name, row_name(n.id)) << "id " << n.id;
	}
	for (u32 id = 0; id < PPM_EVENT_MAX; ++id) {
		const bool placeholder = row_name(id) == "NA";
		EXPECT_EQ(listed.count(id) == 1, !placeholder) << "id " << id << " " << row_name(id);
		EXPECT_EQ(ovrix::tools::event_id_name(id).empty(), placeholder) << "id " << id;
	}
}

TEST(EventIds, NamesAreTheRowNameTheOrdinalAndTheDirection)
{
	// Rows of one name and direction, in id order, and what the header
	// calls each.
	std::map<std::pair<std::string, bool>, std::vector<named_id>> groups;
	// Even ids are the enter direction, so the key's second half is true for `_E`.
	for (const named_id& n : header_list())
		groups[{n.row_name, n.id % 2 == 0}].push_back(n);
	ASSERT_FALSE(groups.empty());
	for (const auto& [key, members] : groups) {
		const std::string stem = std::string("PPME_").append(upper(key.first));
		const std::string direction = key.second ? "_E" : "_X";
		for (size_t i = 0; i < members.size(); ++i) {
			// A name gets an ordinal, counted from 1, only when its group has several rows. The
			// clone enter rows run from PPME_CLONE_1_E (14) to PPME_CLONE_4_E (222), while open
			// has one exit row and stays PPME_OPEN_X.
			const std::string ordinal = members.size() > 1 ? std::string("_").append(std::to_string(i + 1)) : std::string();
			EXPECT_EQ(members[i].identifier, stem + ordinal + direction) << "id " << members[i].id;
			if (i > 0) {
				EXPECT_LT(members[i - 1].id, members[i].id);
			}
		}
	}
}

TEST(EventIds, EnumeratorsHoldTheirRowsIds)
{
	// The ids are written out by hand. Header and table could shift together and still agree with
	// each other, but not with these numbers.
	const struct {
		u32 value;
		u32 id;
		const char* row;
	} witnesses[] = {
		{PPME_SYSCALL_E, 0, "syscall"},      {PPME_SYSCALL_X, 1, "syscall"},
		{PPME_OPEN_X, 3, "open"},            {PPME_CLONE_1_E, 14, "clone"},
		{PPME_CLONE_4_E, 222, "clone"},      {PPME_PROCEXIT_1_E, 16, "procexit"},
		{PPME_PROCEXIT_2_E, 186, "procexit"}, {PPME_DROP_E, 148, "drop"},
		{PPME_DROP_X, 149, "drop"},          {PPME_SWITCH_1_E, 146, "switch"},
		{PPME_SWITCH_2_E, 152, "switch"},    {PPME_CPU_HOTPLUG_E, 244, "cpu_hotplug"},
		{PPME_KEYCTL_X, 453, "keyctl"},
	};
	for (const auto& w : witnesses) {
		EXPECT_EQ(w.value, w.id) << w.row;
		EXPECT_EQ(row_name(w.id), w.row);
	}
}

TEST(EventIds, CommittedHeaderIsWhatTheGeneratorWrites)
{
	const std::string path = std::string(OVRIX_SOURCE_DIR) + "/include/ovrix/event_ids.h";
	std::ifstream file(path);
	ASSERT_TRUE(file) << path;
	std::ostringstream committed;
	committed << file.rdbuf();
	std::ostringstream generated;
	ovrix::tools::write_event_ids_header(generated);
	// Comparing inside EXPECT_TRUE keeps a mismatch from printing both texts in full.
	EXPECT_TRUE(committed.str() == generated.str())
		<< path << " is out of date: rebuild it with `ovrix schema --event-ids > include/ovrix/event_ids.h`";
}

} // namespace
