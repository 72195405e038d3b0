// The device layer: open and release of the per-CPU devices, the consumer
// registry, mapping and control commands. Their file operations are the
// host's to call (control/host.h).
#pragma once

#include "capture/records.h"
#include "control/host.h"

// Serialises every open, release, mapping and consumer-bound control
// command. Initialised at load before the devices exist (control/module.cpp)
// and destroyed at unload after they are gone.
extern mutex g_consumer_mutex;

// With g_consumer_mutex held: the consumer created by `owner`, or null.
consumer* find_consumer(const task_struct* owner);

// The consumer's ring of `cpu`, or null when `cpu` names no possible CPU.
// The ring may still hold no memory (its CPU was offline at creation).
cpu_ring* find_ring(consumer* c, unsigned int cpu);

// Consumer ids are bits of the 32-bit reference sets of the tracepoints: at
// most this many consumers are registered at once, whatever max_consumers.
constexpr u32 CONSUMER_ID_LIMIT = 32;

// With g_consumer_mutex held: a consumer for `owner` (held for its whole
// life) with id `id` and a ring of `ring_bytes` for every CPU online now,
// not yet in the registry; null (everything freed) on failure. Its rings
// are closed; check_remove_consumer frees it once none is open.
consumer* create_consumer(task_struct* owner, u32 id, unsigned long ring_bytes);

// With g_consumer_mutex held: the lowest id no registered consumer has
// (CONSUMER_ID_LIMIT - 1 when every lower one is taken).
u32 lowest_free_consumer_id();

// With g_consumer_mutex held: frees `c` when none of its rings is open,
// first taking it out of the registry when `remove_from_list`.
void check_remove_consumer(consumer* c, bool remove_from_list);
void free_ring_buffer(cpu_ring* ring);
