/*
 * ovrix: the interface shared between the kernel module and its consumers.
 *
 * Everything in this header is part of the ABI: the per-CPU ring control
 * record, the event header, the parameter type and print-format codes, the
 * category and event-flag bits, the control command numbers and the
 * process-list record. It is valid C11 and C++, depends on no library header
 * and uses the compiler's builtin fixed-width types, so the same header serves
 * the freestanding module and user-space consumers.
 */
#ifndef OVRIX_OVRIX_H
#define OVRIX_OVRIX_H

typedef __UINT8_TYPE__ ovrix_u8;
typedef __UINT16_TYPE__ ovrix_u16;
typedef __UINT32_TYPE__ ovrix_u32;
typedef __UINT64_TYPE__ ovrix_u64;
typedef __INT32_TYPE__ ovrix_s32;
typedef __INT64_TYPE__ ovrix_s64;

/* Versions. A version travels as one u64: major << 44 | minor << 24 | patch. */
#define OVRIX_VERSION_CODE(major, minor, patch) \
	((((ovrix_u64)(major)) << 44) | (((ovrix_u64)(minor)) << 24) | ((ovrix_u64)(patch)))
#define OVRIX_VERSION_MAJOR(v) ((ovrix_u64)(v) >> 44)
#define OVRIX_VERSION_MINOR(v) (((ovrix_u64)(v) >> 24) & 0xfffffULL)
#define OVRIX_VERSION_PATCH(v) ((ovrix_u64)(v) & 0xffffffULL)

#define OVRIX_API_VERSION_TEXT "10.1.0"
#define OVRIX_API_VERSION OVRIX_VERSION_CODE(10, 1, 0)
#define OVRIX_SCHEMA_VERSION_TEXT "4.5.1"
#define OVRIX_SCHEMA_VERSION OVRIX_VERSION_CODE(4, 5, 1)
#define OVRIX_DRIVER_VERSION "10.2.0+driver"
#define OVRIX_DRIVER_VERSION_SIZE 14 /* the text and its terminating zero */

#define OVRIX_DEVICE_NAME "ovrix"
#define OVRIX_DEVICE_PATTERN "ovrix%d"

/* Sizes of the event schema. */
#define PPM_EVENT_MAX 454
#define PPM_MAX_EVENT_PARAMS 32
#define PPM_MAX_NAME_LEN 32
#define SYSCALL_TABLE_SIZE 512
#define PPM_MAX_ARG_SIZE 65000

/*
 * The counters of a ring, in the order of struct ring_info, each as
 * X(field, "label"): the label is the counter's short name in the module's
 * kernel log lines. The line that closes a ring labels events_seen its own
 * way and then lists the others, hence the second list.
 */
#define OVRIX_RING_COUNTERS(X) \
	X(events_seen, "ev")   \
	OVRIX_RING_COUNTERS_AFTER_EVENTS_SEEN(X)

#define OVRIX_RING_COUNTERS_AFTER_EVENTS_SEEN(X)        \
	X(drops_buffer, "dr_buf")                       \
	X(drops_clone_fork_exit, "dr_buf_clone_fork_x") \
	X(drops_execve_exit, "dr_buf_execve_x")         \
	X(drops_connect_enter, "dr_buf_connect_e")      \
	X(drops_connect_exit, "dr_buf_connect_x")       \
	X(drops_open_enter, "dr_buf_open_e")            \
	X(drops_open_exit, "dr_buf_open_x")             \
	X(drops_dir_file_exit, "dr_buf_dir_file_x")     \
	X(drops_other_exit, "dr_buf_other_x")           \
	X(drops_close_exit, "dr_buf_close_exit")        \
	X(drops_proc_exit, "dr_buf_proc_exit")          \
	X(drops_page_fault, "dr_pf")                    \
	X(preempted, "pr")                              \
	X(context_switches, "cs")

#define OVRIX_RING_COUNTER_FIELD(field, label) ovrix_u64 field;
#define OVRIX_RING_COUNTER_ONE(field, label) +1

