// Socket addresses, connection tuples and socket option values.
#include "encoding/socket_addr.h"

#include "encoding/filler.h"

namespace {

constexpr int ERR_INVAL = -22;
constexpr int ERR_FAULT = -14;
constexpr int ERR_NOTCONN = -107;

// Where the kernel's sockaddr layouts keep their fields: the 2-byte family
// at 0 and the port (network order) at 2 in both inet forms; the IPv4
// address at 4, the IPv6 address at 8; a Unix path at 2.
constexpr u32 SA_PORT = 2;
constexpr u32 SA_IN_ADDR = 4;
constexpr u32 SA_IN6_ADDR = 8;
constexpr u32 SA_UNIX_PATH = 2;
constexpr u32 IN_ADDR_BYTES = 4;
constexpr u32 IN6_ADDR_BYTES = 16;

// The longest path written: UNIX_PATH_BYTES less its NUL, and one less for
// an abstract name, whose leading NUL is dropped.
constexpr u32 UNIX_PATH_CHARS = 107;
constexpr u32 UNIX_ABSTRACT_CHARS = 106;
static_assert(UNIX_PATH_CHARS + 1 == UNIX_PATH_BYTES);

// The packed forms.
constexpr u32 ADDR_IN_BYTES = 1 + IN_ADDR_BYTES + 2;   // 7
constexpr u32 ADDR_IN6_BYTES = 1 + IN6_ADDR_BYTES + 2; // 19
constexpr u32 TUPLE_IN_BYTES = 1 + 2 * (IN_ADDR_BYTES + 2);   // 13
constexpr u32 TUPLE_IN6_BYTES = 1 + 2 * (IN6_ADDR_BYTES + 2); // 37
constexpr u32 TUPLE_UNIX_HEAD = 1 + 8 + 8;                     // then the path
static_assert(TUPLE_UNIX_HEAD + UNIX_PATH_CHARS + 1 == 125, "the longest form fits 125 bytes");

// Socket-level options (the target's numbering) and the sizes their
// decoded values are read at.
constexpr s32 SOL_SOCKET_LEVEL = 1;
constexpr s32 OPT_ERROR = 4;
constexpr s32 OPT_RCVTIMEO_OLD = 20;
constexpr s32 OPT_SNDTIMEO_OLD = 21;
constexpr s32 OPT_BINDTODEVICE = 25;
constexpr s32 OPT_PEERSEC = 31;
constexpr s32 OPT_MAX_PACING_RATE = 47;
constexpr s32 OPT_COOKIE = 57;
constexpr s32 OPT_RCVTIMEO_NEW = 66;
constexpr s32 OPT_SNDTIMEO_NEW = 67;

enum sockopt_variant : u8 {
	SOCKOPT_RAW = 0,
	SOCKOPT_ERRNO = 1,
	SOCKOPT_U32 = 2,
	SOCKOPT_U64 = 3,
	SOCKOPT_TIMEOUT = 4,
};

// The seconds and microseconds of a time-out option, 64 bits each.
struct sockopt_timeval {
	s64 sec;
	s64 usec;
};
static_assert(sizeof(sockopt_timeval) == 16);

inline u16 load_u16(const u8* p)
{
	u16 v;
	memcpy(&v, p, sizeof(v));
	return v;
}

inline void store_u16(u8* p, u16 v) { memcpy(p, &v, sizeof(v)); }

// A port as the kernel holds it (network order) in host order.
inline u16 port_to_host(u16 net)
{
	u8 b[2];
	memcpy(b, &net, 2);
	return u16(u16(b[0]) << 8 | b[1]);
}

inline bool all_zero(const u8* p, u32 n)
{
	for (u32 i = 0; i < n; ++i)
		if (p[i])
			return false;
	return true;
}

// Writes at most `max` characters of the string at `s` and a NUL at `out`:
// the characters written.
inline u32 put_path(char* out, const u8* s, u32 max)
{
	const u32 n = u32(strnlen(reinterpret_cast<const char*>(s), max));
	memcpy(out, s, n);
	out[n] = '\0';
	return n;
}

// The path of a Unix sockaddr at `sa`, terminated within its buffer: a
// file-system path, or an abstract name without its leading NUL (an empty
// name for none). The characters written.
inline u32 put_unix_path(char* out, const u8* sa)
{
	const u8* path = sa + SA_UNIX_PATH;
	if (path[0])
		return put_path(out, path, UNIX_PATH_CHARS);
	return put_path(out, path + 1, UNIX_ABSTRACT_CHARS);
}

// Ends a Unix sockaddr copy of `len` bytes in place, so that its path is a
// string within the buffer.
inline void terminate_unix(u8* sa, s32 len)
{
	const u32 at = (len < 0 || u32(len) >= SOCKADDR_STORAGE_BYTES) ? SOCKADDR_STORAGE_BYTES - 1 : u32(len);
	sa[at] = 0;
}

// sock_getname on facts already read.
OVRIX_EVENT_PATH int getname(const struct socket* sock, const socket_facts& facts, u8* out, bool peer)
{
	switch (facts.family) {
	case AF_INET_: {
		store_u16(out, u16(AF_INET_));
		const u8* addr = facts.daddr;
		if (!peer)
			addr = all_zero(facts.rcv_saddr, IN_ADDR_BYTES) ? facts.saddr : facts.rcv_saddr;
		store_u16(out + SA_PORT, peer ? facts.peer_port : facts.bound_port);
		memcpy(out + SA_IN_ADDR, addr, IN_ADDR_BYTES);
		return 0;
	}
	case AF_INET6_: {
		store_u16(out, u16(AF_INET6_));
		const u8* addr = facts.daddr;
		if (!peer)
			addr = all_zero(facts.rcv_saddr, IN6_ADDR_BYTES) ? facts.saddr : facts.rcv_saddr;
		store_u16(out + SA_PORT, peer ? facts.peer_port : facts.bound_port);
		memcpy(out + SA_IN6_ADDR, addr, IN6_ADDR_BYTES);
		return 0;
	}
	case AF_UNIX_:
		if (socket_unix_address(sock, peer, out) == 0) {
			store_u16(out, u16(AF_UNIX_));
			out[SA_UNIX_PATH] = 0;
			out[SA_UNIX_PATH + 1] = 0;
		}
		return 0;
	default:
		return ERR_NOTCONN;
	}
}

// One end of an inet tuple: the address and the port (host order). The
// address's size is a constant of each family, so that both copies are a
// few stores.
template <u32 ADDR_BYTES>
OVRIX_EVENT_PATH __attribute__((always_inline)) inline char* put_endpoint(char* out, const u8* addr, u16 net_port)
{
	memcpy(out, addr, ADDR_BYTES);
	const u16 port = port_to_host(net_port);
	memcpy(out + ADDR_BYTES, &port, 2);
	return out + ADDR_BYTES + 2;
}

// The inet tuple straight from the socket's facts: its own end is the bound
// address (the source address while it is bound to none) and port, its far
// end the connected address and port, as sock_getname gives them.
OVRIX_EVENT_PATH u16 inet_tuple(const socket_facts& facts, const u8* uaddr, bool inbound, char* out)
{
	const bool v6 = facts.family == AF_INET6_;
	const u32 addr_at = v6 ? SA_IN6_ADDR : SA_IN_ADDR;
	const u32 addr_bytes = v6 ? IN6_ADDR_BYTES : IN_ADDR_BYTES;
	const u8* own_addr = all_zero(facts.rcv_saddr, addr_bytes) ? facts.saddr : facts.rcv_saddr;
	const u16 own_port = facts.bound_port;
	// The far end: the caller's address when one stands for it; on the
	// receiving side a connected socket's own peer wins over it.
	const u8* far_addr = facts.daddr;
	u16 far_port = facts.peer_port;
	if (uaddr && !(inbound && facts.peer_port != 0)) {
		far_addr = uaddr + addr_at;
		far_port = load_u16(uaddr + SA_PORT);
	}
	const u8* src_addr = inbound ? far_addr : own_addr;
	const u16 src_port = inbound ? far_port : own_port;
	const u8* dst_addr = inbound ? own_addr : far_addr;
	const u16 dst_port = inbound ? own_port : far_port;

	out[0] = char(facts.family);
	if (v6) {
		put_endpoint<IN6_ADDR_BYTES>(put_endpoint<IN6_ADDR_BYTES>(out + 1, src_addr, src_port), dst_addr, dst_port);
		return u16(TUPLE_IN6_BYTES);
	}
	put_endpoint<IN_ADDR_BYTES>(put_endpoint<IN_ADDR_BYTES>(out + 1, src_addr, src_port), dst_addr, dst_port);
	return u16(TUPLE_IN_BYTES);
}

OVRIX_EVENT_PATH u16 unix_tuple(const struct socket* sock, const socket_facts& facts, u8* uaddr, s32 ulen,
				bool inbound, char* out)
{
	// The path: this socket's name on the receiving side, the peer's on
	// the sending side.
	u8 name[SOCKADDR_STORAGE_BYTES];
	memset(name, 0, sizeof(name));
	(void)getname(sock, facts, name, !inbound);

	const u64 src = inbound ? facts.sk : facts.unix_peer;
	const u64 dst = inbound ? facts.unix_peer : facts.sk;
	out[0] = char(AF_UNIX_);
	memcpy(out + 1, &src, 8);
	memcpy(out + 9, &dst, 8);
	char* path = out + TUPLE_UNIX_HEAD;
	u32 n = 0;
	if (name[SA_UNIX_PATH] || name[SA_UNIX_PATH + 1]) {
		n = put_unix_path(path, name);
	} else if (uaddr) {
		// Neither end is named: the caller's address names the far end of
		// a send.
		terminate_unix(uaddr, ulen);
		if (!inbound)
			n = put_unix_path(path, uaddr);
		else
			path[0] = '\0';
	} else {
		path[0] = '\0';
	}
	return u16(TUPLE_UNIX_HEAD + n + 1);
}

// The raw option bytes: `len` of them at `uval`, none when unreadable.
OVRIX_EVENT_PATH int push_raw(filler_context* ctx, u64 uval, u32 len)
{
	return push_param(ctx, ctx->curarg, "val", variant(SOCKOPT_RAW, user_buffer(uval, len)));
}

// How a socket-level option's value is decoded: the variant and the bytes
// it is read from; 0 bytes for the raw bytes.
struct sockopt_form {
	u8 variant;
	u32 bytes;
};

OVRIX_EVENT_PATH sockopt_form socket_level_form(s32 option, u32 ulen)
{
	switch (option) {
	case OPT_ERROR:
		return {SOCKOPT_ERRNO, 4};
	case OPT_RCVTIMEO_OLD:
	case OPT_SNDTIMEO_OLD:
	case OPT_RCVTIMEO_NEW:
	case OPT_SNDTIMEO_NEW:
		return {SOCKOPT_TIMEOUT, sizeof(sockopt_timeval)};
	case OPT_COOKIE:
		return {SOCKOPT_U64, 8};
	case OPT_MAX_PACING_RATE:
		// The kernel takes and gives it as an unsigned long or as 32 bits.
		return ulen >= 8 ? sockopt_form{SOCKOPT_U64, 8} : sockopt_form{SOCKOPT_U32, 4};
	case OPT_BINDTODEVICE: // a device name
	case OPT_PEERSEC:      // a security context
		return {SOCKOPT_RAW, 0};
	default:
		break;
	}
	const bool is_int = (option >= 1 && option <= 3) || (option >= 5 && option <= 12) || option == 14 ||
			    option == 15 || option == 16 || option == 18 || option == 19 ||
			    (option >= 22 && option <= 24) || option == 27 || option == 30 ||
			    (option >= 32 && option <= 34) || option == 36 || (option >= 38 && option <= 49);
	return is_int ? sockopt_form{SOCKOPT_U32, 4} : sockopt_form{SOCKOPT_RAW, 0};
}

} // namespace

