/*
 * The probes and the kernel facts behind them, end to end on every CPU: one
 * consumer opens and maps all CPU devices, asks for sys_exit,
 * sched_process_exit, sched_switch and signal_deliver and two system calls,
 * runs a small workload, and checks the events read back from all rings:
 *
 *   - chdir exit events: the result from the saved registers and the path
 *     copied from user memory with page faults disabled (also from a bad
 *     address and from a PROT_NONE page, which must give an empty path);
 *   - procexit events: exit codes of exit(3) and of SIGKILL, and the reaper
 *     of orphaned children (none, the namespace's child reaper, a
 *     subreaper, a live thread of the group);
 *   - signaldeliver events: sender and receiver of SIGTERM and of a queued
 *     real-time signal;
 *   - switch events: from this task (memory counters present) and from the
 *     idle task (no memory descriptor);
 * and the commands that walk the task list and look up pid namespaces.
 * Prints PASS/FAIL lines; exits 0 when all passed.
 */
#include "vmtest.h"

#include <sys/prctl.h>

#define MAX_CPUS 64
#define MAX_EVENTS 100000
#define KEPT_PARAMS 8 /* parameters kept per event: the events checked here have at most 6 */

/* --- the consumer: every CPU's ring --- */

static struct ring {
	int fd;
	struct ring_info *info;
	const uint8_t *data;
} rings[MAX_CPUS];
static int ncpus;
static unsigned long dim;

struct event {
	struct event_header h;
	int cpu;
	uint16_t nparams;
	uint16_t len[KEPT_PARAMS];
	const uint8_t *param[KEPT_PARAMS];
};
static struct event events[MAX_EVENTS];
static int nevents, bad_frames, unread_rings;

static int open_consumer(void)
{
	FILE *f = fopen("/sys/module/ovrix/parameters/g_buffer_bytes_dim", "r");

	if (!f || fscanf(f, "%lu", &dim) != 1)
		return 0;
	fclose(f);
	ncpus = (int)sysconf(_SC_NPROCESSORS_CONF);
	if (ncpus > MAX_CPUS)
		ncpus = MAX_CPUS;
	/* All devices first: every open resets the consumer's settings. */
	for (int c = 0; c < ncpus; c++) {
		char path[32];

		snprintf(path, sizeof(path), "/dev/ovrix%d", c);
		rings[c].fd = open(path, O_RDWR | O_CLOEXEC);
		if (rings[c].fd < 0) {
			check(0, "open %s: %s", path, strerror(errno));
			return 0;
		}
		rings[c].info = mmap(NULL, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, rings[c].fd, 0);
		rings[c].data = mmap(NULL, 2 * dim, PROT_READ, MAP_SHARED, rings[c].fd, 0);
		if (rings[c].info == MAP_FAILED || rings[c].data == MAP_FAILED) {
			check(0, "map ring %d: %s", c, strerror(errno));
			return 0;
		}
	}
	check(1, "consumer with %d rings of %lu bytes", ncpus, dim);
	return 1;
}

static int command(unsigned long cmd, unsigned long arg)
{
	return ioctl(rings[0].fd, cmd, arg);
}

/* Reads every committed event of every ring, checking each frame. */
static void read_rings(void)
{
	for (int c = 0; c < ncpus; c++) {
		struct ring *r = &rings[c];
		uint32_t head = __atomic_load_n(&r->info->head, __ATOMIC_ACQUIRE);
		uint32_t off = r->info->tail;

		while (off != head && nevents < MAX_EVENTS) {
			struct event *e = &events[nevents];
			const uint8_t *p = r->data + off, *q;
			uint32_t sum = 0;
			uint16_t lens[PPM_MAX_EVENT_PARAMS];

			memcpy(&e->h, p, sizeof(e->h));
			if (e->h.len < EVENT_HEADER_SIZE || e->h.len > dim || e->h.nparams > PPM_MAX_EVENT_PARAMS ||
			    e->h.type >= PPM_EVENT_MAX) {
				bad_frames++;
				break;
			}
			e->cpu = c;
			e->nparams = (uint16_t)e->h.nparams;
			memcpy(lens, p + EVENT_HEADER_SIZE, 2 * e->nparams);
			q = p + EVENT_HEADER_SIZE + 2 * e->nparams;
			for (int i = 0; i < e->nparams; i++) {
				if (i < KEPT_PARAMS) {
					e->len[i] = lens[i];
					e->param[i] = q + sum;
				}
				sum += lens[i];
			}
			if (EVENT_HEADER_SIZE + 2 * e->nparams + sum != e->h.len)
				bad_frames++;
			nevents++;
			off = (off + e->h.len) % dim;
		}
		unread_rings += off != head;
		__atomic_store_n(&r->info->tail, off, __ATOMIC_RELEASE);
	}
}

