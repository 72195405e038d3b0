/*
 * The enter events, and drop-failed mode. One consumer records openat,
 * openat2, connect and read at sys_enter and sys_exit while this thread,
 * pinned to CPU 0, makes each call of a table; after each call the events of
 * this thread in CPU 0's ring must be exactly those the call makes:
 *   - its enter event, with the arguments the program passed: the dirfd
 *     (AT_FDCWD as -100), the path as given, the open flags and the open_how
 *     resolve bits in the schema's values, the mode only where the flags
 *     create a file, the connect address packed as the family, address and
 *     port (IPv4) or the path (Unix);
 *   - then its exit event with the call's result;
 *   - an openat2 whose open_how cannot be read gives no enter event and
 *     counts one drops_page_fault (the event would say nothing of the open).
 * Then the same calls with PPM_IOCTL_ENABLE_DROP_FAILED: a failed call keeps
 * its enter event and loses its exit event, a successful one keeps both, a
 * failed read (which has no enter event) gives nothing and moves no counter;
 * after PPM_IOCTL_DISABLE_DROP_FAILED the failed calls' exits are back.
 */
#include "vmtest.h"
#include "witness.h"

#include <linux/openat2.h>
#include <netinet/in.h>
#include <stddef.h>
#include <sys/socket.h>
#include <sys/un.h>

#define DIR66 "/tmp/66"

static struct vt_consumer cons;
static pid_t self;
static int dirfd66; /* DIR66, opened before any event is recorded */

/* One call: run() makes it, fills the enter event it must give (none when
 * *enter is left with type 0) and returns its result (-errno on failure). */
struct call_case {
	const char *what;
	long (*run)(struct wt_want *enter);
	int fails; /* the call is meant to fail */
};

static long result(long r)
{
	return r < 0 ? -errno : r;
}

static void want_open(struct wt_want *w, unsigned type, int64_t dirfd, const char *name, uint64_t flags,
		      uint64_t mode)
{
	wt_init(w, type);
	wt_int(w, 8, (uint64_t)dirfd);
	wt_str(w, name);
	wt_int(w, 4, wt_open_flags(flags));
	wt_int(w, 4, wt_open_mode(flags, mode));
}

static long openat_create(struct wt_want *w)
{
	const uint64_t flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
	long r = result(syscall(SYS_openat, AT_FDCWD, DIR66 "/new", flags, 0640));

	want_open(w, PPME_OPENAT_2_E, -100, DIR66 "/new", flags, 0640);
	if (r >= 0)
		close((int)r);
	return r;
}

/* A relative path under a directory descriptor; no O_CREAT: mode 0 whatever
 * the argument holds. */
static long openat_relative_missing(struct wt_want *w)
{
	const uint64_t flags = O_RDONLY | O_DIRECTORY | O_NONBLOCK;
	long r = result(syscall(SYS_openat, dirfd66, "missing/x", flags, 0777));

	want_open(w, PPME_OPENAT_2_E, dirfd66, "missing/x", flags, 0777);
	return r;
}

/* openat2 with resolve bits, which the schema numbers differently (under a
 * directory descriptor: RESOLVE_NO_XDEV refuses the walk from / into the
 * tmpfs on /tmp). */
static long openat2_resolve(struct wt_want *w)
{
	struct open_how how = {.flags = O_RDONLY | O_CLOEXEC, .mode = 0,
			       .resolve = RESOLVE_NO_XDEV | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_SYMLINKS};
	long r = result(syscall(SYS_openat2, dirfd66, "new", &how, sizeof(how)));

	want_open(w, PPME_OPENAT2_E, dirfd66, "new", how.flags, how.mode);
	wt_int(w, 4, 0x10 | 0x4 | 0x8); /* NO_XDEV, NO_MAGICLINKS, NO_SYMLINKS */
	if (r >= 0)
		close((int)r);
	return r;
}

/* RESOLVE_BENEATH with an absolute path: EXDEV; O_CREAT carries the mode. */
static long openat2_beneath_fails(struct wt_want *w)
{
	struct open_how how = {.flags = O_RDWR | O_CREAT | O_EXCL, .mode = 0600,
			       .resolve = RESOLVE_BENEATH};
	long r = result(syscall(SYS_openat2, AT_FDCWD, DIR66 "/other", &how, sizeof(how)));

	want_open(w, PPME_OPENAT2_E, -100, DIR66 "/other", how.flags, how.mode);
	wt_int(w, 4, 0x1); /* BENEATH */
	return r;
}

/* No open_how to read: the call fails with EFAULT, and its enter and exit
 * events are lost to the page fault and counted (checked by the caller). */
