/*
 * The refusals of the device operations, from real processes:
 *   - a second open of one CPU by the same task: -EBUSY, the log line, and
 *     the first open keeps its ring and its data;
 *   - one consumer more than max_consumers (the others held by child
 *     processes and threads): -EBUSY and "maximum number of consumers
 *     reached"; a task that already has a consumer still opens more CPUs;
 *     once one consumer leaves, the open succeeds;
 *   - descriptors shared with a child act for the task that opened them,
 *     and the consumer goes only when the last descriptor is closed;
 *   - mmap lengths and offsets: one buffer length, two pages, page offset
 *     1, a writable data buffer: -EIO with their log lines; the ring info
 *     maps writable; the data buffer cannot be made writable by mprotect;
 *   - unknown commands: -ENOTTY; out-of-range arguments: -EINVAL with their
 *     log lines; the process list's limits (-EINVAL, -ENOSPC with the count);
 *     stores to bad user addresses: -EINVAL;
 *   - g_buffer_bytes_dim = 16384: a consumer created afterwards maps
 *     2 x 16384 and not 2 x the old size, one created before keeps its size.
 */
#include "vmtest.h"

static unsigned long dim;

/* --- consumers held by other tasks ---------------------------------------- */

/* A task that opens devices on command: 'o' opens the next CPU device and
 * answers the open's errno (0 when it worked), 'q' closes all and ends. */
struct holder {
	int is_thread;
	pid_t pid;
	pthread_t thread;
	int cmd[2], ans[2];
};

static void holder_loop(struct holder *h)
{
	int fds[VT_MAX_CPUS], n = 0;
	char c;

	while (read(h->cmd[0], &c, 1) == 1 && c == 'o') {
		char path[32];
		int err;

		snprintf(path, sizeof(path), "/dev/ovrix%d", n);
		fds[n] = open(path, O_RDWR | O_CLOEXEC);
		err = fds[n] < 0 ? errno : 0;
		if (fds[n] >= 0)
			n++;
		if (write(h->ans[1], &err, sizeof(err)) != sizeof(err))
			break;
	}
	while (n > 0)
		close(fds[--n]);
}

static void *holder_thread(void *arg)
{
	holder_loop(arg);
	return NULL;
}

static int holder_start(struct holder *h, int is_thread)
{
	memset(h, 0, sizeof(*h));
	h->is_thread = is_thread;
	if (pipe(h->cmd) != 0 || pipe(h->ans) != 0)
		return -1;
	if (is_thread)
		return pthread_create(&h->thread, NULL, holder_thread, h) == 0 ? 0 : -1;
	h->pid = fork();
	if (h->pid == 0) {
		holder_loop(h);
		_exit(0);
	}
	return h->pid > 0 ? 0 : -1;
}

/* Asks the holder to open its next device; returns the errno (0: opened). */
static int holder_open(struct holder *h)
{
	int err = -1;

	if (write(h->cmd[1], "o", 1) != 1 || read(h->ans[0], &err, sizeof(err)) != sizeof(err))
		return -1;
	return err;
}

static void holder_stop(struct holder *h)
{
	if (write(h->cmd[1], "q", 1) != 1)
		return;
	if (h->is_thread)
		pthread_join(h->thread, NULL);
	else
		wait_status(h->pid);
	close(h->cmd[0]);
	close(h->cmd[1]);
	close(h->ans[0]);
	close(h->ans[1]);
}

