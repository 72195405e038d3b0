/*
 * The cost of capture per system call, in the VM: a loop of one system call
 * pinned to CPU 1, timed with clock_gettime(CLOCK_MONOTONIC) and, where the
 * virtual CPU counts instructions (qemu -icount), counted in instructions
 * retired by the looping thread, user and kernel, with perf_event_open.
 * Two workloads of one call each:
 *
 *   getpid        getpid(): the cheapest call, the cost of capture alone;
 *   read          read() of 80 bytes from a file on /tmp (tmpfs), the file
 *                 position moving on (the file holds every call's bytes):
 *                 ovrix's read exit event carries the 80 bytes, ftrace's
 *                 raw_syscalls record carries the raw arguments.
 *
 * and, with ovrix_bench.calls=1, the calls users make, each iteration
 * counted in the instructions of the whole CPU 1 (every thread on it, the
 * kernel's work included), with every tracer recording the system calls and
 * the scheduler's and signals' tracepoints (see "calls modes" below):
 *
 *   open-close    openat() of a file on /tmp and close();
 *   read-4k       read() of 4096 bytes from /dev/zero;
 *   write-4k      write() of 4096 bytes to /dev/null;
 *   udp           connect(), sendto() and recvfrom() of 80 bytes on a UDP
 *                 socket bound to 127.0.0.1, sending to itself;
 *   exec          vfork(), execve() of /add/exit0 (a program that only
 *                 calls exit_group) and wait4();
 *   pipe          a byte written to a pipe and read back from another, a
 *                 partner thread on CPU 1 passing it on: two context
 *                 switches an iteration.
 *
 * Modes:
 *
 *   none          no capture;
 *   ftrace        the kernel's own tracing of raw_syscalls (sys_enter and
 *                 sys_exit) into its ring buffer (tracefs, overwrite mode,
 *                 no reader);
 *   ovrix         ovrix capturing every system call (ENABLE_SYSCALL 0..511,
 *                 ENABLE_TP sys_enter and sys_exit) while a consumer thread
 *                 on CPU 2 reads every ring in batches: it walks each ring
 *                 from tail to head decoding every event's header (length,
 *                 type) and counting the loop's events, stores the tail,
 *                 then naps unless a ring was over a quarter full;
 *   ftrace-exit   ftrace with raw_syscalls/sys_exit only: one record a call;
 *   ovrix-exit    ovrix with sys_exit only: one event a call, read as in
 *                 "ovrix";
 *   ovrix-filter  ovrix with sys_enter and sys_exit attached but no system
 *                 call in the consumer's set: a hit that no consumer wants;
 *   lttng         LTTng's kernel tracer (when the initramfs holds it, see
 *                 scripts/kernel/fetch-lttng.sh) recording the entry and the
 *                 exit of the loop's system call only (lttng enable-event
 *                 --kernel --syscall NAME) in a snapshot session: a kernel
 *                 channel in overwrite mode, 4 x 4 MiB per CPU, that nobody
 *                 reads (its consumer daemon, pinned to CPU 3, copies the
 *                 buffers only when a snapshot is recorded, after the loop);
 *   lttng-exit    the same with the filter 'ret >= 0', which only the exit
 *                 event's fields satisfy: the entry is still probed and
 *                 filtered, one record a call is kept;
 *
 * The calls workloads run none, ftrace, ovrix, ovrix-filter and lttng, with
 * every tracer configured alike ("calls modes"): ftrace enables raw_syscalls
 * and the sched_switch, sched_process_fork, sched_process_exec,
 * sched_process_exit and signal_deliver events; ovrix every system call and
 * its seven tracepoints; LTTng every system call (enable-event --syscall
 * --all) and those five tracepoints.
 *
 * And, for getpid only, to see where the time goes:
 *
 *   ftrace-read   ftrace as "ftrace" with a reader on CPU 2 that consumes
 *                 CPU 1's buffer through trace_pipe_raw in the same batches
 *                 (every page, then a nap): both captures with a consumer;
 *   idle-reader   no capture, and a thread on CPU 2 that only naps as the
 *                 readers do: what a waking virtual CPU costs the measured
 *                 one;
 *   ftrace-off    ftrace's raw_syscalls probes attached, tracing_on 0: its
 *                 probes run and record nothing;
 *   ovrix-full    ovrix as "ovrix" but with 16 KiB rings that nobody
 *                 reads during the loop, full after the warm-up: every event
 *                 is dropped (the drop path).
 *
 * Every ovrix run is checked: the loop's events read from CPU 1's ring (exit
 * events of the loop's call by the looping thread: the generic event with
 * getpid's native number, or the read event of the benchmark's descriptor)
 * plus the ring's drops during the loop equal the calls made (none for
 * ovrix-filter). A run that fails the check prints "BENCH-CHECK FAIL" and
 * the program exits 1.
 *
 * The modes run in turn, `reps` rounds, so that slow drifts of the host hit
 * all of them alike; each measured loop follows a pause and a warm-up. The
 * run is configured on the kernel command line (scripts/kernel/bench-vm.sh
 * puts it there):
 *   ovrix_bench.iters=N ovrix_bench.reps=R [ovrix_bench.nap_us=U] [ovrix_bench.nodrain=1]
 *   [ovrix_bench.count=1] [ovrix_bench.read=1] [ovrix_bench.lttng=1] [ovrix_bench.onecpu=1]
 * nap_us: the readers' nap between batches (default 10000: 10 ms).
 * onecpu: the machine has one CPU, which runs the loop, the readers and
 * LTTng's daemons (qemu's x86-64 does not bring up a second CPU under
 * -icount).
 * count: count instructions (only meaningful under -icount, where the
 * virtual PMU counts them; otherwise the counter is not opened at all).
 * Where the virtual CPU has no PMU (qemu's x86-64 under TCG), the count is
 * the guest's clock instead: under -icount shift=0 it advances one ns per
 * instruction executed, by any virtual CPU, and in these runs the others
 * are idle (nodrain).
 * nodrain: no thread reads during the loop (ovrix's consumer reads the
 * rings just before and just after it, on the looping CPU, outside the
 * measured window); for runs short enough that the 8 MiB rings do not fill,
 * under -icount, where a thread spinning on another virtual CPU changes
 * what the measured one executes.
 * read: the read workload too.  lttng: the LTTng modes too.
 * Without ovrix_bench.iters the program does nothing (the boot that only
 * builds the initramfs). Prints one line per run and a summary of medians:
 *   BENCH <workload>/<mode> rep <r> ns/call <x> instr/call <y> [counters]
 *   BENCH-SUMMARY <workload>/<mode> ns/call <median> (min, max) instr/call <median>
 *   BENCH-RATIO ...
 */