/*
 * Per-CPU ring control record: one page of the consumer's mapping holds it.
 * The module writes head and the counters; the consumer writes tail.
 */
struct ring_info {
	ovrix_u32 head;
	ovrix_u32 tail;
	OVRIX_RING_COUNTERS(OVRIX_RING_COUNTER_FIELD)
};

#define RING_INFO_SIZE 128
#define RING_INFO_COUNTERS (0 OVRIX_RING_COUNTERS(OVRIX_RING_COUNTER_ONE))
/* Bytes past the ring into which an event near its end is written whole. */
#define RING_OVERFLOW_SIZE 8192

/* Fixed part of every event; the parameter lengths (u16 each) follow it. */
struct __attribute__((packed)) event_header {
	ovrix_u64 ts;      /* wall-clock ns since the Unix epoch */
	ovrix_u64 tid;     /* kernel thread id, sign-extended */
	ovrix_u32 len;     /* whole event, header included */
	ovrix_u16 type;    /* event type id */
	ovrix_u32 nparams; /* parameters that follow */
};

#define EVENT_HEADER_SIZE 26

/* Parameter type codes. */
enum ppm_param_type {
	PARAM_NONE = 0x00,
	PARAM_INT8 = 0x01,
	PARAM_INT16 = 0x02,
	PARAM_INT32 = 0x03,
	PARAM_INT64 = 0x04,
	PARAM_UINT8 = 0x05,
	PARAM_UINT16 = 0x06,
	PARAM_UINT32 = 0x07,
	PARAM_UINT64 = 0x08,
	PARAM_STRING = 0x09,
	PARAM_BYTES = 0x0a,
	PARAM_ERRNO = 0x0b,
	PARAM_SOCKADDR = 0x0c,
	PARAM_SOCKTUPLE = 0x0d,
	PARAM_FD = 0x0e,
	PARAM_PID = 0x0f,
	PARAM_FDLIST = 0x10,
	PARAM_PATH = 0x11,
	PARAM_SYSCALL_ID = 0x12,
	PARAM_SIGNAL = 0x13,
	PARAM_RELTIME = 0x14,
	PARAM_ABSTIME = 0x15,
	PARAM_PORT = 0x16,
	PARAM_IPV4ADDR = 0x1a,
	PARAM_DYNAMIC = 0x1b,
	PARAM_FLAGS8 = 0x1c,
	PARAM_FLAGS16 = 0x1d,
	PARAM_FLAGS32 = 0x1e,
	PARAM_UID = 0x1f,
	PARAM_GID = 0x20,
	PARAM_SIGSET = 0x22,
	PARAM_STRING_ARRAY = 0x23,
	PARAM_STRING_PAIR_ARRAY = 0x24,
	PARAM_IPV6ADDR = 0x26,
	PARAM_MODE = 0x2a,
	PARAM_RELPATH = 0x2b,
	PARAM_ENUM8 = 0x2c,
	PARAM_ENUM16 = 0x2d,
	PARAM_ENUM32 = 0x2e,
	PARAM_TASK_FD = 0x2f,
	PARAM_TASK_PID = 0x30
};

/* Print formats: how a consumer renders a numeric value. */
enum ppm_print_format {
	FMT_NONE = 0,
	FMT_DEC = 1,
	FMT_HEX = 2,
	FMT_OCT = 6
};

/* Event categories: one source bit OR one class value. */
enum ppm_event_category {
	CAT_NONE = 0x0,
	CAT_OTHER = 0x1,
	CAT_FILE = 0x2,
	CAT_NET = 0x3,
	CAT_IPC = 0x4,
	CAT_MEMORY = 0x5,
	CAT_PROCESS = 0x6,
	CAT_SLEEP = 0x7,
	CAT_SYSTEM = 0x8,
	CAT_SIGNAL = 0x9,
	CAT_USER = 0xa,
	CAT_TIME = 0xb,
	CAT_IO_READ = 0x20,
	CAT_IO_WRITE = 0x21,
	CAT_IO_OTHER = 0x22,
	CAT_WAIT = 0x40,
	CAT_SCHEDULER = 0x80,
	CAT_INTERNAL = 0x100,
	CAT_SYSCALL = 0x200,
	CAT_TRACEPOINT = 0x400,
	CAT_PLUGIN = 0x800,
	CAT_META = 0x1000,
	CAT_TASK = 0x2000
};

