// Exit fillers of the calls that signal, change credentials, process groups
// and namespaces, trace other processes and talk to kernel subsystems:
// kill, tkill, tgkill, the set and get id calls, setpgid, setns, unshare,
// seccomp, capset, bpf, the pidfd calls, the module calls, the io_uring
// calls, ptrace, prctl, keyctl and quotactl.
#include "fillers/fillers.h"

#include "encoding/filler.h"
#include "encoding/process_conversions.h"
#include "encoding/sec_conversions.h"

namespace {

// An id argument (uid_t, gid_t, pid_t as 32 bits): its low 32 bits.
[[nodiscard]] inline u32 arg_id(const filler_context* ctx, int i)
{
	return arg_u32(ctx, i);
}

// A pid argument: an int, sign-extended (-1 and negative groups stay so).
[[nodiscard]] inline s64 arg_pid(const filler_context* ctx, int i)
{
	return s64(s32(ctx->args[i]));
}

// An id that could not be learned: the kernel's invalid id, (uid_t)-1.
constexpr u32 NO_ID = 0xffffffffU;

// The three ids getresuid and getresgid stored at their arguments.
struct res_ids {
	u32 real;
	u32 effective;
	u32 saved;
};

// A failed call stored nothing, so there is nothing to read: three NO_ID.
// After a success each id must be readable where the call stored it.
OVRIX_EVENT_PATH int read_res_ids(const filler_context* ctx, res_ids* ids)
{
	*ids = {NO_ID, NO_ID, NO_ID};
	if (ret_s64(ctx) < 0)
		return FILLER_OK;
	int r = read_user(&ids->real, arg_uaddr(ctx, 0));
	if (r == FILLER_OK)
		r = read_user(&ids->effective, arg_uaddr(ctx, 1));
	if (r == FILLER_OK)
		r = read_user(&ids->saved, arg_uaddr(ctx, 2));
	return r;
}

// The kernel's io_uring_params as io_uring_setup reads and writes it back:
// the six u32 the event carries, then what it does not (the ring offsets).
struct io_uring_params_record {
	u32 sq_entries;
	u32 cq_entries;
	u32 flags;
	u32 sq_thread_cpu;
	u32 sq_thread_idle;
	u32 features;
	u32 rest[24];
};
static_assert(sizeof(io_uring_params_record) == 120);

// The record at args[1], all zero when it cannot be read whole.
OVRIX_EVENT_PATH io_uring_params_record read_io_uring_params(const filler_context* ctx)
{
	io_uring_params_record params;
	memset(&params, 0, sizeof(params));
	if (read_user(&params, arg_uaddr(ctx, 1)) != FILLER_OK)
		memset(&params, 0, sizeof(params));
	return params;
}

// The start of io_uring_getevents_arg, what IORING_ENTER_EXT_ARG passes
// instead of a signal set: the set's address comes first.
struct io_uring_getevents_arg_head {
	u64 sigmask;
};

// The signal set io_uring_enter waits with, as a 32-bit set (signals 1 to
// 32): read from the set the call was given, directly or through its
// extended argument; 0 when none was given or it cannot be read.
OVRIX_EVENT_PATH u32 read_io_uring_sigset(const filler_context* ctx)
{
	u64 set_address = arg_uaddr(ctx, 4);
	if (arg_u32(ctx, 3) & KERNEL_IORING_ENTER_EXT_ARG) {
		io_uring_getevents_arg_head head;
		if (set_address == 0 || read_user(&head, set_address) != FILLER_OK)
			return 0;
		set_address = head.sigmask;
	}
	u32 set = 0;
	if (set_address == 0 || read_user(&set, set_address) != FILLER_OK)
		return 0;
	return set;
}

// prctl options whose second argument the event reads otherwise.
constexpr u32 PR_SET_NAME = 15;
constexpr u32 PR_GET_NAME = 16;
constexpr u32 PR_GET_CHILD_SUBREAPER = 37;

// keyctl's argument `i` (1 to 4) as `kind` says.
[[nodiscard]] OVRIX_EVENT_PATH param_value keyctl_arg(const filler_context* ctx, keyctl_arg_kind kind, int i)
{
	constexpr u8 NUMBER = 0;
	constexpr u8 STRING = 1;
	switch (kind) {
	case keyctl_arg_kind::number:
		return variant(NUMBER, as_param(arg_s64(ctx, i)));
	case keyctl_arg_kind::string:
		return variant(STRING, user_string(arg_uaddr(ctx, i)));
	case keyctl_arg_kind::zero:
	default:
		return variant(NUMBER, as_param(s64(0)));
	}
}

// --- quotactl ---------------------------------------------------------------------

// The kernel's if_dqblk, what Q_GETQUOTA fills and Q_SETQUOTA reads.
struct if_dqblk_record {
	u64 bhardlimit;
	u64 bsoftlimit;
	u64 curspace;
	u64 ihardlimit;
	u64 isoftlimit;
	u64 curinodes;
	u64 btime; // seconds
	u64 itime; // seconds
	u32 valid;
	u32 pad;
};
static_assert(sizeof(if_dqblk_record) == 72);

// The kernel's if_dqinfo, what Q_GETINFO fills and Q_SETINFO reads.
struct if_dqinfo_record {
	u64 bgrace; // seconds
	u64 igrace; // seconds
	u32 flags;
	u32 valid;
};
static_assert(sizeof(if_dqinfo_record) == 24);

constexpr u32 QIF_BLIMITS = 0x1;
constexpr u32 QIF_SPACE = 0x2;
constexpr u32 QIF_ILIMITS = 0x4;
constexpr u32 QIF_BTIME = 0x10;
constexpr u32 QIF_ITIME = 0x20;
constexpr u32 IIF_BGRACE = 0x1;
constexpr u32 IIF_IGRACE = 0x2;
constexpr u32 IIF_FLAGS = 0x4;

// What the event carries of the quota records, all 0 (the format not
// used) for commands without them.
struct quota_values {
	u64 bhardlimit;
	u64 bsoftlimit;
	u64 curspace;
	u64 ihardlimit;
	u64 isoftlimit;
	u64 btime_ns;
	u64 itime_ns;
	u64 bgrace_ns;
	u64 igrace_ns;
	u8 dqi_flags;
	u8 fmt_out;
};

[[nodiscard]] constexpr u64 if_valid(u32 valid, u32 bit, u64 value)
{
	return (valid & bit) ? value : 0;
}

// The records the command passes at addr (args[3]). A failed call may have
// left them unwritten, so they are read only after a success; then a
// record that cannot be read drops the event.
OVRIX_EVENT_PATH int read_quota_values(const filler_context* ctx, u16 cmd, quota_values* q)
{
	*q = quota_values{};
	q->fmt_out = QFMT_NOT_USED_SCHEMA;
	if (ret_s64(ctx) < 0)
		return FILLER_OK;
	const u64 addr = arg_uaddr(ctx, 3);
	if (cmd == Q_GETQUOTA_SCHEMA || cmd == Q_SETQUOTA_SCHEMA) {
		if_dqblk_record dq;
		if (read_user(&dq, addr) != FILLER_OK)
			return FILLER_USER_FAULT;
		q->bhardlimit = if_valid(dq.valid, QIF_BLIMITS, dq.bhardlimit);
		q->bsoftlimit = if_valid(dq.valid, QIF_BLIMITS, dq.bsoftlimit);
		q->curspace = if_valid(dq.valid, QIF_SPACE, dq.curspace);
		q->ihardlimit = if_valid(dq.valid, QIF_ILIMITS, dq.ihardlimit);
		q->isoftlimit = if_valid(dq.valid, QIF_ILIMITS, dq.isoftlimit);
		// The record keeps seconds; the parameters are nanosecond times.
		q->btime_ns = quota_seconds_to_ns(if_valid(dq.valid, QIF_BTIME, dq.btime));
		q->itime_ns = quota_seconds_to_ns(if_valid(dq.valid, QIF_ITIME, dq.itime));
	} else if (cmd == Q_GETINFO_SCHEMA || cmd == Q_SETINFO_SCHEMA) {
		if_dqinfo_record info;
		if (read_user(&info, addr) != FILLER_OK)
			return FILLER_USER_FAULT;
		// Grace periods in seconds; the parameters are nanosecond times.
		q->bgrace_ns = quota_seconds_to_ns(if_valid(info.valid, IIF_BGRACE, info.bgrace));
		q->igrace_ns = quota_seconds_to_ns(if_valid(info.valid, IIF_IGRACE, info.igrace));
		q->dqi_flags = u8(if_valid(info.valid, IIF_FLAGS, info.flags));
	} else if (cmd == Q_GETFMT_SCHEMA) {
		u32 format_id;
		if (read_user(&format_id, addr) != FILLER_OK)
			return FILLER_USER_FAULT;
		q->fmt_out = quota_fmt_to_schema(format_id);
	}
	return FILLER_OK;
}

} // namespace

