/*
 * The socket calls, from a program of our own (vm/tests/helpers/net-calls.c,
 * at /add/net-calls: Unix, IPv4 and IPv6 sockets on the loopback interface)
 * and from busybox (nc over 127.0.0.1 and ::1, httpd with wget, nslookup,
 * syslogd with logger over /dev/log), run under Debian's strace while a
 * consumer records their exit events on every CPU.
 *
 * Witnesses:
 *   strace's record of each run and the program's own: every call is an
 *   event of its tid with the same result and arguments (witness_net.h):
 *   addresses packed from the ones strace printed, the side of each tuple
 *   the call names, payloads ("hi" among them), sizes, flags, socket
 *   options and their values, shutdown's how; one event per message of a
 *   sendmmsg or recvmmsg with that message's byte count, one for a failed
 *   one; one to one and in time order;
 *   the sockets' names: each IPv4 or IPv6 tuple has the caller's end that
 *   getsockname gave and the other end getpeername gave;
 *   the kernel's tables, read while the sockets were open: a socket of
 *   /proc/net/tcp, tcp6, udp or udp6 with the tuple's two ends; the kernel
 *   addresses of a Unix tuple and of socketpair's sockets those
 *   /proc/net/unix lists for the sockets' inodes (kptr_restrict 1: not
 *   hashed), with the path of the socket the tuple takes it from;
 *   the accept queues: each accept's queuemax is the backlog listen gave,
 *   queuelen what /proc/net/tcp showed waiting less the one accepted.
 */
#include "witness_net.h"
#include "witness_run.h"

#define DIR64 "/tmp/64"
#define W DIR64 "/w"
#define TRACE DIR64 "/trace"
#define RECORD DIR64 "/record"
#define FACTS DIR64 "/facts"
#define TRACE_SH DIR64 "/trace-sh"
#define PROG "/add/net-calls"
#define KPTR "/proc/sys/kernel/kptr_restrict"

static const char *const calls[] = {"socket",     "socketpair", "bind",     "listen",   "accept",
				    "connect",    "getsockname", "getpeername", "sendto", "recvfrom",
				    "setsockopt", "getsockopt", "shutdown", "sendmsg",  "recvmsg",
				    "accept4",    "recvmmsg",   "sendmmsg", NULL};

/*
 * busybox: nc over 127.0.0.1 (to a listener on [::], which sees an IPv4
 * peer as ::ffff:127.0.0.1) and over ::1, each connection held open while
 * the kernel's tables are copied, once "hi" has arrived (each nc's input
 * stays open meanwhile, for nc ends the connection at its input's end);
 * httpd with wget (httpd ends in accept, interrupted by SIGTERM); nslookup
 * to 127.0.0.1 where nobody listens; syslogd with logger on /dev/log, the
 * table of Unix sockets copied while syslogd runs. Each client starts once
 * its server listens (`upto`: a condition, for at most 10 s).
 */
#define SCRIPT                                                                                           \
	"upto() { i=0; until eval \"$1\" || [ $i -ge 100 ]; do sleep 0.1; i=$((i + 1)); done; }; "          \
	"listens() { upto \"grep -q ':$1 0*:0000 0A' /proc/net/tcp6\"; }; "                                 \
	"cd " W " && mkdir -p www && echo hello > www/index.html && "                                      \
	"{ sleep 6 | nc -l -p 7000 > nc4.out & listens 1B58; { echo hi; sleep 5; } | nc 127.0.0.1 7000 & "  \
	"upto 'grep -q hi nc4.out'; cat /proc/net/tcp > tcp; cat /proc/net/tcp6 > tcp6; wait; } && "         \
	"{ sleep 6 | nc -l -p 7001 > nc6.out & listens 1B59; { echo hi; sleep 5; } | nc ::1 7001 & "        \
	"upto 'grep -q hi nc6.out'; cat /proc/net/tcp6 >> tcp6; wait; } && "                                \
	"{ httpd -f -p 8080 -h www & h=$!; listens 1F90; wget -q -O wget.out http://127.0.0.1:8080/index.html; " \
	"kill $h; wait $h; true; } && "                                                                   \
	"{ nslookup x 127.0.0.1 > /dev/null 2>&1; true; } && "                                            \
	"{ syslogd -n -O messages & s=$!; upto '[ -S /dev/log ]'; logger ovx64-log; sleep 0.3; "            \
	"cat /proc/net/unix > unix; kill $s; wait $s; true; }"

/* busybox moves its payloads with read and write; only logger sends one
 * (sendto) and none receives with recvfrom. */
