/*
 * The program of VM test 61 (at /add/mem-calls in the VM): maps, protects,
 * locks and unmaps memory, sleeps, wakes and waits on futexes, reads and
 * sets resource limits and uses a System V semaphore set, one raw system
 * call after another, and keeps its own record of them.
 *
 *   mem-calls
 *
 * stdout: one line per call in strace's form (strace -f -X raw: numbers,
 * not symbols), "PID name(args) = result" or "= -1 ENAME (text)", so that
 * the test reads the program's record and strace's with one parser.
 * stderr: "fact failed WHAT errno=N" for a call that did not do what it
 * must. Exits 0 when every call did.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <linux/futex.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/sem.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "record.h"


/* A struct rlimit as strace prints it. */
static const char *rlim_text(const struct rlimit *r, char *buf, size_t n)
{
	snprintf(buf, n, "{rlim_cur=%llu, rlim_max=%llu}", (unsigned long long)r->rlim_cur,
		 (unsigned long long)r->rlim_max);
	return buf;
}

static const char *sembuf_text(const struct sembuf *s, int n, char *buf, size_t size)
{
	size_t w = 0;

	w += (size_t)snprintf(buf + w, size - w, "[");
	for (int i = 0; i < n; i++)
		w += (size_t)snprintf(buf + w, size - w, "%s{sem_num=%u, sem_op=%d, sem_flg=%#x}", i ? ", " : "",
				      s[i].sem_num, s[i].sem_op, (unsigned)(uint16_t)s[i].sem_flg);
	snprintf(buf + w, size - w, "]");
	return buf;
}

static void memory_map(void)
{
	const long page = 4096;
	char *p, *gone;

	p = (char *)rec(syscall(SYS_mmap, NULL, 4 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0),
			"mmap", "NULL, %ld, 0x%x, 0x%x, -1, 0", 4 * page, PROT_READ | PROT_WRITE,
			MAP_PRIVATE | MAP_ANONYMOUS);
	must(p != MAP_FAILED, "mmap");
	p[0] = 1;
	/* a fixed mapping over the second page, populated, shared */
	must(rec(syscall(SYS_mmap, p + page, page, PROT_READ, MAP_SHARED | MAP_FIXED | MAP_ANONYMOUS | MAP_POPULATE, -1,
			 0),
		 "mmap", "%p, %ld, 0x%x, 0x%x, -1, 0", (void *)(p + page), page, PROT_READ,
		 MAP_SHARED | MAP_FIXED | MAP_ANONYMOUS | MAP_POPULATE) == (long)(p + page),
	     "mmap MAP_FIXED");
	/* a descriptor that is none: EBADF */
	must(rec(syscall(SYS_mmap, NULL, page, PROT_READ, MAP_PRIVATE, 999, 0), "mmap", "NULL, %ld, 0x%x, 0x%x, 999, 0",
		 page, PROT_READ, MAP_PRIVATE) < 0 &&
		     errno == EBADF,
	     "mmap of a closed descriptor");
	must(rec(syscall(SYS_mprotect, p, page, PROT_READ), "mprotect", "%p, %ld, 0x%x", (void *)p, page, PROT_READ) == 0,
	     "mprotect");
	/* PROT_GROWSDOWN on a mapping that does not grow: EINVAL */
	must(rec(syscall(SYS_mprotect, p, page, PROT_READ | PROT_GROWSDOWN), "mprotect", "%p, %ld, 0x%x", (void *)p,
		 page, PROT_READ | PROT_GROWSDOWN) < 0,
	     "mprotect PROT_GROWSDOWN");

	/* arm64's PROT_BTI (0x10): refused on a CPU without BTI, accepted on one
	 * with it; either way the event's prot has no bit for it */
	rec(syscall(SYS_mprotect, p, page, PROT_READ | 0x10), "mprotect", "%p, %ld, 0x%x", (void *)p, page,
	    PROT_READ | 0x10);

	/* locks */
	must(rec(syscall(SYS_mlock, p + 2 * page, page), "mlock", "%p, %ld", (void *)(p + 2 * page), page) == 0,
	     "mlock");
	must(rec(syscall(SYS_munlock, p + 2 * page, page), "munlock", "%p, %ld", (void *)(p + 2 * page), page) == 0,
	     "munlock");
	must(rec(syscall(SYS_mlock2, p + 3 * page, page, MLOCK_ONFAULT), "mlock2", "%p, %ld, 0x%x",
		 (void *)(p + 3 * page), page, MLOCK_ONFAULT) == 0,
	     "mlock2");
	must(rec(syscall(SYS_mlock2, p, page, 0x80), "mlock2", "%p, %ld, 0x80", (void *)p, page) < 0 && errno == EINVAL,
	     "mlock2 with an unknown flag");
	must(rec(syscall(SYS_mlockall, MCL_CURRENT), "mlockall", "0x%x", MCL_CURRENT) == 0, "mlockall");
	must(rec(syscall(SYS_mlockall, 0x8), "mlockall", "0x8") < 0 && errno == EINVAL, "mlockall of an unknown flag");
	must(rec(syscall(SYS_munlockall), "munlockall", "") == 0, "munlockall");

	must(rec(syscall(SYS_munmap, p, 4 * page), "munmap", "%p, %ld", (void *)p, 4 * page) == 0, "munmap");
	gone = p + 1; /* not page-aligned: EINVAL */
	must(rec(syscall(SYS_munmap, gone, page), "munmap", "%p, %ld", (void *)gone, page) < 0 && errno == EINVAL,
	     "munmap of an unaligned address");
}

