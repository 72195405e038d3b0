/*
 * 32-bit calls on x86-64. A consumer wants every system call at sys_enter
 * and sys_exit, and process exec and exit. Each child, pinned to CPU 2,
 * waits at a gate while CPU 2's tracepoint hits and the module's count of
 * 32-bit calls (the parameter compat_syscalls) are read, then makes ROUNDS
 * rounds of calls:
 *   - 64-bit calls (the control): getpid through syscall(); the ring holds
 *     ROUNDS getpid events of it and CPU 2 counts at least ROUNDS hits;
 *   - ia32 calls of a 64-bit task: getpid through `int $0x80`, and
 *   - x32 calls: syscall(__X32_SYSCALL_BIT | SYS_getpid), which Debian's
 *     kernels answer with ENOSYS unless booted with x32 enabled (a note says
 *     which): neither gives an event (the child's system call events after
 *     the gate are its gate read and its exit, at most SMALL), CPU 2 counts
 *     at most SMALL hits, and compat_syscalls rises by at least ROUNDS;
 *   - a 32-bit task: the child execs /add/compat32 (vm/tests/helpers/
 *     compat32.ia32.c, static i686), which makes 6 x ROUNDS ia32 calls and
 *     exits 0. After its exec no system call of it gives an event and CPU 2
 *     counts at most SMALL hits (the 64-bit child before the exec, the exec
 *     and exit tracepoints); its exec event (execve exit from
 *     sched_process_exec: res 0, exe /add/compat32, args ROUNDS) and its
 *     process exit event (status 0) are recorded; compat_syscalls rises by
 *     at least its calls.
 * A module without compat_syscalls is told apart by a note (the counter
 * checks are then left out). The kernel must run ia32 programs
 * (CONFIG_IA32_EMULATION, as Debian's amd64 kernels have it): an exec
 * refused with ENOEXEC fails the test with that reason.
 */
#include "vmtest.h"

#include <asm/unistd.h>

#define CPU 2
#define ROUNDS 1000
#define SMALL 20
#define PROGRAM "/add/compat32"
#define PROGRAM_CALLS_PER_ROUND 6 /* compat32.ia32.c */
#define COMPAT_CALLS VT_PARAMS "compat_syscalls"
#define IA32_GETPID 20

static struct vt_consumer cons;
static int have_counter;

static uint64_t hits_on_cpu(void)
{
	uint64_t hits[VT_MAX_CPUS] = {0};

	if (ioctl(vt_fd(&cons), PPM_IOCTL_GET_N_TRACEPOINT_HIT, hits) != 0)
		return 0;
	return hits[CPU];
}

/* --- what the children do ------------------------------------------------------ */

/* Each makes ROUNDS calls and returns the last one's result (-errno). */
static long native_getpid(void)
{
	long r = 0;

	for (int i = 0; i < ROUNDS; i++)
		r = syscall(SYS_getpid);
	return r;
}

/* The 32-bit entry from a 64-bit task: the kernel takes ia32's table (20 is
 * getpid there, writev natively) and clears r8 to r11 on the way back. */
static long int80_getpid(void)
{
	long r = 0;

	for (int i = 0; i < ROUNDS; i++) {
		r = IA32_GETPID;
		__asm__ volatile("int $0x80" : "+a"(r) : : "r8", "r9", "r10", "r11", "memory");
	}
	return r;
}

static long x32_getpid(void)
{
	long r = 0;

	for (int i = 0; i < ROUNDS; i++)
		r = syscall(__X32_SYSCALL_BIT | SYS_getpid);
	return r < 0 ? -errno : r;
}

struct workload {
	const char *what;
	long (*run)(void); /* in the child; null: exec the 32-bit program */
	int native;        /* its calls are 64-bit ones and give events */
	int answers_pid;   /* its last call returns the child's pid */
};

static const struct workload workloads[] = {
	{"64-bit getpid (the control)", native_getpid, 1, 1},
	{"int $0x80 getpid of a 64-bit task", int80_getpid, 0, 1},
	{"x32 getpid (0x40000027)", x32_getpid, 0, 0},
	{"the 32-bit program " PROGRAM, NULL, 0, 0},
};
#define NWORKLOADS (sizeof(workloads) / sizeof(workloads[0]))

/* --- one pinned child ------------------------------------------------------------ */

struct run {
	pid_t pid;
	int status;
	uint64_t hits;          /* CPU 2's hits from the gate's opening to the child's end */
	unsigned long compat;   /* compat_syscalls over the same span */
	uint64_t gate_ts;       /* the gate opened after this time */
	int exec_errno;
	long last; /* the result of the child's last call */
};

