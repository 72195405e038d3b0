// The parameter writer: every parameter enters a ring through these.
#pragma once

#include "encoding/filler_context.h"
#include "encoding/param_encoding.h"

// Appends parameter `curarg`, encoded by its type in the event table.
// `value` is the number for fixed-width types and the data's address for the
// others (0: no data); `len` is the data length for payloads and raw blocks;
// `dyn_idx` picks the variant of a dynamic parameter.
[[nodiscard]] int val_to_ring(filler_context* ctx, u64 value, u32 len, bool from_user, u8 dyn_idx);

// val_to_ring with its fixed-layout case, by far the most common, inline at
// the filler's push: the same checks and bytes as val_to_ring's, which
// takes every other case.
[[nodiscard]] __attribute__((always_inline)) inline int val_to_ring_inline(filler_context* ctx, u64 value, u32 len,
									  bool from_user, u8 dyn_idx)
{
	const u32 i = ctx->curarg;
	if (likely(i < ctx->nargs)) {
		const encoding_class c = class_of(g_event_info[ctx->event_type].params[i].type);
		if (likely(c >= ENC_1 && c <= ENC_8)) {
			const u32 width = 1u << (c - ENC_1);
			if (likely(ctx->data_room >= width)) {
				store_fixed(ctx->buffer + ctx->data_offset, value, width);
				const u16 slot = u16(width);
				memcpy(ctx->buffer + 2 * i, &slot, sizeof(slot));
				ctx->data_offset += width;
				ctx->data_room -= width;
				ctx->curarg = i + 1;
				return FILLER_OK;
			}
		}
	}
	return val_to_ring(ctx, value, len, from_user, dyn_idx);
}

// Appends parameter `curarg` with length 0.
[[nodiscard]] int push_empty_param(filler_context* ctx);

// Copies n bytes of user memory without sleeping; returns the bytes not copied.
[[nodiscard]] unsigned long ppm_copy_from_user(void* dst, u64 user_src, unsigned long n);

// Copies a NUL-terminated user string of at most n bytes; returns the bytes
// up to and including the NUL, n when there is none, -1 on a fault.
[[nodiscard]] long ppm_strncpy_from_user(char* dst, u64 user_src, unsigned long n);

// Logs the 32 bytes at p, 8 to a line.
void memory_dump(const void* p);

// What a filler hands the writer for one parameter (encoding/filler.h makes
// these): the value, and the kind of value it is, which says where its
// bytes come from and which parameter types can take it.
enum class param_kind : u8 {
	integer,       // a number; the parameter's type keeps its low bytes
	user_string,   // the address of a NUL-terminated string in user memory
	kernel_string, // a kernel string
	user_buffer,   // a user address and a length
	kernel_buffer, // a kernel address and a length
	empty,         // no value: length 0
	syscall_arg,   // a system call argument as passed: a number or the
	               // address of a user string, as its parameter's type says
};

struct param_value {
	u64 value; // the number, or the address of the data
	u32 len;   // the data's length, for buffers
	param_kind kind;
	bool is_variant; // the value of variant `dyn_idx` of a dynamic parameter
	u8 dyn_idx;
};

// The model's build defines OVRIX_CHECK_PUSHES=1 (CMakeLists.txt).
#ifndef OVRIX_CHECK_PUSHES
#define OVRIX_CHECK_PUSHES 0
#endif
#if OVRIX_CHECK_PUSHES
#if !__STDC_HOSTED__
#error "the push checks are the model's; the module is built without them"
#endif
// The model checks every push against the event's row before it is
// written: parameter `index` must be the next one, its name in the row must
// be `name` (null: a table-driven filler, which pushes by index), and its
// type must take the kind of `value`. A push that does not stops the model
// through model_bad_push with a message that names the event, the index,
// and the expected and pushed names and kinds. A push past the parameters
// the event was opened with is left to the writer, which reports it.
void check_push(const filler_context* ctx, u32 index, const char* name, const param_value& value);

// Prints `message` and aborts the program (platform/sim).
[[noreturn]] void model_bad_push(const char* message);
#endif
