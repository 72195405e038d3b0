/*
 * The program of VM test 64 (at /add/net-calls in the VM): makes the socket
 * calls one after another on Unix, IPv4 and IPv6 sockets of the loopback
 * interface, in the directory it is given, and keeps its own record of them.
 *
 *   net-calls DIR
 *
 *   Unix      socketpair; a stream socket bound to DIR/sock, connect, accept;
 *             sendmsg and recvmsg of "hi" with a descriptor (SCM_RIGHTS)
 *   TCP       on 127.0.0.1 and ::1: a listener with two (one) connections
 *             waiting, accept4 with the peer's address and accept without;
 *             sendto and recvfrom of "hi" (recvfrom of 70000 bytes); the
 *             socket options; shutdown (and one with how 7); a refused
 *             connect, a bind of length 0, an unknown family
 *   UDP       on 127.0.0.1: sendto and recvfrom with addresses, a
 *             recvfrom of 4 bytes with MSG_TRUNC of an 18-byte datagram,
 *             sendmmsg and recvmmsg of three messages (two with a
 *             destination, one without), a sendmmsg on a bad descriptor and
 *             a recvmmsg of an unreadable vector; on ::1: sendmsg and
 *             recvmsg of "hi" with names
 *
 * Each socket's own and peer address is asked of the kernel right after it
 * is connected (getsockname, getpeername: in the record too). With every
 * socket still open, the program copies /proc/net/{tcp,tcp6,udp,udp6,unix}
 * to DIR/tcp, DIR/tcp6, DIR/udp, DIR/udp6 and DIR/unix, and /proc/net/tcp to
 * DIR/tcp-pending while two connections wait on the IPv4 listener.
 *
 * stdout: one line per call in strace's form (strace -f -X raw -s 4096),
 * so that the test reads the program's record and strace's with one parser.
 * stderr: the facts the kernel gave the program: "fact ino fd=N ino=I" for
 * each socket (the socket's inode, which /proc/net/unix names), and
 * "fact failed WHAT errno=N" for a call that did not do what it must.
 * Exits 0 when every call did.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include "record.h"

static char dir[200];

/* --- strace's forms ------------------------------------------------------------ */

/* n bytes as strace -X raw prints a byte field: "\x7f\x00\x00\x01". */
static char *hex_bytes(const void *p, size_t n, char *buf)
{
	char *w = buf;

	*w++ = '"';
	for (size_t i = 0; i < n; i++)
		w += sprintf(w, "\\x%02x", ((const unsigned char *)p)[i]);
	*w++ = '"';
	*w = 0;
	return buf;
}

/* A socket address as strace -X raw prints it. */
static const char *addr_text(const void *a, socklen_t len, char *buf, size_t n)
{
	const struct sockaddr *sa = a;
	char f1[80], f2[80], f3[80];

	if (!a)
		return "NULL";
	if (!len) { /* nothing there to read: strace prints the address */
		snprintf(buf, n, "%p", a);
		return buf;
	}
	if (sa->sa_family == AF_INET && len >= sizeof(struct sockaddr_in)) {
		const struct sockaddr_in *in = a;

		snprintf(buf, n, "{sa_family=0x2, sin_port=%s, sin_addr=%s}", hex_bytes(&in->sin_port, 2, f1),
			 hex_bytes(&in->sin_addr, 4, f2));
	} else if (sa->sa_family == AF_INET6 && len >= sizeof(struct sockaddr_in6)) {
		const struct sockaddr_in6 *in6 = a;

		snprintf(buf, n, "{sa_family=0xa, sin6_port=%s, sin6_flowinfo=%s, sin6_addr=%s, sin6_scope_id=%u}",
			 hex_bytes(&in6->sin6_port, 2, f1), hex_bytes(&in6->sin6_flowinfo, 4, f2),
			 hex_bytes(&in6->sin6_addr, 16, f3), in6->sin6_scope_id);
	} else if (sa->sa_family == AF_UNIX) {
		const struct sockaddr_un *un = a;

		if (len <= offsetof(struct sockaddr_un, sun_path))
			snprintf(buf, n, "{sa_family=0x1}");
		else
			snprintf(buf, n, "{sa_family=0x1, sun_path=\"%.*s\"}",
				 (int)(len - offsetof(struct sockaddr_un, sun_path)), un->sun_path);
	} else {
		snprintf(buf, n, "{sa_family=0x%x}", sa->sa_family);
	}
	return buf;
}