static int64_t s64_param(const struct event *e, int i)
{
	int64_t v = 0;

	if (e->len[i] == 8)
		memcpy(&v, e->param[i], 8);
	return v;
}

static uint64_t u_param(const struct event *e, int i)
{
	uint64_t v = 0;

	if (e->len[i] <= 8)
		memcpy(&v, e->param[i], e->len[i]);
	return v;
}

/* --- the workload --- */

static volatile sig_atomic_t got_term, got_rt;
static void on_term(int sig) { (void)sig; got_term = 1; }
static void on_rt(int sig) { (void)sig; got_rt = 1; }

static pid_t child_exit(int code)
{
	pid_t pid = fork();

	if (pid == 0)
		_exit(code);
	waitpid(pid, NULL, 0);
	return pid;
}

static pid_t child_killed(void)
{
	pid_t pid = fork();

	if (pid == 0) {
		for (;;)
			pause();
	}
	sleep_ms(20);
	kill(pid, SIGKILL);
	waitpid(pid, NULL, 0);
	return pid;
}

/* A child that leaves a grandchild behind; returns the child's pid. */
static pid_t child_with_orphan(void)
{
	int pipefd[2];
	pid_t pid;

	if (pipe(pipefd) != 0)
		return -1;
	pid = fork();
	if (pid == 0) {
		if (fork() == 0) {
			char c;

			/* Outlive the parent, then go. */
			close(pipefd[1]);
			if (read(pipefd[0], &c, 1) < 0)
				_exit(1);
			_exit(0);
		}
		_exit(0);
	}
	close(pipefd[0]);
	waitpid(pid, NULL, 0);
	sleep_ms(20);
	close(pipefd[1]); /* the grandchild reads EOF and exits */
	return pid;
}

static pthread_mutex_t tid_lock = PTHREAD_MUTEX_INITIALIZER;
static pid_t thread_tid;

static void *forking_thread(void *arg)
{
	(void)arg;
	pthread_mutex_lock(&tid_lock);
	thread_tid = (pid_t)syscall(SYS_gettid);
	pthread_mutex_unlock(&tid_lock);
	if (fork() == 0) {
		sleep_ms(100);
		_exit(0);
	}
	return NULL; /* exits with a child while the leader lives */
}

/* A child process whose second thread exits with a child of its own:
 * writes the thread's tid to the pipe; returns the child's pid. */
static pid_t child_thread_with_orphan(pid_t *tid_out)
{
	int pipefd[2];
	pid_t pid;

	*tid_out = -1;
	if (pipe(pipefd) != 0)
		return -1;
	pid = fork();
	if (pid == 0) {
		pthread_t t;

		close(pipefd[0]);
		if (pthread_create(&t, NULL, forking_thread, NULL) != 0)
			_exit(1);
		pthread_join(t, NULL);
		if (write(pipefd[1], &thread_tid, sizeof(thread_tid)) != sizeof(thread_tid))
			_exit(1);
		while (wait(NULL) > 0)
			;
		_exit(0);
	}
	close(pipefd[1]);
	if (read(pipefd[0], tid_out, sizeof(*tid_out)) != sizeof(*tid_out))
		*tid_out = -1;
	close(pipefd[0]);
	waitpid(pid, NULL, 0);
	return pid;
}

/* --- the checks --- */

static const struct event *find_procexit(pid_t tid)
{
	for (int i = 0; i < nevents; i++)
		if (events[i].h.type == PPME_PROCEXIT_2_E && (pid_t)events[i].h.tid == tid && events[i].nparams == 5)
			return &events[i];
	return NULL;
}

