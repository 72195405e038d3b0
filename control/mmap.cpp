// Mapping of a ring into its consumer: one page for the ring_info, or the
// data buffer twice in a row, told apart by the length of the request.
#include "control/devices.h"
#include "control/host.h"

namespace {

// Only shared mappings: a private one would be the consumer's own copy of
// the pages once it writes to it, and the module would never see its tail.
// A refused request is reported like a request with refused permissions.
bool refuse_private(const vm_area_struct* vma)
{
	if (vma_is_shared(vma))
		return false;
	pr_err("ovrix: invalid mmap flags 0x%lx\n", vma_flags(vma));
	return true;
}

// The ring_info is a vmalloc_user page: remap_vmalloc_range maps it whole.
int map_ring_info(vm_area_struct* vma, const cpu_ring* ring)
{
	if (verbose)
		pr_info("ovrix: mapping the ring info\n");
	if (refuse_private(vma))
		return -EIO;
	int ret = remap_vmalloc_range(vma, ring->info, 0);
	if (ret < 0) {
		// The message of every mapping failure, under its old name: log
		// readers match it.
		pr_err("ovrix: remap_pfn_range failed (1)\n");
		return ret;
	}
	return 0;
}

// Maps the ring's `half` bytes (its pages, as allocated) at start, then
// again right after. remap_vmalloc_range maps an area once, from the start of the vma
// to its end, so the two copies are inserted page by page.
int map_data_buffer(vm_area_struct* vma, unsigned long start, unsigned long half, const cpu_ring* ring)
{
	if (verbose)
		pr_info("ovrix: mapping the data buffer\n");
	if (vma_is_writable(vma)) {
		pr_err("ovrix: invalid mmap flags 0x%lx\n", vma_flags(vma));
		return -EIO;
	}
	if (refuse_private(vma))
		return -EIO;
	for (unsigned long copy = 0; copy < 2; ++copy) {
		unsigned long base = start + copy * half;
		for (unsigned long k = 0; k < half; k += PAGE_SIZE) {
			int ret = vm_insert_page(vma, base + k,
						 vmalloc_to_page(static_cast<const u8*>(ring->buffer_area) + k));
			if (ret < 0) {
				pr_err("ovrix: remap_pfn_range failed (1)\n");
				return ret;
			}
		}
	}
	// Read-only for good: mprotect may not make the module's buffer
	// writable afterwards. Fixed in size and left out of core dumps, as
	// remap_vmalloc_range leaves the ring_info mapping.
	vma_forbid_write(vma);
	vma_set_dontexpand_dontdump(vma);
	return 0;
}

int mmap_locked(file* filp, vm_area_struct* vma)
{
	task_struct* key = static_cast<task_struct*>(file_private_data(filp));
	consumer* c = find_consumer(key);
	if (!c) {
		pr_err("ovrix: mmap: unknown consumer %p\n", key);
		return -EIO;
	}
	unsigned long pgoff = vma_pgoff(vma);
	if (pgoff != 0) {
		pr_err("ovrix: invalid pgoff %lu, must be 0\n", pgoff);
		return -EIO;
	}

	unsigned long start = vma_start(vma);
	unsigned long length = vma_end(vma) - start;
	unsigned int cpu = file_minor(filp);
	if (verbose)
		pr_info("ovrix: mmap for consumer %p, CPU %d, start=%lu len=%ld page_size=%lu\n", key, int(cpu), start,
			long(length), PAGE_SIZE);

	// Only a ring with memory can be mapped.
	cpu_ring* ring = find_ring(c, cpu);
	if (!ring || !ring->ring_ready || !ring->info || !ring->buffer)
		return -ENODEV;

	if (length <= PAGE_SIZE)
		return map_ring_info(vma, ring);
	if (length == 2 * c->buffer_bytes_dim)
		return map_data_buffer(vma, start, length / 2, ring);
	pr_err("ovrix: Invalid mmap size %ld\n", long(length));
	return -EIO;
}

} // namespace

extern "C" int ppm_mmap(file* filp, vm_area_struct* vma)
{
	mutex_lock(&g_consumer_mutex);
	int ret = mmap_locked(filp, vma);
	mutex_unlock(&g_consumer_mutex);
	return ret;
}
