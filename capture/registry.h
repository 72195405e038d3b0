// The registry of consumers: written under g_consumer_mutex, walked by the
// probes under the RCU read lock.
#pragma once

#include "capture/records.h"

extern list_head g_consumer_list;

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
}

// Unlinks `c`; readers already on it can still move past it, so it may be
// freed only after a grace period.
inline void registry_remove(consumer* c)
{
	c->node.next->prev = c->node.prev;
	WRITE_ONCE(c->node.prev->next, c->node.next);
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
