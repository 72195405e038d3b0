// Payloads of calls that pass their data as an array of (address, length)
// pairs, and the descriptor list of poll and ppoll. Both copy the caller's
// array into the context's scratch page (str_storage), build the parameter
// there and write it through the writer.
#pragma once

#include "encoding/filler_context.h"

// Flags of parse_readv_writev_bufs.
enum iov_flags : u32 {
	IOV_PUSH_SIZE = 0x1, // write the `size` parameter
	IOV_PUSH_DATA = 0x2, // write the `data` parameter (after `size` when both are set)
	IOV_IS_WRITE = 0x4,  // the buffers were sent; without it they were received
	                     // and only the first `limit` bytes hold data
	IOV_NO_FD = 0x8,     // args[0] is no descriptor (a pid): the snap length is the
	                     // consumer's own, no socket is looked at
};

// One entry of the caller's vector, as a 64-bit task lays it out.
struct user_iovec {
	u64 base;
	u64 len;
};
static_assert(sizeof(user_iovec) == 16);

// The longest vector: its copy and at least some data share the 4096-byte
// page (16 x 255 = 4080).
constexpr u64 IOV_MAX_ENTRIES = 255;
// The longest poll list: the copied 8-byte records and the 10-byte entries
// of the list with its 2-byte count fit the page (18 x 227 + 2 = 4088).
constexpr u64 POLL_MAX_ENTRIES = 227;
// The gathered data ends before the page's last byte.
constexpr u32 IOV_GATHER_END = STR_STORAGE_SIZE - 1;

// The total of the vector's lengths: in 64 bits the sum of up to 255
// lengths can pass 2^64; it then stays at the largest value instead of
// wrapping to a small one.
[[nodiscard]] u64 iovec_total(const user_iovec* iov, u32 count);

// Writes `size` (IOV_PUSH_SIZE: the vector's total, for a read no more than
// `limit`, as a 32-bit number) and then `data` (IOV_PUSH_DATA: the bytes of
// the buffers in order, for a read no more than `limit` of them, cut by the
// snap length) for the vector of `count` entries at user address `vec`.
// `limit` is the call's byte count for a read and the consumer's snaplen
// for a write, where it only says whether data is gathered at all.
// FILLER_BUFFER_FULL for more than IOV_MAX_ENTRIES entries (nothing is
// written) or data that does not fit the event; FILLER_USER_FAULT when the
// vector (nothing is written) or one of its buffers (`size` was written)
// cannot be read; else the writer's result.
[[nodiscard]] int parse_readv_writev_bufs(filler_context* ctx, u64 vec, u64 count, s64 limit, u32 flags);

// Writes the descriptor list (PARAM_FDLIST) of the args[1] poll records at
// user address args[0]: a u16 count, then per record the descriptor as an
// s64 and the returned events as poll_flags bits (u16). Records that cannot
// be read give the list of no entries. FILLER_BUFFER_FULL for more than
// POLL_MAX_ENTRIES records (nothing is written); else the writer's result.
[[nodiscard]] int poll_parse_fds(filler_context* ctx);