static void waits(void)
{
	static uint32_t word, pi_word;
	struct timespec ts = {0, 1000000}, bad = {0, 2000000000};

	must(rec(syscall(SYS_nanosleep, &ts, NULL), "nanosleep", "{tv_sec=%lld, tv_nsec=%ld}, NULL",
		 (long long)ts.tv_sec, ts.tv_nsec) == 0,
	     "nanosleep");
	must(rec(syscall(SYS_nanosleep, &bad, NULL), "nanosleep", "{tv_sec=%lld, tv_nsec=%ld}, NULL",
		 (long long)bad.tv_sec, bad.tv_nsec) < 0 &&
		     errno == EINVAL,
	     "nanosleep of a bad time");
	must(rec(syscall(SYS_futex, &word, FUTEX_WAKE_PRIVATE, 1, NULL, NULL, 0), "futex", "%p, 0x%x, 1, NULL, NULL, 0",
		 (void *)&word, FUTEX_WAKE_PRIVATE) == 0,
	     "futex FUTEX_WAKE_PRIVATE");
	/* the word is 0, not 1: EAGAIN at once */
	must(rec(syscall(SYS_futex, &word, FUTEX_WAIT_PRIVATE, 1, NULL, NULL, 0), "futex", "%p, 0x%x, 1, NULL, NULL, 0",
		 (void *)&word, FUTEX_WAIT_PRIVATE) < 0 &&
		     errno == EAGAIN,
	     "futex FUTEX_WAIT_PRIVATE");
	/* FUTEX_LOCK_PI2 (13): a command the vocabulary has no name for */
	must(rec(syscall(SYS_futex, &pi_word, 13 | FUTEX_PRIVATE_FLAG, 0, NULL, NULL, 0), "futex",
		 "%p, 0x%x, 0, NULL, NULL, 0", (void *)&pi_word, 13 | FUTEX_PRIVATE_FLAG) == 0,
	     "futex FUTEX_LOCK_PI2");
	must(rec(syscall(SYS_futex, &pi_word, FUTEX_UNLOCK_PI_PRIVATE, 0, NULL, NULL, 0), "futex",
		 "%p, 0x%x, 0, NULL, NULL, 0", (void *)&pi_word, FUTEX_UNLOCK_PI_PRIVATE) == 0,
	     "futex FUTEX_UNLOCK_PI_PRIVATE");
}

