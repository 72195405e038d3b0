// The filler table and the catalog of its fillers, both made from the
// registrations of fillers/fillers.def. A row without a filler is an event
// type the engine never fills.
#include "encoding/filler_table.h"

#include "fillers/fillers.h"
#include "ovrix/event_ids.h"

namespace {

// Not constexpr: a registration the table cannot take calls one of these
// while the table is being built, which stops the build with its name.
void event_id_out_of_range() {}
void event_registered_twice() {}
void autofill_id_out_of_range() {}
void filler_number_given_twice() {}

consteval void set_filler(ppm_filler_table& table, u32 event, filler_callback filler, u32 number)
{
	if (event >= PPM_EVENT_MAX)
		event_id_out_of_range();
	ppm_filler_row& row = table.rows[event];
	if (row.filler)
		event_registered_twice();
	row.filler = filler;
	row.filler_number = number;
}

// (f_sys_autofill lists no events: its rows come from AUTOFILL.)
template <typename... Events>
consteval void set_fillers(ppm_filler_table& table, [[maybe_unused]] filler_callback filler,
			   [[maybe_unused]] u32 number, Events... events)
{
	(set_filler(table, u32(events), filler, number), ...);
}

consteval ppm_autofill_arg autofill_arg(int id)
{
	if (id < AUTOFILL_DEFAULT || id > 5)
		autofill_id_out_of_range();
	return ppm_autofill_arg{static_cast<s16>(id), 0};
}

// Entry i of the list is parameter i of the event; every default value is 0.
template <typename... Ids>
consteval void set_autofill_list(ppm_filler_table& table, u32 event, Ids... ids)
{
	static_assert(sizeof...(Ids) >= 1 && sizeof...(Ids) <= PPM_MAX_AUTOFILL_ARGS, "one to four autofill entries");
	if (event >= PPM_EVENT_MAX)
		event_id_out_of_range();
	ppm_filler_row& row = table.rows[event];
	if (row.autofill_count)
		event_registered_twice();
	row.autofill_count = sizeof...(Ids);
	u32 i = 0;
	((row.autofill_list[i++] = autofill_arg(ids)), ...);
}

consteval ppm_filler_table build_filler_table()
{
	ppm_filler_table table{};
#define FILLER(function, number, ...) set_fillers(table, function, number __VA_OPT__(, ) __VA_ARGS__);
#define AUTOFILL(event, ...)                                            \
	set_filler(table, event, f_sys_autofill, FN_f_sys_autofill); \
	set_autofill_list(table, event, __VA_ARGS__);
#define AUTOFILL_LIST(event, ...) set_autofill_list(table, event, __VA_ARGS__);
#include "fillers/fillers.def"
#undef FILLER
#undef AUTOFILL
#undef AUTOFILL_LIST
	return table;
}

} // namespace

constinit const ppm_filler_table g_ppm_events = build_filler_table();

constexpr filler_catalog_entry g_filler_catalog[] = {
#define FILLER(function, number, ...) {function, #function, number},
#define AUTOFILL(event, ...)
#define AUTOFILL_LIST(event, ...)
#include "fillers/fillers.def"
#undef FILLER
#undef AUTOFILL
#undef AUTOFILL_LIST
};

constexpr u32 g_filler_catalog_count = sizeof(g_filler_catalog) / sizeof(g_filler_catalog[0]);

namespace {

consteval bool filler_numbers_are_distinct()
{
	for (u32 i = 0; i < g_filler_catalog_count; ++i)
		for (u32 k = i + 1; k < g_filler_catalog_count; ++k)
			if (g_filler_catalog[i].number == g_filler_catalog[k].number)
				filler_number_given_twice();
	return true;
}
static_assert(filler_numbers_are_distinct());

} // namespace

const filler_catalog_entry* find_filler(filler_callback filler)
{
	if (!filler)
		return nullptr;
	for (u32 i = 0; i < g_filler_catalog_count; ++i) {
		if (g_filler_catalog[i].filler == filler)
			return &g_filler_catalog[i];
	}
	return nullptr;
}