static void test_consumer_limit(void)
{
	unsigned max = (unsigned)read_ulong(VT_PARAMS "max_consumers");
	struct holder h[32];
	int opened = 0, k, fd, err, mark;
	char line[300];

	if (max < 2 || max > 32) {
		check(0, "max_consumers = %u: this test needs 2 to 32", max);
		return;
	}
	/* Processes first (fork before the threads exist), then threads. */
	for (unsigned i = 0; i < max; i++) {
		if (holder_start(&h[i], i >= (max + 1) / 2) != 0) {
			check(0, "holder %u: %s", i, strerror(errno));
			return;
		}
	}
	for (unsigned i = 0; i < max; i++)
		opened += holder_open(&h[i]) == 0;
	check(opened == (int)max, "%d consumers held by %u processes and %u threads (max_consumers %u)", opened,
	      (max + 1) / 2, max / 2, max);

	mark = kmsg_mark();
	fd = open("/dev/ovrix0", O_RDWR | O_CLOEXEC);
	err = errno;
	check(fd < 0 && err == EBUSY, "one consumer more: open /dev/ovrix0: %s", fd < 0 ? strerror(err) : "opened");
	k = kmsg_count(mark, "ovrix: maximum number of consumers reached", line, sizeof(line));
	check(k == 1, "kernel log: \"%s\" (%d lines)", k > 0 ? line : "maximum number of consumers reached", k);
	close(mark);
	if (fd >= 0)
		close(fd);

	/* A thread that has a consumer opens its next CPU all the same. */
	err = holder_open(&h[max - 1]);
	check(err == 0, "a task with a consumer opens /dev/ovrix1 while %u consumers exist: %s", max,
	      err ? strerror(err) : "ok");

	/* One leaves (a process: its files close when it exits). */
	holder_stop(&h[0]);
	fd = open("/dev/ovrix0", O_RDWR | O_CLOEXEC);
	check(fd >= 0, "after one consumer left, the open succeeds: %s", fd >= 0 ? "ok" : strerror(errno));
	if (fd >= 0)
		close(fd);
	for (unsigned i = 1; i < max; i++)
		holder_stop(&h[i]);
}

/* --- one task, one CPU, twice --------------------------------------------- */

static void test_double_open(void)
{
	struct vt_consumer c;
	struct vt_events es = {0};
	int mark, fd2, err, k, ncalls = 3;
	uint32_t head_before;
	char line[300];

	if (pin_to_cpu(0) != 0 || vt_open(&c, 0, 1) != 0)
		return;
	vt_cmd(&c, PPM_IOCTL_ENABLE_SYSCALL, SYS_getpid);
	vt_cmd(&c, PPM_IOCTL_ENABLE_TP, SYS_EXIT);
	for (int i = 0; i < ncalls; i++)
		syscall(SYS_getpid);
	head_before = __atomic_load_n(&c.ring[0].info->head, __ATOMIC_ACQUIRE);

	mark = kmsg_mark();
	fd2 = open("/dev/ovrix0", O_RDWR | O_CLOEXEC);
	err = errno;
	check(fd2 < 0 && err == EBUSY, "second open of /dev/ovrix0 by the same task: %s",
	      fd2 < 0 ? strerror(err) : "opened");
	k = kmsg_count(mark, "ovrix: invalid operation: attempting to open device 0 multiple times for consumer",
		       line, sizeof(line));
	check(k == 1, "kernel log: \"%s\"", k > 0 ? line : "(no line about opening device 0 multiple times)");
	close(mark);
	if (fd2 >= 0)
		close(fd2);

	/* The refused open reset nothing: the ring still holds the events and
	 * capture goes on with the same settings. */
	check(c.ring[0].info->head == head_before && c.ring[0].info->tail == 0,
	      "the first open's ring is untouched: head %u tail %u", c.ring[0].info->head, c.ring[0].info->tail);
	syscall(SYS_getpid);
	vt_stop(&c);
	vt_read_ring(&c, 0, &es);
	k = 0;
	for (int i = 0; i < es.n; i++)
		k += es.ev[i].h.type == PPME_SYSCALL_X && vt_u(&es.ev[i], 1) == SYS_getpid;
	check(k == ncalls + 1 && es.bad_frames == 0, "%d getpid events read after the refused open (expected %d)", k,
	      ncalls + 1);
	vt_events_free(&es);
	vt_close(&c);
	pin_to_cpu(0);
}

/* --- descriptors in another process --------------------------------------- */

