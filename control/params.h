// The module's parameters.
#pragma once

#include "port/kernel.h"

constexpr unsigned long BUFFER_BYTES_DIM_DEFAULT = 8388608;
constexpr unsigned int MAX_CONSUMERS_DEFAULT = 5;

extern "C" {
// Info-level messages marked verbose are printed only while it is set.
extern bool verbose;
// Cap on registered consumers.
extern unsigned int max_consumers;
// Size of each per-CPU data buffer of consumers created from now on.
extern unsigned long g_buffer_bytes_dim;

// Setter of g_buffer_bytes_dim: powers of two from 16384 up.
int set_g_buffer_bytes_dim(const char* val, const kernel_param* kp);
}
