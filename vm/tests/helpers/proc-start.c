/*
 * The program of VM test 58 (at /add/proc-start in the VM): starts
 * processes in the ways a shell cannot, and says on stdout what the kernel
 * told it of them, one line each.
 *
 *   proc-start as-user UID PATH ARG0 [ARG...]
 *       sets its group and user ids to UID, then execs PATH with ARG0...
 *   proc-start into-cgroup DIR
 *       clone3 with CLONE_INTO_CGROUP (DIR, a cgroup2 group): the child
 *       prints "child PID CGROUP" (its /proc/self/cgroup 0:: path) and exits
 *   proc-start tty PATH ARG0 [ARG...]
 *       a pseudo terminal: the child makes a session, takes the terminal's
 *       secondary side as its controlling terminal (TIOCSCTTY), prints
 *       "tty PID TTY_NR" (field 7 of its /proc/self/stat) and execs PATH
 *   proc-start thread
 *       pthread_create: prints "thread PID TID" once the thread has run
 *   proc-start memfd PATH ARG0 [ARG...]
 *       copies PATH into a memfd, prints "memfd INO LINK" (its fstat inode
 *       and /proc/self/fd link) and execs it (execveat, AT_EMPTY_PATH)
 *
 * Exits 0 when every step worked (the exec modes do not return).
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <linux/sched.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <grp.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char **environ;

static int fail(const char *what)
{
	fprintf(stderr, "proc-start: %s: %s\n", what, strerror(errno));
	return 1;
}

/* The "0::" line of /proc/self/cgroup, its path; raw calls only (it runs in
 * a child of a raw clone3). */
static void own_cgroup(char *out, size_t n)
{
	char buf[1024];
	int fd = (int)syscall(SYS_openat, AT_FDCWD, "/proc/self/cgroup", O_RDONLY | O_CLOEXEC);
	ssize_t r = fd >= 0 ? read(fd, buf, sizeof(buf) - 1) : -1;
	char *p;

	snprintf(out, n, "?");
	if (fd >= 0)
		close(fd);
	if (r <= 0)
		return;
	buf[r] = 0;
	p = strstr(buf, "0::");
	if (!p)
		return;
	p += 3;
	p[strcspn(p, "\n")] = 0;
	snprintf(out, n, "%s", p);
}

static int into_cgroup(const char *dir)
{
	struct clone_args args;
	int cg = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC), status;
	long child;

	if (cg < 0)
		return fail(dir);
	memset(&args, 0, sizeof(args));
	args.flags = CLONE_INTO_CGROUP;
	args.exit_signal = SIGCHLD;
	args.cgroup = (uint64_t)cg;
	fflush(stdout);
	child = syscall(SYS_clone3, &args, sizeof(args));
	if (child < 0)
		return fail("clone3");
	if (child == 0) {
		char line[600], path[512];
		int len;

		own_cgroup(path, sizeof(path));
		len = snprintf(line, sizeof(line), "child %ld %s\n", syscall(SYS_getpid), path);
		_exit(write(1, line, (size_t)len) == len ? 0 : 1);
	}
	if (waitpid((pid_t)child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
		return fail("the clone3 child");
	return 0;
}

/* Field 7 of /proc/self/stat. */
static long long own_tty_nr(void)
{
	char buf[1024], *p;
	long long v = -1;
	FILE *f = fopen("/proc/self/stat", "r");

	if (!f)
		return -1;
	if (fgets(buf, sizeof(buf), f) && (p = strrchr(buf, ')')))
		sscanf(p + 2, "%*c %*d %*d %*d %lld", &v);
	fclose(f);
	return v;
}

static int with_tty(char **argv)
{
	int master = posix_openpt(O_RDWR | O_NOCTTY), status;
	const char *name;
	pid_t child;

	if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || !(name = ptsname(master)))
		return fail("pseudo terminal");
	fflush(stdout);
	child = fork();
	if (child < 0)
		return fail("fork");
	if (child == 0) {
		int sec;

		if (setsid() < 0 || (sec = open(name, O_RDWR | O_NOCTTY)) < 0 || ioctl(sec, TIOCSCTTY, 0) != 0)
			_exit(fail("controlling terminal"));
		close(master);
		printf("tty %d %lld\n", (int)getpid(), own_tty_nr());
		fflush(stdout);
		execv(argv[0], argv + 1);
		_exit(fail(argv[0]));
	}
	if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
		return fail("the terminal's child");
	close(master);
	return 0;
}

static pid_t thread_tid;

static void *thread_main(void *arg)
{
	(void)arg;
	thread_tid = (pid_t)syscall(SYS_gettid);
	return NULL;
}

static int with_thread(void)
{
	pthread_t t;

	if ((errno = pthread_create(&t, NULL, thread_main, NULL)) != 0 || (errno = pthread_join(t, NULL)) != 0)
		return fail("thread");
	printf("thread %d %d\n", (int)getpid(), (int)thread_tid);
	return 0;
}

static int from_memfd(char **argv)
{
	char buf[65536], link[256];
	struct stat st;
	int in = open(argv[0], O_RDONLY | O_CLOEXEC), fd = (int)memfd_create("proc-start", MFD_CLOEXEC);
	ssize_t r;

	if (in < 0 || fd < 0)
		return fail("memfd");
	while ((r = read(in, buf, sizeof(buf))) > 0)
		if (write(fd, buf, (size_t)r) != r)
			return fail("memfd write");
	close(in);
	snprintf(buf, sizeof(buf), "/proc/self/fd/%d", fd);
	r = readlink(buf, link, sizeof(link) - 1);
	if (r <= 0 || fstat(fd, &st) != 0)
		return fail("memfd facts");
	link[r] = 0;
	printf("memfd %llu %s\n", (unsigned long long)st.st_ino, link);
	fflush(stdout);
	syscall(SYS_execveat, fd, "", argv + 1, environ, AT_EMPTY_PATH);
	return fail("execveat");
}

int main(int argc, char **argv)
{
	if (argc >= 5 && !strcmp(argv[1], "as-user")) {
		uid_t id = (uid_t)atoi(argv[2]);

		if (setgroups(0, NULL) != 0 || setresgid(id, id, id) != 0 || setresuid(id, id, id) != 0)
			return fail("set ids");
		execv(argv[3], argv + 4);
		return fail(argv[3]);
	}
	if (argc == 3 && !strcmp(argv[1], "into-cgroup"))
		return into_cgroup(argv[2]);
	if (argc >= 4 && !strcmp(argv[1], "tty"))
		return with_tty(argv + 2);
	if (argc == 2 && !strcmp(argv[1], "thread"))
		return with_thread();
	if (argc >= 4 && !strcmp(argv[1], "memfd"))
		return from_memfd(argv + 2);
	fprintf(stderr, "usage: proc-start as-user|into-cgroup|tty|thread|memfd ...\n");
	return 2;
}