static void test_inherited_descriptors(void)
{
	struct vt_consumer c;
	struct vt_events es = {0};
	const pid_t self = gettid_();
	int pipefd[2], mark, k, n_self = 0, n_child = 0;
	pid_t child;
	char line[300];

	if (pin_to_cpu(1) != 0 || vt_open(&c, 0, 1) != 0)
		return;
	/* The child configures the capture through the descriptors it
	 * inherited: the commands act on this task's consumer. */
	child = fork();
	if (child == 0) {
		int ok = ioctl(c.ring[0].fd, PPM_IOCTL_GET_CURRENT_TID) == (int)gettid_() &&
			 ioctl(c.ring[1].fd, PPM_IOCTL_ENABLE_SYSCALL, SYS_getppid) == 0 &&
			 ioctl(c.ring[0].fd, PPM_IOCTL_ENABLE_TP, SYS_EXIT) == 0;

		syscall(SYS_getppid);
		_exit(ok ? 0 : 1);
	}
	check(wait_status(child) == 0, "a child sends GET_CURRENT_TID (its own tid), ENABLE_SYSCALL getppid and "
				       "ENABLE_TP sys_exit through inherited descriptors");
	syscall(SYS_getppid);
	syscall(SYS_getppid);
	vt_stop(&c);
	vt_read_all(&c, &es);
	for (int i = 0; i < es.n; i++) {
		if (es.ev[i].h.type != PPME_SYSCALL_X || vt_u(&es.ev[i], 1) != SYS_getppid)
			continue;
		n_self += (pid_t)es.ev[i].h.tid == self;
		n_child += (pid_t)es.ev[i].h.tid == child;
	}
	check(n_self == 2 && n_child == 1,
	      "this consumer recorded getppid: %d from this task, %d from the child (expected 2 and 1)", n_self,
	      n_child);
	vt_events_free(&es);
	vt_close(&c);

	/* Release: the consumer goes with the last descriptor, whoever holds it. */
	if (pipe(pipefd) != 0)
		return;
	c.ring[0].fd = open("/dev/ovrix0", O_RDWR | O_CLOEXEC);
	if (!check(c.ring[0].fd >= 0, "open /dev/ovrix0 again: %s", c.ring[0].fd >= 0 ? "ok" : strerror(errno)))
		return;
	child = fork();
	if (child == 0) {
		char ch;

		close(pipefd[1]);
		if (read(pipefd[0], &ch, 1) < 0)
			_exit(1);
		_exit(0); /* its copy of the descriptor is the last one */
	}
	close(pipefd[0]);
	mark = kmsg_mark();
	close(c.ring[0].fd);
	k = kmsg_count(mark, "ovrix: deallocating consumer", NULL, 0);
	check(k == 0, "closing the opener's descriptor while a child holds a copy: consumer kept (%d deallocation lines)",
	      k);
	close(pipefd[1]);
	wait_status(child);
	k = kmsg_count(mark, "ovrix: deallocating consumer", line, sizeof(line));
	check(k == 1, "the child's exit closes the last copy: \"%s\"", k > 0 ? line : "(no deallocation line)");
	close(mark);
	pin_to_cpu(0);
}

/* --- mmap ------------------------------------------------------------------ */

static void expect_mmap_eio(int fd, size_t len, int prot, off_t off, const char *what, const char *log_text)
{
	int mark = kmsg_mark(), k;
	void *p = mmap(NULL, len, prot, MAP_SHARED, fd, off);
	int err = errno;
	char line[300];

	check(p == MAP_FAILED && err == EIO, "mmap %s: %s", what, p == MAP_FAILED ? strerror(err) : "mapped");
	if (p != MAP_FAILED)
		munmap(p, len);
	k = kmsg_count(mark, log_text, line, sizeof(line));
	check(k == 1, "kernel log: \"%s\"", k > 0 ? line : log_text);
	close(mark);
}

