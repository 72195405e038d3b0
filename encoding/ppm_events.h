// The parameter writer: every parameter enters a ring through these.
#pragma once

#include "encoding/filler_context.h"

// Appends parameter `curarg`, encoded by its type in the event table.
// `value` is the number for fixed-width types and the data's address for the
// others (0: no data); `len` is the data length for payloads and raw blocks;
// `dyn_idx` picks the variant of a dynamic parameter.
int val_to_ring(filler_context* ctx, u64 value, u32 len, bool from_user, u8 dyn_idx);

// Appends parameter `curarg` with length 0.
int push_empty_param(filler_context* ctx);

// Copies n bytes of user memory without sleeping; returns the bytes not copied.
unsigned long ppm_copy_from_user(void* dst, u64 user_src, unsigned long n);

// Copies a NUL-terminated user string of at most n bytes; returns the bytes
// up to and including the NUL, n when there is none, -1 on a fault.
long ppm_strncpy_from_user(char* dst, u64 user_src, unsigned long n);

// Logs the 32 bytes at p, 8 to a line.
void memory_dump(const void* p);
