// SPDX-License-Identifier: GPL-2.0 OR MIT
/* The port's allocators and mappings (port/memory.def). */
#include <linux/gfp.h>
#include <linux/log2.h>
#include <linux/mm.h>
#include <linux/percpu.h>
#include <linux/slab.h>
#include <linux/vmalloc.h>
#include <linux/version.h>

#include "glue.h"

/* A size of 0 is refused here rather than by a kernel warning. */
void *ovrix_vmalloc(unsigned long size)
{
	return size ? vmalloc(size) : NULL;
}

void *ovrix_vmalloc_user(unsigned long size)
{
	return size ? vmalloc_user(size) : NULL;
}

/*
 * vmalloc_user() takes no flags: it warns with a call trace when it fails
 * (a size above the machine's memory does) and, as GFP_KERNEL, it calls the
 * OOM killer rather than fail when memory runs out partway. A ring's size
 * is the user's choice, so it comes from __vmalloc with the flags that make
 * it fail quietly instead. 6.1 exports no allocator that also flags the
 * area VM_USERMAP with these flags, so such an area is mapped page by page
 * with vm_insert_page, which does not need the flag; remap_vmalloc_range
 * refuses it.
 */
void *ovrix_vmalloc_user_mayfail(unsigned long size)
{
	return size ? __vmalloc(size, GFP_KERNEL | __GFP_ZERO | __GFP_NOWARN | __GFP_RETRY_MAYFAIL) : NULL;
}

void ovrix_vfree(const void *addr)
{
	vfree(addr);
}

/*
 * The page array holds every page twice (the first half's, then the same
 * again) and is needed only while vmap builds the page tables: 16 bytes per
 * page of the area, 32 KiB for an 8 MiB ring, so it comes from kvmalloc.
 * vmalloc_to_page finds no page at the guard page that follows every
 * vmalloc area, so a size that runs past the area is refused there. vmap
 * maps the pages with PAGE_KERNEL; the data caches of AArch64 and x86-64 do
 * not alias, so every view of a page (this one, the area's own, a
 * consumer's mapping) sees the same bytes.
 */
void *ovrix_vmap_twice(const void *area, unsigned long size)
{
	unsigned long pages_per_copy = size >> PAGE_SHIFT;
	unsigned long k;
	struct page **pages;
	void *view;

	if (size == 0 || !PAGE_ALIGNED(size) || !PAGE_ALIGNED(area) || !is_vmalloc_addr(area) ||
	    pages_per_copy > UINT_MAX / 2)
		return NULL;
	pages = kvmalloc_array(2 * pages_per_copy, sizeof(*pages), GFP_KERNEL | __GFP_NOWARN);
	if (!pages)
		return NULL;
	for (k = 0; k < pages_per_copy; ++k) {
		pages[k] = vmalloc_to_page((const char *)area + k * PAGE_SIZE);
		if (!pages[k]) {
			kvfree(pages);
			return NULL;
		}
		pages[pages_per_copy + k] = pages[k];
	}
	view = vmap(pages, 2 * pages_per_copy, VM_MAP, PAGE_KERNEL);
	kvfree(pages);
	return view;
}

void ovrix_vunmap(const void *view)
{
	if (view)
		vunmap(view);
}

struct page *ovrix_vmalloc_to_page(const void *addr)
{
	return vmalloc_to_page(addr);
}

/* The port's allocation flags are the kernel's (port_constants.c). */
unsigned long ovrix___get_free_pages(gfp_t gfp, unsigned int order)
{
	return __get_free_pages(gfp, order);
}

void ovrix_free_pages(unsigned long addr, unsigned int order)
{
	free_pages(addr, order);
}

void *ovrix_kmalloc(size_t size, gfp_t gfp)
{
	return kmalloc(size, gfp);
}

void ovrix_kfree(const void *p)
{
	kfree(p);
}

/* __alloc_percpu returns the area zero-filled on every CPU. Requests it
 * would refuse with a warning (no size, more than a unit, an alignment that
 * is no power of two or above a page) fail quietly here. */
void *ovrix_alloc_percpu_bytes(size_t size, size_t align)
{
	if (align == 0)
		align = 1;
	if (size == 0 || size > PCPU_MIN_UNIT_SIZE || !is_power_of_2(align) || align > PAGE_SIZE)
		return NULL;
	return (void __force *)__alloc_percpu(size, align);
}

void ovrix_free_percpu(void *area)
{
	free_percpu((void __percpu __force *)area);
}

OVRIX_EVENT_PATH void *ovrix_per_cpu_ptr_bytes(void *area, unsigned int cpu)
{
	return per_cpu_ptr((void __percpu __force *)area, cpu);
}

unsigned long ovrix_vma_start(const struct vm_area_struct *vma)
{
	return vma->vm_start;
}

unsigned long ovrix_vma_end(const struct vm_area_struct *vma)
{
	return vma->vm_end;
}

unsigned long ovrix_vma_pgoff(const struct vm_area_struct *vma)
{
	return vma->vm_pgoff;
}

bool ovrix_vma_is_writable(const struct vm_area_struct *vma)
{
	return (vma->vm_flags & VM_WRITE) != 0;
}

bool ovrix_vma_is_shared(const struct vm_area_struct *vma)
{
	return (vma->vm_flags & VM_MAYSHARE) != 0;
}

unsigned long ovrix_vma_flags(const struct vm_area_struct *vma)
{
	return vma->vm_flags;
}

/*
 * Every change the glue makes to a mapping's vm_flags goes through here: a
 * plain field that the mmap handler may change up to 6.2, changed only
 * through vm_flags_mod (which takes the VMA's write lock where the kernel
 * has per-VMA locks) from 6.3 on.
 */
static void vma_change_flags(struct vm_area_struct *vma, unsigned long set, unsigned long clear)
{
#if LINUX_VERSION_CODE >= KERNEL_VERSION(6, 3, 0)
	vm_flags_mod(vma, set, clear);
#else
	vma->vm_flags = (vma->vm_flags | set) & ~clear;
#endif
}

void ovrix_vma_forbid_write(struct vm_area_struct *vma)
{
	vma_change_flags(vma, 0, VM_MAYWRITE);
}

void ovrix_vma_set_dontexpand_dontdump(struct vm_area_struct *vma)
{
	vma_change_flags(vma, VM_DONTEXPAND | VM_DONTDUMP, 0);
}

/* Both map with the protection mmap derived from the request's flags
 * (vm_page_prot): read-only pages for a mapping without write permission. */
int ovrix_remap_vmalloc_range(struct vm_area_struct *vma, void *addr, unsigned long pgoff)
{
	return remap_vmalloc_range(vma, addr, pgoff);
}

int ovrix_vm_insert_page(struct vm_area_struct *vma, unsigned long addr, struct page *page)
{
	return vm_insert_page(vma, addr, page);
}
