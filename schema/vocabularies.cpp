// The name/value tables of flag, enum and mode parameters.
//
// Rows are in their published order, including the rows that give a second
// name to a value already named (bpf_commands 0xa, prctl_options 0x21,
// socket_families 0x1 and 0x10). Every table ends with {nullptr, 0}. All of
// it is constant data: nothing here runs at load time.
#include "schema/vocabularies.h"

namespace {

// Taking the array by reference lets the compiler deduce N from the table's type, so the count
// follows the rows without anyone updating a number by hand. A pointer parameter would lose the
// length, and a call with a plain pointer does not compile. The parameter is unnamed because only
// its type matters. The result feeds nrows in the index through VOCABULARY, and terminated() later
// uses it as the position of the closing row, so both depend on the same rule: one terminator row,
// in last place.
template <size_t N>
constexpr u32 rows_of(const name_value_pair (&)[N])
{
	// One is taken off for the {nullptr, 0} row, so the result is both the number of named rows
	// and the index of the terminator. For poll_flags, eleven names plus the terminator give N =
	// 12 and a result of 11, and rows[11] is the null row. N cannot be 0, since an array has at
	// least one element, so the subtraction does not wrap; a table holding nothing but its
	// terminator gives 0. The size_t result is narrowed to u32, which is ample for tables written
	// out by hand.
	return N - 1;
}

} // namespace

// fd_type of task_file_anon_inode (448)
constexpr name_value_pair anon_inode_fd_types[] = {
	{"ANON_INODE_FD_TYPE_UNKNOWN", 0x0},
	{"ANON_INODE_FD_TYPE_EVENTFD", 0x1},
	{"ANON_INODE_FD_TYPE_EVENTPOLL", 0x2},
	{"ANON_INODE_FD_TYPE_INOTIFY", 0x3},
	{"ANON_INODE_FD_TYPE_SIGNALFD", 0x4},
	{"ANON_INODE_FD_TYPE_TIMERFD", 0x5},
	{"ANON_INODE_FD_TYPE_IO_URING", 0x6},
	{"ANON_INODE_FD_TYPE_USERFAULTFD", 0x7},
	{"ANON_INODE_FD_TYPE_PIDFD", 0x8},
	{"ANON_INODE_FD_TYPE_BPF_MAP", 0x9},
	{"ANON_INODE_FD_TYPE_BPF_PROG", 0xa},
	{"ANON_INODE_FD_TYPE_BPF_LINK", 0xb},
	{"ANON_INODE_FD_TYPE_BPF_ITER", 0xc},
	{"ANON_INODE_FD_TYPE_PERF_EVENT", 0xd},
	{nullptr, 0},
};

// flags of finit_module (413)
constexpr name_value_pair finit_module_flags[] = {
	{"MODULE_INIT_IGNORE_MODVERSIONS", 0x1},
	{"MODULE_INIT_IGNORE_VERMAGIC", 0x2},
	{"MODULE_INIT_COMPRESSED_FILE", 0x4},
	{nullptr, 0},
};

// flags of close_range (451)
constexpr name_value_pair close_range_flags[] = {
	{"CLOSE_RANGE_UNSHARE", 0x2},
	{"CLOSE_RANGE_CLOEXEC", 0x4},
	{nullptr, 0},
};

// flags of delete_module (425)
constexpr name_value_pair delete_module_flags[] = {
	{"O_NONBLOCK", 0x2},
	{"O_TRUNC", 0x1},
	{nullptr, 0},
};

// cmd of bpf (369)
constexpr name_value_pair bpf_commands[] = {
	{"BPF_MAP_CREATE", 0x0},
	{"BPF_MAP_LOOKUP_ELEM", 0x1},
	{"BPF_MAP_UPDATE_ELEM", 0x2},
	{"BPF_MAP_DELETE_ELEM", 0x3},
	{"BPF_MAP_GET_NEXT_KEY", 0x4},
	{"BPF_PROG_LOAD", 0x5},
	{"BPF_OBJ_PIN", 0x6},
	{"BPF_OBJ_GET", 0x7},
	{"BPF_PROG_ATTACH", 0x8},
	{"BPF_PROG_DETACH", 0x9},
	{"BPF_PROG_TEST_RUN", 0xa},
	{"BPF_PROG_RUN", 0xa},
	{"BPF_PROG_GET_NEXT_ID", 0xb},
	{"BPF_MAP_GET_NEXT_ID", 0xc},
	{"BPF_PROG_GET_FD_BY_ID", 0xd},
	{"BPF_MAP_GET_FD_BY_ID", 0xe},
	{"BPF_OBJ_GET_INFO_BY_FD", 0xf},
	{"BPF_PROG_QUERY", 0x10},
	{"BPF_RAW_TRACEPOINT_OPEN", 0x11},
	{"BPF_BTF_LOAD", 0x12},
	{"BPF_BTF_GET_FD_BY_ID", 0x13},
	{"BPF_TASK_FD_QUERY", 0x14},
	{"BPF_MAP_LOOKUP_AND_DELETE_ELEM", 0x15},
	{"BPF_MAP_FREEZE", 0x16},
	{"BPF_BTF_GET_NEXT_ID", 0x17},
	{"BPF_MAP_LOOKUP_BATCH", 0x18},
	{"BPF_MAP_LOOKUP_AND_DELETE_BATCH", 0x19},
	{"BPF_MAP_UPDATE_BATCH", 0x1a},
	{"BPF_MAP_DELETE_BATCH", 0x1b},
	{"BPF_LINK_CREATE", 0x1c},
	{"BPF_LINK_UPDATE", 0x1d},
	{"BPF_LINK_GET_FD_BY_ID", 0x1e},
	{"BPF_LINK_GET_NEXT_ID", 0x1f},
	{"BPF_ENABLE_STATS", 0x20},
	{"BPF_ITER_CREATE", 0x21},
	{"BPF_LINK_DETACH", 0x22},
	{"BPF_PROG_BIND_MAP", 0x23},
	{nullptr, 0},
};

