// Module parameters.
#pragma once

#include "types.h"

struct kernel_param;

extern "C" {
int kstrtoull(const char* s, unsigned int base, u64* res) OVRIX_PORT(kstrtoull);
// The standard unsigned long setter: parses `val` into the parameter.
int param_set_ulong(const char* val, const kernel_param* kp) OVRIX_PORT(param_set_ulong);
}
