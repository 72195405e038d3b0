// The registry of consumers: written under g_consumer_mutex, walked by the
// probes under the RCU read lock.
#pragma once

#include "capture/records.h"

extern list_head g_consumer_list;

// The union of the registered consumers' filters: the system calls and the
// tracepoints that at least one of them wants. A probe tests it first, so
// that a hit nobody wants costs no clock read, no RCU section and no walk
// of the registry. It is rebuilt under g_consumer_mutex after every change
// of a registered consumer's sets and whenever a consumer enters or leaves
// the registry. Between a change and the rebuild it may hold bits that no
// consumer has any more, never fewer than they have once the command that
// set them returned: a hit it lets through is filtered by each consumer as
// before.
struct wanted_set {
	u64 syscalls[SYSCALL_SET_WORDS]; // bit n: some consumer wants system call n
	u32 tps;                         // bit i: some consumer wants tracepoint id i
};
extern wanted_set g_wanted;

// Rebuilds g_wanted from the registry; with g_consumer_mutex held.
void update_wanted_set();

// Whether some consumer may want a hit of tracepoint `tp_id` (below 32).
inline bool tracepoint_wanted(u32 tp_id) { return (READ_ONCE(g_wanted.tps) >> tp_id) & 1; }

// Whether some consumer may want system call `id`, 0 <= id < SYSCALL_TABLE_SIZE,
// from tracepoint `tp_id`.
inline bool syscall_wanted(u32 tp_id, s64 id)
{
	return tracepoint_wanted(tp_id) && ((READ_ONCE(g_wanted.syscalls[id / 64]) >> (id % 64)) & 1);
}

// The consumer that holds list node `node`.
inline consumer* consumer_of(list_head* node)
{
	return reinterpret_cast<consumer*>(reinterpret_cast<char*>(node) - offsetof(consumer, node));
}

// Publishes `c` at the front: a reader that sees it sees it fully built.
inline void registry_add(consumer* c)
{
	list_head* first = g_consumer_list.next;
	c->node.next = first;
	c->node.prev = &g_consumer_list;
	first->prev = &c->node;
	rcu_publish(g_consumer_list.next, &c->node);
	update_wanted_set();
}

// Unlinks `c`; readers already on it can still move past it, so it may be
// freed only after a grace period.
inline void registry_remove(consumer* c)
{
	c->node.next->prev = c->node.prev;
	WRITE_ONCE(c->node.prev->next, c->node.next);
	update_wanted_set();
}

// Walks the registry from the front (the newest consumer first); under the
// RCU read lock, or with g_consumer_mutex held.
inline consumer* registry_first()
{
	list_head* node = rcu_fetch(g_consumer_list.next);
	return node == &g_consumer_list ? nullptr : consumer_of(node);
}

inline consumer* registry_next(const consumer* c)
{
	list_head* node = rcu_fetch(c->node.next);
	return node == &g_consumer_list ? nullptr : consumer_of(node);
}

#define for_each_consumer(c) for (consumer* c = registry_first(); c; c = registry_next(c))
