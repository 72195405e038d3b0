// Kernel to schema value conversions of the process parameters. The kernel's
// clone flags are the same on every architecture.
#include "encoding/process_conversions.h"

namespace {

// Kernel clone flags (the low 32 bits of clone's and clone3's flags).
constexpr u32 KERNEL_CLONE_VM = 0x100;
constexpr u32 KERNEL_CLONE_FS = 0x200;
constexpr u32 KERNEL_CLONE_FILES = 0x400;
constexpr u32 KERNEL_CLONE_SIGHAND = 0x800;
constexpr u32 KERNEL_CLONE_PTRACE = 0x2000;
constexpr u32 KERNEL_CLONE_VFORK = 0x4000;
constexpr u32 KERNEL_CLONE_PARENT = 0x8000;
constexpr u32 KERNEL_CLONE_THREAD = 0x10000;
constexpr u32 KERNEL_CLONE_NEWNS = 0x20000;
constexpr u32 KERNEL_CLONE_SYSVSEM = 0x40000;
constexpr u32 KERNEL_CLONE_SETTLS = 0x80000;
constexpr u32 KERNEL_CLONE_PARENT_SETTID = 0x100000;
constexpr u32 KERNEL_CLONE_CHILD_CLEARTID = 0x200000;
constexpr u32 KERNEL_CLONE_UNTRACED = 0x800000;
constexpr u32 KERNEL_CLONE_CHILD_SETTID = 0x1000000;
constexpr u32 KERNEL_CLONE_NEWCGROUP = 0x2000000;
constexpr u32 KERNEL_CLONE_NEWUTS = 0x4000000;
constexpr u32 KERNEL_CLONE_NEWIPC = 0x8000000;
constexpr u32 KERNEL_CLONE_NEWUSER = 0x10000000;
constexpr u32 KERNEL_CLONE_NEWPID = 0x20000000;
constexpr u32 KERNEL_CLONE_NEWNET = 0x40000000;
constexpr u32 KERNEL_CLONE_IO = 0x80000000;

// Schema values (clone_flags, execve_flags).
constexpr u32 SCHEMA_CLONE_FILES = 0x1;
constexpr u32 SCHEMA_CLONE_FS = 0x2;
constexpr u32 SCHEMA_CLONE_IO = 0x4;
constexpr u32 SCHEMA_CLONE_NEWIPC = 0x8;
constexpr u32 SCHEMA_CLONE_NEWNET = 0x10;
constexpr u32 SCHEMA_CLONE_NEWNS = 0x20;
constexpr u32 SCHEMA_CLONE_NEWPID = 0x40;
constexpr u32 SCHEMA_CLONE_NEWUTS = 0x80;
constexpr u32 SCHEMA_CLONE_PARENT = 0x100;
constexpr u32 SCHEMA_CLONE_PARENT_SETTID = 0x200;
constexpr u32 SCHEMA_CLONE_PTRACE = 0x400;
constexpr u32 SCHEMA_CLONE_SIGHAND = 0x800;
constexpr u32 SCHEMA_CLONE_SYSVSEM = 0x1000;
constexpr u32 SCHEMA_CLONE_THREAD = 0x2000;
constexpr u32 SCHEMA_CLONE_UNTRACED = 0x4000;
constexpr u32 SCHEMA_CLONE_VM = 0x8000;
constexpr u32 SCHEMA_CLONE_NEWUSER = 0x100000;
constexpr u32 SCHEMA_CLONE_CHILD_CLEARTID = 0x800000;
constexpr u32 SCHEMA_CLONE_CHILD_SETTID = 0x1000000;
constexpr u32 SCHEMA_CLONE_SETTLS = 0x2000000;
constexpr u32 SCHEMA_CLONE_VFORK = 0x8000000;
constexpr u32 SCHEMA_CLONE_NEWCGROUP = 0x10000000;
constexpr u32 SCHEMA_EXE_WRITABLE = 0x1;
constexpr u32 SCHEMA_EXE_UPPER_LAYER = 0x2;
constexpr u32 SCHEMA_EXE_FROM_MEMFD = 0x4;
constexpr u32 SCHEMA_EXE_LOWER_LAYER = 0x8;

// A kernel flag and the one schema flag it sets.
struct clone_bit {
	u32 kernel;
	u32 schema;
};

// In the vocabulary's order. Kernel bits without a row (the exit signal in
// bits 0-7, CLONE_PIDFD, CLONE_DETACHED) have no schema flag.
constexpr clone_bit g_clone_bits[] = {
	{KERNEL_CLONE_FILES, SCHEMA_CLONE_FILES},
	{KERNEL_CLONE_FS, SCHEMA_CLONE_FS},
	{KERNEL_CLONE_IO, SCHEMA_CLONE_IO},
	{KERNEL_CLONE_NEWIPC, SCHEMA_CLONE_NEWIPC},
	{KERNEL_CLONE_NEWNET, SCHEMA_CLONE_NEWNET},
	{KERNEL_CLONE_NEWNS, SCHEMA_CLONE_NEWNS},
	{KERNEL_CLONE_NEWPID, SCHEMA_CLONE_NEWPID},
	{KERNEL_CLONE_NEWUTS, SCHEMA_CLONE_NEWUTS},
	{KERNEL_CLONE_PARENT, SCHEMA_CLONE_PARENT},
	{KERNEL_CLONE_PARENT_SETTID, SCHEMA_CLONE_PARENT_SETTID},
	{KERNEL_CLONE_PTRACE, SCHEMA_CLONE_PTRACE},
	{KERNEL_CLONE_SIGHAND, SCHEMA_CLONE_SIGHAND},
	{KERNEL_CLONE_SYSVSEM, SCHEMA_CLONE_SYSVSEM},
	{KERNEL_CLONE_THREAD, SCHEMA_CLONE_THREAD},
	{KERNEL_CLONE_UNTRACED, SCHEMA_CLONE_UNTRACED},
	{KERNEL_CLONE_VM, SCHEMA_CLONE_VM},
	{KERNEL_CLONE_NEWUSER, SCHEMA_CLONE_NEWUSER},
	{KERNEL_CLONE_CHILD_CLEARTID, SCHEMA_CLONE_CHILD_CLEARTID},
	{KERNEL_CLONE_CHILD_SETTID, SCHEMA_CLONE_CHILD_SETTID},
	{KERNEL_CLONE_SETTLS, SCHEMA_CLONE_SETTLS},
	{KERNEL_CLONE_VFORK, SCHEMA_CLONE_VFORK},
	{KERNEL_CLONE_NEWCGROUP, SCHEMA_CLONE_NEWCGROUP},
};

// What a thread shares with its creator, by the kernel's rules: a thread
// needs the signal handlers, which need the address space.
constexpr u32 SCHEMA_THREAD_FLAGS = SCHEMA_CLONE_THREAD | SCHEMA_CLONE_SIGHAND | SCHEMA_CLONE_VM;

} // namespace

