/*
 * The rules of the socket calls (witness_net.h, test 64), and the tuples
 * against the sockets' names and the kernel's tables of sockets.
 */
#include "witness_net.h"

/* --- addresses as strace prints them ------------------------------------------ */

/* The quoted bytes after `key` in s ("sin_port=\"\x1b\x58\""), into buf. */
static size_t wn_field_bytes(const char *s, const char *key, void *buf, size_t n)
{
	const char *p = strstr(s, key);

	if (!p || p[strlen(key)] != '"')
		return 0;
	return wi_unquote(p + strlen(key) + 1, buf, n, NULL);
}

/* "{sa_family=0x2, sin_port=..., sin_addr=...}" (also inside a message
 * header, after "msg_name="); 0 when s holds no address. */
static int wn_parse_addr(const char *s, struct wn_addr *a)
{
	uint8_t port[2] = {0, 0};
	const char *f;

	memset(a, 0, sizeof(*a));
	if (!s || s[0] != '{' || !(f = strstr(s, "sa_family=")))
		return 0;
	a->family = (int)strtol(f + 10, NULL, 0);
	switch (a->family) {
	case 2:
		wn_field_bytes(s, "sin_port=", port, 2);
		wn_field_bytes(s, "sin_addr=", a->addr, 4);
		break;
	case 10:
		wn_field_bytes(s, "sin6_port=", port, 2);
		wn_field_bytes(s, "sin6_addr=", a->addr, 16);
		break;
	case 1:
		a->pathlen = wn_field_bytes(s, "sun_path=", a->path, sizeof(a->path) - 1);
		break;
	}
	a->port = (uint16_t)(port[0] << 8 | port[1]);
	return 1;
}

static int wn_arg_addr(const struct st_call *c, int i, struct wn_addr *a)
{
	memset(a, 0, sizeof(*a));
	return i < c->nargs && wn_parse_addr(c->arg[i], a);
}

/* A message header's name: "msg_name={...}"; 0 for NULL or none stored. */
static int wn_msg_name(const char *msg, struct wn_addr *a)
{
	const char *p = msg ? strstr(msg, "msg_name=") : NULL;

	memset(a, 0, sizeof(*a));
	return p && wn_parse_addr(p + 9, a);
}

static int wn_addr_len(int family)
{
	return family == 2 ? 4 : 16;
}

/* The address parameter the module packs from an address: 7, 19 or 2 + n bytes. */
static int wn_pack(const struct wn_addr *a, uint8_t *out)
{
	if (a->family == 2 || a->family == 10) {
		const int n = wn_addr_len(a->family);

		out[0] = (uint8_t)a->family;
		memcpy(out + 1, a->addr, (size_t)n);
		memcpy(out + 1 + n, &a->port, 2);
		return 3 + n;
	}
	if (a->family == 1) {
		/* a path, or an abstract name without its leading NUL */
		const char *p = a->pathlen && !a->path[0] ? a->path + 1 : a->path;
		const size_t n = strnlen(p, a->pathlen && !a->path[0] ? 106 : 107);

		out[0] = 1;
		memcpy(out + 1, p, n);
		out[1 + n] = 0;
		return (int)(2 + n);
	}
	return 0;
}

/* The address parameter of argument i: packed, or empty without one. */
static void wn_want_addr(struct wt_want *w, const struct st_call *c, int i)
{
	struct wn_addr a;
	uint8_t out[128];
	int n = wn_arg_addr(c, i, &a) ? wn_pack(&a, out) : 0;

	if (n)
		wt_bytes(w, out, n, 0);
	else
		wt_empty(w);
}

/* A tuple with the sides the call names, the others not compared: IPv4
 * and IPv6 the source and destination address and port, Unix the path
 * (the kernel addresses are the test's to check). A family the call does
 * not tell: any tuple. */
static void wn_want_tuple(struct wt_want *w, int family, const struct wn_addr *src, const struct wn_addr *dst,
			  const char *unix_path)
{
	uint8_t t[160];
	uint64_t skip = 0;

	memset(t, 0, sizeof(t));
	if (family == 2 || family == 10) {
		const int n = wn_addr_len(family), side = n + 2;

		t[0] = (uint8_t)family;
		if (src) {
			memcpy(t + 1, src->addr, (size_t)n);
			memcpy(t + 1 + n, &src->port, 2);
		} else {
			skip |= ((1ull << side) - 1) << 1;
		}
		if (dst) {
			memcpy(t + 1 + side, dst->addr, (size_t)n);
			memcpy(t + 1 + side + n, &dst->port, 2);
		} else {
			skip |= ((1ull << side) - 1) << (1 + side);
		}
		wt_bytes(w, t, 1 + 2 * side, skip);
	} else if (family == 1 && unix_path) {
		const size_t n = strnlen(unix_path, 107);

		t[0] = 1;
		memcpy(t + 17, unix_path, n);
		wt_bytes(w, t, (int)(18 + n), ((1ull << 16) - 1) << 1);
	} else {
		wt_any(w);
	}
}

/* The Unix path a tuple holds when the peer is bound where the caller
 * names: a path, or an abstract name from its second byte. */
static const char *wn_unix_path(const struct wn_addr *a)
{
	return a->pathlen && !a->path[0] ? a->path + 1 : a->path;
}

