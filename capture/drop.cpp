// The drop policy: which events a sampling consumer loses, the markers that
// tell it where, and the category counters of events lost for lack of room.
#include "capture/drop.h"

#include "ovrix/event_ids.h"
#include "schema/syscall_table.h"

namespace {

constexpr u64 F_DUPFD = 0;
constexpr u64 F_SETFD = 2;
constexpr u64 F_DUPFD_CLOEXEC = 1030;

constexpr u64 SECOND_NS = 1000000000ULL;

// Calls that are dropped first in sampling mode when they failed or did
// nothing a consumer tracks.
OVRIX_EVENT_PATH bool is_uninteresting_call(u32 event_type, const pt_regs* regs)
{
	switch (event_type) {
	case PPME_CLOSE_X:
	case PPME_BIND_X:
		return regs_return_value(regs) < 0;
	case PPME_FCNTL_X: {
		u64 args[6];
		syscall_get_arguments(regs, args);
		return args[1] != F_DUPFD && args[1] != F_SETFD && args[1] != F_DUPFD_CLOEXEC;
	}
	default:
		return false;
	}
}

} // namespace

OVRIX_EVENT_PATH drop_action drop_decision(const consumer* c, u32 event_type, u32 flags, u64 ts, const pt_regs* regs)
{
	drop_action act{NO_DROP_MARKER, NO_DROP_MARKER, false};
	if (READ_ONCE(c->owed_drop_enter) == 1)
		act.owed_marker = PPME_DROP_E;
	else if (READ_ONCE(c->owed_drop_exit) == 1)
		act.owed_marker = PPME_DROP_X;

	if (!READ_ONCE(c->dropping_mode)) {
		// Sampling ended: a phase still open (one that started while the
		// command ending sampling ran) ends here, unless its exit marker
		// is owed already.
		if (READ_ONCE(c->in_drop_phase) == 1 && READ_ONCE(c->owed_drop_exit) == 0)
			act.phase_marker = PPME_DROP_X;
		return act;
	}
	if (regs && is_uninteresting_call(event_type, regs)) {
		act.drop = true;
		return act;
	}
	if (flags & UF_NO_SAMPLING_DROP)
		return act;
	if (flags & UF_SAMPLING_DROP) {
		act.drop = true;
		return act;
	}

	// The window kept at the start of each second, the rest dropped; a
	// marker where each dropped stretch starts and where it ends.
	u32 keep_window = READ_ONCE(c->keep_window_ns);
	bool kept = keep_window > SECOND_NS - 1 || ts % SECOND_NS < keep_window;
	u32 phase = READ_ONCE(c->in_drop_phase);
	if (kept) {
		if (phase == 1)
			act.phase_marker = PPME_DROP_X;
		return act;
	}
	act.drop = true;
	if (phase == 0)
		act.phase_marker = PPME_DROP_E;
	return act;
}

void end_drop_phase(consumer* c)
{
	// An engine that read the old mode may still open a phase after this
	// read; the next event then closes that phase itself (drop_decision),
	// so no phase outlives sampling.
	if (READ_ONCE(c->in_drop_phase) == 1) {
		WRITE_ONCE(c->in_drop_phase, 0u);
		WRITE_ONCE(c->owed_drop_exit, 1u);
	}
}

