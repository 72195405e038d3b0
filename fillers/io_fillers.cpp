// Exit fillers of the calls that move bytes through descriptors (read,
// write and their positioned and vector forms, sendfile, splice,
// copy_file_range), of the two polls, and of the calls that copy between
// processes through I/O vectors (process_vm_readv, process_vm_writev).
#include "fillers/fillers.h"

#include "capture/records.h"
#include "encoding/iovec.h"
#include "encoding/filler.h"
#include "fillers/proc_helpers.h"
#include "encoding/conversions.h"

namespace {

// The payload's descriptor: the snap length policy looks at the socket
// behind it.
inline void set_payload_fd(filler_context* ctx)
{
	ctx->fd = s32(arg_u32(ctx, 0));
}

// The consumer's snap length: for a write it only says whether the buffers
// are gathered at all.
[[nodiscard]] inline s64 consumer_snaplen(const filler_context* ctx)
{
	return s64(READ_ONCE(ctx->consumer->snaplen));
}

// read and pread64: the bytes the call returned, no more than the buffer
// holds (the kernel does not check a driver's result against the count).
OVRIX_EVENT_PATH int read_exit(filler_context* ctx, bool positioned)
{
	set_payload_fd(ctx);
	const s64 res = ret_s64(ctx);
	PUSH(ctx, res, res);
	if (res > 0)
		ctx->apply_snaplen = true;
	PUSH(ctx, data, res > 0 ? user_buffer(arg_uaddr(ctx, 1), received_bytes(res, arg_u64(ctx, 2))) : empty_value());
	PUSH(ctx, fd, arg_fd(ctx, 0));
	PUSH(ctx, size, arg_u32(ctx, 2));
	if (positioned)
		PUSH(ctx, pos, arg_u64(ctx, 3));
	return FILLER_OK;
}

// write and pwrite64: the bytes written, or for a failed or empty write
// the bytes the caller offered.
OVRIX_EVENT_PATH int write_exit(filler_context* ctx, bool positioned)
{
	set_payload_fd(ctx);
	const s64 res = ret_s64(ctx);
	PUSH(ctx, res, res);
	ctx->apply_snaplen = true;
	PUSH(ctx, data, user_buffer(arg_uaddr(ctx, 1), res > 0 ? u32(res) : arg_u32(ctx, 2)));
	PUSH(ctx, fd, arg_fd(ctx, 0));
	PUSH(ctx, size, arg_u32(ctx, 2));
	if (positioned)
		PUSH(ctx, pos, arg_u64(ctx, 3));
	return FILLER_OK;
}

// readv and preadv: `size` and `data` from the vector, up to the result; a
// vector that cannot be read drops the event.
OVRIX_EVENT_PATH int readv_exit(filler_context* ctx, bool positioned)
{
	const s64 res = ret_s64(ctx);
	PUSH(ctx, res, res);
	if (res <= 0) {
		PUSH(ctx, size, u32(0));
		PUSH(ctx, data, empty_value());
	} else {
		const int r = parse_readv_writev_bufs(ctx, arg_uaddr(ctx, 1), arg_u64(ctx, 2), res,
						      IOV_PUSH_SIZE | IOV_PUSH_DATA);
		if (r != FILLER_OK)
			return r;
	}
	PUSH(ctx, fd, arg_fd(ctx, 0));
	if (positioned)
		PUSH(ctx, pos, arg_u64(ctx, 3));
	return FILLER_OK;
}

// writev and pwritev: the data offered, whatever the call returned; a vector
// or buffer that cannot be read leaves `data` empty and the event recorded.
OVRIX_EVENT_PATH int writev_exit(filler_context* ctx, bool positioned)
{
	const u64 vec = arg_uaddr(ctx, 1);
	const u64 count = arg_u64(ctx, 2);
	const s64 snaplen = consumer_snaplen(ctx);
	PUSH(ctx, res, ret_s64(ctx));
	int r = parse_readv_writev_bufs(ctx, vec, count, snaplen, IOV_PUSH_DATA | IOV_IS_WRITE);
	if (r == FILLER_USER_FAULT)
		PUSH(ctx, data, empty_value());
	else if (r != FILLER_OK)
		return r;
	PUSH(ctx, fd, arg_fd(ctx, 0));
	r = parse_readv_writev_bufs(ctx, vec, count, snaplen, IOV_PUSH_SIZE | IOV_IS_WRITE);
	if (r == FILLER_USER_FAULT)
		PUSH(ctx, size, u32(0));
	else if (r != FILLER_OK)
		return r;
	if (positioned)
		PUSH(ctx, pos, arg_u64(ctx, 3));
	return FILLER_OK;
}

// process_vm_readv and process_vm_writev: the local vector's bytes, up to
// the result.
OVRIX_EVENT_PATH int process_vm_exit(filler_context* ctx)
{
	const s64 res = ret_s64(ctx);
	PUSH(ctx, res, res);
	PUSH(ctx, pid, s64(s32(arg_u32(ctx, 0))));
	if (res <= 0) {
		PUSH(ctx, data, empty_value());
		return FILLER_OK;
	}
	// args[0] is the other process's pid, no descriptor: IOV_NO_FD keeps the
	// snap length policy from looking up an unrelated socket of the caller.
	return parse_readv_writev_bufs(ctx, arg_uaddr(ctx, 1), arg_u64(ctx, 2), res, IOV_PUSH_DATA | IOV_NO_FD);
}

} // namespace

