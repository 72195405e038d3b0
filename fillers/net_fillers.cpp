// Fillers of the calls that make, name, connect and configure sockets:
// socket, bind, connect, listen, accept and accept4, shutdown, socketpair,
// setsockopt and getsockopt. Addresses and tuples are packed into the
// context's scratch page (encoding/socket_addr.h) and written from there.
#include "fillers/fillers.h"

#include "encoding/socket_addr.h"
#include "encoding/filler.h"
#include "encoding/conversions.h"

namespace {

constexpr s64 ERR_INPROGRESS = -115;

// `n` bytes packed at the start of str_storage; nothing is an empty
// parameter.
[[nodiscard]] inline param_value packed(const filler_context* ctx, u16 n)
{
	return n ? kernel_buffer(ctx->str_storage, n) : empty_value();
}

// The caller's address in its packed form; an empty parameter without one.
OVRIX_EVENT_PATH param_value packed_addr(filler_context* ctx, caller_addr* a)
{
	if (!a->present)
		return empty_value();
	return packed(ctx, pack_addr(a->bytes, s32(a->len), ctx->str_storage, STR_STORAGE_SIZE));
}

// The calls whose return value is an int (a descriptor).
[[nodiscard]] inline s64 int_result(const filler_context* ctx)
{
	return s64(s32(ret_s64(ctx)));
}

// The accept queue of the listening socket at `fd`: all 0 when it is no
// socket with kernel state.
struct accept_queue {
	u8 pct;
	u32 len;
	u32 max;
};

OVRIX_EVENT_PATH accept_queue read_accept_queue(s32 fd)
{
	accept_queue q{0, 0, 0};
	int err = 0;
	struct socket* sock = sockfd_lookup(fd, &err);
	if (!sock)
		return q;
	socket_facts facts;
	socket_read_facts(sock, &facts);
	sockfd_put(sock);
	if (!facts.has_sk)
		return q;
	q.len = facts.ack_backlog;
	q.max = facts.max_ack_backlog;
	q.pct = q.max ? u8(u64(q.len) * 100 / u64(q.max)) : 0;
	return q;
}

// accept and accept4: the new descriptor, its tuple seen from this side
// (the remote end is the source) and the listening socket's queue.
OVRIX_EVENT_PATH int accept_exit(filler_context* ctx, bool with_flags)
{
	const s64 fd = int_result(ctx);
	PUSH(ctx, fd, fd);
	accept_queue queue{0, 0, 0};
	if (fd < 0) {
		PUSH(ctx, tuple, empty_value());
	} else {
		const u16 n = fd_to_socktuple(s32(fd), nullptr, 0, false, true, ctx->str_storage, STR_STORAGE_SIZE);
		queue = read_accept_queue(s32(arg_fd(ctx, 0)));
		PUSH(ctx, tuple, packed(ctx, n));
	}
	PUSH(ctx, queuepct, queue.pct);
	PUSH(ctx, queuelen, queue.len);
	PUSH(ctx, queuemax, queue.max);
	if (with_flags)
		PUSH(ctx, flags, socket_flags_to_schema(arg_u32(ctx, 3)));
	return FILLER_OK;
}

// setsockopt and getsockopt, with the option's length `len`.
OVRIX_EVENT_PATH int sockopt_exit(filler_context* ctx, u32 len)
{
	const s32 level = s32(arg_u32(ctx, 1));
	const s32 option = s32(arg_u32(ctx, 2));
	PUSH(ctx, res, ret_s64(ctx));
	PUSH(ctx, fd, arg_fd(ctx, 0));
	PUSH(ctx, level, sockopt_level_to_schema(level));
	PUSH(ctx, optname, sockopt_optname_to_schema(level, option));
	const int res = parse_sockopt(ctx, level, option, arg_uaddr(ctx, 3), len);
	if (res != FILLER_OK)
		return res;
	PUSH(ctx, optlen, len);
	return FILLER_OK;
}

} // namespace

OVRIX_EVENT_PATH int f_sys_socket_x(filler_context* ctx)
{
	PUSH(ctx, fd, ret_s64(ctx));
	PUSH(ctx, domain, socket_family_to_schema(arg_u32(ctx, 0)));
	PUSH(ctx, type, arg_u32(ctx, 1));
	PUSH(ctx, proto, arg_u32(ctx, 2));
	PUSH(ctx, flags, socket_flags_to_schema(arg_u32(ctx, 1)));
	return FILLER_OK;
}

