/*
 * 32-bit tasks. A consumer wants every system call at sys_enter and
 * sys_exit, and process exec and exit; a child pinned to CPU 2 waits at a
 * gate while the tracepoint hit counts of CPU 2 are read, then runs
 * ROUNDS rounds of calls:
 *   - as a 64-bit task (the control): ROUNDS getpid; CPU 2 counts at least
 *     ROUNDS hits and the ring holds its getpid events;
 *   - as a 32-bit task: it execs /add/compat32 (vm/tests/helpers/
 *     compat32.armhf.c, static armhf), which makes 5 x ROUNDS 32-bit calls
 *     (getpid, getuid32, openat, close, write) and exits 0. After its exec
 *     no system call of it gives an event and CPU 2 counts no hit for them
 *     (a few hits of the 64-bit child before the exec, the exec and the exit
 *     tracepoints, at most SMALL); its exec event (execve exit from
 *     sched_process_exec: res 0, exe /add/compat32, args ROUNDS) and its
 *     process exit event (status 0) are recorded.
 * The kernel must run AArch32 programs (CONFIG_COMPAT, as Debian's arm64
 * kernels and the debug kernel have it): an exec refused with ENOEXEC fails
 * the test with that reason.
 */
#include "vmtest.h"

#define CPU 2
#define ROUNDS 1000
#define SMALL 20
#define PROGRAM "/add/compat32"

static struct vt_consumer cons;

static uint64_t hits_on_cpu(void)
{
	uint64_t hits[VT_MAX_CPUS] = {0};

	if (ioctl(vt_fd(&cons), PPM_IOCTL_GET_N_TRACEPOINT_HIT, hits) != 0)
		return 0;
	return hits[CPU];
}

struct run {
	pid_t pid;
	int status;
	uint64_t hits; /* CPU 2's hits from the gate's opening to the child's end */
	int exec_errno;
};

/* Forks the child, pinned to CPU 2, and holds it at a gate; then counts
 * the hits while it runs. `compat`: it execs the 32-bit program, else it
 * makes ROUNDS getpid calls itself. */
static struct run run_child(int compat)
{
	struct run r = {0};
	int gate[2], err[2];
	uint64_t before;
	char c;

	if (pipe(gate) != 0 || pipe2(err, O_CLOEXEC) != 0) {
		r.pid = -1;
		return r;
	}
	r.pid = fork();
	if (r.pid == 0) {
		char rounds[16];
		char *argv[] = {PROGRAM, rounds, NULL};
		int e;

		close(gate[1]);
		close(err[0]);
		if (pin_to_cpu(CPU) != 0 || read(gate[0], &c, 1) != 1)
			_exit(2);
		if (!compat) {
			for (int i = 0; i < ROUNDS; i++)
				syscall(SYS_getpid);
			_exit(0);
		}
		snprintf(rounds, sizeof(rounds), "%d", ROUNDS);
		execv(PROGRAM, argv);
		e = errno;
		if (write(err[1], &e, sizeof(e)) != (ssize_t)sizeof(e))
			_exit(4);
		_exit(3);
	}
	close(gate[0]);
	close(err[1]);
	sleep_ms(50); /* the child pins itself and blocks at the gate */
	before = hits_on_cpu();
	if (write(gate[1], "x", 1) != 1)
		r.status = -1;
	close(gate[1]);
	r.status = wait_status(r.pid);
	r.hits = hits_on_cpu() - before;
	if (read(err[0], &r.exec_errno, sizeof(r.exec_errno)) != (ssize_t)sizeof(r.exec_errno))
		r.exec_errno = 0;
	close(err[0]);
	return r;
}

static int str_param(const struct vt_event *e, unsigned i, const char *s)
{
	return i < e->h.nparams && e->len[i] == strlen(s) + 1 && !memcmp(e->param[i], s, e->len[i]);
}