// mode of mknod (415), mknodat (417)
constexpr name_value_pair mknod_mode[] = {
	{"S_IXOTH", 0x1},
	{"S_IWOTH", 0x2},
	{"S_IROTH", 0x4},
	{"S_IXGRP", 0x8},
	{"S_IWGRP", 0x10},
	{"S_IRGRP", 0x20},
	{"S_IXUSR", 0x40},
	{"S_IWUSR", 0x80},
	{"S_IRUSR", 0x100},
	{"S_ISVTX", 0x200},
	{"S_ISGID", 0x400},
	{"S_ISUID", 0x800},
	{"S_IFREG", 0x8000},
	{"S_IFCHR", 0x2000},
	{"S_IFBLK", 0x6000},
	{"S_IFIFO", 0x1000},
	{"S_IFSOCK", 0xc000},
	{nullptr, 0},
};

// flags of pidfd_open (409)
constexpr name_value_pair pidfd_open_flags[] = {
	{"PIDFD_NONBLOCK", 0x1},
	{nullptr, 0},
};

// flags of memfd_create (405)
constexpr name_value_pair memfd_create_flags[] = {
	{"MFD_CLOEXEC", 0x1},
	{"MFD_ALLOW_SEALING", 0x2},
	{"MFD_HUGETLB", 0x4},
	{nullptr, 0},
};

// operation of keyctl (453)
constexpr name_value_pair keyctl_operations[] = {
	{"KEYCTL_GET_KEYRING_ID", 0x0},
	{"KEYCTL_JOIN_SESSION_KEYRING", 0x1},
	{"KEYCTL_UPDATE", 0x2},
	{"KEYCTL_REVOKE", 0x3},
	{"KEYCTL_CHOWN", 0x4},
	{"KEYCTL_SETPERM", 0x5},
	{"KEYCTL_DESCRIBE", 0x6},
	{"KEYCTL_CLEAR", 0x7},
	{"KEYCTL_LINK", 0x8},
	{"KEYCTL_UNLINK", 0x9},
	{"KEYCTL_SEARCH", 0xa},
	{"KEYCTL_READ", 0xb},
	{"KEYCTL_INSTANTIATE", 0xc},
	{"KEYCTL_NEGATE", 0xd},
	{"KEYCTL_SET_REQKEY_KEYRING", 0xe},
	{"KEYCTL_SET_TIMEOUT", 0xf},
	{"KEYCTL_ASSUME_AUTHORITY", 0x10},
	{"KEYCTL_GET_SECURITY", 0x11},
	{"KEYCTL_SESSION_TO_PARENT", 0x12},
	{"KEYCTL_REJECT", 0x13},
	{"KEYCTL_INSTANTIATE_IOV", 0x14},
	{"KEYCTL_INVALIDATE", 0x15},
	{"KEYCTL_GET_PERSISTENT", 0x16},
	{"KEYCTL_DH_COMPUTE", 0x17},
	{"KEYCTL_PKEY_QUERY", 0x18},
	{"KEYCTL_PKEY_ENCRYPT", 0x19},
	{"KEYCTL_PKEY_DECRYPT", 0x1a},
	{"KEYCTL_PKEY_SIGN", 0x1b},
	{"KEYCTL_PKEY_VERIFY", 0x1c},
	{"KEYCTL_RESTRICT_KEYRING", 0x1d},
	{"KEYCTL_MOVE", 0x1e},
	{"KEYCTL_CAPABILITIES", 0x1f},
	{"KEYCTL_WATCH_KEY", 0x20},
	{nullptr, 0},
};

// option of prctl (401)
constexpr name_value_pair prctl_options[] = {
	{"PR_GET_DUMPABLE", 0x3},
	{"PR_SET_DUMPABLE", 0x4},
	{"PR_GET_KEEPCAPS", 0x7},
	{"PR_SET_KEEPCAPS", 0x8},
	{"PR_SET_NAME", 0xf},
	{"PR_GET_NAME", 0x10},
	{"PR_GET_SECCOMP", 0x15},
	{"PR_SET_SECCOMP", 0x16},
	{"PR_CAPBSET_READ", 0x17},
	{"PR_CAPBSET_DROP", 0x18},
	{"PR_GET_SECUREBITS", 0x1b},
	{"PR_SET_SECUREBITS", 0x1c},
	{"PR_MCE_KILL", 0x21},
	{"PR_MCE_KILL", 0x21},
	{"PR_SET_MM", 0x23},
	{"PR_SET_CHILD_SUBREAPER", 0x24},
	{"PR_GET_CHILD_SUBREAPER", 0x25},
	{"PR_SET_NO_NEW_PRIVS", 0x26},
	{"PR_GET_NO_NEW_PRIVS", 0x27},
	{"PR_GET_TID_ADDRESS", 0x28},
	{"PR_SET_THP_DISABLE", 0x29},
	{"PR_GET_THP_DISABLE", 0x2a},
	{"PR_CAP_AMBIENT", 0x2f},
	{nullptr, 0},
};

// flags of epoll_create1 (376), epoll_create1 (377)
constexpr name_value_pair epoll_create1_flags[] = {
	{"EPOLL_CLOEXEC", 0x1},
	{nullptr, 0},
};

// cmd of fsconfig (373)
constexpr name_value_pair fsconfig_cmds[] = {
	{"FSCONFIG_SET_FLAG", 0x0},
	{"FSCONFIG_SET_STRING", 0x1},
	{"FSCONFIG_SET_BINARY", 0x2},
	{"FSCONFIG_SET_PATH", 0x3},
	{"FSCONFIG_SET_PATH_EMPTY", 0x4},
	{"FSCONFIG_SET_FD", 0x5},
	{"FSCONFIG_CMD_CREATE", 0x6},
	{"FSCONFIG_CMD_RECONFIGURE", 0x7},
	{nullptr, 0},
};

// flags of mlock2 (371)
constexpr name_value_pair mlock2_flags[] = {
	{"MLOCK_ONFAULT", 0x1},
	{nullptr, 0},
};

// flags of mlockall (349)
constexpr name_value_pair mlockall_flags[] = {
	{"MCL_CURRENT", 0x1},
	{"MCL_FUTURE", 0x2},
	{"MCL_ONFAULT", 0x4},
	{nullptr, 0},
};

