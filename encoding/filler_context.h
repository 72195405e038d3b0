// What a filler receives: the event being written and where its parameters go.
#pragma once

#include "port/kernel.h"

struct consumer;
struct linux_binprm;

enum filler_result : int {
	FILLER_OK = 0,
	FILLER_BUFFER_FULL = -1,     // no room; also missing task pointers
	FILLER_USER_FAULT = -2,      // user memory the event cannot do without
	FILLER_INTERNAL_ERROR = -3,  // too many parameters, or an unknown type
	FILLER_SKIP = -4,            // the event is not to be recorded
};

// Built by the engine for one event and one consumer, zeroed first.
struct filler_context {
	struct consumer* consumer;
	u8* buffer;              // the event's parameter-length array (event + 26)
	s32 syscall_id;          // native number, or -1 for other kinds
	u32 committed_events;    // the ring's count before this event (messages only)
	u32 curarg;              // next parameter to write
	u32 nargs;               // the event type's parameter count
	u32 data_offset;         // from buffer, where the next parameter's data goes
	u32 data_room;           // bytes left for parameter data
	u32 event_type;
	const pt_regs* regs;     // saved user registers of a system call
	task_struct* prev_task;  // context switch, exit; cpu number for hotplug
	task_struct* next_task;
	task_struct* child;      // fork
	linux_binprm* bprm;      // exec
	char* str_storage;       // the ring's one-page scratch area
	u64 args[6];             // system call arguments
	s32 fd;                  // descriptor whose payload is being written
	bool apply_snaplen;      // cut PARAM_BYTES payloads to the snap length
	u32 sig_number;
	s32 spid;
	s32 dpid;
	u64 mmsg_index;
	u64 mmsg_count;
};

using filler_callback = int (*)(filler_context* ctx);

constexpr u32 STR_STORAGE_SIZE = 4096;
