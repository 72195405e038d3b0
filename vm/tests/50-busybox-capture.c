/*
 * Capture of real programs: busybox applets run as child processes while
 * one consumer records, on every CPU, sys_exit for a few system calls,
 * sched_process_exit, sched_switch and signal_deliver. The events of each
 * program are found by its pid and compared byte for byte (everything but
 * the timestamp, which must fall inside the program's run):
 *
 *   setregid/setreuid(1000, 1000) then `id -u`   427, 429 and the uid calls
 *   `uname -r`                                    generic event, ID 67 / uname
 *   sh: `cd /tmp; cd /no/such/dir; exit 3`        chdir 0 and -ENOENT, procexit 768
 *   `chroot / true`, `setsid true`                chroot, setsid (res = its pid)
 *   a trapped `kill -TERM` from another shell     signaldeliver with the sender
 *   `kill -TERM` / `kill -KILL` of a plain sleep  procexit status 15 / 9 and the
 *                                                 kernel's SIGKILL delivery
 *   the shells' SIGCHLD                           signaldeliver, spid = the child
 *   context switches                              next = the tid of the next
 *                                                 switch on that CPU, and the
 *                                                 programs' own switches
 */
#include "vmtest.h"

#define BB "/bin/busybox"

static struct vt_consumer cons;
static struct vt_events evs;

/* --- expected events, built byte by byte ----------------------------------- */

struct expect {
	unsigned type;
	int64_t tid;
	unsigned nparams;
	uint16_t len[16];
	uint8_t data[512];
	unsigned ndata;
};

static void ex_init(struct expect *x, unsigned type, int64_t tid)
{
	memset(x, 0, sizeof(*x));
	x->type = type;
	x->tid = tid;
}

static void ex_param(struct expect *x, const void *p, unsigned n)
{
	x->len[x->nparams++] = (uint16_t)n;
	memcpy(x->data + x->ndata, p, n);
	x->ndata += n;
}

static void ex_u8(struct expect *x, uint8_t v) { ex_param(x, &v, 1); }
static void ex_u16(struct expect *x, uint16_t v) { ex_param(x, &v, 2); }
static void ex_u32(struct expect *x, uint32_t v) { ex_param(x, &v, 4); }
static void ex_s64(struct expect *x, int64_t v) { ex_param(x, &v, 8); }
static void ex_str(struct expect *x, const char *s) { ex_param(x, s, (unsigned)strlen(s) + 1); }

/* The whole event but its timestamp equals the expectation. */
static int ex_matches(const struct expect *x, const struct vt_event *e)
{
	uint8_t want[600];
	uint32_t len = EVENT_HEADER_SIZE + 2 * x->nparams + x->ndata;
	uint16_t type = (uint16_t)x->type;
	uint32_t np = x->nparams;

	if (e->h.len != len)
		return 0;
	memcpy(want + 8, &x->tid, 8);
	memcpy(want + 16, &len, 4);
	memcpy(want + 20, &type, 2);
	memcpy(want + 22, &np, 4);
	memcpy(want + EVENT_HEADER_SIZE, x->len, 2 * np);
	memcpy(want + EVENT_HEADER_SIZE + 2 * np, x->data, x->ndata);
	return memcmp(want + 8, e->bytes + 8, len - 8) == 0;
}

/* One run of a program: its pids and its time span. */
struct run {
	const char *what;
	uint64_t t0, t1;
};

static void run_begin(struct run *r, const char *what)
{
	r->what = what;
	r->t0 = realtime_ns();
}

static void run_end(struct run *r)
{
	r->t1 = realtime_ns();
}

static int count_type_tid(unsigned type, int64_t tid)
{
	int n = 0;

	for (int i = 0; i < evs.n; i++)
		n += evs.ev[i].h.type == type && (int64_t)evs.ev[i].h.tid == tid;
	return n;
}