static long openat2_unreadable_how(struct wt_want *w)
{
	long r = result(syscall(SYS_openat2, AT_FDCWD, DIR66 "/new", (void *)16, sizeof(struct open_how)));

	wt_init(w, 0);
	return r;
}

static void want_connect_inet(struct wt_want *w, int fd, uint16_t port)
{
	uint8_t addr[7] = {2, 127, 0, 0, 1, (uint8_t)port, (uint8_t)(port >> 8)};

	wt_init(w, PPME_CONNECT_E);
	wt_int(w, 8, (uint64_t)fd);
	wt_bytes(w, addr, sizeof(addr), 0);
}

static long connect_inet(int type, uint16_t port, struct wt_want *w)
{
	int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
	struct sockaddr_in sa = {.sin_family = AF_INET, .sin_port = htons(port), .sin_addr.s_addr = htonl(INADDR_LOOPBACK)};
	long r = result(connect(fd, (struct sockaddr *)&sa, sizeof(sa)));

	want_connect_inet(w, fd, port);
	close(fd);
	return r;
}

static long connect_udp(struct wt_want *w) { return connect_inet(SOCK_DGRAM, 5353, w); }
static long connect_tcp_refused(struct wt_want *w) { return connect_inet(SOCK_STREAM, 1, w); }

static long connect_unix_missing(struct wt_want *w)
{
	static const char path[] = DIR66 "/no-socket";
	int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
	struct sockaddr_un sa = {.sun_family = AF_UNIX};
	uint8_t addr[2 + sizeof(path)] = {1};
	long r;

	memcpy(sa.sun_path, path, sizeof(path));
	r = result(connect(fd, (struct sockaddr *)&sa, (socklen_t)(offsetof(struct sockaddr_un, sun_path) + sizeof(path))));
	memcpy(addr + 1, path, sizeof(path));
	wt_init(w, PPME_CONNECT_E);
	wt_int(w, 8, (uint64_t)fd);
	wt_bytes(w, addr, 1 + (int)sizeof(path), 0);
	close(fd);
	return r;
}

/* read has no enter event: only its exit. */
static long read_bad_fd(struct wt_want *w)
{
	char c;

	wt_init(w, 0);
	return result(read(-1, &c, 1));
}

static const struct call_case cases[] = {
	{"openat(AT_FDCWD, new, O_WRONLY|O_CREAT|O_TRUNC|O_CLOEXEC, 0640)", openat_create, 0},
	{"openat(dirfd, missing/x, O_RDONLY|O_DIRECTORY|O_NONBLOCK, 0777)", openat_relative_missing, 1},
	{"openat2(dirfd, new, RESOLVE_NO_XDEV|NO_MAGICLINKS|NO_SYMLINKS)", openat2_resolve, 0},
	{"openat2(AT_FDCWD, /tmp/66/other, O_CREAT|O_EXCL 0600, RESOLVE_BENEATH)", openat2_beneath_fails, 1},
	{"openat2 with an unreadable open_how", openat2_unreadable_how, 1},
	{"connect(UDP, 127.0.0.1:5353)", connect_udp, 0},
	{"connect(TCP, 127.0.0.1:1)", connect_tcp_refused, 1},
	{"connect(Unix, /tmp/66/no-socket)", connect_unix_missing, 1},
	{"read(-1)", read_bad_fd, 1},
};

/* The exit event type of a case's call. */
static unsigned exit_type_of(const struct call_case *c)
{
	if (c->run == read_bad_fd)
		return PPME_READ_X;
	if (c->run == connect_udp || c->run == connect_tcp_refused || c->run == connect_unix_missing)
		return PPME_CONNECT_X;
	if (c->run == openat_create || c->run == openat_relative_missing)
		return PPME_OPENAT_2_X;
	return PPME_OPENAT2_X;
}

/*
 * Runs one case and checks the events of this thread it left in CPU 0's
 * ring: the enter event (when one is wanted) and then the exit event, unless
 * drop-failed mode takes it.
 */
