// The kernel values of the user ABI that differ between the two machines the
// module is built for, one record each; the conversions read the target's
// (port/target.h). Every other kernel value the conversions use is the same
// on AArch64 and x86-64 (asm-generic numbering) and stays with them.
#pragma once

#include "port/target.h"
#include "port/types.h"

// A kernel request number and its value in the schema's vocabulary.
struct user_abi_request {
	u64 kernel;
	u16 schema;
};

struct user_abi_values {
	// Open flags: AArch64 moves these from asm-generic's places.
	u64 o_directory;
	u64 o_direct;
	u64 o_largefile;
	// mmap's MAP_32BIT (x86-64 only; 0 where the machine has none).
	u64 map_32bit;
	// The ptrace requests of this machine alone that the schema names
	// (ptrace_requests), beside the common ones.
	const user_abi_request* ptrace_requests;
	u32 ptrace_request_count;
};

// x86-64's own ptrace requests (asm/ptrace-abi.h).
inline constexpr user_abi_request k_ptrace_requests_x86_64[] = {
	{12, 0x1a}, // PTRACE_GETREGS
	{13, 0x1b}, // PTRACE_SETREGS
	{14, 0x1c}, // PTRACE_GETFPREGS
	{15, 0x1d}, // PTRACE_SETFPREGS
	{18, 0x1e}, // PTRACE_GETFPXREGS
	{19, 0x1f}, // PTRACE_SETFPXREGS
	{21, 0x20}, // PTRACE_OLDSETOPTIONS
	{25, 0x21}, // PTRACE_GET_THREAD_AREA
	{26, 0x22}, // PTRACE_SET_THREAD_AREA
	{30, 0x23}, // PTRACE_ARCH_PRCTL
	{33, 0x26}, // PTRACE_SINGLEBLOCK
};

// AArch64's own requests (PTRACE_PEEKMTETAGS 33, PTRACE_POKEMTETAGS 34) have
// no schema names: none here.
inline constexpr user_abi_values k_user_abi_aarch64 = {
	.o_directory = 0x4000,
	.o_direct = 0x10000,
	.o_largefile = 0x20000,
	.map_32bit = 0,
	.ptrace_requests = nullptr,
	.ptrace_request_count = 0,
};

inline constexpr user_abi_values k_user_abi_x86_64 = {
	.o_directory = 0x10000,
	.o_direct = 0x4000,
	.o_largefile = 0x8000,
	.map_32bit = 0x40,
	.ptrace_requests = k_ptrace_requests_x86_64,
	.ptrace_request_count = sizeof(k_ptrace_requests_x86_64) / sizeof(k_ptrace_requests_x86_64[0]),
};

// The target's user ABI.
#if OVRIX_TARGET_X86_64
inline constexpr const user_abi_values& k_user_abi = k_user_abi_x86_64;
#else
inline constexpr const user_abi_values& k_user_abi = k_user_abi_aarch64;
#endif