/* Finds an event equal to the expectation, timed within the run. */
static int expect_event(const struct run *r, const struct expect *x, const char *what)
{
	const struct vt_event *near = NULL;
	char desc[200];

	for (int i = 0; i < evs.n; i++) {
		const struct vt_event *e = &evs.ev[i];

		if (e->h.type != x->type || (int64_t)e->h.tid != x->tid)
			continue;
		if (ex_matches(x, e)) {
			return check(e->h.ts >= r->t0 && e->h.ts <= r->t1,
				     "%s: %s: %s, ts %+.3f ms into the run", r->what, what, vt_describe(e, desc, sizeof(desc)),
				     ((double)e->h.ts - (double)r->t0) / 1e6);
		}
		near = e;
	}
	if (near) {
		char hex[200];
		int w = 0;

		for (uint32_t k = EVENT_HEADER_SIZE; k < near->h.len && w < 180; k++)
			w += snprintf(hex + w, sizeof(hex) - (size_t)w, "%02x", near->bytes[k]);
		return check(0, "%s: %s: no event equal to the expected one; %s, bytes after the header %s", r->what,
			     what, vt_describe(near, desc, sizeof(desc)), hex);
	}
	return check(0, "%s: %s: no event of type %u from tid %lld", r->what, what, x->type, (long long)x->tid);
}

static void expect_procexit(const struct run *r, pid_t pid, int64_t status, int64_t ret, uint8_t sig)
{
	struct expect x;
	char what[120];

	ex_init(&x, PPME_PROCEXIT_2_E, pid);
	ex_s64(&x, status);
	ex_s64(&x, ret);
	ex_u8(&x, sig);
	ex_u8(&x, 0);  /* core */
	ex_s64(&x, 0); /* reaper_tid: it leaves no children */
	snprintf(what, sizeof(what), "procexit of %d: status %lld ret %lld sig %u", pid, (long long)status,
		 (long long)ret, sig);
	expect_event(r, &x, what);
}

static void expect_signal(const struct run *r, int64_t spid, pid_t dpid, uint8_t sig, const char *what)
{
	struct expect x;

	ex_init(&x, PPME_SIGNALDELIVER_E, dpid);
	ex_s64(&x, spid);
	ex_s64(&x, dpid);
	ex_u8(&x, sig);
	expect_event(r, &x, what);
}

/* --- the programs ------------------------------------------------------------ */

/* A child that changes its ids, then runs `id -u`; its output in buf. */
static pid_t run_id_as_1000(char *out, size_t n)
{
	int p[2];
	pid_t pid;
	ssize_t got;

	if (pipe(p) != 0)
		return -1;
	pid = fork();
	if (pid == 0) {
		dup2(p[1], 1);
		close(p[0]);
		if (setregid(1000, 1000) != 0 || setreuid(1000, 1000) != 0)
			_exit(126);
		execl(BB, "id", "-u", (char *)NULL);
		_exit(127);
	}
	close(p[1]);
	got = read(p[0], out, n - 1);
	out[got > 0 ? got : 0] = 0;
	out[strcspn(out, "\n")] = 0;
	close(p[0]);
	return pid;
}

static struct run r_id, r_uname, r_cd, r_chroot, r_setsid, r_trap, r_term, r_kill;
static pid_t p_id, p_uname, p_cd, p_chroot, p_setsid, p_trap_outer, p_term_outer, p_kill_outer;
static int st_cd, st_trap, st_term, st_kill;
/* Pids the shells report: the trapped shell, the sleeps. */
static pid_t p_trap_inner, p_term_sleep, p_kill_sleep;

/* Runs a shell whose stdout is one number (a pid), returns the status. */
static int run_sh_pid(const char *text, pid_t *sh, pid_t *reported)
{
	int p[2], status;
	char buf[64] = "";
	ssize_t got;
	pid_t pid;

	if (pipe(p) != 0)
		return -1;
	pid = fork();
	if (pid == 0) {
		dup2(p[1], 1);
		close(p[0]);
		execl(BB, "sh", "-c", text, (char *)NULL);
		_exit(127);
	}
	close(p[1]);
	got = read(p[0], buf, sizeof(buf) - 1);
	buf[got > 0 ? got : 0] = 0;
	close(p[0]);
	status = wait_status(pid);
	*sh = pid;
	*reported = (pid_t)strtol(buf, NULL, 10);
	return status;
}