#include "../tests/lib/vmtest.h"
#include "lttng_tools.h"

#include <arpa/inet.h>
#include <linux/perf_event.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/mount.h>

#define MAX_REPS 32
/* The looping CPU, the readers' and LTTng's daemons'; all CPU 0 with
 * onecpu=1 (a machine booted with one CPU). */
static int bench_cpu = 1, drain_cpu = 2, lttng_cpu = 3;
#define TRACING "/sys/kernel/tracing"
#define FTRACE_BUFFER_KB "65536"
#define READ_SIZE 80
#define READ_FILE "/tmp/ovrix-bench-read"
#define LTTNG_OUT "/tmp/ovrix-bench-lttng"
#define OPEN_FILE "/tmp/ovrix-bench-open"
#define EXIT0 "/add/exit0"
#define BLOCK 4096
#define UDP_SIZE 80

enum workload { W_GETPID, W_READ, W_OPEN, W_READ4K, W_WRITE4K, W_UDP, W_EXEC, W_PIPE, N_WORKLOADS };
static const char *const workload_name[N_WORKLOADS] = {"getpid",   "read", "open-close", "read-4k",
						       "write-4k", "udp",  "exec",       "pipe"};
/* The calls workloads' iterations: the runs' iterations divided by this, so
 * that each run takes about as long as getpid's. */
static const int workload_divisor[N_WORKLOADS] = {1, 1, 2, 2, 2, 4, 40, 4};
/* Each workload's loop event, one an iteration, which the check counts: its
 * type, and whether the looping thread writes it (else any thread on CPU 1:
 * the exec event comes from the child). */
static const struct {
	uint16_t type;
	int by_loop_thread;
} loop_event[N_WORKLOADS] = {
	{PPME_SYSCALL_X, 1}, {PPME_READ_X, 1}, {PPME_CLOSE_X, 1},   {PPME_READ_X, 1},
	{PPME_WRITE_X, 1},   {PPME_RECVFROM_X, 1}, {PPME_EXECVE_8_X, 0}, {PPME_READ_X, 1},
};

enum mode {
	NONE,
	FTRACE,
	OVRIX,
	FTRACE_EXIT,
	OVRIX_EXIT,
	OVRIX_FILTER,
	LTTNG,
	LTTNG_EXIT,
	FTRACE_READ,
	IDLE_READER,
	FTRACE_OFF,
	OVRIX_FULL,
	N_MODES
};
static const char *const mode_name[N_MODES] = {"none",        "ftrace",     "ovrix",      "ftrace-exit",
					       "ovrix-exit",  "ovrix-filter", "lttng",    "lttng-exit",
					       "ftrace-read", "idle-reader", "ftrace-off", "ovrix-full"};

static long iterations, run_iterations;
static int reps, drain_rings = 1, with_read, with_calls, with_lttng, lttng_ready, check_failures;
static long nap_us = 10000;
static double results[N_WORKLOADS][N_MODES][MAX_REPS], instr[N_WORKLOADS][N_MODES][MAX_REPS];
static int ran[N_WORKLOADS][N_MODES];
static int instr_fd = -1, cpu_instr_fd = -1, read_fd = -1, zero_fd = -1, null_fd = -1, udp_fd = -1;
static int ping[2] = {-1, -1}, pong[2] = {-1, -1};
static struct sockaddr_in udp_self;
static enum workload workload;
static char printk_levels[64], saved_dim[32];
static double last_instr;
static pid_t bench_tid;

/* One of the calls workloads: their tracers record everything alike. */
static int is_calls_workload(enum workload w) { return w >= W_OPEN; }

/* A workload this run measures. */
static int workload_runs(enum workload w)
{
	return w == W_GETPID || (w == W_READ && with_read) || (is_calls_workload(w) && with_calls);
}

/* A mode that the workload runs (the variants only with getpid). */
static int mode_runs(enum workload w, int m)
{
	if ((m == LTTNG || m == LTTNG_EXIT) && !lttng_ready)
		return 0;
	if (is_calls_workload(w))
		return m == NONE || m == FTRACE || m == OVRIX || m == OVRIX_FILTER || m == LTTNG;
	return w == W_GETPID || m < FTRACE_READ;
}

/* A counter of the instructions retired, user and kernel: by this thread
 * (cpu -1), or by every thread on CPU `cpu`. */
static int open_instruction_counter(int cpu)
{
	struct perf_event_attr a;

	memset(&a, 0, sizeof(a));
	a.size = sizeof(a);
	a.type = PERF_TYPE_HARDWARE;
	a.config = PERF_COUNT_HW_INSTRUCTIONS;
	a.disabled = 1;
	a.exclude_hv = 1;
	return (int)syscall(SYS_perf_event_open, &a, cpu < 0 ? 0 : -1, cpu, -1, 0);
}

/* vfork + execve + wait4 of the program that only exits. */
static int exec_once(void)
{
	static char *const argv[] = {EXIT0, NULL};
	static char *const envp[] = {"HOME=/", "PATH=/bin", NULL};
	int status;
	pid_t pid = vfork();

	if (pid == 0) {
		execve(EXIT0, argv, envp);
		_exit(127);
	}
	if (pid < 0 || waitpid(pid, &status, 0) != pid)
		return -1;
	return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : -1;
}

/* One iteration of the workload; 0 when it did what it should. */
static inline int one_call(void)
{
	static char buf[BLOCK];

	switch (workload) {
	case W_GETPID:
		return syscall(SYS_getpid) == bench_tid ? 0 : -1;
	case W_READ:
		return read(read_fd, buf, READ_SIZE) == READ_SIZE ? 0 : -1;
	case W_OPEN: {
		int fd = openat(AT_FDCWD, OPEN_FILE, O_RDONLY | O_CLOEXEC);

		return fd >= 0 && close(fd) == 0 ? 0 : -1;
	}
	case W_READ4K:
		return read(zero_fd, buf, BLOCK) == BLOCK ? 0 : -1;
	case W_WRITE4K:
		return write(null_fd, buf, BLOCK) == BLOCK ? 0 : -1;
	case W_UDP: {
		struct sockaddr_in from;
		socklen_t flen = sizeof(from);

		if (connect(udp_fd, (struct sockaddr *)&udp_self, sizeof(udp_self)) != 0 ||
		    sendto(udp_fd, buf, UDP_SIZE, 0, (struct sockaddr *)&udp_self, sizeof(udp_self)) != UDP_SIZE)
			return -1;
		return recvfrom(udp_fd, buf, UDP_SIZE, 0, (struct sockaddr *)&from, &flen) == UDP_SIZE ? 0 : -1;
	}
	case W_EXEC:
		return exec_once();
	case W_PIPE:
		if (write(ping[1], "x", 1) != 1)
			return -1;
		return read(pong[0], buf, 1) == 1 ? 0 : -1;
	default:
		return -1;
	}
}

