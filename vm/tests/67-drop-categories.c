/*
 * The ten category counters of ring_info, each rising for its own events.
 * A category counter moves when an event's header and length array fit in
 * the ring but its parameters do not (the filler runs out of room). For
 * each counter of the table, on a consumer with 16 KiB rings and this
 * thread pinned to CPU 1:
 *   1. the ring is emptied, then filled with this thread's getpid and chdir
 *      exit events (34 and 39 + path length bytes) until exactly
 *      26 + 2 x nparams + 4 bytes are free: the header and lengths of the
 *      target event, and less than its first (8-byte) parameter;
 *   2. the consumer's system calls and tracepoints become only those of the
 *      target event;
 *   3. the event is made from user space: clone (the parent's exit event;
 *      the child's comes from sched_process_fork, not recorded here), a
 *      child's execve (sched_process_exec; the child waits at a gate, pinned
 *      to the same CPU, until the ring is ready), connect and openat at
 *      sys_enter and sys_exit, unlinkat, setresuid, close, and a child's
 *      exit (sched_process_exit);
 *   4. that counter and drops_buffer have risen by 1, every other category
 *      counter by nothing.
 * At the end the ring's books balance: events read + drops_buffer +
 * drops_page_fault = events_seen.
 */
#include "vmtest.h"

#include <netinet/in.h>
#include <stddef.h>
#include <sys/socket.h>

#define CPU 1
#define GETPID_EVENT_LEN (EVENT_HEADER_SIZE + 4 + 4)
#define CHDIR_EVENT_BASE (EVENT_HEADER_SIZE + 4 + 8 + 1) /* res, the path and its NUL */

static struct vt_consumer cons;
static int gate[2]; /* a child waits on it for the ring to be ready */
static pid_t child;

struct category_case {
	const char *counter;
	size_t offset; /* of the counter in ring_info */
	const char *event;
	unsigned nparams; /* of the target event */
	int tp;           /* its tracepoint */
	int nr;           /* its system call, or -1 */
	void (*prepare)(void);
	void (*act)(void);
};

/* --- the children that make the events of exec and exit -------------------- */

static void fork_waiting(int exec)
{
	char c;

	if (pipe(gate) != 0) {
		check(0, "pipe: %s", strerror(errno));
		return;
	}
	child = fork();
	if (child == 0) {
		close(gate[1]);
		if (read(gate[0], &c, 1) != 1)
			_exit(2);
		if (exec) {
			char *argv[] = {"/bin/busybox", "true", NULL};

			execv(argv[0], argv);
			_exit(127);
		}
		_exit(0);
	}
	close(gate[0]);
}

static void prepare_exec(void) { fork_waiting(1); }
static void prepare_exit(void) { fork_waiting(0); }

static void open_gate(void)
{
	if (write(gate[1], "x", 1) != 1)
		check(0, "write to the child's gate: %s", strerror(errno));
	close(gate[1]);
	check(wait_status(child) == 0, "child %d ran and exited 0", child);
}

/* --- the target calls -------------------------------------------------------- */

static void do_clone(void)
{
	long pid = syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0);

	if (pid == 0)
		_exit(0);
	check(pid > 0 && wait_status((pid_t)pid) == 0, "clone: child %ld", pid);
}

static void do_connect(void)
{
	int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	struct sockaddr_in sa = {.sin_family = AF_INET, .sin_port = htons(9), .sin_addr.s_addr = htonl(INADDR_LOOPBACK)};

	connect(fd, (struct sockaddr *)&sa, sizeof(sa));
	close(fd);
}

static void do_openat(void)
{
	int fd = (int)syscall(SYS_openat, AT_FDCWD, "/proc/self/status", O_RDONLY | O_CLOEXEC);

	if (fd >= 0)
		close(fd);
}

static void do_unlinkat(void) { syscall(SYS_unlinkat, AT_FDCWD, "/tmp/67-none", 0); }
static void do_setresuid(void) { syscall(SYS_setresuid, -1, -1, -1); }
static void do_close(void) { syscall(SYS_close, -1); }

#define AT(field) offsetof(struct ring_info, field)

