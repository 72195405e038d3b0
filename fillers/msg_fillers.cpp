// Exit fillers of the calls that send and receive on sockets: send, sendto,
// recv, recvfrom, sendmsg, recvmsg, and the per-message events of sendmmsg
// and recvmmsg. Payloads are cut by the snap length of the socket they
// travel on; tuples and packed addresses are built in the context's scratch
// page (str_storage), after any payload gathered there has been written.
#include "fillers/fillers.h"

#include "capture/records.h"
#include "encoding/iovec.h"
#include "encoding/socket_addr.h"
#include "encoding/filler.h"

namespace {

// A message header (struct user_msghdr) as a 64-bit caller lays it out.
struct user_msghdr {
	u64 name;
	u32 namelen;
	u32 pad0;
	u64 iov;
	u64 iovlen;
	u64 control;
	u64 controllen;
	u32 flags;
	u32 pad1;
};
static_assert(sizeof(user_msghdr) == 56);

// One entry of sendmmsg's or recvmmsg's array (struct mmsghdr): the header,
// then the bytes moved for this message.
struct user_mmsghdr {
	user_msghdr hdr;
	u32 len;
	u32 pad;
};
static_assert(sizeof(user_mmsghdr) == 64);

// Payload setup: the snap length policy looks at the socket at args[0].
inline void set_payload(filler_context* ctx)
{
	ctx->fd = s32(arg_u32(ctx, 0));
	ctx->apply_snaplen = true;
}

[[nodiscard]] inline s64 consumer_snaplen(const filler_context* ctx)
{
	return s64(READ_ONCE(ctx->consumer->snaplen));
}

// The tuple of the socket at args[0], with the caller's address standing
// for the other end when there is one (null: none).
OVRIX_EVENT_PATH int push_tuple(filler_context* ctx, caller_addr* a, bool inbound)
{
	const bool use = a && a->present;
	const u16 len = fd_to_socktuple(s32(arg_u32(ctx, 0)), use ? a->bytes : nullptr, use ? s32(a->len) : 0, use,
					inbound, ctx->str_storage, STR_STORAGE_SIZE);
	PUSH(ctx, tuple, len ? kernel_buffer(ctx->str_storage, len) : empty_value());
	return FILLER_OK;
}

// The tuple of a message of sendmmsg or recvmmsg: only a message with a
// name has one; without, the socket is not looked at.
OVRIX_EVENT_PATH int push_message_tuple(filler_context* ctx, const user_msghdr& hdr, bool inbound)
{
	caller_addr a;
	copy_caller_addr(&a, hdr.name, hdr.namelen);
	if (!a.present) {
		PUSH(ctx, tuple, empty_value());
		return FILLER_OK;
	}
	return push_tuple(ctx, &a, inbound);
}

// The control block a receive left, as a payload; empty without one.
OVRIX_EVENT_PATH int push_msgcontrol(filler_context* ctx, const user_msghdr& hdr)
{
	PUSH(ctx, msgcontrol,
	     hdr.control && hdr.controllen ? user_buffer(hdr.control, u32(hdr.controllen)) : empty_value());
	return FILLER_OK;
}

// send and sendto: the bytes sent, or for a failed or empty send the bytes
// offered; sendto's destination, when given, stands for the peer.
OVRIX_EVENT_PATH int send_exit(filler_context* ctx, bool to)
{
	const s64 res = ret_s64(ctx);
	PUSH(ctx, res, res);
	set_payload(ctx);
	PUSH(ctx, data, user_buffer(arg_uaddr(ctx, 1), res > 0 ? u32(res) : arg_u32(ctx, 2)));
	PUSH(ctx, fd, arg_fd(ctx, 0));
	PUSH(ctx, size, arg_u32(ctx, 2));
	if (res < 0) {
		PUSH(ctx, tuple, empty_value());
		return FILLER_OK;
	}
	if (!to)
		return push_tuple(ctx, nullptr, false);
	caller_addr a;
	copy_caller_addr(&a, arg_uaddr(ctx, 4), arg_u32(ctx, 5));
	return push_tuple(ctx, &a, false);
}

} // namespace

OVRIX_EVENT_PATH int f_sys_send_x(filler_context* ctx)
{
	return send_exit(ctx, false);
}

OVRIX_EVENT_PATH int f_sys_sendto_x(filler_context* ctx)
{
	return send_exit(ctx, true);
}