#define CAT_SOURCE_MASK 0x3e00u
#define CAT_CLASS_MASK 0x01ffu

/* Event flags. */
enum ppm_event_flags {
	EVF_NONE = 0x0,
	EVF_CREATES_FD = 0x1,
	EVF_DESTROYS_FD = 0x2,
	EVF_USES_FD = 0x4,
	EVF_READS_FD = 0x8,
	EVF_WRITES_FD = 0x10,
	EVF_STATE_CHANGE = 0x20,
	EVF_UNASSIGNED = 0x40,
	EVF_WAITS = 0x80,
	EVF_SIDE_EVENT = 0x100,
	EVF_SUPERSEDED = 0x200,
	EVF_BULK_DATA = 0x800,
	EVF_BIT12 = 0x1000
};

/*
 * The tracepoint ids, in id order from 0, each as X(id, enum name,
 * tracepoint name, probed): bit i of a consumer's tracepoint set stands for
 * id i, and the module finds the kernel's tracepoint of an id by its name.
 * probed is 1 when the module has a probe for it, 0 for the two ids that
 * have neither probe nor tracepoint.
 */
#define OVRIX_TRACEPOINTS(X)                                        \
	X(0, SYS_ENTER, "sys_enter", 1)                             \
	X(1, SYS_EXIT, "sys_exit", 1)                               \
	X(2, SCHED_PROC_EXIT, "sched_process_exit", 1)              \
	X(3, SCHED_SWITCH, "sched_switch", 1)                       \
	X(4, PAGE_FAULT_USER, "page_fault_user", 0)                 \
	X(5, PAGE_FAULT_KERN, "page_fault_kernel", 0)               \
	X(6, SIGNAL_DELIVER, "signal_deliver", 1)                   \
	X(7, SCHED_PROC_FORK, "sched_process_fork", 1)              \
	X(8, SCHED_PROC_EXEC, "sched_process_exec", 1)

#define OVRIX_TRACEPOINT_ID(id, name, tracepoint, probed) name = id,

enum ppm_tracepoint_id {
	OVRIX_TRACEPOINTS(OVRIX_TRACEPOINT_ID)
	KMOD_PROG_ATTACHED_MAX /* the number of ids, and the id of the module's own marker events */
};

/* Control commands: _IO('s', n), that is 0x7300 + n. */
#define PPM_IOCTL_MAGIC 's'
#define PPM_IOCTL_CODE(n) ((ovrix_u32)((PPM_IOCTL_MAGIC << 8) | (n)))
#define PPM_IOCTL_DISABLE_DROPPING_MODE PPM_IOCTL_CODE(2)
#define PPM_IOCTL_ENABLE_DROPPING_MODE PPM_IOCTL_CODE(3)
#define PPM_IOCTL_SET_SNAPLEN PPM_IOCTL_CODE(4)
#define PPM_IOCTL_DISABLE_DYNAMIC_SNAPLEN PPM_IOCTL_CODE(8)
#define PPM_IOCTL_ENABLE_DYNAMIC_SNAPLEN PPM_IOCTL_CODE(9)
#define PPM_IOCTL_GET_INNER_TID PPM_IOCTL_CODE(10)
#define PPM_IOCTL_GET_INNER_TGID PPM_IOCTL_CODE(11)
#define PPM_IOCTL_GET_CURRENT_TID PPM_IOCTL_CODE(12)
#define PPM_IOCTL_GET_CURRENT_PID PPM_IOCTL_CODE(13)
#define PPM_IOCTL_GET_PROCLIST PPM_IOCTL_CODE(16)
#define PPM_IOCTL_GET_N_TRACEPOINT_HIT PPM_IOCTL_CODE(20)
#define PPM_IOCTL_GET_DRIVER_VERSION PPM_IOCTL_CODE(21)
#define PPM_IOCTL_SET_FULLCAPTURE_PORT_RANGE PPM_IOCTL_CODE(22)
#define PPM_IOCTL_SET_STATSD_PORT PPM_IOCTL_CODE(23)
#define PPM_IOCTL_GET_API_VERSION PPM_IOCTL_CODE(24)
#define PPM_IOCTL_GET_SCHEMA_VERSION PPM_IOCTL_CODE(25)
#define PPM_IOCTL_ENABLE_SYSCALL PPM_IOCTL_CODE(29)
#define PPM_IOCTL_DISABLE_SYSCALL PPM_IOCTL_CODE(30)
#define PPM_IOCTL_ENABLE_TP PPM_IOCTL_CODE(31)
#define PPM_IOCTL_DISABLE_TP PPM_IOCTL_CODE(32)
#define PPM_IOCTL_ENABLE_DROP_FAILED PPM_IOCTL_CODE(33)
#define PPM_IOCTL_DISABLE_DROP_FAILED PPM_IOCTL_CODE(34)
#define PPM_IOCTL_COUNT 22