static const char *const sh_calls[] = {"socket",     "bind",     "listen", "accept", "connect", "sendto",
				       "setsockopt", "shutdown", "read",   "write",  NULL};

/* --- the program's facts ------------------------------------------------------ */

static struct {
	long long fd;
	unsigned long long ino;
} inos[64];
static int ninos;

static void fact(const char *line)
{
	long long fd;
	unsigned long long ino;

	if (sscanf(line, "fact ino fd=%lld ino=%llu", &fd, &ino) == 2 && ninos < 64) {
		inos[ninos].fd = fd;
		inos[ninos++].ino = ino;
	}
}

/* The inode of the program's socket at `fd` (the last one there). */
static unsigned long long ino_of(long long fd)
{
	for (int i = ninos - 1; i >= 0; i--)
		if (inos[i].fd == fd)
			return inos[i].ino;
	return 0;
}

/* The program copies the tables with all its sockets open. */
static int all_open(const struct st_call *c, const uint8_t *tuple, unsigned len)
{
	(void)c, (void)tuple, (void)len;
	return 1;
}

/* busybox: nc's connections were open while the tables were copied, and
 * syslogd's socket (logger's peer), not logger's own. */
static int nc_open(const struct st_call *c, const uint8_t *tuple, unsigned len)
{
	/* the two ports of an IPv4 and of an IPv6 tuple */
	const unsigned at[2][2] = {{5, 11}, {17, 35}};
	const int v6 = tuple[0] == 10;

	(void)c;
	if (!(tuple[0] == 2 && len == 13) && !(v6 && len == 37))
		return 0;
	for (int k = 0; k < 2; k++) {
		uint16_t port;

		memcpy(&port, tuple + at[v6][k], 2);
		if (port == 7000 || port == 7001)
			return 1;
	}
	return 0;
}

/* --- the checks ------------------------------------------------------------------ */

static int read_tables(struct wn_tables *t, const char *dir)
{
	char path[256];
	int n = 0;
	static const struct {
		const char *name;
		int v6;
	} inet[] = {{"tcp", 0}, {"tcp6", 1}, {"udp", 0}, {"udp6", 1}};

	memset(t, 0, sizeof(*t));
	for (size_t i = 0; i < sizeof(inet) / sizeof(inet[0]); i++) {
		snprintf(path, sizeof(path), "%s/%s", dir, inet[i].name);
		n += wn_read_inet(path, inet[i].v6, t) > 0;
	}
	snprintf(path, sizeof(path), "%s/unix", dir);
	n += wn_read_unix(path, t) > 0;
	return n;
}

static void report_tuples(const struct wt_result *r, const struct st_trace *t, const struct wn_tables *tab,
			  int (*open_then)(const struct st_call *, const uint8_t *, unsigned),
			  unsigned long long (*inode_of)(long long), const char *what, int want_ip, int want_unix)
{
	struct wn_tuple_tally k;

	wn_check_tuples(r, t, tab, open_then, inode_of, &k);
	check(k.bad == 0 && k.ip >= want_ip && k.unix_ >= want_unix,
	      "%s: %d IPv4 and IPv6 tuples (%d of them against getsockname and getpeername, %d against /proc/net), "
	      "%d Unix tuples (%d against /proc/net/unix)%s%s",
	      what, k.ip, k.ip_named, k.ip_rows, k.unix_, k.unix_rows, k.bad ? "; differences: " : "", k.first_bad);
}

/* The backlog of the last listen on `fd` by `pid` before `c`; -1 for none. */
static long long backlog_of(const struct st_trace *t, const struct st_call *c, long long fd)
{
	for (const struct st_call *p = c - 1; p >= t->c; p--)
		if (p->pid == c->pid && !strcmp(p->name, "listen") && !p->err && (long long)(int32_t)st_u(p, 0) == fd)
			return (long long)st_u(p, 1);
	return -1;
}

/* Each successful accept: queuemax the listener's backlog, queuepct from
 * the two; queuelen `first_waiting` - 1 for the first accept on the port
 * `port` (what /proc/net/tcp showed waiting), else 0 (one connection at a
 * time). */
