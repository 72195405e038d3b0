// The snap length policy: ports and the first payload bytes decide whether
// a payload is worth more than the consumer's snaplen.
#include "encoding/snaplen.h"
#include "ovrix/event_ids.h"

#include "capture/records.h"
#include "encoding/ppm_events.h"

// Starts from the consumer's snaplen and lets the first matching rule raise it: the full-capture
// port range, then the statsd port, DNS, and finally the look of the first bytes. The ports come
// from the descriptor's socket; a missing remote port of an inet socket is read from the address
// in the call's arguments. The HTTP words below are shared state that stays zero until
// dpi_lookahead_init has run, so that must come first: before it, a payload starting with four
// zero bytes would pass as HTTP.
constinit u32 g_http_options_intval = 0;
constinit u32 g_http_get_intval = 0;
constinit u32 g_http_head_intval = 0;
constinit u32 g_http_post_intval = 0;
constinit u32 g_http_put_intval = 0;
constinit u32 g_http_delete_intval = 0;
constinit u32 g_http_trace_intval = 0;
constinit u32 g_http_connect_intval = 0;
constinit u32 g_http_resp_intval = 0;

namespace {

// Takes exactly four characters plus the NUL, packed first character lowest as in load_le32, so
// the two compare directly: "GET " becomes 0x20544547.
constexpr u32 word_of(const char (&s)[5])
{
	return u32(u8(s[0])) | u32(u8(s[1])) << 8 | u32(u8(s[2])) << 16 | u32(u8(s[3])) << 24;
}

inline u32 load_le32(const u8* p)
{
	return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24;
}

constexpr u16 PORT_DNS = 53;
constexpr u16 PORT_MYSQL = 3306;
constexpr u16 PORT_POSTGRES = 5432;
constexpr u16 PORT_MONGODB = 27017;

constexpr u32 MSGHDR_SIZE = 56;
constexpr u32 SOCKADDR_IN_SIZE = 16;
constexpr u32 SOCKADDR_IN6_SIZE = 28;

// The remote port from the address the caller passed, for an unconnected
// socket; 0 when there is none or it cannot be read.
OVRIX_EVENT_PATH u16 remote_port_from_user(const filler_context* ctx, int family)
{
	u64 addr = 0;
	switch (ctx->event_type) {
	case PPME_SENDTO_X:
	case PPME_RECVFROM_X:
		addr = ctx->args[4];
		break;
	case PPME_SENDMSG_X:
	case PPME_RECVMSG_X: {
		u8 msghdr[MSGHDR_SIZE];
		if (ppm_copy_from_user(msghdr, ctx->args[1], sizeof(msghdr)))
			return 0;
		// The address pointer is the first field of a 64-bit msghdr, so its first eight bytes are
		// enough.
		memcpy(&addr, msghdr, sizeof(addr));
		break;
	}
	default:
		return 0;
	}
	if (!addr)
		return 0;
	u8 sa[SOCKADDR_IN6_SIZE];
	u32 size = family == AF_INET6_ ? SOCKADDR_IN6_SIZE : SOCKADDR_IN_SIZE;
	if (ppm_copy_from_user(sa, addr, size))
		return 0;
	// Both inet layouts hold the port at offset 2 in network order: bytes 0x00 0x35 give 53.
	return u16(u16(sa[2]) << 8 | sa[3]);
}

bool either(u16 local, u16 remote, u16 port) { return local == port || remote == port; }

OVRIX_EVENT_PATH bool is_http_request(u32 w)
{
	return w == g_http_get_intval || w == g_http_post_intval || w == g_http_put_intval ||
	       w == g_http_delete_intval || w == g_http_trace_intval || w == g_http_connect_intval ||
	       w == g_http_options_intval || w == g_http_head_intval;
}

OVRIX_EVENT_PATH bool is_http(const u8* p)
{
	u32 w = load_le32(p);
	// Reads five bytes, so callers check n >= 5 first; a response must start with "HTTP/".
	return is_http_request(w) || (w == g_http_resp_intval && p[4] == 0x2f);
}

// Whether the first bytes of a payload on these ports look like a message of
// a protocol worth the protocol level.
OVRIX_EVENT_PATH bool looks_like_protocol(u16 local, u16 remote, const u8* p, u32 n)
{
	if (either(local, remote, PORT_MYSQL)) {
		if (n >= 5)
			return p[0] == 3 || p[1] == 3 || p[2] == 3 || p[3] == 3 || p[4] == 3 || (p[2] == 0 && p[3] == 0);
		return n <= 4 && either(local, remote, PORT_MONGODB);
	}
	if (either(local, remote, PORT_POSTGRES)) {
		// With seven bytes or more these tests alone decide, even if the other port is MongoDB's.
		// The middle one matches a startup message: a 4-byte length, then major version 3 as 0, 3.
		if (n >= 7)
			return ((p[0] == 0x50 || p[0] == 0x51) && p[1] == 0) || (p[4] == 0 && p[5] == 3 && p[6] == 0) ||
			       (p[0] == 0x45 && p[1] == 0);
		if (either(local, remote, PORT_MONGODB))
			return true;
		return n >= 5 && is_http(p);
	}
	if (either(local, remote, PORT_MONGODB))
		return true;
	if (n <= 4)
		return false;
	if (n >= 16) {
		// A MongoDB header keeps its operation code in bytes 12 to 15, hence the 16-byte minimum,
		// which encode_payload's lookahead just meets.
		u32 op = load_le32(p + 12);
		if (op == 1 || (op >= 2001 && op <= 2007))
			return true;
	}
	return is_http(p);
}

} // namespace

