/*
 * The snap length of payloads as the consumer's settings give it: the
 * data parameter of a write or sendto exit event holds
 * min(bytes written, the policy's length) of the bytes written, for
 *   - dynamic snap length off: the snap length (80) whatever port or content;
 *   - on, TCP on port 8080: an HTTP request (GET, HEAD) or a response
 *     starting "HTTP/" keeps 2000, "HTTP " and plain bytes keep 80;
 *   - on, a full-capture port range holding the peer's port (the client's
 *     write) or the socket's own port (the server's write): 16000; a range
 *     of start 0 and end 0 never applies; start 0 and end 100 makes every
 *     Unix socket payload 16000 (its ports count as 0);
 *   - on, an unconnected UDP sendto to port 53: 512 (the port is read from
 *     the caller's address); to the statsd port set by SET_STATSD_PORT: 2000;
 *   - on, snap length 30000 and an HTTP request: 30000 (the levels are
 *     floors).
 * Each case sets the consumer's snap length, dynamic snap length, port
 * range and statsd port through the control commands, then writes once.
 */
#include "vmtest.h"

#include <netinet/in.h>
#include <sys/socket.h>

#define HTTP_PORT 8080
#define STATSD_PORT 9125
#define RANGE(start, end) ((unsigned long)(start) | (unsigned long)(end) << 16)
#define BIG 40000

static struct vt_consumer cons;
static int tcp_client, tcp_server, udp, unix_pair[2];
static uint8_t payload[BIG];

enum channel { TCP_CLIENT, TCP_SERVER, UDP_TO_53, UDP_TO_STATSD, UNIX };

struct snap_case {
	const char *what;
	unsigned snaplen;
	int dynamic;
	unsigned long range; /* SET_FULLCAPTURE_PORT_RANGE's argument */
	enum channel channel;
	const char *start;   /* the payload's first bytes; the rest is 'z' */
	size_t size;         /* bytes written */
	size_t want;         /* the policy's length */
};

static const struct snap_case cases[] = {
	{"dynamic off, GET on port 8080", 80, 0, 0, TCP_CLIENT, "GET / HTTP/1.1\r\n", 3000, 80},
	{"dynamic off, port range holding 8080", 80, 0, RANGE(8000, 8100), TCP_CLIENT, "zz", 20000, 80},
	{"dynamic off, UDP to port 53", 80, 0, 0, UDP_TO_53, "zz", 3000, 80},
	{"GET on port 8080", 80, 1, 0, TCP_CLIENT, "GET / HTTP/1.1\r\n", 3000, 2000},
	{"HEAD on port 8080", 80, 1, 0, TCP_CLIENT, "HEAD / HTTP/1.1\r\n", 3000, 2000},
	{"response HTTP/ from port 8080", 80, 1, 0, TCP_SERVER, "HTTP/1.1 200 OK\r\n", 3000, 2000},
	{"response HTTP and a space", 80, 1, 0, TCP_SERVER, "HTTP 1.1 200 OK\r\n", 3000, 80},
	{"plain bytes on port 8080", 80, 1, 0, TCP_CLIENT, "zz", 3000, 80},
	{"range 8000-8100, the peer's port", 80, 1, RANGE(8000, 8100), TCP_CLIENT, "zz", 20000, 16000},
	{"range 8080-8080, the server's own port", 80, 1, RANGE(8080, 8080), TCP_SERVER, "zz", 20000, 16000},
	{"range 8081-9000 misses 8080", 80, 1, RANGE(8081, 9000), TCP_CLIENT, "zz", 20000, 80},
	{"range 0-0 never applies, Unix", 80, 1, RANGE(0, 0), UNIX, "zz", 3000, 80},
	{"range 0-100, Unix (ports 0)", 80, 1, RANGE(0, 100), UNIX, "zz", 20000, 16000},
	{"unconnected UDP sendto port 53", 80, 1, 0, UDP_TO_53, "zz", 3000, 512},
	{"unconnected UDP sendto the statsd port", 80, 1, 0, UDP_TO_STATSD, "zz", 3000, 2000},
	{"snap length 30000, GET: the level is a floor", 30000, 1, 0, TCP_CLIENT, "GET / HTTP/1.1\r\n", BIG, 30000},
	{"snap length 30000, range: the level is a floor", 30000, 1, RANGE(8000, 8100), TCP_CLIENT, "zz", BIG, 30000},
};

static int tcp_pair(void)
{
	struct sockaddr_in sa = {.sin_family = AF_INET, .sin_port = htons(HTTP_PORT),
				 .sin_addr.s_addr = htonl(INADDR_LOOPBACK)};
	int one = 1, listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);

	setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
	if (bind(listener, (struct sockaddr *)&sa, sizeof(sa)) != 0 || listen(listener, 1) != 0)
		return 0;
	tcp_client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	if (connect(tcp_client, (struct sockaddr *)&sa, sizeof(sa)) != 0)
		return 0;
	tcp_server = accept4(listener, NULL, NULL, SOCK_CLOEXEC);
	close(listener);
	return tcp_server >= 0;
}

