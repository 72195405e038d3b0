// The recording engine: filters, sampling as the drop policy decides it
// (with the drop markers it asks for), the ring section, the filler and the
// commit of one event for one consumer.
#include "capture/engine.h"

#include "capture/drop.h"
#include "capture/ring.h"
#include "capture/ring_counters_log.h"
#include "capture/settings.h"
#include "encoding/filler_table.h"
#include "fillers/fillers.h"
#include "ovrix/event_ids.h"
#include "schema/event_row.h"
#include "schema/syscall_table.h"

namespace {

constexpr u64 STATS_INTERVAL_NS = 1000000000ULL;

// Counters of a ring: one writer (the ring's CPU), read at any time by the
// consumer.
inline void count(u64& counter) { WRITE_ONCE(counter, READ_ONCE(counter) + 1); }

inline bool test_syscall_bit(const consumer* c, s64 id)
{
	if (id < 0 || id >= SYSCALL_TABLE_SIZE)
		return false;
	return (READ_ONCE(c->syscall_set[id / 64]) >> (id % 64)) & 1;
}

// The sending process of a signal, from its siginfo.
OVRIX_EVENT_PATH s32 signal_sender(u32 sig, const void* info)
{
	if (!info)
		return 0;
	switch (sig) {
	case 9:
	case 17:
		return siginfo_pid(info);
	case 1:
	case 2:
	case 3:
	case 15:
	case 20:
		return siginfo_code(info) <= 0 ? siginfo_pid(info) : 0;
	default:
		return sig >= 32 && sig <= 64 ? siginfo_pid(info) : 0;
	}
}

// The consumer's debt of drop marker `marker`.
inline u32* owed_flag(consumer* c, u32 marker) { return marker == PPME_DROP_E ? &c->owed_drop_enter : &c->owed_drop_exit; }

inline bool is_drop_marker(u32 event_type) { return event_type == PPME_DROP_E || event_type == PPME_DROP_X; }

// Nothing for the drop policy to do (drop_decision's answer would be no
// marker and no drop): not sampling, no marker owed, no drop phase open.
inline bool drop_policy_idle(const consumer* c)
{
	return !READ_ONCE(c->dropping_mode) && !READ_ONCE(c->owed_drop_enter) && !READ_ONCE(c->owed_drop_exit) &&
	       !READ_ONCE(c->in_drop_phase);
}

void log_statistics(const consumer* c, unsigned int cpu, const ring_info* info, u64 D, u32 free_space)
{
	u64 used = D - 1 - free_space;
	unsigned long use = static_cast<unsigned long>(used / D * 100 + used % D * 100 / D);
	pr_info_ring_counters(OVRIX_RING_COUNTERS, info, "ovrix: consumer:%p CPU:%d, use:%lu%%", c->owner, int(cpu), use);
}

// What the event's filler returned, turned into counters; true when the
// event is complete and may be committed.
OVRIX_EVENT_PATH bool account_filler_result(int result, const filler_context& ctx, ring_info* info)
{
	switch (result) {
	case FILLER_OK:
		if (ctx.curarg == ctx.nargs)
			return true;
		pr_err_event("ovrix: corrupted filler for event type %d (added %u args, should have added %u)\n",
		       int(ctx.event_type), ctx.curarg, ctx.nargs);
		count(info->drops_buffer);
		return false;
	case FILLER_USER_FAULT:
		count(info->drops_page_fault);
		return false;
	case FILLER_BUFFER_FULL:
		count(info->drops_buffer);
		drops_buffer_syscall_categories_counters(ctx.event_type, info);
		return false;
	case FILLER_SKIP:
		return false;
	default:
		count(info->drops_buffer);
		return false;
	}
}

OVRIX_EVENT_PATH void write_header(u8* event, u64 ts, s64 tid, u32 event_type, u32 nparams)
{
	u16 type = u16(event_type);
	memcpy(event + offsetof(event_header, ts), &ts, sizeof(ts));
	memcpy(event + offsetof(event_header, tid), &tid, sizeof(tid));
	memcpy(event + offsetof(event_header, type), &type, sizeof(type));
	memcpy(event + offsetof(event_header, nparams), &nparams, sizeof(nparams));
}

} // namespace

OVRIX_EVENT_PATH bool write_drop_marker(consumer* c, u32 marker, u32 flags, u64 ts)
{
	u32* owed = owed_flag(c, marker);
	probe_record none{};
	// A marker is as silent as the event that caused it: one written from a
	// context switch prints no statistics line either.
	if (!record_event_consumer(c, marker, UF_NO_SAMPLING_DROP | (flags & UF_SILENT), ts, &none, KMOD_PROG_ATTACHED_MAX))
		return false;
	if (READ_ONCE(*owed) == 1 && !(flags & UF_SILENT) && verbose) {
		if (marker == PPME_DROP_E)
			pr_err("ovrix: consumer:%p drop enter event delayed insert\n", c->owner);
		else
			pr_err("ovrix: consumer:%p drop exit event delayed insert\n", c->owner);
	}
	WRITE_ONCE(*owed, 0u);
	return true;
}

