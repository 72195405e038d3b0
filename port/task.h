// Tasks and the system call state of the current task (the facts:
// port/task.def).
#pragma once

#include "types.h"
#include "records.h"

// The kernel's pid types (the values: port/task.def).
enum pid_type : int {};

#include "declare.h"
#include "task.def"
