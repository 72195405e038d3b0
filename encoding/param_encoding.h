// How each parameter type is written: the encoding classes of the types,
// and the store of a fixed-layout value, shared by the writer and its inline
// path for numbers (encoding/ppm_events.h).
#pragma once

#include "port/kernel.h"
#include "schema/event_row.h"

enum encoding_class : u8 {
	ENC_INVALID,
	ENC_1,
	ENC_2,
	ENC_4,
	ENC_8,
	ENC_STRING,
	ENC_PAYLOAD,
	ENC_RAW,
	ENC_DYNAMIC,
};

constexpr u32 PARAM_TYPE_LIMIT = 0x31;

namespace encoding_detail {

struct encoding_table {
	encoding_class by_type[PARAM_TYPE_LIMIT];
};

constexpr u32 TYPES_1[] = {PARAM_INT8, PARAM_UINT8, PARAM_SIGNAL, PARAM_FLAGS8, PARAM_ENUM8};
constexpr u32 TYPES_2[] = {PARAM_INT16, PARAM_UINT16, PARAM_SYSCALL_ID, PARAM_FLAGS16, PARAM_ENUM16};
constexpr u32 TYPES_4[] = {PARAM_INT32, PARAM_UINT32, PARAM_FLAGS32, PARAM_UID,
			   PARAM_GID,   PARAM_SIGSET, PARAM_MODE,    PARAM_ENUM32};
constexpr u32 TYPES_8[] = {PARAM_INT64, PARAM_UINT64, PARAM_ERRNO, PARAM_FD, PARAM_PID, PARAM_RELTIME, PARAM_ABSTIME};
constexpr u32 TYPES_STRING[] = {PARAM_STRING, PARAM_PATH, PARAM_RELPATH};
constexpr u32 TYPES_PAYLOAD[] = {PARAM_BYTES};
constexpr u32 TYPES_RAW[] = {PARAM_SOCKADDR, PARAM_SOCKTUPLE, PARAM_FDLIST};
constexpr u32 TYPES_DYNAMIC[] = {PARAM_DYNAMIC};

template <size_t N>
constexpr void assign(encoding_table& t, encoding_class cls, const u32 (&types)[N])
{
	for (u32 type : types)
		t.by_type[type] = cls;
}

constexpr encoding_table make_encoding_table()
{
	encoding_table t{};
	assign(t, ENC_1, TYPES_1);
	assign(t, ENC_2, TYPES_2);
	assign(t, ENC_4, TYPES_4);
	assign(t, ENC_8, TYPES_8);
	assign(t, ENC_STRING, TYPES_STRING);
	assign(t, ENC_PAYLOAD, TYPES_PAYLOAD);
	assign(t, ENC_RAW, TYPES_RAW);
	assign(t, ENC_DYNAMIC, TYPES_DYNAMIC);
	return t;
}

inline constexpr encoding_table g_encoding = make_encoding_table();

} // namespace encoding_detail

// The class of parameter type `type`; ENC_INVALID for no type.
constexpr encoding_class class_of(u32 type)
{
	return type < PARAM_TYPE_LIMIT ? encoding_detail::g_encoding.by_type[type] : ENC_INVALID;
}

// Stores a value's low `width` bytes (1, 2, 4 or 8), in the ring's byte
// order.
__attribute__((always_inline)) inline void store_fixed(u8* dst, u64 value, u32 width)
{
	switch (width) {
	case 1:
		*dst = u8(value);
		break;
	case 2: {
		u16 v = u16(value);
		memcpy(dst, &v, 2);
		break;
	}
	case 4: {
		u32 v = u32(value);
		memcpy(dst, &v, 4);
		break;
	}
	default:
		memcpy(dst, &value, 8);
		break;
	}
}

