// The drop policy: which events a sampling consumer loses, the markers that
// tell it where, and the category counters of events lost for lack of room.
#include "capture/drop.h"

#include "schema/event_ids.h"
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
	case EV_CLOSE_X:
	case EV_BIND_X:
		return regs_return_value(regs) < 0;
	case EV_FCNTL_X: {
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
		act.owed_marker = EV_DROP_E;
	else if (READ_ONCE(c->owed_drop_exit) == 1)
		act.owed_marker = EV_DROP_X;

	if (!READ_ONCE(c->dropping_mode))
		return act;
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
			act.phase_marker = EV_DROP_X;
		return act;
	}
	act.drop = true;
	if (phase == 0)
		act.phase_marker = EV_DROP_E;
	return act;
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

constexpr u16 CLONE_FORK_EXIT[] = {223, 225, 227, 335};
constexpr u16 EXECVE_EXIT[] = {293, 331};
constexpr u16 CONNECT_ENTER[] = {22};
constexpr u16 CONNECT_EXIT[] = {23};
constexpr u16 OPEN_ENTER[] = {2, 58, 306, 326};
constexpr u16 OPEN_EXIT[] = {3, 59, 307, 327, 337};
constexpr u16 DIR_FILE_EXIT[] = {125, 175, 177, 179, 181, 257, 277, 279, 301, 303, 305, 309,
				 311, 313, 315, 317, 319, 379, 381, 383, 385, 387, 391};
constexpr u16 OTHER_EXIT[] = {169, 193, 195, 241, 275, 285, 295, 299, 353, 369, 453};
constexpr u16 CLOSE_EXIT[] = {5};
constexpr u16 PROC_EXIT[] = {186};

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
