/*
 * The program of VM test 63 (at /add/sec-calls in the VM): makes the
 * signal, id, namespace, tracing and kernel-interface calls one after
 * another, some in children, and keeps its own record of them.
 *
 *   sec-calls
 *
 * stdout: one line per call in strace's form (strace -f -X raw: numbers,
 * not symbols), "PID name(args) = result" or "= -1 ENAME (text)", so that
 * the test reads the program's record and strace's with one parser.
 * stderr: the facts the kernel gave the program, "fact NAME key=value ...".
 * Exits 0 when every call that must succeed did.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/quota.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <linux/capability.h>
#include <linux/io_uring.h>
#include <linux/seccomp.h>

#include "record.h"


/* A call the kernel may lack: ENOSYS is an answer, said as a fact. */
static void maybe(long r, const char *what)
{
	/* Reads errno after the call was recorded, which works because rec() puts errno back once it
	   has printed. Nothing that can change errno may come between the two. An error other than
	   ENOSYS counts as a failure. */
	if (r < 0 && errno == ENOSYS)
		fact("unsupported %s", what);
	else
		must(r >= 0, what);
}

static void wait_child(pid_t pid, const char *what)
{
	int status = 0;

	/* must() covers the wait itself; how the child ended is only reported, as the raw wait status:
	   0xf for death by SIGTERM, 0x100 for _exit(1). */
	must(waitpid(pid, &status, 0) == pid, what);
	fact("child %s status=0x%x", what, status);
}

static void signals(void)
{
	pid_t self = getpid(), tid = (pid_t)syscall(SYS_gettid);
	pid_t child = fork();

	/* The child sleeps so that its pid stays valid for the kill calls below; SIGTERM's default
	   action ends it inside pause(). */
	if (child == 0) {
		pause();
		_exit(0);
	}
	/* Signal 0 delivers nothing: the kernel only checks that the target exists and may be
	   signalled. */
	must(rec(syscall(SYS_kill, child, 0), "kill", "%d, 0", child) == 0, "kill 0");
	/* 99 lies above the highest signal number, 64, hence EINVAL; the same goes for 77 below. */
	must(rec(syscall(SYS_kill, self, 99), "kill", "%d, 99", self) < 0 && errno == EINVAL, "kill 99");
	must(rec(syscall(SYS_tkill, tid, 0), "tkill", "%d, 0", tid) == 0, "tkill");
	must(rec(syscall(SYS_tgkill, self, tid, 0), "tgkill", "%d, %d, 0", self, tid) == 0, "tgkill");
	must(rec(syscall(SYS_tgkill, self, tid, 77), "tgkill", "%d, %d, 77", self, tid) < 0 && errno == EINVAL,
	     "tgkill 77");
	/* Comes last because the calls above need the child alive, and wait_child() would block
	   without it. */
	must(rec(syscall(SYS_kill, child, SIGTERM), "kill", "%d, %d", child, SIGTERM) == 0, "kill SIGTERM");
	wait_child(child, "kill");
}

static void ids(void)
{
	/* Starting from 1 makes a 0 in the records a value the kernel wrote. */
	unsigned r = 1, e = 1, s = 1;

	/* An id of -1 means "leave this one as it is", so the process keeps its ids. */
	must(rec(syscall(SYS_setresuid, -1, -1, -1), "setresuid", "-1, -1, -1") == 0, "setresuid");
	must(rec(syscall(SYS_setresgid, -1, -1, -1), "setresgid", "-1, -1, -1") == 0, "setresgid");
	must(rec(syscall(SYS_setuid, 0), "setuid", "0") == 0, "setuid");
	must(rec(syscall(SYS_setgid, 0), "setgid", "0") == 0, "setgid");
	/* Called before rec(), not inside its arguments: the record prints the values this call
	   stores, and C does not fix the order in which arguments are evaluated. */
	syscall(SYS_getresuid, &r, &e, &s);
	rec(0, "getresuid", "[%u], [%u], [%u]", r, e, s);
	syscall(SYS_getresgid, &r, &e, &s);
	rec(0, "getresgid", "[%u], [%u], [%u]", r, e, s);
	must(rec(syscall(SYS_getresuid, NULL, &e, &s), "getresuid", "NULL, %p, %p", (void *)&e, (void *)&s) < 0 &&
		     errno == EFAULT,
	     "getresuid NULL");
	/* as a child that drops to another user and group */
	pid_t child = fork();
	if (child == 0) {
		/* rec() prints this pid, and the copy inherited over fork() still names the parent. */
		me = getpid();
		/* The group ids must change first: once the user ids are 1000 the process has lost the
		   capability to set them. For the same reason setuid(0) has to fail at the end. */
		long a = rec(syscall(SYS_setresgid, 100, 100, 100), "setresgid", "100, 100, 100");
		long b = rec(syscall(SYS_setresuid, 1000, 1000, 1000), "setresuid", "1000, 1000, 1000");
		long c = rec(syscall(SYS_setuid, 0), "setuid", "0");
		_exit(a == 0 && b == 0 && c < 0 ? 0 : 1);
	}
	wait_child(child, "setresuid");
}

