/*
 * Throughput of the consumers under load, in the VM: busy threads pinned to
 * CPUs 1..N loop on one system call while a consumer pinned to CPU 0 takes
 * what the capture produces, for a fixed time. One row per workload, number
 * of busy threads, ring size and consumer:
 *
 * Workloads (each busy thread in a process of its own making, the "load"):
 *   getpid      getpid(): the cheapest call;
 *   read-4k     read() of 4096 bytes from /dev/zero (ovrix's read event
 *               keeps the snap length's 80 bytes of them).
 *
 * Consumers:
 *   file        ovrix dump -w FILE (FILE on /tmp, a tmpfs);
 *   text        ovrix dump > /dev/null;
 *   json        ovrix dump --json > /dev/null;
 *   lttng       an LTTng kernel session recording the workload's system
 *               call (entry and exit) of the load's process only (lttng
 *               track), in a channel of 4 sub-buffers per CPU whose total
 *               is the row's ring size, discard mode, the other settings
 *               LTTng's defaults, written to /tmp by its consumer daemon
 *               (which the session daemon started on CPU 0).
 *
 * The ring size is the module parameter g_buffer_bytes_dim, set before each
 * dump starts. The dump captures every system call and tracepoint, as it
 * does without options, its own calls included.
 *
 * "> /dev/null": the dump prints its closing counters on stdout after the
 * events, so its stdout is a pipe (1 MiB) to a sink thread on CPU 0 that,
 * while the load runs, hands what the pipe holds to /dev/null with splice()
 * (no copy) every 10 ms, and reads only what the dump prints once it is
 * told to stop, to keep the counter lines. Its own CPU share is printed
 * with each row (sink_cpu).
 *
 * For each row:
 *   delivered/s   events the consumer got (ovrix: the dump's events_read
 *                 over every ring; LTTng: the records it kept, 2 per call
 *                 made less its discarded events) over the time from the
 *                 load's start to the consumer having all of them (the dump
 *                 exited after SIGINT; lttng stop returned);
 *   drop          ovrix: drops (drops_buffer + drops_page_fault) / seen over
 *                 every ring; LTTng: discarded / (2 x calls);
 *   cpu           the consumer's utime + stime (/proc/PID/stat; LTTng: its
 *                 consumer daemon) over the load's run, per second of it.
 * Each ovrix row is checked: on every ring seen = read + drops, as the dump
 * counted them. A row that fails prints THRU-CHECK FAIL.
 *
 * Configured on the kernel command line (scripts/kernel/bench-throughput.sh
 * puts it there):
 *   ovrix_thru.seconds=S            each run's load time (default 3)
 *   ovrix_thru.workloads=getpid,read-4k
 *   ovrix_thru.threads=1,3
 *   ovrix_thru.rings=65536,1048576,8388608
 *   ovrix_thru.consumers=file,text,json,lttng
 * Without ovrix_thru.seconds the program does nothing (the boot that only
 * builds the initramfs). Prints one line per run:
 *   THRU-ROW workload=W threads=N ring=BYTES consumer=C calls=.. seconds=..
 *            delivered=.. delivered_per_s=.. seen=.. drops=.. drop=.. cpu=.. check=ok|FAIL
 * and, at the end, THRU-CHECK ok or THRU-CHECK FAIL.
 */
#include "../tests/lib/vmtest.h"
#include "lttng_tools.h"

#include <dirent.h>

#define CONSUMER_CPU 0
#define MAX_THREADS 8
#define OVRIX_BIN "/add/ovrix"
#define LTTNG_BIN "/usr/bin/lttng"
#define LTTNG_SESSIOND "/usr/bin/lttng-sessiond"
#define WORK "/tmp/thru"
#define CAPTURE_FILE WORK "/capture.ovx"
#define READY_FILE WORK "/ready"
#define DUMP_ERR WORK "/dump.err"
#define LTTNG_OUT WORK "/lttng"
#define LTTNG_LOG WORK "/lttng.log"
#define LTTNG_SESSION "ovrix-thru"
#define READ_SIZE 4096
#define SINK_PIPE_BYTES (1 << 20)
#define SINK_TAIL 65536
#define SINK_NAP_MS 10 /* 1 MiB of pipe holds 10 ms of 100 MB/s */
#define RECORDS_PER_CALL 2 /* LTTng: the call's entry and its exit */

