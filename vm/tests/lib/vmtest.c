/*
 * The helpers of vmtest.h: PASS/FAIL lines, the module file, time, CPUs
 * and processes, sysfs, the kernel log, the consumer of every CPU's ring
 * and the events read from it.
 */
#include "vmtest.h"

/* --- the module file, for the tests that unload and load it --------------- */

char vt_module_path[256] = "/lib/modules/ovrix.ko";

char vt_module_params[1024];

/* The parameters are set before the file is looked at, so they hold without it; a missing file
   leaves the default path, and of several "module " lines the last wins. */
void vt_read_module_conf(void)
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

int vt_module_listed(void)
{
	char line[512];
	int found = 0;
	FILE *f = fopen("/proc/modules", "r");

	if (!f)
		return 0;
	/* The space after the name is part of the match: a module whose name merely begins with ovrix
	   does not count. */
	while (!found && fgets(line, sizeof(line), f))
		found = !strncmp(line, "ovrix ", 6);
	fclose(f);
	return found;
}

int vt_load_module(const char *params)
{
	int fd = open(vt_module_path, O_RDONLY | O_CLOEXEC), r, err;

	if (fd < 0)
		return -errno;
	r = (int)syscall(SYS_finit_module, fd, params, 0);
	/* Kept before close, which may change errno; callers get 0 or a negative errno. */
	err = errno;
	close(fd);
	return r == 0 ? 0 : -err;
}

/* --- results ------------------------------------------------------------- */

static int vt_failures;

/* Returns ok unchanged, so a caller can test or return it directly. Each failure is counted for
   vt_exit_code, and the line is flushed at once so it is not lost in the buffer if the program
   dies later. */
int check(int ok, const char *fmt, ...)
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

void note(const char *fmt, ...)
{
	va_list ap;

	va_start(ap, fmt);
	vprintf(fmt, ap);
	va_end(ap);
	printf("\n");
	fflush(stdout);
}

int vt_exit_code(void)
{
	return vt_failures ? 1 : 0;
}

/* --- time, CPUs, processes ----------------------------------------------- */