/* Empties the receiving side (reads are not recorded). */
static void drain(int fd, size_t n)
{
	static uint8_t sink[BIG];

	while (n > 0) {
		ssize_t r = read(fd, sink, n < sizeof(sink) ? n : sizeof(sink));

		if (r <= 0)
			break;
		n -= (size_t)r;
	}
}

static ssize_t send_on(enum channel ch, size_t n)
{
	struct sockaddr_in to = {.sin_family = AF_INET, .sin_addr.s_addr = htonl(INADDR_LOOPBACK)};
	ssize_t r;

	switch (ch) {
	case TCP_CLIENT:
		r = write(tcp_client, payload, n);
		drain(tcp_server, r > 0 ? (size_t)r : 0);
		return r;
	case TCP_SERVER:
		r = write(tcp_server, payload, n);
		drain(tcp_client, r > 0 ? (size_t)r : 0);
		return r;
	case UNIX:
		r = write(unix_pair[0], payload, n);
		drain(unix_pair[1], r > 0 ? (size_t)r : 0);
		return r;
	case UDP_TO_53:
	case UDP_TO_STATSD:
		to.sin_port = htons(ch == UDP_TO_53 ? 53 : STATSD_PORT);
		return sendto(udp, payload, n, 0, (struct sockaddr *)&to, sizeof(to));
	}
	return -1;
}

static void run_case(const struct snap_case *c, pid_t self)
{
	struct vt_events es = {0};
	const unsigned type = c->channel == UDP_TO_53 || c->channel == UDP_TO_STATSD ? PPME_SENDTO_X : PPME_WRITE_X;
	const struct vt_event *ev = NULL;
	size_t want;
	ssize_t r;
	int n = 0, settings;

	settings = vt_cmd(&cons, PPM_IOCTL_SET_SNAPLEN, c->snaplen) == 0 &&
		   vt_cmd(&cons, c->dynamic ? PPM_IOCTL_ENABLE_DYNAMIC_SNAPLEN : PPM_IOCTL_DISABLE_DYNAMIC_SNAPLEN, 0) == 0 &&
		   vt_cmd(&cons, PPM_IOCTL_SET_FULLCAPTURE_PORT_RANGE, c->range) == 0;
	memset(payload, 'z', c->size);
	memcpy(payload, c->start, strlen(c->start));
	vt_read_all(&cons, NULL);
	r = send_on(c->channel, c->size);
	vt_read_all(&cons, &es);
	for (int i = 0; i < es.n; i++)
		if ((pid_t)es.ev[i].h.tid == self && es.ev[i].h.type == type && n++ == 0)
			ev = &es.ev[i];
	want = r > 0 && (size_t)r < c->want ? (size_t)r : c->want;
	check(settings && r == (ssize_t)c->size && n == 1 && ev && vt_s(ev, 0) == r && ev->len[1] == want &&
		      !memcmp(ev->param[1], payload, want),
	      "%s: %zd of %zu bytes written, %d %s event(s) with %u bytes of data (want %zu, the first bytes written)",
	      c->what, r, c->size, n, type == PPME_SENDTO_X ? "sendto" : "write", ev ? ev->len[1] : 0, want);
	vt_events_free(&es);
}

int main(void)
{
	const pid_t self = gettid_();

	setvbuf(stdout, NULL, _IOLBF, 0);
	run_sh("ifconfig lo up", NULL);
	if (!check(tcp_pair(), "a TCP connection to 127.0.0.1:%d", HTTP_PORT) ||
	    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, unix_pair) != 0 ||
	    (udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) < 0)
		return 1;
	if (vt_open(&cons, 0, 1) != 0)
		return 1;
	check(vt_cmd(&cons, PPM_IOCTL_ENABLE_SYSCALL, SYS_write) == 0 && vt_cmd(&cons, PPM_IOCTL_ENABLE_SYSCALL, SYS_sendto) == 0 &&
		      vt_cmd(&cons, PPM_IOCTL_ENABLE_TP, SYS_EXIT) == 0 &&
		      vt_cmd(&cons, PPM_IOCTL_SET_STATSD_PORT, STATSD_PORT) == 0,
	      "write and sendto at sys_exit, statsd port %d", STATSD_PORT);
	/* stdout is a write too: nothing is printed between a case's write and
	 * its reading. */
	for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++)
		run_case(&cases[i], self);
	vt_stop(&cons);
	vt_close(&cons);
	return vt_exit_code();
}