int main(void)
{
	struct vt_events es = {0};
	struct run native, compat;
	const struct vt_event *exec = NULL, *exit_ev = NULL;
	int n_getpid = 0, after_exec = 0, n_exec = 0, n_exit = 0;
	char rounds[16], d[200], first_after[240] = "";

	setvbuf(stdout, NULL, _IOLBF, 0);
	if (possible_cpus() <= CPU || pin_to_cpu(0) != 0 || vt_open(&cons, 0, 1) != 0)
		return 1;
	for (unsigned nr = 0; nr < 512; nr++)
		vt_cmd(&cons, PPM_IOCTL_ENABLE_SYSCALL, nr);
	check(vt_cmd(&cons, PPM_IOCTL_ENABLE_TP, SYS_ENTER) == 0 && vt_cmd(&cons, PPM_IOCTL_ENABLE_TP, SYS_EXIT) == 0 &&
		      vt_cmd(&cons, PPM_IOCTL_ENABLE_TP, SCHED_PROC_EXEC) == 0 &&
		      vt_cmd(&cons, PPM_IOCTL_ENABLE_TP, SCHED_PROC_EXIT) == 0,
	      "every system call at sys_enter and sys_exit, sched_process_exec, sched_process_exit");

	native = run_child(0);
	vt_read_all(&cons, &es);
	for (int i = 0; i < es.n; i++)
		n_getpid += (pid_t)es.ev[i].h.tid == native.pid && es.ev[i].h.type == PPME_SYSCALL_X &&
			    vt_u(&es.ev[i], 1) == NR_GETPID;
	vt_events_free(&es);
	check(native.status == 0 && native.hits >= ROUNDS && n_getpid == ROUNDS,
	      "64-bit child %d: %d getpid calls on CPU %d gave %d getpid events and %llu hits", native.pid, ROUNDS, CPU,
	      n_getpid, (unsigned long long)native.hits);

	compat = run_child(1);
	if (!check(compat.exec_errno == 0, "exec of the 32-bit %s: %s%s", PROGRAM,
		   compat.exec_errno ? strerror(compat.exec_errno) : "ok",
		   compat.exec_errno == ENOEXEC ? " (a kernel without CONFIG_COMPAT runs no AArch32 program)" : "")) {
		vt_stop(&cons);
		vt_close(&cons);
		return vt_exit_code();
	}
	vt_stop(&cons);
	vt_read_all(&cons, &es);
	for (int i = 0; i < es.n; i++) {
		const struct vt_event *e = &es.ev[i];

		if ((pid_t)e->h.tid != compat.pid)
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
	check(WIFEXITED(compat.status) && WEXITSTATUS(compat.status) == 0, "32-bit child %d: exit status 0x%x",
	      compat.pid, compat.status);
	check(compat.hits <= SMALL, "its %d 32-bit calls on CPU %d counted %llu hits (at most %d: the 64-bit child "
				    "before the exec, the exec and exit tracepoints)",
	      5 * ROUNDS, CPU, (unsigned long long)compat.hits, SMALL);
	check(n_exec == 1 && exec && vt_s(exec, 0) == 0 && str_param(exec, 1, PROGRAM) && str_param(exec, 2, rounds),
	      "its exec is recorded: %d execve exit event(s), res %lld, exe %s, args %s", n_exec,
	      exec ? (long long)vt_s(exec, 0) : 0, PROGRAM, rounds);
	check(after_exec == 0, "no event of its system calls after the exec: %d%s", after_exec, first_after);
	check(n_exit == 1 && exit_ev && vt_s(exit_ev, 0) == 0 && (!exec || exit_ev->h.ts >= exec->h.ts),
	      "its exit is recorded: %d process exit event(s), status %lld", n_exit,
	      exit_ev ? (long long)vt_s(exit_ev, 0) : -1);
	vt_events_free(&es);
	vt_close(&cons);
	return vt_exit_code();
}
