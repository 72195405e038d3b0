// Allocators and mappings (the facts: port/memory.def).
#pragma once

#include "types.h"
#include "records.h"

using gfp_t = unsigned int;

#include "declare.h"
#include "memory.def"

template <typename T>
inline T* per_cpu_ptr(T* area, unsigned int cpu)
{
	return static_cast<T*>(per_cpu_ptr_bytes(area, cpu));
}
