// The routines the process-start fillers share with each other and with the
// wait and sleep fillers: a user string array gathered into the scratch
// page, a time value read from user memory, and the control-group list.
//
// The controlling terminal needs no routine of its own: the port gives its
// device number (task_tty_devnum, kernel form) and dev_to_schema
// (encoding/file_conversions.h) gives the user encoding the tty parameter
// carries.
#pragma once

#include "encoding/filler_context.h"

// --- User string arrays (argv, envp) -------------------------------------------

// The most pointers read from one array: as many strings as the page can
// hold, since every string takes at least its NUL, so the bound never cuts
// what would fit. The walk also ends at the first unreadable string and
// when the page is full, which alone keep it within this bound; the bound
// makes the cost (two user reads a pointer) fixed on its own terms,
// whatever the array holds.
constexpr u32 ARGV_MAX_POINTERS = STR_STORAGE_SIZE;

// Gathers the strings of the null-terminated array of 8-byte user pointers
// at user address `array` into `buffer` (STR_STORAGE_SIZE bytes), one after
// another, each with its NUL; returns the bytes gathered, NULs included.
//
// The walk stops at a null pointer, at the first pointer or string that
// cannot be read (what was gathered before stays), after ARGV_MAX_POINTERS
// pointers, and when the page is full: a string cut by the end of the page
// ends the walk with the page's last byte a NUL, and the result is
// STR_STORAGE_SIZE. Nothing is written past the page. A result of 0 leaves
// buffer[0] NUL (array 0 included); any other leaves buffer[result - 1] NUL.
[[nodiscard]] u32 accumulate_argv_or_env(u64 array, char* buffer);

// --- Time values -----------------------------------------------------------------

// A struct timespec as a 64-bit task passes it.
struct user_timespec {
	s64 tv_sec;
	s64 tv_nsec;
};
static_assert(sizeof(user_timespec) == 16);

// A timespec's value in nanoseconds, tv_sec * 10^9 + tv_nsec; a value
// beyond 64 signed bits stays at the nearest end (as the kernel's own
// conversion keeps KTIME_MAX) instead of wrapping to a time of the other
// sign.
[[nodiscard]] s64 timespec_to_ns(const user_timespec& ts);

// Reads the struct timespec at user address `uaddr` and writes its value in
// nanoseconds as the next parameter (a relative time: PARAM_RELTIME); a
// value that cannot be read (address 0 included) is written as 0. Returns
// the writer's result.
//
// Address 0 gives 0 like any unreadable address: ppoll's null timeout
// (wait without end) is for its filler to tell apart before it calls this.
[[nodiscard]] int timespec_parse(filler_context* ctx, u64 uaddr);

// --- Control groups ----------------------------------------------------------------

// append_cgroup's results.
enum cgroup_append_result : int {
	CGROUP_APPENDED = 0, // the entry was written; the list may go on
	CGROUP_LIST_END = 1, // the list ends here: no entry was added
};

// Appends the entry of subsystem `name` (index `subsys_id` in this kernel
// build, from cgroup_subsys_id) for the current task at `pos`: the name, an
// equals sign, the task's control group path from the root of its
// hierarchy, and a NUL; "NA" as the path when the kernel cannot render it.
// `*remaining` is the room left at `pos`; it is reduced by the entry's size.
//
// Returns CGROUP_LIST_END, writing nothing past `pos` + `*remaining` and
// leaving `*remaining` as it was, when the entry with its separators does
// not fit (a room of 0 included: an entry that filled the page exactly
// ends the list at the next call, which writes nothing), when the task has
// no state in the subsystem, or when its state has no control group. (The
// room itself may then hold what was rendered there; it is not part of the
// list.)
[[nodiscard]] int append_cgroup(const task_struct* task, const char* name, s32 subsys_id, char* pos, u32* remaining);

// The subsystems of the control-group list, in list order.
extern const char* const g_cgroup_list_subsystems[];
extern const u32 g_cgroup_list_subsystem_count;

// Learns this kernel build's index of every subsystem of the list
// (cgroup_subsys_id), which build_cgroup_list uses from then on. Called by
// the load, before any probe can run; the indexes do not change while the
// kernel runs.
void learn_cgroup_list_ids();

// The control-group list of `task`, built in `storage`
// (STR_STORAGE_SIZE bytes): the entries of the subsystems of
// g_cgroup_list_subsystems that this kernel build had at the last
// learn_cgroup_list_ids, in that order, up to
// the first that append_cgroup ends the list at. Returns the list's size
// in bytes (0: storage[0] is NUL).
[[nodiscard]] u32 build_cgroup_list(const task_struct* task, char* storage);