/* One vector of printable bytes: "[{iov_base="hi", iov_len=2}]"; the
 * received bytes only (`have` of them) for a read. */
static const char *iov_text(const struct iovec *v, int n, size_t have, char *buf, size_t size)
{
	size_t w = 0;

	w += (size_t)snprintf(buf + w, size - w, "[");
	for (int i = 0; i < n; i++) {
		size_t k = v[i].iov_len < have ? v[i].iov_len : have;

		have -= k;
		w += (size_t)snprintf(buf + w, size - w, "%s{iov_base=\"%.*s\", iov_len=%zu}", i ? ", " : "", (int)k,
				      (const char *)v[i].iov_base, v[i].iov_len);
	}
	snprintf(buf + w, size - w, "]");
	return buf;
}

/* A message header as strace prints it; the received bytes only (`have`). */
static const char *msg_text(const struct msghdr *m, size_t have, const char *namelen, char *buf, size_t size)
{
	char name[300], iov[600], ctl[200] = "";
	size_t w = 0;

	if (m->msg_controllen) {
		const struct cmsghdr *c = CMSG_FIRSTHDR(m);

		w = (size_t)snprintf(ctl, sizeof(ctl), "msg_control=[{cmsg_len=%zu, cmsg_level=0x%x, cmsg_type=0x%x",
				     (size_t)c->cmsg_len, c->cmsg_level, c->cmsg_type);
		if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
			int fd;

			memcpy(&fd, CMSG_DATA(c), sizeof(fd));
			snprintf(ctl + w, sizeof(ctl) - w, ", cmsg_data=[%d]}], ", fd);
		} else {
			snprintf(ctl + w, sizeof(ctl) - w, "}], ");
		}
	}
	snprintf(buf, size, "{msg_name=%s, msg_namelen=%s, msg_iov=%s, msg_iovlen=%zu, %smsg_controllen=%zu, msg_flags=%#x}",
		 addr_text(m->msg_name, m->msg_namelen, name, sizeof(name)), namelen,
		 iov_text(m->msg_iov, (int)m->msg_iovlen, have, iov, sizeof(iov)), (size_t)m->msg_iovlen, ctl,
		 (size_t)m->msg_controllen, m->msg_flags);
	return buf;
}

/* --- the calls, each recorded ---------------------------------------------------- */

/* A socket type as strace prints it: the type, then the creation flags. */
static const char *type_text(int type, char *buf, size_t n)
{
	if (type & ~0xf)
		snprintf(buf, n, "0x%x|0x%x", type & 0xf, type & ~0xf);
	else
		snprintf(buf, n, "0x%x", type);
	return buf;
}

/* A length the kernel wrote back: "[128 => 16]", or "[16]" unchanged. */
static const char *len_text(socklen_t before, socklen_t after, char *buf, size_t n)
{
	if (before != after)
		snprintf(buf, n, "[%u => %u]", before, after);
	else
		snprintf(buf, n, "[%u]", after);
	return buf;
}

static int do_socket(int domain, int type, int proto)
{
	char t[40];

	return (int)rec(syscall(SYS_socket, domain, type, proto), "socket", "%#x, %s, %d", domain,
			type_text(type, t, sizeof(t)), proto);
}

static long do_bind(int fd, const void *a, socklen_t len)
{
	char t[300];

	return rec(syscall(SYS_bind, fd, a, len), "bind", "%d, %s, %u", fd, addr_text(a, len, t, sizeof(t)), len);
}