/*
 * Before each measured loop: the kernel's deferred work of the previous
 * run (RCU callbacks, freeing of the last consumer's rings) is given time
 * to finish, then a warm-up of WARMUP calls in the mode being measured
 * (which also fills a 16 KiB ring for ovrix-full). The read workload's
 * file starts over, with room for the warm-up and the loop.
 */
#define WARMUP 2000
static void settle(void)
{
	sleep_ms(300);
	if (workload == W_READ)
		lseek(read_fd, 0, SEEK_SET);
	for (int i = 0; i < WARMUP / workload_divisor[workload]; i++)
		one_call();
}

/* Interrupts CPU `cpu` has taken so far (its column of /proc/interrupts). */
static unsigned long long cpu_interrupts(int cpu)
{
	char line[1024];
	unsigned long long total = 0;
	FILE *f = fopen("/proc/interrupts", "r");

	if (!f)
		return 0;
	if (!fgets(line, sizeof(line), f)) { /* the header: CPU0 CPU1 ... */
		fclose(f);
		return 0;
	}
	while (fgets(line, sizeof(line), f)) {
		char *p = strchr(line, ':');

		if (!p)
			continue;
		p++;
		for (int i = 0; i <= cpu; i++) {
			char *end;
			unsigned long long v = strtoull(p, &end, 10);

			if (end == p)
				break;
			if (i == cpu)
				total += v;
			p = end;
		}
	}
	fclose(f);
	return total;
}

static unsigned long long last_irqs;
static long last_failed_calls;
/* The ring whose drops during the loop are counted (ovrix modes), and the
 * drops read just after the loop started and just before it ended. */
static struct ring_info *loop_ring;
static uint64_t loop_drops;
/* The wall clock (the events' timestamps) at the loop's start and end. */
static uint64_t loop_start_ns, loop_end_ns = ~0ull;

/* Instructions counted by the guest's clock (count=1 without a PMU event). */
static int count_by_clock;

static double workload_loop(void)
{
	uint64_t t0, t1, n = 0, d0 = 0, d1 = 0;
	unsigned long long irq0 = cpu_interrupts(bench_cpu);
	long failed = 0;

	int counter = is_calls_workload(workload) ? cpu_instr_fd : instr_fd;

	if (counter >= 0) {
		ioctl(counter, PERF_EVENT_IOC_RESET, 0);
		ioctl(counter, PERF_EVENT_IOC_ENABLE, 0);
	}
	if (loop_ring)
		d0 = __atomic_load_n(&loop_ring->drops_buffer, __ATOMIC_ACQUIRE);
	loop_start_ns = realtime_ns();
	t0 = monotonic_ns();
	for (long i = 0; i < run_iterations; i++)
		failed += one_call() != 0;
	t1 = monotonic_ns();
	loop_end_ns = realtime_ns();
	if (loop_ring)
		d1 = __atomic_load_n(&loop_ring->drops_buffer, __ATOMIC_ACQUIRE);
	if (counter >= 0) {
		ioctl(counter, PERF_EVENT_IOC_DISABLE, 0);
		if (read(counter, &n, sizeof(n)) != sizeof(n))
			n = 0;
	}
	loop_drops = d1 - d0;
	last_failed_calls = failed;
	if (counter < 0 && count_by_clock)
		n = t1 - t0;
	last_instr = (double)n / (double)run_iterations;
	last_irqs = cpu_interrupts(bench_cpu) - irq0;
	return (double)(t1 - t0) / (double)run_iterations;
}

/* ovrix_bench.KEY=VALUE from the kernel command line, or 0. */
static long cmdline_value(const char *key)
{
	char line[2048], pat[64];
	const char *p;

	if (read_text("/proc/cmdline", line, sizeof(line)) != 0)
		return 0;
	snprintf(pat, sizeof(pat), "ovrix_bench.%s=", key);
	p = strstr(line, pat);
	return p ? strtol(p + strlen(pat), NULL, 10) : 0;
}

/* --- readers on the drain CPU ------------------------------------------------ */

/* A reader's pause between batches. */
static void nap(void)
{
	struct timespec t = {nap_us / 1000000, (nap_us % 1000000) * 1000};

	nanosleep(&t, NULL);
}

/*
 * The reader of ftrace-read, and of idle-reader (which reads nothing: what
 * a thread waking on another virtual CPU costs the measured one): every
 * page ftrace's buffer holds for bench_cpu, read from trace_pipe_raw (a
 * consuming read), then a nap unless that was over a quarter of the buffer.
 */
struct side_reader {
	enum mode mode;
	pthread_t thread;
	volatile int ready, stop, failed;
	int started;
	uint64_t passes, bytes;
};

#define FTRACE_QUARTER_PAGES (65536 / 4 / 4)

static void *side_read(void *arg)
{
	struct side_reader *r = arg;
	static char page[4096];
	char path[96];
	int fd = -1;

	pin_to_cpu(drain_cpu);
	if (r->mode == FTRACE_READ) {
		snprintf(path, sizeof(path), TRACING "/per_cpu/cpu%d/trace_pipe_raw", bench_cpu);
		fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
		r->failed = fd < 0;
	}
	__atomic_store_n(&r->ready, 1, __ATOMIC_RELEASE);
	while (!r->failed && !__atomic_load_n(&r->stop, __ATOMIC_ACQUIRE)) {
		long pages = 0;

		while (fd >= 0) {
			ssize_t n = read(fd, page, sizeof(page));

			if (n <= 0)
				break;
			r->bytes += (uint64_t)n;
			pages++;
		}
		r->passes++;
		if (pages < FTRACE_QUARTER_PAGES)
			nap();
	}
	if (fd >= 0)
		close(fd);
	return NULL;
}

