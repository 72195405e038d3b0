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

// The fillers of the scheduler's fork and exec tracepoints, which the engine
// calls by the probe record's kind (KIND_FORK, KIND_EXEC) rather than by the
// event's row: the rows of their events (clone's and execve's exit) name
// f_proc_startupdate, the system call's side.
[[nodiscard]] int f_sched_prog_exec(filler_context* ctx);
[[nodiscard]] int f_sched_prog_fork(filler_context* ctx);
