// Process exit, context switch, signal delivery, drop markers and the CPU
// hotplug notice.
#include "fillers/fillers.h"

#include "capture/records.h"
#include "fillers/filler.h"

namespace {

constexpr long KIB_PER_PAGE = 4;

inline u64 pages_to_kib(long pages) { return pages < 0 ? 0 : u64(pages) * KIB_PER_PAGE; }

// The first thread of the task's group that is not exiting, or null.
OVRIX_EVENT_PATH const task_struct* first_live_thread(const task_struct* task)
{
	for (const task_struct* t = task_next_thread(task, nullptr); t; t = task_next_thread(task, t))
		if (!task_is_exiting(t))
			return t;
	return nullptr;
}

// The thread that adopts the exiting task's children.
OVRIX_EVENT_PATH s64 reaper_tid(const task_struct* task)
{
	if (!task_has_children(task))
		return 0;
	if (const task_struct* t = first_live_thread(task)) {
		s32 tid = task_pid_nr(t);
		if (tid != 0)
			return tid;
	}
	const task_struct* reaper = pid_ns_child_reaper(task_active_pid_ns(task));
	if (task == reaper)
		return 0;
	if (task_signal_has_child_subreaper(task)) {
		unsigned int level = task_pid_level(task);
		const task_struct* init = init_task_ptr();
		for (const task_struct* a = task_real_parent(task); a && a != init && task_pid_level(a) == level;
		     a = task_real_parent(a)) {
			if (!task_signal_is_child_subreaper(a))
				continue;
			const task_struct* t = first_live_thread(a);
			if (t && task_pid_nr(t) != 0)
				return task_pid_nr(t);
		}
	}
	return reaper ? task_pid_nr(reaper) : 0;
}

} // namespace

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
	PUSH(ctx, reaper_tid, reaper_tid(task));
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
	u64 vm_size = 0, vm_rss = 0, vm_swap = 0;
	if (const mm_struct* mm = task_mm(prev)) {
		vm_size = pages_to_kib(mm_total_vm(mm));
		vm_rss = pages_to_kib(get_mm_counter(mm, MM_FILEPAGES)) + pages_to_kib(get_mm_counter(mm, MM_ANONPAGES)) +
			 pages_to_kib(get_mm_counter(mm, MM_SHMEMPAGES));
		vm_swap = pages_to_kib(get_mm_counter(mm, MM_SWAPENTS));
	}
	PUSH(ctx, vm_size, u32(vm_size));
	PUSH(ctx, vm_rss, u32(vm_rss));
	PUSH(ctx, vm_swap, u32(vm_swap));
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
	PUSH(ctx, ratio, READ_ONCE(ctx->consumer->sampling_ratio));
	return FILLER_OK;
}

OVRIX_EVENT_PATH int f_cpu_hotplug_e(filler_context* ctx)
{
	// The engine passes the CPU and the action in the task pointers.
	PUSH(ctx, cpu, reinterpret_cast<uintptr_t>(ctx->prev_task));
	PUSH(ctx, action, reinterpret_cast<uintptr_t>(ctx->next_task));
	return FILLER_OK;
}
