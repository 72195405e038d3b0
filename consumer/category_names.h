// The names of the schema's event categories: the source bits (syscall,
// tracepoint, ...) and the class values (file, net, ...), as the schema
// export and the event filters spell them.
#pragma once

#include <span>

#include "ovrix/ovrix.h"

namespace ovrix {

// One named code of the schema.
struct code_name {
	ovrix_u32 code;
	const char* name;
};

// CAT_SYSCALL "syscall", CAT_TRACEPOINT "tracepoint", CAT_PLUGIN "plugin",
// CAT_META "meta", CAT_TASK "task": the bits of CAT_SOURCE_MASK.
std::span<const code_name> category_source_names();
// CAT_NONE "none" ... CAT_INTERNAL "internal": the values of CAT_CLASS_MASK.
std::span<const code_name> category_class_names();

} // namespace ovrix