// opcode of io_uring_register (343)
constexpr name_value_pair io_uring_register_opcodes[] = {
	{"IORING_REGISTER_BUFFERS", 0x0},
	{"IORING_UNREGISTER_BUFFERS", 0x1},
	{"IORING_REGISTER_FILES", 0x2},
	{"IORING_UNREGISTER_FILES", 0x3},
	{"IORING_REGISTER_EVENTFD", 0x4},
	{"IORING_UNREGISTER_EVENTFD", 0x5},
	{"IORING_REGISTER_FILES_UPDATE", 0x6},
	{"IORING_REGISTER_EVENTFD_ASYNC", 0x7},
	{"IORING_REGISTER_PROBE", 0x8},
	{"IORING_REGISTER_PERSONALITY", 0x9},
	{"IORING_UNREGISTER_PERSONALITY", 0xa},
	{"IORING_REGISTER_RESTRICTIONS", 0xb},
	{"IORING_REGISTER_ENABLE_RINGS", 0xc},
	{"IORING_REGISTER_FILES2", 0xd},
	{"IORING_REGISTER_FILES_UPDATE2", 0xe},
	{"IORING_REGISTER_BUFFERS2", 0xf},
	{"IORING_REGISTER_BUFFERS_UPDATE", 0x10},
	{"IORING_REGISTER_IOWQ_AFF", 0x11},
	{"IORING_UNREGISTER_IOWQ_AFF", 0x12},
	{"IORING_REGISTER_IOWQ_MAX_WORKERS", 0x13},
	{"IORING_REGISTER_RING_FDS", 0x14},
	{"IORING_UNREGISTER_RING_FDS", 0x15},
	{nullptr, 0},
};

// flags of io_uring_enter (341)
constexpr name_value_pair io_uring_enter_flags[] = {
	{"IORING_ENTER_GETEVENTS", 0x1},
	{"IORING_ENTER_SQ_WAKEUP", 0x2},
	{"IORING_ENTER_SQ_WAIT", 0x4},
	{"IORING_ENTER_EXT_ARG", 0x8},
	{nullptr, 0},
};

// features of io_uring_setup (339)
constexpr name_value_pair io_uring_setup_feats[] = {
	{"IORING_FEAT_SINGLE_MMAP", 0x1},
	{"IORING_FEAT_NODROP", 0x2},
	{"IORING_FEAT_SUBMIT_STABLE", 0x4},
	{"IORING_FEAT_RW_CUR_POS", 0x8},
	{"IORING_FEAT_CUR_PERSONALITY", 0x10},
	{"IORING_FEAT_FAST_POLL", 0x20},
	{"IORING_FEAT_POLL_32BITS", 0x40},
	{"IORING_FEAT_SQPOLL_NONFIXED", 0x80},
	{"IORING_FEAT_ENTER_EXT_ARG", 0x100},
	{"IORING_FEAT_NATIVE_WORKERS", 0x200},
	{"IORING_FEAT_RSRC_TAGS", 0x400},
	{nullptr, 0},
};

// flags of io_uring_setup (339)
constexpr name_value_pair io_uring_setup_flags[] = {
	{"IORING_SETUP_IOPOLL", 0x1},
	{"IORING_SETUP_SQPOLL", 0x2},
	{"IORING_SQ_NEED_WAKEUP", 0x4},
	{"IORING_SETUP_SQ_AFF", 0x8},
	{"IORING_SETUP_CQSIZE", 0x10},
	{"IORING_SETUP_CLAMP", 0x20},
	{"IORING_SETUP_ATTACH_RW", 0x40},
	{"IORING_SETUP_R_DISABLED", 0x80},
	{nullptr, 0},
};

// flags of execveat (330)
constexpr name_value_pair execveat_flags[] = {
	{"AT_EMPTY_PATH", 0x1},
	{"AT_SYMLINK_NOFOLLOW", 0x2},
	{nullptr, 0},
};

// flags of execve (293), execveat (331), task (430)
constexpr name_value_pair execve_flags[] = {
	{"EXE_WRITABLE", 0x1},
	{"EXE_UPPER_LAYER", 0x2},
	{"EXE_FROM_MEMFD", 0x4},
	{"EXE_LOWER_LAYER", 0x8},
	{nullptr, 0},
};

// resolve of openat2 (326), openat2 (327)
constexpr name_value_pair openat2_flags[] = {
	{"RESOLVE_BENEATH", 0x1},
	{"RESOLVE_IN_ROOT", 0x2},
	{"RESOLVE_NO_MAGICLINKS", 0x4},
	{"RESOLVE_NO_SYMLINKS", 0x8},
	{"RESOLVE_NO_XDEV", 0x10},
	{"RESOLVE_CACHED", 0x20},
	{nullptr, 0},
};

// flags of renameat2 (319)
constexpr name_value_pair renameat2_flags[] = {
	{"RENAME_NOREPLACE", 0x1},
	{"RENAME_EXCHANGE", 0x2},
	{"RENAME_WHITEOUT", 0x4},
	{nullptr, 0},
};

// flags of fchownat (385)
constexpr name_value_pair fchownat_flags[] = {
	{"AT_SYMLINK_NOFOLLOW", 0x400},
	{"AT_EMPTY_PATH", 0x1000},
	{nullptr, 0},
};

// mode of fchmodat (313), chmod (315), fchmod (317)
constexpr name_value_pair chmod_mode[] = {
	{"S_IXOTH", 0x1},
	{"S_IWOTH", 0x2},
	{"S_IROTH", 0x4},
	{"S_IXGRP", 0x8},
	{"S_IWGRP", 0x10},
	{"S_IRGRP", 0x20},
	{"S_IXUSR", 0x40},
	{"S_IWUSR", 0x80},
	{"S_IRUSR", 0x100},
	{"S_ISVTX", 0x200},
	{"S_ISGID", 0x400},
	{"S_ISUID", 0x800},
	{nullptr, 0},
};

