// User memory (the facts: port/uaccess.def).
#pragma once

#include "types.h"
#include "records.h"

#include "declare.h"
#include "uaccess.def"
