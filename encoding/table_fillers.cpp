// The table-driven fillers. Each pushes through the filler pattern and stops
// at the first failure, which it hands back to the engine unchanged.
#include "fillers/fillers.h"

#include "encoding/filler_table.h"
#include "encoding/filler.h"
#include "schema/syscall_table.h"

namespace {

constexpr s16 AUTOFILL_LAST_ARG = 5;

// Entry `index` of the row's autofill list is parameter `index` of the
// event: the row gives no names, so the model checks the kind of value
// against the parameter's type only.
OVRIX_EVENT_PATH int autofill_one(filler_context* ctx, u32 index, const ppm_autofill_arg& arg)
{
	if (arg.id >= 0 && arg.id <= AUTOFILL_LAST_ARG)
		return push_param(ctx, index, nullptr, syscall_arg(ctx, arg.id));
	if (arg.id == AUTOFILL_RETVAL)
		return push_param(ctx, index, nullptr, as_param(ret_s64(ctx)));
	if (arg.id == AUTOFILL_DEFAULT)
		return push_param(ctx, index, nullptr, as_param(arg.default_value));
	// The table builder rejects any other id at compile time.
	return FILLER_INTERNAL_ERROR;
}

} // namespace

OVRIX_EVENT_PATH int f_sys_autofill(filler_context* ctx)
{
	const ppm_filler_row& row = g_ppm_events[ctx->event_type];
	const u32 count = min_t<u32>(row.autofill_count, PPM_MAX_AUTOFILL_ARGS);

	for (u32 i = 0; i < count; ++i) {
		const int res = autofill_one(ctx, i, row.autofill_list[i]);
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

	PUSH(ctx, ID, code);
	PUSH(ctx, nativeID, nr);
	return FILLER_OK;
}

OVRIX_EVENT_PATH int f_sys_empty(filler_context*)
{
	return FILLER_OK;
}

OVRIX_EVENT_PATH int f_sys_single_x(filler_context* ctx)
{
	PUSH(ctx, res, ret_s64(ctx));
	return FILLER_OK;
}
