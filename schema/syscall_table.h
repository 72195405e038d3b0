// The routing table: native system call number -> events and flags.
#pragma once

#include "port/target.h"
#include "port/types.h"
#include "ovrix/event_ids.h"
#include "ovrix/ovrix.h"

enum syscall_flags : u32 {
	UF_NONE = 0x0,
	UF_USED = 0x1,             // the call has its own enter and exit events
	UF_NO_SAMPLING_DROP = 0x2, // never dropped by the sampling window
	UF_SAMPLING_DROP = 0x4,    // always dropped while sampling
	UF_SILENT = 0x10,          // no log lines, no statistics pass
};

struct syscall_table_entry {
	u32 flags;
	u32 enter_event;
	u32 exit_event;
	u32 code; // the call's code in the schema's numbering; 0 when unknown
};

// Both machines' tables, indexed by each one's native system call numbers;
// the consumer reads either. The core routes through the table of the
// machine it is built for, g_syscall_table, a name for one of them.
extern const syscall_table_entry g_syscall_table_aarch64[SYSCALL_TABLE_SIZE];
extern const syscall_table_entry g_syscall_table_x86_64[SYSCALL_TABLE_SIZE];

#if OVRIX_TARGET_X86_64
inline constexpr const syscall_table_entry (&g_syscall_table)[SYSCALL_TABLE_SIZE] = g_syscall_table_x86_64;
#else
inline constexpr const syscall_table_entry (&g_syscall_table)[SYSCALL_TABLE_SIZE] = g_syscall_table_aarch64;
#endif

// sendmmsg and recvmmsg exits: one event per message of the call.
constexpr bool is_mmsg_event(u32 event_type)
{
	return event_type == PPME_SENDMMSG_X || event_type == PPME_RECVMMSG_X;
}