static void groups_and_namespaces(void)
{
	int fd;
	pid_t child;

	/* Makes the process the leader of its own group; a session leader would get EPERM here. */
	must(rec(syscall(SYS_setpgid, 0, 0), "setpgid", "0, 0") == 0, "setpgid");
	must(rec(syscall(SYS_setpgid, 0, (long)-1), "setpgid", "0, -1") < 0 && errno == EINVAL, "setpgid -1");
	child = fork();
	/* Done in a child so that the parent keeps its namespaces for the calls that follow. The flags
	   are recorded as 0x4020000 (0x4000000 | 0x20000). */
	if (child == 0) {
		me = getpid();
		long r = rec(syscall(SYS_unshare, CLONE_NEWUTS | CLONE_NEWNS), "unshare", "%#x",
			     CLONE_NEWUTS | CLONE_NEWNS);
		_exit(r == 0 ? 0 : 1);
	}
	wait_child(child, "unshare");
	fd = open("/proc/self/ns/uts", O_RDONLY | O_CLOEXEC);
	must(fd >= 0, "open ns");
	/* Joins the UTS namespace the process is already in, so nothing changes. The same descriptor
	   offered as a network namespace must give EINVAL. */
	must(rec(syscall(SYS_setns, fd, CLONE_NEWUTS), "setns", "%d, %#x", fd, CLONE_NEWUTS) == 0, "setns");
	must(rec(syscall(SYS_setns, fd, CLONE_NEWNET), "setns", "%d, %#x", fd, CLONE_NEWNET) < 0 && errno == EINVAL,
	     "setns wrong type");
	close(fd);
}

static void filters_and_capabilities(void)
{
	struct __user_cap_header_struct head = {_LINUX_CAPABILITY_VERSION_3, 0};
	struct __user_cap_data_struct data[2];
	pid_t child = fork();

	if (child == 0) {
		me = getpid();
		/* strict mode: only read, write, exit and sigreturn are left */
		long r = rec(syscall(SYS_seccomp, SECCOMP_SET_MODE_STRICT, 0, NULL), "seccomp", "%d, 0, NULL",
			     SECCOMP_SET_MODE_STRICT);
		/* A raw exit, because _exit() uses exit_group, which strict mode answers with SIGKILL. The
		   rec() before it gets through as it needs only write. */
		syscall(SYS_exit, r == 0 ? 0 : 1);
	}
	wait_child(child, "seccomp");
	/* EINVAL, or ENOSYS from a kernel without seccomp (the debug kernel's
	 * configuration) */
	must(rec(syscall(SYS_seccomp, 99, 0, NULL), "seccomp", "99, 0, NULL") < 0 && (errno == EINVAL || errno == ENOSYS),
	     "seccomp 99");

	/* Fills data with the current sets, so that the capset below changes nothing but the
	   inheritable one. Version 3 of the header uses two structs of 32 bits per set. */
	must(syscall(SYS_capget, &head, data) == 0, "capget");
	/* the permitted and effective sets kept, the inheritable one cleared */
	data[0].inheritable = data[1].inheritable = 0;
	must(rec(syscall(SYS_capset, &head, data), "capset", "%p, %p", (void *)&head, (void *)data) == 0, "capset");
	/* Read again so that the fact shows what the kernel holds, not what was asked for. Each set is
	   joined from its halves: capability 32 alone is bit 0 of data[1] and prints as 4294967296. */
	must(syscall(SYS_capget, &head, data) == 0, "capget after");
	fact("caps inh=%llu prm=%llu eff=%llu",
	     (unsigned long long)data[0].inheritable | (unsigned long long)data[1].inheritable << 32,
	     (unsigned long long)data[0].permitted | (unsigned long long)data[1].permitted << 32,
	     (unsigned long long)data[0].effective | (unsigned long long)data[1].effective << 32);
}