uint64_t realtime_ns(void)
{
	struct timespec ts;

	clock_gettime(CLOCK_REALTIME, &ts);
	return (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
}

uint64_t monotonic_ns(void)
{
	struct timespec ts;

	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
}

void sleep_ms(int ms)
{
	struct timespec ts = {ms / 1000, (long)(ms % 1000) * 1000000L};

	/* nanosleep writes the time left back into ts, so a signal resumes the sleep instead of
	   starting it over. 1500 ms begins as 1 s and 500000000 ns. */
	while (nanosleep(&ts, &ts) != 0 && errno == EINTR)
		;
}

pid_t gettid_(void)
{
	return (pid_t)syscall(SYS_gettid);
}

int pin_to_cpu(int cpu)
{
	cpu_set_t set;

	CPU_ZERO(&set);
	CPU_SET(cpu, &set);
	return sched_setaffinity(0, sizeof(set), &set);
}

/* Configured CPUs, so offline ones count too. vt_open takes the result as its bound for ring[],
   hence the cap. */
int possible_cpus(void)
{
	int n = (int)sysconf(_SC_NPROCESSORS_CONF);

	return n > VT_MAX_CPUS ? VT_MAX_CPUS : n;
}

pid_t spawn(char *const argv[])
{
	pid_t pid = fork();

	if (pid == 0) {
		execv(argv[0], argv);
		/* Reached only when execv fails; _exit keeps the child from flushing its copy of the
		   parent's stdio buffers. */
		_exit(127);
	}
	return pid;
}

/* Gives the raw wait status, not the exit code: exit 3 comes back as 768, to be read with
   WEXITSTATUS. -1 means waitpid itself failed. */
int wait_status(pid_t pid)
{
	int status;

	while (waitpid(pid, &status, 0) < 0)
		if (errno != EINTR)
			return -1;
	return status;
}

/* pid_out is filled even when the fork failed (-1). After a normal return the shell has already
   been reaped, so the pid only serves to recognise it in records. */
int run_sh(const char *text, pid_t *pid_out)
{
	char *argv[] = {"/bin/busybox", "sh", "-c", (char *)text, NULL};
	pid_t pid = spawn(argv);

	if (pid_out)
		*pid_out = pid;
	return pid < 0 ? -1 : wait_status(pid);
}

/* --- sysfs ---------------------------------------------------------------- */

int read_text(const char *path, char *buf, size_t n)
{
	FILE *f = fopen(path, "r");

	/* Emptied first, so the caller has a valid string on failure too; read_ulong relies on this
	   and gives 0 for a file it cannot read. */
	buf[0] = 0;
	if (!f)
		return -1;
	if (!fgets(buf, (int)n, f))
		buf[0] = 0;
	fclose(f);
	buf[strcspn(buf, "\n")] = 0;
	return 0;
}

unsigned long read_ulong(const char *path)
{
	char buf[64];

	read_text(path, buf, sizeof(buf));
	return strtoul(buf, NULL, 10);
}

int write_text(const char *path, const char *text)
{
	int fd = open(path, O_WRONLY | O_CLOEXEC);
	ssize_t r;
	int err;

	if (fd < 0)
		return -errno;
	/* One write for the whole text, because sysfs takes each write as a complete value. */
	r = write(fd, text, strlen(text));
	err = r < 0 ? -errno : 0;
	close(fd);
	return err;
}

/* --- the kernel log ------------------------------------------------------- */

int kmsg_mark(void)
{
	int fd = open("/dev/kmsg", O_RDONLY | O_NONBLOCK | O_CLOEXEC);

	/* Skips what is already logged, so later reads on this descriptor see only newer records.
	   O_NONBLOCK makes them end with an error at the end of the log instead of waiting. */
	if (fd >= 0)
		lseek(fd, 0, SEEK_END);
	return fd;
}

/* Hands fn the text of each record: from "4,12,900,-;hello" it gets "hello", without the prefix
   before the semicolon or the lines after the first. msg points into a buffer the next read
   overwrites, so fn must copy what it keeps. */
int kmsg_each(int fd, void (*fn)(const char *msg, void *arg), void *arg)
{
	char rec[8192];
	int lost = 0;

	for (;;) {
		ssize_t r = read(fd, rec, sizeof(rec) - 1);
		char *msg, *end;

		if (r < 0) {
			/* EPIPE says records were overwritten before they were read; the next read goes on at
			   the oldest one left. lost therefore counts gaps, not records. */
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

static void vt_kmsg_count_one(const char *msg, void *arg)
{
	struct vt_kmsg_count *k = arg;

	if (!strstr(msg, k->text))
		return;
	if (k->count == 0 && k->line)
		snprintf(k->line, k->n, "%s", msg);
	k->count++;
}

/* With a descriptor from kmsg_mark it counts from where that one stands and moves it to the end,
   so a second count on it sees only newer records. A negative fd reads the whole kept log afresh.
   line may be NULL; it gets the first match and is untouched when there is none. */
int kmsg_count(int fd, const char *text, char *line, size_t n)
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

int kmsg_is_fault(const char *msg)
{
	for (size_t i = 0; i < sizeof(vt_fault_texts) / sizeof(vt_fault_texts[0]); i++)
		if (strstr(msg, vt_fault_texts[i]))
			return 1;
	return 0;
}

int kmsg_faults(void)
{
	int total = 0;

	for (size_t i = 0; i < sizeof(vt_fault_texts) / sizeof(vt_fault_texts[0]); i++) {
		char line[512];
		/* -1 opens the log anew for each text; a shared descriptor would be at its end after the
		   first one. */
		int n = kmsg_count(-1, vt_fault_texts[i], line, sizeof(line));

		if (n > 0) {
			note("kernel log: %s", line);
			total += n;
		}
	}
	return total;
}

/* --- the consumer: every CPU's ring --------------------------------------- */

int vt_open(struct vt_consumer *c, int skip_errno, int loud)
{
	memset(c, 0, sizeof(*c));
	c->ncpus = possible_cpus();
	c->dim = read_ulong(VT_PARAMS "g_buffer_bytes_dim");
	/* All descriptors become -1 before the first open, since 0 is a valid one. After a failure
	   halfway, vt_close can then release just what was opened. */
	for (int i = 0; i < c->ncpus; i++)
		c->ring[i].fd = -1;
	for (int i = 0; i < c->ncpus; i++) {
		char path[32];

		snprintf(path, sizeof(path), "/dev/ovrix%d", i);
		c->ring[i].fd = open(path, O_RDWR | O_CLOEXEC);
		if (c->ring[i].fd < 0) {
			int err = errno;

			/* A CPU failing with skip_errno keeps fd -1 and a null info, by which the mapping
			   loop, vt_fd and vt_read_ring pass over it. */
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
		/* Twice the ring size: the second half shows the same bytes again, so a frame that crosses
		   the end can be read in one piece. */
		r->data = mmap(NULL, 2 * c->dim, PROT_READ, MAP_SHARED, r->fd, 0);
		if (r->info == MAP_FAILED || r->data == MAP_FAILED) {
			int err = errno;

			if (loud)
				check(0, "map ring %d (2 x %lu bytes): %s", i, c->dim, strerror(err));
			/* MAP_FAILED is not null, and vt_close unmaps whatever is not null. */
			r->info = r->info == MAP_FAILED ? NULL : r->info;
			r->data = r->data == MAP_FAILED ? NULL : r->data;
			return -err;
		}
	}
	return 0;
}

int vt_fd(const struct vt_consumer *c)
{
	for (int i = 0; i < c->ncpus; i++)
		if (c->ring[i].fd >= 0)
			return c->ring[i].fd;
	return -1;
}

int vt_cmd(const struct vt_consumer *c, unsigned long cmd, unsigned long arg)
{
	return ioctl(vt_fd(c), cmd, arg);
}

/* Needs c->dim as vt_open set it, for the length to unmap. The fields are reset, so a second call
   does nothing. */
void vt_close(struct vt_consumer *c)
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

void vt_stop(const struct vt_consumer *c)
{
	for (unsigned t = 0; t < KMOD_PROG_ATTACHED_MAX; t++)
		vt_cmd(c, PPM_IOCTL_DISABLE_TP, t);
	sleep_ms(10);
}

/* --- events ---------------------------------------------------------------- */

void vt_events_free(struct vt_events *es)
{
	for (int i = 0; i < es->n; i++)
		free(es->ev[i].bytes);
	free(es->ev);
	/* Clears the counts, first_bad and no_copy as well: read them before, and set no_copy again
	   for a further run. */
	memset(es, 0, sizeof(*es));
}

/* The parameter count of the event types the tests expect; -1 for others. */
static int vt_expected_nparams(unsigned type)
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
static const char *vt_frame_problem(const uint8_t *ev, uint32_t avail, unsigned long dim, char *why,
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
	/* These limits come before the length array is read, so that the loop below stays inside the
	   frame. */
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
	/* Two parameters of 8 and 5 bytes must give a length of EVENT_HEADER_SIZE + 4 + 13. */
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

/* Expects a frame vt_frame_problem has accepted, as it trusts the length and nparams. The event
   owns a copy of the bytes, and param[] points into that copy, so it survives both the reuse of
   the ring and a move of the array by realloc. */
static void vt_push(struct vt_events *es, int cpu, uint32_t off, const uint8_t *ev)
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

/* With dim 8192, tail 8000 and head 100 the data wraps: 8192 - 8000 + 100 = 292 bytes. Equal
   positions mean an empty ring. */
uint32_t vt_used(uint32_t tail, uint32_t head, unsigned long dim)
{
	return head >= tail ? head - tail : (uint32_t)(dim - tail + head);
}

/* Returns the number of good frames and moves the tail past all it looked at. With es NULL or
   no_copy set, frames are still checked and counted but not kept. */
int vt_read_ring(struct vt_consumer *c, int cpu, struct vt_events *es)
{
	struct vt_ring *r = &c->ring[cpu];
	uint32_t head, off;
	int n = 0;

	if (!r->info)
		return 0;
	/* Acquire keeps the reads of the frames from happening before the read of head. */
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
			/* Without a length to rely on the next frame cannot be found, so everything up to head
			   is given up. */
			off = head;
			break;
		}
		memcpy(&h, r->data + off, sizeof(h));
		if (es && !es->no_copy)
			vt_push(es, cpu, off, r->data + off);
		n++;
		off = (uint32_t)((off + h.len) % c->dim);
	}
	/* Stored last and with release: it gives the space back, so the frames must have been copied
	   by then. */
	__atomic_store_n(&r->info->tail, off, __ATOMIC_RELEASE);
	return n;
}

/* Goes ring by ring, so events are in order within a CPU but not by time across CPUs. */
int vt_read_all(struct vt_consumer *c, struct vt_events *es)
{
	int n = 0;

	for (int i = 0; i < c->ncpus; i++)
		n += vt_read_ring(c, i, es);
	return n;
}

uint64_t vt_u(const struct vt_event *e, unsigned i)
{
	uint64_t v = 0;

	if (i < e->h.nparams && e->len[i] <= 8)
		memcpy(&v, e->param[i], e->len[i]);
	return v;
}

/* Extends the sign of 4-byte values: -2 is 4294967294 from vt_u and -2 here. */
int64_t vt_s(const struct vt_event *e, unsigned i)
{
	uint64_t v = vt_u(e, i);

	if (i < e->h.nparams && e->len[i] == 4)
		return (int32_t)v;
	return (int64_t)v;
}

int vt_lens_are(const struct vt_event *e, int n, ...)
{
	va_list ap;
	/* A different count settles it before any length is compared, so len[] is not read past the
	   event's parameters. */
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

const char *vt_describe(const struct vt_event *e, char *buf, size_t n)
{
	int w = snprintf(buf, n, "cpu %d type %u tid %lld len %u nparams %u lens", e->cpu, e->h.type,
			 (long long)e->h.tid, e->h.len, e->h.nparams);

	/* snprintf returns the length it wanted, so w can pass n; the loop must stop there, or n - w
	   would wrap to a huge size. */
	for (uint32_t i = 0; i < e->h.nparams && w > 0 && (size_t)w < n; i++)
		w += snprintf(buf + w, n - (size_t)w, "%s%u", i ? "," : " ", e->len[i]);
	return buf;
}
