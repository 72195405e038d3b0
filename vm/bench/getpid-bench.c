/*
 * The cost of capture per system call, in the VM: a getpid loop pinned to
 * CPU 1, timed with clock_gettime(CLOCK_MONOTONIC) and, where the virtual
 * CPU counts instructions (qemu -icount), counted in instructions retired by
 * the looping thread, user and kernel, with perf_event_open. Modes:
 *
 *   none          no capture;
 *   ftrace        the kernel's own tracing of raw_syscalls (sys_enter and
 *                 sys_exit) into its ring buffer (tracefs, overwrite mode,
 *                 no reader);
 *   ovrix         ovrix capturing every system call (ENABLE_SYSCALL 0..511,
 *                 ENABLE_TP sys_enter and sys_exit) while a consumer thread
 *                 on CPU 2 drains every ring in batches (tail = head,
 *                 then a nap unless a ring was over a quarter full);
 *
 * and, to see where the time goes:
 *
 *   ftrace-read   ftrace as "ftrace" with a reader on CPU 2 that consumes
 *                 CPU 1's buffer through trace_pipe_raw in the same batches
 *                 (every page, then a nap): both captures with a consumer;
 *   idle-reader   no capture, and a thread on CPU 2 that only naps as the
 *                 readers do: what a waking virtual CPU costs the measured
 *                 one;
 *   ftrace-exit   ftrace with raw_syscalls/sys_exit only;
 *   ftrace-off    ftrace's raw_syscalls probes attached, tracing_on 0: its
 *                 probes run and record nothing;
 *   ovrix-exit    ovrix with sys_exit only (every call, drained);
 *   ovrix-filter  ovrix with sys_enter and sys_exit attached but no system
 *                 call in the consumer's set: probes and filters, no event;
 *   ovrix-full    ovrix as "ovrix" but with 16 KiB rings that nobody
 *                 drains, full after the warm-up: every event is dropped
 *                 (the drop path).
 *
 * The modes run in turn, `reps` rounds, so that slow drifts of the host hit
 * all of them alike; each measured loop follows a pause and a warm-up. The run is configured on the kernel command line
 * (scripts/kernel/bench-vm.sh puts it there):
 *   ovrix_bench.iters=N ovrix_bench.reps=R [ovrix_bench.nap_us=U] [ovrix_bench.nodrain=1]
 *   [ovrix_bench.count=1]
 * nap_us: the readers' nap between batches (default 10000: 10 ms).
 * count: count instructions (only meaningful under -icount, where the
 * virtual PMU counts them; otherwise the counter is not opened at all).
 * nodrain: no thread reads (ovrix's consumer sleeps); for runs short
 * enough that the 8 MiB rings do not fill, under -icount, where a thread
 * spinning on another virtual CPU changes what the measured one executes.
 * Without ovrix_bench.iters the program does nothing (the boot that only
 * builds the initramfs). Prints one line per run and a summary of medians:
 *   BENCH <mode> rep <r> ns/call <x> instr/call <y> [counters]
 *   BENCH-SUMMARY <mode> ns/call <median> (min, max) instr/call <median>
 *   BENCH-RATIO ...
 */
#include "../tests/vmtest.h"

#include <linux/perf_event.h>
#include <sys/mount.h>

#define MAX_REPS 32
#define BENCH_CPU 1
#define DRAIN_CPU 2
#define TRACING "/sys/kernel/tracing"
#define FTRACE_BUFFER_KB "65536"

enum mode {
	NONE,
	FTRACE,
	OVRIX,
	FTRACE_READ,
	IDLE_READER,
	FTRACE_EXIT,
	FTRACE_OFF,
	OVRIX_EXIT,
	OVRIX_FILTER,
	OVRIX_FULL,
	N_MODES
};
static const char *const mode_name[N_MODES] = {"none",        "ftrace",      "ovrix",      "ftrace-read",
					       "idle-reader", "ftrace-exit", "ftrace-off", "ovrix-exit",
					       "ovrix-filter", "ovrix-full"};

