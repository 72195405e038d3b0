// Process exit, context switch, signal delivery, drop markers and the CPU
// hotplug notice.
#include "fillers/event_fillers.h"

#include "capture/records.h"
#include "encoding/ppm_events.h"

namespace {

#define WRITE_PARAM(ctx, value)                                     \
	do {                                                        \
		int res_ = val_to_ring((ctx), (value), 0, false, 0); \
		if (res_ != FILLER_OK)                              \
			return res_;                                \
	} while (0)

constexpr long KIB_PER_PAGE = 4;

inline u64 pages_to_kib(long pages) { return pages < 0 ? 0 : u64(pages) * KIB_PER_PAGE; }

} // namespace

OVRIX_EVENT_PATH int f_sys_procexit_e(filler_context* ctx)
{
	const task_struct* task = ctx->prev_task;
	if (!task)
		return FILLER_BUFFER_FULL;
	s32 code = task_exit_code(task);
	u32 sig = u32(code) & 0x7f;
	WRITE_PARAM(ctx, u64(s64(code)));
	WRITE_PARAM(ctx, (u64(u32(code)) >> 8) & 0xff);
	WRITE_PARAM(ctx, sig >= 1 && sig <= 126 ? sig : 0);
	WRITE_PARAM(ctx, (u32(code) >> 7) & 1);
	WRITE_PARAM(ctx, u64(s64(task_reaper_tid(task))));
	return FILLER_OK;
}

OVRIX_EVENT_PATH int f_sched_switch_e(filler_context* ctx)
{
	const task_struct* prev = ctx->prev_task;
	const task_struct* next = ctx->next_task;
	if (!prev || !next)
		return FILLER_BUFFER_FULL;
	WRITE_PARAM(ctx, u64(s64(task_pid_nr(next))));
	WRITE_PARAM(ctx, task_maj_flt(prev));
	WRITE_PARAM(ctx, task_min_flt(prev));
	mm_counters mm;
	task_mm_counters(prev, &mm);
	u64 vm_size = pages_to_kib(mm.total_vm);
	u64 vm_rss = pages_to_kib(mm.file_pages) + pages_to_kib(mm.anon_pages) + pages_to_kib(mm.shmem_pages);
	u64 vm_swap = pages_to_kib(mm.swap_entries);
	WRITE_PARAM(ctx, u32(vm_size));
	WRITE_PARAM(ctx, u32(vm_rss));
	WRITE_PARAM(ctx, u32(vm_swap));
	return FILLER_OK;
}

OVRIX_EVENT_PATH int f_sys_signaldeliver_e(filler_context* ctx)
{
	WRITE_PARAM(ctx, u64(s64(ctx->spid)));
	WRITE_PARAM(ctx, u64(s64(ctx->dpid)));
	WRITE_PARAM(ctx, ctx->sig_number);
	return FILLER_OK;
}

OVRIX_EVENT_PATH int f_sched_drop(filler_context* ctx)
{
	WRITE_PARAM(ctx, READ_ONCE(ctx->consumer->sampling_ratio));
	return FILLER_OK;
}

OVRIX_EVENT_PATH int f_cpu_hotplug_e(filler_context* ctx)
{
	WRITE_PARAM(ctx, u64(reinterpret_cast<uintptr_t>(ctx->prev_task)));
	WRITE_PARAM(ctx, u64(reinterpret_cast<uintptr_t>(ctx->next_task)));
	return FILLER_OK;
}
