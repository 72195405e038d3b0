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
#include "vmtest.h"
#include "witness_mem.h"

#define DIR61 "/tmp/61"
#define TRACE DIR61 "/trace"
#define TRACE_SH DIR61 "/trace-sh"
#define RECORD DIR61 "/record"
#define FACTS DIR61 "/facts"
#define PROG "/add/mem-calls"
#define BB "/bin/busybox"

static struct vt_consumer cons;
static struct vt_events evs;

/* The calls of the program, and of the shell run. */
static const char *const prog_calls[] = {"mmap",  "mprotect",  "mlock",    "munlock",   "mlock2", "mlockall",
					 "munlockall", "munmap", "nanosleep", "futex", "getrlimit", "setrlimit",
					 "semget", "semctl",   "semop",    NULL};
static const char *const sh_calls[] = {"prlimit64", "brk", "mmap", "mprotect", "munmap", NULL};
static const char *const all_calls[] = {"mmap",      "mprotect",  "mlock",  "munlock", "mlock2",   "mlockall",
					"munlockall", "munmap",   "nanosleep", "futex", "getrlimit", "setrlimit",
					"semget",    "semctl",    "semop",  "prlimit64", "brk",   NULL};

static char first_failed[200];
static int facts_failed;

static void read_facts(void)
{
	FILE *f = fopen(FACTS, "r");
	char line[512];

	if (!f)
		return;
	while (fgets(line, sizeof(line), f)) {
		line[strcspn(line, "\n")] = 0;
		if (!strncmp(line, "fact failed ", 12) && !facts_failed++)
			snprintf(first_failed, sizeof(first_failed), "%.199s", line + 12);
	}
	fclose(f);
}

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
	const char *sh_seen[8];
	struct st_trace straced, record, straced_sh;
	struct wt_result by_strace, by_program, by_strace_sh;
	uint64_t drops = 0;
	int status, sh_status, ok = 1;
	pid_t pid;

	setvbuf(stdout, NULL, _IOLBF, 0);
	run_sh("rm -rf " DIR61 " && mkdir -p " DIR61, NULL);
	if (access(PROG, X_OK) != 0)
		return check(0, "%s: %s (run-vm.sh adds vm/tests/helpers/*.c there)", PROG, strerror(errno)), 1;
	if (vt_open(&cons, 0, 1) != 0)
		return 1;
	ok &= wt_enable(&cons, &wtm_mem_calls, all_calls);
	ok &= vt_cmd(&cons, PPM_IOCTL_ENABLE_TP, SYS_EXIT) == 0;
	check(ok, "consumer on %d CPUs: sys_exit of the memory, limit, wait and semaphore calls", cons.ncpus);

	/* the program's record on its stdout, its failures on its stderr */
	status = wt_run_traced_to(RECORD, FACTS, TRACE, all_calls, argv, &pid);
	sh_status = wt_run_traced(TRACE_SH, all_calls, sh_argv, &pid);
	vt_stop(&cons);
	vt_read_all(&cons, &evs);
	read_facts();
	check(WIFEXITED(status) && WEXITSTATUS(status) == 0 && !facts_failed, "strace -f %s: status 0x%x%s%s", PROG,
	      status, facts_failed ? "; the program says it failed: " : "", first_failed);
	check(WIFEXITED(sh_status) && WEXITSTATUS(sh_status) == 0, "strace -f %s sh -c '%s': status 0x%x", BB,
	      sh_argv[3], sh_status);

	for (int c = 0; c < cons.ncpus; c++)
		if (cons.ring[c].info)
			drops += cons.ring[c].info->drops_buffer + cons.ring[c].info->preempted +
				 cons.ring[c].info->drops_page_fault;
	check(evs.n > 0 && evs.bad_frames == 0 && drops == 0, "%d events read, %d bad frames%s%s, drops %llu", evs.n,
	      evs.bad_frames, evs.bad_frames ? ": " : "", evs.first_bad, (unsigned long long)drops);

	check(st_read(RECORD, &record) == 0 && record.n > 30 && record.unparsed == 0,
	      "the program's record: %d calls, %d lines not understood%s%s", record.n, record.unparsed,
	      record.unparsed ? ": " : "", record.first_unparsed);
	wt_compare(&wtm_mem_calls, &record, &evs, &by_program);
	wt_report(&by_program, prog_calls, "program");

	check(st_read(TRACE, &straced) == 0 && straced.n >= record.n && straced.unparsed == 0,
	      "strace's output: %d calls, %d lines not understood%s%s", straced.n, straced.unparsed,
	      straced.unparsed ? ": " : "", straced.first_unparsed);
	check(straced.root == record.root, "strace traced the program: pid %d, the program's %d", straced.root,
	      record.root);
	wt_compare(&wtm_mem_calls, &straced, &evs, &by_strace);
	wt_report(&by_strace, prog_calls, "strace");
	check_memory_sizes(&by_strace, "strace");

	check(st_read(TRACE_SH, &straced_sh) == 0 && straced_sh.n > 0 && straced_sh.unparsed == 0,
	      "strace's output of the shell: %d calls, %d lines not understood%s%s", straced_sh.n, straced_sh.unparsed,
	      straced_sh.unparsed ? ": " : "", straced_sh.first_unparsed);
	wt_compare(&wtm_mem_calls, &straced_sh, &evs, &by_strace_sh);
	seen_calls(&straced_sh, sh_calls, sh_seen);
	check(sh_seen[0] && !strcmp(sh_seen[0], "prlimit64"), "the shell's ulimit made prlimit64 calls");
	wt_report(&by_strace_sh, sh_seen, "strace of the shell");
	check_memory_sizes(&by_strace_sh, "strace of the shell");

	free(by_program.pairs);
	free(by_strace.pairs);
	free(by_strace_sh.pairs);
	st_free(&record);
	st_free(&straced);
	st_free(&straced_sh);
	vt_events_free(&evs);
	vt_close(&cons);
	run_sh("rm -rf " DIR61, NULL);
	return vt_exit_code();
}