OVRIX_EVENT_PATH int f_sys_socket_bind_x(filler_context* ctx)
{
	caller_addr addr;
	copy_caller_addr(&addr, arg_uaddr(ctx, 1), arg_u32(ctx, 2));
	PUSH(ctx, res, ret_s64(ctx));
	PUSH(ctx, addr, packed_addr(ctx, &addr));
	PUSH(ctx, fd, arg_fd(ctx, 0));
	return FILLER_OK;
}

OVRIX_EVENT_PATH int f_sys_connect_e(filler_context* ctx)
{
	caller_addr addr;
	copy_caller_addr(&addr, arg_uaddr(ctx, 1), arg_u32(ctx, 2));
	PUSH(ctx, fd, arg_fd(ctx, 0));
	PUSH(ctx, addr, packed_addr(ctx, &addr));
	return FILLER_OK;
}

// The tuple only of a connection made or under way; the address the caller
// named in any case.
OVRIX_EVENT_PATH int f_sys_connect_x(filler_context* ctx)
{
	const s64 res = ret_s64(ctx);
	const s32 fd = s32(arg_fd(ctx, 0));
	caller_addr addr;
	copy_caller_addr(&addr, arg_uaddr(ctx, 1), arg_u32(ctx, 2));
	PUSH(ctx, res, res);
	if (res == 0 || res == ERR_INPROGRESS) {
		const u16 n = fd_to_socktuple(fd, addr.present ? addr.bytes : nullptr, s32(addr.len), addr.present,
					      false, ctx->str_storage, STR_STORAGE_SIZE);
		PUSH(ctx, tuple, packed(ctx, n));
	} else {
		PUSH(ctx, tuple, empty_value());
	}
	PUSH(ctx, fd, s64(fd));
	PUSH(ctx, addr, packed_addr(ctx, &addr));
	return FILLER_OK;
}

OVRIX_EVENT_PATH int f_sys_listen_x(filler_context* ctx)
{
	PUSH(ctx, res, ret_s64(ctx));
	PUSH(ctx, fd, arg_fd(ctx, 0));
	PUSH(ctx, backlog, s32(arg_u32(ctx, 1)));
	return FILLER_OK;
}

OVRIX_EVENT_PATH int f_sys_accept_x(filler_context* ctx) { return accept_exit(ctx, false); }

OVRIX_EVENT_PATH int f_sys_accept4_x(filler_context* ctx) { return accept_exit(ctx, true); }

OVRIX_EVENT_PATH int f_sys_shutdown_x(filler_context* ctx)
{
	PUSH(ctx, res, ret_s64(ctx));
	PUSH(ctx, fd, arg_fd(ctx, 0));
	PUSH(ctx, how, shutdown_how_to_schema(arg_u32(ctx, 1)));
	return FILLER_OK;
}

// The two descriptors the call stored, and the two ends of the pair: this
// socket's kernel state and, for a Unix pair, its peer's. A first
// descriptor closed again before the filler runs leaves both ends 0.
OVRIX_EVENT_PATH int f_sys_socketpair_x(filler_context* ctx)
{
	const s64 res = ret_s64(ctx);
	s64 fd1 = -1;
	s64 fd2 = -1;
	u64 source = 0;
	u64 peer = 0;
	if (res == 0) {
		struct {
			s32 fd[2];
		} fds;
		if (read_user(&fds, arg_uaddr(ctx, 3)) != FILLER_OK)
			return FILLER_USER_FAULT;
		fd1 = fds.fd[0];
		fd2 = fds.fd[1];
		int err = 0;
		struct socket* sock = sockfd_lookup(fds.fd[0], &err);
		if (sock) {
			socket_facts facts;
			socket_read_facts(sock, &facts);
			sockfd_put(sock);
			source = facts.sk;
			peer = facts.family == AF_UNIX_ ? facts.unix_peer : 0;
		}
	}
	PUSH(ctx, res, res);
	PUSH(ctx, fd1, fd1);
	PUSH(ctx, fd2, fd2);
	PUSH(ctx, source, source);
	PUSH(ctx, peer, peer);
	PUSH(ctx, domain, arg_u32(ctx, 0));
	PUSH(ctx, type, arg_u32(ctx, 1));
	PUSH(ctx, proto, arg_u32(ctx, 2));
	return FILLER_OK;
}

// The value the caller passed, of the length it passed.
OVRIX_EVENT_PATH int f_sys_setsockopt_x(filler_context* ctx) { return sockopt_exit(ctx, arg_u32(ctx, 4)); }

// The value the kernel returned, of the length it wrote back (0 when that
// cannot be read).
OVRIX_EVENT_PATH int f_sys_getsockopt_x(filler_context* ctx)
{
	u32 len = 0;
	if (read_user(&len, arg_uaddr(ctx, 4)) != FILLER_OK)
		len = 0;
	return sockopt_exit(ctx, len);
}
