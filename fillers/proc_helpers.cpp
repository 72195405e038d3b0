// The shared process helpers: user string arrays, time values and the
// control-group list.
#include "fillers/proc_helpers.h"

#include "encoding/filler.h"

namespace {

constexpr u64 USER_POINTER_SIZE = 8;

// The path written for a control group whose path the kernel cannot render.
constexpr char CGROUP_PATH_UNRENDERED[] = "NA";
constexpr u32 CGROUP_PATH_UNRENDERED_LEN = sizeof(CGROUP_PATH_UNRENDERED) - 1;

// The shortest path an entry can have: the root, "/".
constexpr u32 CGROUP_PATH_MIN_LEN = 1;

// task_cgroup_subsys_path_unless's answer for the group whose path the list
// already holds (a path is never empty).
constexpr s32 CGROUP_PATH_SAME_GROUP = 0;

} // namespace

// --- User string arrays ----------------------------------------------------------

OVRIX_EVENT_PATH u32 accumulate_argv_or_env(u64 array, char* buffer)
{
	buffer[0] = '\0';
	if (!array)
		return 0;
	u32 len = 0;
	for (u32 i = 0; i < ARGV_MAX_POINTERS; ++i) {
		u64 str = 0;
		if (ppm_copy_from_user(&str, array, sizeof(str)) != 0 || !str)
			break;
		// At most the rest of the page: the copy stops there, and a
		// string cut by the page's end counts the whole rest.
		const long n = ppm_strncpy_from_user(buffer + len, str, STR_STORAGE_SIZE - len);
		// An unreadable string ends the walk: skipping it would let an
		// array of bad pointers cost a faulting read each.
		if (n <= 0)
			break;
		len += u32(n);
		if (len >= STR_STORAGE_SIZE) {
			buffer[STR_STORAGE_SIZE - 1] = '\0';
			return STR_STORAGE_SIZE;
		}
		const u64 next = array + USER_POINTER_SIZE;
		if (next < array) // the array runs off the top of the address space
			break;
		array = next;
	}
	// The string copy reads (and writes) up to 3 bytes past a NUL; only
	// the bytes counted are the result, the last of them a NUL.
	if (len > 0)
		buffer[len - 1] = '\0';
	else
		buffer[0] = '\0';
	return len;
}

// --- Time values --------------------------------------------------------------------

OVRIX_EVENT_PATH s64 timespec_to_ns(const user_timespec& ts)
{
	constexpr s64 NS_PER_SEC = s64(NSEC_PER_SEC);
	constexpr s64 S64_MAX_VALUE = s64(~0ULL >> 1);
	constexpr s64 S64_MIN_VALUE = -S64_MAX_VALUE - 1;
	s64 ns;
	if (__builtin_mul_overflow(ts.tv_sec, NS_PER_SEC, &ns))
		return ts.tv_sec < 0 ? S64_MIN_VALUE : S64_MAX_VALUE;
	s64 sum;
	if (__builtin_add_overflow(ns, ts.tv_nsec, &sum))
		return ts.tv_nsec < 0 ? S64_MIN_VALUE : S64_MAX_VALUE;
	return sum;
}

OVRIX_EVENT_PATH int timespec_parse(filler_context* ctx, u64 uaddr)
{
	user_timespec ts{};
	s64 ns = 0;
	// Address 0 gives 0 as any unreadable one, without the faulting read.
	if (uaddr && ppm_copy_from_user(&ts, uaddr, sizeof(ts)) == 0)
		ns = timespec_to_ns(ts);
	// Written by index: the parameter is interval, timeout ... by event.
	return push_param(ctx, ctx->curarg, nullptr, as_param(ns));
}

// --- Control groups -------------------------------------------------------------------

// The list's subsystems, in the order the list is built; an index is found
// for each name in the running kernel's build (cgroup_subsys_id) once, at
// load (learn_cgroup_list_ids).
constexpr const char* const g_cgroup_list_subsystems[] = {
	"cpuset", "cpu", "cpuacct", "io", "memory", "devices", "freezer",
	"net_cls", "perf_event", "net_prio", "pids", "rdma", "misc", "dmem",
};
constexpr u32 g_cgroup_list_subsystem_count = sizeof(g_cgroup_list_subsystems) / sizeof(g_cgroup_list_subsystems[0]);