OVRIX_EVENT_PATH int f_sys_recv_x(filler_context* ctx)
{
	const s64 res = ret_s64(ctx);
	PUSH(ctx, res, res);
	if (res > 0)
		set_payload(ctx);
	PUSH(ctx, data, res > 0 ? user_buffer(arg_uaddr(ctx, 1), received_bytes(res, arg_u64(ctx, 2))) : empty_value());
	PUSH(ctx, fd, arg_fd(ctx, 0));
	PUSH(ctx, size, arg_u32(ctx, 2));
	if (res < 0) {
		PUSH(ctx, tuple, empty_value());
		return FILLER_OK;
	}
	return push_tuple(ctx, nullptr, true);
}

OVRIX_EVENT_PATH int f_sys_recvfrom_x(filler_context* ctx)
{
	const s64 res = ret_s64(ctx);
	PUSH(ctx, res, res);
	if (res < 0) {
		PUSH(ctx, data, empty_value());
		PUSH(ctx, tuple, empty_value());
	} else {
		set_payload(ctx);
		PUSH(ctx, data,
		     res > 0 ? user_buffer(arg_uaddr(ctx, 1), received_bytes(res, arg_u64(ctx, 2))) : empty_value());
		const u64 src = arg_uaddr(ctx, 4);
		const u64 src_len = arg_uaddr(ctx, 5);
		caller_addr a;
		a.present = false;
		if (src && src_len) {
			// The length is a socklen_t, 4 bytes: reading more would fail
			// for a word at the end of the caller's memory. The kernel
			// writes back the address's full length, which can pass the
			// buffer it fills; the copy is cut to that buffer's size.
			u32 n = 0;
			const int r = read_user(&n, src_len);
			if (r != FILLER_OK)
				return r;
			n = min_t(n, SOCKADDR_STORAGE_BYTES);
			memset(a.bytes, 0, sizeof(a.bytes));
			a.len = n;
			a.present = addr_to_kernel(src, n, a.bytes) == 0;
		}
		const int r = push_tuple(ctx, &a, true);
		if (r != FILLER_OK)
			return r;
	}
	PUSH(ctx, fd, arg_fd(ctx, 0));
	// The size as the schema keeps it for this event: its low 16 bits.
	PUSH(ctx, size, u32(u16(arg_u32(ctx, 2))));
	return FILLER_OK;
}

OVRIX_EVENT_PATH int f_sys_sendmsg_x(filler_context* ctx)
{
	const s64 res = ret_s64(ctx);
	PUSH(ctx, res, res);
	user_msghdr hdr;
	if (read_user(&hdr, arg_uaddr(ctx, 1)) != FILLER_OK) {
		// Without the header nothing of the message is known; the event is
		// still recorded.
		PUSH(ctx, data, empty_value());
		PUSH(ctx, fd, arg_fd(ctx, 0));
		// `size` empty too: written past the model's push check, which
		// takes length 0 for a number as a mistake.
		const int r = push_empty_param(ctx);
		if (r != FILLER_OK)
			return r;
		PUSH(ctx, tuple, empty_value());
		return FILLER_OK;
	}
	// As writev: what was offered, whatever the call returned; a vector or
	// buffer that cannot be read leaves the data empty and the size 0.
	const s64 snaplen = consumer_snaplen(ctx);
	int r = parse_readv_writev_bufs(ctx, hdr.iov, hdr.iovlen, snaplen, IOV_PUSH_DATA | IOV_IS_WRITE);
	if (r == FILLER_USER_FAULT)
		PUSH(ctx, data, empty_value());
	else if (r != FILLER_OK)
		return r;
	PUSH(ctx, fd, arg_fd(ctx, 0));
	r = parse_readv_writev_bufs(ctx, hdr.iov, hdr.iovlen, snaplen, IOV_PUSH_SIZE | IOV_IS_WRITE);
	if (r == FILLER_USER_FAULT)
		PUSH(ctx, size, u32(0));
	else if (r != FILLER_OK)
		return r;
	if (res < 0) {
		PUSH(ctx, tuple, empty_value());
		return FILLER_OK;
	}
	caller_addr a;
	copy_caller_addr(&a, hdr.name, hdr.namelen);
	return push_tuple(ctx, &a, false);
}

