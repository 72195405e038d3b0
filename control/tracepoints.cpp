// Attachment of the probes to the kernel's tracepoints: a probe is
// registered when the first consumer wants its tracepoint and unregistered
// when the last one gives it up. Runs with g_consumer_mutex held.
#include "control/tracepoints.h"

#include "capture/probes.h"
#include "capture/registry.h"
#include "capture/settings.h"

#define TRACEPOINT_NAME(id, name, tracepoint, probed) tracepoint,
constinit const char* const kmod_prog_names[KMOD_PROG_ATTACHED_MAX] = {OVRIX_TRACEPOINTS(TRACEPOINT_NAME)};
#undef TRACEPOINT_NAME

constinit tracepoint* g_tracepoint_handles[KMOD_PROG_ATTACHED_MAX] = {};
constinit u32 g_tracepoints_attached = 0;
constinit u32 g_tracepoints_refs[KMOD_PROG_ATTACHED_MAX] = {};
constinit u32 g_tracepoint_detach_failures = 0;

namespace {

// The list's ids, in its order: the tables above are by id only because
// the list runs from 0 in id order.
#define TRACEPOINT_LISTED_ID(id, name, tracepoint, probed) id,
constexpr u32 LISTED_IDS[] = {OVRIX_TRACEPOINTS(TRACEPOINT_LISTED_ID)};
#undef TRACEPOINT_LISTED_ID

constexpr bool listed_in_id_order()
{
	if (sizeof(LISTED_IDS) / sizeof(LISTED_IDS[0]) != KMOD_PROG_ATTACHED_MAX)
		return false;
	for (u32 i = 0; i < KMOD_PROG_ATTACHED_MAX; ++i)
		if (LISTED_IDS[i] != i)
			return false;
	return true;
}
static_assert(listed_in_id_order());

// Whether the module has a probe for an id, by id: only those are looked
// up at load.
#define TRACEPOINT_PROBED(id, name, tracepoint, probed) probed != 0,
constexpr bool HAS_PROBE[KMOD_PROG_ATTACHED_MAX] = {OVRIX_TRACEPOINTS(TRACEPOINT_PROBED)};
#undef TRACEPOINT_PROBED

// The probe of tracepoint id `id`; null for the page fault ids, which have
// neither tracepoint nor probe.
void* probe_of(u32 id)
{
	switch (id) {
	case SYS_ENTER:
		return reinterpret_cast<void*>(&syscall_enter_probe);
	case SYS_EXIT:
		return reinterpret_cast<void*>(&syscall_exit_probe);
	case SCHED_PROC_EXIT:
		return reinterpret_cast<void*>(&syscall_procexit_probe);
	case SCHED_SWITCH:
		return reinterpret_cast<void*>(&sched_switch_probe);
	case SIGNAL_DELIVER:
		return reinterpret_cast<void*>(&signal_deliver_probe);
	case SCHED_PROC_FORK:
		return reinterpret_cast<void*>(&sched_proc_fork_probe);
	case SCHED_PROC_EXEC:
		return reinterpret_cast<void*>(&sched_proc_exec_probe);
	default:
		return nullptr;
	}
}

int attach(u32 id)
{
	void* probe = probe_of(id);
	if (!probe)
		return 0;
	return tracepoint_probe_register(g_tracepoint_handles[id], probe, nullptr);
}

// Probes unregistered since the last wait: until the kernel's grace
// periods have passed, one of them may still be running on some CPU.
constinit bool g_detached_probes_may_run = false;

void detach(u32 id)
{
	void* probe = probe_of(id);
	if (!probe)
		return;
	g_detached_probes_may_run = true;
	if (tracepoint_probe_unregister(g_tracepoint_handles[id], probe, nullptr) != 0) {
		pr_err("ovrix: can't %s the %s tracepoint\n", "detach", kmod_prog_names[id]);
		++g_tracepoint_detach_failures;
	}
}

// Waits until no probe unregistered so far can still be running; returns
// at once when none was unregistered since the last wait.
void wait_for_detached_probes()
{
	if (!g_detached_probes_may_run)
		return;
	tracepoint_synchronize_unregister();
	g_detached_probes_may_run = false;
}

// With nothing attached, once no probe can still be running, the hit
// counts start again from zero.
void clear_hits_when_idle()
{
	if (g_tracepoints_attached != 0)
		return;
	wait_for_detached_probes();
	for_each_possible_cpu(cpu)
	{
		if (cpu < NR_CPUS)
			WRITE_ONCE(g_n_tracepoint_hit[cpu].hits, u64(0));
	}
}

} // namespace

extern "C" void visit_tracepoint(tracepoint* tp, void*)
{
	const char* name = tracepoint_name(tp);
	for (u32 id = 0; id < KMOD_PROG_ATTACHED_MAX; ++id) {
		if (HAS_PROBE[id] && strcmp(name, kmod_prog_names[id]) == 0) {
			g_tracepoint_handles[id] = tp;
			return;
		}
	}
}

u32 force_tp_set(consumer* c, u32 new_set)
{
	const u32 me = 1u << c->id;
	u32 processed = KMOD_PROG_ATTACHED_MAX;
	for (u32 i = 0; i < KMOD_PROG_ATTACHED_MAX; ++i) {
		const u32 bit = 1u << i;
		const bool wanted = new_set & bit;
		const bool on = g_tracepoints_attached & bit;
		u32& refs = g_tracepoints_refs[i];

		if (wanted && !on && refs == 0) {
			if (attach(i) != 0) {
				pr_err("ovrix: can't %s the %s tracepoint\n", "attach", kmod_prog_names[i]);
				processed = i + 1;
				break;
			}
			g_tracepoints_attached |= bit;
			refs = me;
		} else if (wanted) {
			refs |= me;
		} else if (on && refs == me) {
			detach(i);
			g_tracepoints_attached &= ~bit;
			refs = 0;
		} else {
			refs &= ~me;
		}
	}
	clear_hits_when_idle();
	return processed;
}

void set_consumer_tracepoints(consumer* c, u32 new_set)
{
	if (verbose)
		pr_info("ovrix: consumer %p | requested tp set: %d\n", c->owner, int(new_set));
	u32 n = force_tp_set(c, new_set);
	u32 applied = n >= 32 ? ~0u : (1u << n) - 1;
	u32 tp_set = (c->tp_set & ~applied) | (new_set & applied);
	WRITE_ONCE(c->tp_set, tp_set);
	update_wanted_set();
	if (verbose)
		pr_info("ovrix: consumer %p | set tp set: %d\n", c->owner, int(tp_set));
}

void detach_all_tracepoints()
{
	for (u32 i = 0; i < KMOD_PROG_ATTACHED_MAX; ++i) {
		if (g_tracepoints_attached & (1u << i))
			detach(i);
		g_tracepoints_refs[i] = 0;
	}
	g_tracepoints_attached = 0;
	for_each_consumer(c) WRITE_ONCE(c->tp_set, 0u);
	update_wanted_set();
	wait_for_detached_probes();
}
