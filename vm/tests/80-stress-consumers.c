/*
 * Consumers coming and going while a storm runs on every CPU.
 *
 * Storm: one thread per CPU (pinned) calls getpid, getuid and chdir in a
 * loop, forks a child that exits at once every 64 rounds (process exit,
 * SIGCHLD) and sends itself a handled signal every 16 rounds.
 * Consumers: 3 processes with 2 threads each (6 tasks, one more than the
 * default max_consumers, so some opens are refused with -EBUSY), each of
 * which repeatedly opens every CPU device, maps the rings (16 KiB: the
 * storm fills them), enables system calls and 5 tracepoints, reads and
 * checks frames for a little while, and closes everything.
 *
 * Afterwards: every open either worked or was refused with -EBUSY (and
 * only at the first device of a cycle), every frame read was well formed,
 * each "adding new consumer" has its "deallocating consumer", no probe
 * stayed attached (the hit counters are back to 0), and the kernel log,
 * watched all along, shows no BUG, Oops or WARNING.
 */
#include "vmtest.h"

#define DURATION_MS 4000
#define CONSUMER_PROCS 3
#define THREADS_PER_PROC 2

static volatile int stop_storm;
static volatile sig_atomic_t handled;

static void on_usr1(int sig)
{
	(void)sig;
	handled++;
}

static void *storm(void *arg)
{
	int cpu = (int)(intptr_t)arg;
	unsigned long round = 0;

	pin_to_cpu(cpu);
	while (!stop_storm) {
		syscall(SYS_getpid);
		syscall(SYS_getuid);
		if (chdir("/") != 0)
			break;
		if (++round % 64 == 0) {
			pid_t pid = fork();

			if (pid == 0)
				_exit(7);
			if (pid > 0)
				waitpid(pid, NULL, 0);
		}
		if (round % 16 == 0)
			syscall(SYS_tgkill, getpid(), gettid_(), SIGUSR1);
	}
	return (void *)round;
}

/* --- one consumer task ------------------------------------------------------ */

struct stats {
	int cycles, busy, other_errors, bad_frames;
	long events;
	uint64_t ns_open, ns_enable, ns_close; /* time spent in the operations */
	char first_problem[200];
};

static void *consumer_task(void *arg)
{
	struct stats *st = arg;
	uint64_t end = monotonic_ns() + (uint64_t)DURATION_MS * 1000000ull;
	static const int calls[] = {SYS_getpid, SYS_getuid, SYS_chdir};
	static const int tps[] = {SYS_ENTER, SYS_EXIT, SCHED_PROC_EXIT, SCHED_SWITCH, SIGNAL_DELIVER};
	unsigned seed = (unsigned)gettid_();

	while (monotonic_ns() < end) {
		struct vt_consumer c;
		struct vt_events es = {.no_copy = 1};
		uint64_t t0 = monotonic_ns(), t1;
		int r = vt_open(&c, 0, 0);

		t1 = monotonic_ns();

		if (r == -EBUSY && c.ring[0].fd < 0) {
			/* The registry is full; try again a little later. */
			st->busy++;
			vt_close(&c);
			sleep_ms(20);
			continue;
		}
		if (r != 0) {
			if (!st->other_errors)
				snprintf(st->first_problem, sizeof(st->first_problem), "open/map: %s", strerror(-r));
			st->other_errors++;
			vt_close(&c);
			continue;
		}
		st->ns_open += t1 - t0;
		for (size_t i = 0; i < sizeof(calls) / sizeof(calls[0]); i++)
			if (vt_cmd(&c, PPM_IOCTL_ENABLE_SYSCALL, (unsigned long)calls[i]) != 0)
				st->other_errors++;
		for (size_t i = 0; i < sizeof(tps) / sizeof(tps[0]); i++)
			if (vt_cmd(&c, PPM_IOCTL_ENABLE_TP, (unsigned long)tps[i]) != 0)
				st->other_errors++;
		st->ns_enable += monotonic_ns() - t1;
		/* Read for 0 to 3 short periods, then close with events unread. */
		for (int k = (int)(rand_r(&seed) % 4); k > 0; k--) {
			sleep_ms(5 + (int)(rand_r(&seed) % 20));
			st->events += vt_read_all(&c, &es);
		}
		if (es.bad_frames && !st->bad_frames)
			snprintf(st->first_problem, sizeof(st->first_problem), "%s", es.first_bad);
		st->bad_frames += es.bad_frames;
		/* Sometimes give the tracepoints up first, sometimes not. */
		if (rand_r(&seed) % 2)
			for (size_t i = 0; i < sizeof(tps) / sizeof(tps[0]); i++)
				vt_cmd(&c, PPM_IOCTL_DISABLE_TP, (unsigned long)tps[i]);
		t0 = monotonic_ns();
		vt_close(&c);
		st->ns_close += monotonic_ns() - t0;
		st->cycles++;
	}
	return NULL;
}