enum workload { W_GETPID, W_READ4K, N_WORKLOADS };
static const char *const workload_name[N_WORKLOADS] = {"getpid", "read-4k"};
static const char *const workload_syscall[N_WORKLOADS] = {"getpid", "read"};

enum consumer { C_FILE, C_TEXT, C_JSON, C_LTTNG, N_CONSUMERS };
static const char *const consumer_name[N_CONSUMERS] = {"file", "text", "json", "lttng"};

static int seconds = 3;
static int failures;
static long clock_ticks;

/* ovrix_thru.KEY=VALUE from the kernel command line, into out ("" when absent). */
static void cmdline_text(const char *key, char *out, size_t n)
{
	char line[4096], pat[64];
	const char *p;

	out[0] = 0;
	if (read_text("/proc/cmdline", line, sizeof(line)) != 0)
		return;
	snprintf(pat, sizeof(pat), "ovrix_thru.%s=", key);
	p = strstr(line, pat);
	if (p)
		snprintf(out, n, "%.*s", (int)strcspn(p + strlen(pat), " "), p + strlen(pat));
}

/* A comma-separated list of numbers into v (at most max); the count. */
static int parse_numbers(const char *text, long *v, int max)
{
	int k = 0;

	while (*text && k < max) {
		char *end;

		v[k] = strtol(text, &end, 10);
		if (end == text)
			return -1;
		k++;
		text = *end == ',' ? end + 1 : end;
	}
	return k;
}

/* Whether NAME is in the comma-separated list (an empty list holds all). */
static int listed(const char *list, const char *name)
{
	size_t n = strlen(name);

	if (!*list)
		return 1;
	for (const char *p = list; *p;) {
		size_t k = strcspn(p, ",");

		if (k == n && !strncmp(p, name, n))
			return 1;
		p += k + (p[k] == ',');
	}
	return 0;
}

/* utime + stime in a stat file of /proc, in clock ticks; -1 if it is gone. */
static long long stat_ticks(const char *path)
{
	char buf[1024], *p;
	unsigned long long ut, st;

	if (read_text(path, buf, sizeof(buf)) != 0 || !(p = strrchr(buf, ')')))
		return -1;
	/* after ")": state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt utime stime */
	if (sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &ut, &st) != 2)
		return -1;
	return (long long)(ut + st);
}

/* utime + stime of a process, all its threads, in clock ticks; -1 if gone. */
static long long cpu_ticks(pid_t pid)
{
	char path[64];

	snprintf(path, sizeof(path), "/proc/%d/stat", (int)pid);
	return stat_ticks(path);
}

/* --- the load ------------------------------------------------------------------ */

struct load_thread {
	pthread_t thread;
	int cpu;
	uint64_t calls, failed;
} __attribute__((aligned(64)));

static volatile int load_stop;
static pthread_barrier_t load_barrier;
static enum workload load_workload;

static void *busy(void *arg)
{
	struct load_thread *t = arg;
	static __thread char buf[READ_SIZE];
	uint64_t calls = 0, failed = 0;
	int fd = -1;

	pin_to_cpu(t->cpu);
	if (load_workload == W_READ4K)
		fd = open("/dev/zero", O_RDONLY | O_CLOEXEC);
	pthread_barrier_wait(&load_barrier);
	if (load_workload == W_GETPID)
		while (!__atomic_load_n(&load_stop, __ATOMIC_RELAXED)) {
			failed += syscall(SYS_getpid) <= 0;
			calls++;
		}
	else
		while (!__atomic_load_n(&load_stop, __ATOMIC_RELAXED)) {
			failed += read(fd, buf, READ_SIZE) != READ_SIZE;
			calls++;
		}
	t->calls = calls;
	t->failed = failed;
	if (fd >= 0)
		close(fd);
	return NULL;
}