// kill and tkill: the result, the target and the signal.
OVRIX_EVENT_PATH int f_sys_kill_x(filler_context* ctx)
{
	PUSH(ctx, res, ret_s64(ctx));
	PUSH(ctx, pid, arg_pid(ctx, 0));
	PUSH(ctx, sig, signal_to_schema(arg_u64(ctx, 1)));
	return FILLER_OK;
}

OVRIX_EVENT_PATH int f_sys_tkill_x(filler_context* ctx)
{
	PUSH(ctx, res, ret_s64(ctx));
	PUSH(ctx, tid, arg_pid(ctx, 0));
	PUSH(ctx, sig, signal_to_schema(arg_u64(ctx, 1)));
	return FILLER_OK;
}

OVRIX_EVENT_PATH int f_sys_tgkill_x(filler_context* ctx)
{
	PUSH(ctx, res, ret_s64(ctx));
	PUSH(ctx, pid, arg_pid(ctx, 0));
	PUSH(ctx, tid, arg_pid(ctx, 1));
	PUSH(ctx, sig, signal_to_schema(arg_u64(ctx, 2)));
	return FILLER_OK;
}

OVRIX_EVENT_PATH int f_sys_setuid_x(filler_context* ctx)
{
	PUSH(ctx, res, ret_s64(ctx));
	PUSH(ctx, uid, arg_id(ctx, 0));
	return FILLER_OK;
}

