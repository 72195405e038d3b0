// Process start: the exit events of the clone and exec families from the
// system call (f_proc_startupdate), a successful exec from the
// sched_process_exec tracepoint (f_sched_prog_exec) and a new task from
// sched_process_fork (f_sched_prog_fork).
//
// The three share one body, in the order the parameters come: the command
// line, the process block, the control groups, then either the clone tail
// or the exec tail (whose executable facts have a step of their own). What
// tells them apart is which task each step describes and where its values
// come from; each filler says that and calls the steps.
//
// Every variable-size value is built in the ring's scratch page
// (ctx->str_storage) and pushed before the page is used for the next one:
// the command line, the control groups, the environment, the executable's
// path.
#include "fillers/fillers.h"

#include "encoding/filler.h"
#include "fillers/proc_helpers.h"
#include "ovrix/event_ids.h"
#include "encoding/file_conversions.h"
#include "encoding/process_conversions.h"

namespace {

// The two lines of a filler that drops an event whose task has no command
// line to read.
struct drop_messages {
	const char* no_mm;
	const char* no_arg_end;
};

constexpr drop_messages STARTUPDATE_DROP = {
	"ovrix: f_proc_startupdate drop, mm=NULL",
	"ovrix: f_proc_startupdate drop, mm->arg_end=NULL",
};
constexpr drop_messages PROG_EXEC_DROP = {
	"ovrix: 'f_sched_prog_exec' drop, mm=NULL",
	"ovrix: 'f_sched_prog_exec' drop, mm->arg_end=NULL",
};
constexpr drop_messages PROG_FORK_DROP = {
	"ovrix: 'f_sched_prog_fork' drop, mm=NULL",
	"ovrix: 'f_sched_prog_fork' drop, mm->arg_end=NULL",
};

inline bool is_exec_event(u32 event_type) { return event_type == PPME_EXECVE_8_X || event_type == PPME_EXECVEAT_X; }

// --- Command line (exe, args) ------------------------------------------------------

// Pushes the command line gathered in the scratch page, `len` bytes with
// byte len - 1 a NUL (0: the empty command line, page[0] NUL): exe is the
// first string, args the rest, each string with its NUL.
OVRIX_EVENT_PATH int push_command_line(filler_context* ctx, u32 len)
{
	const char* page = ctx->str_storage;
	const u32 exe_len = len ? u32(strnlen(page, len)) : 0;
	const u32 args_off = len ? exe_len + 1 : 0;
	PUSH(ctx, exe, kernel_string(page));
	PUSH(ctx, args, kernel_buffer(page + args_off, len - args_off));
	return FILLER_OK;
}

// Copies `len` bytes of the current task's memory at `start` into the scratch
// page, cut to the page, the last byte forced to NUL: the length kept (0 for
// an empty range or one that cannot be read, page[0] then NUL).
OVRIX_EVENT_PATH u32 copy_user_area(filler_context* ctx, u64 start, u64 len)
{
	char* page = ctx->str_storage;
	if (len > STR_STORAGE_SIZE)
		len = STR_STORAGE_SIZE;
	if (len == 0 || ppm_copy_from_user(page, start, len) != 0) {
		page[0] = '\0';
		return 0;
	}
	page[len - 1] = '\0';
	return u32(len);
}

// The command line from the memory descriptor of `task` (the current task,
// or a fork's child, whose area lies at the same addresses in the parent's
// memory: the bytes are read from the current task's). A task without a
// memory descriptor, or whose argument area was never set up, has none:
// the event is dropped with the filler's line.
OVRIX_EVENT_PATH int push_command_line_from_mm(filler_context* ctx, const task_struct* task,
					       const drop_messages& drop)
{
	ctx->str_storage[0] = '\0';
	if (!task_has_mm(task)) {
		// Rate limited as the engine's lines are: a task without one
		// would otherwise log on every event.
		pr_info_event("%s\n", drop.no_mm);
		return FILLER_INTERNAL_ERROR;
	}
	mm_ranges mm;
	task_mm_ranges(task, &mm);
	if (mm.arg_end == 0) {
		pr_info_event("%s\n", drop.no_arg_end);
		return FILLER_INTERNAL_ERROR;
	}
	// The area's length in 32 bits, as the kernel's int arithmetic on it.
	const u32 len = u32(mm.arg_end - mm.arg_start);
	return push_command_line(ctx, copy_user_area(ctx, mm.arg_start, len));
}

// --- Process block (tid ... comm) -----------------------------------------------

// The ids, limits, faults, memory and name of `task`; the open-files limit is
// `limits_of`'s (a fork's child has no limits of its own to read yet: its
// parent's are the ones it inherits).
OVRIX_EVENT_PATH int push_process_block(filler_context* ctx, const task_struct* task, const task_struct* limits_of)
{
	mm_counters counters;
	task_mm_counters(task, &counters);
	// Sizes saturate at 0xffffffff KiB instead of wrapping to small ones.
	const mm_kib mm = mm_counters_to_kib(counters);
	char comm[TASK_COMM_LEN];
	task_comm(task, comm, sizeof(comm));

	PUSH(ctx, tid, task_pid_nr(task));
	PUSH(ctx, pid, task_tgid_nr(task));
	PUSH(ctx, ptid, task_real_parent_pid(task));
	PUSH(ctx, cwd, empty_value());
	PUSH(ctx, fdlimit, task_rlimit_cur(limits_of, RLIMIT_NOFILE_));
	PUSH(ctx, pgft_maj, task_maj_flt(task));
	PUSH(ctx, pgft_min, task_min_flt(task));
	PUSH(ctx, vm_size, mm.vm_size);
	PUSH(ctx, vm_rss, mm.vm_rss);
	PUSH(ctx, vm_swap, mm.vm_swap);
	PUSH(ctx, comm, kernel_string(comm));
	return FILLER_OK;
}

// --- Control groups ---------------------------------------------------------------

// The control-group list of `task`: a subsystem this kernel build lacks is
// left out, and the entries after it follow (not the list's end).
OVRIX_EVENT_PATH int push_cgroups(filler_context* ctx, const task_struct* task)
{
	const u32 len = build_cgroup_list(task, ctx->str_storage);
	PUSH(ctx, cgroups, kernel_buffer(ctx->str_storage, len));
	return FILLER_OK;
}

// --- Clone tail (flags ... pidns_init_start_ts) -----------------------------------

// The clone family's last six: `flags` already in the schema's vocabulary,
// the effective ids, the ids in the task's own pid namespace and the start
// of that namespace's init.
OVRIX_EVENT_PATH int push_clone_tail(filler_context* ctx, u32 flags, const task_creds& creds,
				     const task_pid_facts& ids, u64 pidns_init_start_ts)
{
	PUSH(ctx, flags, flags);
	PUSH(ctx, uid, creds.euid);
	PUSH(ctx, gid, creds.egid);
	PUSH(ctx, vtid, ids.vtid);
	PUSH(ctx, vpid, ids.vpid);
	PUSH(ctx, pidns_init_start_ts, pidns_init_start_ts);
	return FILLER_OK;
}

// The kernel's clone flags of the call: clone's first argument, the flags
// word of clone3's record, none for fork and vfork.
OVRIX_EVENT_PATH u64 syscall_clone_flags(const filler_context* ctx)
{
	switch (ctx->event_type) {
	case PPME_CLONE_4_X:
		return arg_u64(ctx, 0);
	case PPME_CLONE3_X: {
		// Only the record's first field, flags: a copy of the whole
		// version-2 record (88 bytes) fails for a valid smaller one
		// (64 bytes, version 0) that ends at a page's end, and the call's
		// flags would read as none.
		u64 flags = 0;
		if (read_user(&flags, arg_uaddr(ctx, 0)) != FILLER_OK)
			return 0;
		return flags;
	}
	default:
		return 0;
	}
}

// --- Executable facts -------------------------------------------------------------

// What the exec events tell of the task's executable file.
struct exe_facts {
	u32 flags;          // execve_flags
	u64 ino;
	u64 ctime_ns;
	u64 mtime_ns;
	const char* path;   // in the scratch page; null: no path
};

constexpr u64 NS_PER_SEC = 1000000000ULL;

// Reads the facts of the executable file of `task` and renders its path into
// the scratch page (so after the environment has been pushed). Without an
// executable file everything is 0 and there is no path; a file without an
// inode has its path only.
OVRIX_EVENT_PATH exe_facts read_exe_facts(filler_context* ctx, const task_struct* task)
{
	exe_facts exe{};
	file* f = task_get_exe_file(task);
	if (!f)
		return exe;
	file_facts facts;
	file_read_facts(f, &facts);
	if (facts.has_inode) {
		exe.flags = exe_flags_to_schema(file_writable_by_current(f), facts.from_memfd, facts.overlay_layer);
		exe.ino = facts.ino;
		exe.mtime_ns = u64(facts.mtime_sec) * NS_PER_SEC + facts.mtime_nsec;
		// Bit 31 of the status-change nanoseconds is no part of the
		// time (newer kernels keep a flag there).
		exe.ctime_ns = u64(facts.ctime_sec) * NS_PER_SEC + (facts.ctime_nsec & 0x7fffffffU);
	}
	// A path that d_path cannot render (longer than the page) is written
	// as absent, as for no file: an error is no path.
	const s32 off = file_d_path(f, ctx->str_storage, STR_STORAGE_SIZE);
	if (off >= 0)
		exe.path = ctx->str_storage + off;
	fput(f);
	return exe;
}

// --- Exec tail (env ... gid, without filename) -------------------------------------

// The exec family's parameters after the control groups, of the current
// task: the environment (`env_len` bytes gathered in the scratch page), the
// terminal, process group, login uid, the executable and the capabilities.
OVRIX_EVENT_PATH int push_exec_tail(filler_context* ctx, u32 env_len)
{
	const task_struct* task = get_current();
	task_creds creds;
	task_read_creds(task, false, &creds);
	task_pid_facts ids;
	task_read_pid_facts(task, &ids);

	PUSH(ctx, env, kernel_buffer(ctx->str_storage, env_len));
	PUSH(ctx, tty, dev_to_schema(task_tty_devnum(task)));
	PUSH(ctx, vpgid, ids.vpgid);
	PUSH(ctx, loginuid, creds.loginuid);
	const exe_facts exe = read_exe_facts(ctx, task);
	PUSH(ctx, flags, exe.flags);
	PUSH(ctx, cap_inheritable, capabilities_to_schema(creds.cap_inheritable));
	PUSH(ctx, cap_permitted, capabilities_to_schema(creds.cap_permitted));
	PUSH(ctx, cap_effective, capabilities_to_schema(creds.cap_effective));
	PUSH(ctx, exe_ino, exe.ino);
	PUSH(ctx, exe_ino_ctime, exe.ctime_ns);
	PUSH(ctx, exe_ino_mtime, exe.mtime_ns);
	PUSH(ctx, uid, creds.euid);
	PUSH(ctx, trusted_exepath, kernel_string(exe.path));
	PUSH(ctx, pgid, ids.pgid);
	PUSH(ctx, gid, creds.egid);
	return FILLER_OK;
}

// One step of a filler: a nonzero result ends it.
#define STEP(call)                            \
	do {                                  \
		const int step_result_ = (call); \
		if (step_result_ != FILLER_OK)  \
			return step_result_;    \
	} while (0)

} // namespace