// flags of newfstatat (419)
constexpr name_value_pair newfstatat_flags[] = {
	{"AT_EMPTY_PATH", 0x1000},
	{"AT_NO_AUTOMOUNT", 0x800},
	{"AT_SYMLINK_NOFOLLOW", 0x100},
	{nullptr, 0},
};

// flags of linkat (311)
constexpr name_value_pair linkat_flags[] = {
	{"AT_SYMLINK_FOLLOW", 0x400},
	{"AT_EMPTY_PATH", 0x1000},
	{nullptr, 0},
};

// flags of unlinkat (303)
constexpr name_value_pair unlinkat_flags[] = {
	{"AT_REMOVEDIR", 0x200},
	{nullptr, 0},
};

// error of page_fault (290)
constexpr name_value_pair pf_flags[] = {
	{"PROTECTION_VIOLATION", 0x1},
	{"PAGE_NOT_PRESENT", 0x2},
	{"WRITE_ACCESS", 0x4},
	{"READ_ACCESS", 0x8},
	{"USER_FAULT", 0x10},
	{"SUPERVISOR_FAULT", 0x20},
	{"RESERVED_PAGE", 0x40},
	{"INSTRUCTION_FETCH", 0x80},
	{nullptr, 0},
};

// mode of access (264), access (265)
constexpr name_value_pair access_flags[] = {
	{"F_OK", 0x0},
	{"R_OK", 0x4},
	{"W_OK", 0x2},
	{"X_OK", 0x1},
	{nullptr, 0},
};

// cmd of semctl (252), semctl (253)
constexpr name_value_pair semctl_commands[] = {
	{"IPC_STAT", 0x1},
	{"IPC_SET", 0x2},
	{"IPC_RMID", 0x4},
	{"IPC_INFO", 0x8},
	{"SEM_INFO", 0x10},
	{"SEM_STAT", 0x20},
	{"GETALL", 0x40},
	{"GETNCNT", 0x80},
	{"GETPID", 0x100},
	{"GETVAL", 0x200},
	{"GETZCNT", 0x400},
	{"SETALL", 0x800},
	{"SETVAL", 0x1000},
	{nullptr, 0},
};

// semflg of semget (262), semget (263)
constexpr name_value_pair semget_flags[] = {
	{"IPC_EXCL", 0x4000},
	{"IPC_CREAT", 0x2000},
	{nullptr, 0},
};

// sem_flg_0 of semop (251); sem_flg_1 of semop (251)
constexpr name_value_pair semop_flags[] = {
	{"IPC_NOWAIT", 0x1},
	{"SEM_UNDO", 0x2},
	{nullptr, 0},
};

// quota_fmt of quotactl (190), quotactl (191); quota_fmt_out of
// quotactl (191)
constexpr name_value_pair quotactl_quota_fmts[] = {
	{"QFMT_NOT_USED", 0x1},
	{"QFMT_VFS_OLD", 0x2},
	{"QFMT_VFS_V0", 0x4},
	{"QFMT_VFS_V1", 0x8},
	{nullptr, 0},
};

// type of quotactl (190), quotactl (191)
constexpr name_value_pair quotactl_types[] = {
	{"USRQUOTA", 0x1},
	{"GRPQUOTA", 0x2},
	{nullptr, 0},
};

// cmd of quotactl (190), quotactl (191)
constexpr name_value_pair quotactl_cmds[] = {
	{"Q_QUOTAON", 0x1},
	{"Q_QUOTAOFF", 0x2},
	{"Q_GETFMT", 0x4},
	{"Q_GETINFO", 0x8},
	{"Q_SETINFO", 0x10},
	{"Q_GETQUOTA", 0x20},
	{"Q_SETQUOTA", 0x40},
	{"Q_SYNC", 0x80},
	{"Q_XQUOTAON", 0x100},
	{"Q_XQUOTAOFF", 0x200},
	{"Q_XGETQUOTA", 0x400},
	{"Q_XSETQLIM", 0x800},
	{"Q_XGETQSTAT", 0x1000},
	{"Q_XQUOTARM", 0x2000},
	{"Q_XQUOTASYNC", 0x4000},
	{nullptr, 0},
};

// dqi_flags of quotactl (191)
constexpr name_value_pair quotactl_dqi_flags[] = {
	{"DQF_NONE", 0x1},
	{"V1_DQF_RSQUASH", 0x2},
	{nullptr, 0},
};

// flags of splice (166), splice (167)
constexpr name_value_pair splice_flags[] = {
	{"SPLICE_F_MOVE", 0x1},
	{"SPLICE_F_NONBLOCK", 0x2},
	{"SPLICE_F_MORE", 0x4},
	{"SPLICE_F_GIFT", 0x8},
	{nullptr, 0},
};

// flags of mmap (160), mmap (161), mmap2 (162), mmap2 (163)
constexpr name_value_pair mmap_flags[] = {
	{"MAP_SHARED", 0x1},
	{"MAP_PRIVATE", 0x2},
	{"MAP_FIXED", 0x4},
	{"MAP_ANONYMOUS", 0x8},
	{"MAP_32BIT", 0x10},
	{"MAP_RENAME", 0x20},
	{"MAP_NORESERVE", 0x40},
	{"MAP_POPULATE", 0x80},
	{"MAP_NONBLOCK", 0x100},
	{"MAP_GROWSDOWN", 0x200},
	{"MAP_DENYWRITE", 0x400},
	{"MAP_EXECUTABLE", 0x800},
	{"MAP_INHERIT", 0x1000},
	{"MAP_FILE", 0x2000},
	{"MAP_LOCKED", 0x4000},
	{nullptr, 0},
};

// prot of mmap (160), mmap (161), mmap2 (162), mmap2 (163), mprotect (328),
// mprotect (329)
constexpr name_value_pair prot_flags[] = {
	{"PROT_READ", 0x1},
	{"PROT_WRITE", 0x2},
	{"PROT_EXEC", 0x4},
	{"PROT_SEM", 0x8},
	{"PROT_GROWSDOWN", 0x10},
	{"PROT_GROWSUP", 0x20},
	{"PROT_SAO", 0x40},
	{"PROT_NONE", 0x0},
	{nullptr, 0},
};