static int side_reader_start(struct side_reader *r, enum mode mode)
{
	memset(r, 0, sizeof(*r));
	r->mode = mode;
	if (!drain_rings) /* nobody reads in these runs (see nodrain) */
		return 0;
	if (pthread_create(&r->thread, NULL, side_read, r) != 0)
		return -1;
	r->started = 1;
	while (!__atomic_load_n(&r->ready, __ATOMIC_ACQUIRE))
		sleep_ms(1);
	return r->failed ? -1 : 0;
}

static void side_reader_stop(struct side_reader *r)
{
	__atomic_store_n(&r->stop, 1, __ATOMIC_RELEASE);
	if (r->started)
		pthread_join(r->thread, NULL);
	r->started = 0;
}

/* --- ftrace ------------------------------------------------------------------ */

static int ftrace_ready;

static int ftrace_setup(void)
{
	mkdir(TRACING, 0755);
	if (mount("nodev", TRACING, "tracefs", 0, NULL) != 0 && errno != EBUSY) {
		note("mount tracefs: %s", strerror(errno));
		return 0;
	}
	if (write_text(TRACING "/buffer_size_kb", FTRACE_BUFFER_KB) != 0 ||
	    write_text(TRACING "/tracing_on", "1") != 0) {
		note("tracefs: cannot set buffer_size_kb or tracing_on");
		return 0;
	}
	return 1;
}

static const char *ftrace_stat(const char *key, char *out, size_t n)
{
	char path[128], line[128];
	FILE *f;

	snprintf(path, sizeof(path), TRACING "/per_cpu/cpu%d/stats", bench_cpu);
	out[0] = 0;
	f = fopen(path, "r");
	if (!f)
		return out;
	while (fgets(line, sizeof(line), f))
		if (!strncmp(line, key, strlen(key)))
			snprintf(out, n, "%s", line + strlen(key));
	fclose(f);
	out[strcspn(out, "\n")] = 0;
	return out;
}

/* The events the calls modes enable besides raw_syscalls. */
static const char *const ftrace_calls_events[] = {
	TRACING "/events/sched/sched_switch/enable",       TRACING "/events/sched/sched_process_fork/enable",
	TRACING "/events/sched/sched_process_exec/enable", TRACING "/events/sched/sched_process_exit/enable",
	TRACING "/events/signal/signal_deliver/enable",
};

static int ftrace_calls_events_set(const char *value)
{
	int failed = 0;

	if (!is_calls_workload(workload))
		return 0;
	for (unsigned i = 0; i < sizeof(ftrace_calls_events) / sizeof(ftrace_calls_events[0]); i++)
		failed |= write_text(ftrace_calls_events[i], value) != 0;
	return failed ? -1 : 0;
}

static double run_ftrace(const char *event_enable, int tracing_on, int with_reader, char *info, size_t n)
{
	char entries[32], overrun[32];
	struct side_reader reader;
	double ns;
	int fd;

	/* Empty the buffer (opening "trace" with O_TRUNC clears it). */
	fd = open(TRACING "/trace", O_WRONLY | O_TRUNC);
	if (fd >= 0)
		close(fd);
	if (write_text(event_enable, "1") != 0 || ftrace_calls_events_set("1") != 0) {
		ftrace_calls_events_set("0");
		write_text(event_enable, "0");
		return -1;
	}
	if (!tracing_on)
		write_text(TRACING "/tracing_on", "0");
	if (with_reader && side_reader_start(&reader, FTRACE_READ) != 0) {
		side_reader_stop(&reader);
		write_text(event_enable, "0");
		return -1;
	}
	settle();
	ns = workload_loop();
	if (with_reader)
		side_reader_stop(&reader);
	if (!tracing_on)
		write_text(TRACING "/tracing_on", "1");
	write_text(event_enable, "0");
	ftrace_calls_events_set("0");
	snprintf(info, n, "cpu%d entries %s overrun %s", bench_cpu, ftrace_stat("entries: ", entries, sizeof(entries)),
		 ftrace_stat("overrun: ", overrun, sizeof(overrun)));
	if (with_reader)
		snprintf(info + strlen(info), n - strlen(info), ", read %llu bytes in %llu passes",
			 (unsigned long long)reader.bytes, (unsigned long long)reader.passes);
	return ns;
}

/* --- ovrix --------------------------------------------------------------------- */

struct drainer {
	enum mode mode;
	int wake[2]; /* tells a drainer that does not drain to end */
	volatile int ready, stop, failed;
	uint64_t passes; /* completed passes over every ring, for the main thread */
	uint64_t events, loop_events, bad_frames;
	struct vt_consumer c;
};

/* An exit event of the loop's call by the looping thread. */
static int is_loop_event(const uint8_t *ev, const struct event_header *h)
{
	uint16_t len[4], native;
	const uint8_t *p;
	int64_t fd = 0;

	if (is_calls_workload(workload)) {
		/* Written during the loop (the program's own calls before and
		 * after it make events of the same types). */
		if (h->type != loop_event[workload].type || h->ts < loop_start_ns || h->ts > loop_end_ns)
			return 0;
		return !loop_event[workload].by_loop_thread || (pid_t)h->tid == bench_tid;
	}
	if ((pid_t)h->tid != bench_tid)
		return 0;
	if (workload == W_GETPID) {
		if (h->type != PPME_SYSCALL_X || h->nparams != 2)
			return 0;
		memcpy(len, ev + EVENT_HEADER_SIZE, 4);
		if (len[1] != 2)
			return 0;
		memcpy(&native, ev + EVENT_HEADER_SIZE + 4 + len[0], 2);
		return native == SYS_getpid;
	}
	if (h->type != PPME_READ_X || h->nparams != 4)
		return 0;
	memcpy(len, ev + EVENT_HEADER_SIZE, 8);
	if (len[2] > 8)
		return 0;
	p = ev + EVENT_HEADER_SIZE + 8 + len[0] + len[1];
	memcpy(&fd, p, len[2]);
	return fd == read_fd && len[1] == READ_SIZE;
}

/*
 * Reads every committed event of every ring: from tail to head, each event's
 * header decoded (its length takes the reader to the next one, its type and
 * thread say whether it is one of the loop's), then the tail stored. A
 * frame whose length cannot be right stops that ring's pass (counted).
 * Returns the bytes the fullest ring held.
 */
