// Module parameters (the facts: port/param.def).
#pragma once

#include "types.h"
#include "records.h"

#include "declare.h"
#include "param.def"