OVRIX_EVENT_PATH u32 clone_flags_to_schema(u64 kernel_flags)
{
	// clone3's flags above bit 31 (CLONE_CLEAR_SIGHAND, CLONE_INTO_CGROUP)
	// have no schema flag
	const u32 low = static_cast<u32>(kernel_flags);
	u32 result = 0;
	for (const clone_bit& bit : g_clone_bits)
		if (low & bit.kernel)
			result |= bit.schema;
	return result;
}

OVRIX_EVENT_PATH u32 fork_child_clone_flags(bool is_thread, bool shares_files, bool outside_init_pidns)
{
	u32 result = is_thread ? SCHEMA_THREAD_FLAGS : 0;
	if (shares_files)
		result |= SCHEMA_CLONE_FILES;
	if (outside_init_pidns)
		result |= CLONE_CHILD_IN_PIDNS;
	return result;
}

OVRIX_EVENT_PATH u32 exe_flags_to_schema(bool writable, bool from_memfd, u8 overlay_layer)
{
	u32 result = writable ? SCHEMA_EXE_WRITABLE : 0;
	if (from_memfd)
		result |= SCHEMA_EXE_FROM_MEMFD;
	if (overlay_layer == OVERLAY_UPPER)
		result |= SCHEMA_EXE_UPPER_LAYER;
	else if (overlay_layer == OVERLAY_LOWER)
		result |= SCHEMA_EXE_LOWER_LAYER;
	return result;
}