/* Limits of the control commands. */
#define PPM_MAX_SNAPLEN 65000
#define PPM_MAX_PROCLIST_ENTRIES 1000000
#define PPM_MAX_SAMPLING_RATIO 128

/* Process list returned by PPM_IOCTL_GET_PROCLIST. */
struct ppm_proc_entry {
	ovrix_s64 pid;   /* thread id in the initial pid namespace */
	ovrix_u64 utime; /* user CPU time, 1/100 s */
	ovrix_u64 stime; /* system CPU time, 1/100 s */
};

struct ppm_proc_list {
	ovrix_u64 n_entries;   /* written by the module */
	ovrix_u64 max_entries; /* capacity given by the caller */
	struct ppm_proc_entry entries[];
};

/* Compile-time checks of the layouts above. */
#ifdef __cplusplus
#define OVRIX_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#define OVRIX_OFFSETOF(type, field) __builtin_offsetof(type, field)
#else
#define OVRIX_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#define OVRIX_OFFSETOF(type, field) __builtin_offsetof(type, field)
#endif

OVRIX_STATIC_ASSERT(sizeof(struct ring_info) == RING_INFO_SIZE, "ring_info is 128 bytes");
OVRIX_STATIC_ASSERT(RING_INFO_COUNTERS == 15, "ring_info holds 15 counters");
OVRIX_STATIC_ASSERT(OVRIX_OFFSETOF(struct ring_info, head) == 0, "ring_info.head");
OVRIX_STATIC_ASSERT(OVRIX_OFFSETOF(struct ring_info, tail) == 4, "ring_info.tail");
OVRIX_STATIC_ASSERT(OVRIX_OFFSETOF(struct ring_info, events_seen) == 8, "ring_info.events_seen");
OVRIX_STATIC_ASSERT(OVRIX_OFFSETOF(struct ring_info, drops_buffer) == 16, "ring_info.drops_buffer");
OVRIX_STATIC_ASSERT(OVRIX_OFFSETOF(struct ring_info, drops_clone_fork_exit) == 24, "ring_info.drops_clone_fork_exit");
OVRIX_STATIC_ASSERT(OVRIX_OFFSETOF(struct ring_info, drops_execve_exit) == 32, "ring_info.drops_execve_exit");
OVRIX_STATIC_ASSERT(OVRIX_OFFSETOF(struct ring_info, drops_connect_enter) == 40, "ring_info.drops_connect_enter");
OVRIX_STATIC_ASSERT(OVRIX_OFFSETOF(struct ring_info, drops_connect_exit) == 48, "ring_info.drops_connect_exit");
OVRIX_STATIC_ASSERT(OVRIX_OFFSETOF(struct ring_info, drops_open_enter) == 56, "ring_info.drops_open_enter");
OVRIX_STATIC_ASSERT(OVRIX_OFFSETOF(struct ring_info, drops_open_exit) == 64, "ring_info.drops_open_exit");
OVRIX_STATIC_ASSERT(OVRIX_OFFSETOF(struct ring_info, drops_dir_file_exit) == 72, "ring_info.drops_dir_file_exit");
OVRIX_STATIC_ASSERT(OVRIX_OFFSETOF(struct ring_info, drops_other_exit) == 80, "ring_info.drops_other_exit");
OVRIX_STATIC_ASSERT(OVRIX_OFFSETOF(struct ring_info, drops_close_exit) == 88, "ring_info.drops_close_exit");
OVRIX_STATIC_ASSERT(OVRIX_OFFSETOF(struct ring_info, drops_proc_exit) == 96, "ring_info.drops_proc_exit");
OVRIX_STATIC_ASSERT(OVRIX_OFFSETOF(struct ring_info, drops_page_fault) == 104, "ring_info.drops_page_fault");
OVRIX_STATIC_ASSERT(OVRIX_OFFSETOF(struct ring_info, preempted) == 112, "ring_info.preempted");
OVRIX_STATIC_ASSERT(OVRIX_OFFSETOF(struct ring_info, context_switches) == 120, "ring_info.context_switches");

