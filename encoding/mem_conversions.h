// Conversions of the memory, resource-limit, wait and semaphore parameters:
// futex operations, resource numbers, protection and mapping flags, memory
// locks and the System V semaphore flags and commands. Each takes the raw
// system call argument (the kernel's numbers are those of the target's user
// ABI, Linux on AArch64 or x86-64) and returns the value the parameter carries, in the
// parameter's width. Pure functions, tested by tables of cases.
#pragma once

#include "port/kernel.h"

// op of futex (futex_operations): the command (the low 7 bits) when it is 1
// to 12, else 0 (FUTEX_WAIT), with FUTEX_PRIVATE_FLAG (0x80) and
// FUTEX_CLOCK_REALTIME (0x100) kept; every other bit is dropped.
u16 futex_op_to_schema(u64 op);

// resource of getrlimit, setrlimit and prlimit (rlimit_resources): a number
// whose low 32 bits are below 16 (RLIMIT_CPU to RLIMIT_RTTIME, numbered
// alike) kept, anything else RLIMIT_UNKNOWN (255).
u8 rlimit_resource_to_schema(u64 resource);

// prot of mmap, mmap2 and mprotect (prot_flags): PROT_READ, PROT_WRITE,
// PROT_EXEC and PROT_SEM unchanged, PROT_GROWSDOWN and PROT_GROWSUP moved
// to their schema bits. AArch64's PROT_BTI (0x10) and PROT_MTE (0x20) are
// dropped: the vocabulary has no names for them, its 0x10 and 0x20 are
// PROT_GROWSDOWN and PROT_GROWSUP, and a bit it leaves free today would be
// read as whatever a later vocabulary gives it.
u32 prot_to_schema(u64 prot);

// flags of mmap and mmap2 (mmap_flags): one schema flag per kernel flag
// named there (MAP_32BIT only on x86-64, the one machine that has it);
// every other bit is dropped.
u32 mmap_flags_to_schema(u64 flags);

// flags of mlock2 (mlock2_flags): MLOCK_ONFAULT, the one flag.
constexpr u32 MLOCK2_FLAGS_MASK = 0x1;
constexpr u32 mlock2_flags_to_schema(u64 flags)
{
	return u32(flags) & MLOCK2_FLAGS_MASK;
}

// flags of mlockall (mlockall_flags): MCL_CURRENT, MCL_FUTURE and
// MCL_ONFAULT, numbered alike.
constexpr u32 MLOCKALL_FLAGS_MASK = 0x7;
constexpr u32 mlockall_flags_to_schema(u64 flags)
{
	return u32(flags) & MLOCKALL_FLAGS_MASK;
}

// sem_flg of semop (semop_flags): IPC_NOWAIT (0x800) as 0x1, SEM_UNDO
// (0x1000) as 0x2, nothing else.
u16 semop_flags_to_schema(u64 flags);

// semflg of semget (semget_flags): IPC_CREAT and IPC_EXCL at their schema
// bits; the permission bits and everything else dropped.
u32 semget_flags_to_schema(u64 flags);

// cmd of semctl (semctl_commands), by the argument's low 32 bits: each
// command named in the vocabulary as its bit, anything else 0.
u16 semctl_cmd_to_schema(u64 cmd);

// The semctl command whose fourth argument is the value set (SETVAL), the
// only one the val parameter carries.
constexpr u64 KERNEL_SEMCTL_SETVAL = 16;
