// Memory of the kernel model.
//
// vmalloc areas live in one shared-memory arena (a memfd), so that a page
// names a real page that vm_insert_page can map again anywhere in the
// process: a consumer's mapping of a ring sees the very bytes the module
// writes, and a double mapping is two views of the same pages.
#include "port/kernel.h"
#include "platform/sim/sim.h"
#include "platform/sim/state.h"

#include <sys/mman.h>
#include <unistd.h>
#include <fcntl.h>

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace {

constexpr size_t kArenaBytes = size_t(16) << 30; // address space, sparse

struct Arena {
	int fd = -1;
	char* base = nullptr;
	std::mutex mutex;
	std::map<size_t, size_t> free_ranges; // offset -> length
	struct Area {
		size_t length;
		bool user_mappable; // VM_USERMAP: from vmalloc_user
		unsigned views;     // vmap_twice views of its pages still mapped
	};
	std::map<size_t, Area> live; // offset -> area
	size_t live_bytes = 0;
	// A view of vmap_twice: `copy_length` bytes of the arena from
	// `area_offset` on (the area that starts there), mapped twice back to
	// back at the view's address.
	struct View {
		size_t area_offset;
		size_t copy_length;
	};
	std::map<uintptr_t, View> views; // view address -> view

	Arena()
	{
		fd = memfd_create("ovrix-vmalloc", MFD_CLOEXEC);
		if (fd < 0 || ftruncate(fd, off_t(kArenaBytes)) != 0) {
			std::perror("ovrix sim: vmalloc arena");
			std::abort();
		}
		void* p = mmap(nullptr, kArenaBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_NORESERVE, fd, 0);
		if (p == MAP_FAILED) {
			std::perror("ovrix sim: vmalloc arena mapping");
			std::abort();
		}
		base = static_cast<char*>(p);
		free_ranges[0] = kArenaBytes;
	}

	void* allocate(size_t bytes, bool user_mappable)
	{
		size_t len = (bytes + PAGE_SIZE - 1) & ~(PAGE_SIZE - 1);
		if (len == 0)
			len = PAGE_SIZE;
		std::lock_guard<std::mutex> lock(mutex);
		for (auto it = free_ranges.begin(); it != free_ranges.end(); ++it) {
			if (it->second < len)
				continue;
			size_t off = it->first;
			size_t rest = it->second - len;
			free_ranges.erase(it);
			if (rest)
				free_ranges[off + len] = rest;
			live[off] = {len, user_mappable, 0};
			live_bytes += len;
			return base + off;
		}
		return nullptr;
	}

	void release(const void* p)
	{
		size_t off = size_t(static_cast<const char*>(p) - base);
		std::lock_guard<std::mutex> lock(mutex);
		auto it = live.find(off);
		assert(it != live.end() && "vfree of an address vmalloc did not return");
		// The kernel would free pages that a view still maps.
		assert(it->second.views == 0 && "vfree of an area whose pages vmap_twice still shows: vunmap first");
		size_t len = it->second.length;
		live.erase(it);
		live_bytes -= len;
		// Give the pages back: a later allocation starts from zeroed pages.
		fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off_t(off), off_t(len));
		auto next = free_ranges.lower_bound(off);
		if (next != free_ranges.end() && next->first == off + len) {
			len += next->second;
			free_ranges.erase(next);
		}
		auto prev = free_ranges.lower_bound(off);
		if (prev != free_ranges.begin()) {
			--prev;
			if (prev->first + prev->second == off) {
				prev->second += len;
				return;
			}
		}
		free_ranges[off] = len;
	}

	bool contains(const void* p) const
	{
		auto c = static_cast<const char*>(p);
		return c >= base && c < base + kArenaBytes;
	}

	// The live area that holds `p`, as the kernel's find_vm_area finds it;
	// null outside every area.
	const Area* find(const void* p, size_t* offset_in_area)
	{
		if (!contains(p))
			return nullptr;
		size_t off = size_t(static_cast<const char*>(p) - base);
		std::lock_guard<std::mutex> lock(mutex);
		auto it = live.upper_bound(off);
		if (it == live.begin())
			return nullptr;
		--it;
		if (off >= it->first + it->second.length)
			return nullptr;
		*offset_in_area = off - it->first;
		return &it->second;
	}

	// The view of vmap_twice that holds `p`, and the arena address of the
	// byte `p` shows; null outside every view.
	char* through_view(const void* p)
	{
		auto at = reinterpret_cast<uintptr_t>(p);
		std::lock_guard<std::mutex> lock(mutex);
		auto it = views.upper_bound(at);
		if (it == views.begin())
			return nullptr;
		--it;
		size_t in_view = at - it->first;
		if (in_view >= 2 * it->second.copy_length)
			return nullptr;
		return base + it->second.area_offset + in_view % it->second.copy_length;
	}
};