OVRIX_EVENT_PATH int f_sys_setgid_x(filler_context* ctx)
{
	PUSH(ctx, res, ret_s64(ctx));
	PUSH(ctx, gid, arg_id(ctx, 0));
	return FILLER_OK;
}

OVRIX_EVENT_PATH int f_sys_setresuid_x(filler_context* ctx)
{
	PUSH(ctx, res, ret_s64(ctx));
	PUSH(ctx, ruid, arg_id(ctx, 0));
	PUSH(ctx, euid, arg_id(ctx, 1));
	PUSH(ctx, suid, arg_id(ctx, 2));
	return FILLER_OK;
}

OVRIX_EVENT_PATH int f_sys_setresgid_x(filler_context* ctx)
{
	PUSH(ctx, res, ret_s64(ctx));
	PUSH(ctx, rgid, arg_id(ctx, 0));
	PUSH(ctx, egid, arg_id(ctx, 1));
	PUSH(ctx, sgid, arg_id(ctx, 2));
	return FILLER_OK;
}

// getresuid and getresgid: the ids the call stored (the two rows name them
// differently, so they are pushed by position).
OVRIX_EVENT_PATH int f_sys_getresuid_and_gid_x(filler_context* ctx)
{
	res_ids ids;
	const int r = read_res_ids(ctx, &ids);
	if (r != FILLER_OK)
		return r;
	PUSH(ctx, res, ret_s64(ctx));
	const u32 values[] = {ids.real, ids.effective, ids.saved};
	for (u32 id : values) {
		const int pushed = push_param(ctx, ctx->curarg, nullptr, as_param(id));
		if (pushed != FILLER_OK)
			return pushed;
	}
	return FILLER_OK;
}