static unsigned long read_rings(struct drainer *d)
{
	unsigned long fullest = 0;

	for (int i = 0; i < d->c.ncpus; i++) {
		struct vt_ring *r = &d->c.ring[i];
		uint32_t head, off;
		unsigned long used;

		if (!r->info)
			continue;
		head = __atomic_load_n(&r->info->head, __ATOMIC_ACQUIRE);
		off = r->info->tail;
		used = vt_used(off, head, d->c.dim);
		if (used > fullest)
			fullest = used;
		while (off != head) {
			const uint8_t *ev = r->data + off;
			struct event_header h;

			memcpy(&h, ev, sizeof(h));
			if (h.len < EVENT_HEADER_SIZE || h.len > vt_used(off, head, d->c.dim)) {
				d->bad_frames++;
				off = head;
				break;
			}
			d->events++;
			if (i == bench_cpu && is_loop_event(ev, &h))
				__atomic_store_n(&d->loop_events, d->loop_events + 1, __ATOMIC_RELAXED);
			off = (uint32_t)((off + h.len) % d->c.dim);
		}
		__atomic_store_n(&r->info->tail, off, __ATOMIC_RELEASE);
	}
	return fullest;
}

static void *drain(void *arg)
{
	struct drainer *d = arg;
	int ok;

	pin_to_cpu(drain_cpu);
	if (vt_open(&d->c, 0, 1) != 0) {
		d->failed = 1;
		d->ready = 1;
		return NULL;
	}
	ok = 1;
	if (d->mode != OVRIX_FILTER)
		for (unsigned s = 0; s < SYSCALL_TABLE_SIZE; s++)
			ok &= vt_cmd(&d->c, PPM_IOCTL_ENABLE_SYSCALL, s) == 0;
	if (is_calls_workload(workload) && d->mode != OVRIX_FILTER) {
		/* The calls modes: all seven tracepoints. */
		static const int every_tp[] = {SYS_ENTER,      SYS_EXIT,        SCHED_PROC_EXIT, SCHED_SWITCH,
					       SIGNAL_DELIVER, SCHED_PROC_FORK, SCHED_PROC_EXEC};

		for (unsigned t = 0; t < sizeof(every_tp) / sizeof(every_tp[0]); t++)
			ok &= vt_cmd(&d->c, PPM_IOCTL_ENABLE_TP, (unsigned long)every_tp[t]) == 0;
	} else {
		if (d->mode != OVRIX_EXIT)
			ok &= vt_cmd(&d->c, PPM_IOCTL_ENABLE_TP, SYS_ENTER) == 0;
		ok &= vt_cmd(&d->c, PPM_IOCTL_ENABLE_TP, SYS_EXIT) == 0;
	}
	d->failed = !ok;
	__atomic_store_n(&d->ready, 1, __ATOMIC_RELEASE);
	if (!drain_rings || d->mode == OVRIX_FULL) {
		/* Nothing to read during the loop: wait without using the CPU
		 * (the main thread reads the rings before and after it). */
		char c;

		if (read(d->wake[0], &c, 1) < 0)
			d->failed = 1;
		return NULL;
	}
	while (!__atomic_load_n(&d->stop, __ATOMIC_ACQUIRE)) {
		unsigned long fullest = read_rings(d);

		__atomic_store_n(&d->passes, d->passes + 1, __ATOMIC_RELEASE);
		/* Like a real consumer, it reads in batches: after a pass it
		 * naps unless a ring was more than a quarter full (8 MiB hold
		 * far more than a nap's worth of events). */
		if (fullest < d->c.dim / 4)
			nap();
	}
	return NULL;
}

/* The loop's events read so far, once every event written before this call
 * has been read: by the reading thread (two more passes of it) or, when it
 * does not read during the loop, by this thread. */
static uint64_t loop_events_read_up_to_now(struct drainer *d, int reader_runs)
{
	if (reader_runs) {
		uint64_t p0 = __atomic_load_n(&d->passes, __ATOMIC_ACQUIRE);

		while (__atomic_load_n(&d->passes, __ATOMIC_ACQUIRE) < p0 + 2)
			sleep_ms(1);
	} else {
		read_rings(d);
	}
	return __atomic_load_n(&d->loop_events, __ATOMIC_ACQUIRE);
}

static double run_ovrix(enum mode mode, char *info, size_t n)
{
	struct drainer d;
	pthread_t t;
	double ns;
	struct ring_info *ri;
	int reader_runs = drain_rings && mode != OVRIX_FULL;
	uint64_t before, after, expected;

	memset(&d, 0, sizeof(d));
	d.mode = mode;
	if (pipe(d.wake) != 0)
		return -1;
	/* Nobody reads during the loop: a 16 KiB ring, full after the warm-up. */
	if (mode == OVRIX_FULL)
		write_text(VT_PARAMS "g_buffer_bytes_dim", "16384");
	pthread_create(&t, NULL, drain, &d);
	while (!__atomic_load_n(&d.ready, __ATOMIC_ACQUIRE))
		sleep_ms(1);
	if (mode == OVRIX_FULL)
		write_text(VT_PARAMS "g_buffer_bytes_dim", saved_dim);
	if (d.failed) {
		__atomic_store_n(&d.stop, 1, __ATOMIC_RELEASE);
		if (write(d.wake[1], "x", 1) != 1)
			d.failed = 1;
		pthread_join(t, NULL);
		vt_close(&d.c);
		return -1;
	}
	settle();
	/* ovrix-full: the warm-up filled the ring; reading it now would make
	 * room, so its count starts from what is there (nothing is read). */
	before = mode == OVRIX_FULL ? 0 : loop_events_read_up_to_now(&d, reader_runs);
	loop_ring = d.c.ring[bench_cpu].info;
	ns = workload_loop();
	loop_ring = NULL;
	__atomic_store_n(&d.stop, 1, __ATOMIC_RELEASE);
	if (write(d.wake[1], "x", 1) != 1)
		d.failed = 1;
	pthread_join(t, NULL);
	close(d.wake[0]);
	close(d.wake[1]);
	vt_stop(&d.c);
	if (mode == OVRIX_FULL) {
		/* What the full ring holds was written before the loop began. */
		d.loop_events = 0;
		before = 0;
		after = 0;
	} else {
		read_rings(&d); /* the rest, after the loop */
		after = d.loop_events;
	}
	expected = mode == OVRIX_FILTER ? 0 : (uint64_t)run_iterations;
	ri = d.c.ring[bench_cpu].info;
	snprintf(info, n,
		 "cpu%d events_seen %llu drops_buffer %llu preempted %llu; read %llu events (%llu of the loop) in %llu "
		 "passes, %llu drops during the loop",
		 bench_cpu, (unsigned long long)ri->events_seen, (unsigned long long)ri->drops_buffer,
		 (unsigned long long)ri->preempted, (unsigned long long)d.events, (unsigned long long)(after - before),
		 (unsigned long long)d.passes, (unsigned long long)loop_drops);
	if (after - before + loop_drops != expected || d.bad_frames || last_failed_calls) {
		note("BENCH-CHECK FAIL %s/%s: %llu events of the loop read + %llu drops != %llu calls made (%llu bad "
		     "frames, %ld failed calls)",
		     workload_name[workload], mode_name[mode], (unsigned long long)(after - before),
		     (unsigned long long)loop_drops, (unsigned long long)expected, (unsigned long long)d.bad_frames,
		     last_failed_calls);
		check_failures++;
	}
	vt_close(&d.c);
	return ns;
}