/* Forks the child, pinned to CPU 2, and holds it at a gate; then counts the
 * hits and the 32-bit calls while it runs. The child reports through a pipe
 * the result of its last call, or the errno of a failed exec. */
static struct run run_child(const struct workload *w)
{
	struct run r = {0};
	int gate[2], back[2];
	unsigned long compat_before;
	uint64_t before;
	long report = 0;
	char c;

	if (pipe(gate) != 0 || pipe2(back, O_CLOEXEC) != 0) {
		r.pid = -1;
		return r;
	}
	r.pid = fork();
	if (r.pid == 0) {
		char rounds[16];
		char *argv[] = {PROGRAM, rounds, NULL};

		close(gate[1]);
		close(back[0]);
		if (pin_to_cpu(CPU) != 0 || read(gate[0], &c, 1) != 1)
			_exit(2);
		if (w->run) {
			report = w->run();
			_exit(write(back[1], &report, sizeof(report)) == (ssize_t)sizeof(report) ? 0 : 4);
		}
		snprintf(rounds, sizeof(rounds), "%d", ROUNDS);
		execv(PROGRAM, argv);
		report = errno;
		if (write(back[1], &report, sizeof(report)) != (ssize_t)sizeof(report))
			_exit(4);
		_exit(3);
	}
	close(gate[0]);
	close(back[1]);
	sleep_ms(50); /* the child pins itself and blocks at the gate */
	before = hits_on_cpu();
	compat_before = have_counter ? read_ulong(COMPAT_CALLS) : 0;
	r.gate_ts = realtime_ns();
	if (write(gate[1], "x", 1) != 1)
		r.status = -1;
	close(gate[1]);
	r.status = wait_status(r.pid);
	r.hits = hits_on_cpu() - before;
	r.compat = have_counter ? read_ulong(COMPAT_CALLS) - compat_before : 0;
	if (read(back[0], &report, sizeof(report)) == (ssize_t)sizeof(report)) {
		if (w->run)
			r.last = report;
		else
			r.exec_errno = (int)report;
	}
	close(back[0]);
	return r;
}

static int str_param(const struct vt_event *e, unsigned i, const char *s)
{
	return i < e->h.nparams && e->len[i] == strlen(s) + 1 && !memcmp(e->param[i], s, e->len[i]);
}

static int is_syscall_event(const struct vt_event *e)
{
	return e->h.type != PPME_PROCEXIT_2_E && e->h.type != PPME_EXECVE_8_X;
}

/* --- the checks -------------------------------------------------------------------- */

static void check_native(const struct workload *w, const struct run *r, const struct vt_events *es)
{
	int n_getpid = 0;

	for (int i = 0; i < es->n; i++)
		n_getpid += (pid_t)es->ev[i].h.tid == r->pid && es->ev[i].h.type == PPME_SYSCALL_X &&
			    vt_u(&es->ev[i], 1) == SYS_getpid;
	check(WIFEXITED(r->status) && WEXITSTATUS(r->status) == 0 && r->last == r->pid && r->hits >= ROUNDS &&
		      n_getpid == ROUNDS,
	      "%s: child %d, status 0x%x: %d calls on CPU %d gave %d getpid events and %llu hits", w->what, r->pid,
	      r->status, ROUNDS, CPU, n_getpid, (unsigned long long)r->hits);
}

/* A 64-bit child's 32-bit calls: nothing of them in the ring or the hits. */
static void check_compat_calls(const struct workload *w, const struct run *r, const struct vt_events *es)
{
	int after_gate = 0;
	char d[200], first[240] = "";

	for (int i = 0; i < es->n; i++) {
		const struct vt_event *e = &es->ev[i];

		if ((pid_t)e->h.tid != r->pid || e->h.ts < r->gate_ts || !is_syscall_event(e))
			continue;
		if (after_gate++ == 0)
			snprintf(first, sizeof(first), " (the first %s)", vt_describe(e, d, sizeof(d)));
	}
	check(WIFEXITED(r->status) && WEXITSTATUS(r->status) == 0 && (!w->answers_pid || r->last == r->pid),
	      "%s: child %d, exit status 0x%x, last call returned %ld", w->what, r->pid, r->status, r->last);
	check(after_gate <= 3, "%s: %d system call events of the child after the gate (at most 3: its gate read "
			       "and its exit)%s",
	      w->what, after_gate, first);
	check(r->hits <= SMALL, "%s: %d calls on CPU %d counted %llu hits (at most %d)", w->what, ROUNDS, CPU,
	      (unsigned long long)r->hits, SMALL);
	if (have_counter)
		check(r->compat >= ROUNDS, "%s: compat_syscalls rose by %lu (at least its %d calls)", w->what, r->compat,
		      ROUNDS);
}