namespace {

constexpr u32 constexpr_strlen(const char* s)
{
	u32 n = 0;
	while (s[n])
		++n;
	return n;
}

// Each name's length, for the entries' arithmetic.
struct cgroup_list_names {
	u32 len[g_cgroup_list_subsystem_count];
};
constexpr cgroup_list_names CGROUP_LIST_NAMES = [] {
	cgroup_list_names n{};
	for (u32 i = 0; i < g_cgroup_list_subsystem_count; ++i)
		n.len[i] = constexpr_strlen(g_cgroup_list_subsystems[i]);
	return n;
}();

struct cgroup_list_ids {
	s32 id[g_cgroup_list_subsystem_count];
};
constexpr cgroup_list_ids CGROUP_LIST_IDS_UNKNOWN = [] {
	cgroup_list_ids ids{};
	for (s32& id : ids.id)
		id = -ENOENT;
	return ids;
}();

// The running kernel's index of each subsystem of the list (-ENOENT: not in
// this build); written at load, before any probe is attached, and only read
// afterwards.
constinit cgroup_list_ids g_cgroup_list_ids = CGROUP_LIST_IDS_UNKNOWN;

// Moves `n` bytes to a `dst` at or after `src` (they may overlap), or
// anywhere apart from it. A list's names and most of its paths are a few
// bytes, for which a loop here is cheaper than a call of the kernel's
// memmove.
constexpr u32 SHORT_COPY_BYTES = 16;
OVRIX_EVENT_PATH __attribute__((always_inline)) inline void move_up(char* dst, const char* src, u32 n)
{
	if (n > SHORT_COPY_BYTES) {
		memmove(dst, src, n);
		return;
	}
	while (n-- > 0)
		dst[n] = src[n];
}

// Where the list being built stands: the room left and the last group
// whose path it holds (at `path`, `path_len` bytes).
struct cgroup_list_cursor {
	char* pos;
	u32 remaining;
	const void* group;
	const char* path;
	u32 path_len;
};

// Appends the entry of subsystem `name` (`name_len` bytes, index
// `subsys_id`): append_cgroup's entry, its path copied from the previous
// entry's when the two subsystems share a group (nothing rendered again).
OVRIX_EVENT_PATH int append_cgroup_entry(const task_struct* task, const char* name, u32 name_len, s32 subsys_id,
					 cgroup_list_cursor* at)
{
	char* const pos = at->pos;
	const u32 room = at->remaining;
	// name, '=', a path, NUL. Checked before anything is rendered, so that
	// no room (an entry that filled the page exactly) writes nothing, not
	// even a NUL at the page's end.
	if (u64(name_len) + 1 + CGROUP_PATH_MIN_LEN + 1 > room)
		return CGROUP_LIST_END;

	// The path is rendered into the whole room, then moved after "name=".
	// (Rendered straight after "name=", a path that ends its entry exactly
	// at the room's end would have no byte spare after its NUL, and the
	// port refuses such a path as possibly cut.)
	const void* const previous_group = at->group;
	s32 r = task_cgroup_subsys_path_unless(task, subsys_id, &at->group, pos, room);
	u32 path_len;
	const char* path;
	if (r == CGROUP_PATH_SAME_GROUP) {
		// The previous entry's group: its path. (Rendered here, a path
		// without a spare byte in the room would end the list; so does
		// the entry's own length below, as the name is not empty.)
		path_len = at->path_len;
		path = at->path;
	} else if (r >= 0) {
		path_len = u32(r);
		path = pos;
	} else if (r == -ENOENT || r == -EINVAL || r == -ENAMETOOLONG) {
		// no state, no group, no such subsystem, or no room
		at->group = previous_group;
		return CGROUP_LIST_END;
	} else {
		// Not rendered: another subsystem of the group renders it anew.
		at->group = nullptr;
		path_len = CGROUP_PATH_UNRENDERED_LEN;
		path = CGROUP_PATH_UNRENDERED;
	}
	const u64 entry_len = u64(name_len) + 1 + path_len + 1;
	if (entry_len > room)
		return CGROUP_LIST_END;
	move_up(pos + name_len + 1, path, path_len);
	move_up(pos, name, name_len);
	pos[name_len] = '=';
	pos[name_len + 1 + path_len] = '\0';
	at->pos = pos + entry_len;
	at->remaining = room - u32(entry_len);
	at->path = pos + name_len + 1;
	at->path_len = path_len;
	return CGROUP_APPENDED;
}

} // namespace

void learn_cgroup_list_ids()
{
	for (u32 i = 0; i < g_cgroup_list_subsystem_count; ++i)
		g_cgroup_list_ids.id[i] = cgroup_subsys_id(g_cgroup_list_subsystems[i]);
}

OVRIX_EVENT_PATH int append_cgroup(const task_struct* task, const char* name, s32 subsys_id, char* pos, u32* remaining)
{
	cgroup_list_cursor at{pos, *remaining, nullptr, nullptr, 0};
	const int r = append_cgroup_entry(task, name, u32(strlen(name)), subsys_id, &at);
	*remaining = at.remaining;
	return r;
}

OVRIX_EVENT_PATH u32 build_cgroup_list(const task_struct* task, char* storage)
{
	storage[0] = '\0';
	cgroup_list_cursor at{storage, STR_STORAGE_SIZE, nullptr, nullptr, 0};
	for (u32 i = 0; i < g_cgroup_list_subsystem_count; ++i) {
		const s32 id = g_cgroup_list_ids.id[i];
		if (id < 0) // this build has no such subsystem: left out
			continue;
		if (append_cgroup_entry(task, g_cgroup_list_subsystems[i], CGROUP_LIST_NAMES.len[i], id, &at) !=
		    CGROUP_APPENDED)
			break;
	}
	return STR_STORAGE_SIZE - at.remaining;
}