OVRIX_EVENT_PATH bool apply_drop_policy(consumer* c, u32 event_type, u32 flags, u64 ts, const pt_regs* regs)
{
	const drop_action act = drop_decision(c, event_type, flags, ts, regs);
	// An owed marker first; it stays owed when it cannot be written now
	// either.
	if (act.owed_marker != NO_DROP_MARKER)
		write_drop_marker(c, act.owed_marker, flags, ts);
	// Then the start or end of a drop phase, owed when its marker cannot be
	// written.
	if (act.phase_marker != NO_DROP_MARKER) {
		WRITE_ONCE(c->in_drop_phase, act.phase_marker == PPME_DROP_E ? 1u : 0u);
		if (!write_drop_marker(c, act.phase_marker, flags, ts))
			WRITE_ONCE(*owed_flag(c, act.phase_marker), 1u);
	}
	return act.drop;
}

OVRIX_EVENT_PATH int record_event_consumer(consumer* c, u32 event_type, u32 flags, u64 ts, probe_record* rec, u32 tp_id)
{
	hit_clock clock = clock_at(ts);
	return record_hit_consumer(c, event_type, flags, &clock, rec, tp_id);
}

OVRIX_EVENT_PATH int record_hit_consumer(consumer* c, u32 event_type, u32 flags, hit_clock* clock, probe_record* rec,
					 u32 tp_id)
{
	u32 kind = rec->kind;

	// Filters: nothing is counted for an event that stops here. The marker
	// events' id (KMOD_PROG_ATTACHED_MAX) passes the tracepoint filter.
	if (tp_id != KMOD_PROG_ATTACHED_MAX && !((READ_ONCE(c->tp_set) >> tp_id) & 1))
		return 0;
	if (kind == KIND_SYSCALL) {
		if (!test_syscall_bit(c, rec->syscall.syscall_id))
			return 0;
		if (tp_id == SYS_EXIT && READ_ONCE(c->drop_failed_calls) && regs_return_value(rec->syscall.regs) < 0)
			return 0;
	}
	const u64 ts = hit_time(clock);

	// Owed markers and sampling; never for the markers themselves. A
	// consumer that is not sampling, owes no marker and is in no drop
	// phase keeps every event: the policy has nothing to say.
	if (!is_drop_marker(event_type) && !drop_policy_idle(c) &&
	    apply_drop_policy(c, event_type, flags, ts, kind == KIND_SYSCALL ? rec->syscall.regs : nullptr))
		return 0;

	// The ring section: one CPU, one writer.
	preempt_disable();
	unsigned int cpu = smp_processor_id();
	cpu_ring* ring = consumer_ring(c, cpu);
	ring_info* info = ring->info;
	if (!info) {
		WRITE_ONCE(c->missing_ring_cpu, s16(cpu));
		preempt_enable();
		return 0;
	}
	// A closed ring has no reader; it is left alone so that an open can
	// reset it without racing a writer (the open waits a grace period).
	if (!smp_load_acquire(&ring->open)) {
		preempt_enable();
		return 0;
	}

	probe_record* const hit = rec;
	const u32 hit_kind = kind;
	const u32 hit_event_type = event_type;
	probe_record hotplug;
	s16 missing = READ_ONCE(c->missing_ring_cpu);
	if (cpu == 0 && missing != -1 && !is_drop_marker(event_type)) {
		// This consumer learns which CPU has no ring: the event becomes a
		// hotplug notice (other consumers still get the probe's record).
		// A drop marker stays itself, since it alone tells of lost events
		// and its debt is settled only when it is written; the next event
		// on this CPU carries the notice. A notice made of a context
		// switch stays silent (no statistics line from the scheduler).
		hotplug = probe_record{};
		hotplug.kind = KIND_CONTEXT_SWITCH;
		hotplug.context_switch.prev_task = reinterpret_cast<task_struct*>(static_cast<intptr_t>(missing));
		rec = &hotplug;
		kind = KIND_CONTEXT_SWITCH;
		event_type = PPME_CPU_HOTPLUG_E;
		flags = UF_NO_SAMPLING_DROP | (flags & UF_SILENT);
	} else if (kind == KIND_CONTEXT_SWITCH && rec->context_switch.prev_task) {
		count(info->context_switches);
	}

	if (atomic_inc_return(&ring->writer_count) != 1) {
		count(info->preempted);
		atomic_dec(&ring->writer_count);
		preempt_enable();
		return 0;
	}

	count(info->events_seen);
	int committed = 0;
	const u64 D = READ_ONCE(c->buffer_bytes_dim);
	const u32 nparams = g_event_info[event_type].nparams;
	ring_frame frame;
	if (!ring_reserve(ring, D, nparams, &frame)) {
		count(info->drops_buffer);
	} else {
		const s32 current_tid = task_pid_nr(get_current());
		s64 tid = current_tid;
		if (kind == KIND_FORK)
			tid = task_pid_nr(rec->fork.child);
		write_header(frame.event, ts, tid, event_type, nparams);

		// The filler's context, built only for an event that has its
		// room: every field once, those the event's kind does not use
		// zero.
		// Every field is set below, so the kernel's zeroing of stack
		// variables (CONFIG_INIT_STACK_ALL_ZERO), a call of memset for
		// 184 bytes on every event, is left out for it; its padding is
		// never copied anywhere.
		static_assert(sizeof(filler_context) == 184, "every field of filler_context is set here");
		filler_context ctx OVRIX_NOT_AUTO_INITIALIZED;
		ctx.consumer = c;
		ctx.buffer = frame.event + EVENT_HEADER_SIZE;
		ctx.committed_events = ring->committed_events;
		ctx.curarg = 0;
		ctx.nargs = nparams;
		ctx.data_offset = 2 * nparams;
		ctx.data_room = frame.room - EVENT_HEADER_SIZE - 2 * nparams;
		ctx.event_type = event_type;
		ctx.prev_task = nullptr;
		ctx.next_task = nullptr;
		ctx.child = nullptr;
		ctx.bprm = nullptr;
		ctx.str_storage = ring->str_storage;
		ctx.fd = 0;
		ctx.apply_snaplen = false;
		ctx.sig_number = 0;
		ctx.spid = 0;
		ctx.dpid = current_tid;
		ctx.mmsg_index = 0;
		ctx.mmsg_count = 0;
		// A system call's registers and arguments; a hotplug notice made
		// of one keeps its arguments.
		if (hit_kind == KIND_SYSCALL) {
			syscall_get_arguments(hit->syscall.regs, ctx.args);
			if (is_mmsg_event(hit_event_type))
				ctx.mmsg_index = hit->syscall.mmsg_index;
		} else {
			for (u64& a : ctx.args)
				a = 0;
		}
		if (kind == KIND_SYSCALL) {
			ctx.syscall_id = s32(rec->syscall.syscall_id);
			ctx.regs = rec->syscall.regs;
		} else {
			ctx.syscall_id = -1;
			ctx.regs = nullptr;
		}
		switch (kind) {
		case KIND_CONTEXT_SWITCH:
			ctx.prev_task = rec->context_switch.prev_task;
			ctx.next_task = rec->context_switch.next_task;
			break;
		case KIND_SIGNAL:
			ctx.sig_number = rec->signal.sig;
			ctx.spid = signal_sender(rec->signal.sig, rec->signal.info);
			break;
		case KIND_EXEC:
			ctx.bprm = rec->exec.bprm;
			break;
		case KIND_FORK:
			ctx.child = rec->fork.child;
			break;
		default:
			break;
		}

		// Exec and fork events from the scheduler tracepoints have fillers
		// of their own: the rows of their events name the system call's
		// filler, which reads registers these events do not have.
		filler_callback filler = g_ppm_events[event_type].filler;
		if (kind == KIND_EXEC)
			filler = f_sched_prog_exec;
		else if (kind == KIND_FORK)
			filler = f_sched_prog_fork;
		int result = FILLER_OK;
		if (filler)
			result = filler(&ctx);
		else
			pr_err_event("ovrix: corrupted filler for event type %d: NULL callback\n", int(event_type));

		// Only a count of messages goes back to the probe's loop: a filler
		// writes none for a failed call.
		if (kind == KIND_SYSCALL && is_mmsg_event(event_type) && s64(ctx.mmsg_count) > 0)
			rec->syscall.mmsg_count = ctx.mmsg_count;

		if (account_filler_result(result, ctx, info)) {
			ring_commit(ring, D, frame, ctx.data_offset + EVENT_HEADER_SIZE);
			ring->committed_events += 1;
			committed = 1;
		}
	}

	// Statistics, about once a second per ring.
	if (!(flags & UF_SILENT) && ts - ring->last_stats_time - 1 > STATS_INTERVAL_NS) {
		if (verbose)
			log_statistics(c, cpu, info, D, frame.free_space);
		ring->last_stats_time = ts;
	}

	atomic_dec(&ring->writer_count);
	preempt_enable();
	return committed;
}
