// The parent's thread id and the presence of a memory descriptor (the
// facts: port/process_start.def).
#pragma once

#include "types.h"
#include "records.h"

#include "declare.h"
#include "process_start.def"
