// The fillers of fillers/fillers.def, declared, and their numbers.
#pragma once

#include "encoding/filler_context.h"

#define FILLER(function, number, ...) [[nodiscard]] int function(filler_context* ctx);
#define AUTOFILL(event, ...)
#define AUTOFILL_LIST(event, ...)
#include "fillers/fillers.def"
#undef FILLER
#undef AUTOFILL
#undef AUTOFILL_LIST

// FN_<function>: the filler's number, the same in every row that names it.
enum filler_number : u32 {
#define FILLER(function, number, ...) FN_##function = number,
#define AUTOFILL(event, ...)
#define AUTOFILL_LIST(event, ...)
#include "fillers/fillers.def"
#undef FILLER
#undef AUTOFILL
#undef AUTOFILL_LIST
};