Arena& arena()
{
	static Arena* a = new Arena; // lives for the whole process
	return *a;
}

std::mutex g_stats_mutex;
sim::MemoryStats g_stats;

// Requests a test asked to fail: per kind, the countdowns still running
// (1 means the very next request of that kind fails).
constexpr int kAllocKinds = int(sim::Alloc::vmap) + 1;
std::mutex g_failures_mutex;
std::vector<int> g_failures[kAllocKinds];
std::atomic<int> g_failures_armed{0};

// A per-CPU area: one copy per possible CPU, each starting on a cache line
// of its own, as the kernel's per-CPU units do (they are whole pages apart),
// so that two model CPUs never write to the same line. The header sits
// right before the first copy.
constexpr size_t kCacheLine = 64;
// The kernel's limits on a per-CPU request (PCPU_MIN_UNIT_SIZE is 32 KiB).
constexpr size_t kPercpuMaxSize = size_t(32) << 10;

struct PercpuHeader {
	void* raw; // what aligned_alloc returned
	size_t stride;
	size_t count;
};

PercpuHeader* percpu_header(void* area)
{
	return reinterpret_cast<PercpuHeader*>(static_cast<char*>(area) - sizeof(PercpuHeader));
}

} // namespace

struct vm_area_struct {
	char* start = nullptr;
	size_t length = 0;
	unsigned long pgoff = 0;
	bool writable = false;
	bool may_write = true;
	bool shared = true; // MAP_SHARED; else MAP_PRIVATE
	bool dontexpand_dontdump = false;
};

namespace sim::detail {

bool allocation_fails(Alloc kind)
{
	if (g_failures_armed.load(std::memory_order_relaxed) == 0)
		return false;
	std::lock_guard<std::mutex> lock(g_failures_mutex);
	bool fail = false;
	auto& pending = g_failures[int(kind)];
	for (auto it = pending.begin(); it != pending.end();) {
		if (--*it == 0) {
			fail = true;
			it = pending.erase(it);
			g_failures_armed.fetch_sub(1, std::memory_order_relaxed);
		} else {
			++it;
		}
	}
	return fail;
}

void reset_allocation_failures() { clear_allocation_failures(); }

} // namespace sim::detail