// request of ptrace (168), ptrace (169)
constexpr name_value_pair ptrace_requests[] = {
	{"PTRACE_SINGLEBLOCK", 0x26},
	{"PTRACE_SYSEMU_SINGLESTEP", 0x25},
	{"PTRACE_SYSEMU", 0x24},
	{"PTRACE_ARCH_PRCTL", 0x23},
	{"PTRACE_SET_THREAD_AREA", 0x22},
	{"PTRACE_GET_THREAD_AREA", 0x21},
	{"PTRACE_OLDSETOPTIONS", 0x20},
	{"PTRACE_SETFPXREGS", 0x1f},
	{"PTRACE_GETFPXREGS", 0x1e},
	{"PTRACE_SETFPREGS", 0x1d},
	{"PTRACE_GETFPREGS", 0x1c},
	{"PTRACE_SETREGS", 0x1b},
	{"PTRACE_GETREGS", 0x1a},
	{"PTRACE_SETSIGMASK", 0x19},
	{"PTRACE_GETSIGMASK", 0x18},
	{"PTRACE_PEEKSIGINFO", 0x17},
	{"PTRACE_LISTEN", 0x16},
	{"PTRACE_INTERRUPT", 0x15},
	{"PTRACE_SEIZE", 0x14},
	{"PTRACE_SETREGSET", 0x13},
	{"PTRACE_GETREGSET", 0x12},
	{"PTRACE_SETSIGINFO", 0x11},
	{"PTRACE_GETSIGINFO", 0x10},
	{"PTRACE_GETEVENTMSG", 0xf},
	{"PTRACE_SETOPTIONS", 0xe},
	{"PTRACE_SYSCALL", 0xd},
	{"PTRACE_DETACH", 0xc},
	{"PTRACE_ATTACH", 0xb},
	{"PTRACE_SINGLESTEP", 0xa},
	{"PTRACE_KILL", 0x9},
	{"PTRACE_CONT", 0x8},
	{"PTRACE_POKEUSR", 0x7},
	{"PTRACE_POKEDATA", 0x6},
	{"PTRACE_POKETEXT", 0x5},
	{"PTRACE_PEEKUSR", 0x4},
	{"PTRACE_PEEKDATA", 0x3},
	{"PTRACE_PEEKTEXT", 0x2},
	{"PTRACE_TRACEME", 0x1},
	{"PTRACE_UNKNOWN", 0x0},
	{nullptr, 0},
};

// optname of setsockopt (45), getsockopt (47)
constexpr name_value_pair sockopt_options[] = {
	{"SO_COOKIE", 0x35},
	{"SO_MEMINFO", 0x34},
	{"SO_PEERGROUPS", 0x33},
	{"SO_ATTACH_BPF", 0x32},
	{"SO_INCOMING_CPU", 0x31},
	{"SO_BPF_EXTENSIONS", 0x30},
	{"SO_MAX_PACING_RATE", 0x2f},
	{"SO_BUSY_POLL", 0x2e},
	{"SO_SELECT_ERR_QUEUE", 0x2d},
	{"SO_LOCK_FILTER", 0x2c},
	{"SO_NOFCS", 0x2b},
	{"SO_PEEK_OFF", 0x2a},
	{"SO_WIFI_STATUS", 0x29},
	{"SO_RXQ_OVFL", 0x28},
	{"SO_DOMAIN", 0x27},
	{"SO_PROTOCOL", 0x26},
	{"SO_TIMESTAMPING", 0x25},
	{"SO_MARK", 0x24},
	{"SO_TIMESTAMPNS", 0x23},
	{"SO_PASSSEC", 0x22},
	{"SO_PEERSEC", 0x1f},
	{"SO_ACCEPTCONN", 0x1e},
	{"SO_TIMESTAMP", 0x1d},
	{"SO_PEERNAME", 0x1c},
	{"SO_DETACH_FILTER", 0x1b},
	{"SO_ATTACH_FILTER", 0x1a},
	{"SO_BINDTODEVICE", 0x19},
	{"SO_SECURITY_ENCRYPTION_NETWORK", 0x18},
	{"SO_SECURITY_ENCRYPTION_TRANSPORT", 0x17},
	{"SO_SECURITY_AUTHENTICATION", 0x16},
	{"SO_SNDTIMEO", 0x15},
	{"SO_RCVTIMEO", 0x14},
	{"SO_SNDLOWAT", 0x13},
	{"SO_RCVLOWAT", 0x12},
	{"SO_PEERCRED", 0x11},
	{"SO_PASSCRED", 0x10},
	{"SO_REUSEPORT", 0xf},
	{"SO_BSDCOMPAT", 0xe},
	{"SO_LINGER", 0xd},
	{"SO_PRIORITY", 0xc},
	{"SO_NO_CHECK", 0xb},
	{"SO_OOBINLINE", 0xa},
	{"SO_KEEPALIVE", 0x9},
	{"SO_RCVBUFFORCE", 0x21},
	{"SO_SNDBUFFORCE", 0x20},
	{"SO_RCVBUF", 0x8},
	{"SO_SNDBUF", 0x7},
	{"SO_BROADCAST", 0x6},
	{"SO_DONTROUTE", 0x5},
	{"SO_ERROR", 0x4},
	{"SO_TYPE", 0x3},
	{"SO_REUSEADDR", 0x2},
	{"SO_DEBUG", 0x1},
	{"UNKNOWN", 0x0},
	{nullptr, 0},
};

// level of setsockopt (45), getsockopt (47)
constexpr name_value_pair sockopt_levels[] = {
	{"SOL_SOCKET", 0x1},
	{"SOL_TCP", 0x2},
	{"UNKNOWN", 0x0},
	{nullptr, 0},
};

