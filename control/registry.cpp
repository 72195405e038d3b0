// Open and release of the per-CPU devices, and the registry of consumers
// they build and tear down. Everything here runs with g_consumer_mutex held.
#include "capture/registry.h"
#include "capture/ring_counters_log.h"
#include "capture/ring_memory.h"
#include "control/devices.h"
#include "control/host.h"
#include "control/tracepoints.h"

constinit mutex g_consumer_mutex = {};

namespace {

// The ring_info page is mapped whole into the consumer, so the whole page is
// allocated (zeroed by vmalloc_user): nothing of the kernel's earlier use of
// it shows.
constexpr unsigned long RING_INFO_ALLOC = PAGE_SIZE;
static_assert(RING_INFO_ALLOC >= sizeof(ring_info));

// The number of registered consumers, and the set of their ids.
u32 registered_consumers(u32* used_ids)
{
	u32 n = 0;
	u32 used = 0;
	rcu_read_lock();
	for_each_consumer(c)
	{
		++n;
		used |= 1u << c->id;
	}
	rcu_read_unlock();
	*used_ids = used;
	return n;
}

// The lowest id no registered consumer has. There is one: fewer than
// CONSUMER_ID_LIMIT consumers are registered.
u32 lowest_free_id(u32 used)
{
	u32 id = 0;
	while (id < CONSUMER_ID_LIMIT - 1 && (used >> id) & 1)
		++id;
	return id;
}

// Gives the ring of `cpu` its scratch page, data buffer and ring_info.
// On failure the ring keeps what it got, for the caller to free.
bool build_ring(consumer* c, unsigned int cpu)
{
	cpu_ring* ring = consumer_ring(c, cpu);
	pr_info("ovrix: initializing ring buffer for CPU %u\n", cpu);

	ring->str_storage = reinterpret_cast<char*>(__get_free_pages(GFP_USER, 0));
	if (!ring->str_storage) {
		pr_err("ovrix: Error allocating the string storage\n");
		return false;
	}

	if (!alloc_ring_data(ring, c->buffer_bytes_dim)) {
		pr_err("ovrix: Error allocating ring memory\n");
		return false;
	}

	ring->info = static_cast<ring_info*>(vmalloc_user(RING_INFO_ALLOC));
	if (!ring->info) {
		pr_err("ovrix: Error allocating ring memory\n");
		return false;
	}

	reset_ring_buffer(ring);
	atomic_set(&ring->writer_count, 0);
	pr_info("ovrix: CPU buffer initialized, size=%lu\n", static_cast<unsigned long>(c->buffer_bytes_dim));
	ring->ring_ready = true;
	return true;
}

// A consumer for `owner` with a ring for every online CPU, entered into the
// registry only once it is complete; null (everything freed) on failure.
consumer* create_consumer(task_struct* owner, u32 id)
{
	consumer* c = static_cast<consumer*>(vmalloc(sizeof(consumer)));
	if (!c) {
		pr_err("ovrix: can't allocate consumer\n");
		return nullptr;
	}
	// Cleared, so that a probe that meets the consumer before its first
	// ring is open reads an empty tracepoint set and nothing else.
	memset(c, 0, sizeof(*c));
	c->missing_ring_cpu = -1;
	c->id = id;
	// The consumer is known by its owner's address: held for the
	// consumer's whole life, so that no later task can be given it.
	get_task_struct(owner);
	c->owner = owner;
	c->buffer_bytes_dim = READ_ONCE(g_buffer_bytes_dim);
	c->tp_set = 0;

	c->rings = static_cast<cpu_ring*>(alloc_percpu_bytes(sizeof(cpu_ring), 8));
	if (!c->rings) {
		pr_err("ovrix: can't allocate the ring buffer array\n");
		put_task_struct(owner);
		vfree(c);
		return nullptr;
	}
	for_each_possible_cpu(cpu)
	{
		cpu_ring* ring = consumer_ring(c, cpu);
		ring->ring_ready = false;
		ring->info = nullptr;
		ring->buffer = nullptr;
		ring->buffer_area = nullptr;
		ring->str_storage = nullptr;
	}

	for_each_online_cpu(cpu)
	{
		if (!build_ring(c, cpu)) {
			free_ring_buffer(consumer_ring(c, cpu));
			pr_err("ovrix: can't initialize the ring buffer for CPU %u\n", cpu);
			check_remove_consumer(c, false);
			return nullptr;
		}
	}

	registry_add(c);
	return c;
}

int open_locked(task_struct* task, unsigned int cpu)
{
	consumer* c = find_consumer(task);
	bool created = false;
	if (c) {
		if (verbose)
			pr_info("ovrix: found already existent consumer %p\n", task);
	} else {
		u32 used_ids = 0;
		u32 n = registered_consumers(&used_ids);
		if (n >= READ_ONCE(max_consumers) || n >= CONSUMER_ID_LIMIT) {
			pr_err("ovrix: maximum number of consumers reached\n");
			return -EBUSY;
		}
		pr_info("ovrix: adding new consumer %p\n", task);
		c = create_consumer(task, lowest_free_id(used_ids));
		if (!c)
			return -ENOMEM;
		created = true;
	}

	cpu_ring* ring = find_ring(c, cpu);
	if (!ring || !ring->ring_ready || !ring->buffer) {
		// A consumer with no ring open is of no use to anybody: the one
		// this open has just created goes again (one with an open ring
		// stays).
		check_remove_consumer(c, true);
		return -ENODEV;
	}
	if (ring->open) {
		pr_err("ovrix: invalid operation: attempting to open device %d multiple times for consumer %p\n",
		       int(cpu), c->owner);
		return -EBUSY;
	}
	if (verbose)
		pr_info("ovrix: opening ring %d, consumer %p\n", int(cpu), c->owner);
	reset_consumer_settings(c);
	// The engine writes only open rings. A ring of an existing consumer may
	// have been open before and still have a writer on its CPU that saw it
	// open; after a grace period none is left, and the reset cannot race
	// with a commit.
	if (!created)
		synchronize_rcu();
	reset_ring_buffer(ring);
	smp_store_release(&ring->open, true);
	return 0;
}

void log_ring_statistics(unsigned int cpu, const task_struct* key, const ring_info* info)
{
	pr_info_ring_counters(OVRIX_RING_COUNTERS_AFTER_EVENTS_SEEN, info, "ovrix: closing ring %d, consumer:%p evt:%llu",
			      int(cpu), key, (unsigned long long)READ_ONCE(info->events_seen));
}

int release_locked(task_struct* key, unsigned int cpu)
{
	consumer* c = find_consumer(key);
	if (!c) {
		pr_err("ovrix: release: unknown consumer %p\n", key);
		return -EBUSY;
	}
	cpu_ring* ring = find_ring(c, cpu);
	if (!ring)
		return -ENODEV;
	if (!ring->open) {
		pr_err("ovrix: attempting to close unopened device %d for consumer %p\n", int(cpu), key);
		return -EBUSY;
	}
	if (verbose)
		log_ring_statistics(cpu, key, ring->info);
	WRITE_ONCE(ring->open, false);
	check_remove_consumer(c, true);
	return 0;
}

} // namespace