struct load_result {
	uint64_t calls, failed, ns;
};

struct load {
	pid_t pid;
	int go;     /* write a byte: the threads start */
	int result; /* read a load_result once they stopped */
};

/* The load's process: its threads wait, pinned, until the parent says go,
 * then loop for `seconds`; the totals go back through a pipe. Its main
 * thread makes no call of the workload. */
static void load_main(enum workload w, int threads, int go, int result)
{
	struct load_thread t[MAX_THREADS];
	struct load_result r = {0, 0, 0};
	uint64_t t0;
	char c;

	load_workload = w;
	pthread_barrier_init(&load_barrier, NULL, (unsigned)threads + 1);
	for (int i = 0; i < threads; i++) {
		t[i].cpu = CONSUMER_CPU + 1 + i;
		pthread_create(&t[i].thread, NULL, busy, &t[i]);
	}
	if (read(go, &c, 1) != 1)
		_exit(1);
	t0 = monotonic_ns();
	pthread_barrier_wait(&load_barrier);
	sleep_ms(seconds * 1000);
	__atomic_store_n(&load_stop, 1, __ATOMIC_RELAXED);
	for (int i = 0; i < threads; i++) {
		pthread_join(t[i].thread, NULL);
		r.calls += t[i].calls;
		r.failed += t[i].failed;
	}
	r.ns = monotonic_ns() - t0;
	_exit(write(result, &r, sizeof(r)) == sizeof(r) ? 0 : 1);
}

static int load_fork(struct load *l, enum workload w, int threads)
{
	int go[2], result[2];

	if (pipe2(go, O_CLOEXEC) != 0 || pipe2(result, O_CLOEXEC) != 0)
		return -1;
	l->pid = fork();
	if (l->pid == 0) {
		close(go[1]);
		close(result[0]);
		load_main(w, threads, go[0], result[1]);
	}
	close(go[0]);
	close(result[1]);
	l->go = go[1];
	l->result = result[0];
	return l->pid < 0 ? -1 : 0;
}

/* Starts the load and waits for its end; 0 when it reported its totals. */
static int load_run(struct load *l, struct load_result *r)
{
	int ok = write(l->go, "g", 1) == 1 && read(l->result, r, sizeof(*r)) == sizeof(*r);

	close(l->go);
	close(l->result);
	ok = wait_status(l->pid) == 0 && ok;
	return ok ? 0 : -1;
}

/* --- the sink of the dump's stdout ------------------------------------------------ */

struct sink {
	pthread_t thread;
	int fd; /* the pipe's read end */
	volatile int reading; /* read (and keep the tail) instead of splicing away */
	volatile pid_t tid;
	uint64_t bytes;
	size_t tail_len;
	char tail[SINK_TAIL + 1];
};

static void sink_keep(struct sink *s, const char *p, size_t n)
{
	if (n >= SINK_TAIL) {
		memcpy(s->tail, p + n - SINK_TAIL, SINK_TAIL);
		s->tail_len = SINK_TAIL;
		return;
	}
	if (s->tail_len + n > SINK_TAIL) {
		size_t drop = s->tail_len + n - SINK_TAIL;

		memmove(s->tail, s->tail + drop, s->tail_len - drop);
		s->tail_len -= drop;
	}
	memcpy(s->tail + s->tail_len, p, n);
	s->tail_len += n;
}

static void *sink_main(void *arg)
{
	struct sink *s = arg;
	static char buf[1 << 16];
	int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
	ssize_t n = 1;

	pin_to_cpu(CONSUMER_CPU);
	__atomic_store_n(&s->tid, gettid_(), __ATOMIC_RELEASE);
	/* While the load runs: what the pipe holds goes to /dev/null every
	 * SINK_NAP_MS, the dump's writes wake nobody. */
	while (n > 0 && !__atomic_load_n(&s->reading, __ATOMIC_ACQUIRE)) {
		n = splice(s->fd, NULL, null, NULL, SINK_PIPE_BYTES, SPLICE_F_NONBLOCK | SPLICE_F_MOVE);
		if (n > 0) {
			s->bytes += (uint64_t)n;
			continue;
		}
		if (n < 0 && errno == EAGAIN) {
			sleep_ms(SINK_NAP_MS);
			n = 1;
		}
	}
	/* Once the dump was told to stop: every byte read, the last ones kept. */
	while (n > 0 && (n = read(s->fd, buf, sizeof(buf))) > 0) {
		sink_keep(s, buf, (size_t)n);
		s->bytes += (uint64_t)n;
	}
	close(null);
	return NULL;
}