/* --- LTTng ------------------------------------------------------------------- */

/* Runs a program of LTTng's tools with its arguments (the output to the
 * console only when it fails); 0 when it exits 0. */
static int lttng_run(int cpu, char *const argv[])
{
	char log[] = "/tmp/ovrix-bench-lttng.log";
	int status = lttng_tool_run(cpu, argv, log);

	if (status < 0)
		return -1;
	if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
		char line[300];
		FILE *f = fopen(log, "r");

		note("lttng: %s %s failed (status 0x%x):", argv[0], argv[1] ? argv[1] : "", status);
		while (f && fgets(line, sizeof(line), f))
			note("  %s", strtok(line, "\n") ? line : "");
		if (f)
			fclose(f);
		return -1;
	}
	return 0;
}

#define LTTNG_BIN "/usr/bin/lttng"

/* The session daemon, and with it its kernel consumer daemon, on CPU 3. */
static int lttng_setup(void)
{
	char *sessiond[] = {"/usr/bin/lttng-sessiond", "--daemonize", "--kmod-probes=sched,signal", NULL};

	if (access(sessiond[0], X_OK) != 0) {
		note("lttng: no %s in the initramfs", sessiond[0]);
		return 0;
	}
	mkdir("/var", 0755);
	mkdir("/var/run", 0755);
	return lttng_run(lttng_cpu, sessiond) == 0;
}

/* Bytes of the snapshot recorded after a run (its files' sizes). */
static unsigned long long lttng_snapshot_bytes(void)
{
	char out[64] = "";
	run_sh("du -sk " LTTNG_OUT " | cut -f1 > /tmp/ovrix-bench-du", NULL);
	read_text("/tmp/ovrix-bench-du", out, sizeof(out));
	return strtoull(out, NULL, 10) * 1024;
}

static double run_lttng(enum mode mode, char *info, size_t n)
{
	char *call = (char *)workload_name[workload];
	char *create[] = {LTTNG_BIN, "create", "ovrix-bench", "--snapshot", "-o", LTTNG_OUT, NULL};
	char *channel[] = {LTTNG_BIN, "enable-channel", "--kernel", "--subbuf-size=4M", "--num-subbuf=4", "c", NULL};
	char *event[] = {LTTNG_BIN, "enable-event", "--kernel", "--syscall", call, "-c", "c", NULL};
	char *event_exit[] = {LTTNG_BIN, "enable-event", "--kernel", "--syscall", call, "-c", "c", "--filter", "ret >= 0",
			      NULL};
	char *event_all[] = {LTTNG_BIN, "enable-event", "--kernel", "--syscall", "--all", "-c", "c", NULL};
	char *event_tps[] = {LTTNG_BIN,
			     "enable-event",
			     "--kernel",
			     "sched_switch,sched_process_fork,sched_process_exec,sched_process_exit,signal_deliver",
			     "-c",
			     "c",
			     NULL};
	char *start[] = {LTTNG_BIN, "start", NULL};
	char *stop[] = {LTTNG_BIN, "stop", NULL};
	char *snapshot[] = {LTTNG_BIN, "snapshot", "record", NULL};
	char *destroy[] = {LTTNG_BIN, "destroy", "ovrix-bench", NULL};
	double ns = -1;

	run_sh("rm -rf " LTTNG_OUT, NULL);
	if (lttng_run(-1, create) != 0)
		return -1;
	int events_ok;

	if (is_calls_workload(workload))
		events_ok = lttng_run(-1, channel) == 0 && lttng_run(-1, event_all) == 0 && lttng_run(-1, event_tps) == 0;
	else
		events_ok = lttng_run(-1, channel) == 0 && lttng_run(-1, mode == LTTNG_EXIT ? event_exit : event) == 0;
	if (events_ok && lttng_run(-1, start) == 0) {
		settle();
		ns = workload_loop();
		lttng_run(-1, stop);
		if (lttng_run(-1, snapshot) == 0)
			snprintf(info, n, "snapshot %llu bytes", lttng_snapshot_bytes());
	}
	lttng_run(-1, destroy);
	run_sh("rm -rf " LTTNG_OUT, NULL);
	return ns;
}

/* --- the runs -------------------------------------------------------------------- */

static int cmp_double(const void *a, const void *b)
{
	double x = *(const double *)a, y = *(const double *)b;

	return x < y ? -1 : x > y;
}

static double median_of(const double *values)
{
	double v[MAX_REPS];

	memcpy(v, values, sizeof(v[0]) * (size_t)reps);
	qsort(v, (size_t)reps, sizeof(v[0]), cmp_double);
	return reps % 2 ? v[reps / 2] : (v[reps / 2 - 1] + v[reps / 2]) / 2;
}

/* The ratios of each round (its modes ran close together in time), and
 * their medians: less sensitive to the host's drifts than ratios of medians. */
static void print_round_ratios(const char *unit, double (*table)[MAX_REPS])
{
	double rel[MAX_REPS], abs_[MAX_REPS], rel_read[MAX_REPS];

	for (int r = 0; r < reps; r++) {
		double a = table[NONE][r], b = table[FTRACE][r], c = table[OVRIX][r], br = table[FTRACE_READ][r];

		rel[r] = (c - a) / (b - a);
		abs_[r] = c / b;
		rel_read[r] = (c - a) / (br - a);
		note("BENCH-ROUND %s %d: (ovrix - none) / (ftrace - none) = %.2f; ovrix / ftrace = %.2f; "
		     "(ovrix - none) / (ftrace-read - none) = %.2f",
		     unit, r, rel[r], abs_[r], rel_read[r]);
	}
	note("BENCH-ROUNDS %s median of rounds: (ovrix - none) / (ftrace - none) = %.2f; ovrix / ftrace = %.2f; "
	     "(ovrix - none) / (ftrace-read - none) = %.2f",
	     unit, median_of(rel), median_of(abs_), median_of(rel_read));
}