static void workload(void)
{
	char out[64];
	int status;

	run_begin(&r_id, "setregid/setreuid(1000, 1000); id -u");
	p_id = run_id_as_1000(out, sizeof(out));
	status = wait_status(p_id);
	run_end(&r_id);
	check(status == 0 && !strcmp(out, "1000"), "%s: printed \"%s\", status 0x%x", r_id.what, out, status);

	run_begin(&r_uname, "uname -r");
	{
		char *argv[] = {BB, "uname", "-r", NULL};
		int devnull = open("/dev/null", O_WRONLY), saved = dup(1);

		dup2(devnull, 1);
		p_uname = spawn(argv);
		status = wait_status(p_uname);
		dup2(saved, 1);
		close(saved);
		close(devnull);
	}
	run_end(&r_uname);
	check(status == 0, "%s: status 0x%x", r_uname.what, status);

	run_begin(&r_cd, "sh -c 'cd /tmp; cd /no/such/dir; exit 3'");
	st_cd = run_sh("cd /tmp; cd /no/such/dir 2>/dev/null; exit 3", &p_cd);
	run_end(&r_cd);
	check(WIFEXITED(st_cd) && WEXITSTATUS(st_cd) == 3, "%s: exit status %d", r_cd.what, WEXITSTATUS(st_cd));

	run_begin(&r_chroot, "chroot / true");
	{
		char *argv[] = {BB, "chroot", "/", "/bin/true", NULL};

		p_chroot = spawn(argv);
		status = wait_status(p_chroot);
	}
	run_end(&r_chroot);
	check(status == 0, "%s: status 0x%x", r_chroot.what, status);

	run_begin(&r_setsid, "setsid true");
	{
		char *argv[] = {BB, "setsid", "/bin/true", NULL};

		p_setsid = spawn(argv);
		status = wait_status(p_setsid);
	}
	run_end(&r_setsid);
	check(status == 0, "%s: status 0x%x", r_setsid.what, status);

	/* A shell that traps TERM, killed by another shell's kill builtin. */
	run_begin(&r_trap, "kill -TERM of a shell that traps it");
	st_trap = run_sh_pid("sh -c 'trap \"exit 5\" TERM; while :; do usleep 20000; done' & v=$!; usleep 200000; "
			     "kill -TERM $v; wait $v; s=$?; echo $v; exit $s",
			     &p_trap_outer, &p_trap_inner);
	run_end(&r_trap);
	check(WIFEXITED(st_trap) && WEXITSTATUS(st_trap) == 5, "%s: the trapped shell %d exited with 5 (outer status 0x%x)",
	      r_trap.what, p_trap_inner, st_trap);

	/* Plain sleeps, killed by TERM and by KILL. */
	run_begin(&r_term, "kill -TERM of sleep");
	st_term = run_sh_pid("sleep 5 & v=$!; usleep 100000; kill -TERM $v; wait $v; s=$?; echo $v; exit $s",
			     &p_term_outer, &p_term_sleep);
	run_end(&r_term);
	check(WIFEXITED(st_term) && WEXITSTATUS(st_term) == 128 + SIGTERM, "%s: wait reported %d", r_term.what,
	      WEXITSTATUS(st_term));

	run_begin(&r_kill, "kill -KILL of sleep");
	st_kill = run_sh_pid("sleep 5 & v=$!; usleep 100000; kill -KILL $v; wait $v; s=$?; echo $v; exit $s",
			     &p_kill_outer, &p_kill_sleep);
	run_end(&r_kill);
	check(WIFEXITED(st_kill) && WEXITSTATUS(st_kill) == 128 + SIGKILL, "%s: wait reported %d", r_kill.what,
	      WEXITSTATUS(st_kill));
}

/* --- the checks --------------------------------------------------------------- */

static void check_ids(void)
{
	struct expect x;
	int calls[4];
	static const unsigned types[4] = {PPME_GETUID_X, PPME_GETEUID_X, PPME_GETGID_X, PPME_GETEGID_X};
	int total = 0;

	ex_init(&x, PPME_SETREGID_X, p_id);
	ex_s64(&x, 0);
	ex_u32(&x, 1000);
	ex_u32(&x, 1000);
	expect_event(&r_id, &x, "setregid(1000, 1000): res 0 rgid 1000 egid 1000");
	ex_init(&x, PPME_SETREUID_X, p_id);
	ex_s64(&x, 0);
	ex_u32(&x, 1000);
	ex_u32(&x, 1000);
	expect_event(&r_id, &x, "setreuid(1000, 1000): res 0 ruid 1000 euid 1000");

	/* Every uid/gid call of `id` returned 1000, byte for byte. */
	for (int k = 0; k < 4; k++) {
		calls[k] = count_type_tid(types[k], p_id);
		total += calls[k];
		if (calls[k]) {
			ex_init(&x, types[k], p_id);
			ex_u32(&x, 1000);
			for (int i = 0; i < evs.n; i++) {
				const struct vt_event *e = &evs.ev[i];

				if (e->h.type == types[k] && (pid_t)e->h.tid == p_id && !ex_matches(&x, e)) {
					char d[200];

					check(0, "%s: event %s is not uid/gid 1000", r_id.what, vt_describe(e, d, sizeof(d)));
				}
			}
		}
	}
	note("id -u made getuid x%d, geteuid x%d, getgid x%d, getegid x%d", calls[0], calls[1], calls[2], calls[3]);
	check(calls[1] + calls[0] > 0, "%s: uid calls recorded (%d id events in all)", r_id.what, total);
	if (calls[1]) {
		ex_init(&x, PPME_GETEUID_X, p_id);
		ex_u32(&x, 1000);
		expect_event(&r_id, &x, "geteuid: 1000");
	} else if (calls[0]) {
		ex_init(&x, PPME_GETUID_X, p_id);
		ex_u32(&x, 1000);
		expect_event(&r_id, &x, "getuid: 1000");
	}
	expect_procexit(&r_id, p_id, 0, 0, 0);
}

