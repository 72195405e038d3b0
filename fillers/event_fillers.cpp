// Process exit, context switch, signal delivery, drop markers and the CPU
// hotplug notice.
#include "fillers/fillers.h"

#include "capture/records.h"
#include "encoding/filler.h"
#include "encoding/process_conversions.h"

// Each filler turns facts held in the context into the event's parameters, pushed in a fixed
// order. Process exit and context switch read task structures and give up before the first push
// when one is missing; the others take plain values from the context. The exit code is split by
// bits: 139 gives signal 11, core 1 and ret 0, while 256 gives ret 1 and signal 0.
OVRIX_EVENT_PATH int f_sys_procexit_e(filler_context* ctx)
{
	const task_struct* task = ctx->prev_task;
	if (!task)
		return FILLER_BUFFER_FULL;
	s32 code = task_exit_code(task);
	u32 sig = u32(code) & 0x7f;
	PUSH(ctx, status, code);
	PUSH(ctx, ret, (u32(code) >> 8) & 0xff);
	PUSH(ctx, sig, sig >= 1 && sig <= 126 ? sig : 0);
	PUSH(ctx, core, (u32(code) >> 7) & 1);
	PUSH(ctx, reaper_tid, task_reaper_tid(task));
	return FILLER_OK;
}

OVRIX_EVENT_PATH int f_sched_switch_e(filler_context* ctx)
{
	const task_struct* prev = ctx->prev_task;
	const task_struct* next = ctx->next_task;
	if (!prev || !next)
		return FILLER_BUFFER_FULL;
	PUSH(ctx, next, task_pid_nr(next));
	PUSH(ctx, pgft_maj, task_maj_flt(prev));
	PUSH(ctx, pgft_min, task_min_flt(prev));
	mm_counters mm;
	// Memory counters, like the fault counts, belong to the task being switched out; the next task
	// gives only its id.
	task_mm_counters(prev, &mm);
	const mm_kib kib = mm_counters_to_kib(mm);
	PUSH(ctx, vm_size, kib.vm_size);
	PUSH(ctx, vm_rss, kib.vm_rss);
	PUSH(ctx, vm_swap, kib.vm_swap);
	return FILLER_OK;
}

OVRIX_EVENT_PATH int f_sys_signaldeliver_e(filler_context* ctx)
{
	PUSH(ctx, spid, ctx->spid);
	PUSH(ctx, dpid, ctx->dpid);
	PUSH(ctx, sig, ctx->sig_number);
	return FILLER_OK;
}

OVRIX_EVENT_PATH int f_sched_drop(filler_context* ctx)
{
	// READ_ONCE makes this a single load of a field that can change meanwhile.
	PUSH(ctx, ratio, READ_ONCE(ctx->consumer->sampling_ratio));
	return FILLER_OK;
}

OVRIX_EVENT_PATH int f_cpu_hotplug_e(filler_context* ctx)
{
	// The engine passes the CPU and the action in the task pointers.
	PUSH(ctx, cpu, reinterpret_cast<uintptr_t>(ctx->prev_task));
	// These pointers carry numbers and must not be dereferenced; a null one is simply 0, so there
	// is no null check here.
	PUSH(ctx, action, reinterpret_cast<uintptr_t>(ctx->next_task));
	return FILLER_OK;
}