static void run_case(const struct call_case *c, int drop_failed)
{
	struct ring_info *info = cons.ring[0].info;
	struct vt_events es = {0};
	struct wt_want enter;
	uint64_t seen0, pf0;
	long r;
	int exit_wanted, n_enter = 0, n_exit = 0, n_other = 0, i;
	const char *differs = NULL;
	char why[300] = "", d[200];

	vt_read_ring(&cons, 0, NULL);
	seen0 = info->events_seen;
	pf0 = info->drops_page_fault;
	r = c->run(&enter);
	vt_read_ring(&cons, 0, &es);
	if (!check((r < 0) == c->fails, "%s%s: returned %ld", drop_failed ? "drop-failed: " : "", c->what, r))
		return;
	exit_wanted = !(drop_failed && r < 0);
	for (i = 0; i < es.n; i++) {
		const struct vt_event *e = &es.ev[i];

		if ((pid_t)e->h.tid != self)
			continue;
		if (enter.type && e->h.type == enter.type) {
			if (n_enter++ == 0 && n_exit == 0)
				differs = wt_differs(&enter, e, why, sizeof(why));
			else if (!why[0])
				snprintf(why, sizeof(why), "enter event %s out of place", vt_describe(e, d, sizeof(d)));
		} else if (e->h.type == exit_type_of(c)) {
			n_exit++;
			if ((int64_t)vt_u(e, 0) != r && !why[0])
				snprintf(why, sizeof(why), "exit event res %lld, the call returned %ld",
					 (long long)vt_s(e, 0), r);
		} else if (n_other++ == 0 && !why[0]) {
			snprintf(why, sizeof(why), "unexpected event %s", vt_describe(e, d, sizeof(d)));
		}
	}
	if (enter.type)
		check(n_enter == 1 && !differs && n_exit == exit_wanted && n_other == 0 && !why[0],
		      "%s%s: %d enter event(s) with the call's arguments, then %d exit event(s) (want %d)%s%s",
		      drop_failed ? "drop-failed: " : "", c->what, n_enter, n_exit, exit_wanted, why[0] ? ": " : "", why);
	else if (c->run == openat2_unreadable_how)
		check(n_enter == 0 && n_exit == 0 && n_other == 0 &&
			      info->drops_page_fault == pf0 + 1 + (uint64_t)exit_wanted,
		      "%s%s: no event, drops_page_fault +%llu (want %d: the enter%s)%s%s",
		      drop_failed ? "drop-failed: " : "", c->what, (unsigned long long)(info->drops_page_fault - pf0),
		      1 + exit_wanted, exit_wanted ? " and the exit" : "; drop-failed takes the exit first",
		      why[0] ? ": " : "", why);
	else
		check(n_enter == 0 && n_exit == exit_wanted && n_other == 0 &&
			      (exit_wanted || info->events_seen == seen0),
		      "%s%s: %d exit event(s) (want %d), events_seen +%llu%s%s", drop_failed ? "drop-failed: " : "",
		      c->what, n_exit, exit_wanted, (unsigned long long)(info->events_seen - seen0), why[0] ? ": " : "",
		      why);
	vt_events_free(&es);
}

int main(void)
{
	const size_t ncases = sizeof(cases) / sizeof(cases[0]);

	setvbuf(stdout, NULL, _IOLBF, 0);
	self = gettid_();
	run_sh("rm -rf " DIR66 " && mkdir -p " DIR66 " && ifconfig lo up", NULL);
	dirfd66 = open(DIR66, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (!check(pin_to_cpu(0) == 0, "pinned to CPU 0") || vt_open(&cons, 0, 1) != 0)
		return 1;
	check(vt_cmd(&cons, PPM_IOCTL_ENABLE_SYSCALL, SYS_openat) == 0 &&
		      vt_cmd(&cons, PPM_IOCTL_ENABLE_SYSCALL, SYS_openat2) == 0 &&
		      vt_cmd(&cons, PPM_IOCTL_ENABLE_SYSCALL, SYS_connect) == 0 &&
		      vt_cmd(&cons, PPM_IOCTL_ENABLE_SYSCALL, SYS_read) == 0 &&
		      vt_cmd(&cons, PPM_IOCTL_ENABLE_TP, SYS_ENTER) == 0 && vt_cmd(&cons, PPM_IOCTL_ENABLE_TP, SYS_EXIT) == 0,
	      "openat, openat2, connect and read at sys_enter and sys_exit");

	for (size_t i = 0; i < ncases; i++)
		run_case(&cases[i], 0);
	check(vt_cmd(&cons, PPM_IOCTL_ENABLE_DROP_FAILED, 0) == 0, "PPM_IOCTL_ENABLE_DROP_FAILED");
	for (size_t i = 0; i < ncases; i++)
		run_case(&cases[i], 1);
	check(vt_cmd(&cons, PPM_IOCTL_DISABLE_DROP_FAILED, 0) == 0, "PPM_IOCTL_DISABLE_DROP_FAILED");
	for (size_t i = 0; i < ncases; i++)
		if (cases[i].fails)
			run_case(&cases[i], 0);

	vt_stop(&cons);
	vt_close(&cons);
	close(dirfd66);
	run_sh("rm -rf " DIR66, NULL);
	return vt_exit_code();
}