static void print_ratios(enum workload w, const char *unit, double (*table)[MAX_REPS])
{
	if (is_calls_workload(w)) {
		double none = median_of(table[NONE]), o = median_of(table[OVRIX]) - none;

		note("BENCH-RATIO %s %s: overhead per iteration: ftrace %.0f, ovrix %.0f, ovrix-filter %.0f; "
		     "ovrix / ftrace = %.2f",
		     workload_name[w], unit, median_of(table[FTRACE]) - none, o, median_of(table[OVRIX_FILTER]) - none,
		     o / (median_of(table[FTRACE]) - none));
		if (lttng_ready)
			note("BENCH-RATIO %s %s: overhead per iteration: lttng %.0f; ovrix / lttng = %.2f",
			     workload_name[w], unit, median_of(table[LTTNG]) - none,
			     o / (median_of(table[LTTNG]) - none));
		return;
	}
	double a = median_of(table[NONE]), b = median_of(table[FTRACE]), c = median_of(table[OVRIX]);
	double b1 = median_of(table[FTRACE_EXIT]), c1 = median_of(table[OVRIX_EXIT]);

	note("BENCH-RATIO %s %s: one record each: (ovrix-exit - none) / (ftrace-exit - none) = %.2f; overhead per "
	     "call: ovrix-exit %.0f, ftrace-exit %.0f, ovrix-filter %.0f%s",
	     workload_name[w], unit, (c1 - a) / (b1 - a), c1 - a, b1 - a, median_of(table[OVRIX_FILTER]) - a,
	     lttng_ready ? "" : ", no LTTng");
	if (lttng_ready)
		note("BENCH-RATIO %s %s: overhead per call: lttng (entry and exit) %.0f, lttng-exit %.0f; "
		     "(ovrix-exit - none) / (lttng-exit - none) = %.2f",
		     workload_name[w], unit, median_of(table[LTTNG]) - a, median_of(table[LTTNG_EXIT]) - a,
		     (c1 - a) / (median_of(table[LTTNG_EXIT]) - a));
	note("BENCH-RATIO %s %s: (ovrix - none) / (ftrace - none) = %.2f; ovrix / ftrace = %.2f; overhead per call: "
	     "ovrix %.0f, ftrace %.0f",
	     workload_name[w], unit, (c - a) / (b - a), c / b, c - a, b - a);
	if (w != W_GETPID)
		return;
	double br = median_of(table[FTRACE_READ]), i = median_of(table[IDLE_READER]), b0 = median_of(table[FTRACE_OFF]);

	note("BENCH-RATIO %s %s: both read: (ovrix - none) / (ftrace-read - none) = %.2f; ovrix / ftrace-read = %.2f; "
	     "overhead per call: ftrace-read %.0f, idle-reader %.0f, ftrace-off %.0f, ovrix-full %.0f",
	     workload_name[w], unit, (c - a) / (br - a), c / br, br - a, i - a, b0 - a,
	     median_of(table[OVRIX_FULL]) - a);
}

/* The calls workloads' files, socket, pipes and partner thread. */
static void *pipe_partner(void *arg)
{
	char c;

	(void)arg;
	pin_to_cpu(bench_cpu);
	while (read(ping[0], &c, 1) == 1 && c != 'q')
		if (write(pong[1], &c, 1) != 1)
			break;
	return NULL;
}

static int calls_setup(void)
{
	static pthread_t partner;
	socklen_t len = sizeof(udp_self);
	int fd = open(OPEN_FILE, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);

	if (fd < 0 || close(fd) != 0)
		return -1;
	if (access(EXIT0, X_OK) != 0) {
		note("BENCH-ERROR no %s in the initramfs", EXIT0);
		return -1;
	}
	zero_fd = open("/dev/zero", O_RDONLY | O_CLOEXEC);
	null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
	run_sh("ifconfig lo up", NULL);
	udp_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	memset(&udp_self, 0, sizeof(udp_self));
	udp_self.sin_family = AF_INET;
	udp_self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	if (zero_fd < 0 || null_fd < 0 || udp_fd < 0 ||
	    bind(udp_fd, (struct sockaddr *)&udp_self, sizeof(udp_self)) != 0 ||
	    getsockname(udp_fd, (struct sockaddr *)&udp_self, &len) != 0)
		return -1;
	if (pipe2(ping, O_CLOEXEC) != 0 || pipe2(pong, O_CLOEXEC) != 0 ||
	    pthread_create(&partner, NULL, pipe_partner, NULL) != 0)
		return -1;
	return 0;
}

/* The read workload's file: every call's 80 bytes, the warm-up's too. */
static int read_setup(void)
{
	static char chunk[4096];
	long long total = (long long)(WARMUP + iterations) * READ_SIZE;
	int fd = open(READ_FILE, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);

	if (fd < 0)
		return -1;
	memset(chunk, 'r', sizeof(chunk));
	for (long long done = 0; done < total;) {
		size_t k = total - done < (long long)sizeof(chunk) ? (size_t)(total - done) : sizeof(chunk);

		if (write(fd, chunk, k) != (ssize_t)k) {
			close(fd);
			return -1;
		}
		done += (long long)k;
	}
	return fd;
}