static long iterations;
static int reps, drain_rings = 1;
static long nap_us = 10000;
static double results[N_MODES][MAX_REPS], instr[N_MODES][MAX_REPS];
static int instr_fd = -1;
static char printk_levels[64], saved_dim[32];
static double last_instr;

/* A counter of the instructions this thread retires, user and kernel. */
static void open_instruction_counter(void)
{
	struct perf_event_attr a;

	memset(&a, 0, sizeof(a));
	a.size = sizeof(a);
	a.type = PERF_TYPE_HARDWARE;
	a.config = PERF_COUNT_HW_INSTRUCTIONS;
	a.disabled = 1;
	a.exclude_hv = 1;
	instr_fd = (int)syscall(SYS_perf_event_open, &a, 0, -1, -1, 0);
}

/*
 * Before each measured loop: the kernel's deferred work of the previous
 * run (RCU callbacks, freeing of the last consumer's rings) is given time
 * to finish, then a warm-up of WARMUP calls in the mode being measured
 * (which also fills a 16 KiB ring for ovrix-full).
 */
#define WARMUP 2000
static void settle(void)
{
	sleep_ms(300);
	for (int i = 0; i < WARMUP; i++)
		syscall(SYS_getpid);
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

static double getpid_loop(void)
{
	uint64_t t0, t1, n = 0;
	unsigned long long irq0 = cpu_interrupts(BENCH_CPU);

	if (instr_fd >= 0) {
		ioctl(instr_fd, PERF_EVENT_IOC_RESET, 0);
		ioctl(instr_fd, PERF_EVENT_IOC_ENABLE, 0);
	}
	t0 = monotonic_ns();
	for (long i = 0; i < iterations; i++)
		syscall(SYS_getpid);
	t1 = monotonic_ns();
	if (instr_fd >= 0) {
		ioctl(instr_fd, PERF_EVENT_IOC_DISABLE, 0);
		if (read(instr_fd, &n, sizeof(n)) != sizeof(n))
			n = 0;
	}
	last_instr = (double)n / (double)iterations;
	last_irqs = cpu_interrupts(BENCH_CPU) - irq0;
	return (double)(t1 - t0) / (double)iterations;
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
 * page ftrace's buffer holds for BENCH_CPU, read from trace_pipe_raw (a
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

	pin_to_cpu(DRAIN_CPU);
	if (r->mode == FTRACE_READ) {
		snprintf(path, sizeof(path), TRACING "/per_cpu/cpu%d/trace_pipe_raw", BENCH_CPU);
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

	snprintf(path, sizeof(path), TRACING "/per_cpu/cpu%d/stats", BENCH_CPU);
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
	if (write_text(event_enable, "1") != 0)
		return -1;
	if (!tracing_on)
		write_text(TRACING "/tracing_on", "0");
	if (with_reader && side_reader_start(&reader, FTRACE_READ) != 0) {
		side_reader_stop(&reader);
		write_text(event_enable, "0");
		return -1;
	}
	settle();
	ns = getpid_loop();
	if (with_reader)
		side_reader_stop(&reader);
	if (!tracing_on)
		write_text(TRACING "/tracing_on", "1");
	write_text(event_enable, "0");
	snprintf(info, n, "cpu%d entries %s overrun %s", BENCH_CPU, ftrace_stat("entries: ", entries, sizeof(entries)),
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
	uint64_t passes;
	struct vt_consumer c;
};

static void *drain(void *arg)
{
	struct drainer *d = arg;
	int ok;

	pin_to_cpu(DRAIN_CPU);
	if (vt_open(&d->c, 0, 1) != 0) {
		d->failed = 1;
		d->ready = 1;
		return NULL;
	}
	ok = 1;
	if (d->mode != OVRIX_FILTER)
		for (unsigned s = 0; s < SYSCALL_TABLE_SIZE; s++)
			ok &= vt_cmd(&d->c, PPM_IOCTL_ENABLE_SYSCALL, s) == 0;
	if (d->mode != OVRIX_EXIT)
		ok &= vt_cmd(&d->c, PPM_IOCTL_ENABLE_TP, SYS_ENTER) == 0;
	ok &= vt_cmd(&d->c, PPM_IOCTL_ENABLE_TP, SYS_EXIT) == 0;
	d->failed = !ok;
	__atomic_store_n(&d->ready, 1, __ATOMIC_RELEASE);
	if (!drain_rings || d->mode == OVRIX_FULL) {
		/* Nothing to read: wait without using the CPU. */
		char c;

		if (read(d->wake[0], &c, 1) < 0)
			d->failed = 1;
		return NULL;
	}
	while (!__atomic_load_n(&d->stop, __ATOMIC_ACQUIRE)) {
		unsigned long fullest = 0;

		/* The consumer's whole job here: everything read. */
		for (int i = 0; i < d->c.ncpus; i++) {
			struct ring_info *info = d->c.ring[i].info;
			uint32_t head = __atomic_load_n(&info->head, __ATOMIC_ACQUIRE);
			unsigned long used = (head + d->c.dim - info->tail) % d->c.dim;

			if (used > fullest)
				fullest = used;
			__atomic_store_n(&info->tail, head, __ATOMIC_RELEASE);
		}
		d->passes++;
		/* Like a real consumer, it reads in batches: after a pass it
		 * naps unless a ring was more than a quarter full (8 MiB hold
		 * far more than a nap's worth of events). */
		if (fullest < d->c.dim / 4)
			nap();
	}
	return NULL;
}

static double run_ovrix(enum mode mode, char *info, size_t n)
{
	struct drainer d;
	pthread_t t;
	double ns;
	struct ring_info *ri;

	memset(&d, 0, sizeof(d));
	d.mode = mode;
	if (pipe(d.wake) != 0)
		return -1;
	/* Nobody drains: a 16 KiB ring, full after the warm-up. */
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
	ns = getpid_loop();
	__atomic_store_n(&d.stop, 1, __ATOMIC_RELEASE);
	if (write(d.wake[1], "x", 1) != 1)
		d.failed = 1;
	pthread_join(t, NULL);
	close(d.wake[0]);
	close(d.wake[1]);
	vt_stop(&d.c);
	ri = d.c.ring[BENCH_CPU].info;
	snprintf(info, n, "cpu%d events_seen %llu drops_buffer %llu preempted %llu, drain passes %llu", BENCH_CPU,
		 (unsigned long long)ri->events_seen, (unsigned long long)ri->drops_buffer,
		 (unsigned long long)ri->preempted, (unsigned long long)d.passes);
	vt_close(&d.c);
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

static void print_ratios(const char *unit, double (*table)[MAX_REPS])
{
	double a = median_of(table[NONE]), b = median_of(table[FTRACE]), c = median_of(table[OVRIX]);
	double b1 = median_of(table[FTRACE_EXIT]), b0 = median_of(table[FTRACE_OFF]), c1 = median_of(table[OVRIX_EXIT]);

	double br = median_of(table[FTRACE_READ]), i = median_of(table[IDLE_READER]);

	note("BENCH-RATIO %s: (ovrix - none) / (ftrace - none) = %.2f; ovrix / ftrace = %.2f; overhead per call: "
	     "ovrix %.0f, ftrace %.0f",
	     unit, (c - a) / (b - a), c / b, c - a, b - a);
	note("BENCH-RATIO %s: both read: (ovrix - none) / (ftrace-read - none) = %.2f; ovrix / ftrace-read = %.2f; "
	     "overhead per call: ftrace-read %.0f, idle-reader %.0f",
	     unit, (c - a) / (br - a), c / br, br - a, i - a);
	note("BENCH-RATIO %s: overhead per call: ftrace-exit %.0f, ftrace-off %.0f, ovrix-exit %.0f, ovrix-filter %.0f, "
	     "ovrix-full %.0f; (ovrix-exit - none) / (ftrace-exit - none) = %.2f",
	     unit, b1 - a, b0 - a, c1 - a, median_of(table[OVRIX_FILTER]) - a, median_of(table[OVRIX_FULL]) - a,
	     (c1 - a) / (b1 - a));
}

int main(void)
{
	setvbuf(stdout, NULL, _IOLBF, 0);
	iterations = cmdline_value("iters");
	reps = (int)cmdline_value("reps");
	drain_rings = cmdline_value("nodrain") == 0;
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
	if (pin_to_cpu(BENCH_CPU) != 0) {
		note("BENCH-ERROR cannot pin to CPU %d", BENCH_CPU);
		return 1;
	}
	/* Events of system calls whose fillers the module lacks yet (the
	 * ioctl, read and futex calls around each run) are dropped with an
	 * error-level log line each; on the serial console, printing those
	 * would land in the middle of the measured loops. Keep the console
	 * for emergencies while measuring (the lines still reach the log). */
	read_text("/proc/sys/kernel/printk", printk_levels, sizeof(printk_levels));
	read_text(VT_PARAMS "g_buffer_bytes_dim", saved_dim, sizeof(saved_dim));
	write_text("/proc/sys/kernel/printk", "1");
	if (cmdline_value("count"))
		open_instruction_counter();
	ftrace_ready = ftrace_setup();
	note("BENCH-CONFIG iterations %ld reps %d cpu %d drain-cpu %d (%s, nap %ld us) ftrace %s buffer_size_kb %s "
	     "instructions %s",
	     iterations, reps, BENCH_CPU, DRAIN_CPU, drain_rings ? "draining" : "not draining", nap_us,
	     ftrace_ready ? "ok" : "unavailable", FTRACE_BUFFER_KB,
	     instr_fd >= 0 ? "counted" : cmdline_value("count") ? "not counted (no PMU instruction event)" : "not counted");
	getpid_loop(); /* warm-up */

	for (int r = 0; r < reps; r++) {
		for (int m = 0; m < N_MODES; m++) {
			char info[200] = "";
			double ns = -1;

			switch (m) {
			case NONE:
				settle();
				ns = getpid_loop();
				break;
			case IDLE_READER: {
				struct side_reader idle;

				if (side_reader_start(&idle, IDLE_READER) == 0) {
					settle();
					ns = getpid_loop();
				}
				side_reader_stop(&idle);
				snprintf(info, sizeof(info), "%llu passes", (unsigned long long)idle.passes);
				break;
			}
			case FTRACE:
			case FTRACE_READ:
				if (ftrace_ready)
					ns = run_ftrace(TRACING "/events/raw_syscalls/enable", 1, m == FTRACE_READ, info,
							sizeof(info));
				break;
			case FTRACE_EXIT:
				if (ftrace_ready)
					ns = run_ftrace(TRACING "/events/raw_syscalls/sys_exit/enable", 1, 0, info,
							sizeof(info));
				break;
			case FTRACE_OFF:
				if (ftrace_ready)
					ns = run_ftrace(TRACING "/events/raw_syscalls/enable", 0, 0, info, sizeof(info));
				break;
			default:
				ns = run_ovrix((enum mode)m, info, sizeof(info));
				break;
			}
			results[m][r] = ns;
			instr[m][r] = last_instr;
			note("BENCH %s rep %d ns/call %.1f instr/call %.1f irqs %llu %s", mode_name[m], r, ns, last_instr,
			     last_irqs, info);
		}
	}
	for (int m = 0; m < N_MODES; m++) {
		double v[MAX_REPS];

		memcpy(v, results[m], sizeof(v[0]) * (size_t)reps);
		qsort(v, (size_t)reps, sizeof(v[0]), cmp_double);
		note("BENCH-SUMMARY %s ns/call %.1f (%.1f, %.1f) instr/call %.1f", mode_name[m], median_of(results[m]),
		     v[0], v[reps - 1], median_of(instr[m]));
	}
	print_ratios("ns", results);
	print_round_ratios("ns", results);
	if (instr_fd >= 0)
		print_ratios("instructions", instr);
	note("BENCH-LOG %d \"corrupted filler\" lines in the kernel log (events of calls without fillers)",
	     kmsg_count(-1, "corrupted filler", NULL, 0));
	if (printk_levels[0])
		write_text("/proc/sys/kernel/printk", printk_levels);
	return 0;
}