static const struct category_case cases[] = {
	{"drops_clone_fork_exit", AT(drops_clone_fork_exit), "clone exit", 21, SYS_EXIT, SYS_clone, NULL, do_clone},
	{"drops_execve_exit", AT(drops_execve_exit), "execve exit", 31, SCHED_PROC_EXEC, -1, prepare_exec, open_gate},
	{"drops_connect_enter", AT(drops_connect_enter), "connect enter", 2, SYS_ENTER, SYS_connect, NULL, do_connect},
	{"drops_connect_exit", AT(drops_connect_exit), "connect exit", 4, SYS_EXIT, SYS_connect, NULL, do_connect},
	{"drops_open_enter", AT(drops_open_enter), "openat enter", 4, SYS_ENTER, SYS_openat, NULL, do_openat},
	{"drops_open_exit", AT(drops_open_exit), "openat exit", 7, SYS_EXIT, SYS_openat, NULL, do_openat},
	{"drops_dir_file_exit", AT(drops_dir_file_exit), "unlinkat exit", 4, SYS_EXIT, SYS_unlinkat, NULL, do_unlinkat},
	{"drops_other_exit", AT(drops_other_exit), "setresuid exit", 4, SYS_EXIT, SYS_setresuid, NULL, do_setresuid},
	{"drops_close_exit", AT(drops_close_exit), "close exit", 2, SYS_EXIT, SYS_close, NULL, do_close},
	{"drops_proc_exit", AT(drops_proc_exit), "procexit", 5, SCHED_PROC_EXIT, -1, prepare_exit, open_gate},
};
#define NCASES (sizeof(cases) / sizeof(cases[0]))

static const size_t category_offsets[] = {
	AT(drops_clone_fork_exit), AT(drops_execve_exit), AT(drops_connect_enter), AT(drops_connect_exit),
	AT(drops_open_enter),      AT(drops_open_exit),   AT(drops_dir_file_exit), AT(drops_other_exit),
	AT(drops_close_exit),      AT(drops_proc_exit),
};
#define NCATEGORIES (sizeof(category_offsets) / sizeof(category_offsets[0]))

static uint64_t counter_at(const struct ring_info *info, size_t offset)
{
	uint64_t v;

	memcpy(&v, (const uint8_t *)info + offset, sizeof(v));
	return v;
}

static uint32_t free_space(void)
{
	const struct ring_info *info = cons.ring[CPU].info;
	uint32_t head = __atomic_load_n(&info->head, __ATOMIC_ACQUIRE);

	return (uint32_t)(cons.dim - 1) - vt_used(info->tail, head, cons.dim);
}

/*
 * Fills the emptied ring with this thread's getpid and chdir exit events
 * until `target` bytes are free; returns the free space reached.
 */
static uint32_t fill_to(uint32_t target)
{
	uint32_t f = free_space();
	char path[64];

	while (f > target && f - target >= CHDIR_EVENT_BASE + 1 + GETPID_EVENT_LEN) {
		syscall(SYS_getpid);
		f = free_space();
	}
	if (f > target && f - target > CHDIR_EVENT_BASE) {
		size_t n = f - target - CHDIR_EVENT_BASE; /* 1 to 34 */

		memset(path, 'q', n);
		path[n] = 0;
		syscall(SYS_chdir, path);
		f = free_space();
	}
	return f;
}

/* The consumer records only sys_exit of getpid and chdir: the padding. */
static void record_padding(void)
{
	vt_cmd(&cons, PPM_IOCTL_ENABLE_SYSCALL, SYS_getpid);
	vt_cmd(&cons, PPM_IOCTL_ENABLE_SYSCALL, SYS_chdir);
	vt_cmd(&cons, PPM_IOCTL_ENABLE_TP, SYS_EXIT);
}