// cmd of fcntl (150), fcntl (151)
constexpr name_value_pair fcntl_commands[] = {
	{"F_GETPIPE_SZ", 0x1d},
	{"F_SETPIPE_SZ", 0x1c},
	{"F_NOTIFY", 0x1b},
	{"F_DUPFD_CLOEXEC", 0x1a},
	{"F_CANCELLK", 0x19},
	{"F_GETLEASE", 0x18},
	{"F_SETLEASE", 0x17},
	{"F_GETOWN_EX", 0x16},
	{"F_SETOWN_EX", 0x15},
	{"F_GETSIG", 0xf},
	{"F_SETSIG", 0xd},
	{"F_GETOWN", 0xc},
	{"F_SETOWN", 0xa},
	{"F_SETLKW", 0x9},
	{"F_SETLK", 0x8},
	{"F_GETLK", 0x6},
	{"F_SETFL", 0x5},
	{"F_GETFL", 0x4},
	{"F_SETFD", 0x3},
	{"F_GETFD", 0x2},
	{"F_DUPFD", 0x1},
	{"F_OFD_GETLK", 0x1e},
	{"F_OFD_SETLK", 0x1f},
	{"F_OFD_SETLKW", 0x20},
	{"UNKNOWN", 0x0},
	{nullptr, 0},
};

// resource of getrlimit (140), getrlimit (141), setrlimit (142),
// setrlimit (143), prlimit (144), prlimit (145)
constexpr name_value_pair rlimit_resources[] = {
	{"RLIMIT_UNKNOWN", 0xff},
	{"RLIMIT_RTTIME", 0xf},
	{"RLIMIT_RTPRIO", 0xe},
	{"RLIMIT_NICE", 0xd},
	{"RLIMIT_MSGQUEUE", 0xc},
	{"RLIMIT_SIGPENDING", 0xb},
	{"RLIMIT_LOCKS", 0xa},
	{"RLIMIT_AS", 0x9},
	{"RLIMIT_MEMLOCK", 0x8},
	{"RLIMIT_NOFILE", 0x7},
	{"RLIMIT_NPROC", 0x6},
	{"RLIMIT_RSS", 0x5},
	{"RLIMIT_CORE", 0x4},
	{"RLIMIT_STACK", 0x3},
	{"RLIMIT_DATA", 0x2},
	{"RLIMIT_FSIZE", 0x1},
	{"RLIMIT_CPU", 0x0},
	{nullptr, 0},
};

// how of shutdown (36), shutdown (37)
constexpr name_value_pair shutdown_how[] = {
	{"SHUT_UNKNOWN", 0xffff},
	{"SHUT_RDWR", 0x2},
	{"SHUT_WR", 0x1},
	{"SHUT_RD", 0x0},
	{nullptr, 0},
};

// whence of lseek (86), lseek (87), llseek (88), llseek (89)
constexpr name_value_pair lseek_whence[] = {
	{"SEEK_END", 0x2},
	{"SEEK_CUR", 0x1},
	{"SEEK_SET", 0x0},
	{nullptr, 0},
};

// flags of umount (258), umount2 (390), umount2 (391)
constexpr name_value_pair umount_flags[] = {
	{"FORCE", 0x1},
	{"DETACH", 0x2},
	{"EXPIRE", 0x4},
	{"NOFOLLOW", 0x8},
	{nullptr, 0},
};

// flags of mount (256), mount (257)
constexpr name_value_pair mount_flags[] = {
	{"RDONLY", 0x1},
	{"NOSUID", 0x2},
	{"NODEV", 0x4},
	{"NOEXEC", 0x8},
	{"SYNCHRONOUS", 0x10},
	{"REMOUNT", 0x20},
	{"MANDLOCK", 0x40},
	{"DIRSYNC", 0x80},
	{"NOATIME", 0x400},
	{"NODIRATIME", 0x800},
	{"BIND", 0x1000},
	{"MOVE", 0x2000},
	{"REC", 0x4000},
	{"SILENT", 0x8000},
	{"POSIXACL", 0x10000},
	{"UNBINDABLE", 0x20000},
	{"PRIVATE", 0x40000},
	{"SLAVE", 0x80000},
	{"SHARED", 0x100000},
	{"RELATIME", 0x200000},
	{"KERNMOUNT", 0x400000},
	{"I_VERSION", 0x800000},
	{"STRICTATIME", 0x1000000},
	{"LAZYTIME", 0x2000000},
	{"NOSEC", 0x10000000},
	{"BORN", 0x20000000},
	{"ACTIVE", 0x40000000},
	{"NOUSER", 0x80000000},
	{nullptr, 0},
};

// No parameter points here: names the 2-byte flag word of each fds entry
// of poll (81) and ppoll (255).
constexpr name_value_pair poll_flags[] = {
	{"POLLIN", 0x1},
	{"POLLPRI", 0x2},
	{"POLLOUT", 0x4},
	{"POLLRDHUP", 0x8},
	{"POLLERR", 0x10},
	{"POLLHUP", 0x20},
	{"POLLNVAL", 0x40},
	{"POLLRDNORM", 0x80},
	{"POLLRDBAND", 0x100},
	{"POLLWRNORM", 0x200},
	{"POLLWRBAND", 0x400},
	{nullptr, 0},
};

// op of futex (64), futex (65)
constexpr name_value_pair futex_operations[] = {
	{"FUTEX_CLOCK_REALTIME", 0x100},
	{"FUTEX_PRIVATE_FLAG", 0x80},
	{"FUTEX_CMP_REQUEUE_PI", 0xc},
	{"FUTEX_WAIT_REQUEUE_PI", 0xb},
	{"FUTEX_WAKE_BITSET", 0xa},
	{"FUTEX_WAIT_BITSET", 0x9},
	{"FUTEX_TRYLOCK_PI", 0x8},
	{"FUTEX_UNLOCK_PI", 0x7},
	{"FUTEX_LOCK_PI", 0x6},
	{"FUTEX_WAKE_OP", 0x5},
	{"FUTEX_CMP_REQUEUE", 0x4},
	{"FUTEX_REQUEUE", 0x3},
	{"FUTEX_FD", 0x2},
	{"FUTEX_WAKE", 0x1},
	{"FUTEX_WAIT", 0x0},
	{nullptr, 0},
};