/* The pipe and its thread; *write_end for the dump's stdout. */
static int sink_start(struct sink *s, int reading, int *write_end)
{
	int p[2];

	memset(s, 0, sizeof(*s));
	if (pipe2(p, O_CLOEXEC) != 0)
		return -1;
	fcntl(p[1], F_SETPIPE_SZ, SINK_PIPE_BYTES);
	s->fd = p[0];
	s->reading = reading;
	*write_end = p[1];
	if (pthread_create(&s->thread, NULL, sink_main, s) != 0)
		return -1;
	while (!__atomic_load_n(&s->tid, __ATOMIC_ACQUIRE))
		sleep_ms(1);
	return 0;
}

/* utime + stime of the sink's thread alone, in clock ticks. */
static long long sink_ticks(const struct sink *s)
{
	char path[64];

	snprintf(path, sizeof(path), "/proc/self/task/%d/stat", (int)s->tid);
	return stat_ticks(path);
}

/* After the dump exited: the rest read, the tail as a string. */
static void sink_finish(struct sink *s)
{
	pthread_join(s->thread, NULL);
	close(s->fd);
	s->tail[s->tail_len] = 0;
}

/* --- the dump's closing counters ---------------------------------------------------- */

/* The number after KEY= (text) or "KEY": (JSON) in line; -1 when absent. */
static long long counter_value(const char *line, const char *key)
{
	char text_key[64], json_key[64];
	const char *p;

	snprintf(text_key, sizeof(text_key), " %s=", key);
	/* "key":N in the JSON lines, "key": N in the lines before them */
	snprintf(json_key, sizeof(json_key), "\"%s\":", key);
	if ((p = strstr(line, text_key)))
		return strtoll(p + strlen(text_key), NULL, 10);
	if ((p = strstr(line, json_key)))
		return strtoll(p + strlen(json_key), NULL, 10);
	return -1;
}

struct totals {
	uint64_t seen, read, drops;
	int rings, unbalanced;
};

/* Sums the rings' lines ("cpuN: events_read=...", the JSON lines'
 * {"kind":"counters","cpu":N,"events_read":..., or {"cpu": N, "events_read": ...}
 * of the lines before them) of the dump's last output; each ring must balance. */
static void sum_counters(char *text, struct totals *t)
{
	memset(t, 0, sizeof(*t));
	for (char *line = strtok(text, "\n"); line; line = strtok(NULL, "\n")) {
		int is_ring = (!strncmp(line, "cpu", 3) && strstr(line, ": events_read=")) ||
			      (!strncmp(line, "{\"kind\":\"counters\",\"cpu\":", 25) && strstr(line, "\"events_read\":")) ||
			      (!strncmp(line, "{\"cpu\": ", 8) && strstr(line, "\"events_read\": "));
		long long seen, read, dbuf, dpf;

		if (!is_ring)
			continue;
		seen = counter_value(line, "events_seen");
		read = counter_value(line, "events_read");
		dbuf = counter_value(line, "drops_buffer");
		dpf = counter_value(line, "drops_page_fault");
		if (seen < 0 || read < 0 || dbuf < 0 || dpf < 0 || seen != read + dbuf + dpf) {
			note("THRU-NOTE unbalanced ring: %s", line);
			t->unbalanced++;
		}
		t->rings++;
		t->seen += (uint64_t)(seen < 0 ? 0 : seen);
		t->read += (uint64_t)(read < 0 ? 0 : read);
		t->drops += (uint64_t)((dbuf < 0 ? 0 : dbuf) + (dpf < 0 ? 0 : dpf));
	}
}