int main(void)
{
	setvbuf(stdout, NULL, _IOLBF, 0);
	if (cmdline_value("onecpu"))
		bench_cpu = drain_cpu = lttng_cpu = 0;
	iterations = cmdline_value("iters");
	reps = (int)cmdline_value("reps");
	drain_rings = cmdline_value("nodrain") == 0;
	with_read = cmdline_value("read") != 0;
	with_calls = cmdline_value("calls") != 0;
	with_lttng = cmdline_value("lttng") != 0;
	if (cmdline_value("nap_us") > 0)
		nap_us = cmdline_value("nap_us");
	if (iterations <= 0) {
		note("BENCH-SKIP no ovrix_bench.iters on the kernel command line");
		return 0;
	}
	if (reps <= 0)
		reps = 3;
	if (reps > MAX_REPS)
		reps = MAX_REPS;
	if (pin_to_cpu(bench_cpu) != 0) {
		note("BENCH-ERROR cannot pin to CPU %d", bench_cpu);
		return 1;
	}
	bench_tid = gettid_();
	/* Events of system calls whose fillers the module lacks yet (the
	 * ioctl and futex calls around each run) are dropped with an
	 * error-level log line each; on the serial console, printing those
	 * would land in the middle of the measured loops. Keep the console
	 * for emergencies while measuring (the lines still reach the log). */
	read_text("/proc/sys/kernel/printk", printk_levels, sizeof(printk_levels));
	read_text(VT_PARAMS "g_buffer_bytes_dim", saved_dim, sizeof(saved_dim));
	write_text("/proc/sys/kernel/printk", "1");
	if (cmdline_value("count")) {
		instr_fd = open_instruction_counter(-1);
		cpu_instr_fd = open_instruction_counter(bench_cpu);
		count_by_clock = instr_fd < 0 || cpu_instr_fd < 0;
		if (count_by_clock) {
			if (instr_fd >= 0)
				close(instr_fd);
			if (cpu_instr_fd >= 0)
				close(cpu_instr_fd);
			instr_fd = cpu_instr_fd = -1;
		}
	}
	ftrace_ready = ftrace_setup();
	if (with_read) {
		read_fd = read_setup();
		if (read_fd < 0) {
			note("BENCH-ERROR cannot write %s: %s", READ_FILE, strerror(errno));
			return 1;
		}
	}
	if (with_calls && calls_setup() != 0) {
		note("BENCH-ERROR cannot set up the calls workloads: %s", strerror(errno));
		return 1;
	}
	if (with_lttng)
		lttng_ready = lttng_setup();
	note("BENCH-CONFIG iterations %ld reps %d cpu %d drain-cpu %d (%s, nap %ld us) ftrace %s buffer_size_kb %s "
	     "instructions %s workloads getpid%s%s lttng %s",
	     iterations, reps, bench_cpu, drain_cpu, drain_rings ? "draining" : "not draining", nap_us,
	     ftrace_ready ? "ok" : "unavailable", FTRACE_BUFFER_KB,
	     instr_fd >= 0	? "counted"
	     : count_by_clock	? "counted by the guest clock (no PMU instruction event; -icount shift=0)"
				: "not counted",
	     with_read ? ",read" : "", with_calls ? ",calls" : "", lttng_ready ? "ok" : with_lttng ? "unavailable" : "not asked for");
	workload = W_GETPID;
	run_iterations = iterations;
	workload_loop(); /* warm-up */

	for (int w = 0; w < N_WORKLOADS; w++) {
		if (!workload_runs((enum workload)w))
			continue;
		workload = (enum workload)w;
		run_iterations = iterations / workload_divisor[w] > 0 ? iterations / workload_divisor[w] : 1;
		for (int r = 0; r < reps; r++) {
			for (int m = 0; m < N_MODES; m++) {
				char info[300] = "";
				double ns = -1;

				if (!mode_runs(workload, m))
					continue;
				switch (m) {
				case NONE:
					settle();
					ns = workload_loop();
					break;
				case IDLE_READER: {
					struct side_reader idle;

					if (side_reader_start(&idle, IDLE_READER) == 0) {
						settle();
						ns = workload_loop();
					}
					side_reader_stop(&idle);
					snprintf(info, sizeof(info), "%llu passes", (unsigned long long)idle.passes);
					break;
				}
				case FTRACE:
				case FTRACE_READ:
					if (ftrace_ready)
						ns = run_ftrace(TRACING "/events/raw_syscalls/enable", 1, m == FTRACE_READ,
								info, sizeof(info));
					break;
				case FTRACE_EXIT:
					if (ftrace_ready)
						ns = run_ftrace(TRACING "/events/raw_syscalls/sys_exit/enable", 1, 0, info,
								sizeof(info));
					break;
				case FTRACE_OFF:
					if (ftrace_ready)
						ns = run_ftrace(TRACING "/events/raw_syscalls/enable", 0, 0, info,
								sizeof(info));
					break;
				case LTTNG:
				case LTTNG_EXIT:
					ns = run_lttng((enum mode)m, info, sizeof(info));
					break;
				default:
					ns = run_ovrix((enum mode)m, info, sizeof(info));
					break;
				}
				if (last_failed_calls) {
					note("BENCH-CHECK FAIL %s/%s: %ld of the loop's calls failed", workload_name[w],
					     mode_name[m], last_failed_calls);
					check_failures++;
				}
				ran[w][m] = 1;
				results[w][m][r] = ns;
				instr[w][m][r] = last_instr;
				note("BENCH %s/%s rep %d ns/call %.1f instr/call %.1f irqs %llu %s", workload_name[w],
				     mode_name[m], r, ns, last_instr, last_irqs, info);
			}
		}
	}
	for (int w = 0; w < N_WORKLOADS; w++)
		for (int m = 0; m < N_MODES; m++) {
			double v[MAX_REPS];

			if (!ran[w][m])
				continue;
			memcpy(v, results[w][m], sizeof(v[0]) * (size_t)reps);
			qsort(v, (size_t)reps, sizeof(v[0]), cmp_double);
			note("BENCH-SUMMARY %s/%s ns/call %.1f (%.1f, %.1f) instr/call %.1f", workload_name[w],
			     mode_name[m], median_of(results[w][m]), v[0], v[reps - 1], median_of(instr[w][m]));
		}
	for (int w = 0; w < N_WORKLOADS; w++) {
		if (!workload_runs((enum workload)w))
			continue;
		print_ratios((enum workload)w, "ns", results[w]);
		if (instr_fd >= 0 || count_by_clock)
			print_ratios((enum workload)w, "instructions", instr[w]);
	}
	print_round_ratios("ns", results[W_GETPID]);
	note("BENCH-LOG %d \"corrupted filler\" lines in the kernel log (events of calls without fillers)",
	     kmsg_count(-1, "corrupted filler", NULL, 0));
	if (check_failures)
		note("BENCH-CHECK FAIL %d run(s): events read plus drops did not equal the calls made", check_failures);
	else
		note("BENCH-CHECK ok: in every ovrix run the loop's events read plus the drops equal the calls made");
	if (printk_levels[0])
		write_text("/proc/sys/kernel/printk", printk_levels);
	return check_failures ? 1 : 0;
}
