// The security, identity and kernel-interface conversions
// (encoding/sec_conversions.h).
#include "encoding/sec_conversions.h"

#include "encoding/user_abi.h"

namespace {

struct request_pair {
	u64 kernel;
	u16 schema;
};

// The kernel's ptrace requests that both machines have and their
// ptrace_requests values; each machine's own are in encoding/user_abi.h.
constexpr request_pair k_ptrace_requests[] = {
	{0, 0x1},       // PTRACE_TRACEME
	{1, 0x2},       // PTRACE_PEEKTEXT
	{2, 0x3},       // PTRACE_PEEKDATA
	{3, 0x4},       // PTRACE_PEEKUSR
	{4, 0x5},       // PTRACE_POKETEXT
	{5, 0x6},       // PTRACE_POKEDATA
	{6, 0x7},       // PTRACE_POKEUSR
	{7, 0x8},       // PTRACE_CONT
	{8, 0x9},       // PTRACE_KILL
	{9, 0xa},       // PTRACE_SINGLESTEP
	{16, 0xb},      // PTRACE_ATTACH
	{17, 0xc},      // PTRACE_DETACH
	{24, 0xd},      // PTRACE_SYSCALL
	{31, 0x24},     // PTRACE_SYSEMU
	{32, 0x25},     // PTRACE_SYSEMU_SINGLESTEP
	{0x4200, 0xe},  // PTRACE_SETOPTIONS
	{0x4201, 0xf},  // PTRACE_GETEVENTMSG
	{0x4202, 0x10}, // PTRACE_GETSIGINFO
	{0x4203, 0x11}, // PTRACE_SETSIGINFO
	{0x4204, 0x12}, // PTRACE_GETREGSET
	{0x4205, 0x13}, // PTRACE_SETREGSET
	{0x4206, 0x14}, // PTRACE_SEIZE
	{0x4207, 0x15}, // PTRACE_INTERRUPT
	{0x4208, 0x16}, // PTRACE_LISTEN
	{0x4209, 0x17}, // PTRACE_PEEKSIGINFO
	{0x420a, 0x18}, // PTRACE_GETSIGMASK
	{0x420b, 0x19}, // PTRACE_SETSIGMASK
};

constexpr u16 PTRACE_PEEKTEXT_SCHEMA = 0x2;
constexpr u16 PTRACE_PEEKDATA_SCHEMA = 0x3;
constexpr u16 PTRACE_PEEKUSR_SCHEMA = 0x4;
constexpr u16 PTRACE_CONT_SCHEMA = 0x8;
constexpr u16 PTRACE_SINGLESTEP_SCHEMA = 0xa;
constexpr u16 PTRACE_DETACH_SCHEMA = 0xc;
constexpr u16 PTRACE_SYSCALL_SCHEMA = 0xd;

struct flag_pair {
	u32 kernel;
	u32 schema;
};

// The kernel's IORING_SETUP_* flags and their io_uring_setup_flags values.
// IORING_SETUP_IOPOLL is the vocabulary's IORING_SETUP_IOPOLL (0x1) alone:
// 0x4 there is IORING_SQ_NEED_WAKEUP, a ring state no setup flag asks for.
constexpr flag_pair k_io_uring_setup_flags[] = {
	{0x1, 0x1},   // IORING_SETUP_IOPOLL
	{0x2, 0x2},   // IORING_SETUP_SQPOLL
	{0x4, 0x8},   // IORING_SETUP_SQ_AFF
	{0x8, 0x10},  // IORING_SETUP_CQSIZE
	{0x10, 0x20}, // IORING_SETUP_CLAMP
	{0x20, 0x40}, // IORING_SETUP_ATTACH_WQ
	{0x40, 0x80}, // IORING_SETUP_R_DISABLED
};

// IORING_FEAT_SINGLE_MMAP (0x1) to IORING_FEAT_RSRC_TAGS (0x400), kept at
// the kernel's values, IORING_FEAT_ENTER_EXT_ARG (0x100) among them: the
// vocabulary names it at the kernel's value like its neighbours.
constexpr u32 IO_URING_FEATURES_MASK = 0x7ff;

constexpr u64 KERNEL_O_NONBLOCK = 0x800;
constexpr u64 KERNEL_O_TRUNC = 0x200;
constexpr u32 DELETE_MODULE_NONBLOCK_SCHEMA = 0x2;
constexpr u32 DELETE_MODULE_TRUNC_SCHEMA = 0x1;
constexpr u32 PIDFD_NONBLOCK_SCHEMA = 0x1;

struct command_pair {
	u32 kernel; // the command without its type byte
	u16 schema;
};

constexpr command_pair k_quotactl_cmds[] = {
	{0x800002, 0x1},  // Q_QUOTAON
	{0x800003, 0x2},  // Q_QUOTAOFF
	{0x800004, 0x4},  // Q_GETFMT
	{0x800005, 0x8},  // Q_GETINFO
	{0x800006, 0x10}, // Q_SETINFO
	{0x800007, 0x20}, // Q_GETQUOTA
	{0x800008, 0x40}, // Q_SETQUOTA
	{0x800001, 0x80}, // Q_SYNC
	{0x5801, 0x100},  // Q_XQUOTAON
	{0x5802, 0x200},  // Q_XQUOTAOFF
	{0x5803, 0x400},  // Q_XGETQUOTA
	{0x5804, 0x800},  // Q_XSETQLIM
	{0x5805, 0x1000}, // Q_XGETQSTAT
	{0x5806, 0x2000}, // Q_XQUOTARM
	{0x5807, 0x4000}, // Q_XQUOTASYNC
};

// The quota types of the command's low byte.
constexpr u32 KERNEL_USRQUOTA = 0;
constexpr u32 KERNEL_GRPQUOTA = 1;
constexpr u8 USRQUOTA_SCHEMA = 0x1;
constexpr u8 GRPQUOTA_SCHEMA = 0x2;

// Kernel quota format ids and their quotactl_quota_fmts values (id 3, the
// OCFS2 format, has no name there).
constexpr flag_pair k_quota_fmts[] = {
	{1, 0x2}, // QFMT_VFS_OLD
	{2, 0x4}, // QFMT_VFS_V0
	{4, 0x8}, // QFMT_VFS_V1
};

using K = keyctl_arg_kind;
constexpr keyctl_arg_kinds KEY_NONE{{K::zero, K::zero, K::zero, K::zero}};
constexpr keyctl_arg_kinds KEY_N{{K::number, K::zero, K::zero, K::zero}};
constexpr keyctl_arg_kinds KEY_S{{K::string, K::zero, K::zero, K::zero}};
constexpr keyctl_arg_kinds KEY_NN{{K::number, K::number, K::zero, K::zero}};
constexpr keyctl_arg_kinds KEY_NNN{{K::number, K::number, K::number, K::zero}};
constexpr keyctl_arg_kinds KEY_NNNN{{K::number, K::number, K::number, K::number}};
constexpr keyctl_arg_kinds KEY_NSSN{{K::number, K::string, K::string, K::number}};
constexpr keyctl_arg_kinds KEY_NNS{{K::number, K::number, K::string, K::zero}};
constexpr keyctl_arg_kinds KEY_NSNN{{K::number, K::string, K::number, K::number}};
constexpr keyctl_arg_kinds KEY_NSS{{K::number, K::string, K::string, K::zero}};

// By KEYCTL_* number, 0 (KEYCTL_GET_KEYRING_ID) to 32 (KEYCTL_WATCH_KEY).
constexpr keyctl_arg_kinds k_keyctl_args[] = {
	KEY_NN,   // 0 KEYCTL_GET_KEYRING_ID: id, create
	KEY_S,    // 1 KEYCTL_JOIN_SESSION_KEYRING: name
	KEY_NNN,  // 2 KEYCTL_UPDATE: key, payload, length
	KEY_N,    // 3 KEYCTL_REVOKE
	KEY_NNN,  // 4 KEYCTL_CHOWN: key, uid, gid
	KEY_NN,   // 5 KEYCTL_SETPERM: key, permissions
	KEY_NNN,  // 6 KEYCTL_DESCRIBE: key, buffer, length
	KEY_N,    // 7 KEYCTL_CLEAR
	KEY_NN,   // 8 KEYCTL_LINK: key, keyring
	KEY_NN,   // 9 KEYCTL_UNLINK: key, keyring
	KEY_NSSN, // 10 KEYCTL_SEARCH: keyring, type, description, destination
	KEY_NNN,  // 11 KEYCTL_READ: key, buffer, length
	KEY_NNNN, // 12 KEYCTL_INSTANTIATE
	KEY_NNN,  // 13 KEYCTL_NEGATE: key, timeout, keyring
	KEY_N,    // 14 KEYCTL_SET_REQKEY_KEYRING
	KEY_NN,   // 15 KEYCTL_SET_TIMEOUT: key, timeout
	KEY_N,    // 16 KEYCTL_ASSUME_AUTHORITY
	KEY_NNN,  // 17 KEYCTL_GET_SECURITY: key, buffer, length
	KEY_NONE, // 18 KEYCTL_SESSION_TO_PARENT
	KEY_NNNN, // 19 KEYCTL_REJECT
	KEY_NNNN, // 20 KEYCTL_INSTANTIATE_IOV
	KEY_N,    // 21 KEYCTL_INVALIDATE
	KEY_NN,   // 22 KEYCTL_GET_PERSISTENT: uid, keyring
	KEY_NNNN, // 23 KEYCTL_DH_COMPUTE
	KEY_NNS,  // 24 KEYCTL_PKEY_QUERY: key, reserved, info
	KEY_NSNN, // 25 KEYCTL_PKEY_ENCRYPT: params, info, in, out
	KEY_NSNN, // 26 KEYCTL_PKEY_DECRYPT
	KEY_NSNN, // 27 KEYCTL_PKEY_SIGN
	KEY_NSNN, // 28 KEYCTL_PKEY_VERIFY
	KEY_NSS,  // 29 KEYCTL_RESTRICT_KEYRING: keyring, type, restriction
	KEY_NNNN, // 30 KEYCTL_MOVE
	KEY_NN,   // 31 KEYCTL_CAPABILITIES: buffer, length
	KEY_NNN,  // 32 KEYCTL_WATCH_KEY: key, queue, id
};

constexpr u32 KEYCTL_OPERATION_COUNT = sizeof(k_keyctl_args) / sizeof(k_keyctl_args[0]);
static_assert(KEYCTL_OPERATION_COUNT == 33);

} // namespace