static void bpf_and_pidfds(void)
{
	long pidfd, fd;

	must(rec(syscall(SYS_bpf, 0xffff, NULL, 0), "bpf", "65535, NULL, 0") < 0, "bpf invalid");
	pidfd = rec(syscall(SYS_pidfd_open, getpid(), 0), "pidfd_open", "%d, 0", getpid());
	maybe(pidfd, "pidfd_open");
	if (pidfd >= 0) {
		/* Duplicates the program's own descriptor 1 through the pidfd; closing the copy leaves
		   stdout open. */
		fd = rec(syscall(SYS_pidfd_getfd, pidfd, 1, 0), "pidfd_getfd", "%ld, 1, 0", pidfd);
		maybe(fd, "pidfd_getfd");
		if (fd >= 0)
			close((int)fd);
		close((int)pidfd);
	}
	pidfd = rec(syscall(SYS_pidfd_open, getpid(), 0x800), "pidfd_open", "%d, 0x800", getpid());
	/* Only ENOSYS is excused: a kernel that has pidfd_open but refuses this flag counts as a
	   failure. */
	maybe(pidfd, "pidfd_open nonblock");
	if (pidfd >= 0)
		close((int)pidfd);
	must(rec(syscall(SYS_pidfd_open, getpid(), 0x1), "pidfd_open", "%d, 0x1", getpid()) < 0, "pidfd_open 1");
}

static void modules(void)
{
	/* The ELF magic followed by text and zeros, so the image cannot be loaded as a module. */
	static const char image[64] = "\177ELF not a module";

	must(rec(syscall(SYS_init_module, image, sizeof(image), ""), "init_module", "\"%s\"..., %zu, \"\"",
		 "\\177ELF not a module", sizeof(image)) < 0,
	     "init_module");
	/* ENOENT shows that the call got as far as looking up the name; without the privilege it would
	   be EPERM. */
	must(rec(syscall(SYS_delete_module, "ovrix_no_such_module", 0x800), "delete_module",
		 "\"ovrix_no_such_module\", 0x800") < 0 && errno == ENOENT,
	     "delete_module");
}

static void io_uring(void)
{
	struct io_uring_params p;
	long fd;

	memset(&p, 0, sizeof(p));
	/* Not passed through rec(), since the record shows fields of p that the kernel fills in during
	   the call. The block below therefore saves and restores errno itself, for maybe(). */
	fd = syscall(SYS_io_uring_setup, 4, &p);
	{
		int err = errno;

		printf("%d io_uring_setup(4, {flags=0, sq_thread_cpu=0, sq_thread_idle=0, sq_entries=%u, cq_entries=%u, "
		       "features=%#x})",
		       me, p.sq_entries, p.cq_entries, p.features);
		if (fd < 0)
			printf(" = -1 %s (%s)\n", strerrorname_np(err), strerror(err));
		else
			printf(" = %ld\n", fd);
		fflush(stdout);
		errno = err;
	}
	maybe(fd, "io_uring_setup");
	if (fd < 0)
		return;
	fact("io_uring sq=%u cq=%u features=%u", p.sq_entries, p.cq_entries, p.features);
	must(rec(syscall(SYS_io_uring_enter, fd, 0, 0, 0, NULL, 0), "io_uring_enter", "%ld, 0, 0, 0, NULL, 0", fd) == 0,
	     "io_uring_enter");
	/* waiting for nothing with SIGUSR1 and SIGTERM blocked: the set, not its address */
	{
		/* Signal N is bit N-1: SIGUSR1 (10) gives 0x200 and SIGTERM (15) gives 0x4000, together
		   0x4200. The 8 passed with it is the size of the set in bytes. */
		uint64_t set = (1ull << (SIGUSR1 - 1)) | (1ull << (SIGTERM - 1));

		/* The minimum of completions is 0, so the call returns at once despite
		   IORING_ENTER_GETEVENTS. */
		must(rec(syscall(SYS_io_uring_enter, fd, 0, 0, IORING_ENTER_GETEVENTS, &set, 8), "io_uring_enter",
			 "%ld, 0, 0, 0x1, [USR1 TERM], 8", fd) == 0,
		     "io_uring_enter with a set");
	}
	must(rec(syscall(SYS_io_uring_register, fd, 99, NULL, 0), "io_uring_register", "%ld, 99, NULL, 0", fd) < 0,
	     "io_uring_register 99");
	close((int)fd);
}