OVRIX_EVENT_PATH int f_sys_setpgid_x(filler_context* ctx)
{
	PUSH(ctx, res, ret_s64(ctx));
	PUSH(ctx, pid, arg_pid(ctx, 0));
	PUSH(ctx, pgid, arg_pid(ctx, 1));
	return FILLER_OK;
}

OVRIX_EVENT_PATH int f_sys_setns_x(filler_context* ctx)
{
	PUSH(ctx, res, ret_s64(ctx));
	PUSH(ctx, fd, arg_fd(ctx, 0));
	PUSH(ctx, nstype, clone_flags_to_schema(arg_u64(ctx, 1)));
	return FILLER_OK;
}

OVRIX_EVENT_PATH int f_sys_unshare_x(filler_context* ctx)
{
	PUSH(ctx, res, ret_s64(ctx));
	PUSH(ctx, flags, clone_flags_to_schema(arg_u64(ctx, 0)));
	return FILLER_OK;
}

OVRIX_EVENT_PATH int f_sys_seccomp_x(filler_context* ctx)
{
	PUSH(ctx, res, ret_s64(ctx));
	PUSH(ctx, op, u64(arg_u32(ctx, 0)));
	PUSH(ctx, flags, arg_u64(ctx, 1));
	return FILLER_OK;
}

// capset: the caller's capability sets as the call left them.
OVRIX_EVENT_PATH int f_sys_capset_x(filler_context* ctx)
{
	task_creds creds;
	task_read_creds(get_current(), false, &creds);
	PUSH(ctx, res, ret_s64(ctx));
	PUSH(ctx, cap_inheritable, capabilities_to_schema(creds.cap_inheritable));
	PUSH(ctx, cap_permitted, capabilities_to_schema(creds.cap_permitted));
	PUSH(ctx, cap_effective, capabilities_to_schema(creds.cap_effective));
	return FILLER_OK;
}

// bpf: the descriptor made (or the error) and the command, whose numbers
// the vocabulary keeps.
OVRIX_EVENT_PATH int f_sys_bpf_x(filler_context* ctx)
{
	PUSH(ctx, fd, ret_s64(ctx));
	PUSH(ctx, cmd, s32(arg_u64(ctx, 0)));
	return FILLER_OK;
}

OVRIX_EVENT_PATH int f_sys_pidfd_getfd_x(filler_context* ctx)
{
	PUSH(ctx, fd, ret_s64(ctx));
	PUSH(ctx, pid_fd, arg_fd(ctx, 0));
	PUSH(ctx, target_fd, arg_fd(ctx, 1));
	PUSH(ctx, flags, arg_u32(ctx, 2));
	return FILLER_OK;
}

OVRIX_EVENT_PATH int f_sys_pidfd_open_x(filler_context* ctx)
{
	PUSH(ctx, fd, ret_s64(ctx));
	PUSH(ctx, pid, arg_pid(ctx, 0));
	PUSH(ctx, flags, pidfd_open_flags_to_schema(arg_u64(ctx, 1)));
	return FILLER_OK;
}

// init_module: the image (cut to the room, no snap length), its length and
// the module's arguments.
OVRIX_EVENT_PATH int f_sys_init_module_x(filler_context* ctx)
{
	PUSH(ctx, res, ret_s64(ctx));
	PUSH(ctx, img, user_buffer(arg_uaddr(ctx, 0), arg_u32(ctx, 1)));
	PUSH(ctx, length, arg_u64(ctx, 1));
	PUSH(ctx, uargs, user_string(arg_uaddr(ctx, 2)));
	return FILLER_OK;
}

OVRIX_EVENT_PATH int f_sys_finit_module_x(filler_context* ctx)
{
	PUSH(ctx, res, ret_s64(ctx));
	PUSH(ctx, fd, arg_fd(ctx, 0));
	PUSH(ctx, uargs, user_string(arg_uaddr(ctx, 1)));
	PUSH(ctx, flags, finit_module_flags_to_schema(arg_u64(ctx, 2)));
	return FILLER_OK;
}