static void check_procexit(const char *what, pid_t tid, int64_t status, int64_t ret, unsigned sig, unsigned core,
			   int64_t reaper)
{
	const struct event *e = find_procexit(tid);

	if (!e) {
		check(0, "procexit of %s (tid %d): no event", what, tid);
		return;
	}
	check(s64_param(e, 0) == status && s64_param(e, 1) == ret && u_param(e, 2) == sig && u_param(e, 3) == core &&
		      s64_param(e, 4) == reaper,
	      "procexit of %s (tid %d): status %lld ret %lld sig %llu core %llu reaper_tid %lld (expected %lld %lld %u %u %lld)",
	      what, tid, (long long)s64_param(e, 0), (long long)s64_param(e, 1), (unsigned long long)u_param(e, 2),
	      (unsigned long long)u_param(e, 3), (long long)s64_param(e, 4), (long long)status, (long long)ret, sig,
	      core, (long long)reaper);
}

static const struct event *find_chdir(const char *path_or_null, int64_t res)
{
	for (int i = 0; i < nevents; i++) {
		const struct event *e = &events[i];

		if (e->h.type != PPME_CHDIR_X || e->nparams != 2 || s64_param(e, 0) != res)
			continue;
		if (!path_or_null ? e->len[1] == 0
				  : e->len[1] == strlen(path_or_null) + 1 && !memcmp(e->param[1], path_or_null, e->len[1]))
			return e;
	}
	return NULL;
}

static void check_signal(const char *what, int sig, pid_t spid, pid_t dpid)
{
	for (int i = 0; i < nevents; i++) {
		const struct event *e = &events[i];

		if (e->h.type == PPME_SIGNALDELIVER_E && e->nparams == 3 && u_param(e, 2) == (uint64_t)sig &&
		    s64_param(e, 1) == dpid) {
			check(s64_param(e, 0) == spid, "signaldeliver %s: sig %d spid %lld dpid %lld", what, sig,
			      (long long)s64_param(e, 0), (long long)s64_param(e, 1));
			return;
		}
	}
	check(0, "signaldeliver %s: no event for sig %d to %d", what, sig, dpid);
}

static void check_switches(pid_t self)
{
	int own = 0, idle = 0, own_ok = 0, idle_ok = 0;

	for (int i = 0; i < nevents; i++) {
		const struct event *e = &events[i];

		if (e->h.type != PPME_SWITCH_2_E || e->nparams != 6)
			continue;
		if ((pid_t)e->h.tid == self) {
			own++;
			own_ok += u_param(e, 3) > 0 && u_param(e, 4) > 0 && u_param(e, 3) >= u_param(e, 4) &&
				  u_param(e, 2) > 0;
		} else if (e->h.tid == 0) {
			idle++;
			idle_ok += u_param(e, 3) == 0 && u_param(e, 4) == 0 && u_param(e, 5) == 0;
		}
	}
	check(own > 0 && own_ok == own, "switch from this task: %d events, vm_size/vm_rss/pgft_min set in %d", own,
	      own_ok);
	check(idle > 0 && idle_ok == idle, "switch from the idle task: %d events, memory counters 0 in %d", idle,
	      idle_ok);
}

static void check_proclist(pid_t self)
{
	size_t max = 4096;
	struct ppm_proc_list *l = calloc(1, sizeof(*l) + max * sizeof(struct ppm_proc_entry));
	int found = 0;

	l->max_entries = max;
	check(command(PPM_IOCTL_GET_PROCLIST, (unsigned long)l) == 0 && l->n_entries > 3 && l->n_entries < max,
	      "GET_PROCLIST: %llu threads", (unsigned long long)l->n_entries);
	for (uint64_t i = 0; i < l->n_entries && i < max; i++)
		if (l->entries[i].pid == self)
			found = 1;
	check(found, "GET_PROCLIST lists this thread (%d)", self);
	check(l->n_entries > 0 && l->entries[0].pid == 1, "GET_PROCLIST starts with pid 1 (idle task left out): %lld",
	      (long long)l->entries[0].pid);
	l->max_entries = 1;
	l->n_entries = 0;
	check(command(PPM_IOCTL_GET_PROCLIST, (unsigned long)l) == -1 && errno == ENOSPC && l->n_entries > 1,
	      "GET_PROCLIST with room for 1: ENOSPC, n_entries %llu", (unsigned long long)l->n_entries);
	free(l);
}