namespace {

// A category: the ring counter it raises and the event types it counts.
struct category_members {
	u64 ring_info::*counter;
	const u16* events;
	u32 count;
};

constexpr u16 CLONE_FORK_EXIT[] = {PPME_CLONE_4_X, PPME_FORK_3_X, PPME_VFORK_3_X, PPME_CLONE3_X};
constexpr u16 EXECVE_EXIT[] = {PPME_EXECVE_8_X, PPME_EXECVEAT_X};
constexpr u16 CONNECT_ENTER[] = {PPME_CONNECT_E};
constexpr u16 CONNECT_EXIT[] = {PPME_CONNECT_X};
constexpr u16 OPEN_ENTER[] = {PPME_OPEN_E, PPME_CREAT_E, PPME_OPENAT_2_E, PPME_OPENAT2_E};
constexpr u16 OPEN_EXIT[] = {PPME_OPEN_X, PPME_CREAT_X, PPME_OPENAT_2_X, PPME_OPENAT2_X,
				 PPME_OPEN_BY_HANDLE_AT_X};
constexpr u16 DIR_FILE_EXIT[] = {PPME_DUP_1_X, PPME_RENAME_X, PPME_RENAMEAT_X, PPME_SYMLINK_X,
				 PPME_SYMLINKAT_X, PPME_MOUNT_X, PPME_MKDIR_2_X, PPME_RMDIR_2_X,
				 PPME_UNLINK_2_X, PPME_UNLINKAT_2_X, PPME_MKDIRAT_X, PPME_LINK_2_X,
				 PPME_LINKAT_2_X, PPME_FCHMODAT_X, PPME_CHMOD_X, PPME_FCHMOD_X,
				 PPME_RENAMEAT2_X, PPME_CHOWN_X, PPME_LCHOWN_X, PPME_FCHOWN_X,
				 PPME_FCHOWNAT_X, PPME_UMOUNT_2_X, PPME_UMOUNT2_X};
constexpr u16 OTHER_EXIT[] = {PPME_PTRACE_X, PPME_SETRESUID_X, PPME_SETRESGID_X, PPME_SETNS_X, PPME_SETSID_X,
				 PPME_UNSHARE_X, PPME_SETPGID_X, PPME_SECCOMP_X, PPME_CAPSET_X, PPME_BPF_2_X,
				 PPME_KEYCTL_X};
constexpr u16 CLOSE_EXIT[] = {PPME_CLOSE_X};
constexpr u16 PROC_EXIT[] = {PPME_PROCEXIT_2_E};

template <size_t N>
constexpr category_members members(u64 ring_info::*counter, const u16 (&events)[N])
{
	return {counter, events, N};
}

constexpr category_members CATEGORY_MEMBERS[] = {
	members(&ring_info::drops_clone_fork_exit, CLONE_FORK_EXIT),
	members(&ring_info::drops_execve_exit, EXECVE_EXIT),
	members(&ring_info::drops_connect_enter, CONNECT_ENTER),
	members(&ring_info::drops_connect_exit, CONNECT_EXIT),
	members(&ring_info::drops_open_enter, OPEN_ENTER),
	members(&ring_info::drops_open_exit, OPEN_EXIT),
	members(&ring_info::drops_dir_file_exit, DIR_FILE_EXIT),
	members(&ring_info::drops_other_exit, OTHER_EXIT),
	members(&ring_info::drops_close_exit, CLOSE_EXIT),
	members(&ring_info::drops_proc_exit, PROC_EXIT),
};

// By event type: 1 + the place of its category in CATEGORY_MEMBERS, or 0
// for an event of no category.
struct category_table {
	u8 by_event[PPM_EVENT_MAX];
};

constexpr category_table make_category_table()
{
	category_table t{};
	u8 category = 0;
	for (const auto& m : CATEGORY_MEMBERS) {
		++category;
		for (u32 i = 0; i < m.count; ++i)
			t.by_event[m.events[i]] = category;
	}
	return t;
}

constexpr category_table g_drop_categories = make_category_table();

} // namespace

OVRIX_EVENT_PATH void drops_buffer_syscall_categories_counters(u32 event_type, ring_info* info)
{
	if (event_type >= PPM_EVENT_MAX)
		return;
	u8 category = g_drop_categories.by_event[event_type];
	if (category == 0)
		return;
	u64& counter = info->*CATEGORY_MEMBERS[category - 1].counter;
	WRITE_ONCE(counter, READ_ONCE(counter) + 1);
}
