// Open files of the current task and their facts (the facts: port/file.def).
#pragma once

#include "types.h"
#include "records.h"

#include "declare.h"
#include "file.def"