/* A child in a new pid namespace is pid 1 there. */
static void check_inner_ids(pid_t self)
{
	int pipefd[2], tid, tgid;
	pid_t pid;
	char c = 0;

	check(command(PPM_IOCTL_GET_INNER_TID, self) == self && command(PPM_IOCTL_GET_INNER_TGID, self) == getpid(),
	      "GET_INNER_TID/TGID of this thread: %d/%d", command(PPM_IOCTL_GET_INNER_TID, self),
	      command(PPM_IOCTL_GET_INNER_TGID, self));
	check(command(PPM_IOCTL_GET_INNER_TID, 999999) == -1 && errno == EINVAL, "GET_INNER_TID of no task: EINVAL");
	if (pipe(pipefd) != 0 || unshare(CLONE_NEWPID) != 0) {
		check(0, "unshare(CLONE_NEWPID): %s", strerror(errno));
		return;
	}
	pid = fork();
	if (pid == 0) {
		close(pipefd[1]);
		if (read(pipefd[0], &c, 1) < 0)
			_exit(1);
		_exit(0);
	}
	close(pipefd[0]);
	tid = command(PPM_IOCTL_GET_INNER_TID, pid);
	tgid = command(PPM_IOCTL_GET_INNER_TGID, pid);
	check(pid > 1 && tid == 1 && tgid == 1, "GET_INNER_TID/TGID of %d, pid 1 of a new namespace: %d/%d", pid, tid,
	      tgid);
	close(pipefd[1]);
	waitpid(pid, NULL, 0);
}