/* --- numbers and values ----------------------------------------------------------- */

/* "0x1|0x80000" as strace -X raw prints a type with its flags: their sum. */
static uint64_t wn_or(const struct st_call *c, int i)
{
	uint64_t v = 0;
	const char *p;

	if (i >= c->nargs)
		return 0;
	for (p = c->arg[i]; *p;) {
		char *end;

		v |= strtoull(p, &end, 0);
		if (end == p || *end != '|')
			break;
		p = end + 1;
	}
	return v;
}

/* "[N]" or "[A => N]": N, the value after the call. */
static int wn_stored(const struct st_call *c, int i, long long *v)
{
	const char *p;

	if (i >= c->nargs || c->arg[i][0] != '[')
		return 0;
	p = strstr(c->arg[i], "=> ");
	return sscanf(p ? p + 3 : c->arg[i] + 1, "%lld", v) == 1;
}

static uint8_t wn_family(uint64_t k)
{
	k &= 0xff;
	return k == 27 || k == 28 || k > 39 ? 0 : (uint8_t)k;
}

static uint32_t wn_fd_flags(uint64_t type)
{
	return ((type & 0x80000) ? 0x1000u : 0) | ((type & 0x800) ? 0x40u : 0);
}

/* The text of one field "key=" of a structure, to the end of the string. */
static const char *wn_after(const char *s, const char *key)
{
	const char *p = s ? strstr(s, key) : NULL;

	return p ? p + strlen(key) : NULL;
}

/* A message header's vector: its buffers' bytes one after another (what
 * strace printed: all of a send's, the received ones of a receive) and the
 * sum of its iov_len. */
static size_t wn_iov_bytes(const char *msg, char *buf, size_t n, uint64_t *total)
{
	const char *p, *end = wn_after(msg, "msg_iovlen=");
	size_t w = 0;

	*total = 0;
	for (p = wn_after(msg, "msg_iov=["); p && (!end || p < end) && (p = strstr(p, "iov_base=\"")) && (!end || p < end);)
		w += wi_unquote(p + 10, buf + w, n - w, &p);
	for (p = wn_after(msg, "msg_iov=["); p && (p = strstr(p, "iov_len=")) && (!end || p < end); p += 8)
		*total += strtoull(p + 8, NULL, 0);
	return w;
}

/* A message header's control data as the kernel left it: one cmsghdr
 * (cmsg_len, level, type, the descriptors of SCM_RIGHTS), zeros after it up
 * to msg_controllen (the programs clear their control buffers). 0 bytes
 * without control data. */
static size_t wn_control_bytes(const char *msg, uint8_t *buf, size_t n)
{
	const char *lenp = wn_after(msg, "msg_controllen="), *c = wn_after(msg, "msg_control=[{"), *data;
	uint64_t clen = lenp ? strtoull(lenp, NULL, 0) : 0, cmsg_len;
	int32_t level, type;
	size_t w = 16;

	if (!clen || !c || clen > n || clen < 16)
		return 0;
	memset(buf, 0, (size_t)clen);
	cmsg_len = strtoull(wn_after(c, "cmsg_len=") ?: "0", NULL, 0);
	level = (int32_t)strtol(wn_after(c, "cmsg_level=") ?: "0", NULL, 0);
	type = (int32_t)strtol(wn_after(c, "cmsg_type=") ?: "0", NULL, 0);
	memcpy(buf, &cmsg_len, 8);
	memcpy(buf + 8, &level, 4);
	memcpy(buf + 12, &type, 4);
	for (data = wn_after(c, "cmsg_data=["); data && w + 4 <= clen && *data != ']';) {
		char *end;
		int32_t fd = (int32_t)strtol(data, &end, 0);

		if (end == data)
			break;
		memcpy(buf + w, &fd, 4);
		w += 4;
		data = *end == ',' ? end + 2 : end;
	}
	return (size_t)clen;
}

/* A payload parameter: the first WI_SNAPLEN bytes of what the call moved. */
static void wn_want_data(struct wt_want *w, const char *bytes, size_t n)
{
	if (!n)
		wt_empty(w);
	else
		wt_bytes(w, bytes, (int)(n < WI_SNAPLEN ? n : WI_SNAPLEN), 0);
}

/* --- the rules -------------------------------------------------------------------- */

