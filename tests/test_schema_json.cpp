// The schema export and `ovrix schema`: the JSON object is parsed back the
// way a consumer in another language would read it and compared with the
// compiled tables; the readable forms are printed into strings.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "encoding/filler_table.h"
#include "ovrix/event_ids.h"
#include "schema/event_row.h"
#include "schema/syscall_table.h"
#include "schema/vocabularies.h"
#include "tools/commands.h"
#include "tools/event_ids_header.h"
#include "tools/sim/schema_json.h"
#include "text_lines.h"

namespace {

using nlohmann::json;
using namespace ovrix::tools;
using ovrix::code_name;

// The export as a consumer sees it: the text, parsed again.
const json& exported()
{
	// The local static builds and parses the export once, at the first call, and later tests read
	// the same object. The machine is fixed to aarch64, so results don't depend on the host. The
	// object is const, so operator[] cannot insert a missing key; ask only for keys that exist.
	static const json schema = json::parse(schema_to_json(ovrix::machine::aarch64).dump());
	return schema;
}

// The parameter is a reference to an array of exactly PPM_MAX_NAME_LEN characters, so a plain
// pointer, whose length nobody knows, does not compile.
std::string field_name(const char (&field)[PPM_MAX_NAME_LEN])
{
	// strnlen stops at the end of the array, so a name that fills the whole field without a
	// terminator is still read within bounds.
	return std::string(field, strnlen(field, PPM_MAX_NAME_LEN));
}

// name -> code over one of the name tables; fails on a name given twice.
std::map<std::string, u32> reverse(std::span<const code_name> names)
{
	std::map<std::string, u32> codes;
	// emplace leaves an existing entry alone and returns false in second, so the first code stays
	// and the repeat is reported. EXPECT is used because ASSERT needs a function that returns
	// void.
	for (const code_name& entry : names)
		EXPECT_TRUE(codes.emplace(entry.name, entry.code).second) << "name " << entry.name << " given twice";
	return codes;
}

bool is_placeholder(u32 id)
{
	// The id indexes the table directly, so callers must keep it below PPM_EVENT_MAX.
	return (g_event_info[id].flags & EVF_UNASSIGNED) != 0;
}

TEST(SchemaJson, TopLevelKeysInOrderAndVersions)
{
	// Key order is checked on the ordered_json itself. exported() parses into a plain json, which
	// sorts its keys, so the order written by the exporter is lost there.
	const nlohmann::ordered_json schema = schema_to_json(ovrix::machine::aarch64);
	std::vector<std::string> keys;
	for (const auto& [key, value] : schema.items())
		keys.push_back(key);
	EXPECT_EQ(keys, (std::vector<std::string>{"versions", "events", "machine", "syscalls", "vocabularies", "dynamic",
						  "fillers", "unfilled_events"}));
	// The whole object is compared, so an additional key fails as well as a changed version. A
	// version bump has to be repeated here.
	EXPECT_EQ(exported()["versions"], json::parse(R"({"schema":"4.5.1","api":"10.1.0","driver":"10.2.0+driver"})"));
}

TEST(SchemaJsonEvents, EveryIdOnceInOrder)
{
	const json& events = exported()["events"];
	// This must be fatal: indexing a const array past its end is undefined, so the loop may only
	// run once the size is known to match.
	ASSERT_EQ(events.size(), PPM_EVENT_MAX);
	for (u32 id = 0; id < PPM_EVENT_MAX; ++id) {
		// The parser stores a non-negative integer as unsigned, so this rejects a string, a
		// fraction or a negative number before get<u32>() could convert or throw.
		ASSERT_TRUE(events[id]["id"].is_number_unsigned());
		EXPECT_EQ(events[id]["id"].get<u32>(), id);
	}
}

TEST(SchemaJsonEvents, RowsMatchTheEventTable)
{
	const json& events = exported()["events"];
	ASSERT_EQ(events.size(), PPM_EVENT_MAX);
	for (u32 id = 0; id < PPM_EVENT_MAX; ++id) {
		SCOPED_TRACE("event " + std::to_string(id));
		const ppm_event_row& row = g_event_info[id];
		// The position in the array is taken as the event id, which EveryIdOnceInOrder
		// establishes.
		const json& event = events[id];
		EXPECT_EQ(event["name"], field_name(row.name));
		EXPECT_EQ(event["category"].get<u32>(), row.category);
		EXPECT_EQ(event["flags"].get<u32>(), row.flags);
		// Fatal for the sake of the loop below, which indexes the exported parameters by the row's
		// own count.
		ASSERT_EQ(event["params"].size(), row.nparams);
		for (u32 i = 0; i < row.nparams; ++i)
			EXPECT_EQ(event["params"][i]["name"], field_name(row.params[i].name)) << "param " << i;
	}
}

// Parameters quoted exactly as a consumer reads them.
struct spot_param {
	u32 event;
	// Counts from 0 within the event's parameters.
	u32 index;
	// JSON text of the complete parameter object, so an extra or missing key makes the comparison
	// fail.
	const char* expected;
};

// Together the rows cover each form info can take: null, a vocabulary name, a variant table with
// its count, and a rel index. For PPME_OPENAT_2_E the name is parameter 1 and rel 0 points at the
// dirfd before it; in the exit event rel is 1.
const spot_param k_spot_params[] = {
	{PPME_SYSCALL_E, 0, R"({"name":"ID","type":"SYSCALL_ID","fmt":"DEC","info":null})"},
	{PPME_OPEN_E, 1, R"({"name":"flags","type":"FLAGS32","fmt":"HEX","info":{"vocabulary":"file_flags"}})"},
	{PPME_SETSOCKOPT_X, 4, R"({"name":"val","type":"DYNAMIC","fmt":"DEC","info":{"dynamic":"sockopt_dynamic_param","ninfo":5}})"},
	{PPME_OPENAT_2_E, 1, R"({"name":"name","type":"RELPATH","fmt":"NONE","info":{"rel":0}})"},
	{PPME_OPENAT_2_X, 2, R"({"name":"name","type":"RELPATH","fmt":"NONE","info":{"rel":1}})"},
	{PPME_KEYCTL_X, 2, R"({"name":"arg2","type":"DYNAMIC","fmt":"DEC","info":{"dynamic":"keyctl_dynamic_param","ninfo":2}})"},
};

TEST(SchemaJsonEvents, SpotParameters)
{
	for (const spot_param& c : k_spot_params) {
		const json& params = exported()["events"][c.event]["params"];
		// Guards the index below: index 4 needs at least five parameters. A failure ends the whole
		// test, so later rows are not tried.
		ASSERT_GT(params.size(), c.index) << "event " << c.event;
		// Both sides are parsed values, so the order of keys and the spacing do not matter.
		EXPECT_EQ(params[c.index], json::parse(c.expected)) << "event " << c.event << " param " << c.index;
	}
}

// Every type and format name leads back, through the name tables, to the
// code the compiled row holds: the names are unique and none is invented.
TEST(SchemaJsonEvents, TypeAndFormatNamesMapBackToTheCodes)
{
	// Inverting the tables also proves the names unique, since reverse() reports a name that is
	// given twice.
	const std::map<std::string, u32> types = reverse(param_type_names());
	const std::map<std::string, u32> formats = reverse(print_format_names());
	// A failed ASSERT returns only from this lambda, so the loops go on to the next parameter and
	// one bad name does not hide the others.
	auto check = [&](const json& param, const ppm_param_info& info, const std::string& where) {
		const auto type = types.find(param["type"].get<std::string>());
		const auto fmt = formats.find(param["fmt"].get<std::string>());
		// These two checks come before the iterators are dereferenced, since an unknown name gives
		// end().
		ASSERT_NE(type, types.end()) << where << ": type " << param["type"];
		ASSERT_NE(fmt, formats.end()) << where << ": fmt " << param["fmt"];
		EXPECT_EQ(type->second, info.type) << where;
		EXPECT_EQ(fmt->second, info.fmt) << where;
	};
	for (u32 id = 0; id < PPM_EVENT_MAX; ++id) {
		const json& params = exported()["events"][id]["params"];
		ASSERT_EQ(params.size(), g_event_info[id].nparams);
		for (u32 i = 0; i < g_event_info[id].nparams; ++i)
			check(params[i], g_event_info[id].params[i],
			      "event " + std::to_string(id) + " param " + std::to_string(i));
	}
	// Variants carry a type and a format just as event parameters do, so the same check serves
	// both. They are reached through their own table, which may hold types that appear in no event
	// row.
	for (u32 t = 0; t < g_dynamic_table_count; ++t) {
		const dynamic_table_entry& table = g_dynamic_tables[t];
		const json& variants = exported()["dynamic"][table.name];
		// Keeps the loop below inside the exported array, as with the parameters above.
		ASSERT_EQ(variants.size(), table.ninfo) << table.name;
		for (u32 v = 0; v < table.ninfo; ++v)
			check(variants[v], table.variants[v], std::string(table.name) + " variant " + std::to_string(v));
	}
}

// Info names a table that the export carries, and says what the row holds.
TEST(SchemaJsonEvents, InfoReferencesResolve)
{
	const json& vocabularies = exported()["vocabularies"];
	const json& dynamic = exported()["dynamic"];
	u32 vocabulary_refs = 0, dynamic_refs = 0, rel_refs = 0;
	for (u32 id = 0; id < PPM_EVENT_MAX; ++id) {
		for (u32 i = 0; i < g_event_info[id].nparams; ++i) {
			SCOPED_TRACE("event " + std::to_string(id) + " param " + std::to_string(i));
			const ppm_param_info& param = g_event_info[id].params[i];
			const json& info = exported()["events"][id]["params"][i]["info"];
			if (info.is_null()) {
				// Null is accepted only for a type whose info kind is none, so a reference that
				// the exporter dropped cannot pass for a parameter with nothing to say.
				EXPECT_EQ(info_kind_of(param.type), param_info_kind::none);
				continue;
			}
			ASSERT_TRUE(info.is_object());
			if (info.contains("vocabulary")) {
				++vocabulary_refs;
				ASSERT_TRUE(info["vocabulary"].is_string());
				const std::string name = info["vocabulary"].get<std::string>();
				ASSERT_TRUE(vocabularies.contains(name)) << name;
				// The row holds a pointer, not a name, so the table is looked up by address. The
				// exported name must then be that table's name and not merely some name present in
				// the export.
				const vocabulary_entry* entry = find_vocabulary(param.info.names);
				ASSERT_NE(entry, nullptr);
				EXPECT_EQ(name, entry->name);
			} else if (info.contains("dynamic")) {
				++dynamic_refs;
				ASSERT_TRUE(info["dynamic"].is_string());
				const std::string name = info["dynamic"].get<std::string>();
				ASSERT_TRUE(dynamic.contains(name)) << name;
				// The count is held twice, in the parameter and as the length of the variant
				// table. Both must agree, or a consumer could index a variant that isn't there;
				// sockopt_dynamic_param has ninfo 5 and so five variants.
				EXPECT_EQ(info["ninfo"].get<u32>(), param.ninfo);
				EXPECT_EQ(dynamic[name].size(), param.ninfo) << "variant count of " << name;
			} else {
				++rel_refs;
				// Whatever is neither a vocabulary nor a dynamic reference must be a rel object
				// with that single key, so a new form of info fails here until it gets its own
				// branch.
				ASSERT_EQ(info.size(), 1u) << info;
				EXPECT_EQ(info["rel"].get<u64>(), param.info.rel);
				// rel is an index into the same event's parameters, so it must stay below their
				// number.
				EXPECT_LT(info["rel"].get<u64>(), g_event_info[id].nparams);
			}
		}
	}
	// Without these counts the test would also pass if a branch were never entered, for instance
	// if the export lost every vocabulary reference.
	EXPECT_GT(vocabulary_refs, 0u);
	EXPECT_GT(dynamic_refs, 0u);
	EXPECT_GT(rel_refs, 0u);
}

TEST(SchemaJsonSyscalls, EveryNativeOnceMatchingTheRoutingTable)
{
	const json& syscalls = exported()["syscalls"];
	ASSERT_EQ(syscalls.size(), SYSCALL_TABLE_SIZE);
	for (u32 native = 0; native < SYSCALL_TABLE_SIZE; ++native) {
		SCOPED_TRACE("native " + std::to_string(native));
		// g_syscall_table has to be the aarch64 table here, because exported() asks for that
		// machine.
		const syscall_table_entry& entry = g_syscall_table[native];
		const json& row = syscalls[native];
		// The five keys are the ones read below; a sixth added to the export has to be added here
		// too.
		EXPECT_EQ(row.size(), 5u);
		EXPECT_EQ(row["native"].get<u32>(), native);
		EXPECT_EQ(row["flags"].get<u32>(), entry.flags);
		EXPECT_EQ(row["enter_event"].get<u32>(), entry.enter_event);
		EXPECT_EQ(row["exit_event"].get<u32>(), entry.exit_event);
		EXPECT_EQ(row["code"].get<u32>(), entry.code);
	}
	// A literal, unlike the loop, which compares the export with the table it describes and would
	// follow any change made to that table.
	EXPECT_EQ(syscalls[0]["code"], 159);
}

TEST(SchemaJsonVocabularies, EveryNameValueTableOnceWithItsRowsInOrder)
{
	const json& vocabularies = exported()["vocabularies"];
	// Equal sizes together with the lookup of each name prove that both sides hold the same set.
	// Two tables with one name would collapse into a single key and leave the object too small.
	EXPECT_EQ(vocabularies.size(), g_vocabulary_count);
	for (u32 i = 0; i < g_vocabulary_count; ++i) {
		const vocabulary_entry& entry = g_vocabularies[i];
		ASSERT_TRUE(vocabularies.contains(entry.name)) << entry.name;
		const json& rows = vocabularies[entry.name];
		// Fatal, as the loop below indexes the exported rows by the compiled count. Each row is a
		// two-element array of name and value, and tables keep their order.
		ASSERT_EQ(rows.size(), entry.nrows) << entry.name;
		for (u32 r = 0; r < entry.nrows; ++r)
			EXPECT_EQ(rows[r], json::array({entry.rows[r].name, entry.rows[r].value})) << entry.name << " row " << r;
	}
	// One row pinned by literal value, so a change in the compiled table shows even though table
	// and export still agree.
	EXPECT_EQ(vocabularies["file_flags"][0], json::parse(R"(["O_LARGEFILE", 2048])"));
}

TEST(SchemaJsonVocabularies, EveryVariantTableOnce)
{
	const json& dynamic = exported()["dynamic"];
	// Only the number of tables and two literal variants are checked here; the contents of the
	// variants are compared in TypeAndFormatNamesMapBackToTheCodes.
	EXPECT_EQ(dynamic.size(), g_dynamic_table_count);
	EXPECT_EQ(dynamic["sockopt_dynamic_param"][0], json::parse(R"({"type":"BYTES","fmt":"HEX"})"));
	EXPECT_EQ(dynamic["keyctl_dynamic_param"][1], json::parse(R"({"type":"STRING","fmt":"NONE"})"));
}

TEST(SchemaJsonFillers, RowsWithAFillerInIdOrder)
{
	const json& fillers = exported()["fillers"];
	// Two cursors run side by side: id steps through the whole table, while next advances only for
	// rows that have a filler. An exported row that is missing, extra or out of order therefore
	// shows as a wrong event id or a leftover.
	size_t next = 0;
	for (u32 id = 0; id < PPM_EVENT_MAX; ++id) {
		const ppm_filler_row& row = g_ppm_events[id];
		if (!row.filler)
			continue;
		SCOPED_TRACE("event " + std::to_string(id));
		ASSERT_LT(next, fillers.size());
		const json& entry = fillers[next++];
		EXPECT_EQ(entry["event"].get<u32>(), id);
		// Fatal, since the next line dereferences the result. The row holds only the filler
		// itself; its name comes from this lookup.
		ASSERT_NE(find_filler(row.filler), nullptr);
		EXPECT_EQ(entry["filler"], find_filler(row.filler)->name);
		EXPECT_EQ(entry["number"].get<u32>(), row.filler_number);
		ASSERT_EQ(entry["autofill"].size(), row.autofill_count);
		// The ids are read as int because the list can hold negative ones, such as the -1 of
		// PPME_CHDIR_X.
		for (u32 i = 0; i < row.autofill_count; ++i)
			EXPECT_EQ(entry["autofill"][i].get<int>(), row.autofill_list[i].id);
	}
	EXPECT_EQ(next, fillers.size()) << "the export lists rows without a filler";
}

TEST(SchemaJsonFillers, SpotRows)
{
	// Keyed by event id so that rows can be picked without knowing their position. A lookup of an
	// event that is absent yields a null value, which then fails the comparison instead of
	// throwing.
	std::map<u32, json> by_event;
	for (const json& entry : exported()["fillers"])
		by_event[entry["event"].get<u32>()] = entry;
	EXPECT_EQ(by_event[PPME_SYSCALL_X], json::parse(R"({"event":1,"filler":"f_sys_generic","number":1,"autofill":[]})"));
	EXPECT_EQ(by_event[PPME_CHDIR_X]["filler"], "f_sys_autofill");
	EXPECT_EQ(by_event[PPME_CHDIR_X]["autofill"], json::parse("[-1, 0]"));
}

// Every event id is exactly one of: a placeholder, filled, or unfilled.
TEST(SchemaJsonFillers, UnfilledEventsAreTheRealEventsWithoutAFiller)
{
	std::set<u32> filled;
	for (const json& entry : exported()["fillers"])
		filled.insert(entry["event"].get<u32>());
	const json& unfilled = exported()["unfilled_events"];
	std::set<u32> unfilled_set;
	for (size_t i = 0; i < unfilled.size(); ++i) {
		// Skips the first element, for which i - 1 would wrap around. The strict comparison also
		// rules out neighbours that are equal.
		if (i > 0) {
			EXPECT_LT(unfilled[i - 1].get<u32>(), unfilled[i].get<u32>()) << "not in id order";
		}
		unfilled_set.insert(unfilled[i].get<u32>());
	}
	// A set drops repeats, so a smaller size means that an id was listed twice.
	EXPECT_EQ(unfilled_set.size(), unfilled.size());
	for (u32 id = 0; id < PPM_EVENT_MAX; ++id) {
		const bool has_filler = g_ppm_events[id].filler != nullptr;
		EXPECT_EQ(filled.count(id) == 1, has_filler) << "event " << id;
		// The flag decides what a placeholder is, not the number of parameters; an event with no
		// filler and no such flag must be reported as unfilled.
		EXPECT_EQ(unfilled_set.count(id) == 1, !has_filler && !is_placeholder(id)) << "event " << id;
	}
	EXPECT_EQ(unfilled_set.count(269), 0u) << "269 is a placeholder even with parameters";
}

// The file-system calls' events, each with the filler that writes it (one
// body may serve several), so none is left unfilled.
TEST(SchemaJsonFillers, FileSystemEventsHaveTheirFillers)
{
	// Literal pairs, so wiring an event to another filler fails here even if the export follows
	// the table faithfully. f_sys_fstat_x, for example, serves PPME_FSTAT_X, PPME_GETDENTS_X and
	// PPME_GETDENTS64_X.
	const std::pair<u32, const char*> expected[] = {
		{PPME_OPEN_E, "f_sys_open_e"},
		{PPME_OPEN_X, "f_sys_open_x"},
		{PPME_OPENAT_2_E, "f_sys_openat_e"},
		{PPME_OPENAT_2_X, "f_sys_openat_x"},
		{PPME_OPENAT2_E, "f_sys_openat2_e"},
		{PPME_OPENAT2_X, "f_sys_openat2_x"},
		{PPME_CREAT_E, "f_sys_creat_e"},
		{PPME_CREAT_X, "f_sys_creat_x"},
		{PPME_OPEN_BY_HANDLE_AT_X, "f_sys_open_by_handle_at_x"},
		{PPME_CLOSE_X, "f_sys_close_x"},
		{PPME_CLOSE_RANGE_X, "f_sys_close_range_x"},
		{PPME_FCHDIR_X, "f_sys_close_x"},
		{PPME_FSTAT_X, "f_sys_fstat_x"},
		{PPME_GETDENTS_X, "f_sys_fstat_x"},
		{PPME_GETDENTS64_X, "f_sys_fstat_x"},
		{PPME_GETCWD_X, "f_sys_getcwd_x"},
		{PPME_UNLINKAT_2_X, "f_sys_unlinkat_x"},
		{PPME_LINKAT_2_X, "f_sys_linkat_x"},
		{PPME_RENAMEAT_X, "f_sys_renameat_x"},
		{PPME_RENAMEAT2_X, "f_sys_renameat2_x"},
		{PPME_SYMLINKAT_X, "f_sys_symlinkat_x"},
		{PPME_MKDIR_2_X, "f_sys_mkdir_x"},
		{PPME_MKDIRAT_X, "f_sys_mkdirat_x"},
		{PPME_MKNOD_X, "f_sys_mknod_x"},
		{PPME_MKNODAT_X, "f_sys_mknodat_x"},
		{PPME_CHMOD_X, "f_sys_chmod_x"},
		{PPME_FCHMOD_X, "f_sys_fchmod_x"},
		{PPME_FCHMODAT_X, "f_sys_fchmodat_x"},
		{PPME_CHOWN_X, "f_sys_chown_x"},
		{PPME_LCHOWN_X, "f_sys_chown_x"},
		{PPME_FCHOWN_X, "f_sys_fchown_x"},
		{PPME_FCHOWNAT_X, "f_sys_fchownat_x"},
		{PPME_ACCESS_X, "f_sys_access_x"},
		{PPME_NEWFSTATAT_X, "f_sys_newfstatat_x"},
		{PPME_PIPE_X, "f_sys_pipe_x"},
		{PPME_PIPE2_X, "f_sys_pipe2_x"},
		{PPME_EVENTFD_X, "f_sys_eventfd_x"},
		{PPME_EVENTFD2_X, "f_sys_eventfd2_x"},
		{PPME_INOTIFY_INIT_X, "f_sys_inotify_init_x"},
		{PPME_INOTIFY_INIT1_X, "f_sys_inotify_init1_x"},
		{PPME_TIMERFD_CREATE_X, "f_sys_timerfd_create_x"},
		{PPME_SIGNALFD_X, "f_sys_signalfd_x"},
		{PPME_SIGNALFD4_X, "f_sys_signalfd4_x"},
		{PPME_EPOLL_CREATE_X, "f_sys_epoll_create_x"},
		{PPME_EPOLL_CREATE1_X, "f_sys_epoll_create1_x"},
		{PPME_MEMFD_CREATE_X, "f_sys_memfd_create_x"},
		{PPME_DUP_2_X, "f_sys_dup_x"},
		{PPME_DUP2_X, "f_sys_dup2_x"},
		{PPME_DUP3_X, "f_sys_dup3_x"},
		{PPME_FCNTL_X, "f_sys_fcntl_x"},
		{PPME_FLOCK_X, "f_sys_flock_x"},
		{PPME_IOCTL_2_X, "f_sys_ioctl_x"},
		{PPME_LSEEK_X, "f_sys_lseek_x"},
		{PPME_MOUNT_X, "f_sys_mount_x"},
		{PPME_UMOUNT_2_X, "f_sys_umount_x"},
		{PPME_UMOUNT2_X, "f_sys_umount2_x"},
		{PPME_FSCONFIG_X, "f_sys_fsconfig_x"},
	};
	std::map<u32, std::string> filler_of;
	for (const json& entry : exported()["fillers"])
		filler_of[entry["event"].get<u32>()] = entry["filler"].get<std::string>();
	std::set<u32> unfilled;
	for (const json& id : exported()["unfilled_events"])
		unfilled.insert(id.get<u32>());
	for (const auto& [event, filler] : expected) {
		// operator[] yields an empty string for an event that has no exported row, so a missing
		// filler is reported as a mismatch and the loop carries on.
		EXPECT_EQ(filler_of[event], filler) << "event " << event;
		EXPECT_EQ(unfilled.count(event), 0u) << "event " << event;
	}
}

TEST(SchemaJsonNames, TablesHaveUniqueCodesAndCoverEveryCodeInUse)
{
	for (std::span<const code_name> table : {param_type_names(), print_format_names()}) {
		// A fresh set for each table: types and formats are numbered separately and may share a
		// code. With the unique names proved by reverse(), each table maps one to one.
		std::set<u32> codes;
		for (const code_name& entry : table)
			EXPECT_TRUE(codes.insert(entry.code).second) << "code " << entry.code << " named twice";
	}
	for (const ppm_event_row& row : g_event_info) {
		for (u32 i = 0; i < row.nparams; ++i) {
			EXPECT_NE(param_type_name(row.params[i].type), nullptr) << row.name << " " << row.params[i].name;
			EXPECT_NE(print_format_name(row.params[i].fmt), nullptr) << row.name << " " << row.params[i].name;
		}
	}
	// UNKNOWN_0x begins the text that stands in for a code without a name. Searching the whole
	// dump also covers the variant tables, which the loop above does not visit.
	EXPECT_EQ(exported().dump().find("UNKNOWN_0x"), std::string::npos);
}

TEST(SchemaJsonNames, CodeTexts)
{
	EXPECT_EQ(param_type_text(PARAM_FLAGS32), "FLAGS32");
	EXPECT_EQ(param_type_text(PARAM_STRING_PAIR_ARRAY), "STRING_PAIR_ARRAY");
	// A code without a name gives a text that still shows its number, padded to two hex digits (3
	// becomes 0x03), while the lookup by name returns null.
	EXPECT_EQ(param_type_text(0x19), "UNKNOWN_0x19");
	EXPECT_EQ(param_type_name(0x19), nullptr);
	EXPECT_EQ(print_format_text(FMT_OCT), "OCT");
	EXPECT_EQ(print_format_text(3), "UNKNOWN_0x03");

	struct text_case {
		u32 value;
		const char* text;
	};
	// The text gives the source bits first and then the class: 0x202 is 0x200, syscall, plus 2,
	// file. A part without a name is shown in hex, so 0xc01 has no single source and reads
	// 0xc00|other, and the unnamed bit of 0x4202 is appended as 0x4000. Only a value of zero reads
	// none.
	const text_case categories[] = {
		{0x0, "none"},
		{0x202, "syscall|file"},
		{0x480, "tracepoint|scheduler"},
		{0x1100, "meta|internal"},
		{0x2006, "task|process"},
		{0x0001, "0x0|other"},
		{0x0c01, "0xc00|other"},
		{0x020c, "syscall|0xc"},
		{0x4202, "syscall|file|0x4000"},
	};
	for (const text_case& c : categories)
		EXPECT_EQ(category_text(c.value), c.text) << "category 0x" << std::hex << c.value;
	// Names come in ascending bit order and whatever has no name follows in hex. 0x1021 is 0x1 +
	// 0x20 + 0x1000, giving CREATES_FD, STATE_CHANGE and BIT12; in 0x2800 the bit 0x800 is
	// BULK_DATA and 0x2000 is left over. No flags give an empty text.
	const text_case flags[] = {
		{0x0, ""},
		{0x40, "UNASSIGNED"},
		{0x1021, "CREATES_FD|STATE_CHANGE|BIT12"},
		{0x1226, "DESTROYS_FD|USES_FD|STATE_CHANGE|SUPERSEDED|BIT12"},
		{0x401, "CREATES_FD|0x400"},
		{0x2800, "BULK_DATA|0x2000"},
	};
	for (const text_case& c : flags)
		EXPECT_EQ(event_flags_text(c.value), c.text) << "flags 0x" << std::hex << c.value;

	// Different values in the event table never read the same.
	std::map<std::string, u32> category_of, flags_of;
	for (const ppm_event_row& row : g_event_info) {
		// emplace returns the entry already stored when the text is known, so the next line
		// compares this row's value with the first value that produced the same text.
		const auto category = category_of.emplace(category_text(row.category), row.category).first;
		EXPECT_EQ(category->second, row.category) << category->first;
		const auto flag_set = flags_of.emplace(event_flags_text(row.flags), row.flags).first;
		EXPECT_EQ(flag_set->second, row.flags) << flag_set->first;
	}
}

TEST(SchemaJsonNames, TablesFoundByAddress)
{
	ASSERT_NE(find_vocabulary(file_flags), nullptr);
	EXPECT_STREQ(find_vocabulary(file_flags)->name, "file_flags");
	// Only the start of a table identifies it; an address one row further in is not found,
	// although it lies inside the same table.
	EXPECT_EQ(find_vocabulary(file_flags + 1), nullptr);
	EXPECT_EQ(find_vocabulary(nullptr), nullptr);
	ASSERT_NE(find_dynamic_table(ptrace_dynamic_param), nullptr);
	EXPECT_STREQ(find_dynamic_table(ptrace_dynamic_param)->name, "ptrace_dynamic_param");
	EXPECT_EQ(find_dynamic_table(nullptr), nullptr);
}

bool contains(const std::string& text, const std::string& part)
{
	// Matches anywhere in the text, so callers add spaces or brackets to the part where a bare
	// name could also match inside a longer one.
	return text.find(part) != std::string::npos;
}

TEST(SchemaJsonListing, OneLinePerEvent)
{
	std::ostringstream out;
	print_schema_listing(out);
	const std::vector<std::string> lines = lines_of(out.str());
	ASSERT_EQ(lines.size(), PPM_EVENT_MAX + 2) << "a title, the events, a count";
	EXPECT_TRUE(contains(lines.front(), "4.5.1"));
	for (u32 id = 0; id < PPM_EVENT_MAX; ++id) {
		const std::string& line = lines[1 + id];
		char id_column[8];
		// The id is right-aligned to three places and followed by a space: event 2 gives two
		// spaces, the digit and a space. Three digits, the space and the terminator fit the
		// buffer.
		std::snprintf(id_column, sizeof(id_column), "%3u ", id);
		// rfind with position 0 can match only at the start, so this tests a prefix without
		// searching the rest of the line.
		EXPECT_EQ(line.rfind(id_column, 0), 0u) << line;
		EXPECT_TRUE(contains(line, std::string(" ").append(field_name(g_event_info[id].name)).append(" "))) << line;
		// EXPECT_NE on two bools demands that exactly one is true: a line says so when there is no
		// filler, and does not when there is one.
		EXPECT_NE(contains(line, " no filler"), g_ppm_events[id].filler != nullptr) << line;
	}
	struct line_case {
		u32 id;
		std::vector<std::string> parts;
	};
	// Brackets in the expected parts pin positions: (dirfd must come first and OCT) last. A
	// parameter reads name:TYPE:FORMAT with its info in square brackets, where
	// sockopt_dynamic_param/5 gives the table and its variant count. Event 17 is a placeholder,
	// with an empty list.
	const line_case cases[] = {
		{PPME_SYSCALL_X, {"0x201 syscall|other", "0x1000 BIT12", "(ID:SYSCALL_ID:DEC nativeID:UINT16:DEC)", "filler f_sys_generic"}},
		{PPME_OPEN_E, {"0x202 syscall|file", "0x1021 CREATES_FD|STATE_CHANGE|BIT12", "flags:FLAGS32:HEX[file_flags]",
		     "mode:UINT32:OCT)", "filler f_sys_open_e"}},
		{17, {"NA", "0x0 none", "0x40 UNASSIGNED", "()"}},
		{PPME_SETSOCKOPT_X, {"val:DYNAMIC:DEC[sockopt_dynamic_param/5]"}},
		{PPME_CHDIR_X, {"filler f_sys_autofill(-1,0)"}},
		{PPME_OPENAT_2_E, {"(dirfd:FD:DEC name:RELPATH:NONE[rel=0] "}},
	};
	for (const line_case& c : cases)
		for (const std::string& part : c.parts)
			EXPECT_TRUE(contains(lines[1 + c.id], part)) << "event " << c.id << " lacks '" << part << "':\n"
								    << lines[1 + c.id];
	EXPECT_EQ(lines.back().rfind(std::to_string(exported()["unfilled_events"].size()) + " events without a filler", 0),
		  0u)
		<< lines.back();
}

TEST(SchemaJsonListing, OneEventInDetail)
{
	std::ostringstream out;
	ASSERT_TRUE(print_event_detail(out, PPME_OPEN_E));
	const std::string text = out.str();
	EXPECT_EQ(text.rfind("event 2: open\n", 0), 0u) << text;
	const vocabulary_entry* flags = find_vocabulary(file_flags);
	ASSERT_NE(flags, nullptr);
	EXPECT_TRUE(contains(text, "vocabulary file_flags, " + std::to_string(flags->nrows) + " rows")) << text;
	// Every vocabulary row on a line of its own, value in the parameter's format.
	const std::vector<std::string> lines = lines_of(text);
	for (u32 r = 0; r < flags->nrows; ++r) {
		// The longest text, 0x with eight digits and the terminator, needs 11 characters.
		char value[16];
		std::snprintf(value, sizeof(value), "0x%x", flags->rows[r].value);
		bool found = false;
		// Name and value must be on the same line. The spaces around the name keep it from
		// matching inside a longer one, and the 0x that starts the value keeps a shorter number
		// from matching the tail of a longer one. O_LARGEFILE, 2048, must end its line with 0x800.
		for (const std::string& line : lines)
			found |= contains(line, std::string(" ") + flags->rows[r].name + " ") && line.ends_with(value);
		EXPECT_TRUE(found) << flags->rows[r].name << "\n" << text;
	}

	std::ostringstream dynamic;
	ASSERT_TRUE(print_event_detail(dynamic, 45));
	EXPECT_TRUE(contains(dynamic.str(), "dynamic sockopt_dynamic_param, 5 variants")) << dynamic.str();
	// Variants count from 0, so number 4 is the last of the five.
	EXPECT_TRUE(contains(dynamic.str(), "variant 4: RELTIME DEC")) << dynamic.str();

	std::ostringstream rel;
	ASSERT_TRUE(print_event_detail(rel, 307));
	EXPECT_TRUE(contains(rel.str(), "relative to parameter 1")) << rel.str();

	std::ostringstream none;
	// PPM_EVENT_MAX is the first id outside the table. The refusal must write nothing, so that a
	// caller can report the error without half a description before it.
	EXPECT_FALSE(print_event_detail(none, PPM_EVENT_MAX));
	EXPECT_TRUE(none.str().empty());
}

// Runs `ovrix <args>` through the command line parser and captures what it prints.
struct command_run {
	// Stays -1 if neither the command nor the parser sets a result, so a command that never ran
	// cannot look like a success.
	int status = -1;
	std::string out;
	std::string err;
};

command_run run_ovrix(const std::string& args)
{
	command_run run;
	std::ostringstream out, err;
	// The command prints to the global streams, so their buffers are swapped for string buffers
	// while it runs and the old ones are kept for the way back.
	std::streambuf* saved_out = std::cout.rdbuf(out.rdbuf());
	std::streambuf* saved_err = std::cerr.rdbuf(err.rdbuf());
	CLI::App app{"ovrix"};
	app.require_subcommand(1);
	// The command stores its result in run.status through a reference, so run has to be declared
	// before app and outlive it.
	add_schema_command(app, run.status);
	try {
		// The string is split into words by CLI11 and must not begin with the program's name.
		app.parse(args);
	} catch (const CLI::ParseError& e) {
		// exit() prints the message and returns the status. It has to run before the buffers are
		// restored, or its text would go to the real streams instead of run.err.
		run.status = app.exit(e);
	}
	// Both buffers go back before out and err are destroyed at the end of the function; otherwise
	// the global streams would point at dead buffers.
	std::cout.rdbuf(saved_out);
	std::cerr.rdbuf(saved_err);
	run.out = out.str();
	run.err = err.str();
	return run;
}

TEST(SchemaJsonCommand, RejectsEventsOutsideTheTable)
{
	// 454 is the first id past the table. The others are a negative number, no number, digits with
	// a tail, a value too large for 32 bits, and a leading plus, which many number parsers would
	// accept.
	for (const char* id : {"454", "-1", "abc", "12x", "99999999999", "+3"}) {
		const command_run run = run_ovrix(std::string("schema event ") + id);
		EXPECT_EQ(run.status, 2) << id; // a usage error
		EXPECT_TRUE(run.out.empty()) << id;
		EXPECT_TRUE(contains(run.err, std::string("'") + id + "' is not an event id")) << run.err;
	}
}

TEST(SchemaJsonCommand, EventIdsHeaderIsWholeOrNothing)
{
	// The option is tried before and after the subcommand, since either place parses and both must
	// be refused.
	for (const char* args : {"schema --event-ids event 3", "schema event 3 --event-ids"}) {
		const command_run run = run_ovrix(args);
		EXPECT_EQ(run.status, 2) << args; // a usage error
		EXPECT_TRUE(run.out.empty()) << args;
		EXPECT_TRUE(contains(run.err, "--event-ids prints every id")) << run.err;
	}
	const command_run with_json = run_ovrix("schema --event-ids --json");
	// Only a nonzero status is required here, whereas the two cases above must give exactly 2.
	EXPECT_NE(with_json.status, 0);
	EXPECT_TRUE(with_json.out.empty());
}

TEST(SchemaJsonCommand, PrintsTheListingTheDetailOrTheJson)
{
	// The expected texts come from calling the print functions directly, so the test shows that
	// the command adds nothing and drops nothing; their content is checked elsewhere.
	std::ostringstream listing, detail, event_ids;
	print_schema_listing(listing);
	print_event_detail(detail, PPME_KEYCTL_X);
	write_event_ids_header(event_ids);
	struct text_case {
		const char* args;
		std::string expected;
	};
	const text_case texts[] = {
		{"schema", listing.str()},
		{"schema event 453", detail.str()},
		{"schema --event-ids", event_ids.str()},
	};
	for (const text_case& c : texts) {
		const command_run run = run_ovrix(c.args);
		EXPECT_EQ(run.status, 0) << c.args << ": " << run.err;
		// Comparing inside EXPECT_TRUE keeps a failure readable: gtest would print both long texts
		// in full for EXPECT_EQ, while here the first 400 characters are shown.
		EXPECT_TRUE(run.out == c.expected) << c.args << " printed:\n" << run.out.substr(0, 400);
	}
	struct json_case {
		const char* args;
		// A reference into the static object behind exported(), which lives until the program
		// ends, so nothing large is copied.
		const json& expected;
	};
	// The full export needs --arch aarch64 to equal exported(), because the default is the build
	// machine. A single event needs no machine, as the events are the same for each; --json is
	// accepted on either side of the subcommand.
	const json_case objects[] = {
		{"schema --json --arch aarch64", exported()},
		{"schema --json event 306", exported()["events"][PPME_OPENAT_2_E]},
		{"schema event 306 --json", exported()["events"][PPME_OPENAT_2_E]},
	};
	for (const json_case& c : objects) {
		const command_run run = run_ovrix(c.args);
		EXPECT_EQ(run.status, 0) << c.args << ": " << run.err;
		EXPECT_EQ(json::parse(run.out), c.expected) << c.args;
	}
}

TEST(SchemaJsonMachine, EachMachinesTableUnderItsName)
{
	// elf is the machine number from the ELF header, 183 for AArch64 and 62 for x86-64.
	const struct {
		ovrix::machine m;
		const char* name;
		u32 elf;
	} cases[] = {{ovrix::machine::aarch64, "aarch64", 183}, {ovrix::machine::x86_64, "x86_64", 62}};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		// exported() is fixed to aarch64, so each machine's schema is built and parsed here.
		const json schema = json::parse(schema_to_json(c.m).dump());
		EXPECT_EQ(schema["machine"], json({{"name", c.name}, {"elf_machine", c.elf}}));
		const syscall_table_entry* table = ovrix::routing_table(c.m);
		const json& syscalls = schema["syscalls"];
		// Both tables have the same length, whatever numbers the machine uses, so the loop can
		// index either by any native below SYSCALL_TABLE_SIZE.
		ASSERT_EQ(syscalls.size(), SYSCALL_TABLE_SIZE);
		for (u32 native = 0; native < SYSCALL_TABLE_SIZE; ++native) {
			EXPECT_EQ(syscalls[native]["exit_event"].get<u32>(), table[native].exit_event) << native;
			EXPECT_EQ(syscalls[native]["flags"].get<u32>(), table[native].flags) << native;
			EXPECT_EQ(syscalls[native]["code"].get<u32>(), table[native].code) << native;
		}
		// Everything but the table is the same schema.
		EXPECT_EQ(schema["events"], exported()["events"]);
	}
	// x86-64's open routes to the open events, AArch64 has no open.
	EXPECT_EQ(schema_to_json(ovrix::machine::x86_64)["syscalls"][2]["exit_event"], PPME_OPEN_X);
}