OVRIX_EVENT_PATH int f_proc_startupdate(filler_context* ctx)
{
	const s64 ret = ret_s64(ctx);
	const bool exec = is_exec_event(ctx->event_type);
	// A successful exec is written by f_sched_prog_exec, from the new image.
	if (exec && ret == 0)
		return FILLER_SKIP;
	PUSH(ctx, res, ret);

	const task_struct* task = get_current();
	if (ret >= 0) {
		STEP(push_command_line_from_mm(ctx, task, STARTUPDATE_DROP));
	} else if (exec) {
		const u64 argv = arg_uaddr(ctx, ctx->event_type == PPME_EXECVE_8_X ? 1 : 2);
		STEP(push_command_line(ctx, accumulate_argv_or_env(argv, ctx->str_storage)));
	} else {
		ctx->str_storage[0] = '\0';
		STEP(push_command_line(ctx, 0));
	}
	STEP(push_process_block(ctx, task, task));
	STEP(push_cgroups(ctx, task));

	if (!exec) {
		task_creds creds;
		task_read_creds(task, false, &creds);
		task_pid_facts ids;
		task_read_pid_facts(task, &ids);
		u32 flags = clone_flags_to_schema(syscall_clone_flags(ctx));
		if (!ids.in_init_pid_ns || ids.children_in_other_ns)
			flags |= CLONE_CHILD_IN_PIDNS;
		// The namespace's init start only in the child.
		const u64 init_start = ret == 0 ? task_pidns_reaper_start_time(task) : 0;
		return push_clone_tail(ctx, flags, creds, ids, init_start);
	}

	const u64 envp = arg_uaddr(ctx, ctx->event_type == PPME_EXECVE_8_X ? 2 : 3);
	STEP(push_exec_tail(ctx, accumulate_argv_or_env(envp, ctx->str_storage)));
	if (ctx->event_type == PPME_EXECVE_8_X)
		PUSH(ctx, filename, user_string(arg_uaddr(ctx, 0)));
	return FILLER_OK;
}

