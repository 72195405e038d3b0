// How a filler is written: it reads what it needs of the call into locals,
// then pushes the event's parameters in the row's order, one named line
// each, and returns FILLER_OK:
//
//	OVRIX_EVENT_PATH int f_sys_close_x(filler_context* ctx)
//	{
//		PUSH(ctx, res, ret_s64(ctx));
//		PUSH(ctx, fd, arg_fd(ctx, 0));
//		return FILLER_OK;
//	}
//
// A push that fails returns its result from the filler at once, so the
// engine sees the first failure. In the model every push is checked against
// the event's row (check_push in encoding/ppm_events.h): the name written
// in the PUSH line must be the row's, and the kind of value must suit the
// row's type, so a filler test checks the order and the types as well. In
// the module a push is the writer's call and nothing else.
#pragma once

#include "encoding/filler_context.h"
#include "encoding/ppm_events.h"

// --- The call: its arguments and return value ---------------------------------

// A descriptor argument: an int in the call, sign-extended (AT_FDCWD stays
// -100).
[[nodiscard]] inline s64 arg_fd(const filler_context* ctx, int i)
{
	return s64(s32(ctx->args[i]));
}

[[nodiscard]] inline u64 arg_u64(const filler_context* ctx, int i)
{
	return ctx->args[i];
}

[[nodiscard]] inline s64 arg_s64(const filler_context* ctx, int i)
{
	return s64(ctx->args[i]);
}

// An argument of 32 bits or fewer (flags, modes, ids): its low 32 bits.
[[nodiscard]] inline u32 arg_u32(const filler_context* ctx, int i)
{
	return u32(ctx->args[i]);
}

// A pointer argument: an address in the calling task's memory.
[[nodiscard]] inline u64 arg_uaddr(const filler_context* ctx, int i)
{
	return ctx->args[i];
}

// The return value: the first saved register at exit.
[[nodiscard]] inline s64 ret_s64(const filler_context* ctx)
{
	return regs_return_value(ctx->regs);
}

// The bytes a receive of result `res` (above 0) left in the caller's buffer
// of `buffer_len` bytes: the result, never more than the buffer. A datagram
// socket read with MSG_TRUNC returns the datagram's whole length, and
// beyond the buffer lie bytes the kernel never wrote.
[[nodiscard]] inline u32 received_bytes(s64 res, u64 buffer_len)
{
	const u64 n = min_t(u64(res), buffer_len);
	return n > u64(~u32(0)) ? ~u32(0) : u32(n);
}

// Copies a T from user memory: FILLER_OK, or FILLER_USER_FAULT when any of
// its bytes cannot be read (then *dst holds what was read before).
template <typename T>
[[nodiscard]] inline int read_user(T* dst, u64 uaddr)
{
	return ppm_copy_from_user(dst, uaddr, sizeof(T)) == 0 ? FILLER_OK : FILLER_USER_FAULT;
}

// --- Values to push -----------------------------------------------------------

namespace filler_detail {
template <typename T>
struct is_integer {
	static constexpr bool value = __is_enum(T);
};
template <> struct is_integer<char> { static constexpr bool value = true; };
template <> struct is_integer<signed char> { static constexpr bool value = true; };
template <> struct is_integer<unsigned char> { static constexpr bool value = true; };
template <> struct is_integer<short> { static constexpr bool value = true; };
template <> struct is_integer<unsigned short> { static constexpr bool value = true; };
template <> struct is_integer<int> { static constexpr bool value = true; };
template <> struct is_integer<unsigned int> { static constexpr bool value = true; };
template <> struct is_integer<long> { static constexpr bool value = true; };
template <> struct is_integer<unsigned long> { static constexpr bool value = true; };
template <> struct is_integer<long long> { static constexpr bool value = true; };
template <> struct is_integer<unsigned long long> { static constexpr bool value = true; };
} // namespace filler_detail

// Any integer or enumeration (not bool, not a pointer): pushed as a number.
template <typename T>
concept integer_value = filler_detail::is_integer<T>::value;

// A number: signed values are sign-extended, and the parameter's type keeps
// as many low bytes as it is wide.
template <integer_value T>
[[nodiscard]] constexpr param_value as_param(T v)
{
	return param_value{u64(v), 0, param_kind::integer, false, 0};
}

[[nodiscard]] constexpr param_value as_param(const param_value& v)
{
	return v;
}

// A NUL-terminated string in user memory; unreadable, it is an empty
// parameter.
[[nodiscard]] constexpr param_value user_string(u64 uaddr)
{
	return param_value{uaddr, 0, param_kind::user_string, false, 0};
}

// A kernel string, or an empty parameter for null.
[[nodiscard]] inline param_value kernel_string(const char* s)
{
	return param_value{u64(uintptr_t(s)), 0, param_kind::kernel_string, false, 0};
}

// `len` bytes of user memory: a payload (cut to the room and the snap
// length) or a raw block, as the parameter's type says.
[[nodiscard]] constexpr param_value user_buffer(u64 uaddr, u32 len)
{
	return param_value{uaddr, len, param_kind::user_buffer, false, 0};
}

[[nodiscard]] inline param_value kernel_buffer(const void* p, u32 len)
{
	return param_value{u64(uintptr_t(p)), len, param_kind::kernel_buffer, false, 0};
}

// No value: a parameter of length 0.
[[nodiscard]] constexpr param_value empty_value()
{
	return param_value{0, 0, param_kind::empty, false, 0};
}

// `v` as variant `index` of a dynamic parameter.
[[nodiscard]] constexpr param_value variant(u8 index, param_value v)
{
	v.is_variant = true;
	v.dyn_idx = index;
	return v;
}

// Argument i as the call passed it, a number or a user string's address,
// for the table-driven fillers, whose rows say which it is.
[[nodiscard]] inline param_value syscall_arg(const filler_context* ctx, int i)
{
	return param_value{ctx->args[i], 0, param_kind::syscall_arg, false, 0};
}

// --- Pushes -------------------------------------------------------------------

// Writes `v` as parameter `index`, which must be the next one (ctx->curarg),
// named `name` in the row (null: pushed by index, the name not checked).
// Inline throughout, so that in the module the kind folds away and what is
// left is the writer's call with constant flags.
[[nodiscard]] __attribute__((always_inline)) inline int push_param(filler_context* ctx, [[maybe_unused]] u32 index,
								   [[maybe_unused]] const char* name,
								   const param_value& v)
{
#if OVRIX_CHECK_PUSHES
	check_push(ctx, index, name, v);
#endif
	if (v.kind == param_kind::empty && !v.is_variant)
		return push_empty_param(ctx);
	const bool from_user = v.kind == param_kind::user_string || v.kind == param_kind::user_buffer ||
			       v.kind == param_kind::syscall_arg;
	// A number, or an argument that may be one, takes the inline path.
	if ((v.kind == param_kind::integer || v.kind == param_kind::syscall_arg) && !v.is_variant)
		return val_to_ring_inline(ctx, v.value, v.len, from_user, v.dyn_idx);
	return val_to_ring(ctx, v.value, v.len, from_user, v.dyn_idx);
}

// Pushes `value` as the next parameter, which the row calls `name` (a bare
// word: PUSH(ctx, fd, arg_fd(ctx, 0))); a failure returns from the filler.
#define PUSH(ctx, name, value)                                                            \
	do {                                                                              \
		const int push_result_ = push_param((ctx), (ctx)->curarg, #name, as_param(value)); \
		if (push_result_ != FILLER_OK)                                            \
			return push_result_;                                              \
	} while (0)
