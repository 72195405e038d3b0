// The capture state: one consumer per capturing task, one ring per CPU of
// it, and the record a probe hands to the engine for one tracepoint hit.
#pragma once

#include "port/kernel.h"
#include "ovrix/ovrix.h"

struct linux_binprm;

struct list_head {
	list_head* next;
	list_head* prev;
};

// One CPU's ring of one consumer. `head` is the module's own copy of the
// ring's head: the mapped ring_info.head is only ever written from it, never
// read back, so nothing a consumer writes into ring_info can steer a write.
struct cpu_ring {
	bool ring_ready;       // the memory exists (CPU online at creation)
	bool open;             // the consumer has this CPU's device open
	ring_info* info;       // shared with the consumer; null when never allocated
	u8* buffer;            // the writer's view: the pages of buffer_area twice, 2 x buffer_bytes_dim bytes
	void* buffer_area;     // buffer_bytes_dim bytes of vmalloc memory, the ring's pages
	u64 last_stats_time;   // wall-clock ns of the last statistics pass
	u32 committed_events;  // since the last reset
	atomic_t writer_count; // writers inside the ring; above 1 backs off
	char* str_storage;     // one page of filler scratch memory
	u32 head;              // where the next event starts, always below D
};

constexpr u32 SYSCALL_SET_WORDS = SYSCALL_TABLE_SIZE / 64;

struct consumer {
	u32 id;
	task_struct* owner;   // the opening task, referenced for the consumer's life: its key
	s16 missing_ring_cpu; // CPU on which an event found no ring; -1: none
	cpu_ring* rings;      // per-CPU area, one ring per possible CPU
	u32 snaplen;
	u32 sampling_ratio;
	bool dynamic_snaplen;
	u32 keep_window_ns;
	u32 in_drop_phase;
	u32 dropping_mode;
	bool drop_failed_calls;
	u32 owed_drop_enter;
	u32 owed_drop_exit;
	list_head node; // in g_consumer_list
	u16 fullcapture_port_range_start;
	u16 fullcapture_port_range_end;
	u16 statsd_port;
	u64 buffer_bytes_dim;
	u64 syscall_set[SYSCALL_SET_WORDS]; // bit n: native system call n
	u32 tp_set;                         // bit i: tracepoint id i
};

enum probe_kind : u32 {
	KIND_NONE = 0,
	KIND_SYSCALL = 1,
	KIND_CONTEXT_SWITCH = 2,
	KIND_SIGNAL = 3,
	KIND_EXEC = 5,
	KIND_FORK = 6,
};

// Built on a probe's stack, cleared first; the words mean what `kind` says.
struct probe_record {
	u32 kind;
	union {
		struct {
			const pt_regs* regs;
			s64 syscall_id;
			u64 mmsg_index;
			u64 mmsg_count;
		} syscall;
		struct {
			task_struct* prev_task; // the CPU number for a hotplug notice
			task_struct* next_task;
		} context_switch;
		struct {
			u32 sig;
			const void* info; // the signal's siginfo, or null
		} signal;
		struct {
			linux_binprm* bprm;
		} exec;
		struct {
			task_struct* child;
		} fork;
		u64 words[4];
	};
};

static_assert(sizeof(probe_record) == 40, "kind and four 64-bit words");

// Capture settings every ring open returns to.
constexpr u32 SNAPLEN_DEFAULT = 80;
constexpr u16 STATSD_PORT_DEFAULT = 8125;

// Clears a ring: closed, empty, counters zero, statistics clock restarted.
// The data buffer, the scratch page and writer_count are left as they are.
void reset_ring_buffer(cpu_ring* ring);

// Returns the consumer's capture settings to their defaults (every open)
// and rebuilds the registry's wanted set (capture/registry.h), which the
// cleared system call set may shrink. With g_consumer_mutex held.
void reset_consumer_settings(consumer* c);

// The consumer's ring for `cpu`.
inline cpu_ring* consumer_ring(consumer* c, unsigned int cpu) { return per_cpu_ptr(c->rings, cpu); }
