// Conversions of the security, identity and kernel-interface parameters:
// ptrace requests, io_uring setup flags and features, quota commands,
// types, formats and times, the module and pidfd flags and the way keyctl
// reads each of its arguments. Each takes the kernel's value (Linux's
// numbering, the same on every architecture for these) and returns the
// value the parameter carries. Pure functions, tested by tables of cases.
// The clone flags of setns and unshare are the process conversions'
// (encoding/process_conversions.h).
#pragma once

#include "port/kernel.h"

// --- Signals ------------------------------------------------------------------

// sig of kill, tkill and tgkill: the signal number's low byte.
constexpr u8 signal_to_schema(u64 sig)
{
	return u8(sig);
}

// --- ptrace (ptrace_requests) -------------------------------------------------

// request of ptrace, from the whole 64-bit request: each request of the
// target's that the vocabulary names (x86-64's PTRACE_GETREGS and its like
// only there, encoding/user_abi.h); anything else gives PTRACE_UNKNOWN (0).
u16 ptrace_request_to_schema(u64 request);

constexpr u16 PTRACE_UNKNOWN_SCHEMA = 0x0;

// How ptrace's data argument is read, by the converted request.
enum class ptrace_data_kind : u8 {
	word,        // the argument as it is (an address or a word)
	peeked_word, // the word the kernel stored at the argument's address
	signal,      // a signal number to deliver on resuming
};
ptrace_data_kind ptrace_data_kind_of(u16 schema_request);

// --- io_uring -------------------------------------------------------------------

// flags of io_uring_setup (io_uring_setup_flags): each IORING_SETUP_* flag
// the vocabulary names; other bits are dropped.
u32 io_uring_setup_flags_to_schema(u32 kernel_flags);

// features of io_uring_setup (io_uring_setup_feats): IORING_FEAT_* bits 0x1
// to 0x400 keep their values; higher bits are dropped.
u32 io_uring_features_to_schema(u32 kernel_features);

// flags of io_uring_enter (io_uring_enter_flags): IORING_ENTER_* 0x1 to 0x8.
constexpr u32 io_uring_enter_flags_to_schema(u64 kernel_flags)
{
	return u32(kernel_flags) & 0xf;
}

// IORING_ENTER_EXT_ARG: the fifth argument points to an
// io_uring_getevents_arg, not to a signal set.
constexpr u32 KERNEL_IORING_ENTER_EXT_ARG = 0x8;

// --- Modules and pidfds -----------------------------------------------------

// flags of finit_module (finit_module_flags): MODULE_INIT_* 0x1, 0x2, 0x4.
constexpr u32 finit_module_flags_to_schema(u64 kernel_flags)
{
	return u32(kernel_flags) & 0x7;
}

// flags of delete_module (delete_module_flags): O_NONBLOCK for the kernel's
// O_NONBLOCK (0x800), O_TRUNC for O_TRUNC (0x200); other bits are dropped.
u32 delete_module_flags_to_schema(u64 kernel_flags);

// flags of pidfd_open (pidfd_open_flags): PIDFD_NONBLOCK for the kernel's
// PIDFD_NONBLOCK (O_NONBLOCK, 0x800).
u32 pidfd_open_flags_to_schema(u64 kernel_flags);

// --- keyctl -----------------------------------------------------------------

// How keyctl's arguments 2 to 5 are written, by the operation.
enum class keyctl_arg_kind : u8 {
	zero,   // a number 0: the operation has no such argument
	number, // the argument's value
	string, // the user string at the argument's address
};

struct keyctl_arg_kinds {
	keyctl_arg_kind arg[4]; // args[1] to args[4]
};

// The kinds for an operation (the kernel's KEYCTL_* number): four zeros for
// KEYCTL_SESSION_TO_PARENT and every operation above KEYCTL_WATCH_KEY.
keyctl_arg_kinds keyctl_arg_kinds_of(u32 operation);

// --- quotactl -----------------------------------------------------------------

// cmd of quotactl (quotactl_cmds), from the call's command (its type in
// the low byte is ignored); 0 for a command the vocabulary does not name.
u16 quotactl_cmd_to_schema(u64 cmd);

// type of quotactl (quotactl_types): USRQUOTA or GRPQUOTA by the command's
// low byte, else 0.
u8 quotactl_type_to_schema(u64 cmd);

// A quota format id, a 32-bit id in the call (quotactl_quota_fmts);
// QFMT_NOT_USED for any id the vocabulary does not name.
u8 quota_fmt_to_schema(u64 format_id);

constexpr u8 QFMT_NOT_USED_SCHEMA = 0x1;

// The schema values of the quota commands the filler reads records for.
constexpr u16 Q_QUOTAON_SCHEMA = 0x1;
constexpr u16 Q_GETFMT_SCHEMA = 0x4;
constexpr u16 Q_GETINFO_SCHEMA = 0x8;
constexpr u16 Q_SETINFO_SCHEMA = 0x10;
constexpr u16 Q_GETQUOTA_SCHEMA = 0x20;
constexpr u16 Q_SETQUOTA_SCHEMA = 0x40;
constexpr u16 Q_XGETQUOTA_SCHEMA = 0x400;
constexpr u16 Q_XSETQLIM_SCHEMA = 0x800;

// Quota times (grace periods and their deadlines) are kept in seconds; the
// parameters that carry them are nanosecond times. Saturates at the
// largest value instead of wrapping.
constexpr u64 quota_seconds_to_ns(u64 seconds)
{
	return seconds > ~0ULL / NSEC_PER_SEC ? ~0ULL : seconds * NSEC_PER_SEC;
}