OVRIX_EVENT_PATH int addr_to_kernel(u64 uaddr, u32 len, u8* kaddr)
{
	if (len > SOCKADDR_STORAGE_BYTES)
		return ERR_INVAL;
	if (len == 0)
		return 0;
	return ppm_copy_from_user(kaddr, uaddr, len) ? ERR_FAULT : 0;
}

OVRIX_EVENT_PATH u16 pack_addr(u8* addr, s32 len, char* out, u32 capacity)
{
	switch (load_u16(addr)) {
	case AF_INET_:
		if (capacity < ADDR_IN_BYTES)
			return 0;
		out[0] = char(AF_INET_);
		put_endpoint<IN_ADDR_BYTES>(out + 1, addr + SA_IN_ADDR, load_u16(addr + SA_PORT));
		return u16(ADDR_IN_BYTES);
	case AF_INET6_:
		if (capacity < ADDR_IN6_BYTES)
			return 0;
		out[0] = char(AF_INET6_);
		put_endpoint<IN6_ADDR_BYTES>(out + 1, addr + SA_IN6_ADDR, load_u16(addr + SA_PORT));
		return u16(ADDR_IN6_BYTES);
	case AF_UNIX_:
		if (capacity < 2 + UNIX_PATH_CHARS)
			return 0;
		terminate_unix(addr, len);
		out[0] = char(AF_UNIX_);
		return u16(2 + put_unix_path(out + 1, addr));
	default:
		return 0;
	}
}