/* --- one row --------------------------------------------------------------------- */

struct row {
	enum workload workload;
	int threads;
	long ring;
	enum consumer consumer;
	struct load_result load;
	uint64_t delivered, seen, drops, out_bytes;
	double seconds_to_all, cpu;
	int ok;
	char info[256];
};

static void print_row(const struct row *r)
{
	double load_s = (double)r->load.ns / 1e9;

	note("THRU-ROW workload=%s threads=%d ring=%ld consumer=%s calls=%llu calls_per_s=%.0f seconds=%.3f "
	     "seconds_to_all=%.3f delivered=%llu delivered_per_s=%.0f seen=%llu drops=%llu drop=%.4f cpu=%.3f "
	     "out_bytes=%llu check=%s %s",
	     workload_name[r->workload], r->threads, r->ring, consumer_name[r->consumer],
	     (unsigned long long)r->load.calls, (double)r->load.calls / load_s, load_s, r->seconds_to_all,
	     (unsigned long long)r->delivered, (double)r->delivered / r->seconds_to_all, (unsigned long long)r->seen,
	     (unsigned long long)r->drops, r->seen ? (double)r->drops / (double)r->seen : 0.0, r->cpu,
	     (unsigned long long)r->out_bytes, r->ok ? "ok" : "FAIL", r->info);
	if (!r->ok)
		failures++;
}

/* Waits until PATH exists or the process has gone; 0 when it exists. */
static int wait_for_file(const char *path, pid_t pid)
{
	for (int i = 0; i < 30000; i += 10) {
		if (access(path, F_OK) == 0)
			return 0;
		if (waitpid(pid, NULL, WNOHANG) == pid)
			return -1;
		sleep_ms(10);
	}
	return -1;
}

static void print_file(const char *path)
{
	char line[512];
	FILE *f = fopen(path, "r");

	while (f && fgets(line, sizeof(line), f))
		note("  %s", strtok(line, "\n") ? line : "");
	if (f)
		fclose(f);
}

static void run_dump(struct row *r)
{
	char *argv[8] = {OVRIX_BIN, "dump", "--ready-file", READY_FILE};
	int argc = 4, out, status;
	struct sink sink;
	struct load load;
	long long c0, c1, s0, s1;
	uint64_t t0, t1, t2;
	struct totals tot;
	char dim[32];
	pid_t dump;

	if (r->consumer == C_JSON)
		argv[argc++] = "--json";
	if (r->consumer == C_FILE) {
		argv[argc++] = "-w";
		argv[argc++] = CAPTURE_FILE;
	}
	argv[argc] = NULL;
	snprintf(dim, sizeof(dim), "%ld", r->ring);
	if (write_text(VT_PARAMS "g_buffer_bytes_dim", dim) != 0) {
		snprintf(r->info, sizeof(r->info), "cannot set g_buffer_bytes_dim to %s", dim);
		return;
	}
	unlink(READY_FILE);
	if (load_fork(&load, r->workload, r->threads) != 0 ||
	    sink_start(&sink, r->consumer == C_FILE, &out) != 0) {
		snprintf(r->info, sizeof(r->info), "cannot start the load or the sink: %s", strerror(errno));
		return;
	}
	dump = fork();
	if (dump == 0) {
		int err = open(DUMP_ERR, O_WRONLY | O_CREAT | O_TRUNC, 0644);

		pin_to_cpu(CONSUMER_CPU);
		dup2(out, 1);
		if (err >= 0)
			dup2(err, 2);
		execv(argv[0], argv);
		_exit(127);
	}
	close(out);
	if (dump < 0 || wait_for_file(READY_FILE, dump) != 0) {
		snprintf(r->info, sizeof(r->info), "the dump did not start (its stderr follows)");
		print_file(DUMP_ERR);
		kill(load.pid, SIGKILL);
		return;
	}
	sleep_ms(300); /* the dump's start-up events read */
	c0 = cpu_ticks(dump);
	s0 = sink_ticks(&sink);
	t0 = monotonic_ns();
	if (load_run(&load, &r->load) != 0)
		snprintf(r->info, sizeof(r->info), "the load failed; ");
	c1 = cpu_ticks(dump);
	s1 = sink_ticks(&sink);
	t1 = monotonic_ns();
	__atomic_store_n(&sink.reading, 1, __ATOMIC_RELEASE);
	kill(dump, SIGINT);
	status = wait_status(dump);
	t2 = monotonic_ns();
	sink_finish(&sink);
	r->out_bytes = sink.bytes;
	if (r->consumer == C_FILE) {
		struct stat st;

		r->out_bytes = stat(CAPTURE_FILE, &st) == 0 ? (uint64_t)st.st_size : 0;
	}
	unlink(CAPTURE_FILE);
	sum_counters(sink.tail, &tot);
	r->delivered = tot.read;
	r->seen = tot.seen;
	r->drops = tot.drops;
	r->seconds_to_all = (double)(t2 - t0) / 1e9;
	r->cpu = c0 < 0 || c1 < 0 ? -1 : (double)(c1 - c0) / (double)clock_ticks / ((double)(t1 - t0) / 1e9);
	r->ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && tot.rings > 0 && !tot.unbalanced && !r->load.failed &&
		!r->info[0];
	snprintf(r->info + strlen(r->info), sizeof(r->info) - strlen(r->info),
		 "rings=%d unbalanced=%d dump_status=0x%x failed_calls=%llu sink_cpu=%.3f", tot.rings, tot.unbalanced,
		 status, (unsigned long long)r->load.failed,
		 (double)(s1 - s0) / (double)clock_ticks / ((double)(t1 - t0) / 1e9));
	if (!r->ok)
		print_file(DUMP_ERR);
}

