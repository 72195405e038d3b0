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

void ovrix_vfree(const void *addr)
{
	vfree(addr);
}

unsigned long ovrix_vmalloc_to_pfn(const void *addr)
{
	return vmalloc_to_pfn(addr);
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

unsigned long ovrix_vma_flags(const struct vm_area_struct *vma)
{
	return vma->vm_flags;
}

/*
 * The mmap handler's writes of vm_flags: a plain field up to 6.2, written
 * only through vm_flags_set/vm_flags_clear (which take the VMA's write lock
 * where the kernel has per-VMA locks) from 6.3 on.
 */
static inline void vma_flags_set(struct vm_area_struct *vma, unsigned long flags)
{
#if LINUX_VERSION_CODE >= KERNEL_VERSION(6, 3, 0)
	vm_flags_set(vma, flags);
#else
	vma->vm_flags |= flags;
#endif
}

static inline void vma_flags_clear(struct vm_area_struct *vma, unsigned long flags)
{
#if LINUX_VERSION_CODE >= KERNEL_VERSION(6, 3, 0)
	vm_flags_clear(vma, flags);
#else
	vma->vm_flags &= ~flags;
#endif
}

void ovrix_vma_forbid_write(struct vm_area_struct *vma)
{
	vma_flags_clear(vma, VM_MAYWRITE);
}

/*
 * The module's mappings are shared user pages. A mapping without write
 * permission (the data buffer) gets read-only pages: PAGE_SHARED carries the
 * write and dirty-bit-management bits, and on CPUs that manage dirty bits in
 * hardware a store through such a page succeeds even though the mapping was
 * requested read-only.
 */
int ovrix_remap_pfn_range(struct vm_area_struct *vma, unsigned long addr, unsigned long pfn,
			  unsigned long size)
{
	pgprot_t prot = (vma->vm_flags & VM_WRITE) ? PAGE_SHARED : PAGE_READONLY;

	vma->vm_page_prot = prot;
	return remap_pfn_range(vma, addr, pfn, size, prot);
}