/* A consumer process: its threads, then one line and the exit status. */
static int consumer_process(int index, int out_fd)
{
	pthread_t t[THREADS_PER_PROC];
	struct stats st[THREADS_PER_PROC];
	struct stats sum = {0};

	memset(st, 0, sizeof(st));
	for (int i = 0; i < THREADS_PER_PROC; i++)
		pthread_create(&t[i], NULL, consumer_task, &st[i]);
	for (int i = 0; i < THREADS_PER_PROC; i++) {
		pthread_join(t[i], NULL);
		sum.cycles += st[i].cycles;
		sum.busy += st[i].busy;
		sum.other_errors += st[i].other_errors;
		sum.bad_frames += st[i].bad_frames;
		sum.events += st[i].events;
		sum.ns_open += st[i].ns_open;
		sum.ns_enable += st[i].ns_enable;
		sum.ns_close += st[i].ns_close;
		if (!sum.first_problem[0])
			memcpy(sum.first_problem, st[i].first_problem, sizeof(sum.first_problem));
	}
	dprintf(out_fd, "consumer process %d: %d cycles (mean ms: open+map %.0f, enable %.0f, close %.0f), %d refused "
			"with EBUSY, %ld events read, %d bad frames, %d other errors%s%s\n",
		index, sum.cycles, sum.cycles ? sum.ns_open / 1e6 / sum.cycles : 0.0,
		sum.cycles ? sum.ns_enable / 1e6 / sum.cycles : 0.0, sum.cycles ? sum.ns_close / 1e6 / sum.cycles : 0.0,
		sum.busy, sum.events, sum.bad_frames, sum.other_errors, sum.first_problem[0] ? ": " : "",
		sum.first_problem);
	return sum.cycles > 0 && sum.bad_frames == 0 && sum.other_errors == 0 ? 0 : 1;
}

/* --- the kernel log, watched while it all runs ---------------------------------- */

struct log_watch {
	int faults, added, removed, corrupted;
	char first_fault[300];
};

static void watch_line(const char *msg, void *arg)
{
	struct log_watch *w = arg;

	if (kmsg_is_fault(msg)) {
		if (!w->faults)
			snprintf(w->first_fault, sizeof(w->first_fault), "%s", msg);
		w->faults++;
	}
	w->added += strstr(msg, "ovrix: adding new consumer") != NULL;
	w->removed += strstr(msg, "ovrix: deallocating consumer") != NULL;
	w->corrupted += strstr(msg, "corrupted filler") != NULL;
}

int main(void)
{
	int ncpus = possible_cpus(), lost = 0, mark, out[2];
	pid_t procs[CONSUMER_PROCS];
	pthread_t storms[VT_MAX_CPUS];
	unsigned long rounds = 0;
	struct log_watch w = {0};
	struct sigaction sa;
	int ok_procs = 0, running;
	unsigned long saved_dim;
	char text[32];

	setvbuf(stdout, NULL, _IOLBF, 0);
	/* Small rings: consumers are built and torn down quickly, and the
	 * storm fills them (the drop path runs too). */
	saved_dim = read_ulong(VT_PARAMS "g_buffer_bytes_dim");
	check(write_text(VT_PARAMS "g_buffer_bytes_dim", "16384") == 0, "g_buffer_bytes_dim = 16384 for the consumers");
	mark = kmsg_mark();
	if (pipe(out) != 0)
		return 1;
	/* The consumer processes first: forked before this process has threads. */
	for (int i = 0; i < CONSUMER_PROCS; i++) {
		procs[i] = fork();
		if (procs[i] == 0) {
			close(out[0]);
			_exit(consumer_process(i, out[1]));
		}
	}
	close(out[1]);
	memset(&sa, 0, sizeof(sa));
	sa.sa_handler = on_usr1;
	sigaction(SIGUSR1, &sa, NULL);
	for (int c = 0; c < ncpus; c++)
		pthread_create(&storms[c], NULL, storm, (void *)(intptr_t)c);

	/* Watch the log until the consumers are done. */
	running = CONSUMER_PROCS;
	while (running > 0) {
		pid_t pid;
		int status;

		sleep_ms(50);
		lost += kmsg_each(mark, watch_line, &w);
		while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
			for (int i = 0; i < CONSUMER_PROCS; i++) {
				if (procs[i] == pid) {
					ok_procs += status == 0;
					running--;
				}
			}
		}
	}
	stop_storm = 1;
	for (int c = 0; c < ncpus; c++) {
		void *r;

		pthread_join(storms[c], &r);
		rounds += (unsigned long)r;
	}
	{
		char buf[2048];
		ssize_t n = read(out[0], buf, sizeof(buf) - 1);

		buf[n > 0 ? n : 0] = 0;
		fputs(buf, stdout);
	}
	check(ok_procs == CONSUMER_PROCS, "%d of %d consumer processes: cycles done, frames good, only EBUSY refusals",
	      ok_procs, CONSUMER_PROCS);
	check(rounds > 0 && handled > 0, "storm: %lu rounds on %d CPUs, %d signals handled", rounds, ncpus, (int)handled);

	snprintf(text, sizeof(text), "%lu", saved_dim);
	write_text(VT_PARAMS "g_buffer_bytes_dim", text);

	/* No consumer and no probe left behind. */
	{
		int fd = open("/dev/ovrix0", O_RDWR | O_CLOEXEC);
		uint64_t hits[VT_MAX_CPUS], sum = 0;

		memset(hits, 0xff, sizeof(hits));
		if (fd >= 0 && ioctl(fd, PPM_IOCTL_GET_N_TRACEPOINT_HIT, hits) == 0)
			for (int c = 0; c < ncpus; c++)
				sum += hits[c];
		check(fd >= 0 && sum == 0, "afterwards a new consumer opens and the hit counters are 0 (%llu): no probe "
					   "left attached",
		      (unsigned long long)sum);
		if (fd >= 0)
			close(fd);
	}
	sleep_ms(20);
	lost += kmsg_each(mark, watch_line, &w);
	check(lost == 0, "kernel log read without loss while it ran (%d gaps)", lost);
	check(w.added > 0 && w.added == w.removed, "kernel log: %d consumers added, %d deallocated", w.added, w.removed);
	check(w.corrupted == 0, "kernel log: %d \"corrupted filler\" lines", w.corrupted);
	check(w.faults == 0, "kernel log: no BUG, Oops or WARNING (%d)%s%s", w.faults, w.faults ? ": " : "",
	      w.first_fault);
	close(mark);
	return vt_exit_code();
}