OVRIX_EVENT_PATH bool snaplen_reads_payload(const filler_context* ctx)
{
	return READ_ONCE(ctx->consumer->dynamic_snaplen) && ctx->fd != -1;
}

// `n` may be 0, and the consumer's setting can change between encode_payload's check and this one,
// so the length tests in looks_like_protocol must precede every read of `p`.
OVRIX_EVENT_PATH u32 compute_snaplen(filler_context* ctx, const u8* p, u32 n)
{
	const consumer* c = ctx->consumer;
	u32 result = READ_ONCE(c->snaplen);
	if (!snaplen_reads_payload(ctx))
		return result;

	socket_ports sock;
	sockfd_ports(ctx->fd, &sock);
	if (!sock.found)
		return result;

	u16 local = sock.local_port;
	u16 remote = sock.remote_port;
	if ((sock.family == AF_INET_ || sock.family == AF_INET6_) && remote == 0)
		remote = remote_port_from_user(ctx, sock.family);

	u16 range_start = READ_ONCE(c->fullcapture_port_range_start);
	u16 range_end = READ_ONCE(c->fullcapture_port_range_end);
	// An end of 0 turns the range off; both bounds are inclusive. Each level is only a floor: with
	// a snaplen of 4096, DNS traffic keeps 4096, not 512.
	if (range_end != 0 &&
	    ((range_start <= local && local <= range_end) || (range_start <= remote && remote <= range_end)))
		result = max_t(result, SNAPLEN_FULLCAPTURE);
	else if (remote == READ_ONCE(c->statsd_port))
		result = max_t(result, SNAPLEN_PROTOCOL);
	else if (remote == PORT_DNS)
		result = max_t(result, SNAPLEN_DNS);
	else if (looks_like_protocol(local, remote, p, n))
		result = max_t(result, SNAPLEN_PROTOCOL);
	return result;
}

int dpi_lookahead_init()
{
	g_http_options_intval = word_of("OPTI");
	g_http_get_intval = word_of("GET ");
	g_http_head_intval = word_of("HEAD");
	g_http_post_intval = word_of("POST");
	g_http_put_intval = word_of("PUT ");
	g_http_delete_intval = word_of("DELE");
	g_http_trace_intval = word_of("TRAC");
	g_http_connect_intval = word_of("CONN");
	g_http_resp_intval = word_of("HTTP");
	return 0;
}