/* The consumer records only the target event. */
static void record_only(const struct category_case *c)
{
	vt_cmd(&cons, PPM_IOCTL_DISABLE_SYSCALL, SYS_getpid);
	vt_cmd(&cons, PPM_IOCTL_DISABLE_SYSCALL, SYS_chdir);
	if (c->nr >= 0)
		vt_cmd(&cons, PPM_IOCTL_ENABLE_SYSCALL, (unsigned long)c->nr);
	if (c->tp != SYS_EXIT) {
		vt_cmd(&cons, PPM_IOCTL_DISABLE_TP, SYS_EXIT);
		vt_cmd(&cons, PPM_IOCTL_ENABLE_TP, (unsigned long)c->tp);
	}
}

static void record_nothing(const struct category_case *c)
{
	if (c->nr >= 0)
		vt_cmd(&cons, PPM_IOCTL_DISABLE_SYSCALL, (unsigned long)c->nr);
	vt_cmd(&cons, PPM_IOCTL_DISABLE_TP, (unsigned long)c->tp);
}

static uint64_t events_read;

static void run_case(const struct category_case *c)
{
	const struct ring_info *info = cons.ring[CPU].info;
	const uint32_t target = EVENT_HEADER_SIZE + 2 * c->nparams + 4;
	uint64_t before[NCATEGORIES], buffer_before, rise, buffer_rise;
	uint32_t f;
	int others = 0;
	char other_text[200] = "";

	if (c->prepare)
		c->prepare();
	record_padding();
	events_read += (uint64_t)vt_read_ring(&cons, CPU, NULL);
	f = fill_to(target);
	record_only(c);
	if (!check(f == target, "%s: ring filled to %u free bytes (want %u: the header and %u lengths of the %s)",
		   c->counter, f, target, c->nparams, c->event)) {
		if (c->act == open_gate)
			c->act();
		record_nothing(c);
		return;
	}
	for (size_t k = 0; k < NCATEGORIES; k++)
		before[k] = counter_at(info, category_offsets[k]);
	buffer_before = info->drops_buffer;

	c->act();
	record_nothing(c);

	rise = 0;
	for (size_t k = 0; k < NCATEGORIES; k++) {
		uint64_t d = counter_at(info, category_offsets[k]) - before[k];

		if (category_offsets[k] == c->offset) {
			rise = d;
		} else if (d) {
			others++;
			snprintf(other_text, sizeof(other_text), "; another category at offset %zu rose by %llu",
				 category_offsets[k], (unsigned long long)d);
		}
	}
	buffer_rise = info->drops_buffer - buffer_before;
	check(rise == 1 && buffer_rise == 1 && others == 0,
	      "%s: the %s that did not fit raised it and drops_buffer by %llu and %llu (want 1)%s", c->counter, c->event,
	      (unsigned long long)rise, (unsigned long long)buffer_rise, other_text);
}

int main(void)
{
	unsigned long saved = read_ulong(VT_PARAMS "g_buffer_bytes_dim");
	const struct ring_info *info;
	char text[32];
	int r;

	setvbuf(stdout, NULL, _IOLBF, 0);
	if (possible_cpus() <= CPU || !check(pin_to_cpu(CPU) == 0, "pinned to CPU %d", CPU))
		return 1;
	run_sh("ifconfig lo up", NULL);
	check(write_text(VT_PARAMS "g_buffer_bytes_dim", "16384") == 0, "g_buffer_bytes_dim = 16384");
	r = vt_open(&cons, 0, 1);
	snprintf(text, sizeof(text), "%lu", saved);
	write_text(VT_PARAMS "g_buffer_bytes_dim", text);
	if (r != 0 || !check(cons.dim == 16384, "consumer with %d rings of %lu bytes", cons.ncpus, cons.dim))
		return 1;

	for (size_t i = 0; i < NCASES; i++)
		run_case(&cases[i]);

	vt_stop(&cons);
	events_read += (uint64_t)vt_read_ring(&cons, CPU, NULL);
	info = cons.ring[CPU].info;
	check(events_read + info->drops_buffer + info->drops_page_fault == info->events_seen,
	      "CPU %d: read %llu + drops_buffer %llu + drops_page_fault %llu = events_seen %llu", CPU,
	      (unsigned long long)events_read, (unsigned long long)info->drops_buffer,
	      (unsigned long long)info->drops_page_fault, (unsigned long long)info->events_seen);
	vt_close(&cons);
	return vt_exit_code();
}
