// The drop policy: which events a sampling consumer loses, the markers that
// tell it where, and the category counters of events lost for lack of room.
#include "capture/drop.h"
#include "ovrix/event_ids.h"

#include "capture/engine.h"
#include "control/params.h"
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

OVRIX_EVENT_PATH bool write_drop_marker(consumer* c, u32 marker, u32 flags, u64 ts)
{
	u32* owed = marker == PPME_DROP_E ? &c->owed_drop_enter : &c->owed_drop_exit;
	probe_record none{};
	if (!record_event_consumer(c, marker, UF_NO_SAMPLING_DROP, ts, &none, TP_ID_MARKERS))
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

OVRIX_EVENT_PATH int drop_event(consumer* c, u32 event_type, u32 flags, u64 ts, const pt_regs* regs)
{
	if (!READ_ONCE(c->dropping_mode))
		return 0;
	if (regs && is_uninteresting_call(event_type, regs))
		return 1;
	if (flags & UF_NO_SAMPLING_DROP)
		return 0;
	if (flags & UF_SAMPLING_DROP)
		return 1;

	u32 keep_window = READ_ONCE(c->keep_window_ns);
	bool kept = keep_window > SECOND_NS - 1 || ts % SECOND_NS < keep_window;
	if (kept) {
		if (READ_ONCE(c->in_drop_phase) == 1) {
			WRITE_ONCE(c->in_drop_phase, 0u);
			if (!write_drop_marker(c, PPME_DROP_X, flags, ts))
				WRITE_ONCE(c->owed_drop_exit, 1u);
		}
		return 0;
	}
	if (READ_ONCE(c->in_drop_phase) != 0)
		return 1;
	WRITE_ONCE(c->in_drop_phase, 1u);
	if (!write_drop_marker(c, PPME_DROP_E, flags, ts))
		WRITE_ONCE(c->owed_drop_enter, 1u);
	return 1;
}

namespace {

enum drop_category : u8 {
	DROP_NONE,
	DROP_CLONE_FORK_EXIT,
	DROP_EXECVE_EXIT,
	DROP_CONNECT_ENTER,
	DROP_CONNECT_EXIT,
	DROP_OPEN_ENTER,
	DROP_OPEN_EXIT,
	DROP_DIR_FILE_EXIT,
	DROP_OTHER_EXIT,
	DROP_CLOSE_EXIT,
	DROP_PROC_EXIT,
};

struct category_members {
	drop_category category;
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
constexpr category_members members(drop_category category, const u16 (&events)[N])
{
	return {category, events, N};
}

constexpr category_members CATEGORY_MEMBERS[] = {
	members(DROP_CLONE_FORK_EXIT, CLONE_FORK_EXIT), members(DROP_EXECVE_EXIT, EXECVE_EXIT),
	members(DROP_CONNECT_ENTER, CONNECT_ENTER),     members(DROP_CONNECT_EXIT, CONNECT_EXIT),
	members(DROP_OPEN_ENTER, OPEN_ENTER),           members(DROP_OPEN_EXIT, OPEN_EXIT),
	members(DROP_DIR_FILE_EXIT, DIR_FILE_EXIT),     members(DROP_OTHER_EXIT, OTHER_EXIT),
	members(DROP_CLOSE_EXIT, CLOSE_EXIT),           members(DROP_PROC_EXIT, PROC_EXIT),
};

struct category_table {
	drop_category by_event[PPM_EVENT_MAX];
};

constexpr category_table make_category_table()
{
	category_table t{};
	for (const auto& m : CATEGORY_MEMBERS)
		for (u32 i = 0; i < m.count; ++i)
			t.by_event[m.events[i]] = m.category;
	return t;
}

constexpr category_table g_drop_categories = make_category_table();

} // namespace

OVRIX_EVENT_PATH void drops_buffer_syscall_categories_counters(u32 event_type, ring_info* info)
{
	if (event_type >= PPM_EVENT_MAX)
		return;
	u64* counter = nullptr;
	switch (g_drop_categories.by_event[event_type]) {
	case DROP_NONE:
		return;
	case DROP_CLONE_FORK_EXIT:
		counter = &info->drops_clone_fork_exit;
		break;
	case DROP_EXECVE_EXIT:
		counter = &info->drops_execve_exit;
		break;
	case DROP_CONNECT_ENTER:
		counter = &info->drops_connect_enter;
		break;
	case DROP_CONNECT_EXIT:
		counter = &info->drops_connect_exit;
		break;
	case DROP_OPEN_ENTER:
		counter = &info->drops_open_enter;
		break;
	case DROP_OPEN_EXIT:
		counter = &info->drops_open_exit;
		break;
	case DROP_DIR_FILE_EXIT:
		counter = &info->drops_dir_file_exit;
		break;
	case DROP_OTHER_EXIT:
		counter = &info->drops_other_exit;
		break;
	case DROP_CLOSE_EXIT:
		counter = &info->drops_close_exit;
		break;
	case DROP_PROC_EXIT:
		counter = &info->drops_proc_exit;
		break;
	}
	WRITE_ONCE(*counter, READ_ONCE(*counter) + 1);
}
