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

// The sending process of a signal, from its siginfo: always for a kill and
// a child's status change, for the job-control and termination signals only
// when a process sent them (si_code <= 0: SI_USER, SI_QUEUE, SI_TKILL ...),
// always for a real-time signal.
OVRIX_EVENT_PATH s32 signal_sender(u32 sig, const void* info)
{
	if (!info)
		return 0;
	switch (sig) {
	case SIGKILL_:
	case SIGCHLD_:
		return siginfo_pid(info);
	case SIGHUP_:
	case SIGINT_:
	case SIGQUIT_:
	case SIGTERM_:
	case SIGTSTP_:
		return siginfo_code(info) <= 0 ? siginfo_pid(info) : 0;
	default:
		return sig >= SIGRTMIN_ && sig <= SIGNAL_MAX_ ? siginfo_pid(info) : 0;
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

OVRIX_EVENT_PATH __attribute__((always_inline)) inline void write_header(u8* event, u64 ts, s64 tid, u32 event_type,
									 u32 nparams)
{
	u16 type = u16(event_type);
	memcpy(event + offsetof(event_header, ts), &ts, sizeof(ts));
	memcpy(event + offsetof(event_header, tid), &tid, sizeof(tid));
	memcpy(event + offsetof(event_header, type), &type, sizeof(type));
	memcpy(event + offsetof(event_header, nparams), &nparams, sizeof(nparams));
}

// --- The steps of record_hit_consumer -------------------------------------------------

// Filters: whether this consumer takes the hit at all. Nothing is counted
// for an event that stops here. The marker events' id
// (KMOD_PROG_ATTACHED_MAX) passes the tracepoint filter.
OVRIX_EVENT_PATH __attribute__((always_inline)) inline bool consumer_takes(const consumer* c, const probe_record* rec,
									  u32 tp_id)
{
	if (tp_id != KMOD_PROG_ATTACHED_MAX && !((READ_ONCE(c->tp_set) >> tp_id) & 1))
		return false;
	if (rec->kind == KIND_SYSCALL) {
		if (!test_syscall_bit(c, rec->syscall.syscall_id))
			return false;
		if (tp_id == SYS_EXIT && READ_ONCE(c->drop_failed_calls) && regs_return_value(rec->syscall.regs) < 0)
			return false;
	}
	return true;
}

// What one consumer's ring records of a hit: the probe's record, or the
// hotplug notice it becomes.
struct event_source {
	const probe_record* rec;
	u32 kind;
	u32 event_type;
	u32 flags;
};

// The hotplug notice: once an event found no ring on some CPU, the next
// event on CPU 0 (not a drop marker) becomes a notice naming that CPU for
// this consumer (other consumers still get the probe's record). A drop
// marker stays itself, since it alone tells of lost events and its debt is
// settled only when it is written; the next event on this CPU carries the
// notice. A notice made of a context switch stays silent (no statistics
// line from the scheduler). Otherwise a context switch is counted.
OVRIX_EVENT_PATH __attribute__((always_inline)) inline void take_hotplug_notice(const consumer* c, unsigned int cpu,
									       ring_info* info, event_source* src,
									       probe_record* notice)
{
	const s16 missing = READ_ONCE(c->missing_ring_cpu);
	if (cpu == 0 && missing != -1 && !is_drop_marker(src->event_type)) {
		*notice = probe_record{};
		notice->kind = KIND_CONTEXT_SWITCH;
		notice->context_switch.prev_task = reinterpret_cast<task_struct*>(static_cast<intptr_t>(missing));
		src->rec = notice;
		src->kind = KIND_CONTEXT_SWITCH;
		src->event_type = PPME_CPU_HOTPLUG_E;
		src->flags = UF_NO_SAMPLING_DROP | (src->flags & UF_SILENT);
	} else if (src->kind == KIND_CONTEXT_SWITCH && src->rec->context_switch.prev_task) {
		count(info->context_switches);
	}
}

// The filler's context for an event with its room reserved: every field
// once, those the event's kind does not use zero. A system call's registers
// and arguments come from the probe's record `hit` (a hotplug notice made of
// one keeps its arguments); the rest from what is recorded, `src`.
//
// Every field is set here, so the kernel's zeroing of stack variables
// (CONFIG_INIT_STACK_ALL_ZERO), a call of memset for 184 bytes on every
// event, is left out for the context; its padding is never copied anywhere.
OVRIX_EVENT_PATH __attribute__((always_inline)) inline void fill_context(filler_context* ctx, consumer* c,
									cpu_ring* ring, const ring_frame& frame,
									u32 nparams, const event_source& src,
									const probe_record* hit, s32 current_tid)
{
	static_assert(sizeof(filler_context) == 184, "every field of filler_context is set here");
	ctx->consumer = c;
	ctx->buffer = frame.event + EVENT_HEADER_SIZE;
	ctx->committed_events = ring->committed_events;
	ctx->curarg = 0;
	ctx->nargs = nparams;
	ctx->data_offset = 2 * nparams;
	ctx->data_room = frame.room - EVENT_HEADER_SIZE - 2 * nparams;
	ctx->event_type = src.event_type;
	ctx->prev_task = nullptr;
	ctx->next_task = nullptr;
	ctx->child = nullptr;
	ctx->bprm = nullptr;
	ctx->str_storage = ring->str_storage;
	ctx->fd = 0;
	ctx->apply_snaplen = false;
	ctx->sig_number = 0;
	ctx->spid = 0;
	ctx->dpid = current_tid;
	ctx->mmsg_index = 0;
	ctx->mmsg_count = 0;
	if (hit->kind == KIND_SYSCALL) {
		syscall_get_arguments(hit->syscall.regs, ctx->args);
		if (is_mmsg_event(src.event_type))
			ctx->mmsg_index = hit->syscall.mmsg_index;
	} else {
		for (u64& a : ctx->args)
			a = 0;
	}
	const probe_record* rec = src.rec;
	if (src.kind == KIND_SYSCALL) {
		ctx->syscall_id = s32(rec->syscall.syscall_id);
		ctx->regs = rec->syscall.regs;
	} else {
		ctx->syscall_id = -1;
		ctx->regs = nullptr;
	}
	switch (src.kind) {
	case KIND_CONTEXT_SWITCH:
		ctx->prev_task = rec->context_switch.prev_task;
		ctx->next_task = rec->context_switch.next_task;
		break;
	case KIND_SIGNAL:
		ctx->sig_number = rec->signal.sig;
		ctx->spid = signal_sender(rec->signal.sig, rec->signal.info);
		break;
	case KIND_EXEC:
		ctx->bprm = rec->exec.bprm;
		break;
	case KIND_FORK:
		ctx->child = rec->fork.child;
		break;
	default:
		break;
	}
}

// The event's filler. Exec and fork events from the scheduler tracepoints
// have fillers of their own: the rows of their events name the system
// call's filler, which reads registers these events do not have.
OVRIX_EVENT_PATH __attribute__((always_inline)) inline int run_filler(filler_context* ctx, const event_source& src)
{
	filler_callback filler = g_ppm_events[src.event_type].filler;
	if (src.kind == KIND_EXEC)
		filler = f_sched_prog_exec;
	else if (src.kind == KIND_FORK)
		filler = f_sched_prog_fork;
	if (!filler) {
		pr_err_event("ovrix: corrupted filler for event type %d: NULL callback\n", int(src.event_type));
		return FILLER_OK; // and account_filler_result finds its arguments missing
	}
	return filler(ctx);
}

// One event into the reserved frame: header, context, filler; its length
// when it is complete and may be committed, else 0. Only a count of
// messages goes back to the probe's loop: a filler writes none for a failed
// call.
OVRIX_EVENT_PATH __attribute__((always_inline)) inline u32 write_event(consumer* c, cpu_ring* ring,
								       const ring_frame& frame, u32 nparams, u64 ts,
								       const event_source& src, probe_record* hit)
{
	const s32 current_tid = task_pid_nr(get_current());
	const s64 tid = src.kind == KIND_FORK ? s64(task_pid_nr(src.rec->fork.child)) : s64(current_tid);
	write_header(frame.event, ts, tid, src.event_type, nparams);

	filler_context ctx OVRIX_NOT_AUTO_INITIALIZED;
	fill_context(&ctx, c, ring, frame, nparams, src, hit, current_tid);
	const int result = run_filler(&ctx, src);
	if (src.kind == KIND_SYSCALL && is_mmsg_event(src.event_type) && s64(ctx.mmsg_count) > 0)
		hit->syscall.mmsg_count = ctx.mmsg_count;
	if (!account_filler_result(result, ctx, ring->info))
		return 0;
	return ctx.data_offset + EVENT_HEADER_SIZE;
}

// Statistics, about once a second per ring.
OVRIX_EVENT_PATH __attribute__((always_inline)) inline void statistics_due(const consumer* c, unsigned int cpu,
									  cpu_ring* ring, u64 D, u32 free_space,
									  u32 flags, u64 ts)
{
	if (!(flags & UF_SILENT) && ts - ring->last_stats_time - 1 > STATS_INTERVAL_NS) {
		if (verbose)
			log_statistics(c, cpu, ring->info, D, free_space);
		ring->last_stats_time = ts;
	}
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
	if (!consumer_takes(c, rec, tp_id))
		return 0;
	const u64 ts = hit_time(clock);

	// Owed markers and sampling; never for the markers themselves. A
	// consumer that is not sampling, owes no marker and is in no drop
	// phase keeps every event: the policy has nothing to say.
	if (!is_drop_marker(event_type) && !drop_policy_idle(c) &&
	    apply_drop_policy(c, event_type, flags, ts, rec->kind == KIND_SYSCALL ? rec->syscall.regs : nullptr))
		return 0;

	// The ring section: one CPU, one writer.
	int committed = 0;
	preempt_disable();
	const unsigned int cpu = smp_processor_id();
	cpu_ring* const ring = consumer_ring(c, cpu);
	ring_info* const info = ring->info;
	if (!info) {
		WRITE_ONCE(c->missing_ring_cpu, s16(cpu));
	} else if (smp_load_acquire(&ring->open)) {
		// (A closed ring has no reader; it is left alone so that an open
		// can reset it without racing a writer: the open waits a grace
		// period, and its store-release of `open` pairs with the acquire
		// above, so an open ring is seen reset.)
		event_source src{rec, rec->kind, event_type, flags};
		probe_record notice;
		take_hotplug_notice(c, cpu, info, &src, &notice);

		// One writer per ring: a writer this one interrupted (an event
		// from an interrupt on the same CPU) keeps the ring, and this
		// event is counted as preempted.
		if (atomic_inc_return(&ring->writer_count) != 1) {
			count(info->preempted);
		} else {
			count(info->events_seen);
			const u64 D = READ_ONCE(c->buffer_bytes_dim);
			const u32 nparams = g_event_info[src.event_type].nparams;
			ring_frame frame;
			if (!ring_reserve(ring, D, nparams, &frame)) {
				count(info->drops_buffer);
			} else if (const u32 len = write_event(c, ring, frame, nparams, ts, src, rec)) {
				ring_commit(ring, D, frame, len);
				ring->committed_events += 1;
				committed = 1;
			}
			statistics_due(c, cpu, ring, D, frame.free_space, src.flags, ts);
		}
		atomic_dec(&ring->writer_count);
	}
	preempt_enable();
	return committed;
}