static long do_connect(int fd, const void *a, socklen_t len)
{
	char t[300];

	return rec(syscall(SYS_connect, fd, a, len), "connect", "%d, %s, %u", fd, addr_text(a, len, t, sizeof(t)), len);
}

static long do_listen(int fd, int backlog)
{
	return rec(syscall(SYS_listen, fd, backlog), "listen", "%d, %d", fd, backlog);
}

/* The socket's inode, for /proc/net/unix. */
static void ino_fact(int fd)
{
	struct stat st;

	if (fstat(fd, &st) == 0)
		fact("ino fd=%d ino=%llu", fd, (unsigned long long)st.st_ino);
}

/* Its own and its peer's address, asked of the kernel; its own port. */
static uint16_t names(int fd, int connected)
{
	struct sockaddr_storage a;
	socklen_t len = sizeof(a);
	char t[300], l[40];
	uint16_t port = 0;
	long r;

	memset(&a, 0, sizeof(a));
	r = syscall(SYS_getsockname, fd, &a, &len);
	rec(r, "getsockname", "%d, %s, %s", fd, addr_text(&a, len, t, sizeof(t)), len_text(sizeof(a), len, l, sizeof(l)));
	must(r == 0, "getsockname");
	if (a.ss_family == AF_INET)
		port = ntohs(((struct sockaddr_in *)&a)->sin_port);
	else if (a.ss_family == AF_INET6)
		port = ntohs(((struct sockaddr_in6 *)&a)->sin6_port);
	len = sizeof(a);
	memset(&a, 0, sizeof(a));
	r = syscall(SYS_getpeername, fd, &a, &len);
	if (r == 0)
		rec(r, "getpeername", "%d, %s, %s", fd, addr_text(&a, len, t, sizeof(t)),
		    len_text(sizeof(a), len, l, sizeof(l)));
	else
		rec(r, "getpeername", "%d, %p, [%u]", fd, (void *)&a, len);
	must(connected ? r == 0 : r < 0 && errno == ENOTCONN, "getpeername");
	ino_fact(fd);
	return port;
}

static long do_accept4(int fd, int with_addr, int flags, int accept4)
{
	struct sockaddr_storage a;
	socklen_t len = sizeof(a);
	char t[300], l[40];
	long r;

	memset(&a, 0, sizeof(a));
	if (accept4)
		r = syscall(SYS_accept4, fd, with_addr ? &a : NULL, with_addr ? &len : NULL, flags);
	else
		r = syscall(SYS_accept, fd, with_addr ? &a : NULL, with_addr ? &len : NULL);
	addr_text(&a, len, t, sizeof(t));
	len_text(sizeof(a), len, l, sizeof(l));
	if (!with_addr)
		rec(r, accept4 ? "accept4" : "accept", accept4 ? "%d, NULL, NULL, %#x" : "%d, NULL, NULL", fd, flags);
	else if (accept4)
		rec(r, "accept4", "%d, %s, %s, %#x", fd, t, l, flags);
	else
		rec(r, "accept", "%d, %s, %s", fd, t, l);
	return r;
}

static long do_sendto(int fd, const char *s, size_t n, int flags, const void *a, socklen_t len)
{
	char t[300];

	return rec(syscall(SYS_sendto, fd, s, n, flags, a, len), "sendto", "%d, \"%.*s\", %zu, %#x, %s, %u", fd,
		   (int)n, s, n, flags, addr_text(a, len, t, sizeof(t)), len);
}

