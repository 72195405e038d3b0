// Allocators and mapping. All of them sleep and are called in process
// context only (consumer creation, module load, control commands).
#pragma once

#include "types.h"

constexpr unsigned long PAGE_SIZE = 4096;
constexpr unsigned int PAGE_SHIFT = 12;

using gfp_t = unsigned int;
constexpr gfp_t GFP_KERNEL = 0x1;
constexpr gfp_t GFP_USER = 0x2;

struct vm_area_struct;

extern "C" {
void* vmalloc(unsigned long size) OVRIX_PORT(vmalloc);
void vfree(const void* addr) OVRIX_PORT(vfree);
// Page frame number of the page that holds a vmalloc address.
unsigned long vmalloc_to_pfn(const void* addr) OVRIX_PORT(vmalloc_to_pfn);

unsigned long __get_free_pages(gfp_t gfp, unsigned int order) OVRIX_PORT(__get_free_pages);
void free_pages(unsigned long addr, unsigned int order) OVRIX_PORT(free_pages);

void* kmalloc(size_t size, gfp_t gfp) OVRIX_PORT(kmalloc);
void kfree(const void* p) OVRIX_PORT(kfree);

// Per-CPU areas: one zero-filled object of `size` bytes per possible CPU.
void* alloc_percpu_bytes(size_t size, size_t align) OVRIX_PORT(alloc_percpu_bytes);
void free_percpu(void* area) OVRIX_PORT(free_percpu);
void* per_cpu_ptr_bytes(void* area, unsigned int cpu) OVRIX_PORT(per_cpu_ptr_bytes);

// Mapping into a consumer's address space.
unsigned long vma_start(const vm_area_struct* vma) OVRIX_PORT(vma_start);
unsigned long vma_end(const vm_area_struct* vma) OVRIX_PORT(vma_end);
unsigned long vma_pgoff(const vm_area_struct* vma) OVRIX_PORT(vma_pgoff);
bool vma_is_writable(const vm_area_struct* vma) OVRIX_PORT(vma_is_writable);
// The mapping's whole flags word (VM_READ, VM_WRITE, VM_SHARED, VM_MAY*...),
// for messages.
unsigned long vma_flags(const vm_area_struct* vma) OVRIX_PORT(vma_flags);
// Clears the may-write permission, so the mapping can never become writable.
void vma_forbid_write(vm_area_struct* vma) OVRIX_PORT(vma_forbid_write);
int remap_pfn_range(vm_area_struct* vma, unsigned long addr, unsigned long pfn, unsigned long size)
	OVRIX_PORT(remap_pfn_range);
}

template <typename T>
inline T* per_cpu_ptr(T* area, unsigned int cpu)
{
	return static_cast<T*>(per_cpu_ptr_bytes(area, cpu));
}