static int wn_rule_socket(const struct st_call *c, struct wt_want *w)
{
	const uint64_t type = wn_or(c, 1);

	wt_init(w, PPME_SOCKET_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	wt_int(w, 4, wn_family(st_u(c, 0)));
	wt_int(w, 4, type);
	wt_int(w, 4, st_u(c, 2));
	wt_int(w, 4, wn_fd_flags(type));
	return 1;
}

static int wn_rule_socketpair(const struct st_call *c, struct wt_want *w)
{
	long long fd1 = -1, fd2 = -1;

	wt_init(w, PPME_SOCKETPAIR_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	if (wt_res(c) == 0 && c->nargs > 3 && sscanf(c->arg[3], "[%lld, %lld]", &fd1, &fd2) != 2)
		return 0; /* the descriptors could not be read back: dropped */
	wt_int(w, 8, (uint64_t)fd1);
	wt_int(w, 8, (uint64_t)fd2);
	if (wt_res(c) == 0) {
		wt_any(w); /* the kernel's sockets: the test's to check */
		wt_any(w);
	} else {
		wt_int(w, 8, 0);
		wt_int(w, 8, 0);
	}
	wt_int(w, 4, st_u(c, 0));
	wt_int(w, 4, wn_or(c, 1));
	wt_int(w, 4, st_u(c, 2));
	return 1;
}

static int wn_rule_bind(const struct st_call *c, struct wt_want *w)
{
	wt_init(w, PPME_BIND_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	wn_want_addr(w, c, 1);
	wt_int(w, 8, (uint64_t)(int64_t)(int32_t)st_u(c, 0));
	return 1;
}

static int wn_rule_connect(const struct st_call *c, struct wt_want *w)
{
	const int64_t res = wt_res(c);
	struct wn_addr a;

	wn_arg_addr(c, 1, &a);
	wt_init(w, PPME_CONNECT_X);
	wt_int(w, 8, (uint64_t)res);
	if (res == 0 || res == -115)
		wn_want_tuple(w, a.family, NULL, &a, wn_unix_path(&a));
	else
		wt_empty(w);
	wt_int(w, 8, (uint64_t)(int64_t)(int32_t)st_u(c, 0));
	wn_want_addr(w, c, 1);
	return 1;
}

static int wn_rule_listen(const struct st_call *c, struct wt_want *w)
{
	wt_init(w, PPME_LISTEN_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	wt_int(w, 8, (uint64_t)(int64_t)(int32_t)st_u(c, 0));
	wt_int(w, 4, st_u(c, 1));
	return 1;
}

/* accept and accept4: the peer is the source; the queue figures are the test's. */
static int wn_rule_accept_any(const struct st_call *c, struct wt_want *w, unsigned type, int with_flags)
{
	const int64_t res = wt_res(c);
	struct wn_addr a;

	wt_init(w, type);
	wt_int(w, 8, (uint64_t)(int64_t)(int32_t)res);
	if (res < 0) {
		wt_empty(w);
		wt_int(w, 1, 0);
		wt_int(w, 4, 0);
		wt_int(w, 4, 0);
	} else {
		if (wn_arg_addr(c, 1, &a) && a.family != 1)
			wn_want_tuple(w, a.family, &a, NULL, NULL);
		else
			wt_any(w);
		wt_any(w);
		wt_any(w);
		wt_any(w);
	}
	if (with_flags)
		wt_int(w, 4, wn_fd_flags(st_u(c, 3)));
	return 1;
}

static int wn_rule_accept(const struct st_call *c, struct wt_want *w) { return wn_rule_accept_any(c, w, PPME_ACCEPT_3_X, 0); }

static int wn_rule_accept4(const struct st_call *c, struct wt_want *w) { return wn_rule_accept_any(c, w, PPME_ACCEPT4_X, 1); }

static int wn_rule_getsockname(const struct st_call *c, struct wt_want *w)
{
	(void)c;
	wt_init(w, PPME_GETSOCKNAME_X);
	return 1;
}

static int wn_rule_getpeername(const struct st_call *c, struct wt_want *w)
{
	(void)c;
	wt_init(w, PPME_GETPEERNAME_X);
	return 1;
}

static int wn_rule_sendto(const struct st_call *c, struct wt_want *w)
{
	static char bytes[8192];
	const int64_t res = wt_res(c);
	size_t n = wi_str_bytes(c, 1, bytes, sizeof(bytes));
	struct wn_addr a;

	if (res > 0 && (size_t)res < n)
		n = (size_t)res;
	wt_init(w, PPME_SENDTO_X);
	wt_int(w, 8, (uint64_t)res);
	wn_want_data(w, bytes, n);
	wt_int(w, 8, (uint64_t)(int64_t)(int32_t)st_u(c, 0));
	wt_int(w, 4, st_u(c, 2));
	if (res < 0)
		wt_empty(w);
	else if (wn_arg_addr(c, 4, &a))
		wn_want_tuple(w, a.family, NULL, &a, wn_unix_path(&a));
	else
		wt_any(w);
	return 1;
}

static int wn_rule_recvfrom(const struct st_call *c, struct wt_want *w)
{
	static char bytes[8192];
	const int64_t res = wt_res(c);
	size_t n = res > 0 ? wi_str_bytes(c, 1, bytes, sizeof(bytes)) : 0;
	struct wn_addr a;

	wt_init(w, PPME_RECVFROM_X);
	wt_int(w, 8, (uint64_t)res);
	if (res < 0)
		wt_empty(w);
	else
		wn_want_data(w, bytes, n);
	if (res < 0)
		wt_empty(w);
	else if (wn_arg_addr(c, 4, &a) && a.family != 1)
		wn_want_tuple(w, a.family, &a, NULL, NULL); /* the sender is the source */
	else
		wt_any(w);
	wt_int(w, 8, (uint64_t)(int64_t)(int32_t)st_u(c, 0));
	wt_int(w, 4, st_u(c, 2) & 0xffff);
	return 1;
}

static int wn_rule_shutdown(const struct st_call *c, struct wt_want *w)
{
	const uint64_t how = st_u(c, 1) & 0xff;

	wt_init(w, PPME_SHUTDOWN_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	wt_int(w, 8, (uint64_t)(int64_t)(int32_t)st_u(c, 0));
	wt_int(w, 1, how <= 2 ? how : 0xff);
	return 1;
}

static uint8_t wn_sockopt_name(uint64_t level, uint64_t opt)
{
	static const struct {
		uint32_t kernel;
		uint8_t schema;
	} moved[] = {{55, 0x34}, {57, 0x35}, {59, 0x33}, {66, 0x14}, {67, 0x15}};

	if (level != 1)
		return 0;
	if ((opt >= 1 && opt <= 28) || (opt >= 30 && opt <= 34) || opt == 36 || (opt >= 38 && opt <= 50))
		return (uint8_t)opt;
	for (size_t i = 0; i < sizeof(moved) / sizeof(moved[0]); i++)
		if (moved[i].kernel == opt)
			return moved[i].schema;
	return 0;
}

static int wn_sockopt_is_int(uint64_t opt)
{
	return (opt >= 1 && opt <= 3) || (opt >= 5 && opt <= 12) || (opt >= 14 && opt <= 16) || opt == 18 ||
	       opt == 19 || (opt >= 22 && opt <= 25) || opt == 27 || (opt >= 30 && opt <= 34) || opt == 36 ||
	       (opt >= 38 && opt <= 49);
}

/*
 * The option value: one selector byte, then the variant. strace prints an
 * int as "[1]" and other values as their bytes; a value it did not read (a
 * failed call) is a pointer, whose bytes are not compared.
 */
static void wn_want_sockopt(struct wt_want *w, const struct st_call *c, uint64_t len)
{
	const uint64_t level = st_u(c, 1) & 0xffffffff, opt = st_u(c, 2) & 0xffffffff;
	uint8_t v[80], out[96];
	long long iv;
	size_t n = 0;
	int known = 1;

	memset(v, 0, sizeof(v));
	if (c->nargs > 3 && sscanf(c->arg[3], "[%lld]", &iv) == 1) {
		int32_t i32 = (int32_t)iv;

		memcpy(v, &i32, 4);
		n = 4;
	} else if (c->nargs > 3 && c->arg[3][0] == '"') {
		n = wi_str_bytes(c, 3, (char *)v, sizeof(v));
	} else {
		known = 0;
	}
	memset(out, 0, sizeof(out));
	if (level == 1 && opt == 4) {
		int32_t e;
		int64_t neg;

		memcpy(&e, v, 4);
		neg = -(int64_t)e;
		out[0] = 1;
		memcpy(out + 1, &neg, 8);
		wt_bytes(w, out, 9, known ? 0 : 0x1fe);
	} else if (level == 1 && wn_sockopt_is_int(opt)) {
		int32_t i32;
		uint32_t u;

		memcpy(&i32, v, 4);
		u = (uint32_t)i32;
		out[0] = 2;
		memcpy(out + 1, &u, 4);
		wt_bytes(w, out, 5, known ? 0 : 0x1e);
	} else if (level == 1 && (opt == 20 || opt == 21 || opt == 66 || opt == 67)) {
		int64_t sec, usec, ns;

		memcpy(&sec, v, 8);
		memcpy(&usec, v + 8, 8);
		ns = sec * 1000000000ll + usec * 1000;
		out[0] = 4;
		memcpy(out + 1, &ns, 8);
		wt_bytes(w, out, 9, known ? 0 : 0x1fe);
	} else if (level == 1 && opt == 57) {
		out[0] = 3;
		memcpy(out + 1, v, 8);
		wt_bytes(w, out, 9, known ? 0 : 0x1fe);
	} else {
		/* the raw bytes, as many as the length says */
		if (len > WI_SNAPLEN)
			len = WI_SNAPLEN;
		out[0] = 0;
		memcpy(out + 1, v, (size_t)len);
		wt_bytes(w, out, (int)(1 + len), known && n >= len ? 0 : len < 63 ? ((1ull << len) - 1) << 1 : ~1ull);
	}
}

static int wn_rule_sockopt(const struct st_call *c, struct wt_want *w, unsigned type, uint64_t len)
{
	const uint64_t level = st_u(c, 1) & 0xffffffff;

	wt_init(w, type);
	wt_int(w, 8, (uint64_t)wt_res(c));
	wt_int(w, 8, (uint64_t)(int64_t)(int32_t)st_u(c, 0));
	wt_int(w, 1, level == 1 ? 1 : level == 6 ? 2 : 0);
	wt_int(w, 1, wn_sockopt_name(level, st_u(c, 2) & 0xffffffff));
	wn_want_sockopt(w, c, len);
	wt_int(w, 4, len);
	return 1;
}

static int wn_rule_setsockopt(const struct st_call *c, struct wt_want *w)
{
	return wn_rule_sockopt(c, w, PPME_SETSOCKOPT_X, st_u(c, 4) & 0xffffffff);
}

/* getsockopt's length is the one the kernel wrote back. */
static int wn_rule_getsockopt(const struct st_call *c, struct wt_want *w)
{
	long long len = 0;

	wn_stored(c, 4, &len);
	return wn_rule_sockopt(c, w, PPME_GETSOCKOPT_X, (uint64_t)len & 0xffffffff);
}

static int wn_rule_sendmsg(const struct st_call *c, struct wt_want *w)
{
	static char bytes[8192];
	const int64_t res = wt_res(c);
	const char *msg = c->nargs > 1 ? c->arg[1] : NULL;
	uint64_t total;
	size_t n;
	struct wn_addr a;

	wt_init(w, PPME_SENDMSG_X);
	wt_int(w, 8, (uint64_t)res);
	if (!msg || msg[0] != '{') { /* a header that cannot be read */
		wt_empty(w);
		wt_int(w, 8, (uint64_t)(int64_t)(int32_t)st_u(c, 0));
		wt_empty(w);
		wt_empty(w);
		return 1;
	}
	n = wn_iov_bytes(msg, bytes, sizeof(bytes), &total);
	wn_want_data(w, bytes, n);
	wt_int(w, 8, (uint64_t)(int64_t)(int32_t)st_u(c, 0));
	wt_int(w, 4, total);
	if (res < 0)
		wt_empty(w);
	else if (wn_msg_name(msg, &a))
		wn_want_tuple(w, a.family, NULL, &a, wn_unix_path(&a));
	else
		wt_any(w);
	return 1;
}

static int wn_rule_recvmsg(const struct st_call *c, struct wt_want *w)
{
	static char bytes[8192];
	uint8_t control[256];
	const int64_t res = wt_res(c);
	const char *msg = c->nargs > 1 ? c->arg[1] : NULL;
	uint64_t total;
	size_t n, cn;
	struct wn_addr a;

	wt_init(w, PPME_RECVMSG_X);
	wt_int(w, 8, (uint64_t)res);
	if (res < 0) {
		wt_int(w, 4, 0);
		wt_empty(w);
		wt_empty(w);
		wt_empty(w);
		wt_int(w, 8, (uint64_t)(int64_t)(int32_t)st_u(c, 0));
		return 1;
	}
	if (!msg || msg[0] != '{')
		return 0; /* the header could not be read: dropped */
	n = wn_iov_bytes(msg, bytes, sizeof(bytes), &total);
	wt_int(w, 4, total < (uint64_t)res ? total : (uint64_t)res);
	wn_want_data(w, bytes, n < (size_t)res ? n : (size_t)res);
	if (wn_msg_name(msg, &a) && a.family != 1)
		wn_want_tuple(w, a.family, &a, NULL, NULL);
	else
		wt_any(w);
	cn = wn_control_bytes(msg, control, sizeof(control));
	if (cn)
		wt_bytes(w, control, (int)cn, 0);
	else
		wt_empty(w);
	wt_int(w, 8, (uint64_t)(int64_t)(int32_t)st_u(c, 0));
	return 1;
}

/* The messages of a vector "[{msg_hdr={...}, msg_len=3}, ...]", each the
 * text of one entry, in buf (which the entries point into). */
static int wn_messages(const struct st_call *c, int i, char *buf, size_t n, char **msg, int max)
{
	size_t len;

	if (i >= c->nargs || c->arg[i][0] != '[')
		return 0;
	len = strlen(c->arg[i]);
	if (len < 2 || len >= n)
		return 0;
	memcpy(buf, c->arg[i] + 1, len - 2);
	buf[len - 2] = 0;
	return st_split_args(buf, msg, max);
}

/* The entry's msg_len: the last one in its text (the header holds none). */
static uint64_t wn_msg_len(const char *entry)
{
	const char *p = NULL, *q;

	for (q = entry; (q = strstr(q, "msg_len=")); q++)
		p = q;
	return p ? strtoull(p + 8, NULL, 0) : 0;
}

/* One event per message the call reports; one for a failed call. */
static int wn_rule_mmsg(const struct st_call *c, struct wt_want *w, unsigned type, int is_recv)
{
	static char text[16384], bytes[8192];
	char *msg[WT_MAX_EVENTS_PER_CALL];
	const int64_t res = wt_res(c);
	int nmsg, n;

	if (res < 0) {
		wt_init(w, type);
		wt_int(w, 8, (uint64_t)res);
		wt_int(w, 8, (uint64_t)(int64_t)(int32_t)st_u(c, 0));
		wt_int(w, 4, 0);
		wt_empty(w);
		wt_empty(w);
		if (is_recv)
			wt_empty(w);
		return 1;
	}
	nmsg = wn_messages(c, 1, text, sizeof(text), msg, WT_MAX_EVENTS_PER_CALL);
	if (res > nmsg)
		return 0; /* more messages than strace printed or this witness holds: not compared */
	n = (int)res;
	for (int i = 0; i < n; i++) {
		const uint64_t got = wn_msg_len(msg[i]);
		uint64_t total;
		size_t nb = wn_iov_bytes(msg[i], bytes, sizeof(bytes), &total);
		struct wn_addr a;

		wt_init(&w[i], type);
		wt_int(&w[i], 8, got);
		wt_int(&w[i], 8, (uint64_t)(int64_t)(int32_t)st_u(c, 0));
		if (is_recv) {
			wt_int(&w[i], 4, total < got ? total : got);
			wn_want_data(&w[i], bytes, nb < got ? nb : (size_t)got);
		} else {
			wt_int(&w[i], 4, total);
			wn_want_data(&w[i], bytes, nb);
		}
		if (!wn_msg_name(msg[i], &a))
			wt_empty(&w[i]); /* no name: no tuple */
		else if (is_recv)
			wn_want_tuple(&w[i], a.family, a.family == 1 ? NULL : &a, NULL, NULL);
		else
			wn_want_tuple(&w[i], a.family, NULL, &a, wn_unix_path(&a));
		if (is_recv) {
			uint8_t control[256];
			size_t cn = wn_control_bytes(msg[i], control, sizeof(control));

			if (cn)
				wt_bytes(&w[i], control, (int)cn, 0);
			else
				wt_empty(&w[i]);
		}
	}
	return n;
}

static int wn_rule_sendmmsg(const struct st_call *c, struct wt_want *w) { return wn_rule_mmsg(c, w, PPME_SENDMMSG_X, 0); }

static int wn_rule_recvmmsg(const struct st_call *c, struct wt_want *w) { return wn_rule_mmsg(c, w, PPME_RECVMMSG_X, 1); }

static const struct wt_call_rule wn_rules[] = {
	{"socket", SYS_socket, PPME_SOCKET_X, wn_rule_socket},
	{"socketpair", SYS_socketpair, PPME_SOCKETPAIR_X, wn_rule_socketpair},
	{"bind", SYS_bind, PPME_BIND_X, wn_rule_bind},
	{"listen", SYS_listen, PPME_LISTEN_X, wn_rule_listen},
	{"accept", SYS_accept, PPME_ACCEPT_3_X, wn_rule_accept},
	{"connect", SYS_connect, PPME_CONNECT_X, wn_rule_connect},
	{"getsockname", SYS_getsockname, PPME_GETSOCKNAME_X, wn_rule_getsockname},
	{"getpeername", SYS_getpeername, PPME_GETPEERNAME_X, wn_rule_getpeername},
	{"sendto", SYS_sendto, PPME_SENDTO_X, wn_rule_sendto},
	{"recvfrom", SYS_recvfrom, PPME_RECVFROM_X, wn_rule_recvfrom},
	{"setsockopt", SYS_setsockopt, PPME_SETSOCKOPT_X, wn_rule_setsockopt},
	{"getsockopt", SYS_getsockopt, PPME_GETSOCKOPT_X, wn_rule_getsockopt},
	{"shutdown", SYS_shutdown, PPME_SHUTDOWN_X, wn_rule_shutdown},
	{"sendmsg", SYS_sendmsg, PPME_SENDMSG_X, wn_rule_sendmsg},
	{"recvmsg", SYS_recvmsg, PPME_RECVMSG_X, wn_rule_recvmsg},
	{"accept4", SYS_accept4, PPME_ACCEPT4_X, wn_rule_accept4},
	{"recvmmsg", SYS_recvmmsg, PPME_RECVMMSG_X, wn_rule_recvmmsg},
	{"sendmmsg", SYS_sendmmsg, PPME_SENDMMSG_X, wn_rule_sendmmsg},
	/* the payloads busybox moves through its sockets */
	{"read", SYS_read, PPME_READ_X, wi_rule_read},
	{"write", SYS_write, PPME_WRITE_X, wi_rule_write},
};

const struct wt_rule_set wn_net_calls = WT_RULE_SET(wn_rules);

/* --- the tuples against the sockets' names and the kernel's tables ------------------- */

/* Where an event type keeps its tuple and its descriptor, and whether the
 * caller's socket is the tuple's source (a send) or its destination. */
static const struct wn_tuple_at {
	unsigned type;
	int tuple, fd; /* parameter indexes */
	int outbound;
} wn_tuples[] = {
	{PPME_CONNECT_X, 1, 2, 1},  {PPME_ACCEPT_3_X, 1, 0, 0}, {PPME_ACCEPT4_X, 1, 0, 0},
	{PPME_SENDTO_X, 4, 2, 1},   {PPME_RECVFROM_X, 2, 3, 0}, {PPME_SENDMSG_X, 4, 2, 1},
	{PPME_RECVMSG_X, 3, 5, 0},  {PPME_SENDMMSG_X, 4, 1, 1}, {PPME_RECVMMSG_X, 4, 1, 0},
};

static const struct wn_tuple_at *wn_tuple_of(unsigned type)
{
	for (size_t i = 0; i < sizeof(wn_tuples) / sizeof(wn_tuples[0]); i++)
		if (wn_tuples[i].type == type)
			return &wn_tuples[i];
	return NULL;
}

/* An IPv4 address is the IPv4-mapped IPv6 one (::ffff:a.b.c.d): the kernel's
 * tables of IPv6 sockets show an IPv4 peer so. */
static void wn_end_of(const uint8_t *p, int family, struct wn_end *e)
{
	memset(e, 0, sizeof(*e));
	if (family == 2) {
		e->addr[10] = e->addr[11] = 0xff;
		memcpy(e->addr + 12, p, 4);
		memcpy(&e->port, p + 4, 2);
	} else {
		memcpy(e->addr, p, 16);
		memcpy(&e->port, p + 16, 2);
	}
}

static void wn_end_of_addr(const struct wn_addr *a, struct wn_end *e)
{
	uint8_t p[18];

	memcpy(p, a->addr, 16);
	memcpy(p + wn_addr_len(a->family), &a->port, 2);
	wn_end_of(p, a->family, e);
}

static int wn_end_eq(const struct wn_end *a, const struct wn_end *b)
{
	return a->port == b->port && !memcmp(a->addr, b->addr, 16);
}

/* The wildcard address (:: or 0.0.0.0); port 0 too for a remote end. */
static int wn_end_any(const struct wn_end *e)
{
	static const uint8_t zero[16], mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

	return !memcmp(e->addr, zero, 16) || (!memcmp(e->addr, mapped, 12) && !memcmp(e->addr + 12, zero, 4));
}

static const char *wn_end_text(const struct wn_end *e, char *buf, size_t n)
{
	static const uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

	if (!memcmp(e->addr, mapped, 12))
		snprintf(buf, n, "%u.%u.%u.%u:%u", e->addr[12], e->addr[13], e->addr[14], e->addr[15], e->port);
	else
		snprintf(buf, n, "[%02x%02x..%02x%02x]:%u", e->addr[0], e->addr[1], e->addr[14], e->addr[15], e->port);
	return buf;
}

/* "0100007F:1B58": the address as the kernel's 32-bit words, the port. */
static int wn_proc_end(const char *s, int v6, struct wn_end *e)
{
	uint32_t word[4];
	unsigned port;

	memset(e, 0, sizeof(*e));
	if (v6) {
		if (sscanf(s, "%8x%8x%8x%8x:%x", &word[0], &word[1], &word[2], &word[3], &port) != 5)
			return 0;
		memcpy(e->addr, word, 16);
	} else {
		if (sscanf(s, "%8x:%x", &word[0], &port) != 2)
			return 0;
		e->addr[10] = e->addr[11] = 0xff;
		memcpy(e->addr + 12, word, 4);
	}
	e->port = (uint16_t)port;
	return 1;
}

int wn_read_inet(const char *path, int v6, struct wn_tables *t)
{
	FILE *f = fopen(path, "r");
	char line[512];
	int n = 0;

	if (!f)
		return -1;
	while (fgets(line, sizeof(line), f) && t->ninet < 256) {
		char local[64], remote[64];
		unsigned state;
		unsigned long tx, rx;
		unsigned long long inode;
		struct wn_inet_row *r = &t->inet[t->ninet];

		if (sscanf(line, " %*d: %63s %63s %x %lx:%lx %*x:%*x %*x %*u %*d %llu", local, remote, &state, &tx, &rx,
			   &inode) != 6)
			continue;
		if (!wn_proc_end(local, v6, &r->local) || !wn_proc_end(remote, v6, &r->remote))
			continue;
		r->state = state;
		r->rx_queue = rx;
		r->inode = inode;
		t->ninet++;
		n++;
	}
	fclose(f);
	return n;
}

int wn_read_unix(const char *path, struct wn_tables *t)
{
	FILE *f = fopen(path, "r");
	char line[512];
	int n = 0;

	if (!f)
		return -1;
	while (fgets(line, sizeof(line), f) && t->nunix < 256) {
		struct wn_unix_row *r = &t->unix_[t->nunix];
		unsigned long long num;
		int used = 0;

		line[strcspn(line, "\n")] = 0;
		if (sscanf(line, "%llx: %*x %*x %*x %*x %*x %llu%n", &num, &r->inode, &used) != 2)
			continue;
		r->num = num;
		r->path[0] = 0;
		sscanf(line + used, " %109s", r->path);
		t->nunix++;
		n++;
	}
	fclose(f);
	return n;
}

const struct wn_unix_row *wn_unix_row(const struct wn_tables *t, uint64_t num)
{
	for (int i = 0; i < t->nunix; i++)
		if (t->unix_[i].num == num)
			return &t->unix_[i];
	return NULL;
}

static int wn_creates(const struct st_call *c, long long fd)
{
	long long a, b;

	if (c->err)
		return 0;
	if (!strcmp(c->name, "socket") || !strcmp(c->name, "accept") || !strcmp(c->name, "accept4"))
		return c->ret == fd;
	return !strcmp(c->name, "socketpair") && c->nargs > 3 && sscanf(c->arg[3], "[%lld, %lld]", &a, &b) == 2 &&
	       (a == fd || b == fd);
}

static void wn_name_from(const struct st_call *c, int pid, long long fd, struct wn_names *n)
{
	if (c->pid != pid || c->err || (long long)(int32_t)st_u(c, 0) != fd)
		return;
	if (!n->own && !strcmp(c->name, "getsockname"))
		n->own = wn_arg_addr(c, 1, &n->own_addr);
	if (!n->peer && !strcmp(c->name, "getpeername"))
		n->peer = wn_arg_addr(c, 1, &n->peer_addr);
}

static void wn_names_of(const struct st_trace *t, const struct st_call *call, long long fd, struct wn_names *n)
{
	const int at = (int)(call - t->c);

	memset(n, 0, sizeof(*n));
	/* after the call, until the descriptor is made anew; then before it,
	 * back to where it was made */
	for (int i = at + 1; i < t->n && !wn_creates(&t->c[i], fd); i++)
		wn_name_from(&t->c[i], call->pid, fd, n);
	for (int i = at - 1; i >= 0; i--) {
		wn_name_from(&t->c[i], call->pid, fd, n);
		if (t->c[i].pid == call->pid && wn_creates(&t->c[i], fd))
			break;
	}
}

static void wn_bad(struct wn_tuple_tally *k, const struct st_call *c, const char *fmt, ...)
{
	va_list ap;
	size_t w = strlen(k->first_bad);

	/* the first three */
	if (k->bad++ >= 3 || w + 40 >= sizeof(k->first_bad))
		return;
	w += (size_t)snprintf(k->first_bad + w, sizeof(k->first_bad) - w, "%sstrace line %d, %s: ", w ? "; " : "",
			      c->line, c->name);
	va_start(ap, fmt);
	vsnprintf(k->first_bad + w, sizeof(k->first_bad) - w, fmt, ap);
	va_end(ap);
}

void wn_check_tuples(const struct wt_result *r, const struct st_trace *t, const struct wn_tables *tab,
		     int (*open_then)(const struct st_call *c, const uint8_t *tuple, unsigned len),
		     unsigned long long (*inode_of)(long long fd), struct wn_tuple_tally *k)
{
	memset(k, 0, sizeof(*k));
	for (int i = 0; i < r->npairs; i++) {
		const struct st_call *c = r->pairs[i].call;
		const struct vt_event *e = r->pairs[i].ev;
		const struct wn_tuple_at *at = wn_tuple_of(e->h.type);
		const uint8_t *p;
		long long fd;
		unsigned len;
		int rows;

		if (!at || !(len = e->len[at->tuple]))
			continue;
		p = e->param[at->tuple];
		fd = (long long)vt_s(e, (unsigned)at->fd);
		rows = open_then(c, p, len);
		if ((p[0] == 2 && len == 13) || (p[0] == 10 && len == 37)) {
			const int side = p[0] == 2 ? 6 : 18;
			struct wn_end src, dst, own, other, want;
			struct wn_names names;
			char a[64], b[64];
			int found = 0;

			k->ip++;
			wn_end_of(p + 1, p[0], &src);
			wn_end_of(p + 1 + side, p[0], &dst);
			own = at->outbound ? src : dst;
			other = at->outbound ? dst : src;
			wn_names_of(t, c, fd, &names);
			if (names.own) {
				k->ip_named++;
				wn_end_of_addr(&names.own_addr, &want);
				if (!wn_end_eq(&own, &want))
					wn_bad(k, c, "own end %s, getsockname(%lld) says %s", wn_end_text(&own, a, sizeof(a)),
					       fd, wn_end_text(&want, b, sizeof(b)));
			}
			if (names.peer) {
				wn_end_of_addr(&names.peer_addr, &want);
				if (!wn_end_eq(&other, &want))
					wn_bad(k, c, "other end %s, getpeername(%lld) says %s",
					       wn_end_text(&other, a, sizeof(a)), fd, wn_end_text(&want, b, sizeof(b)));
			}
			if (!rows)
				continue;
			for (int j = 0; j < tab->ninet && !found; j++) {
				const struct wn_inet_row *row = &tab->inet[j];

				/* a socket bound to the wildcard address may have been
				 * given one by a later connect */
				found = (wn_end_eq(&row->local, &own) ||
					 (wn_end_any(&own) && row->local.port == own.port)) &&
					(wn_end_eq(&row->remote, &other) || wn_end_any(&row->remote));
			}
			if (found)
				k->ip_rows++;
			else
				wn_bad(k, c, "no socket of /proc/net from %s to %s", wn_end_text(&own, a, sizeof(a)),
				       wn_end_text(&other, b, sizeof(b)));
		} else if (p[0] == 1 && len >= 18) {
			uint64_t src, dst, self, peer;
			const struct wn_unix_row *srow, *prow;
			const char *path = (const char *)p + 17;

			k->unix_++;
			memcpy(&src, p + 1, 8);
			memcpy(&dst, p + 9, 8);
			self = at->outbound ? dst : src;
			peer = at->outbound ? src : dst;
			srow = wn_unix_row(tab, self);
			prow = peer ? wn_unix_row(tab, peer) : NULL;
			if (!self || (peer && !prow)) {
				wn_bad(k, c, "kernel addresses 0x%llx and 0x%llx: %s", (unsigned long long)src,
				       (unsigned long long)dst, !self ? "no socket of the caller" : "the peer not in /proc/net/unix");
				continue;
			}
			if (rows && (!srow || (inode_of && inode_of(fd) != srow->inode))) {
				wn_bad(k, c, "the caller's socket 0x%llx (descriptor %lld) is %s", (unsigned long long)self, fd,
				       srow ? "another inode's in /proc/net/unix" : "not in /proc/net/unix");
				continue;
			}
			if (at->outbound ? (prow && strcmp(path, prow->path)) : (srow && strcmp(path, srow->path))) {
				wn_bad(k, c, "path \"%s\", /proc/net/unix says \"%s\"", path,
				       at->outbound ? prow->path : srow->path);
				continue;
			}
			k->unix_rows++;
		} else {
			wn_bad(k, c, "a tuple of %u bytes, family %u", len, p[0]);
		}
	}
}