OVRIX_EVENT_PATH int f_sys_read_x(filler_context* ctx)
{
	return read_exit(ctx, false);
}

OVRIX_EVENT_PATH int f_sys_pread64_x(filler_context* ctx)
{
	return read_exit(ctx, true);
}

OVRIX_EVENT_PATH int f_sys_write_x(filler_context* ctx)
{
	return write_exit(ctx, false);
}

OVRIX_EVENT_PATH int f_sys_pwrite64_x(filler_context* ctx)
{
	return write_exit(ctx, true);
}

OVRIX_EVENT_PATH int f_sys_readv_x(filler_context* ctx)
{
	return readv_exit(ctx, false);
}

OVRIX_EVENT_PATH int f_sys_preadv_x(filler_context* ctx)
{
	return readv_exit(ctx, true);
}

OVRIX_EVENT_PATH int f_sys_writev_x(filler_context* ctx)
{
	return writev_exit(ctx, false);
}

OVRIX_EVENT_PATH int f_sys_pwritev_x(filler_context* ctx)
{
	return writev_exit(ctx, true);
}

OVRIX_EVENT_PATH int f_sys_sendfile_x(filler_context* ctx)
{
	// The offset as the call left it; 0 without one or when it cannot be read.
	u64 offset = 0;
	if (arg_uaddr(ctx, 2) && read_user(&offset, arg_uaddr(ctx, 2)) != FILLER_OK)
		offset = 0;
	PUSH(ctx, res, ret_s64(ctx));
	PUSH(ctx, offset, offset);
	PUSH(ctx, out_fd, arg_fd(ctx, 0));
	PUSH(ctx, in_fd, arg_fd(ctx, 1));
	PUSH(ctx, size, arg_u64(ctx, 3));
	return FILLER_OK;
}

OVRIX_EVENT_PATH int f_sys_splice_x(filler_context* ctx)
{
	PUSH(ctx, res, ret_s64(ctx));
	PUSH(ctx, fd_in, arg_fd(ctx, 0));
	PUSH(ctx, fd_out, arg_fd(ctx, 2));
	PUSH(ctx, size, arg_u64(ctx, 4));
	PUSH(ctx, flags, splice_flags_to_schema(arg_u32(ctx, 5)));
	return FILLER_OK;
}

// The offset pointers are recorded as numbers; what they point at is not read.
OVRIX_EVENT_PATH int f_sys_copy_file_range_x(filler_context* ctx)
{
	PUSH(ctx, res, ret_s64(ctx));
	PUSH(ctx, fdout, arg_fd(ctx, 2));
	PUSH(ctx, offout, arg_u64(ctx, 3));
	PUSH(ctx, fdin, arg_fd(ctx, 0));
	PUSH(ctx, offin, arg_u64(ctx, 1));
	PUSH(ctx, len, arg_u64(ctx, 4));
	return FILLER_OK;
}

OVRIX_EVENT_PATH int f_sys_poll_x(filler_context* ctx)
{
	PUSH(ctx, res, ret_s64(ctx));
	const int r = poll_parse_fds(ctx);
	if (r != FILLER_OK)
		return r;
	// The kernel takes the timeout as an int: -1 (wait without end) is -1,
	// whatever the register's upper half holds.
	PUSH(ctx, timeout, s64(s32(arg_u32(ctx, 2))));
	return FILLER_OK;
}

OVRIX_EVENT_PATH int f_sys_ppoll_x(filler_context* ctx)
{
	PUSH(ctx, res, ret_s64(ctx));
	int r = poll_parse_fds(ctx);
	if (r != FILLER_OK)
		return r;
	const u64 timeout = arg_uaddr(ctx, 2);
	if (timeout) {
		r = timespec_parse(ctx, timeout);
		if (r != FILLER_OK)
			return r;
	} else {
		// A null timeout is no timeout (wait without end), not a timeout of 0
		// (return at once): the schema has no value for it, so the
		// parameter is left empty. Written past the model's push check,
		// which takes length 0 for a number as a mistake.
		r = push_empty_param(ctx);
		if (r != FILLER_OK)
			return r;
	}
	// The first 32 signals of the mask; 0 without a mask or when it cannot be read.
	u64 mask = 0;
	if (arg_uaddr(ctx, 3) && read_user(&mask, arg_uaddr(ctx, 3)) != FILLER_OK)
		mask = 0;
	PUSH(ctx, sigmask, u32(mask));
	return FILLER_OK;
}

OVRIX_EVENT_PATH int f_sys_process_vm_readv_x(filler_context* ctx)
{
	return process_vm_exit(ctx);
}

OVRIX_EVENT_PATH int f_sys_process_vm_writev_x(filler_context* ctx)
{
	return process_vm_exit(ctx);
}