// flags of clone (15), clone (157), fork (183), vfork (185), clone (217),
// fork (219), vfork (221), clone (223), fork (225), vfork (227),
// unshare (284), unshare (285), clone3 (335); nstype of setns (240),
// setns (241)
constexpr name_value_pair clone_flags[] = {
	{"CLONE_FILES", 0x1},
	{"CLONE_FS", 0x2},
	{"CLONE_IO", 0x4},
	{"CLONE_NEWIPC", 0x8},
	{"CLONE_NEWNET", 0x10},
	{"CLONE_NEWNS", 0x20},
	{"CLONE_NEWPID", 0x40},
	{"CLONE_NEWUTS", 0x80},
	{"CLONE_PARENT", 0x100},
	{"CLONE_PARENT_SETTID", 0x200},
	{"CLONE_PTRACE", 0x400},
	{"CLONE_SIGHAND", 0x800},
	{"CLONE_SYSVSEM", 0x1000},
	{"CLONE_THREAD", 0x2000},
	{"CLONE_UNTRACED", 0x4000},
	{"CLONE_VM", 0x8000},
	{"CLONE_INVERTED", 0x10000},
	{"NAME_CHANGED", 0x20000},
	{"CLOSED", 0x40000},
	{"CLONE_NEWUSER", 0x100000},
	{"CLONE_CHILD_CLEARTID", 0x800000},
	{"CLONE_CHILD_SETTID", 0x1000000},
	{"CLONE_SETTLS", 0x2000000},
	{"CLONE_STOPPED", 0x4000000},
	{"CLONE_VFORK", 0x8000000},
	{"CLONE_NEWCGROUP", 0x10000000},
	{"CLONE_CHILD_IN_PIDNS", 0x20000000},
	{nullptr, 0},
};

// operation of flock (242), flock (243)
constexpr name_value_pair flock_flags[] = {
	{"LOCK_SH", 0x1},
	{"LOCK_EX", 0x2},
	{"LOCK_NB", 0x4},
	{"LOCK_UN", 0x8},
	{"LOCK_NONE", 0x0},
	{nullptr, 0},
};

// creat_flags of creat (59)
constexpr name_value_pair creat_flags[] = {
	{"FD_UPPER_LAYER_CREAT", 0x1},
	{"FD_LOWER_LAYER_CREAT", 0x2},
	{nullptr, 0},
};

// flags of open (2), open (3), socket (19), openat (102), openat (306),
// openat (307), userfaultfd (321), openat2 (326), openat2 (327),
// open_by_handle_at (337), dup3 (365), pipe2 (393), inotify_init1 (395),
// eventfd2 (397), signalfd4 (399), task_file_regular (436)
constexpr name_value_pair file_flags[] = {
	{"O_LARGEFILE", 0x800},
	{"O_DIRECTORY", 0x400},
	{"O_DIRECT", 0x200},
	{"O_TRUNC", 0x100},
	{"O_SYNC", 0x80},
	{"O_NONBLOCK", 0x40},
	{"O_EXCL", 0x20},
	{"O_DSYNC", 0x10},
	{"O_APPEND", 0x8},
	{"O_CREAT", 0x4},
	{"O_RDWR", 0x3},
	{"O_WRONLY", 0x2},
	{"O_RDONLY", 0x1},
	{"O_CLOEXEC", 0x1000},
	{"O_NONE", 0x0},
	{"O_TMPFILE", 0x2000},
	{"O_F_CREATED", 0x4000},
	{"FD_UPPER_LAYER", 0x8000},
	{"FD_LOWER_LAYER", 0x10000},
	{nullptr, 0},
};

// domain of socket (18), socket (19), socketpair (42), socketpair (43)
constexpr name_value_pair socket_families[] = {
	{"AF_NFC", 0x27},
	{"AF_ALG", 0x26},
	{"AF_CAIF", 0x25},
	{"AF_IEEE802154", 0x24},
	{"AF_PHONET", 0x23},
	{"AF_ISDN", 0x22},
	{"AF_RXRPC", 0x21},
	{"AF_IUCV", 0x20},
	{"AF_BLUETOOTH", 0x1f},
	{"AF_TIPC", 0x1e},
	{"AF_CAN", 0x1d},
	{"AF_LLC", 0x1a},
	{"AF_WANPIPE", 0x19},
	{"AF_PPPOX", 0x18},
	{"AF_IRDA", 0x17},
	{"AF_SNA", 0x16},
	{"AF_RDS", 0x15},
	{"AF_ATMSVC", 0x14},
	{"AF_ECONET", 0x13},
	{"AF_ASH", 0x12},
	{"AF_PACKET", 0x11},
	{"AF_ROUTE", 0x10},
	{"AF_NETLINK", 0x10},
	{"AF_KEY", 0xf},
	{"AF_SECURITY", 0xe},
	{"AF_NETBEUI", 0xd},
	{"AF_DECnet", 0xc},
	{"AF_ROSE", 0xb},
	{"AF_INET6", 0xa},
	{"AF_X25", 0x9},
	{"AF_ATMPVC", 0x8},
	{"AF_BRIDGE", 0x7},
	{"AF_NETROM", 0x6},
	{"AF_APPLETALK", 0x5},
	{"AF_IPX", 0x4},
	{"AF_AX25", 0x3},
	{"AF_INET", 0x2},
	{"AF_LOCAL", 0x1},
	{"AF_UNIX", 0x1},
	{"AF_UNSPEC", 0x0},
	{nullptr, 0},
};

// Builds one index entry from a table's identifier, in the member order of vocabulary_entry: name,
// rows, nrows. It has to be a macro because #table turns the identifier's spelling into the name
// string, which a function could not do. VOCABULARY(lseek_whence) becomes {"lseek_whence",
// lseek_whence, 3}. In the second place the array decays to a pointer to its first row, while
// rows_of still receives the array itself and can see its length. Renaming a table therefore also
// changes the name that readers of the index see.
#define VOCABULARY(table) {#table, table, rows_of(table)}