/* --- LTTng ---------------------------------------------------------------------------- */

/* Runs an LTTng program, its output into LTTNG_LOG (shown when it fails); 0
 * when it exits 0. */
static int lttng_run(int cpu, char *const argv[])
{
	int status = lttng_tool_run(cpu, argv, LTTNG_LOG);

	if (status < 0)
		return -1;
	if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
		note("THRU-NOTE lttng: %s %s failed (status 0x%x):", argv[0], argv[1] ? argv[1] : "", status);
		print_file(LTTNG_LOG);
		return -1;
	}
	return 0;
}

/* The session daemon on the consumer's CPU: the consumer daemon it starts
 * for kernel sessions runs there too. */
static int lttng_setup(void)
{
	char *sessiond[] = {LTTNG_SESSIOND, "--daemonize", NULL};

	if (access(sessiond[0], X_OK) != 0) {
		note("THRU-NOTE lttng: no %s in the initramfs", sessiond[0]);
		return 0;
	}
	mkdir("/var", 0755);
	mkdir("/var/run", 0755);
	return lttng_run(CONSUMER_CPU, sessiond) == 0;
}

/* The pid of the process whose comm is NAME, or -1. */
static pid_t find_process(const char *name)
{
	char path[300], comm[64];
	pid_t found = -1;
	DIR *d = opendir("/proc");
	struct dirent *e;

	while (d && found < 0 && (e = readdir(d))) {
		if (e->d_name[0] < '0' || e->d_name[0] > '9')
			continue;
		snprintf(path, sizeof(path), "/proc/%s/comm", e->d_name);
		if (read_text(path, comm, sizeof(comm)) == 0 && !strcmp(comm, name))
			found = (pid_t)atoi(e->d_name);
	}
	if (d)
		closedir(d);
	return found;
}

/* The sum of "Discarded events: N" lines in LTTNG_LOG; -1 when there is none. */
static long long lttng_discarded(void)
{
	char line[512];
	long long total = -1;
	FILE *f = fopen(LTTNG_LOG, "r");
	const char *key = "Discarded events: ";

	while (f && fgets(line, sizeof(line), f)) {
		const char *p = strstr(line, key);

		if (p)
			total = (total < 0 ? 0 : total) + strtoll(p + strlen(key), NULL, 10);
	}
	if (f)
		fclose(f);
	return total;
}