static void check_uname(void)
{
	struct expect x;

	ex_init(&x, PPME_SYSCALL_X, p_uname);
	ex_u16(&x, 67);
	ex_u16(&x, SYS_uname);
	expect_event(&r_uname, &x, "generic exit event: ID 67, nativeID the machine's uname number");
}

static void check_cd(void)
{
	struct expect x;

	ex_init(&x, PPME_CHDIR_X, p_cd);
	ex_s64(&x, 0);
	ex_str(&x, "/tmp");
	expect_event(&r_cd, &x, "chdir: res 0 path \"/tmp\"");
	ex_init(&x, PPME_CHDIR_X, p_cd);
	ex_s64(&x, -ENOENT);
	ex_str(&x, "/no/such/dir");
	expect_event(&r_cd, &x, "chdir: res -ENOENT path \"/no/such/dir\"");
	expect_procexit(&r_cd, p_cd, 3 << 8, 3, 0);
}

static void check_chroot_setsid(void)
{
	struct expect x;

	ex_init(&x, PPME_CHROOT_X, p_chroot);
	ex_s64(&x, 0);
	ex_str(&x, "/");
	expect_event(&r_chroot, &x, "chroot: res 0 path \"/\"");

	/* setsid runs the call itself when it is not a group leader, as here. */
	ex_init(&x, PPME_SETSID_X, p_setsid);
	ex_s64(&x, p_setsid);
	expect_event(&r_setsid, &x, "setsid: res = its pid");
}

static void check_signals(void)
{
	char what[160];

	/* The handled TERM: sender = the outer shell's kill builtin. */
	snprintf(what, sizeof(what), "signaldeliver SIGTERM: spid %d (the killing shell) dpid %d", p_trap_outer,
		 p_trap_inner);
	expect_signal(&r_trap, p_trap_outer, p_trap_inner, SIGTERM, what);
	expect_procexit(&r_trap, p_trap_inner, 5 << 8, 5, 0);
	/* SIGCHLD carries the exiting child as its sender (the shells handle it). */
	snprintf(what, sizeof(what), "signaldeliver SIGCHLD: spid %d (the exited shell) dpid %d", p_trap_inner,
		 p_trap_outer);
	expect_signal(&r_trap, p_trap_inner, p_trap_outer, SIGCHLD, what);

	/* A fatal signal with the default action becomes a group exit in
	 * the kernel, which delivers it as SIGKILL without siginfo: spid 0. */
	snprintf(what, sizeof(what), "signaldeliver of the fatal TERM: the kernel's SIGKILL, spid 0, dpid %d",
		 p_term_sleep);
	expect_signal(&r_term, 0, p_term_sleep, SIGKILL, what);
	expect_procexit(&r_term, p_term_sleep, SIGTERM, 0, SIGTERM);
	check(count_type_tid(PPME_SIGNALDELIVER_E, p_term_sleep) == 1, "%s: one signaldeliver event for %d (%d)",
	      r_term.what, p_term_sleep, count_type_tid(PPME_SIGNALDELIVER_E, p_term_sleep));

	snprintf(what, sizeof(what), "signaldeliver SIGKILL: spid 0, dpid %d", p_kill_sleep);
	expect_signal(&r_kill, 0, p_kill_sleep, SIGKILL, what);
	expect_procexit(&r_kill, p_kill_sleep, SIGKILL, 0, SIGKILL);
	expect_procexit(&r_kill, p_kill_outer, (128 + SIGKILL) << 8, 128 + SIGKILL, 0);
	snprintf(what, sizeof(what), "signaldeliver SIGCHLD: spid %d (the killed sleep) dpid %d", p_kill_sleep,
		 p_kill_outer);
	expect_signal(&r_kill, p_kill_sleep, p_kill_outer, SIGCHLD, what);
}