TEST(SchemaJsonMachine, TheCommandShowsTheBuildMachineUnlessAsked)
{
	// The first case asks build_machine() for its expectation, so it holds on any host; the other
	// two name a machine and must ignore the host.
	const struct {
		const char* args;
		ovrix::machine m;
	} cases[] = {
		{"schema --json", ovrix::build_machine()},
		{"schema --json --arch x86_64", ovrix::machine::x86_64},
		{"schema --arch aarch64 --json", ovrix::machine::aarch64},
	};
	for (const auto& c : cases) {
		const command_run run = run_ovrix(c.args);
		ASSERT_EQ(run.status, 0) << c.args << ": " << run.err;
		// The command's output is text, so the expected schema goes through dump and parse as
		// well, and key order plays no part.
		EXPECT_EQ(json::parse(run.out), json::parse(schema_to_json(c.m).dump())) << c.args;
	}
	// amd64 is a common alias for x86_64, but only the exact names are accepted, and nothing is
	// printed for a wrong one.
	const command_run bad = run_ovrix("schema --json --arch amd64");
	EXPECT_EQ(bad.status, 2);
	EXPECT_TRUE(bad.out.empty());
	EXPECT_TRUE(contains(bad.err, "--arch 'amd64' is no machine ovrix knows")) << bad.err;
}

} // namespace