static void run_lttng(struct row *r)
{
	char subbuf[48], pid_arg[48];
	char *create[] = {LTTNG_BIN, "create", LTTNG_SESSION, "-o", LTTNG_OUT, NULL};
	char *channel[] = {LTTNG_BIN, "enable-channel", "--kernel", subbuf, "--num-subbuf=4", "c", NULL};
	char *event[] = {LTTNG_BIN, "enable-event", "--kernel", "--syscall", (char *)workload_syscall[r->workload],
			 "-c", "c", NULL};
	char *track[] = {LTTNG_BIN, "track", "--kernel", pid_arg, NULL};
	char *start[] = {LTTNG_BIN, "start", NULL};
	char *stop[] = {LTTNG_BIN, "stop", NULL};
	char *list[] = {LTTNG_BIN, "list", LTTNG_SESSION, NULL};
	char *destroy[] = {LTTNG_BIN, "destroy", LTTNG_SESSION, NULL};
	char du[64] = "";
	struct load load;
	long long c0, c1, discarded = -1;
	uint64_t t0, t1, t2, expected;
	pid_t consumerd;

	snprintf(subbuf, sizeof(subbuf), "--subbuf-size=%ld", r->ring / 4);
	run_sh("rm -rf " LTTNG_OUT, NULL);
	if (load_fork(&load, r->workload, r->threads) != 0) {
		snprintf(r->info, sizeof(r->info), "cannot start the load: %s", strerror(errno));
		return;
	}
	snprintf(pid_arg, sizeof(pid_arg), "--pid=%d", (int)load.pid);
	if (lttng_run(-1, create) != 0 || lttng_run(-1, channel) != 0 || lttng_run(-1, event) != 0 ||
	    lttng_run(-1, track) != 0 || lttng_run(-1, start) != 0) {
		snprintf(r->info, sizeof(r->info), "the LTTng session did not start");
		kill(load.pid, SIGKILL);
		wait_status(load.pid);
		lttng_run(-1, destroy);
		return;
	}
	consumerd = find_process("lttng-consumerd");
	sleep_ms(300);
	c0 = consumerd > 0 ? cpu_ticks(consumerd) : -1;
	t0 = monotonic_ns();
	if (load_run(&load, &r->load) != 0)
		snprintf(r->info, sizeof(r->info), "the load failed; ");
	c1 = consumerd > 0 ? cpu_ticks(consumerd) : -1;
	t1 = monotonic_ns();
	if (lttng_run(-1, stop) != 0) /* returns once the consumer daemon has every record */
		snprintf(r->info + strlen(r->info), sizeof(r->info) - strlen(r->info), "lttng stop failed; ");
	t2 = monotonic_ns();
	if (lttng_run(-1, list) == 0)
		discarded = lttng_discarded();
	lttng_run(-1, destroy);
	run_sh("du -sk " LTTNG_OUT " | cut -f1 > " WORK "/du", NULL);
	read_text(WORK "/du", du, sizeof(du));
	run_sh("rm -rf " LTTNG_OUT, NULL);
	expected = RECORDS_PER_CALL * r->load.calls;
	r->seen = expected;
	r->drops = discarded < 0 ? 0 : (uint64_t)discarded;
	r->delivered = r->drops <= expected ? expected - r->drops : 0;
	r->out_bytes = strtoull(du, NULL, 10) * 1024;
	r->seconds_to_all = (double)(t2 - t0) / 1e9;
	r->cpu = c0 < 0 || c1 < 0 ? -1 : (double)(c1 - c0) / (double)clock_ticks / ((double)(t1 - t0) / 1e9);
	r->ok = discarded >= 0 && r->drops <= expected && consumerd > 0 && !r->load.failed && !r->info[0];
	snprintf(r->info + strlen(r->info), sizeof(r->info) - strlen(r->info),
		 "discarded=%lld consumerd=%d failed_calls=%llu", discarded, (int)consumerd,
		 (unsigned long long)r->load.failed);
}