static long do_recvfrom(int fd, char *buf, size_t n, int flags, int with_addr)
{
	struct sockaddr_storage a;
	socklen_t len = sizeof(a);
	char t[300], l[40];
	long r;
	int got;

	memset(&a, 0, sizeof(a));
	r = syscall(SYS_recvfrom, fd, buf, n, flags, with_addr ? &a : NULL, with_addr ? &len : NULL);
	/* the bytes the kernel wrote: with MSG_TRUNC the result can pass n */
	got = r <= 0 ? 0 : (size_t)r < n ? (int)r : (int)n;
	if (with_addr)
		rec(r, "recvfrom", "%d, \"%.*s\", %zu, %#x, %s, %s", fd, got, buf, n, flags,
		    addr_text(&a, len, t, sizeof(t)), len_text(sizeof(a), len, l, sizeof(l)));
	else
		rec(r, "recvfrom", "%d, \"%.*s\", %zu, %#x, NULL, NULL", fd, got, buf, n, flags);
	return r;
}

/* An option's value as strace prints it: "[1]" for an int, else its bytes. */
static const char *opt_text(const void *v, socklen_t len, char *buf, size_t n)
{
	if (len == 4)
		snprintf(buf, n, "[%d]", *(const int *)v);
	else if (len <= 16)
		hex_bytes(v, len, buf);
	else
		snprintf(buf, n, "%p", v);
	return buf;
}

static long do_setsockopt(int fd, int level, int opt, const void *v, socklen_t len)
{
	char t[100];

	return rec(syscall(SYS_setsockopt, fd, level, opt, v, len), "setsockopt", "%d, %#x, %#x, %s, %u", fd, level,
		   opt, opt_text(v, len, t, sizeof(t)), len);
}

static long do_getsockopt(int fd, int level, int opt, socklen_t room)
{
	union {
		int i;
		uint64_t u;
		struct timeval tv;
		char bytes[64];
	} v;
	socklen_t len = room;
	char t[100];
	long r;

	memset(&v, 0, sizeof(v));
	r = syscall(SYS_getsockopt, fd, level, opt, &v, &len);
	if (r < 0)
		snprintf(t, sizeof(t), "%p", (void *)&v);
	else
		opt_text(&v, len, t, sizeof(t));
	rec(r, "getsockopt", "%d, %#x, %#x, %s, [%u]", fd, level, opt, t, len);
	return r;
}

static long do_shutdown(int fd, int how)
{
	return rec(syscall(SYS_shutdown, fd, how), "shutdown", "%d, 0x%x", fd, how);
}

static void snapshot(const char *from, const char *to)
{
	char path[300], buf[4096];
	int in = open(from, O_RDONLY), out;
	ssize_t n;

	snprintf(path, sizeof(path), "%s/%s", dir, to);
	out = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
	must(in >= 0 && out >= 0, from);
	while (in >= 0 && out >= 0 && (n = read(in, buf, sizeof(buf))) > 0)
		must(write(out, buf, (size_t)n) == n, "copy of /proc/net");
	close(in);
	close(out);
}

/* --- Unix ------------------------------------------------------------------------ */

static int usv[2], ulisten, uclient, userver;

