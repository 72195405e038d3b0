// The ring protocol, writer side: free space, room for one event, commit.
// The writer reaches the ring through a view of its pages twice in a row
// (capture/ring_memory.h), as the consumer does through its mapping.
//
// The writer (the ring's CPU, here) and the consumer (the library's
// RingReader, consumer/ring_reader.cpp) share head and tail in ring_info,
// with four orderings, labelled as in both files:
//
//   writer                              consumer
//   tail = READ_ONCE(info->tail)        head = load-acquire(info->head)   (C)
//   if (the event fits) {         (A)   read the events before head
//       write the event                 store-release(info->tail)         (D)
//       store-release(info->head) (B)
//   }
//
// B pairs with C: every byte of an event is written before the consumer
// can see a head past it. D pairs with A: the consumer has read every byte
// before the tail it stores, and the writer's stores into those bytes
// depend, through the branch on the free space, on its load of that tail
// (a control dependency: a store is not made visible before the load that
// decides whether it happens), so they cannot overwrite bytes still being
// read. A needs no barrier of its own, as in perf's ring buffer
// (kernel/events/ring_buffer.c), for as long as the stores stay behind that
// branch.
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
//
// The room is the whole free space wherever the head is: the buffer's view
// holds every page twice, so an event that starts at head < D and takes at
// most D - 1 bytes stays inside the view's 2 x D bytes, and its bytes past
// D are already the ring's first bytes. The room used to be bounded by an
// overflow area of 8 KiB past D instead, min(free, D + 8191 - head), whose
// bytes commit copied to the ring's start: an event above 8 KiB whose head
// sat near the end was dropped though the ring was empty, the head did not
// move, and every later large event was dropped there too.
inline bool ring_reserve(cpu_ring* ring, u64 D, u32 nparams, ring_frame* frame)
{
	u32 head = ring->head;
	// (A) pairs with the consumer's store-release of tail (D): the
	// event's stores below are ordered after this load by the branch on
	// the free space.
	u32 tail = READ_ONCE(ring->info->tail);
	u32 free = ring_free_space(head, tail, D);
	frame->head = head;
	frame->free_space = free;
	if (free < EVENT_HEADER_SIZE + 2 * nparams)
		return false;
	frame->room = free;
	frame->event = ring->buffer + head;
	return true;
}

// Makes an event of `len` bytes (len <= frame.room) visible: its length goes
// into the header, then, after a store barrier that pairs with the
// consumer's acquire load of head, head moves. Bytes written past D are
// already at the ring's start (the view's second half is the first).
inline void ring_commit(cpu_ring* ring, u64 D, const ring_frame& frame, u32 len)
{
	memcpy(frame.event + offsetof(event_header, len), &len, sizeof(len));
	u64 next = u64(frame.head) + len;
	if (next >= D)
		next -= D;
	ring->head = u32(next);
	// (B) pairs with the consumer's load-acquire of head (C).
	smp_store_release(&ring->info->head, u32(next));
}
