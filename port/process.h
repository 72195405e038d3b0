// Process facts of a task: command name, limits, credentials, start times,
// file table, pid namespaces, memory ranges, executable file, terminal and
// control groups (the facts: port/process.def).
#pragma once

#include "types.h"
#include "records.h"
#include "task.h"

#include "declare.h"
#include "process.def"