static void unix_calls(void)
{
	struct sockaddr_un a = {.sun_family = AF_UNIX};
	socklen_t alen;
	char buf[64], t[1200], ctl[CMSG_SPACE(sizeof(int))];
	struct iovec v = {"hi", 2};
	struct msghdr m;
	struct cmsghdr *c;
	long r;
	int passed, got;

	r = syscall(SYS_socketpair, AF_UNIX, SOCK_STREAM, 0, usv);
	rec(r, "socketpair", "0x1, 0x1, 0, [%d, %d]", usv[0], usv[1]);
	must(r == 0, "socketpair");
	ino_fact(usv[0]);
	ino_fact(usv[1]);
	/* an unknown family: refused, and nothing stored */
	must(rec(syscall(SYS_socketpair, 300, SOCK_STREAM, 0, buf), "socketpair", "0x12c, 0x1, 0, %p", (void *)buf) < 0,
	     "socketpair of family 300");

	snprintf(a.sun_path, sizeof(a.sun_path), "%.90s/sock", dir);
	alen = (socklen_t)(offsetof(struct sockaddr_un, sun_path) + strlen(a.sun_path) + 1);
	ulisten = do_socket(AF_UNIX, SOCK_STREAM, 0);
	must(do_bind(ulisten, &a, alen) == 0, "bind of a Unix socket");
	must(do_listen(ulisten, 4) == 0, "listen on a Unix socket");
	uclient = do_socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
	must(do_connect(uclient, &a, alen) == 0, "connect of a Unix socket");
	userver = (int)do_accept4(ulisten, 1, 0, 0);
	must(userver >= 0, "accept on a Unix socket");
	names(uclient, 1);
	names(userver, 1);
	names(ulisten, 0);

	/* "hi" and a descriptor (the listener) from the client to the server */
	memset(&m, 0, sizeof(m));
	memset(ctl, 0, sizeof(ctl));
	m.msg_iov = &v;
	m.msg_iovlen = 1;
	m.msg_control = ctl;
	m.msg_controllen = sizeof(ctl);
	c = CMSG_FIRSTHDR(&m);
	c->cmsg_level = SOL_SOCKET;
	c->cmsg_type = SCM_RIGHTS;
	c->cmsg_len = CMSG_LEN(sizeof(int));
	passed = ulisten;
	memcpy(CMSG_DATA(c), &passed, sizeof(passed));
	r = syscall(SYS_sendmsg, uclient, &m, 0);
	rec(r, "sendmsg", "%d, %s, 0", uclient, msg_text(&m, 2, "0", t, sizeof(t)));
	must(r == 2, "sendmsg with SCM_RIGHTS");

	memset(&m, 0, sizeof(m));
	memset(ctl, 0, sizeof(ctl));
	memset(buf, 0, sizeof(buf));
	v = (struct iovec){buf, sizeof(buf)};
	m.msg_iov = &v;
	m.msg_iovlen = 1;
	m.msg_control = ctl;
	m.msg_controllen = sizeof(ctl);
	r = syscall(SYS_recvmsg, userver, &m, 0);
	rec(r, "recvmsg", "%d, %s, 0", userver, msg_text(&m, r > 0 ? (size_t)r : 0, "0", t, sizeof(t)));
	must(r == 2 && !memcmp(buf, "hi", 2) && m.msg_controllen == sizeof(ctl), "recvmsg with SCM_RIGHTS");
	memcpy(&got, CMSG_DATA(CMSG_FIRSTHDR(&m)), sizeof(got));
	fact("passed fd=%d got=%d", passed, got);

	/* the pair: "hi" one way, back the other */
	must(do_sendto(usv[0], "hi", 2, 0, NULL, 0) == 2, "sendto on the pair");
	must(do_recvfrom(usv[1], buf, sizeof(buf), 0, 0) == 2, "recvfrom on the pair");
	names(usv[0], 1);
}

/* --- TCP on 127.0.0.1 and ::1 ----------------------------------------------------- */

struct tcp_set {
	int listener, client, client2, server, server2;
};
static struct tcp_set tcp4, tcp6;

static socklen_t loopback(int family, uint16_t port, struct sockaddr_storage *a)
{
	memset(a, 0, sizeof(*a));
	if (family == AF_INET) {
		struct sockaddr_in *in = (struct sockaddr_in *)a;

		in->sin_family = AF_INET;
		in->sin_port = htons(port);
		in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		return sizeof(*in);
	}
	struct sockaddr_in6 *in6 = (struct sockaddr_in6 *)a;

	in6->sin6_family = AF_INET6;
	in6->sin6_port = htons(port);
	in6->sin6_addr = in6addr_loopback;
	return sizeof(*in6);
}

