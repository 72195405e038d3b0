/*
 * Helpers shared by the C tests of vm/tests/: PASS/FAIL lines, a consumer of
 * every CPU's ring (open, map, read back through the ring protocol), event
 * frames and their parameters, the kernel log from /dev/kmsg, sysfs values,
 * child processes and CPU pinning.
 *
 * Header-only (static functions), included by each test after
 * "ovrix/ovrix.h"; the tests are built with -Wall -Wextra -Werror, so every
 * helper is marked unused-tolerant.
 */
#ifndef OVRIX_VMTEST_H
#define OVRIX_VMTEST_H

#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "ovrix/event_ids.h"
#include "ovrix/ovrix.h"

#define VT_UNUSED __attribute__((unused))
#define VT_MAX_CPUS 64
#define VT_PARAMS "/sys/module/ovrix/parameters/"

/* AArch64 native system call numbers used by the tests. */
#define NR_CHDIR 49
#define NR_CHROOT 51
#define NR_SETREGID 143
#define NR_SETREUID 145
#define NR_SETSID 157
#define NR_UNAME 160
#define NR_GETPID 172
#define NR_GETPPID 173
#define NR_GETUID 174
#define NR_GETEUID 175
#define NR_GETGID 176
#define NR_GETEGID 177
#define NR_GETTID 178

/* --- the module file, for the tests that unload and load it --------------- */

/* Where /init found the module and the parameters it loaded it with
 * (/etc/ovrix-vm.conf, OVRIX_MODULE_PARAMS), after vt_read_module_conf. */
static VT_UNUSED char vt_module_path[256] = "/lib/modules/ovrix.ko";
static VT_UNUSED char vt_module_params[1024];

static VT_UNUSED void vt_read_module_conf(void)
{
	FILE *f = fopen("/etc/ovrix-vm.conf", "r");
	const char *env = getenv("OVRIX_MODULE_PARAMS");
	char line[1200];

	snprintf(vt_module_params, sizeof(vt_module_params), "%s", env ? env : "");
	if (!f)
		return;
	while (fgets(line, sizeof(line), f)) {
		line[strcspn(line, "\n")] = 0;
		if (!strncmp(line, "module ", 7))
			snprintf(vt_module_path, sizeof(vt_module_path), "%.255s", line + 7);
	}
	fclose(f);
}

/* The module is in /proc/modules. */
static VT_UNUSED int vt_module_listed(void)
{
	char line[512];
	int found = 0;
	FILE *f = fopen("/proc/modules", "r");

	if (!f)
		return 0;
	while (!found && fgets(line, sizeof(line), f))
		found = !strncmp(line, "ovrix ", 6);
	fclose(f);
	return found;
}

/* Loads the module with `params`: 0 or a negative errno. */
static VT_UNUSED int vt_load_module(const char *params)
{
	int fd = open(vt_module_path, O_RDONLY | O_CLOEXEC), r, err;

	if (fd < 0)
		return -errno;
	r = (int)syscall(SYS_finit_module, fd, params, 0);
	err = errno;
	close(fd);
	return r == 0 ? 0 : -err;
}

/* --- results ------------------------------------------------------------- */

static int vt_failures;

static VT_UNUSED int check(int ok, const char *fmt, ...)
{
	va_list ap;

	printf("%s: ", ok ? "PASS" : "FAIL");
	va_start(ap, fmt);
	vprintf(fmt, ap);
	va_end(ap);
	printf("\n");
	fflush(stdout);
	if (!ok)
		vt_failures++;
	return ok;
}

static VT_UNUSED void note(const char *fmt, ...)
{
	va_list ap;

	va_start(ap, fmt);
	vprintf(fmt, ap);
	va_end(ap);
	printf("\n");
	fflush(stdout);
}

static VT_UNUSED int vt_exit_code(void)
{
	return vt_failures ? 1 : 0;
}

/* --- time, CPUs, processes ----------------------------------------------- */

