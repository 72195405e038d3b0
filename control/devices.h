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

void check_remove_consumer(consumer* c, bool remove_from_list);
void free_ring_buffer(cpu_ring* ring);