OVRIX_EVENT_PATH int f_sys_delete_module_x(filler_context* ctx)
{
	PUSH(ctx, res, ret_s64(ctx));
	PUSH(ctx, name, user_string(arg_uaddr(ctx, 0)));
	PUSH(ctx, flags, delete_module_flags_to_schema(arg_u64(ctx, 1)));
	return FILLER_OK;
}

// io_uring_setup: the sizes asked for and those the kernel wrote back.
OVRIX_EVENT_PATH int f_sys_io_uring_setup_x(filler_context* ctx)
{
	const io_uring_params_record params = read_io_uring_params(ctx);
	PUSH(ctx, res, ret_s64(ctx));
	PUSH(ctx, entries, arg_u32(ctx, 0));
	PUSH(ctx, sq_entries, params.sq_entries);
	PUSH(ctx, cq_entries, params.cq_entries);
	PUSH(ctx, flags, io_uring_setup_flags_to_schema(params.flags));
	PUSH(ctx, sq_thread_cpu, params.sq_thread_cpu);
	PUSH(ctx, sq_thread_idle, params.sq_thread_idle);
	PUSH(ctx, features, io_uring_features_to_schema(params.features));
	return FILLER_OK;
}

OVRIX_EVENT_PATH int f_sys_io_uring_enter_x(filler_context* ctx)
{
	// sig is a signal set: the set the call waited with, not its address.
	const u32 sig = read_io_uring_sigset(ctx);
	PUSH(ctx, res, ret_s64(ctx));
	PUSH(ctx, fd, arg_fd(ctx, 0));
	PUSH(ctx, to_submit, arg_u32(ctx, 1));
	PUSH(ctx, min_complete, arg_u32(ctx, 2));
	PUSH(ctx, flags, io_uring_enter_flags_to_schema(arg_u64(ctx, 3)));
	PUSH(ctx, sig, sig);
	return FILLER_OK;
}

OVRIX_EVENT_PATH int f_sys_io_uring_register_x(filler_context* ctx)
{
	PUSH(ctx, res, ret_s64(ctx));
	PUSH(ctx, fd, arg_fd(ctx, 0));
	PUSH(ctx, opcode, arg_u32(ctx, 1));
	PUSH(ctx, arg, arg_u64(ctx, 2));
	PUSH(ctx, nr_args, arg_u32(ctx, 3));
	return FILLER_OK;
}

// ptrace: addr and data as plain words, data as the peeked word or the
// signal to deliver when the request says so; both 0 after a failure.
OVRIX_EVENT_PATH int f_sys_ptrace_x(filler_context* ctx)
{
	constexpr u8 WORD = 0;
	constexpr u8 SIGNAL = 1;
	const s64 res = ret_s64(ctx);
	const u16 request = ptrace_request_to_schema(arg_u64(ctx, 0));
	u64 addr = 0;
	param_value data = variant(WORD, as_param(u64(0)));
	if (res >= 0) {
		addr = arg_u64(ctx, 2);
		switch (ptrace_data_kind_of(request)) {
		case ptrace_data_kind::peeked_word: {
			// The kernel stored the word it read at the data address.
			u64 word;
			if (read_user(&word, arg_uaddr(ctx, 3)) != FILLER_OK)
				return FILLER_USER_FAULT;
			data = variant(WORD, as_param(word));
			break;
		}
		case ptrace_data_kind::signal:
			data = variant(SIGNAL, as_param(signal_to_schema(arg_u64(ctx, 3))));
			break;
		case ptrace_data_kind::word:
			data = variant(WORD, as_param(arg_u64(ctx, 3)));
			break;
		}
	}
	PUSH(ctx, res, res);
	PUSH(ctx, addr, variant(WORD, as_param(addr)));
	PUSH(ctx, data, data);
	PUSH(ctx, request, request);
	PUSH(ctx, pid, arg_pid(ctx, 1));
	return FILLER_OK;
}