int main(void)
{
	const pid_t self = (pid_t)syscall(SYS_gettid);
	pid_t p_exit3, p_killed, p_orphan_init, p_orphan_sub, p_threaded, t_threaded;
	char *guard;
	long page = sysconf(_SC_PAGESIZE);
	struct sigaction sa;
	uint64_t drops = 0, seen = 0, preempted = 0, switches_counted = 0;

	setvbuf(stdout, NULL, _IOLBF, 0);
	if (!open_consumer())
		return 1;

	check(command(PPM_IOCTL_ENABLE_SYSCALL, SYS_chdir) == 0 && command(PPM_IOCTL_ENABLE_SYSCALL, SYS_getpid) == 0,
	      "ENABLE_SYSCALL chdir, getpid");
	check(command(PPM_IOCTL_ENABLE_TP, SYS_EXIT) == 0 && command(PPM_IOCTL_ENABLE_TP, SCHED_PROC_EXIT) == 0 &&
		      command(PPM_IOCTL_ENABLE_TP, SCHED_SWITCH) == 0 && command(PPM_IOCTL_ENABLE_TP, SIGNAL_DELIVER) == 0,
	      "ENABLE_TP sys_exit, sched_process_exit, sched_switch, signal_deliver");

	/* chdir: result and path; a bad address and an unreadable page. */
	guard = mmap(NULL, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	mprotect(guard + page, page, PROT_NONE);
	strcpy(guard + page - 5, "/tmp"); /* its NUL is the last readable byte */
	if (chdir("/tmp") != 0 || chdir("/no/such/dir") == 0 || chdir((const char *)16) == 0 ||
	    chdir(guard + page) == 0 || chdir(guard + page - 5) != 0)
		check(0, "chdir workload: unexpected results");

	/* Signals, handled: SIGTERM by kill (sender recorded), a queued
	 * real-time signal (sender recorded). */
	memset(&sa, 0, sizeof(sa));
	sa.sa_handler = on_term;
	sigaction(SIGTERM, &sa, NULL);
	sa.sa_handler = on_rt;
	sigaction(SIGRTMIN + 2, &sa, NULL);
	kill(getpid(), SIGTERM);
	{
		union sigval v = {.sival_int = 7};

		sigqueue(getpid(), SIGRTMIN + 2, v);
	}
	check(got_term && got_rt, "signals handled");

	/* Process exits. */
	p_exit3 = child_exit(3);
	p_killed = child_killed();
	p_orphan_init = child_with_orphan();
	prctl(PR_SET_CHILD_SUBREAPER, 1);
	p_orphan_sub = child_with_orphan();
	while (waitpid(-1, NULL, WNOHANG) > 0) /* the adopted grandchild */
		;
	sleep_ms(50);
	while (waitpid(-1, NULL, 0) > 0)
		;
	prctl(PR_SET_CHILD_SUBREAPER, 0);
	p_threaded = child_thread_with_orphan(&t_threaded);
	sleep_ms(150);

	for (int i = 0; i < 3; i++)
		syscall(SYS_getpid);

	for (unsigned t = 0; t < KMOD_PROG_ATTACHED_MAX; t++)
		command(PPM_IOCTL_DISABLE_TP, t);
	sleep_ms(20); /* probes still running on other CPUs finish their events */

	read_rings();
	for (int c = 0; c < ncpus; c++) {
		seen += rings[c].info->events_seen;
		drops += rings[c].info->drops_buffer + rings[c].info->drops_page_fault;
		preempted += rings[c].info->preempted;
		switches_counted += rings[c].info->context_switches;
	}
	check(nevents > 0 && bad_frames == 0 && unread_rings == 0, "%d events read from %d rings, %d bad frames",
	      nevents, ncpus, bad_frames);
	check(seen == (uint64_t)nevents && drops == 0,
	      "counters: events_seen %llu, drops %llu, preempted %llu, context_switches %llu",
	      (unsigned long long)seen, (unsigned long long)drops, (unsigned long long)preempted,
	      (unsigned long long)switches_counted);
	{
		int per_type[PPM_EVENT_MAX] = {0};

		for (int i = 0; i < nevents; i++)
			per_type[events[i].h.type]++;
		printf("events by type:");
		for (int t = 0; t < PPM_EVENT_MAX; t++)
			if (per_type[t])
				printf(" %d:%d", t, per_type[t]);
		printf("\n");
	}

	check(find_chdir("/tmp", 0) != NULL, "chdir(\"/tmp\"): res 0, path \"/tmp\"");
	check(find_chdir("/no/such/dir", -ENOENT) != NULL, "chdir(\"/no/such/dir\"): res -ENOENT, path copied");
	check(find_chdir(NULL, -EFAULT) != NULL, "chdir(bad address): res -EFAULT, empty path");
	{
		int n = 0;

		for (int i = 0; i < nevents; i++)
			n += events[i].h.type == PPME_CHDIR_X && s64_param(&events[i], 0) == -EFAULT &&
			     events[i].len[1] == 0;
		check(n == 2, "chdir(PROT_NONE page): empty path as for the bad address (%d such events)", n);
	}
	{
		int n = 0;

		for (int i = 0; i < nevents; i++)
			n += events[i].h.type == PPME_CHDIR_X && s64_param(&events[i], 0) == 0;
		check(n == 2, "chdir of a path whose NUL ends the last readable page: recorded (%d chdir events with res 0)",
		      n);
	}

	check_signal("SIGTERM by kill", SIGTERM, getpid(), self);
	check_signal("queued SIGRTMIN+2", SIGRTMIN + 2, getpid(), self);

	check_procexit("exit(3)", p_exit3, 768, 3, 0, 0, 0);
	check_procexit("SIGKILL", p_killed, 9, 0, 9, 0, 0);
	check_procexit("a parent of an orphan", p_orphan_init, 0, 0, 0, 0, 1);
	check_procexit("a parent of an orphan under a subreaper", p_orphan_sub, 0, 0, 0, 0, getpid());
	check_procexit("a thread with a child, its leader alive", t_threaded, 0, 0, 0, 0, p_threaded);

	check_switches(self);
	check_proclist(self);
	check_inner_ids(self);

	for (int c = 0; c < ncpus; c++)
		close(rings[c].fd);
	return vt_exit_code();
}