static void check_program(const struct workload *w, const struct run *r, const struct vt_events *es)
{
	const struct vt_event *exec = NULL, *exit_ev = NULL;
	int after_exec = 0, n_exec = 0, n_exit = 0;
	char rounds[16], d[200], first_after[240] = "";

	if (!check(r->exec_errno == 0, "exec of the 32-bit %s: %s%s", PROGRAM,
		   r->exec_errno ? strerror(r->exec_errno) : "ok",
		   r->exec_errno == ENOEXEC ? " (a kernel without CONFIG_IA32_EMULATION runs no ia32 program)" : ""))
		return;
	for (int i = 0; i < es->n; i++) {
		const struct vt_event *e = &es->ev[i];

		if ((pid_t)e->h.tid != r->pid)
			continue;
		if (e->h.type == PPME_EXECVE_8_X) {
			n_exec++;
			exec = e;
		} else if (e->h.type == PPME_PROCEXIT_2_E) {
			n_exit++;
			exit_ev = e;
		} else if (exec && e->h.ts >= exec->h.ts && after_exec++ == 0) {
			snprintf(first_after, sizeof(first_after), ": the first %s", vt_describe(e, d, sizeof(d)));
		}
	}
	snprintf(rounds, sizeof(rounds), "%d", ROUNDS);
	check(WIFEXITED(r->status) && WEXITSTATUS(r->status) == 0, "%s: child %d, exit status 0x%x", w->what, r->pid,
	      r->status);
	check(r->hits <= SMALL, "its %d 32-bit calls on CPU %d counted %llu hits (at most %d: the 64-bit child "
				"before the exec, the exec and exit tracepoints)",
	      PROGRAM_CALLS_PER_ROUND * ROUNDS, CPU, (unsigned long long)r->hits, SMALL);
	check(n_exec == 1 && exec && vt_s(exec, 0) == 0 && str_param(exec, 1, PROGRAM) && str_param(exec, 2, rounds),
	      "its exec is recorded: %d execve exit event(s), res %lld, exe %s, args %s", n_exec,
	      exec ? (long long)vt_s(exec, 0) : 0, PROGRAM, rounds);
	check(after_exec == 0, "no event of its system calls after the exec: %d%s", after_exec, first_after);
	check(n_exit == 1 && exit_ev && vt_s(exit_ev, 0) == 0 && (!exec || exit_ev->h.ts >= exec->h.ts),
	      "its exit is recorded: %d process exit event(s), status %lld", n_exit,
	      exit_ev ? (long long)vt_s(exit_ev, 0) : -1);
	if (have_counter)
		check(r->compat >= (unsigned long)PROGRAM_CALLS_PER_ROUND * ROUNDS,
		      "compat_syscalls rose by %lu over its run (at least its %d calls)", r->compat,
		      PROGRAM_CALLS_PER_ROUND * ROUNDS);
}

int main(void)
{
	setvbuf(stdout, NULL, _IOLBF, 0);
	if (possible_cpus() <= CPU || pin_to_cpu(0) != 0 || vt_open(&cons, 0, 1) != 0)
		return 1;
	for (unsigned nr = 0; nr < 512; nr++)
		vt_cmd(&cons, PPM_IOCTL_ENABLE_SYSCALL, nr);
	check(vt_cmd(&cons, PPM_IOCTL_ENABLE_TP, SYS_ENTER) == 0 && vt_cmd(&cons, PPM_IOCTL_ENABLE_TP, SYS_EXIT) == 0 &&
		      vt_cmd(&cons, PPM_IOCTL_ENABLE_TP, SCHED_PROC_EXEC) == 0 &&
		      vt_cmd(&cons, PPM_IOCTL_ENABLE_TP, SCHED_PROC_EXIT) == 0,
	      "every system call at sys_enter and sys_exit, sched_process_exec, sched_process_exit");
	have_counter = access(COMPAT_CALLS, R_OK) == 0;
	if (!have_counter)
		note("no %s: this module does not count 32-bit calls yet; the counter checks are left out", COMPAT_CALLS);

	for (size_t k = 0; k < NWORKLOADS; k++) {
		const struct workload *w = &workloads[k];
		struct vt_events es = {0};
		struct run r = run_child(w);

		vt_read_all(&cons, &es);
		if (w->native)
			check_native(w, &r, &es);
		else if (w->run)
			check_compat_calls(w, &r, &es);
		else
			check_program(w, &r, &es);
		if (w->run == x32_getpid)
			note("the kernel answered the x32 getpid with %ld%s%s (pid %d)", r.last, r.last < 0 ? ": " : "",
			     r.last < 0 ? strerror((int)-r.last) : "", r.pid);
		vt_events_free(&es);
	}
	vt_stop(&cons);
	vt_close(&cons);
	return vt_exit_code();
}