namespace sim {

void fail_allocation(Alloc kind, int nth)
{
	assert(nth >= 1);
	std::lock_guard<std::mutex> lock(g_failures_mutex);
	g_failures[int(kind)].push_back(nth);
	g_failures_armed.fetch_add(1, std::memory_order_relaxed);
}

void clear_allocation_failures()
{
	std::lock_guard<std::mutex> lock(g_failures_mutex);
	for (auto& pending : g_failures)
		pending.clear();
	g_failures_armed.store(0, std::memory_order_relaxed);
}

MemoryStats memory_stats()
{
	std::lock_guard<std::mutex> lock(g_stats_mutex);
	MemoryStats s = g_stats;
	std::lock_guard<std::mutex> alock(arena().mutex);
	s.vmalloc_bytes = arena().live_bytes;
	s.vmalloc_areas = arena().live.size();
	s.vmap_views = arena().views.size();
	return s;
}

vm_area_struct* new_vma(size_t length, bool writable, unsigned long pgoff, bool shared)
{
	void* p = mmap(nullptr, length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
	if (p == MAP_FAILED)
		return nullptr;
	auto* vma = new vm_area_struct;
	vma->start = static_cast<char*>(p);
	vma->length = length;
	vma->pgoff = pgoff;
	vma->writable = writable;
	vma->shared = shared;
	return vma;
}

void* vma_address(const vm_area_struct* vma) { return vma->start; }

void unmap(vm_area_struct* vma)
{
	if (!vma)
		return;
	munmap(vma->start, vma->length);
	delete vma;
}

int mprotect_vma(vm_area_struct* vma, bool writable)
{
	if (writable && !vma->may_write)
		return -EACCES;
	if (mprotect(vma->start, vma->length, PROT_READ | (writable ? PROT_WRITE : 0)) != 0)
		return -errno;
	vma->writable = writable;
	return 0;
}

} // namespace sim

extern "C" {

namespace {

// The kernel's vmalloc family. Areas come zeroed from the arena (fresh
// pages of the memfd, or pages given back by vfree). Those allocated
// without __GFP_NOWARN report a failure as the kernel's warn_alloc does: a
// warning line and a call trace.
void* vmalloc_area(unsigned long size, bool user_mappable, bool quiet, const char* where)
{
	sim::detail::might_sleep(where);
	void* p = sim::detail::allocation_fails(sim::Alloc::vmalloc) ? nullptr
								     : arena().allocate(size, user_mappable);
	if (!p && !quiet) {
		_printk("\0014vmalloc error: size %lu, failed to allocate pages\n", size);
		_printk("\0014Call trace:\n");
	}
	return p;
}

} // namespace

void* vmalloc(unsigned long size) { return vmalloc_area(size, false, false, "vmalloc"); }
void* vmalloc_user(unsigned long size) { return vmalloc_area(size, true, false, "vmalloc_user"); }
// As the glue's: __vmalloc without VM_USERMAP, quiet when it fails.
void* vmalloc_user_mayfail(unsigned long size) { return vmalloc_area(size, false, true, "vmalloc_user_mayfail"); }

void vfree(const void* addr)
{
	if (addr)
		arena().release(addr);
}

// The kernel's vmap of the area's pages, twice: a fresh range of address
// space with the area's pages of the shared arena mapped into it twice.
// What the kernel refuses is refused here: an address that is not a page
// of a live area, a size of 0 or not a page multiple, one that runs past
// the area (the kernel finds no page at the area's guard page).
void* vmap_twice(const void* area, unsigned long size)
{
	sim::detail::might_sleep("vmap_twice");
	if (sim::detail::allocation_fails(sim::Alloc::vmap))
		return nullptr;
	Arena& a = arena();
	size_t in_area = 0;
	const Arena::Area* found = a.find(area, &in_area);
	if (!found || (reinterpret_cast<uintptr_t>(area) & (PAGE_SIZE - 1)) != 0 || size == 0 ||
	    (size & (PAGE_SIZE - 1)) != 0 || in_area + size > found->length)
		return nullptr;
	void* range = mmap(nullptr, 2 * size_t(size), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
	if (range == MAP_FAILED)
		return nullptr;
	auto* view = static_cast<char*>(range);
	const size_t offset = size_t(static_cast<const char*>(area) - a.base);
	for (size_t copy = 0; copy < 2; ++copy) {
		void* p = mmap(view + copy * size, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, a.fd,
			       off_t(offset));
		if (p == MAP_FAILED) {
			munmap(range, 2 * size_t(size));
			return nullptr;
		}
	}
	std::lock_guard<std::mutex> lock(a.mutex);
	a.live[offset - in_area].views += 1;
	a.views[reinterpret_cast<uintptr_t>(view)] = {offset, size_t(size)};
	return view;
}

void vunmap(const void* view)
{
	if (!view)
		return;
	Arena& a = arena();
	std::lock_guard<std::mutex> lock(a.mutex);
	auto it = a.views.find(reinterpret_cast<uintptr_t>(view));
	assert(it != a.views.end() && "vunmap of an address vmap_twice did not return");
	munmap(const_cast<void*>(view), 2 * it->second.copy_length);
	auto area = a.live.upper_bound(it->second.area_offset);
	--area;
	area->second.views -= 1;
	a.views.erase(it);
}

// A page is named by the address of its first byte in the arena; through a
// view of vmap_twice, by the arena's page that the view shows there.
page* vmalloc_to_page(const void* addr)
{
	const char* in_arena = static_cast<const char*>(addr);
	if (!arena().contains(addr))
		in_arena = arena().through_view(addr);
	assert(in_arena && "vmalloc_to_page of an address outside every vmalloc area and view");
	auto at = reinterpret_cast<uintptr_t>(in_arena) & ~uintptr_t(PAGE_SIZE - 1);
	return reinterpret_cast<page*>(at);
}

unsigned long __get_free_pages(gfp_t, unsigned int order)
{
	sim::detail::might_sleep("__get_free_pages");
	if (sim::detail::allocation_fails(sim::Alloc::pages))
		return 0;
	void* p = std::aligned_alloc(PAGE_SIZE, PAGE_SIZE << order);
	if (p) {
		std::lock_guard<std::mutex> lock(g_stats_mutex);
		g_stats.pages += 1u << order;
	}
	return reinterpret_cast<unsigned long>(p);
}

void free_pages(unsigned long addr, unsigned int order)
{
	if (!addr)
		return;
	std::free(reinterpret_cast<void*>(addr));
	std::lock_guard<std::mutex> lock(g_stats_mutex);
	g_stats.pages -= 1u << order;
}

void* kmalloc(size_t size, gfp_t)
{
	sim::detail::might_sleep("kmalloc");
	if (sim::detail::allocation_fails(sim::Alloc::kmalloc))
		return nullptr;
	void* p = std::malloc(size ? size : 1);
	if (p) {
		std::lock_guard<std::mutex> lock(g_stats_mutex);
		++g_stats.kmalloc_blocks;
	}
	return p;
}

void kfree(const void* p)
{
	if (!p)
		return;
	std::free(const_cast<void*>(p));
	std::lock_guard<std::mutex> lock(g_stats_mutex);
	--g_stats.kmalloc_blocks;
}

// As the glue's: refused quietly (null) without a size, above a unit or
// with an alignment that is no power of two or above a page. Each copy is
// aligned to a cache line, or to `align` when that is larger, and the
// stride is a whole number of such lines.
void* alloc_percpu_bytes(size_t size, size_t align)
{
	sim::detail::might_sleep("alloc_percpu_bytes");
	if (sim::detail::allocation_fails(sim::Alloc::percpu))
		return nullptr;
	if (align == 0)
		align = 1;
	if (size == 0 || size > kPercpuMaxSize || (align & (align - 1)) != 0 || align > PAGE_SIZE)
		return nullptr;
	size_t line = align > kCacheLine ? align : kCacheLine;
	size_t stride = (size + line - 1) / line * line;
	size_t count = nr_cpu_ids();
	// The first line (or `align` bytes) holds the header and nothing else.
	char* raw = static_cast<char*>(std::aligned_alloc(line, line + stride * count));
	if (!raw)
		return nullptr;
	char* area = raw + line;
	std::memset(area, 0, stride * count);
	*percpu_header(area) = {raw, stride, count};
	std::lock_guard<std::mutex> lock(g_stats_mutex);
	++g_stats.percpu_areas;
	return area;
}

void free_percpu(void* area)
{
	if (!area)
		return;
	std::free(percpu_header(area)->raw);
	std::lock_guard<std::mutex> lock(g_stats_mutex);
	--g_stats.percpu_areas;
}

void* ovrix_per_cpu_ptr_bytes(void* area, unsigned int cpu)
{
	const PercpuHeader* hdr = percpu_header(area);
	assert(cpu < hdr->count);
	return static_cast<char*>(area) + size_t(cpu) * hdr->stride;
}

unsigned long vma_start(const vm_area_struct* vma) { return reinterpret_cast<unsigned long>(vma->start); }
unsigned long vma_end(const vm_area_struct* vma) { return reinterpret_cast<unsigned long>(vma->start + vma->length); }
unsigned long vma_pgoff(const vm_area_struct* vma) { return vma->pgoff; }
bool vma_is_writable(const vm_area_struct* vma) { return vma->writable; }

// The kernel's flag bits for a mapping as mmap(2) builds one of a file
// opened for reading and writing.
unsigned long vma_flags(const vm_area_struct* vma)
{
	constexpr unsigned long VM_READ = 0x1, VM_WRITE = 0x2, VM_SHARED = 0x8, VM_MAYREAD = 0x10, VM_MAYWRITE = 0x20,
				VM_MAYSHARE = 0x80, VM_DONTEXPAND = 0x40000, VM_DONTDUMP = 0x4000000;
	unsigned long flags = VM_READ | VM_MAYREAD;
	if (vma->shared)
		flags |= VM_SHARED | VM_MAYSHARE;
	if (vma->writable)
		flags |= VM_WRITE;
	if (vma->may_write)
		flags |= VM_MAYWRITE;
	if (vma->dontexpand_dontdump)
		flags |= VM_DONTEXPAND | VM_DONTDUMP;
	return flags;
}
void vma_forbid_write(vm_area_struct* vma) { vma->may_write = false; }
void vma_set_dontexpand_dontdump(vm_area_struct* vma) { vma->dontexpand_dontdump = true; }
bool vma_is_shared(const vm_area_struct* vma) { return vma->shared; }

// The page goes in with the mapping's own protection; a private mapping
// sees the page until it writes to it, and then its own copy.
int vm_insert_page(vm_area_struct* vma, unsigned long addr, page* pg)
{
	char* at = reinterpret_cast<char*>(addr);
	if (at < vma->start || at >= vma->start + vma->length)
		return -EFAULT;
	auto* bytes = reinterpret_cast<const char*>(pg);
	size_t in_area = 0;
	if ((addr & (PAGE_SIZE - 1)) != 0 || !arena().find(bytes, &in_area))
		return -EINVAL;
	off_t off = off_t(bytes - arena().base);
	int prot = PROT_READ | (vma->writable ? PROT_WRITE : 0);
	void* p = mmap(at, PAGE_SIZE, prot, (vma->shared ? MAP_SHARED : MAP_PRIVATE) | MAP_FIXED, arena().fd, off);
	return p == MAP_FAILED ? -ENOMEM : 0;
}

int remap_vmalloc_range(vm_area_struct* vma, void* addr, unsigned long pgoff)
{
	size_t in_area = 0;
	const Arena::Area* area = arena().find(addr, &in_area);
	if ((reinterpret_cast<uintptr_t>(addr) & (PAGE_SIZE - 1)) != 0 || !area || !area->user_mappable)
		return -EINVAL;
	size_t from = in_area + (size_t(pgoff) << PAGE_SHIFT);
	if (from + vma->length > area->length)
		return -EINVAL;
	auto* kaddr = static_cast<char*>(addr) + (size_t(pgoff) << PAGE_SHIFT);
	for (size_t k = 0; k < vma->length; k += PAGE_SIZE) {
		int ret = vm_insert_page(vma, vma_start(vma) + k, vmalloc_to_page(kaddr + k));
		if (ret)
			return ret;
	}
	vma_set_dontexpand_dontdump(vma);
	return 0;
}

} // extern "C"
