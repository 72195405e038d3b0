#include "capture/ring_memory.h"

bool alloc_ring_data(cpu_ring* ring, u64 D)
{
	// Of the size the user chose: zeroed, and when memory is short the open
	// fails with -ENOMEM rather than warn or call the OOM killer.
	ring->buffer_area = vmalloc_user_mayfail(static_cast<unsigned long>(D));
	if (!ring->buffer_area)
		return false;
	ring->buffer = static_cast<u8*>(vmap_twice(ring->buffer_area, static_cast<unsigned long>(D)));
	return ring->buffer != nullptr;
}

void free_ring_data(cpu_ring* ring)
{
	if (ring->buffer) {
		vunmap(ring->buffer);
		ring->buffer = nullptr;
	}
	if (ring->buffer_area) {
		vfree(ring->buffer_area);
		ring->buffer_area = nullptr;
	}
}
