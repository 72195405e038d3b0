// Kernel tracepoints (the facts: port/tracepoint.def).
#pragma once

#include "types.h"
#include "records.h"

#include "declare.h"
#include "tracepoint.def"
