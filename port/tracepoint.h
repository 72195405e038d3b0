// Kernel tracepoints.
#pragma once

#include "types.h"

struct tracepoint;

extern "C" {
const char* tracepoint_name(const tracepoint* tp) OVRIX_PORT(tracepoint_name);
void for_each_kernel_tracepoint(void (*fct)(tracepoint* tp, void* priv), void* priv)
	OVRIX_PORT(for_each_kernel_tracepoint);
// `probe` is a function with the tracepoint's argument list after a
// leading data pointer.
int tracepoint_probe_register(tracepoint* tp, void* probe, void* data) OVRIX_PORT(tracepoint_probe_register);
int tracepoint_probe_unregister(tracepoint* tp, void* probe, void* data) OVRIX_PORT(tracepoint_probe_unregister);
}