static void tcp_calls(int family, struct tcp_set *s)
{
	static char big[70000];
	struct sockaddr_storage a;
	struct timeval tv = {2, 500};
	socklen_t len;
	int one = 1, v4 = family == AF_INET;
	uint16_t port;

	s->listener = do_socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
	must(do_setsockopt(s->listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) == 0, "setsockopt SO_REUSEADDR");
	len = loopback(family, 0, &a);
	must(do_bind(s->listener, &a, len) == 0, "bind to the loopback address");
	must(do_listen(s->listener, 5) == 0, "listen");
	port = names(s->listener, 0);

	/* two connections wait on the IPv4 listener, one on the IPv6 one */
	len = loopback(family, port, &a);
	s->client = do_socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
	must(do_connect(s->client, &a, len) == 0 || errno == EINPROGRESS, "non-blocking connect");
	s->client2 = -1;
	if (v4) {
		s->client2 = do_socket(family, SOCK_STREAM, 0);
		must(do_connect(s->client2, &a, len) == 0, "connect");
		/* the listener's accept queue as the kernel shows it */
		snapshot("/proc/net/tcp", "tcp-pending");
	}
	s->server = (int)do_accept4(s->listener, 1, SOCK_CLOEXEC | SOCK_NONBLOCK, 1);
	must(s->server >= 0, "accept4");
	s->server2 = -1;
	if (v4) {
		s->server2 = (int)do_accept4(s->listener, 0, 0, 0);
		must(s->server2 >= 0, "accept");
	}
	/* the non-blocking connect is done by now: ask it, then its names */
	must(do_getsockopt(s->client, SOL_SOCKET, SO_ERROR, 4) == 0, "getsockopt SO_ERROR");
	names(s->client, 1);
	names(s->server, 1);

	/* "hi" from the client to the server; recvfrom of 70000 bytes */
	must(do_sendto(s->client, "hi", 2, 0, NULL, 0) == 2, "sendto");
	usleep(20000);
	must(do_recvfrom(s->server, big, sizeof(big), 0, v4) == 2, "recvfrom");

	/* options: set and read back, each encoding of the value */
	must(do_setsockopt(s->client, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) == 0, "setsockopt SO_RCVTIMEO");
	must(do_getsockopt(s->client, SOL_SOCKET, SO_RCVTIMEO, sizeof(tv)) == 0, "getsockopt SO_RCVTIMEO");
	must(do_getsockopt(s->client, SOL_SOCKET, SO_TYPE, 4) == 0, "getsockopt SO_TYPE");
	must(do_setsockopt(s->client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one)) == 0, "setsockopt TCP_NODELAY");
	must(do_getsockopt(s->client, IPPROTO_TCP, TCP_NODELAY, 4) == 0, "getsockopt TCP_NODELAY");
	if (v4) {
		must(do_getsockopt(s->client, SOL_SOCKET, SO_COOKIE, 8) == 0, "getsockopt SO_COOKIE");
		must(do_getsockopt(s->client, SOL_SOCKET, 1000, 4) < 0, "getsockopt of an unknown option");
	}

	must(do_shutdown(s->client, SHUT_WR) == 0, "shutdown SHUT_WR");
	if (v4) {
		must(do_shutdown(s->client, 7) < 0 && errno == EINVAL, "shutdown with how 7");
		/* a closed port: refused; the address still recorded */
		int refused = do_socket(family, SOCK_STREAM, 0);

		len = loopback(family, 1, &a);
		must(do_connect(refused, &a, len) < 0 && errno == ECONNREFUSED, "connect to a closed port");
		must(do_bind(refused, &a, 0) < 0 && errno == EINVAL, "bind of length 0");
		close(refused);
		must(do_socket(300, SOCK_STREAM, 0) < 0, "socket of family 300");
	}
}

/* --- UDP on 127.0.0.1 --------------------------------------------------------------- */

static int udp_rx, udp_tx;