/* --- the table -------------------------------------------------------------------------- */

int main(void)
{
	char text[512], saved_dim[32] = "", printk_levels[64] = "", wl[256], cs[256];
	long threads[8], rings[8];
	int nthreads, nrings, lttng_ready = 0, cpus = (int)sysconf(_SC_NPROCESSORS_ONLN);

	setvbuf(stdout, NULL, _IOLBF, 0);
	cmdline_text("seconds", text, sizeof(text));
	if (!text[0]) {
		note("THRU-SKIP no ovrix_thru.seconds on the kernel command line");
		return 0;
	}
	seconds = atoi(text);
	cmdline_text("threads", text, sizeof(text));
	nthreads = parse_numbers(text[0] ? text : "1,3", threads, 8);
	cmdline_text("rings", text, sizeof(text));
	nrings = parse_numbers(text[0] ? text : "65536,1048576,8388608", rings, 8);
	cmdline_text("workloads", wl, sizeof(wl));
	cmdline_text("consumers", cs, sizeof(cs));
	if (seconds <= 0 || nthreads <= 0 || nrings <= 0) {
		note("THRU-ERROR ovrix_thru.seconds, .threads or .rings is not a positive number or list of them");
		return 1;
	}
	for (int i = 0; i < nthreads; i++)
		if (threads[i] < 1 || threads[i] > MAX_THREADS || threads[i] + 1 > cpus) {
			note("THRU-ERROR %ld busy threads need %ld CPUs (1 for the consumer); the VM has %d", threads[i],
			     threads[i] + 1, cpus);
			return 1;
		}
	clock_ticks = sysconf(_SC_CLK_TCK);
	mkdir(WORK, 0755);
	if (pin_to_cpu(CONSUMER_CPU) != 0) {
		note("THRU-ERROR cannot pin to CPU %d", CONSUMER_CPU);
		return 1;
	}
	/* Events of calls without fillers yet are dropped with an error line
	 * each: on the serial console that printing would slow the runs. */
	read_text("/proc/sys/kernel/printk", printk_levels, sizeof(printk_levels));
	write_text("/proc/sys/kernel/printk", "1");
	read_text(VT_PARAMS "g_buffer_bytes_dim", saved_dim, sizeof(saved_dim));
	if (listed(cs, "lttng"))
		lttng_ready = lttng_setup();
	note("THRU-CONFIG seconds %d cpus %d consumer-cpu %d clock-ticks %ld lttng %s", seconds, cpus, CONSUMER_CPU,
	     clock_ticks, lttng_ready ? "ok" : "not run");

	for (int w = 0; w < N_WORKLOADS; w++) {
		if (!listed(wl, workload_name[w]))
			continue;
		for (int t = 0; t < nthreads; t++)
			for (int g = 0; g < nrings; g++)
				for (int c = 0; c < N_CONSUMERS; c++) {
					struct row r;

					if (!listed(cs, consumer_name[c]) || (c == C_LTTNG && !lttng_ready))
						continue;
					memset(&r, 0, sizeof(r));
					r.workload = (enum workload)w;
					r.threads = (int)threads[t];
					r.ring = rings[g];
					r.consumer = (enum consumer)c;
					sleep_ms(300); /* the last run's deferred work */
					if (c == C_LTTNG)
						run_lttng(&r);
					else
						run_dump(&r);
					if (r.seconds_to_all <= 0)
						r.seconds_to_all = 1; /* a run that did not start: no rate */
					print_row(&r);
				}
	}
	if (saved_dim[0])
		write_text(VT_PARAMS "g_buffer_bytes_dim", saved_dim);
	if (printk_levels[0])
		write_text("/proc/sys/kernel/printk", printk_levels);
	if (failures)
		note("THRU-CHECK FAIL %d run(s) failed or did not balance", failures);
	else
		note("THRU-CHECK ok: every run balanced (ovrix: seen = read + drops on every ring)");
	return failures ? 1 : 0;
}
