/*
 * The calls only x86-64 makes (AArch64 has only their ...at, 2, 3 or p
 * forms), against strace. This test runs itself again as the workload
 * (`54-x86-calls.x86_64 calls DIR`) under strace -f -X raw while a consumer
 * records their exit events on every CPU; each call strace lists is an event
 * of that tid with the same result and arguments (witness_file.c), one to
 * one and in time order. The workload makes each call directly (syscall()):
 *
 *   open: O_CREAT with a mode, a directory, one failing with ENOENT; creat;
 *   stat, lstat (and ENOENT); access (and ENOENT); mkdir, rmdir (and
 *   ENOENT); rename; link, unlink (and ENOENT); symlink, readlink; mknod of
 *   a FIFO and of a character device; chmod, chown, lchown; pipe, dup2;
 *   getdents; poll, select; epoll_create, epoll_wait (and EBADF); eventfd,
 *   signalfd, inotify_init; fork, vfork.
 *
 * Routing: each has the event of its own name but readlink, which has none
 * and is the generic event (code 0, its native number); select is the
 * one-parameter select event. Then the kernel's facts strace cannot know:
 * the dev and ino of the files the opens and creat opened equal stat()'s,
 * the pipe's ino is its read end's fstat(), and each fork and vfork event
 * of the parent has its child's event. The child's side is the scheduler's
 * fork event, a clone event of res 0 whose tid and pid are the child and
 * whose ptid is the parent, whichever call made it: the child's own return
 * from fork or vfork (x86-64 passes it through sys_exit) is not recorded.
 */
#include "witness_run.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/select.h>
#include <sys/sysmacros.h>

#define DIR54 "/tmp/54"
#define TRACE DIR54 "/trace"
#define FACTS DIR54 "/facts"

static const char *const calls[] = {
	"open",   "creat",   "close",    "stat",     "lstat",        "access",     "mkdir",
	"rmdir",  "rename",  "link",     "unlink",   "symlink",      "readlink",   "mknod",
	"chmod",  "chown",   "lchown",   "pipe",     "dup2",         "getdents",   "poll",
	"select", "epoll_create", "epoll_wait", "eventfd", "signalfd", "inotify_init", "fork",
	"vfork",  NULL};

/* --- the workload ------------------------------------------------------------ */

/* A fact for the test: "file PATH DEV INO" of a file an open opened, "pipe
 * INO" of the pipe, on stderr (witness_run.h). */
static void fact_file(const char *path)
{
	struct stat st;

	if (stat(path, &st) == 0)
		fprintf(stderr, "file %s %llu %llu\n", path, (unsigned long long)st.st_dev,
			(unsigned long long)st.st_ino);
	else
		fprintf(stderr, "fact failed stat %s: %s\n", path, strerror(errno));
}

static void must(int ok, const char *what)
{
	if (!ok)
		fprintf(stderr, "fact failed %s: %s\n", what, strerror(errno));
}

/* vfork whose child exits at once: the child shares the parent's stack
 * until then, so nothing of it may return through a function (syscall()
 * would): the call and the child's exit are one piece of code. */
static pid_t vfork_and_exit(void)
{
	long r = SYS_vfork;

	__asm__ volatile("syscall\n\t"
			 "test %%rax, %%rax\n\t"
			 "jnz 1f\n\t"
			 "mov %[exit], %%eax\n\t"
			 "xor %%edi, %%edi\n\t"
			 "syscall\n"
			 "1:"
			 : "+a"(r)
			 : [exit] "i"(SYS_exit)
			 : "rcx", "r11", "rdi", "memory");
	return (pid_t)r;
}