static void udp_calls(void)
{
	struct sockaddr_storage rx_addr, from[3];
	struct mmsghdr out[3], in[3];
	struct iovec ov[3], iv[3];
	char bufs[3][32], t[2400], buf[64];
	socklen_t rx_len;
	size_t w;
	void *gone;
	int r;
	static const char *const payload[3] = {"one", "two-2", "three-33"};

	udp_rx = do_socket(AF_INET, SOCK_DGRAM, 0);
	rx_len = loopback(AF_INET, 0, &rx_addr);
	must(do_bind(udp_rx, &rx_addr, rx_len) == 0, "bind of a UDP socket");
	rx_len = loopback(AF_INET, names(udp_rx, 0), &rx_addr);
	udp_tx = do_socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);

	/* unconnected: the destination and the source are the callers' */
	must(do_sendto(udp_tx, "hi", 2, 0, &rx_addr, rx_len) == 2, "sendto with an address");
	must(do_sendto(udp_tx, "truncated-datagram", 18, 0, &rx_addr, rx_len) == 18, "sendto of 18 bytes");
	names(udp_tx, 0);
	must(do_recvfrom(udp_rx, buf, sizeof(buf), 0, 1) == 2, "recvfrom with an address");
	/* a datagram longer than the buffer: with MSG_TRUNC recvfrom returns
	 * its whole length, 18, and writes 4 bytes over what buf held */
	memset(buf, '#', sizeof(buf));
	must(do_recvfrom(udp_rx, buf, 4, MSG_TRUNC, 1) == 18, "recvfrom of 4 bytes with MSG_TRUNC");

	/* three messages, the last without a destination (the socket is connected by then) */
	must(do_connect(udp_tx, &rx_addr, rx_len) == 0, "connect of a UDP socket");
	names(udp_tx, 1);
	memset(out, 0, sizeof(out));
	for (int i = 0; i < 3; i++) {
		ov[i] = (struct iovec){(void *)payload[i], strlen(payload[i])};
		out[i].msg_hdr.msg_iov = &ov[i];
		out[i].msg_hdr.msg_iovlen = 1;
		if (i < 2) {
			out[i].msg_hdr.msg_name = &rx_addr;
			out[i].msg_hdr.msg_namelen = rx_len;
		}
	}
	r = (int)syscall(SYS_sendmmsg, udp_tx, out, 3, 0);
	w = (size_t)snprintf(t, sizeof(t), "%d, [", udp_tx);
	for (int i = 0; i < 3; i++) {
		char m[900];

		w += (size_t)snprintf(t + w, sizeof(t) - w, "%s{msg_hdr=%s, msg_len=%u}", i ? ", " : "",
				      msg_text(&out[i].msg_hdr, ov[i].iov_len, i < 2 ? "16" : "0", m, sizeof(m)), out[i].msg_len);
	}
	rec(r, "sendmmsg", "%s], 3, 0", t);
	must(r == 3, "sendmmsg of three messages");
	must(rec(syscall(SYS_sendmmsg, -1, out, 3, 0), "sendmmsg", "-1, %p, 3, 0", (void *)out) < 0 && errno == EBADF,
	     "sendmmsg on a bad descriptor");

	usleep(20000);
	memset(in, 0, sizeof(in));
	memset(bufs, 0, sizeof(bufs));
	for (int i = 0; i < 3; i++) {
		iv[i] = (struct iovec){bufs[i], sizeof(bufs[i])};
		in[i].msg_hdr.msg_iov = &iv[i];
		in[i].msg_hdr.msg_iovlen = 1;
		in[i].msg_hdr.msg_name = &from[i];
		in[i].msg_hdr.msg_namelen = sizeof(from[i]);
	}
	r = (int)syscall(SYS_recvmmsg, udp_rx, in, 3, MSG_DONTWAIT, NULL);
	w = (size_t)snprintf(t, sizeof(t), "%d, [", udp_rx);
	for (int i = 0; i < 3 && i < r; i++) {
		char m[900], namelen[40];

		snprintf(namelen, sizeof(namelen), "%zu => %u", sizeof(from[i]), in[i].msg_hdr.msg_namelen);
		w += (size_t)snprintf(t + w, sizeof(t) - w, "%s{msg_hdr=%s, msg_len=%u}", i ? ", " : "",
				      msg_text(&in[i].msg_hdr, in[i].msg_len, namelen, m, sizeof(m)), in[i].msg_len);
	}
	rec(r, "recvmmsg", "%s], 3, %#x, NULL", t, MSG_DONTWAIT);
	must(r == 3, "recvmmsg of three messages");
	for (int i = 0; i < 3 && i < r; i++)
		must(in[i].msg_len == strlen(payload[i]) && !memcmp(bufs[i], payload[i], in[i].msg_len),
		     "recvmmsg's messages");

	/* a vector that is not there: EFAULT */
	gone = mmap(NULL, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	munmap(gone, 4096);
	must(rec(syscall(SYS_recvmmsg, udp_rx, gone, 3, MSG_DONTWAIT, NULL), "recvmmsg", "%d, %p, 3, %#x, NULL",
		 udp_rx, gone, MSG_DONTWAIT) < 0,
	     "recvmmsg of an unreadable vector");
}