u16 ptrace_request_to_schema(u64 request)
{
	for (const request_pair& row : k_ptrace_requests)
		if (row.kernel == request)
			return row.schema;
	for (u32 i = 0; i < k_user_abi.ptrace_request_count; ++i)
		if (k_user_abi.ptrace_requests[i].kernel == request)
			return k_user_abi.ptrace_requests[i].schema;
	return PTRACE_UNKNOWN_SCHEMA;
}

ptrace_data_kind ptrace_data_kind_of(u16 schema_request)
{
	switch (schema_request) {
	case PTRACE_PEEKTEXT_SCHEMA:
	case PTRACE_PEEKDATA_SCHEMA:
	case PTRACE_PEEKUSR_SCHEMA:
		return ptrace_data_kind::peeked_word;
	case PTRACE_CONT_SCHEMA:
	case PTRACE_SINGLESTEP_SCHEMA:
	case PTRACE_DETACH_SCHEMA:
	case PTRACE_SYSCALL_SCHEMA:
		return ptrace_data_kind::signal;
	default:
		return ptrace_data_kind::word;
	}
}

u32 io_uring_setup_flags_to_schema(u32 kernel_flags)
{
	u32 schema = 0;
	for (const flag_pair& row : k_io_uring_setup_flags)
		if (kernel_flags & row.kernel)
			schema |= row.schema;
	return schema;
}

