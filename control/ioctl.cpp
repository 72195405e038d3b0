// The control commands: versions, the process list and the tracepoint hit
// counts for any caller; everything else for the consumer of the task that
// opened the file, under g_consumer_mutex.
#include "capture/drop.h"
#include "capture/probes.h"
#include "capture/registry.h"
#include "control/devices.h"
#include "control/host.h"
#include "control/tracepoints.h"

namespace {

constexpr u32 SYSCALL_MAX = SYSCALL_TABLE_SIZE - 1;
// Largest id change_tracepoint accepts; it shifts 1u by the id, so the accepted ids have to stay
// below 32.
constexpr u32 TP_MAX = KMOD_PROG_ATTACHED_MAX - 1;
constexpr u32 ONE_SECOND_NS = 1000000000u;
constexpr u64 NSEC_PER_CLOCK_TICK = 10000000; // 1/100 s

constexpr char DRIVER_VERSION[] = OVRIX_DRIVER_VERSION;
// The size counts the terminating zero, which get_driver_version copies out along with the text.
static_assert(sizeof(DRIVER_VERSION) == OVRIX_DRIVER_VERSION_SIZE);

// --- commands for any caller ---------------------------------------------------

long get_driver_version(unsigned long arg)
{
	return copy_to_user(arg, DRIVER_VERSION, sizeof(DRIVER_VERSION)) == 0 ? 0 : -EINVAL;
}

long put_version(u64 version, unsigned long arg) { return put_user_u64(version, arg) == 0 ? 0 : -EINVAL; }

// Stores one u64 per possible CPU at the index of its CPU number, so CPU 3 lands at arg + 24. The
// caller passes no length: its array must reach the highest possible CPU number, and numbers that
// are not possible leave their slot unwritten. A failing store ends the loop with the earlier
// slots already filled.
long get_n_tracepoint_hit(unsigned long arg)
{
	for_each_possible_cpu(cpu)
	{
		// The probes count no CPU from NR_CPUS on.
		u64 hits = cpu < NR_CPUS ? READ_ONCE(g_n_tracepoint_hit[cpu].hits) : 0;
		if (put_user_u64(hits, arg + 8 * u64(cpu)) != 0)
			return -EINVAL;
	}
	return 0;
}

struct proclist_walk {
	// Shared by get_proclist and visit_thread during one walk. `n` counts the threads seen, not
	// the entries stored, so it may end above max_entries.
	ppm_proc_list* list;
	u64 max_entries;
	u64 n;
};

void visit_thread(const thread_times* t, void* data)
{
	auto* walk = static_cast<proclist_walk*>(data);
	if (walk->n < walk->max_entries) {
		ppm_proc_entry& e = walk->list->entries[walk->n];
		e.pid = s64(t->pid);
		// Whole ticks of 10 ms, rounded down: 25000000 ns becomes 2.
		e.utime = t->utime_ns / NSEC_PER_CLOCK_TICK;
		e.stime = t->stime_ns / NSEC_PER_CLOCK_TICK;
	}
	// Counted even when there was no room, so that get_proclist can report how many entries the
	// caller needs.
	++walk->n;
}

long get_proclist(unsigned long arg)
{
	ppm_proc_list header;
	// Only the header is read from the caller; its max_entries says how many entries fit behind
	// it.
	if (copy_from_user(&header, arg, sizeof(header)) != 0)
		return -EINVAL;
	const u64 max_entries = header.max_entries;
	// Checked before the value sizes the allocation below.
	if (max_entries > PPM_MAX_PROCLIST_ENTRIES) {
		if (verbose)
			pr_info("ovrix: PPM_IOCTL_GET_PROCLIST: invalid max_entries %llu\n", (unsigned long long)max_entries);
		return -EINVAL;
	}
	if (verbose)
		pr_info("ovrix: PPM_IOCTL_GET_PROCLIST, size=%d\n", int(max_entries));

	const unsigned long bytes = sizeof(ppm_proc_list) + max_entries * sizeof(ppm_proc_entry);
	auto* list = static_cast<ppm_proc_list*>(vmalloc(bytes));
	if (!list)
		return -EINVAL;
	list->max_entries = max_entries;

	proclist_walk walk{list, max_entries, 0};
	for_each_thread_times(visit_thread, &walk);
	list->n_entries = walk.n;

	long ret;
	// Strictly less: a list that comes out exactly full is reported as too small, so 10 threads
	// need a max_entries of at least 11. Only the filled entries are copied, because vmalloc does
	// not clear the rest of the buffer.
	if (walk.n < max_entries) {
		unsigned long out = sizeof(ppm_proc_list) + walk.n * sizeof(ppm_proc_entry);
		ret = copy_to_user(arg, list, out) == 0 ? 0 : -EINVAL;
	} else {
		if (verbose)
			pr_info("ovrix: PPM_IOCTL_GET_PROCLIST: not enough space (%d avail, %d required)\n",
				int(max_entries), int(walk.n));
		// The header alone goes back, with n_entries holding the number of threads seen, so the
		// caller can retry with a larger list. -ENOSPC therefore means that the count did arrive.
		ret = copy_to_user(arg, list, sizeof(ppm_proc_list)) == 0 ? -ENOSPC : -EINVAL;
	}
	vfree(list);
	return ret;
}

// --- commands for a consumer ---------------------------------------------------

// The thread id (PIDTYPE_PID) or thread-group id (PIDTYPE_TGID) of the task
// with kernel id `nr`, as its innermost pid namespace numbers it.
long inner_id(unsigned long arg, pid_type type)
{
	s32 nr = pid_inner_nr(s32(u32(arg)), type);
	return nr < 0 ? -EINVAL : nr;
}

// A power of two: r & (r - 1) clears the lowest set bit, so 8 gives 0 and passes while 6 gives 4
// and fails. Zero would pass that test and then be a divisor in enable_dropping_mode, hence its
// own check.
bool valid_sampling_ratio(u32 r) { return r != 0 && r <= PPM_MAX_SAMPLING_RATIO && (r & (r - 1)) == 0; }

long enable_dropping_mode(consumer* c, task_struct* key, unsigned long arg)
{
	if (verbose)
		pr_info("ovrix: PPM_IOCTL_ENABLE_DROPPING_MODE, consumer %p\n", key);
	u32 ratio = u32(arg);
	// A refused ratio leaves the consumer as it was: dropping with the
	// keep window of an open (0 ns) would lose every event.
	if (!valid_sampling_ratio(ratio)) {
		pr_err("ovrix: invalid sampling ratio %u\n", ratio);
		return -EINVAL;
	}
	WRITE_ONCE(c->sampling_ratio, ratio);
	// A ratio of 4 gives a window of 250000000 ns. The mode is switched on only after ratio and
	// window are stored.
	WRITE_ONCE(c->keep_window_ns, ONE_SECOND_NS / ratio);
	WRITE_ONCE(c->dropping_mode, 1u);
	if (verbose)
		pr_info("ovrix: new sampling ratio: %d\n", int(ratio));
	return 0;
}

long set_snaplen(consumer* c, task_struct* key, unsigned long arg)
{
	if (verbose)
		pr_info("ovrix: PPM_IOCTL_SET_SNAPLEN, consumer %p\n", key);
	u32 len = u32(arg);
	if (len > PPM_MAX_SNAPLEN) {
		pr_err("ovrix: invalid snaplen %u\n", len);
		return -EINVAL;
	}
	WRITE_ONCE(c->snaplen, len);
	if (verbose)
		pr_info("ovrix: new snaplen: %d\n", int(len));
	return 0;
}

long set_fullcapture_port_range(consumer* c, task_struct* key, unsigned long arg)
{
	if (verbose)
		pr_info("ovrix: PPM_IOCTL_SET_FULLCAPTURE_PORT_RANGE, consumer %p\n", key);
	// Both ports travel in one argument, start in the low 16 bits and end in the next 16:
	// 0x01BB0050 means 80 to 443.
	u16 start = u16(arg & 0xffff);
	u16 end = u16((arg >> 16) & 0xffff);
	WRITE_ONCE(c->fullcapture_port_range_start, start);
	WRITE_ONCE(c->fullcapture_port_range_end, end);
	pr_info("ovrix: new fullcapture_port_range_start: %d\n", int(start));
	pr_info("ovrix: new fullcapture_port_range_end: %d\n", int(end));
	return 0;
}

long set_statsd_port(consumer* c, unsigned long arg)
{
	u16 port = u16(arg & 0xffff);
	WRITE_ONCE(c->statsd_port, port);
	pr_info("ovrix: new statsd_port: %d\n", int(port));
	return 0;
}

long change_syscall(consumer* c, task_struct* key, unsigned long arg, bool enable)
{
	u32 nr = u32(arg);
	if (verbose) {
		if (enable)
			pr_info("ovrix: PPM_IOCTL_ENABLE_SYSCALL (%u), consumer %p\n", nr, key);
		else
			pr_info("ovrix: PPM_IOCTL_DISABLE_SYSCALL (%u), consumer %p\n", nr, key);
	}
	// Keeps the index into syscall_set within the table; the bit is set or cleared only after
	// this.
	if (nr > SYSCALL_MAX) {
		pr_err("ovrix: invalid syscall %u\n", nr);
		return -EINVAL;
	}
	// Syscall 130 is bit 2 of word 2.
	u64 bit = u64(1) << (nr % 64);
	// The engine reads the mask on other CPUs without the mutex.
	if (enable)
		atomic64_or(bit, &c->syscall_set[nr / 64]);
	else
		atomic64_andnot(bit, &c->syscall_set[nr / 64]);
	// Has to follow the change of the consumer's own set, and runs with g_consumer_mutex held by
	// ppm_ioctl.
	update_wanted_set();
	return 0;
}

long change_tracepoint(consumer* c, unsigned long arg, bool enable)
{
	u32 id = u32(arg);
	if (id > TP_MAX) {
		pr_err("ovrix: invalid tp %u\n", id);
		return -EINVAL;
	}
	u32 bit = 1u << id;
	// Passes the complete new set rather than the one changed bit: with ids 0 and 2 set (0x5),
	// disabling 2 passes 0x1. The plain read of tp_set relies on g_consumer_mutex to keep two
	// commands from losing each other's change.
	set_consumer_tracepoints(c, enable ? c->tp_set | bit : c->tp_set & ~bit);
	return 0;
}

// The command for consumer `c`; -ENOTTY for a value that names none.
long consumer_command(consumer* c, task_struct* key, unsigned int cmd, unsigned long arg)
{
	switch (cmd) {
	case PPM_IOCTL_DISABLE_DROPPING_MODE:
		if (verbose)
			pr_info("ovrix: PPM_IOCTL_DISABLE_DROPPING_MODE, consumer %p\n", key);
		// Puts ratio and window back to their undivided values, then turns the mode off before
		// ending the drop phase.
		WRITE_ONCE(c->sampling_ratio, 1u);
		WRITE_ONCE(c->keep_window_ns, ONE_SECOND_NS);
		WRITE_ONCE(c->dropping_mode, 0u);
		end_drop_phase(c);
		return 0;
	case PPM_IOCTL_ENABLE_DROPPING_MODE:
		return enable_dropping_mode(c, key, arg);
	case PPM_IOCTL_SET_SNAPLEN:
		return set_snaplen(c, key, arg);
	case PPM_IOCTL_DISABLE_DYNAMIC_SNAPLEN:
		WRITE_ONCE(c->dynamic_snaplen, false);
		return 0;
	case PPM_IOCTL_ENABLE_DYNAMIC_SNAPLEN:
		WRITE_ONCE(c->dynamic_snaplen, true);
		return 0;
	// The four id queries do not use the consumer, yet they are reached only when one is
	// registered. The id is the return value of the ioctl itself; nothing is written through arg.
	case PPM_IOCTL_GET_INNER_TID:
		return inner_id(arg, PIDTYPE_PID);
	case PPM_IOCTL_GET_INNER_TGID:
		return inner_id(arg, PIDTYPE_TGID);
	case PPM_IOCTL_GET_CURRENT_TID:
		return task_pid_nr(get_current());
	case PPM_IOCTL_GET_CURRENT_PID:
		return task_tgid_nr(get_current());
	case PPM_IOCTL_SET_FULLCAPTURE_PORT_RANGE:
		return set_fullcapture_port_range(c, key, arg);
	case PPM_IOCTL_SET_STATSD_PORT:
		return set_statsd_port(c, arg);
	case PPM_IOCTL_ENABLE_SYSCALL:
		return change_syscall(c, key, arg, true);
	case PPM_IOCTL_DISABLE_SYSCALL:
		return change_syscall(c, key, arg, false);
	case PPM_IOCTL_ENABLE_TP:
		return change_tracepoint(c, arg, true);
	case PPM_IOCTL_DISABLE_TP:
		return change_tracepoint(c, arg, false);
	case PPM_IOCTL_ENABLE_DROP_FAILED:
		WRITE_ONCE(c->drop_failed_calls, true);
		return 0;
	case PPM_IOCTL_DISABLE_DROP_FAILED:
		WRITE_ONCE(c->drop_failed_calls, false);
		return 0;
	default:
		return -ENOTTY;
	}
}

} // namespace

