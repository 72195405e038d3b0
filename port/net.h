// Sockets behind descriptors of the current task (the facts: port/net.def).
#pragma once

#include "types.h"
#include "records.h"

#include "declare.h"
#include "net.def"