/* --- UDP on ::1: the message calls with names --------------------------------------- */

static int udp6_rx, udp6_tx;

static void udp6_calls(void)
{
	struct sockaddr_storage rx_addr, from;
	struct iovec v = {"hi", 2};
	struct msghdr m;
	char buf[64], t[1200];
	socklen_t rx_len;
	long r;

	udp6_rx = do_socket(AF_INET6, SOCK_DGRAM, 0);
	rx_len = loopback(AF_INET6, 0, &rx_addr);
	must(do_bind(udp6_rx, &rx_addr, rx_len) == 0, "bind of a UDP socket on ::1");
	rx_len = loopback(AF_INET6, names(udp6_rx, 0), &rx_addr);
	udp6_tx = do_socket(AF_INET6, SOCK_DGRAM, 0);

	/* "hi" to the receiver's name, received with the sender's */
	memset(&m, 0, sizeof(m));
	m.msg_name = &rx_addr;
	m.msg_namelen = rx_len;
	m.msg_iov = &v;
	m.msg_iovlen = 1;
	r = syscall(SYS_sendmsg, udp6_tx, &m, 0);
	rec(r, "sendmsg", "%d, %s, 0", udp6_tx, msg_text(&m, 2, "28", t, sizeof(t)));
	must(r == 2, "sendmsg with a name");
	names(udp6_tx, 0);

	memset(&m, 0, sizeof(m));
	memset(&from, 0, sizeof(from));
	memset(buf, 0, sizeof(buf));
	v = (struct iovec){buf, sizeof(buf)};
	m.msg_name = &from;
	m.msg_namelen = sizeof(from);
	m.msg_iov = &v;
	m.msg_iovlen = 1;
	r = syscall(SYS_recvmsg, udp6_rx, &m, 0);
	{
		char namelen[40];

		snprintf(namelen, sizeof(namelen), "%zu => %u", sizeof(from), m.msg_namelen);
		rec(r, "recvmsg", "%d, %s, 0", udp6_rx, msg_text(&m, r > 0 ? (size_t)r : 0, namelen, t, sizeof(t)));
	}
	must(r == 2 && !memcmp(buf, "hi", 2), "recvmsg with a name");
}

int main(int argc, char **argv)
{
	if (argc != 2)
		return 2;
	me = getpid();
	setvbuf(stdout, NULL, _IOLBF, 0);
	snprintf(dir, sizeof(dir), "%s", argv[1]);

	unix_calls();
	tcp_calls(AF_INET, &tcp4);
	tcp_calls(AF_INET6, &tcp6);
	udp_calls();
	udp6_calls();

	/* every socket open: the kernel's tables */
	snapshot("/proc/net/tcp", "tcp");
	snapshot("/proc/net/tcp6", "tcp6");
	snapshot("/proc/net/udp", "udp");
	snapshot("/proc/net/udp6", "udp6");
	snapshot("/proc/net/unix", "unix");
	return failures ? 1 : 0;
}