OVRIX_EVENT_PATH int f_sys_sendmmsg_x(filler_context* ctx)
{
	const s64 res = ret_s64(ctx);
	// The probe's loop goes on while the index is below the count; only a
	// count of messages is one (a failed call gives one event).
	if (res > 0)
		ctx->mmsg_count = u64(res);
	user_mmsghdr entry;
	if (res < 0 || read_user(&entry, arg_uaddr(ctx, 1) + sizeof(user_mmsghdr) * ctx->mmsg_index) != FILLER_OK) {
		PUSH(ctx, res, res);
		PUSH(ctx, fd, arg_fd(ctx, 0));
		PUSH(ctx, size, u32(0));
		PUSH(ctx, data, empty_value());
		PUSH(ctx, tuple, empty_value());
		return FILLER_OK;
	}
	PUSH(ctx, res, entry.len);
	PUSH(ctx, fd, arg_fd(ctx, 0));
	const u32 before = ctx->curarg;
	const int r = parse_readv_writev_bufs(ctx, entry.hdr.iov, entry.hdr.iovlen, consumer_snaplen(ctx),
					      IOV_PUSH_SIZE | IOV_PUSH_DATA | IOV_IS_WRITE);
	if (r == FILLER_USER_FAULT) {
		// Sent data that cannot be read is empty: an unreadable vector
		// wrote nothing (its size is 0), an unreadable buffer the size.
		if (ctx->curarg == before)
			PUSH(ctx, size, u32(0));
		PUSH(ctx, data, empty_value());
	} else if (r != FILLER_OK) {
		return r;
	}
	return push_message_tuple(ctx, entry.hdr, false);
}

OVRIX_EVENT_PATH int f_sys_recvmsg_x(filler_context* ctx)
{
	const s64 res = ret_s64(ctx);
	PUSH(ctx, res, res);
	if (res < 0) {
		PUSH(ctx, size, u32(0));
		PUSH(ctx, data, empty_value());
		PUSH(ctx, tuple, empty_value());
		PUSH(ctx, msgcontrol, empty_value());
		PUSH(ctx, fd, arg_fd(ctx, 0));
		return FILLER_OK;
	}
	// The header as the kernel updated it: the name and control lengths
	// are what it wrote.
	user_msghdr hdr;
	int r = read_user(&hdr, arg_uaddr(ctx, 1));
	if (r != FILLER_OK)
		return r;
	r = parse_readv_writev_bufs(ctx, hdr.iov, hdr.iovlen, res, IOV_PUSH_SIZE | IOV_PUSH_DATA);
	if (r != FILLER_OK)
		return r;
	caller_addr a;
	copy_caller_addr(&a, hdr.name, hdr.namelen);
	r = push_tuple(ctx, &a, true);
	if (r != FILLER_OK)
		return r;
	r = push_msgcontrol(ctx, hdr);
	if (r != FILLER_OK)
		return r;
	PUSH(ctx, fd, arg_fd(ctx, 0));
	return FILLER_OK;
}

OVRIX_EVENT_PATH int f_sys_recvmmsg_x(filler_context* ctx)
{
	const s64 res = ret_s64(ctx);
	if (res > 0)
		ctx->mmsg_count = u64(res);
	if (res < 0) {
		PUSH(ctx, res, res);
		PUSH(ctx, fd, arg_fd(ctx, 0));
		PUSH(ctx, size, u32(0));
		PUSH(ctx, data, empty_value());
		PUSH(ctx, tuple, empty_value());
		PUSH(ctx, msgcontrol, empty_value());
		return FILLER_OK;
	}
	user_mmsghdr entry;
	int r = read_user(&entry, arg_uaddr(ctx, 1) + sizeof(user_mmsghdr) * ctx->mmsg_index);
	if (r != FILLER_OK)
		return r;
	PUSH(ctx, res, entry.len);
	PUSH(ctx, fd, arg_fd(ctx, 0));
	r = parse_readv_writev_bufs(ctx, entry.hdr.iov, entry.hdr.iovlen, s64(entry.len), IOV_PUSH_SIZE | IOV_PUSH_DATA);
	if (r != FILLER_OK)
		return r;
	r = push_message_tuple(ctx, entry.hdr, true);
	if (r != FILLER_OK)
		return r;
	return push_msgcontrol(ctx, entry.hdr);
}