static VT_UNUSED uint64_t realtime_ns(void)
{
	struct timespec ts;

	clock_gettime(CLOCK_REALTIME, &ts);
	return (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
}

static VT_UNUSED uint64_t monotonic_ns(void)
{
	struct timespec ts;

	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
}

static VT_UNUSED void sleep_ms(int ms)
{
	struct timespec ts = {ms / 1000, (long)(ms % 1000) * 1000000L};

	while (nanosleep(&ts, &ts) != 0 && errno == EINTR)
		;
}

static VT_UNUSED pid_t gettid_(void)
{
	return (pid_t)syscall(SYS_gettid);
}

/* Pins the calling thread to one CPU; 0 on success. */
static VT_UNUSED int pin_to_cpu(int cpu)
{
	cpu_set_t set;

	CPU_ZERO(&set);
	CPU_SET(cpu, &set);
	return sched_setaffinity(0, sizeof(set), &set);
}

static VT_UNUSED int possible_cpus(void)
{
	int n = (int)sysconf(_SC_NPROCESSORS_CONF);

	return n > VT_MAX_CPUS ? VT_MAX_CPUS : n;
}

/* Forks and execs argv (argv[0] a path); returns the child's pid or -1. */
static VT_UNUSED pid_t spawn(char *const argv[])
{
	pid_t pid = fork();

	if (pid == 0) {
		execv(argv[0], argv);
		_exit(127);
	}
	return pid;
}

/* Waits for pid; returns its wait status or -1. */
static VT_UNUSED int wait_status(pid_t pid)
{
	int status;

	while (waitpid(pid, &status, 0) < 0)
		if (errno != EINTR)
			return -1;
	return status;
}

/* Runs busybox sh -c TEXT to its end; returns the wait status, the pid in *pid. */
static VT_UNUSED int run_sh(const char *text, pid_t *pid_out)
{
	char *argv[] = {"/bin/busybox", "sh", "-c", (char *)text, NULL};
	pid_t pid = spawn(argv);

	if (pid_out)
		*pid_out = pid;
	return pid < 0 ? -1 : wait_status(pid);
}

/* --- sysfs ---------------------------------------------------------------- */

static VT_UNUSED int read_text(const char *path, char *buf, size_t n)
{
	FILE *f = fopen(path, "r");

	buf[0] = 0;
	if (!f)
		return -1;
	if (!fgets(buf, (int)n, f))
		buf[0] = 0;
	fclose(f);
	buf[strcspn(buf, "\n")] = 0;
	return 0;
}

static VT_UNUSED unsigned long read_ulong(const char *path)
{
	char buf[64];

	read_text(path, buf, sizeof(buf));
	return strtoul(buf, NULL, 10);
}

/* Writes text to a sysfs file as one write; 0 or -errno. */
static VT_UNUSED int write_text(const char *path, const char *text)
{
	int fd = open(path, O_WRONLY | O_CLOEXEC);
	ssize_t r;
	int err;

	if (fd < 0)
		return -errno;
	r = write(fd, text, strlen(text));
	err = r < 0 ? -errno : 0;
	close(fd);
	return err;
}

/* --- the kernel log ------------------------------------------------------- */

/* A reader of /dev/kmsg positioned after the last record so far. */
static VT_UNUSED int kmsg_mark(void)
{
	int fd = open("/dev/kmsg", O_RDONLY | O_NONBLOCK | O_CLOEXEC);

	if (fd >= 0)
		lseek(fd, 0, SEEK_END);
	return fd;
}

/* Calls fn for each record after the mark (consuming them); returns the
 * number of times records were lost (overwritten before they were read). */
static VT_UNUSED int kmsg_each(int fd, void (*fn)(const char *msg, void *arg), void *arg)
{
	char rec[8192];
	int lost = 0;

	for (;;) {
		ssize_t r = read(fd, rec, sizeof(rec) - 1);
		char *msg, *end;

		if (r < 0) {
			if (errno == EPIPE) {
				lost++;
				continue;
			}
			break;
		}
		rec[r] = 0;
		msg = strchr(rec, ';');
		if (!msg)
			continue;
		msg++;
		end = strchr(msg, '\n');
		if (end)
			*end = 0;
		fn(msg, arg);
	}
	return lost;
}

static const char *const vt_fault_texts[] = {"Oops", "BUG:", "WARNING:", "Call trace:", "Unable to handle kernel",
					      "Kernel panic", "general protection fault"};

struct vt_kmsg_count {
	const char *text;
	char *line;
	size_t n;
	int count;
};

static VT_UNUSED void vt_kmsg_count_one(const char *msg, void *arg)
{
	struct vt_kmsg_count *k = arg;

	if (!strstr(msg, k->text))
		return;
	if (k->count == 0 && k->line)
		snprintf(k->line, k->n, "%s", msg);
	k->count++;
}

/*
 * Reads the records after the mark (consuming them) and counts those whose
 * text contains `text`; the first such line goes to `line` if given.
 * Unrelated records are skipped. With fd < 0, opens the log from its start.
 */
static VT_UNUSED int kmsg_count(int fd, const char *text, char *line, size_t n)
{
	struct vt_kmsg_count k = {text, line, n, 0};
	int own = fd < 0;

	if (own)
		fd = open("/dev/kmsg", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
	if (fd < 0)
		return -1;
	kmsg_each(fd, vt_kmsg_count_one, &k);
	if (own)
		close(fd);
	return k.count;
}

/* True when a log line looks like a kernel fault. */
static VT_UNUSED int kmsg_is_fault(const char *msg)
{
	for (size_t i = 0; i < sizeof(vt_fault_texts) / sizeof(vt_fault_texts[0]); i++)
		if (strstr(msg, vt_fault_texts[i]))
			return 1;
	return 0;
}

/* Lines of the whole log that look like a kernel fault; prints the first. */
static VT_UNUSED int kmsg_faults(void)
{
	int total = 0;

	for (size_t i = 0; i < sizeof(vt_fault_texts) / sizeof(vt_fault_texts[0]); i++) {
		char line[512];
		int n = kmsg_count(-1, vt_fault_texts[i], line, sizeof(line));

		if (n > 0) {
			note("kernel log: %s", line);
			total += n;
		}
	}
	return total;
}

/* --- the consumer: every CPU's ring --------------------------------------- */

struct vt_ring {
	int fd;
	struct ring_info *info;
	const uint8_t *data;
};

struct vt_consumer {
	int ncpus;
	unsigned long dim;
	struct vt_ring ring[VT_MAX_CPUS];
};

/*
 * Opens /dev/ovrix0..n-1 (all devices first: every open resets the capture
 * settings) and maps each ring: the ring_info page read-write and the data
 * buffer, 2 x dim, read-only. CPUs whose open fails with `skip_errno` are
 * left out (fd -1). Returns 0, or -errno of the first failure, which is
 * printed as FAIL when `loud`.
 */
static VT_UNUSED int vt_open(struct vt_consumer *c, int skip_errno, int loud)
{
	memset(c, 0, sizeof(*c));
	c->ncpus = possible_cpus();
	c->dim = read_ulong(VT_PARAMS "g_buffer_bytes_dim");
	for (int i = 0; i < c->ncpus; i++)
		c->ring[i].fd = -1;
	for (int i = 0; i < c->ncpus; i++) {
		char path[32];

		snprintf(path, sizeof(path), "/dev/ovrix%d", i);
		c->ring[i].fd = open(path, O_RDWR | O_CLOEXEC);
		if (c->ring[i].fd < 0) {
			int err = errno;

			if (err == skip_errno)
				continue;
			if (loud)
				check(0, "open %s: %s", path, strerror(err));
			return -err;
		}
	}
	for (int i = 0; i < c->ncpus; i++) {
		struct vt_ring *r = &c->ring[i];

		if (r->fd < 0)
			continue;
		r->info = mmap(NULL, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, r->fd, 0);
		r->data = mmap(NULL, 2 * c->dim, PROT_READ, MAP_SHARED, r->fd, 0);
		if (r->info == MAP_FAILED || r->data == MAP_FAILED) {
			int err = errno;

			if (loud)
				check(0, "map ring %d (2 x %lu bytes): %s", i, c->dim, strerror(err));
			r->info = r->info == MAP_FAILED ? NULL : r->info;
			r->data = r->data == MAP_FAILED ? NULL : r->data;
			return -err;
		}
	}
	return 0;
}

static VT_UNUSED int vt_fd(const struct vt_consumer *c)
{
	for (int i = 0; i < c->ncpus; i++)
		if (c->ring[i].fd >= 0)
			return c->ring[i].fd;
	return -1;
}

/* One control command on the consumer; the ioctl's result. */
static VT_UNUSED int vt_cmd(const struct vt_consumer *c, unsigned long cmd, unsigned long arg)
{
	return ioctl(vt_fd(c), cmd, arg);
}

static VT_UNUSED void vt_close(struct vt_consumer *c)
{
	for (int i = 0; i < c->ncpus; i++) {
		struct vt_ring *r = &c->ring[i];

		if (r->data)
			munmap((void *)r->data, 2 * c->dim);
		if (r->info)
			munmap(r->info, 4096);
		if (r->fd >= 0)
			close(r->fd);
		r->fd = -1;
		r->data = NULL;
		r->info = NULL;
	}
}

/* Disables every tracepoint of the consumer and lets running probes finish. */
static VT_UNUSED void vt_stop(const struct vt_consumer *c)
{
	for (unsigned t = 0; t < KMOD_PROG_ATTACHED_MAX; t++)
		vt_cmd(c, PPM_IOCTL_DISABLE_TP, t);
	sleep_ms(10);
}

/* --- events ---------------------------------------------------------------- */

/* A copy of one event read from a ring, with its parameters located. */
struct vt_event {
	int cpu;
	uint32_t offset; /* where it started in the ring */
	struct event_header h;
	uint16_t len[PPM_MAX_EVENT_PARAMS];
	const uint8_t *param[PPM_MAX_EVENT_PARAMS];
	uint8_t *bytes; /* the whole event, h.len bytes */
};

struct vt_events {
	struct vt_event *ev;
	int n, cap;
	int bad_frames;
	char first_bad[200];
	int no_copy; /* only check the frames and count them */
};

static VT_UNUSED void vt_events_free(struct vt_events *es)
{
	for (int i = 0; i < es->n; i++)
		free(es->ev[i].bytes);
	free(es->ev);
	memset(es, 0, sizeof(*es));
}

/* The parameter count of the event types the tests expect; -1 for others. */
static VT_UNUSED int vt_expected_nparams(unsigned type)
{
	switch (type) {
	case PPME_SYSCALL_X: return 2;
	case PPME_CHDIR_X: return 2;
	case PPME_DROP_E: return 1;
	case PPME_DROP_X: return 1;
	case PPME_SWITCH_2_E: return 6;
	case PPME_PROCEXIT_2_E: return 5;
	case PPME_GETUID_X: return 1;
	case PPME_GETEUID_X: return 1;
	case PPME_GETGID_X: return 1;
	case PPME_GETEGID_X: return 1;
	case PPME_SIGNALDELIVER_E: return 3;
	case PPME_CPU_HOTPLUG_E: return 2;
	case PPME_CHROOT_X: return 2;
	case PPME_SETSID_X: return 1;
	case PPME_SETREUID_X: return 3;
	case PPME_SETREGID_X: return 3;
	default: return -1;
	}
}

/*
 * Checks one frame at `ev` (through the double mapping it is contiguous):
 * the length covers the header, the length array and the parameters, and
 * stays within the ring; known types have their parameter count. Returns
 * NULL when good, else what is wrong.
 */
static VT_UNUSED const char *vt_frame_problem(const uint8_t *ev, uint32_t avail, unsigned long dim, char *why,
					      size_t n)
{
	struct event_header h;
	uint32_t sum = 0;
	int want;

	if (avail < EVENT_HEADER_SIZE) {
		snprintf(why, n, "%u bytes left, less than a header", avail);
		return why;
	}
	memcpy(&h, ev, sizeof(h));
	if (h.len < EVENT_HEADER_SIZE || h.len > avail || h.len >= dim || h.nparams > PPM_MAX_EVENT_PARAMS ||
	    EVENT_HEADER_SIZE + 2 * h.nparams > h.len || h.type >= PPM_EVENT_MAX) {
		snprintf(why, n, "type %u len %u nparams %u (%u bytes up to head)", h.type, h.len, h.nparams, avail);
		return why;
	}
	for (uint32_t i = 0; i < h.nparams; i++) {
		uint16_t l;

		memcpy(&l, ev + EVENT_HEADER_SIZE + 2 * i, 2);
		sum += l;
	}
	if (EVENT_HEADER_SIZE + 2 * h.nparams + sum != h.len) {
		snprintf(why, n, "type %u: len %u but header+lengths+params = %u", h.type, h.len,
			 EVENT_HEADER_SIZE + 2 * h.nparams + sum);
		return why;
	}
	want = vt_expected_nparams(h.type);
	if (want >= 0 && (uint32_t)want != h.nparams) {
		snprintf(why, n, "type %u has %u params, the schema says %d", h.type, h.nparams, want);
		return why;
	}
	return NULL;
}

static VT_UNUSED void vt_push(struct vt_events *es, int cpu, uint32_t off, const uint8_t *ev)
{
	struct vt_event *e;
	uint32_t pos;

	if (es->n == es->cap) {
		int cap = es->cap ? es->cap * 2 : 1024;
		struct vt_event *bigger = realloc(es->ev, (size_t)cap * sizeof(*bigger));

		if (!bigger) {
			es->bad_frames++;
			return;
		}
		es->ev = bigger;
		es->cap = cap;
	}
	e = &es->ev[es->n++];
	memset(e, 0, sizeof(*e));
	memcpy(&e->h, ev, sizeof(e->h));
	e->cpu = cpu;
	e->offset = off;
	e->bytes = malloc(e->h.len);
	memcpy(e->bytes, ev, e->h.len);
	pos = EVENT_HEADER_SIZE + 2 * e->h.nparams;
	for (uint32_t i = 0; i < e->h.nparams; i++) {
		memcpy(&e->len[i], e->bytes + EVENT_HEADER_SIZE + 2 * i, 2);
		e->param[i] = e->bytes + pos;
		pos += e->len[i];
	}
}

/* Bytes from tail to head of a ring of dim bytes. */
static VT_UNUSED uint32_t vt_used(uint32_t tail, uint32_t head, unsigned long dim)
{
	return head >= tail ? head - tail : (uint32_t)(dim - tail + head);
}

/*
 * Reads every committed event of one ring (head first, then the bytes; the
 * consumer's side of the ring protocol), appends copies to `es` and stores
 * the new tail. Returns the number of events read; a bad frame stops the
 * ring (counted in es->bad_frames) and the tail is moved to head.
 */
static VT_UNUSED int vt_read_ring(struct vt_consumer *c, int cpu, struct vt_events *es)
{
	struct vt_ring *r = &c->ring[cpu];
	uint32_t head, off;
	int n = 0;

	if (!r->info)
		return 0;
	head = __atomic_load_n(&r->info->head, __ATOMIC_ACQUIRE);
	off = r->info->tail;
	while (off != head) {
		char why[160];
		const char *bad = vt_frame_problem(r->data + off, vt_used(off, head, c->dim), c->dim, why, sizeof(why));
		struct event_header h;

		if (bad) {
			if (es) {
				if (!es->bad_frames)
					snprintf(es->first_bad, sizeof(es->first_bad), "CPU %d offset %u: %s", cpu, off,
						 bad);
				es->bad_frames++;
			}
			off = head;
			break;
		}
		memcpy(&h, r->data + off, sizeof(h));
		if (es && !es->no_copy)
			vt_push(es, cpu, off, r->data + off);
		n++;
		off = (uint32_t)((off + h.len) % c->dim);
	}
	__atomic_store_n(&r->info->tail, off, __ATOMIC_RELEASE);
	return n;
}

static VT_UNUSED int vt_read_all(struct vt_consumer *c, struct vt_events *es)
{
	int n = 0;

	for (int i = 0; i < c->ncpus; i++)
		n += vt_read_ring(c, i, es);
	return n;
}

/* Parameter values (little-endian, by their length). */
static VT_UNUSED uint64_t vt_u(const struct vt_event *e, unsigned i)
{
	uint64_t v = 0;

	if (i < e->h.nparams && e->len[i] <= 8)
		memcpy(&v, e->param[i], e->len[i]);
	return v;
}

static VT_UNUSED int64_t vt_s(const struct vt_event *e, unsigned i)
{
	uint64_t v = vt_u(e, i);

	if (i < e->h.nparams && e->len[i] == 4)
		return (int32_t)v;
	return (int64_t)v;
}

/* Compares an event's parameter lengths with the expected ones. */
static VT_UNUSED int vt_lens_are(const struct vt_event *e, int n, ...)
{
	va_list ap;
	int ok = (int)e->h.nparams == n;

	va_start(ap, n);
	for (int i = 0; i < n; i++) {
		int l = va_arg(ap, int);

		if (ok && e->len[i] != l)
			ok = 0;
	}
	va_end(ap);
	return ok;
}

/* Formats an event's header and parameter lengths for a PASS/FAIL line. */
static VT_UNUSED const char *vt_describe(const struct vt_event *e, char *buf, size_t n)
{
	int w = snprintf(buf, n, "cpu %d type %u tid %lld len %u nparams %u lens", e->cpu, e->h.type,
			 (long long)e->h.tid, e->h.len, e->h.nparams);

	for (uint32_t i = 0; i < e->h.nparams && w > 0 && (size_t)w < n; i++)
		w += snprintf(buf + w, n - (size_t)w, "%s%u", i ? "," : " ", e->len[i]);
	return buf;
}

#endif /* OVRIX_VMTEST_H */