OVRIX_EVENT_PATH int f_sched_prog_exec(filler_context* ctx)
{
	const task_struct* task = get_current();
	PUSH(ctx, res, 0);
	STEP(push_command_line_from_mm(ctx, task, PROG_EXEC_DROP));
	STEP(push_process_block(ctx, task, task));
	STEP(push_cgroups(ctx, task));

	mm_ranges mm;
	task_mm_ranges(task, &mm);
	STEP(push_exec_tail(ctx, copy_user_area(ctx, mm.env_start, mm.env_end - mm.env_start)));
	PUSH(ctx, filename, kernel_string(bprm_filename(ctx->bprm)));
	return FILLER_OK;
}

OVRIX_EVENT_PATH int f_sched_prog_fork(filler_context* ctx)
{
	const task_struct* child = ctx->child;
	const task_struct* parent = get_current();
	if (!child)
		return FILLER_BUFFER_FULL;
	// The child's uid from its objective credentials, its gid from its
	// subjective ones (a new task's two are one record).
	task_creds objective, subjective;
	task_read_creds(child, true, &objective);
	task_read_creds(child, false, &subjective);
	task_creds creds = objective;
	creds.egid = subjective.egid;
	// The child's ids in its own active namespace, not the parent's.
	task_pid_facts ids;
	task_read_pid_facts(child, &ids);

	PUSH(ctx, res, 0);
	STEP(push_command_line_from_mm(ctx, child, PROG_FORK_DROP));
	STEP(push_process_block(ctx, child, parent));
	// The child's control groups, which the fork has already set: under
	// CLONE_INTO_CGROUP they are not its parent's.
	STEP(push_cgroups(ctx, child));

	const u64 files = task_files_id(child);
	const u32 flags = fork_child_clone_flags(task_pid_nr(child) != task_tgid_nr(child),
						 files != 0 && files == task_files_id(parent), !ids.in_init_pid_ns);
	return push_clone_tail(ctx, flags, creds, ids, task_pidns_reaper_start_time(child));
}