static void check_queues(const struct wt_result *r, const struct st_trace *t, const char *what, unsigned port,
			 unsigned long first_waiting)
{
	int n = 0, bad = 0, first_line = 0;
	char first[300] = "";

	/* the first accept on `port` (the pairs are in the rules' order) */
	for (int i = 0; port && i < r->npairs; i++) {
		const struct vt_event *e = r->pairs[i].ev;
		uint16_t p;

		if ((e->h.type != PPME_ACCEPT_3_X && e->h.type != PPME_ACCEPT4_X) || e->len[1] != 13)
			continue;
		memcpy(&p, e->param[1] + 11, 2);
		if (p == port && (!first_line || r->pairs[i].call->line < first_line))
			first_line = r->pairs[i].call->line;
	}
	for (int i = 0; i < r->npairs; i++) {
		const struct st_call *c = r->pairs[i].call;
		const struct vt_event *e = r->pairs[i].ev;
		long long backlog;
		uint64_t len, max, pct, want_len = c->line == first_line ? first_waiting - 1 : 0;

		if ((strcmp(c->name, "accept") && strcmp(c->name, "accept4")) || c->err)
			continue;
		n++;
		backlog = backlog_of(t, c, (long long)(int32_t)st_u(c, 0));
		len = vt_u(e, 3);
		max = vt_u(e, 4);
		pct = vt_u(e, 2);
		if (max != (uint64_t)backlog || len != want_len || pct != (max ? len * 100 / max : 0)) {
			if (!bad++)
				snprintf(first, sizeof(first),
					 "strace line %d: %s = %lld: queuepct %llu queuelen %llu queuemax %llu; listen's backlog "
					 "%lld, %llu waiting",
					 c->line, c->name, c->ret, (unsigned long long)pct, (unsigned long long)len,
					 (unsigned long long)max, backlog, (unsigned long long)want_len);
		}
	}
	check(n > 0 && bad == 0 && (!port || first_line),
	      "%s: %d accepts: queuemax is listen's backlog, queuelen those left waiting, queuepct of them%s%s", what, n,
	      bad ? "; first difference: " : "", first);
}

/* socketpair's source and peer: the kernel addresses /proc/net/unix lists
 * for the two sockets' inodes. */
static void check_socketpair(const struct wt_result *r, const struct wn_tables *tab)
{
	int n = 0;

	for (int i = 0; i < r->npairs; i++) {
		const struct st_call *c = r->pairs[i].call;
		const struct vt_event *e = r->pairs[i].ev;
		const struct wn_unix_row *a, *b;

		if (strcmp(c->name, "socketpair") || c->err)
			continue;
		n++;
		a = wn_unix_row(tab, vt_u(e, 3));
		b = wn_unix_row(tab, vt_u(e, 4));
		check(a && b && a->inode == ino_of(vt_s(e, 1)) && b->inode == ino_of(vt_s(e, 2)),
		      "socketpair [%lld, %lld]: source 0x%llx and peer 0x%llx are the sockets of inodes %llu and %llu "
		      "(/proc/net/unix: %llu and %llu)",
		      (long long)vt_s(e, 1), (long long)vt_s(e, 2), (unsigned long long)vt_u(e, 3),
		      (unsigned long long)vt_u(e, 4), ino_of(vt_s(e, 1)), ino_of(vt_s(e, 2)), a ? a->inode : 0,
		      b ? b->inode : 0);
	}
	check(n == 1, "one successful socketpair (%d)", n);
}

/* sendmmsg and recvmmsg: the messages each call reported, in order. */
static void check_mmsg(const struct wt_result *r, const struct st_trace *t)
{
	for (int k = 0; k < 2; k++) {
		const char *name = k ? "recvmmsg" : "sendmmsg";
		int calls_ok = 0, failed = 0, messages = 0, in_order = 1;

		for (int i = 0; i < t->n; i++)
			if (!strcmp(t->c[i].name, name)) {
				calls_ok += !t->c[i].err;
				failed += t->c[i].err != 0;
			}
		for (int i = 0; i < r->npairs; i++) {
			if (strcmp(r->pairs[i].call->name, name) || r->pairs[i].call->err)
				continue;
			in_order &= r->pairs[i].index == messages;
			messages++;
		}
		check(calls_ok == 1 && failed == 1 && messages == 3 && in_order,
		      "%s: %d messages of %d call(s) are three events, in the messages' order, and %d failed call(s) one "
		      "event each",
		      name, messages, calls_ok, failed);
	}
}

/* busybox's payloads: nc's "hi\n" written and read on both connections,
 * wget's request and httpd's answer. */