// Commands answered in the first switch return without taking the mutex, so they do not wait for
// an open or a release. Any other number needs a consumer first: an unknown command gives -EBUSY
// without one and -ENOTTY with one.
extern "C" long ppm_ioctl(file* filp, unsigned int cmd, unsigned long arg)
{
	switch (cmd) {
	case PPM_IOCTL_GET_PROCLIST:
		return get_proclist(arg);
	case PPM_IOCTL_GET_N_TRACEPOINT_HIT:
		return get_n_tracepoint_hit(arg);
	case PPM_IOCTL_GET_DRIVER_VERSION:
		return get_driver_version(arg);
	case PPM_IOCTL_GET_API_VERSION:
		return put_version(OVRIX_API_VERSION, arg);
	case PPM_IOCTL_GET_SCHEMA_VERSION:
		return put_version(OVRIX_SCHEMA_VERSION, arg);
	default:
		break;
	}

	// The key comes from the file, not from the calling task, so another task using the same
	// descriptor still acts on the opener's consumer.
	task_struct* key = static_cast<task_struct*>(file_private_data(filp));
	mutex_lock(&g_consumer_mutex);
	long ret;
	// Lookup and command share one hold of the mutex, so a release cannot remove the consumer
	// while the command is using it.
	consumer* c = find_consumer(key);
	if (!c) {
		pr_err("ovrix: ioctl: unknown consumer %p\n", key);
		ret = -EBUSY;
	} else {
		ret = consumer_command(c, key, cmd, arg);
	}
	mutex_unlock(&g_consumer_mutex);
	return ret;
}
