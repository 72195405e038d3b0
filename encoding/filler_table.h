// The filler table: which filler fills each event type. It is built from
// the registrations of fillers/fillers.def.
#pragma once

#include "encoding/filler_context.h"
#include "ovrix/ovrix.h"

constexpr s16 AUTOFILL_RETVAL = -1;  // the system call's return value
constexpr s16 AUTOFILL_DEFAULT = -2; // the row's default_value
constexpr u32 PPM_MAX_AUTOFILL_ARGS = 4;

struct ppm_autofill_arg {
	s16 id; // 0..5: args[id]; AUTOFILL_RETVAL; AUTOFILL_DEFAULT
	s64 default_value;
};

struct ppm_filler_row {
	filler_callback filler; // null: the event type has no filler
	u32 filler_number;      // identifies the filler; not consulted
	u16 autofill_count;     // rows of autofill_list used by f_sys_autofill
	u32 source_kind;        // 0 in every row; not consulted
	ppm_autofill_arg autofill_list[PPM_MAX_AUTOFILL_ARGS];
};

// One row per event type, indexed by it: g_ppm_events[type].
struct ppm_filler_table {
	ppm_filler_row rows[PPM_EVENT_MAX];

	constexpr const ppm_filler_row& operator[](u32 event_type) const { return rows[event_type]; }
};

extern const ppm_filler_table g_ppm_events;

// Every filler the table names, with its name and number, for messages and
// for the schema export.
struct filler_catalog_entry {
	filler_callback filler;
	const char* name;
	u32 number;
};

extern const filler_catalog_entry g_filler_catalog[];
extern const u32 g_filler_catalog_count;

// The catalog entry of a filler, or null.
const filler_catalog_entry* find_filler(filler_callback filler);
