// Fillers of the events that do not come from a system call.
#pragma once

#include "encoding/filler_context.h"

int f_sys_procexit_e(filler_context* ctx);
int f_sched_switch_e(filler_context* ctx);
int f_sys_signaldeliver_e(filler_context* ctx);
int f_sched_drop(filler_context* ctx);
int f_cpu_hotplug_e(filler_context* ctx);
