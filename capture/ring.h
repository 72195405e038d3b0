// The ring protocol, writer side: free space, room for one event, commit
// through the overflow area.
#pragma once

#include "capture/records.h"

// Free space of a ring of D bytes with head H and tail T. One byte always
// stays unused, so H == T is empty. A tail outside the ring (T >= D) can only
// come from a broken consumer; the ring is then taken as full.
inline u32 ring_free_space(u32 head, u32 tail, u64 D)
{
	if (unlikely(tail >= D))
		return 0;
	if (head >= tail)
		return u32(D - 1 - head + tail);
	return tail - head - 1;
}

// An event being written: where it starts and how many bytes it may take.
struct ring_frame {
	u8* event;
	u32 head;
	u32 room;
	u32 free_space;
};

// Reserves room for an event of `nparams` parameters at the ring's head.
// Fails when not even the header and the length array fit.
inline bool ring_reserve(cpu_ring* ring, u64 D, u32 nparams, ring_frame* frame)
{
	u32 head = ring->head;
	u32 tail = READ_ONCE(ring->info->tail);
	u32 free = ring_free_space(head, tail, D);
	frame->head = head;
	frame->free_space = free;
	if (free < EVENT_HEADER_SIZE + 2 * nparams)
		return false;
	u64 to_end = D + RING_OVERFLOW_SIZE - 1 - head;
	frame->room = free < to_end ? free : u32(to_end);
	frame->event = ring->buffer + head;
	return true;
}

// Makes an event of `len` bytes (len <= frame.room) visible: its length goes
// into the header, the part written past D is copied to the start of the
// ring, then, after a store barrier that pairs with the consumer's acquire
// load of head, head moves.
inline void ring_commit(cpu_ring* ring, u64 D, const ring_frame& frame, u32 len)
{
	memcpy(frame.event + offsetof(event_header, len), &len, sizeof(len));
	u64 next = u64(frame.head) + len;
	if (next > D)
		memcpy(ring->buffer, ring->buffer + D, size_t(next - D));
	if (next >= D)
		next -= D;
	ring->head = u32(next);
	smp_store_release(&ring->info->head, u32(next));
}
