// Compile-time check that the C glue and the core agree on the port: every
// function of the port's tables, as the core calls it, has exactly the type
// of its C prototype in glue.h (which the C glue's definitions are compiled
// against). The checks are generated from the tables, like the declarations
// and the prototypes: for a fast path they check the module's inline
// definition (platform/linux/port_inline.h), for the others that the two
// generators agree. port_constants.c checks the tables' constants against
// the kernel's. (The core's entry points, parameters and probes need no check
// here: the glue and the core both compile against the one declaration in
// control/host.h.)
//
// This file emits no code.
#include "port/kernel.h"

#include "platform/linux/glue.h"

// The compiler's own type comparison, as port/kernel.h uses for the fast
// paths.
#define OVRIX_CHECK(name) \
	static_assert(__is_same(decltype(name), decltype(ovrix_##name)), \
		      "glue.h: ovrix_" #name " differs from the port's " #name)

#undef OVRIX_FN
#undef OVRIX_FAST
#undef OVRIX_CONST
#undef OVRIX_BOUND
#define OVRIX_FN(ret, name, params) OVRIX_CHECK(name);
#define OVRIX_FAST(ret, name, params) OVRIX_CHECK(name);
#define OVRIX_CONST(type, name, value, kernel)
#define OVRIX_BOUND(type, name, value, kernel)
#include "port/all.def"
#undef OVRIX_FN
#undef OVRIX_FAST
#undef OVRIX_CONST
#undef OVRIX_BOUND