/* Per CPU, in ring order, each switch's next task is the one that leaves
 * the CPU at the following switch. */
static void check_switch_chain(void)
{
	int chained = 0, broken = 0, sleeps_out = 0, sleeps_in = 0, total = 0;
	char first[200] = "";
	pid_t sleepers[] = {p_term_sleep, p_kill_sleep};

	for (int cpu = 0; cpu < cons.ncpus; cpu++) {
		const struct vt_event *prev = NULL;

		for (int i = 0; i < evs.n; i++) {
			const struct vt_event *e = &evs.ev[i];

			if (e->cpu != cpu || e->h.type != PPME_SWITCH_2_E)
				continue;
			total++;
			if (!vt_lens_are(e, 6, 8, 8, 8, 4, 4, 4)) {
				broken++;
				if (!first[0])
					vt_describe(e, first, sizeof(first));
				continue;
			}
			if (prev) {
				if (vt_s(prev, 0) == (int64_t)e->h.tid) {
					chained++;
				} else {
					if (!first[0])
						snprintf(first, sizeof(first),
							 "CPU %d: switch to %lld followed by a switch from %lld", cpu,
							 (long long)vt_s(prev, 0), (long long)e->h.tid);
					broken++;
				}
			}
			for (size_t k = 0; k < sizeof(sleepers) / sizeof(sleepers[0]); k++) {
				sleeps_out += (pid_t)e->h.tid == sleepers[k];
				sleeps_in += vt_s(e, 0) == sleepers[k];
			}
			prev = e;
		}
	}
	check(total > 50 && broken == 0, "switch events: %d, %d chained by next tid, %d breaks%s%s", total, chained,
	      broken, first[0] ? ": " : "", first);
	check(sleeps_out >= 2 && sleeps_in >= 2, "switches from the two sleeps (%d) and to them (%d)", sleeps_out,
	      sleeps_in);
}

int main(void)
{
	static const int calls[] = {SYS_getuid, SYS_geteuid, SYS_getgid, SYS_getegid, SYS_setreuid, SYS_setregid,
				    SYS_uname,  SYS_chdir,   SYS_chroot, SYS_setsid};
	static const int tps[] = {SYS_EXIT, SCHED_PROC_EXIT, SCHED_SWITCH, SIGNAL_DELIVER};
	uint64_t seen = 0, drops = 0;
	int ok = 1, per_type[PPM_EVENT_MAX] = {0};

	setvbuf(stdout, NULL, _IOLBF, 0);
	if (vt_open(&cons, 0, 1) != 0)
		return 1;
	for (size_t i = 0; i < sizeof(calls) / sizeof(calls[0]); i++)
		ok &= vt_cmd(&cons, PPM_IOCTL_ENABLE_SYSCALL, (unsigned long)calls[i]) == 0;
	for (size_t i = 0; i < sizeof(tps) / sizeof(tps[0]); i++)
		ok &= vt_cmd(&cons, PPM_IOCTL_ENABLE_TP, (unsigned long)tps[i]) == 0;
	check(ok, "consumer on %d CPUs: 10 system calls, sys_exit, sched_process_exit, sched_switch, signal_deliver",
	      cons.ncpus);

	workload();
	vt_stop(&cons);
	vt_read_all(&cons, &evs);
	for (int c = 0; c < cons.ncpus; c++) {
		seen += cons.ring[c].info->events_seen;
		drops += cons.ring[c].info->drops_buffer + cons.ring[c].info->drops_page_fault +
			 cons.ring[c].info->preempted;
	}
	check(evs.n > 0 && evs.bad_frames == 0 && seen == (uint64_t)evs.n && drops == 0,
	      "%d events read, %d bad frames%s%s, events_seen %llu, drops %llu", evs.n, evs.bad_frames,
	      evs.bad_frames ? ": " : "", evs.first_bad, (unsigned long long)seen, (unsigned long long)drops);
	for (int i = 0; i < evs.n; i++)
		per_type[evs.ev[i].h.type]++;
	printf("events by type:");
	for (int t = 0; t < PPM_EVENT_MAX; t++)
		if (per_type[t])
			printf(" %d:%d", t, per_type[t]);
	printf("\n");

	check_ids();
	check_uname();
	check_cd();
	check_chroot_setsid();
	check_signals();
	check_switch_chain();
	vt_events_free(&evs);
	vt_close(&cons);
	return vt_exit_code();
}