static void limits(void)
{
	struct rlimit r, lowered;
	char a[80], b[80];
	long ret;

	/* the record as the call left it: the call first, then its line */
	ret = syscall(SYS_getrlimit, RLIMIT_NOFILE, &r);
	must(rec(ret, "getrlimit", "%d, %s", RLIMIT_NOFILE, rlim_text(&r, a, 80)) == 0, "getrlimit");
	lowered.rlim_cur = r.rlim_cur > 100 ? 100 : r.rlim_cur;
	lowered.rlim_max = r.rlim_max;
	must(rec(syscall(SYS_setrlimit, RLIMIT_NOFILE, &lowered), "setrlimit", "%d, %s", RLIMIT_NOFILE,
		 rlim_text(&lowered, b, 80)) == 0,
	     "setrlimit");
	/* a soft limit above the hard one: EINVAL, the limits asked for in the event */
	lowered.rlim_cur = lowered.rlim_max == RLIM_INFINITY ? RLIM_INFINITY : lowered.rlim_max + 1;
	lowered.rlim_max = lowered.rlim_max == RLIM_INFINITY ? 5 : lowered.rlim_max;
	must(rec(syscall(SYS_setrlimit, RLIMIT_NOFILE, &lowered), "setrlimit", "%d, %s", RLIMIT_NOFILE,
		 rlim_text(&lowered, b, 80)) < 0,
	     "setrlimit above the hard limit");
	/* resource 16: no resource, EINVAL */
	must(rec(syscall(SYS_getrlimit, 16, &r), "getrlimit", "16, %p", (void *)&r) < 0 && errno == EINVAL,
	     "getrlimit of resource 16");
	ret = syscall(SYS_getrlimit, RLIMIT_STACK, &r);
	must(rec(ret, "getrlimit", "%d, %s", RLIMIT_STACK, rlim_text(&r, a, 80)) == 0, "getrlimit RLIMIT_STACK");
}

static void semaphores(void)
{
	struct sembuf ops[3] = {{0, 2, 0}, {0, -1, IPC_NOWAIT | SEM_UNDO}, {0, 0, IPC_NOWAIT}};
	char buf[256];
	int id;

	id = (int)rec(syscall(SYS_semget, IPC_PRIVATE, 1, IPC_CREAT | IPC_EXCL | 0600), "semget", "0, 1, 0%o",
		      IPC_CREAT | IPC_EXCL | 0600);
	must(id >= 0, "semget");
	must(rec(syscall(SYS_semget, 0x61000000 | me, 1, 0600), "semget", "%#x, 1, 0600", 0x61000000 | me) < 0 &&
		     errno == ENOENT,
	     "semget of a key without a set");
	must(rec(syscall(SYS_semctl, id, 0, SETVAL, 5), "semctl", "%d, 0, 0x%x, 0x5", id, SETVAL) == 0, "semctl SETVAL");
	must(rec(syscall(SYS_semctl, id, 0, GETVAL, 0), "semctl", "%d, 0, 0x%x, NULL", id, GETVAL) == 5,
	     "semctl GETVAL");
	must(rec(syscall(SYS_semop, id, ops, 1), "semop", "%d, %s, 1", id, sembuf_text(ops, 1, buf, sizeof(buf))) == 0,
	     "semop of one operation");
	must(rec(syscall(SYS_semop, id, ops, 2), "semop", "%d, %s, 2", id, sembuf_text(ops, 2, buf, sizeof(buf))) == 0,
	     "semop of two operations");
	/* the value is not 0: the third operation waits, IPC_NOWAIT makes it EAGAIN */
	must(rec(syscall(SYS_semop, id, ops, 3), "semop", "%d, %s, 3", id, sembuf_text(ops, 3, buf, sizeof(buf))) < 0 &&
		     errno == EAGAIN,
	     "semop that would wait");
	/* 20 is SEM_STAT_ANY, which the vocabulary has no name for (cmd 0);
	 * into NULL it fails with EFAULT. 21 is no command at all. */
	must(rec(syscall(SYS_semctl, id, 0, 20, 0), "semctl", "%d, 0, 0x14, NULL", id) < 0 && errno == EFAULT,
	     "semctl of command 20");
	must(rec(syscall(SYS_semctl, id, 0, 21, 0), "semctl", "%d, 0, 0x15, NULL", id) < 0 && errno == EINVAL,
	     "semctl of command 21");
	must(rec(syscall(SYS_semctl, id, 0, IPC_RMID, 0), "semctl", "%d, 0, 0x%x, NULL", id, IPC_RMID) == 0,
	     "semctl IPC_RMID");
}

int main(void)
{
	me = getpid();
	setvbuf(stdout, NULL, _IOLBF, 0);
	memory_map();
	waits();
	limits();
	semaphores();
	return failures ? 1 : 0;
}
