// The fillers that need nothing beyond the filler and routing tables.
#pragma once

#include "encoding/filler_context.h"

// Writes the parameters the event's autofill list names: system call
// arguments, the return value or a constant, in list order.
int f_sys_autofill(filler_context* ctx);

// The generic system call event: the call's code, then its native number.
int f_sys_generic(filler_context* ctx);

// Events without parameters.
int f_sys_empty(filler_context* ctx);

// Exit events whose one parameter is the return value.
int f_sys_single_x(filler_context* ctx);