// Entries point at the tables above and copy no rows. They stand in the order in which the tables
// are defined here and declared in the header, so a new table is easiest to check when it takes
// the same place in all three lists. A table left out of this list still compiles, but it is
// missing from the index, from g_vocabulary_count and from the terminator check below. Rows inside
// a table need not be sorted by value: ptrace_requests runs downwards and delete_module_flags has
// 0x2 before 0x1, so a lookup by value has to scan.
constexpr vocabulary_entry g_vocabularies[] = {
	VOCABULARY(anon_inode_fd_types),
	VOCABULARY(finit_module_flags),
	VOCABULARY(close_range_flags),
	VOCABULARY(delete_module_flags),
	VOCABULARY(bpf_commands),
	VOCABULARY(mknod_mode),
	VOCABULARY(pidfd_open_flags),
	VOCABULARY(memfd_create_flags),
	VOCABULARY(keyctl_operations),
	VOCABULARY(prctl_options),
	VOCABULARY(epoll_create1_flags),
	VOCABULARY(fsconfig_cmds),
	VOCABULARY(mlock2_flags),
	VOCABULARY(mlockall_flags),
	VOCABULARY(io_uring_register_opcodes),
	VOCABULARY(io_uring_enter_flags),
	VOCABULARY(io_uring_setup_feats),
	VOCABULARY(io_uring_setup_flags),
	VOCABULARY(execveat_flags),
	VOCABULARY(execve_flags),
	VOCABULARY(openat2_flags),
	VOCABULARY(renameat2_flags),
	VOCABULARY(fchownat_flags),
	VOCABULARY(chmod_mode),
	VOCABULARY(newfstatat_flags),
	VOCABULARY(linkat_flags),
	VOCABULARY(unlinkat_flags),
	VOCABULARY(pf_flags),
	VOCABULARY(access_flags),
	VOCABULARY(semctl_commands),
	VOCABULARY(semget_flags),
	VOCABULARY(semop_flags),
	VOCABULARY(quotactl_quota_fmts),
	VOCABULARY(quotactl_types),
	VOCABULARY(quotactl_cmds),
	VOCABULARY(quotactl_dqi_flags),
	VOCABULARY(splice_flags),
	VOCABULARY(mmap_flags),
	VOCABULARY(prot_flags),
	VOCABULARY(ptrace_requests),
	VOCABULARY(sockopt_options),
	VOCABULARY(sockopt_levels),
	VOCABULARY(fcntl_commands),
	VOCABULARY(rlimit_resources),
	VOCABULARY(shutdown_how),
	VOCABULARY(lseek_whence),
	VOCABULARY(umount_flags),
	VOCABULARY(mount_flags),
	VOCABULARY(poll_flags),
	VOCABULARY(futex_operations),
	VOCABULARY(clone_flags),
	VOCABULARY(flock_flags),
	VOCABULARY(creat_flags),
	VOCABULARY(file_flags),
	VOCABULARY(socket_families),
};

#undef VOCABULARY

// The index has no closing entry of its own, unlike the tables it points to, so a reader needs
// this count to know where to stop. It must be computed here, after the full definition: the
// header declares g_vocabularies without a size, and sizeof does not work on an array of unknown
// length. Dividing the total size by the size of one entry gives 55 for the list above and follows
// additions by itself. The extern declaration in the header is what gives this constexpr object
// external linkage; without it the constant would be local to this source file.
constexpr u32 g_vocabulary_count = sizeof(g_vocabularies) / sizeof(g_vocabularies[0]);

namespace {

// Each table has exactly one null name, in its last row, and that row is {nullptr, 0}.
consteval bool terminated(const vocabulary_entry& v)
{
	// Covers the named rows only, indexes 0 to nrows - 1, and stops at the first null name. A null
	// here would make the two ways of walking a table disagree: a reader that stops at the null
	// name would see fewer rows than one that counts to nrows. With nrows = 3 and a null name in
	// row 1, the first reader would see one row and the second three. For a table with nothing but
	// its terminator nrows is 0, the loop does not run, and the last row alone decides.
	for (u32 i = 0; i < v.nrows; ++i)
		if (v.rows[i].name == nullptr)
			return false;
	// Reading index nrows stays inside the array because rows_of left out exactly one row. This is
	// the test that catches a forgotten terminator: if mlock2_flags held only its MLOCK_ONFAULT
	// row, N would be 1 and nrows 0, the loop would be skipped, and rows[0].name would not be
	// null, so the result is false. The end is recognised by the null name and not by the value,
	// since 0 is also a real value, as in BPF_MAP_CREATE or SEEK_SET. The value is still required
	// to be 0, so a row such as {nullptr, 5} is rejected.
	return v.rows[v.nrows].name == nullptr && v.rows[v.nrows].value == 0;
}

// Applies terminated() to the whole index and gives a single answer for the assertion below. Being
// consteval, it can run only during compilation, so the check adds no work at load time or later.
// It looks at how tables end and at nothing else: repeated values, such as the two names for 0xa
// in bpf_commands, pass, and so would a mistyped name or number. Those have to be checked by eye
// when a row is edited.
consteval bool all_terminated()
{
	// The range loop takes its bounds from the array type, so it needs the complete definition
	// above and does not use g_vocabulary_count. Each entry's rows pointer is followed during
	// compilation, which the language allows here because the tables are constexpr. If a table
	// were changed to plain const, its rows could no longer be read in a constant expression and
	// the assertion would stop compiling, even with a correct terminator.
	for (const vocabulary_entry& v : g_vocabularies)
		if (!terminated(v))
			return false;
	// Reached only when no entry has failed, because the first bad table ends the loop with false.
	// The answer covers the tables listed in g_vocabularies, not every table defined above, so it
	// is only as complete as that list.
	return true;
}

// Turns a badly ended table into a build error, so code that walks a listed table to its null
// name, or counts to nrows, can rely on both giving the same rows. It must come after
// g_vocabularies and the two consteval functions, since all of them have to be defined before they
// can be evaluated. The message does not say which table failed; look first at the one edited
// last, for a missing closing row or a null name in the middle. The variant tables listed in
// g_dynamic_tables are not part of this check.
static_assert(all_terminated(), "every vocabulary ends with {nullptr, 0} and only there");

} // namespace