// prctl: the option, and its second argument as a name, the subreaper
// answer the kernel stored, or a number.
OVRIX_EVENT_PATH int f_sys_prctl_x(filler_context* ctx)
{
	const u32 option = arg_u32(ctx, 0);
	param_value arg2_str = empty_value();
	s64 arg2_int = 0;
	if (option == PR_SET_NAME || option == PR_GET_NAME) {
		arg2_str = user_string(arg_uaddr(ctx, 1));
	} else if (option == PR_GET_CHILD_SUBREAPER) {
		s32 answer;
		arg2_int = read_user(&answer, arg_uaddr(ctx, 1)) == FILLER_OK ? s64(answer) : 0;
	} else {
		arg2_int = arg_s64(ctx, 1);
	}
	PUSH(ctx, res, ret_s64(ctx));
	PUSH(ctx, option, option);
	PUSH(ctx, arg2_str, arg2_str);
	PUSH(ctx, arg2_int, arg2_int);
	return FILLER_OK;
}

OVRIX_EVENT_PATH int f_sys_keyctl_x(filler_context* ctx)
{
	const u32 operation = arg_u32(ctx, 0);
	const keyctl_arg_kinds kinds = keyctl_arg_kinds_of(operation);
	PUSH(ctx, res, ret_s64(ctx));
	PUSH(ctx, operation, operation);
	PUSH(ctx, arg2, keyctl_arg(ctx, kinds.arg[0], 1));
	PUSH(ctx, arg3, keyctl_arg(ctx, kinds.arg[1], 2));
	PUSH(ctx, arg4, keyctl_arg(ctx, kinds.arg[2], 3));
	PUSH(ctx, arg5, keyctl_arg(ctx, kinds.arg[3], 4));
	return FILLER_OK;
}

OVRIX_EVENT_PATH int f_sys_quotactl_x(filler_context* ctx)
{
	const u64 cmd_arg = arg_u64(ctx, 0);
	const u16 cmd = quotactl_cmd_to_schema(cmd_arg);
	quota_values q;
	const int r = read_quota_values(ctx, cmd, &q);
	if (r != FILLER_OK)
		return r;
	const bool has_id = cmd == Q_GETQUOTA_SCHEMA || cmd == Q_SETQUOTA_SCHEMA || cmd == Q_XGETQUOTA_SCHEMA ||
			    cmd == Q_XSETQLIM_SCHEMA;
	PUSH(ctx, res, ret_s64(ctx));
	PUSH(ctx, special, user_string(arg_uaddr(ctx, 1)));
	PUSH(ctx, quotafilepath, cmd == Q_QUOTAON_SCHEMA ? user_string(arg_uaddr(ctx, 3)) : kernel_string(""));
	PUSH(ctx, dqb_bhardlimit, q.bhardlimit);
	PUSH(ctx, dqb_bsoftlimit, q.bsoftlimit);
	PUSH(ctx, dqb_curspace, q.curspace);
	PUSH(ctx, dqb_ihardlimit, q.ihardlimit);
	PUSH(ctx, dqb_isoftlimit, q.isoftlimit);
	PUSH(ctx, dqb_btime, q.btime_ns);
	PUSH(ctx, dqb_itime, q.itime_ns);
	PUSH(ctx, dqi_bgrace, q.bgrace_ns);
	PUSH(ctx, dqi_igrace, q.igrace_ns);
	PUSH(ctx, dqi_flags, q.dqi_flags);
	PUSH(ctx, quota_fmt_out, q.fmt_out);
	PUSH(ctx, cmd, u16(cmd & 0x7fff));
	PUSH(ctx, type, quotactl_type_to_schema(cmd_arg));
	PUSH(ctx, id, has_id ? arg_u32(ctx, 2) : 0u);
	PUSH(ctx, quota_fmt, cmd == Q_QUOTAON_SCHEMA ? quota_fmt_to_schema(arg_u64(ctx, 2)) : QFMT_NOT_USED_SCHEMA);
	return FILLER_OK;
}
