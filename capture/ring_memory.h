// The memory of a ring's data: its pages, and the writer's view of them.
#pragma once

#include "capture/records.h"

// Gives `ring` a data buffer of D bytes (D a page multiple), zeroed, and the
// writer's view of it: the same pages twice in a row, 2 x D bytes of kernel
// addresses, so that an event runs past D into the ring's first bytes as it
// does in the consumer's mapping. In process context. False when memory is
// short; the ring then keeps what it got, for free_ring_data.
[[nodiscard]] bool alloc_ring_data(cpu_ring* ring, u64 D);

// Frees what alloc_ring_data gave, the view before the pages it shows.
void free_ring_data(cpu_ring* ring);
