/*
 * The memory, limit, wait and semaphore calls, run under Debian's strace
 * while a consumer records their exit events on every CPU:
 *   a program of our own (vm/tests/helpers/mem-calls.c, at /add/mem-calls):
 *   mmap (anonymous, fixed over a page, of a closed descriptor), mprotect
 *   (and PROT_GROWSDOWN refused, and arm64's PROT_BTI), mlock, munlock,
 *   mlock2 (and an unknown flag), mlockall (and an unknown flag),
 *   munlockall, munmap (and an unaligned address), nanosleep (and a bad
 *   time), futex (wake, a wait that does not wait, FUTEX_LOCK_PI2 and the
 *   unlock), getrlimit (and resource 16), setrlimit (and a soft limit above
 *   the hard one), semget (and a missing key), semctl (SETVAL, GETVAL,
 *   commands 20 and 21, IPC_RMID) and semop (of one, two and three
 *   operations);
 *   busybox sh -c 'ulimit -n; ulimit -n 64; busybox true': the limits of
 *   the shell (prlimit64) and the brk, mmap, mprotect and munmap of program
 *   starts (those the C library makes: a call busybox does not make is
 *   noted, the program's own calls cover it).
 *
 * Witnesses: the program's own record of each call and strace's record of
 * the same runs: every call in either is an event of its tid with the same
 * result and arguments (witness_mem.h), one to one and in time order. The
 * memory sizes of brk, mmap and munmap are the kernel's: every one of them
 * must show a task with memory (vm_size above 0, vm_rss not above it).
 *
 * epoll_wait and mmap2 have no native call on AArch64 (epoll_pwait is
 * another call): nothing here makes them.
 */
#include "witness_mem.h"
#include "witness_run.h"

#define DIR61 "/tmp/61"
#define TRACE DIR61 "/trace"
#define TRACE_SH DIR61 "/trace-sh"
#define RECORD DIR61 "/record"
#define FACTS DIR61 "/facts"
#define PROG "/add/mem-calls"
#define BB "/bin/busybox"

/* The calls of the program, and of the shell run. */
static const char *const prog_calls[] = {"mmap",  "mprotect",  "mlock",    "munlock",   "mlock2", "mlockall",
					 "munlockall", "munmap", "nanosleep", "futex", "getrlimit", "setrlimit",
					 "semget", "semctl",   "semop",    NULL};
static const char *const sh_calls[] = {"prlimit64", "brk", "mmap", "mprotect", "munmap", NULL};
static const char *const all_calls[] = {"mmap",      "mprotect",  "mlock",  "munlock", "mlock2",   "mlockall",
					"munlockall", "munmap",   "nanosleep", "futex", "getrlimit", "setrlimit",
					"semget",    "semctl",    "semop",  "prlimit64", "brk",   NULL};

/* The memory sizes of the matched brk, mmap and munmap events. */
static void check_memory_sizes(const struct wt_result *r, const char *what)
{
	int n = 0, bad = 0;
	char first[200] = "";

	for (int i = 0; i < r->npairs; i++) {
		const struct vt_event *e = r->pairs[i].ev;
		uint64_t size, rss;

		if (e->h.type != PPME_BRK_2_X && e->h.type != PPME_MMAP_X && e->h.type != PPME_MUNMAP_X)
			continue;
		n++;
		size = vt_u(e, 1);
		rss = vt_u(e, 2);
		if ((size == 0 || rss > size || e->len[1] != 4 || e->len[2] != 4 || e->len[3] != 4) && !bad++)
			snprintf(first, sizeof(first), "; first: %s at strace line %d, vm_size %llu vm_rss %llu",
				 r->pairs[i].call->name, r->pairs[i].call->line, (unsigned long long)size,
				 (unsigned long long)rss);
	}
	check(n > 0 && bad == 0, "%s: %d brk, mmap and munmap events of a task with memory (vm_size > 0, vm_rss <= "
				 "vm_size), %d not%s",
	      what, n, bad, first);
}

/* The calls of `names` strace saw in `t` (those of a program start vary
 * with the C library): the list for wt_report, and a note of the others. */
static void seen_calls(const struct st_trace *t, const char *const *names, const char **out)
{
	int n = 0;

	for (int i = 0; names[i]; i++) {
		int seen = 0;

		for (int k = 0; k < t->n && !seen; k++)
			seen = !strcmp(t->c[k].name, names[i]);
		if (seen)
			out[n++] = names[i];
		else
			note("busybox made no %s call: nothing to compare", names[i]);
	}
	out[n] = NULL;
}

int main(void)
{
	char *argv[] = {PROG, NULL};
	char *sh_argv[] = {BB, "sh", "-c", "ulimit -n >/dev/null; ulimit -n 64; " BB " true", NULL};
	const struct wr_plan prog = {
		.what = "the memory, limit, wait and semaphore calls",
		.rules = &wtm_mem_calls,
		.calls = all_calls,
		.reported = prog_calls,
		.argv = argv,
		.trace = TRACE,
		.record = RECORD,
		.facts = FACTS,
		.min_calls = 30,
	};
	const struct wr_plan sh = {
		.what = "the shell's limit and memory calls",
		.rules = &wtm_mem_calls,
		.calls = all_calls,
		.argv = sh_argv,
		.trace = TRACE_SH,
		.label = "strace of the shell",
		.report_later = 1,
	};
	const char *sh_seen[8];
	struct wr_result r;

	setvbuf(stdout, NULL, _IOLBF, 0);
	run_sh("rm -rf " DIR61 " && mkdir -p " DIR61, NULL);
	if (!wr_program_there(PROG) || wr_run(&prog, &r) != 0)
		return 1;
	check_memory_sizes(&r.by_strace, "strace");
	wr_free(&r);

	if (wr_run(&sh, &r) != 0)
		return 1;
	seen_calls(&r.straced, sh_calls, sh_seen);
	check(sh_seen[0] && !strcmp(sh_seen[0], "prlimit64"), "the shell's ulimit made prlimit64 calls");
	wt_report(&r.by_strace, sh_seen, "strace of the shell");
	check_memory_sizes(&r.by_strace, "strace of the shell");
	wr_free(&r);

	run_sh("rm -rf " DIR61, NULL);
	return vt_exit_code();
}
