// The table-driven fillers. Each writes through val_to_ring and stops at the
// first failure, which it hands back to the engine unchanged.
#include "encoding/table_fillers.h"

#include "encoding/filler_table.h"
#include "encoding/ppm_events.h"
#include "schema/syscall_table.h"

namespace {

constexpr s16 AUTOFILL_LAST_ARG = 5;

OVRIX_EVENT_PATH int autofill_one(filler_context* ctx, const ppm_autofill_arg& arg)
{
	if (arg.id >= 0 && arg.id <= AUTOFILL_LAST_ARG)
		return val_to_ring(ctx, ctx->args[arg.id], 0, true, 0);
	if (arg.id == AUTOFILL_RETVAL)
		return val_to_ring(ctx, static_cast<u64>(syscall_return_value(ctx)), 0, false, 0);
	if (arg.id == AUTOFILL_DEFAULT)
		return val_to_ring(ctx, static_cast<u64>(arg.default_value), 0, false, 0);
	// The table builder rejects any other id at compile time.
	return FILLER_INTERNAL_ERROR;
}

} // namespace

OVRIX_EVENT_PATH int f_sys_autofill(filler_context* ctx)
{
	const ppm_filler_row& row = g_ppm_events[ctx->event_type];
	const u32 count = min_t<u32>(row.autofill_count, PPM_MAX_AUTOFILL_ARGS);

	for (u32 i = 0; i < count; ++i) {
		const int res = autofill_one(ctx, row.autofill_list[i]);
		if (res != FILLER_OK)
			return res;
	}
	return FILLER_OK;
}

OVRIX_EVENT_PATH int f_sys_generic(filler_context* ctx)
{
	// The exit probe sends only numbers the table covers; anything else is
	// reported as an unknown call, code 0.
	const s32 nr = ctx->syscall_id;
	const u32 code = (nr >= 0 && nr < SYSCALL_TABLE_SIZE) ? g_syscall_table[nr].code : 0;

	int res = val_to_ring(ctx, code, 0, false, 0);
	if (res != FILLER_OK)
		return res;
	return val_to_ring(ctx, static_cast<u64>(static_cast<s64>(nr)), 0, false, 0);
}

OVRIX_EVENT_PATH int f_sys_empty(filler_context*)
{
	return FILLER_OK;
}

OVRIX_EVENT_PATH int f_sys_single_x(filler_context* ctx)
{
	return val_to_ring(ctx, static_cast<u64>(syscall_return_value(ctx)), 0, false, 0);
}