static void tracing_and_control(void)
{
	char name[16] = "";
	int subreaper = -1;
	pid_t child = fork();

	/* Request 0 is PTRACE_TRACEME, which makes the caller a tracee of its parent; a child takes
	   that role so that the main process does not. */
	if (child == 0) {
		me = getpid();
		/* under strace the child is traced already: EPERM */
		long r = rec(syscall(SYS_ptrace, 0, 0, 0, 0), "ptrace", "0, 0, 0, 0");
		_exit(r == 0 || errno == EPERM ? 0 : 1);
	}
	wait_child(child, "ptrace");
	must(rec(syscall(SYS_prctl, PR_SET_NAME, "sec-63"), "prctl", "%d, \"sec-63\"", PR_SET_NAME) == 0, "PR_SET_NAME");
	must(rec(syscall(SYS_prctl, PR_GET_NAME, name), "prctl", "%d, \"sec-63\"", PR_GET_NAME) == 0, "PR_GET_NAME");
	must(rec(syscall(SYS_prctl, PR_SET_DUMPABLE, 1), "prctl", "%d, 1", PR_SET_DUMPABLE) == 0, "PR_SET_DUMPABLE");
	/* Recorded afterwards, with the value the kernel stored in subreaper. */
	must(syscall(SYS_prctl, PR_GET_CHILD_SUBREAPER, &subreaper) == 0, "PR_GET_CHILD_SUBREAPER");
	rec(0, "prctl", "%d, [%d]", PR_GET_CHILD_SUBREAPER, subreaper);
}

static void keys_and_quotas(void)
{
	/* Results in this function are recorded but not judged: none goes through must(), so no error
	   here changes the exit code. */
	long r;

	/* KEY_SPEC_SESSION_KEYRING (-3), not created */
	r = rec(syscall(SYS_keyctl, 0, (long)-3, 0L), "keyctl", "0, -3, 0");
	if (r < 0 && errno == ENOSYS)
		fact("unsupported keyctl");
	r = rec(syscall(SYS_keyctl, 10, (long)-3, "user", "ovrix-none", 0L), "keyctl", "10, -3, \"user\", \"ovrix-none\", 0");
	r = rec(syscall(SYS_keyctl, 40, 0, 0, 0, 0), "keyctl", "40, 0, 0, 0, 0");
	(void)r;
	/* QCMD shifts the command left by 8 bits and puts the quota type in the low byte: 0x80000700
	   here, 0x80000101 for the Q_SYNC call. */
	rec(syscall(SYS_quotactl, QCMD(Q_GETQUOTA, USRQUOTA), "/ovrix-none", 0, NULL), "quotactl",
	    "%#x, \"/ovrix-none\", 0, NULL", QCMD(Q_GETQUOTA, USRQUOTA));
	rec(syscall(SYS_quotactl, QCMD(Q_SYNC, GRPQUOTA), NULL, 0, NULL), "quotactl", "%#x, NULL, 0, NULL",
	    QCMD(Q_SYNC, GRPQUOTA));
}

int main(void)
{
	/* Must precede the first output. Lines leave the buffer as they end, so a forked child
	   inherits no pending text that it could print again. */
	setvbuf(stdout, NULL, _IOLBF, 0);
	me = getpid();
	signals();
	ids();
	groups_and_namespaces();
	filters_and_capabilities();
	bpf_and_pidfds();
	modules();
	io_uring();
	tracing_and_control();
	keys_and_quotas();
	/* Counts only what this process saw: a child has its own copy of failures, and its verdict
	   shows in the status fact from wait_child(). */
	return failures ? 1 : 0;
}