OVRIX_STATIC_ASSERT(sizeof(struct event_header) == EVENT_HEADER_SIZE, "event_header is 26 bytes");
OVRIX_STATIC_ASSERT(OVRIX_OFFSETOF(struct event_header, ts) == 0, "event_header.ts");
OVRIX_STATIC_ASSERT(OVRIX_OFFSETOF(struct event_header, tid) == 8, "event_header.tid");
OVRIX_STATIC_ASSERT(OVRIX_OFFSETOF(struct event_header, len) == 16, "event_header.len");
OVRIX_STATIC_ASSERT(OVRIX_OFFSETOF(struct event_header, type) == 20, "event_header.type");
OVRIX_STATIC_ASSERT(OVRIX_OFFSETOF(struct event_header, nparams) == 22, "event_header.nparams");

OVRIX_STATIC_ASSERT(sizeof(struct ppm_proc_entry) == 24, "ppm_proc_entry is 24 bytes");
OVRIX_STATIC_ASSERT(OVRIX_OFFSETOF(struct ppm_proc_entry, pid) == 0, "ppm_proc_entry.pid");
OVRIX_STATIC_ASSERT(OVRIX_OFFSETOF(struct ppm_proc_entry, utime) == 8, "ppm_proc_entry.utime");
OVRIX_STATIC_ASSERT(OVRIX_OFFSETOF(struct ppm_proc_entry, stime) == 16, "ppm_proc_entry.stime");
OVRIX_STATIC_ASSERT(sizeof(struct ppm_proc_list) == 16, "ppm_proc_list header is 16 bytes");
OVRIX_STATIC_ASSERT(OVRIX_OFFSETOF(struct ppm_proc_list, n_entries) == 0, "ppm_proc_list.n_entries");
OVRIX_STATIC_ASSERT(OVRIX_OFFSETOF(struct ppm_proc_list, max_entries) == 8, "ppm_proc_list.max_entries");
OVRIX_STATIC_ASSERT(OVRIX_OFFSETOF(struct ppm_proc_list, entries) == 16, "ppm_proc_list.entries");

OVRIX_STATIC_ASSERT(SYS_ENTER == 0 && SCHED_PROC_EXEC == 8 && KMOD_PROG_ATTACHED_MAX == 9, "tracepoint ids");

OVRIX_STATIC_ASSERT(PPM_IOCTL_DISABLE_DROPPING_MODE == 0x7302, "ioctl 2");
OVRIX_STATIC_ASSERT(PPM_IOCTL_GET_PROCLIST == 0x7310, "ioctl 16");
OVRIX_STATIC_ASSERT(PPM_IOCTL_DISABLE_DROP_FAILED == 0x7322, "ioctl 34");
OVRIX_STATIC_ASSERT(OVRIX_API_VERSION == 0x0000A00001000000ULL, "api version code");
OVRIX_STATIC_ASSERT(OVRIX_SCHEMA_VERSION == 0x0000400005000001ULL, "schema version code");

#endif /* OVRIX_OVRIX_H */