consumer* find_consumer(const task_struct* owner)
{
	consumer* found = nullptr;
	rcu_read_lock();
	for_each_consumer(c)
	{
		if (c->owner == owner) {
			found = c;
			break;
		}
	}
	rcu_read_unlock();
	return found;
}

cpu_ring* find_ring(consumer* c, unsigned int cpu)
{
	if (cpu >= nr_cpu_ids() || !cpu_possible(cpu))
		return nullptr;
	return consumer_ring(c, cpu);
}

void free_ring_buffer(cpu_ring* ring)
{
	ring->ring_ready = false;
	if (ring->info) {
		vfree(ring->info);
		ring->info = nullptr;
	}
	free_ring_data(ring);
	if (ring->str_storage) {
		free_pages(reinterpret_cast<unsigned long>(ring->str_storage), 0);
		ring->str_storage = nullptr;
	}
}

void check_remove_consumer(consumer* c, bool remove_from_list)
{
	u32 open_rings = 0;
	for_each_possible_cpu(cpu) open_rings += consumer_ring(c, cpu)->open ? 1 : 0;
	if (open_rings != 0)
		return;

	pr_info("ovrix: deallocating consumer %p\n", c->owner);
	set_consumer_tracepoints(c, 0);
	if (remove_from_list) {
		registry_remove(c);
		// No probe may still be looking at the consumer or its rings.
		synchronize_rcu();
	}
	for_each_possible_cpu(cpu) free_ring_buffer(consumer_ring(c, cpu));
	free_percpu(c->rings);
	put_task_struct(c->owner);
	vfree(c);
}

extern "C" int ppm_open(inode*, file* filp)
{
	task_struct* task = get_current();
	file_set_private_data(filp, task);
	unsigned int cpu = file_minor(filp);

	mutex_lock(&g_consumer_mutex);
	int ret = open_locked(task, cpu);
	mutex_unlock(&g_consumer_mutex);
	return ret;
}

extern "C" int ppm_release(inode*, file* filp)
{
	task_struct* key = static_cast<task_struct*>(file_private_data(filp));
	unsigned int cpu = file_minor(filp);

	mutex_lock(&g_consumer_mutex);
	int ret = release_locked(key, cpu);
	mutex_unlock(&g_consumer_mutex);
	return ret;
}
