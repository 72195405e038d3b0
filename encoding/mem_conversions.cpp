// Kernel to schema value conversions of the memory, resource-limit, wait
// and semaphore parameters. The kernel numbers are those of the target's
// user ABI (Linux on AArch64 or x86-64, which number these alike but for
// x86-64's MAP_32BIT, encoding/user_abi.h).
#include "encoding/mem_conversions.h"

#include "encoding/user_abi.h"

namespace {

// futex: the command and the two option bits.
constexpr u64 KERNEL_FUTEX_CMD_MASK = 0x7f;
constexpr u64 KERNEL_FUTEX_CMD_LAST = 12; // FUTEX_CMP_REQUEUE_PI
constexpr u64 KERNEL_FUTEX_PRIVATE_FLAG = 0x80;
constexpr u64 KERNEL_FUTEX_CLOCK_REALTIME = 0x100;
constexpr u16 SCHEMA_FUTEX_WAIT = 0x0;
constexpr u16 SCHEMA_FUTEX_PRIVATE_FLAG = 0x80;
constexpr u16 SCHEMA_FUTEX_CLOCK_REALTIME = 0x100;

// Resource limits: RLIMIT_CPU (0) to RLIMIT_RTTIME (15), numbered alike.
constexpr u32 KERNEL_RLIM_NLIMITS = 16;
constexpr u8 SCHEMA_RLIMIT_UNKNOWN = 0xff;

// Protection bits.
constexpr u64 KERNEL_PROT_SAME_BITS = 0xf; // PROT_READ, PROT_WRITE, PROT_EXEC, PROT_SEM
constexpr u64 KERNEL_PROT_GROWSDOWN = 0x01000000;
constexpr u64 KERNEL_PROT_GROWSUP = 0x02000000;
constexpr u32 SCHEMA_PROT_GROWSDOWN = 0x10;
constexpr u32 SCHEMA_PROT_GROWSUP = 0x20;

struct flag_map {
	u64 kernel;
	u32 schema;
};

// Mapping flags (both machines' numbering) and their schema bits.
constexpr flag_map k_mmap_flags[] = {
	{0x1, 0x1},        // MAP_SHARED
	{0x2, 0x2},        // MAP_PRIVATE
	{0x10, 0x4},       // MAP_FIXED
	{0x20, 0x8},       // MAP_ANONYMOUS
	{0x100, 0x200},    // MAP_GROWSDOWN
	{0x800, 0x400},    // MAP_DENYWRITE
	{0x1000, 0x800},   // MAP_EXECUTABLE
	{0x2000, 0x4000},  // MAP_LOCKED
	{0x4000, 0x40},    // MAP_NORESERVE
	{0x8000, 0x80},    // MAP_POPULATE
	{0x10000, 0x100},  // MAP_NONBLOCK
	// x86-64 only; a flag of 0 matches nothing on AArch64
	{k_user_abi.map_32bit, 0x10}, // MAP_32BIT
};

// Semaphores.
constexpr u32 KERNEL_SEMOP_FLAGS_SHIFT = 11; // IPC_NOWAIT 0x800, SEM_UNDO 0x1000
constexpr u32 SCHEMA_SEMOP_FLAGS_MASK = 0x3;
constexpr u64 KERNEL_IPC_CREAT = 0x200;
constexpr u64 KERNEL_IPC_EXCL = 0x400;
constexpr u32 SCHEMA_IPC_CREAT = 0x2000;
constexpr u32 SCHEMA_IPC_EXCL = 0x4000;

// semctl commands 0 (IPC_RMID) to 19 (SEM_INFO), by number; 4 to 10 are
// none of the semaphore commands.
constexpr u16 k_semctl_commands[] = {
	0x4,    // IPC_RMID
	0x2,    // IPC_SET
	0x1,    // IPC_STAT
	0x8,    // IPC_INFO
	0, 0, 0, 0, 0, 0, 0,
	0x100,  // GETPID
	0x200,  // GETVAL
	0x40,   // GETALL
	0x80,   // GETNCNT
	0x400,  // GETZCNT
	0x1000, // SETVAL
	0x800,  // SETALL
	0x20,   // SEM_STAT
	0x10,   // SEM_INFO
};
static_assert(sizeof(k_semctl_commands) / sizeof(k_semctl_commands[0]) == 20);
static_assert(KERNEL_SEMCTL_SETVAL < 20);

} // namespace

OVRIX_EVENT_PATH u16 futex_op_to_schema(u64 op)
{
	const u64 cmd = op & KERNEL_FUTEX_CMD_MASK;
	u16 out = cmd >= 1 && cmd <= KERNEL_FUTEX_CMD_LAST ? u16(cmd) : SCHEMA_FUTEX_WAIT;
	if (op & KERNEL_FUTEX_PRIVATE_FLAG)
		out |= SCHEMA_FUTEX_PRIVATE_FLAG;
	if (op & KERNEL_FUTEX_CLOCK_REALTIME)
		out |= SCHEMA_FUTEX_CLOCK_REALTIME;
	return out;
}

OVRIX_EVENT_PATH u8 rlimit_resource_to_schema(u64 resource)
{
	const u32 low = u32(resource);
	return low < KERNEL_RLIM_NLIMITS ? u8(low) : SCHEMA_RLIMIT_UNKNOWN;
}

OVRIX_EVENT_PATH u32 prot_to_schema(u64 prot)
{
	// AArch64's PROT_BTI (0x10: branch-target checks on the page) and
	// PROT_MTE (0x20: tagged memory) have no schema names: dropped. x86-64
	// has no protection bits of its own.
	u32 out = u32(prot & KERNEL_PROT_SAME_BITS);
	if (prot & KERNEL_PROT_GROWSDOWN)
		out |= SCHEMA_PROT_GROWSDOWN;
	if (prot & KERNEL_PROT_GROWSUP)
		out |= SCHEMA_PROT_GROWSUP;
	return out;
}

OVRIX_EVENT_PATH u32 mmap_flags_to_schema(u64 flags)
{
	u32 out = 0;
	for (const flag_map& m : k_mmap_flags)
		if (flags & m.kernel)
			out |= m.schema;
	return out;
}

OVRIX_EVENT_PATH u16 semop_flags_to_schema(u64 flags)
{
	return u16((flags >> KERNEL_SEMOP_FLAGS_SHIFT) & SCHEMA_SEMOP_FLAGS_MASK);
}

OVRIX_EVENT_PATH u32 semget_flags_to_schema(u64 flags)
{
	u32 out = 0;
	if (flags & KERNEL_IPC_CREAT)
		out |= SCHEMA_IPC_CREAT;
	if (flags & KERNEL_IPC_EXCL)
		out |= SCHEMA_IPC_EXCL;
	return out;
}

OVRIX_EVENT_PATH u16 semctl_cmd_to_schema(u64 cmd)
{
	const u32 low = u32(cmd);
	return low < sizeof(k_semctl_commands) / sizeof(k_semctl_commands[0]) ? k_semctl_commands[low] : 0;
}