OVRIX_EVENT_PATH int sock_getname(const struct socket* sock, u8* out, bool peer)
{
	socket_facts facts;
	socket_read_facts(sock, &facts);
	return getname(sock, facts, out, peer);
}

OVRIX_EVENT_PATH u16 fd_to_socktuple(s32 fd, u8* uaddr, s32 ulen, bool use_uaddr, bool inbound, char* out,
				     u32 capacity)
{
	int err = 0;
	struct socket* sock = sockfd_lookup(fd, &err);
	if (!sock)
		return 0;
	socket_facts facts;
	socket_read_facts(sock, &facts);
	u16 len = 0;
	if (facts.has_sk && capacity >= TUPLE_UNIX_HEAD + UNIX_PATH_CHARS + 1) {
		if (facts.family == AF_INET_ || facts.family == AF_INET6_) {
			len = inet_tuple(facts, use_uaddr ? uaddr : nullptr, inbound, out);
		} else if (facts.family == AF_UNIX_) {
			len = unix_tuple(sock, facts, uaddr, ulen, inbound, out);
		}
	}
	sockfd_put(sock);
	return len;
}

OVRIX_EVENT_PATH int parse_sockopt(filler_context* ctx, s32 level, s32 option, u64 uval, u32 ulen)
{
	// A failed call leaves the caller's buffer as it was: its bytes are no
	// decoded value.
	const bool failed = ctx->regs && ret_s64(ctx) < 0;
	if (level != SOL_SOCKET_LEVEL || failed)
		return push_raw(ctx, uval, ulen);
	const sockopt_form form = socket_level_form(option, ulen);
	// Never more than the caller's length is read.
	if (form.variant == SOCKOPT_RAW || ulen < form.bytes)
		return push_raw(ctx, uval, ulen);

	u64 value = 0;
	switch (form.variant) {
	case SOCKOPT_ERRNO: {
		s32 v = 0;
		if (read_user(&v, uval) == FILLER_OK)
			value = u64(-s64(v));
		break;
	}
	case SOCKOPT_U32: {
		s32 v = 0;
		if (read_user(&v, uval) == FILLER_OK)
			value = u64(s64(v));
		break;
	}
	case SOCKOPT_U64: {
		u64 v = 0;
		if (read_user(&v, uval) == FILLER_OK)
			value = v;
		break;
	}
	case SOCKOPT_TIMEOUT: {
		sockopt_timeval tv{};
		if (read_user(&tv, uval) == FILLER_OK)
			value = u64(tv.sec) * 1000000000ull + u64(tv.usec) * 1000ull;
		break;
	}
	default:
		break;
	}
	return push_param(ctx, ctx->curarg, "val", variant(form.variant, as_param(value)));
}