u32 io_uring_features_to_schema(u32 kernel_features)
{
	return kernel_features & IO_URING_FEATURES_MASK;
}

u32 delete_module_flags_to_schema(u64 kernel_flags)
{
	u32 schema = 0;
	if (kernel_flags & KERNEL_O_NONBLOCK)
		schema |= DELETE_MODULE_NONBLOCK_SCHEMA;
	if (kernel_flags & KERNEL_O_TRUNC)
		schema |= DELETE_MODULE_TRUNC_SCHEMA;
	return schema;
}

u32 pidfd_open_flags_to_schema(u64 kernel_flags)
{
	return (kernel_flags & KERNEL_O_NONBLOCK) ? PIDFD_NONBLOCK_SCHEMA : 0;
}

keyctl_arg_kinds keyctl_arg_kinds_of(u32 operation)
{
	return operation < KEYCTL_OPERATION_COUNT ? k_keyctl_args[operation] : KEY_NONE;
}

u16 quotactl_cmd_to_schema(u64 cmd)
{
	const u32 command = u32(cmd) >> 8;
	for (const command_pair& row : k_quotactl_cmds)
		if (row.kernel == command)
			return row.schema;
	return 0;
}

u8 quotactl_type_to_schema(u64 cmd)
{
	switch (u32(cmd) & 0xff) {
	case KERNEL_USRQUOTA:
		return USRQUOTA_SCHEMA;
	case KERNEL_GRPQUOTA:
		return GRPQUOTA_SCHEMA;
	default:
		return 0;
	}
}

u8 quota_fmt_to_schema(u64 format_id)
{
	for (const flag_pair& row : k_quota_fmts)
		if (row.kernel == u32(format_id))
			return u8(row.schema);
	return QFMT_NOT_USED_SCHEMA;
}