static void check_payloads(const struct wt_result *r)
{
	int hi_w = 0, hi_r = 0, get = 0, bad = 0;
	char why[400], first[400] = "";

	for (int i = 0; i < r->npairs; i++) {
		const struct st_call *c = r->pairs[i].call;
		const struct vt_event *e = r->pairs[i].ev;
		const char *d = wi_payload_differs(c, e, why, sizeof(why));

		if (d && !bad++)
			snprintf(first, sizeof(first), "%s", d);
		if (strcmp(c->name, "read") && strcmp(c->name, "write"))
			continue;
		if (e->len[1] == 3 && !memcmp(e->param[1], "hi\n", 3)) {
			hi_w += !strcmp(c->name, "write") && st_u(c, 0) == 3;
			hi_r += !strcmp(c->name, "read") && st_u(c, 0) == 4;
		}
		get += e->len[1] >= 4 && !memcmp(e->param[1], "GET ", 4);
	}
	check(bad == 0 && hi_w >= 2 && hi_r >= 2 && get >= 2,
	      "busybox: payloads are strace's bytes; nc wrote \"hi\\n\" to its socket %d times and read it %d times, "
	      "\"GET \" %d times%s%s",
	      hi_w, hi_r, get, bad ? "; first difference: " : "", first);
}

/* The first IPv4 listener of the program's table of waiting connections:
 * its port and how many waited. */
static void waiting(unsigned *port, unsigned long *n)
{
	struct wn_tables t;

	memset(&t, 0, sizeof(t));
	*port = 0;
	*n = 0;
	wn_read_inet(W "/tcp-pending", 0, &t);
	for (int i = 0; i < t.ninet; i++)
		if (t.inet[i].state == 0x0a) {
			*port = t.inet[i].local.port;
			*n = t.inet[i].rx_queue;
			return;
		}
}

static void program_run(void)
{
	char *argv[] = {PROG, W, NULL};
	const struct wr_plan plan = {
		.what = "the socket calls",
		.rules = &wn_net_calls,
		.calls = calls,
		.argv = argv,
		.trace = TRACE,
		.record = RECORD,
		.facts = FACTS,
		.fact = fact,
		.min_calls = 60,
		.same_count = 1,
	};
	struct wr_result r;
	struct wn_tables tab;
	unsigned port;
	unsigned long pending;

	if (wr_run(&plan, &r) != 0)
		return;
	check(read_tables(&tab, W) == 5 && tab.ninet > 0 && tab.nunix > 0,
	      "the program's copies of /proc/net/tcp, tcp6, udp, udp6, unix: %d and %d sockets", tab.ninet, tab.nunix);
	report_tuples(&r.by_strace, &r.straced, &tab, all_open, ino_of, "program", 20, 6);
	check_socketpair(&r.by_strace, &tab);
	waiting(&port, &pending);
	check(port && pending == 2, "/proc/net/tcp: %lu connections waited on the IPv4 listener's port %u", pending, port);
	check_queues(&r.by_strace, &r.straced, "program", port, pending);
	check_mmsg(&r.by_strace, &r.straced);
	wr_free(&r);
}

static void busybox_run(void)
{
	char *argv[] = {"/bin/sh", "-c", SCRIPT, NULL};
	const struct wr_plan plan = {
		.what = "busybox's socket calls, read and write (nc, httpd and wget, nslookup, syslogd and logger)",
		.rules = &wn_net_calls,
		.calls = sh_calls,
		.argv = argv,
		.trace = TRACE_SH,
		.label = "busybox",
	};
	struct wr_result r;
	struct wn_tables tab;
	char text[64];

	if (wr_run(&plan, &r) != 0)
		return;
	read_text(W "/nc4.out", text, sizeof(text));
	check(!strcmp(text, "hi"), "nc over 127.0.0.1 carried \"%s\"", text);
	read_text(W "/nc6.out", text, sizeof(text));
	check(!strcmp(text, "hi"), "nc over ::1 carried \"%s\"", text);
	check(read_tables(&tab, W) == 3 && tab.ninet > 0 && tab.nunix > 0,
	      "the script's copies of /proc/net/tcp, tcp6 and unix: %d and %d sockets", tab.ninet, tab.nunix);
	report_tuples(&r.by_strace, &r.straced, &tab, nc_open, NULL, "busybox", 7, 2);
	check_queues(&r.by_strace, &r.straced, "busybox", 0, 0);
	check_payloads(&r.by_strace);
	wr_free(&r);
}

int main(void)
{
	char kptr[16] = "";

	setvbuf(stdout, NULL, _IOLBF, 0);
	run_sh("rm -rf " DIR64 " && mkdir -p " W " && ifconfig lo up", NULL);
	if (!wr_program_there(PROG))
		return 1;
	/* /proc/net/unix with the sockets' kernel addresses, not hashed ones */
	read_text(KPTR, kptr, sizeof(kptr));
	check(write_text(KPTR, "1") == 0, "kptr_restrict 1 (was %s)", kptr);

	program_run();
	run_sh("rm -rf " W " && mkdir -p " W, NULL);
	busybox_run();

	if (kptr[0])
		write_text(KPTR, kptr);
	run_sh("rm -rf " DIR64, NULL);
	return vt_exit_code();
}