static int workload(const char *dir)
{
	char p[256], q[256], buf[4096];
	int fd, p2[2], efd;
	struct pollfd pf[2];
	struct epoll_event ev[3];
	fd_set wset;
	struct timeval tv = {0, 0};
	sigset_t mask;
	struct stat st;
	pid_t child;

#define AT(name) (snprintf(p, sizeof(p), "%s/%s", dir, name), p)
#define AT2(name) (snprintf(q, sizeof(q), "%s/%s", dir, name), q)
	must(syscall(SYS_mkdir, AT("d"), 0750) == 0, "mkdir");
	must(syscall(SYS_rmdir, AT("d")) == 0, "rmdir");
	must(syscall(SYS_rmdir, AT("none")) < 0 && errno == ENOENT, "rmdir of nothing");

	fd = (int)syscall(SYS_open, AT("f"), O_WRONLY | O_CREAT | O_TRUNC, 0640);
	must(fd >= 0, "open O_CREAT");
	fact_file(AT("f"));
	close(fd);
	must(syscall(SYS_open, AT("missing/x"), O_RDONLY) < 0 && errno == ENOENT, "open of nothing");
	fd = (int)syscall(SYS_open, dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	must(fd >= 0, "open of the directory");
	fact_file(dir);
	must(syscall(SYS_getdents, fd, buf, sizeof(buf)) > 0, "getdents");
	close(fd);
	fd = (int)syscall(SYS_creat, AT("c"), 0600);
	must(fd >= 0, "creat");
	fact_file(AT("c"));
	close(fd);

	must(syscall(SYS_symlink, "f", AT("s")) == 0, "symlink");
	must(syscall(SYS_readlink, AT("s"), buf, 64) == 1, "readlink");
	must(syscall(SYS_stat, AT("f"), (struct stat *)buf) == 0, "stat");
	must(syscall(SYS_lstat, AT("s"), (struct stat *)buf) == 0, "lstat");
	must(syscall(SYS_stat, AT("none"), (struct stat *)buf) < 0 && errno == ENOENT, "stat of nothing");
	must(syscall(SYS_access, AT("f"), R_OK | W_OK) == 0, "access");
	must(syscall(SYS_access, AT("none"), F_OK) < 0 && errno == ENOENT, "access of nothing");
	must(syscall(SYS_link, AT("f"), AT2("h")) == 0, "link");
	must(syscall(SYS_unlink, AT("h")) == 0, "unlink");
	must(syscall(SYS_unlink, AT("none")) < 0 && errno == ENOENT, "unlink of nothing");
	must(syscall(SYS_rename, AT("c"), AT2("c2")) == 0, "rename");
	must(syscall(SYS_mknod, AT("fifo"), S_IFIFO | 0600, 0) == 0, "mknod FIFO");
	must(syscall(SYS_mknod, AT("null"), S_IFCHR | 0600, makedev(1, 3)) == 0, "mknod of a character device");
	must(syscall(SYS_chmod, AT("f"), 0604) == 0, "chmod");
	must(syscall(SYS_chown, AT("f"), 1000, 2000) == 0, "chown");
	must(syscall(SYS_lchown, AT("s"), 12, 34) == 0, "lchown");

	must(syscall(SYS_pipe, p2) == 0 && fstat(p2[0], &st) == 0, "pipe");
	fprintf(stderr, "pipe %llu\n", (unsigned long long)st.st_ino);
	must(syscall(SYS_dup2, p2[0], 20) == 20, "dup2");
	pf[0] = (struct pollfd){.fd = p2[0], .events = POLLIN};
	pf[1] = (struct pollfd){.fd = p2[1], .events = POLLOUT};
	must(syscall(SYS_poll, pf, 2, 0) == 1, "poll");
	FD_ZERO(&wset);
	FD_SET(p2[1], &wset);
	must(syscall(SYS_select, p2[1] + 1, NULL, &wset, NULL, &tv) == 1, "select");
	efd = (int)syscall(SYS_epoll_create, 4);
	must(efd >= 0, "epoll_create");
	must(syscall(SYS_epoll_wait, efd, ev, 3, 0) == 0, "epoll_wait");
	must(syscall(SYS_epoll_wait, -1, ev, 3, 0) < 0 && errno == EBADF, "epoll_wait of no descriptor");
	must(syscall(SYS_eventfd, 7) >= 0, "eventfd");
	sigemptyset(&mask);
	sigaddset(&mask, SIGUSR1);
	must(syscall(SYS_signalfd, -1, &mask, 8) >= 0, "signalfd");
	must(syscall(SYS_inotify_init) >= 0, "inotify_init");

	child = (pid_t)syscall(SYS_fork);
	if (child == 0)
		_exit(0);
	must(child > 0 && waitpid(child, NULL, 0) == child, "fork");
	child = vfork_and_exit();
	must(child > 0 && waitpid(child, NULL, 0) == child, "vfork");
#undef AT
#undef AT2
	return 0;
}

/* --- the test ------------------------------------------------------------------ */

struct file_fact {
	char path[256];
	unsigned long long dev, ino;
};

static struct file_fact files[8];
static int nfiles;
static unsigned long long pipe_ino;

static void fact(const char *line)
{
	struct file_fact *f = &files[nfiles];

	if (nfiles < 8 && sscanf(line, "file %255s %llu %llu", f->path, &f->dev, &f->ino) == 3)
		nfiles++;
	else
		sscanf(line, "pipe %llu", &pipe_ino);
}

/* The dev and ino of the open or creat that opened `name`, against stat(). */
static void check_open_facts(const struct wr_result *r)
{
	int checked = 0, bad = 0;
	char first[300] = "";

	for (int i = 0; i < r->by_strace.npairs; i++) {
		const struct wt_pair *pr = &r->by_strace.pairs[i];
		const struct vt_event *e = pr->ev;
		char name[256];

		if ((e->h.type != PPME_OPEN_X && e->h.type != PPME_CREAT_X) || vt_s(e, 0) < 0 ||
		    !st_str(pr->call, 0, name, sizeof(name)))
			continue;
		for (int k = 0; k < nfiles; k++) {
			unsigned dev_param = e->h.type == PPME_OPEN_X ? 4 : 3;
			uint64_t dev = vt_u(e, dev_param), ino = vt_u(e, dev_param + 1);

			if (strcmp(files[k].path, name))
				continue;
			checked++;
			if (dev != files[k].dev || ino != files[k].ino) {
				if (!bad++)
					snprintf(first, sizeof(first), ": %s dev 0x%llx ino %llu, stat() 0x%llx %llu", name,
						 (unsigned long long)dev, (unsigned long long)ino, files[k].dev, files[k].ino);
			}
		}
	}
	check(checked == 3 && bad == 0, "dev and ino of %d opens and creat equal stat()'s (3 wanted), %d differ%s",
	      checked, bad, first);
}

static void check_pipe_ino(const struct wr_result *r)
{
	int found = 0;

	for (int i = 0; i < r->by_strace.npairs; i++) {
		const struct vt_event *e = r->by_strace.pairs[i].ev;

		if (e->h.type == PPME_PIPE_X && vt_s(e, 0) == 0) {
			found = 1;
			check(pipe_ino && vt_u(e, 3) == pipe_ino, "pipe's ino %llu, /proc/self/fd's %llu",
			      (unsigned long long)vt_u(e, 3), pipe_ino);
		}
	}
	check(found, "a pipe event paired with strace's pipe call");
}

/* Each parent's fork and vfork event has its child's: one scheduler's fork
 * event (a clone event) of res 0, tid and pid the child, ptid the parent,
 * and no event of the call's own type in the child. */
static void check_children(const struct wr_result *r)
{
	static const unsigned types[2] = {PPME_FORK_3_X, PPME_VFORK_3_X};
	static const char *const names[2] = {"fork", "vfork"};

	for (int t = 0; t < 2; t++) {
		const struct vt_event *parent = NULL, *child = NULL;
		int children = 0, returns = 0;

		for (int i = 0; i < r->by_strace.npairs; i++)
			if (r->by_strace.pairs[i].ev->h.type == types[t])
				parent = r->by_strace.pairs[i].ev;
		if (!check(parent != NULL, "%s: the parent's event paired with strace's call", names[t]))
			continue;
		for (int i = 0; i < r->evs.n; i++) {
			const struct vt_event *e = &r->evs.ev[i];

			if ((int64_t)e->h.tid != vt_s(parent, 0))
				continue;
			if (e->h.type == PPME_CLONE_4_X) {
				child = e;
				children++;
			}
			returns += e->h.type == types[t];
		}
		check(children == 1 && returns == 0,
		      "%s: the child %lld has %d scheduler's fork events (1 wanted) and %d %s events (none wanted)",
		      names[t], (long long)vt_s(parent, 0), children, returns, names[t]);
		check(vt_s(parent, 3) == (int64_t)parent->h.tid && vt_s(parent, 4) == (int64_t)parent->h.tid,
		      "%s: the parent's event: res %lld, tid %lld, pid %lld (the parent %lld)", names[t],
		      (long long)vt_s(parent, 0), (long long)vt_s(parent, 3), (long long)vt_s(parent, 4),
		      (long long)parent->h.tid);
		check(child && vt_s(child, 0) == 0 && vt_s(child, 3) == vt_s(parent, 0) &&
			      vt_s(child, 4) == vt_s(parent, 0) && vt_s(child, 5) == (int64_t)parent->h.tid,
		      "%s: the child's event: res %lld, tid %lld, pid %lld, ptid %lld (child %lld, parent %lld)",
		      names[t], child ? (long long)vt_s(child, 0) : -1, child ? (long long)vt_s(child, 3) : -1,
		      child ? (long long)vt_s(child, 4) : -1, child ? (long long)vt_s(child, 5) : -1,
		      (long long)vt_s(parent, 0), (long long)parent->h.tid);
	}
}

int main(int argc, char **argv)
{
	char self[256];
	struct wr_result r;
	ssize_t n;

	if (argc == 3 && !strcmp(argv[1], "calls"))
		return workload(argv[2]);
	setvbuf(stdout, NULL, _IOLBF, 0);
	n = readlink("/proc/self/exe", self, sizeof(self) - 1);
	if (!check(n > 0, "this test's own path: %s", n > 0 ? "found" : strerror(errno)))
		return vt_exit_code();
	self[n] = 0;
	run_sh("rm -rf " DIR54 " && mkdir -p " DIR54 "/w", NULL);
	{
		char *const run_argv[] = {self, "calls", DIR54 "/w", NULL};
		const struct wr_plan plan = {
			.what = "the calls only x86-64 makes",
			.rules = &wt_file_calls,
			.calls = calls,
			.argv = run_argv,
			.trace = TRACE,
			.facts = FACTS,
			.fact = fact,
			/* the workload's own 39 calls (C libraries add some) */
			.min_calls = 38,
			.fork_events = 1,
		};

		if (wr_run(&plan, &r) != 0)
			return vt_exit_code();
	}
	check_open_facts(&r);
	check_pipe_ino(&r);
	check_children(&r);
	wr_free(&r);
	return vt_exit_code();
}