static void test_mmap(void)
{
	struct vt_consumer c;
	char text[80];
	struct ring_info *info2;
	const uint8_t *data2;
	int fd;

	if (vt_open(&c, 0, 1) != 0)
		return;
	fd = c.ring[0].fd;
	snprintf(text, sizeof(text), "ovrix: Invalid mmap size %lu", dim);
	expect_mmap_eio(fd, dim, PROT_READ, 0, "of one buffer length", text);
	expect_mmap_eio(fd, 8192, PROT_READ, 0, "of two pages", "ovrix: Invalid mmap size 8192");
	expect_mmap_eio(fd, 2 * dim, PROT_READ, 4096, "of the data buffer at page offset 1",
			"ovrix: invalid pgoff 1, must be 0");
	expect_mmap_eio(fd, 4096, PROT_READ | PROT_WRITE, 4096, "of the ring info at page offset 1",
			"ovrix: invalid pgoff 1, must be 0");
	expect_mmap_eio(fd, 2 * dim, PROT_READ | PROT_WRITE, 0, "of the data buffer, writable",
			"ovrix: invalid mmap flags 0x");

	/* The ring info is the consumer's to write (tail); a second mapping of
	 * the same ring shows the same memory. */
	info2 = mmap(NULL, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
	data2 = mmap(NULL, 2 * dim, PROT_READ, MAP_SHARED, fd, 0);
	check(info2 != MAP_FAILED && data2 != MAP_FAILED, "a second mapping of ring info and data buffer: %s",
	      info2 != MAP_FAILED && data2 != MAP_FAILED ? "ok" : strerror(errno));
	if (info2 != MAP_FAILED) {
		info2->tail = 0;
		check(c.ring[0].info->tail == 0 && c.ring[0].info->head == info2->head,
		      "the ring info is writable and both mappings are the same page");
		munmap(info2, 4096);
	}
	if (data2 != MAP_FAILED) {
		check(mprotect((void *)data2, 2 * dim, PROT_READ | PROT_WRITE) != 0 && errno == EACCES,
		      "mprotect of the data buffer to writable: %s", strerror(errno));
		munmap((void *)data2, 2 * dim);
	}
	vt_close(&c);
}

/* --- control commands -------------------------------------------------------- */

static void expect_einval(int fd, unsigned long cmd, unsigned long arg, const char *what, const char *log_text)
{
	int mark = kmsg_mark(), k;
	int r = ioctl(fd, cmd, arg), err = errno;
	char line[300];

	check(r == -1 && err == EINVAL, "%s: %s", what, r == -1 ? strerror(err) : "accepted");
	if (log_text) {
		k = kmsg_count(mark, log_text, line, sizeof(line));
		check(k == 1, "kernel log: \"%s\"", k > 0 ? line : log_text);
	}
	close(mark);
}

static void test_ioctls(void)
{
	struct vt_consumer c;
	struct ppm_proc_list hdr;
	static const unsigned long unknown[] = {0x7300, 0x7301, 0x7305, 0x7306, 0x7307, 0x7311, 0x731a, 0x7323, 0x73ff,
						0x7410, _IOR('s', 12, int)};
	long page = sysconf(_SC_PAGESIZE);
	uint8_t *two;
	int fd, r;

	if (vt_open(&c, 0, 1) != 0)
		return;
	fd = c.ring[0].fd;

	for (size_t i = 0; i < sizeof(unknown) / sizeof(unknown[0]); i++) {
		r = ioctl(fd, unknown[i], 0);
		check(r == -1 && errno == ENOTTY, "unknown command 0x%lx: %s", unknown[i], r == -1 ? strerror(errno) : "ok");
	}

	expect_einval(fd, PPM_IOCTL_SET_SNAPLEN, 65001, "SET_SNAPLEN 65001", "ovrix: invalid snaplen 65001");
	check(ioctl(fd, PPM_IOCTL_SET_SNAPLEN, 65000) == 0 && ioctl(fd, PPM_IOCTL_SET_SNAPLEN, 0) == 0,
	      "SET_SNAPLEN 65000 and 0 accepted");
	expect_einval(fd, PPM_IOCTL_ENABLE_SYSCALL, 512, "ENABLE_SYSCALL 512", "ovrix: invalid syscall 512");
	expect_einval(fd, PPM_IOCTL_DISABLE_SYSCALL, 512, "DISABLE_SYSCALL 512", "ovrix: invalid syscall 512");
	check(ioctl(fd, PPM_IOCTL_ENABLE_SYSCALL, 511) == 0 && ioctl(fd, PPM_IOCTL_DISABLE_SYSCALL, 511) == 0,
	      "ENABLE/DISABLE_SYSCALL 511 accepted");
	expect_einval(fd, PPM_IOCTL_ENABLE_TP, 9, "ENABLE_TP 9", "ovrix: invalid tp 9");
	expect_einval(fd, PPM_IOCTL_DISABLE_TP, 9, "DISABLE_TP 9", "ovrix: invalid tp 9");
	check(ioctl(fd, PPM_IOCTL_ENABLE_TP, 8) == 0 && ioctl(fd, PPM_IOCTL_DISABLE_TP, 8) == 0,
	      "ENABLE/DISABLE_TP 8 accepted");
	expect_einval(fd, PPM_IOCTL_ENABLE_DROPPING_MODE, 3, "ENABLE_DROPPING_MODE ratio 3",
		      "ovrix: invalid sampling ratio 3");
	expect_einval(fd, PPM_IOCTL_ENABLE_DROPPING_MODE, 0, "ENABLE_DROPPING_MODE ratio 0",
		      "ovrix: invalid sampling ratio 0");
	expect_einval(fd, PPM_IOCTL_ENABLE_DROPPING_MODE, 256, "ENABLE_DROPPING_MODE ratio 256",
		      "ovrix: invalid sampling ratio 256");
	expect_einval(fd, PPM_IOCTL_ENABLE_DROPPING_MODE, 96, "ENABLE_DROPPING_MODE ratio 96",
		      "ovrix: invalid sampling ratio 96");
	check(ioctl(fd, PPM_IOCTL_ENABLE_DROPPING_MODE, 128) == 0 && ioctl(fd, PPM_IOCTL_DISABLE_DROPPING_MODE) == 0,
	      "ENABLE_DROPPING_MODE 128 and DISABLE_DROPPING_MODE accepted");

	/* The process list. */
	memset(&hdr, 0, sizeof(hdr));
	hdr.max_entries = 1000001;
	expect_einval(fd, PPM_IOCTL_GET_PROCLIST, (unsigned long)&hdr, "GET_PROCLIST max_entries 1000001", NULL);
	memset(&hdr, 0, sizeof(hdr));
	r = ioctl(fd, PPM_IOCTL_GET_PROCLIST, &hdr);
	check(r == -1 && errno == ENOSPC && hdr.n_entries > 1 && hdr.max_entries == 0,
	      "GET_PROCLIST max_entries 0: %s, n_entries %llu", r == -1 ? strerror(errno) : "ok",
	      (unsigned long long)hdr.n_entries);
	{
		/* Room for exactly the count: still too small; one more fits
		 * (retried if a kernel thread came or went meanwhile). */
		int ok_equal = 0, ok_more = 0;

		for (int attempt = 0; attempt < 5 && !(ok_equal && ok_more); attempt++) {
			uint64_t n = hdr.n_entries;
			struct ppm_proc_list *l = calloc(1, sizeof(*l) + (n + 1) * sizeof(struct ppm_proc_entry));

			l->max_entries = n;
			ok_equal = ioctl(fd, PPM_IOCTL_GET_PROCLIST, l) == -1 && errno == ENOSPC && l->n_entries == n;
			l->max_entries = n + 1;
			ok_more = ioctl(fd, PPM_IOCTL_GET_PROCLIST, l) == 0 && l->n_entries == n &&
				  l->entries[0].pid == 1;
			hdr.n_entries = l->n_entries;
			free(l);
		}
		check(ok_equal, "GET_PROCLIST with max_entries = the thread count: ENOSPC");
		check(ok_more, "GET_PROCLIST with max_entries = the thread count + 1: all threads, pid 1 first");
	}
	expect_einval(fd, PPM_IOCTL_GET_PROCLIST, 8, "GET_PROCLIST from a bad address", NULL);
	expect_einval(fd, PPM_IOCTL_GET_DRIVER_VERSION, 8, "GET_DRIVER_VERSION to a bad address", NULL);
	expect_einval(fd, PPM_IOCTL_GET_SCHEMA_VERSION, 8, "GET_SCHEMA_VERSION to a bad address", NULL);

	/* Hit counts into a buffer that ends after the first element: the
	 * element before the unreadable page is written, then -EINVAL. */
	two = mmap(NULL, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	if (two != MAP_FAILED && mprotect(two + page, page, PROT_NONE) == 0 && c.ncpus > 1) {
		uint64_t *last = (uint64_t *)(two + page - 8);

		*last = 0xdeadbeefdeadbeefull;
		r = ioctl(fd, PPM_IOCTL_GET_N_TRACEPOINT_HIT, last);
		check(r == -1 && errno == EINVAL && *last != 0xdeadbeefdeadbeefull,
		      "GET_N_TRACEPOINT_HIT with room for one of %d CPUs: %s, CPU 0's count written (%llu)", c.ncpus,
		      r == -1 ? strerror(errno) : "ok", (unsigned long long)*last);
	}
	if (two != MAP_FAILED)
		munmap(two, 2 * page);
	vt_close(&c);
}

/* --- the buffer size parameter and the consumers after it ----------------- */

static void test_small_buffers(void)
{
	struct vt_consumer old_c, small;
	pid_t child;
	int status, mark, k;
	char text[100], line[300];

	/* A consumer that exists before the change keeps its buffers. */
	if (vt_open(&old_c, 0, 1) != 0)
		return;
	check(write_text(VT_PARAMS "g_buffer_bytes_dim", "16384") == 0 &&
		      read_ulong(VT_PARAMS "g_buffer_bytes_dim") == 16384,
	      "g_buffer_bytes_dim = 16384 accepted");
	mark = kmsg_mark();
	/* A new consumer needs a task without one: a child process. */
	child = fork();
	if (child == 0) {
		int r = vt_open(&small, 0, 1);
		void *big;

		if (r != 0 || small.dim != 16384)
			_exit(2);
		/* 2 x 16384 mapped by vt_open; the old size is refused now. */
		big = mmap(NULL, 2 * dim, PROT_READ, MAP_SHARED, small.ring[0].fd, 0);
		if (big != MAP_FAILED || errno != EIO)
			_exit(3);
		ioctl(small.ring[0].fd, PPM_IOCTL_ENABLE_SYSCALL, SYS_getpid);
		ioctl(small.ring[0].fd, PPM_IOCTL_ENABLE_TP, SYS_EXIT);
		pin_to_cpu(0);
		syscall(SYS_getpid);
		vt_stop(&small);
		if (small.ring[0].info->head != EVENT_HEADER_SIZE + 8)
			_exit(4);
		vt_close(&small);
		_exit(0);
	}
	status = wait_status(child);
	check(status == 0,
	      "a consumer created afterwards maps 2 x 16384, is refused 2 x %lu and records into its 16 KiB ring "
	      "(child status 0x%x)",
	      dim, status);
	snprintf(text, sizeof(text), "ovrix: CPU buffer initialized, size=16384");
	k = kmsg_count(mark, text, line, sizeof(line));
	check(k == possible_cpus(), "kernel log: \"%s\" for each of %d CPUs (%d lines)", text, possible_cpus(), k);
	close(mark);

	{
		void *again = mmap(NULL, 2 * dim, PROT_READ, MAP_SHARED, old_c.ring[0].fd, 0);

		check(again != MAP_FAILED, "the consumer created before the change still maps 2 x %lu: %s", dim,
		      again != MAP_FAILED ? "ok" : strerror(errno));
		if (again != MAP_FAILED)
			munmap(again, 2 * dim);
	}
	snprintf(text, sizeof(text), "%lu", dim);
	check(write_text(VT_PARAMS "g_buffer_bytes_dim", text) == 0, "g_buffer_bytes_dim restored to %lu", dim);
	vt_close(&old_c);
}

int main(void)
{
	setvbuf(stdout, NULL, _IOLBF, 0);
	dim = read_ulong(VT_PARAMS "g_buffer_bytes_dim");
	if (!check(dim >= 16384 && possible_cpus() >= 2, "g_buffer_bytes_dim %lu, %d CPUs", dim, possible_cpus()))
		return 1;
	test_double_open();
	test_inherited_descriptors();
	test_mmap();
	test_ioctls();
	test_small_buffers();
	test_consumer_limit();
	return vt_exit_code();
}
