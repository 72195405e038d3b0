// Character devices, device nodes, files and mappings (the facts:
// port/device.def).
#pragma once

#include "types.h"
#include "records.h"

#include "declare.h"
#include "device.def"

constexpr devnum_t MKDEV(unsigned int major, unsigned int minor) { return devnum_t(major) << MINORBITS | minor; }
constexpr unsigned int MAJOR(devnum_t dev) { return dev >> MINORBITS; }
constexpr unsigned int MINOR(devnum_t dev) { return dev & ((1u << MINORBITS) - 1); }
