/*
 * First end-to-end capture: one consumer on CPU 0 asks for the sys_exit
 * tracepoint and the getpid system call, calls getpid a few times, and reads
 * the events back through the mapped ring: the generic system call exit
 * event (type 1) with ID = the routing table's code for getpid and
 * nativeID = the machine's own getpid number, from this thread, in order,
 * between two clock readings.
 *
 * Also checks the double mapping of the data buffer, the ring counters, that
 * capture stops when the tracepoint is disabled, and a few commands that
 * need no consumer. Prints PASS/FAIL lines; exits 0 when all passed.
 */
#include "vmtest.h"

#define GETPID_CODE 16 /* getpid's code in the routing table of either machine */
#define N_CALLS 5

static void pin_to_cpu0(void)
{
	check(pin_to_cpu(0) == 0, "pinned to CPU 0");
}

static void commands_without_consumer(int fd)
{
	uint64_t v = 0;
	char version[OVRIX_DRIVER_VERSION_SIZE + 8];

	check(ioctl(fd, PPM_IOCTL_GET_API_VERSION, &v) == 0 && v == OVRIX_API_VERSION,
	      "GET_API_VERSION: 0x%016llx", (unsigned long long)v);
	check(ioctl(fd, PPM_IOCTL_GET_SCHEMA_VERSION, &v) == 0 && v == OVRIX_SCHEMA_VERSION,
	      "GET_SCHEMA_VERSION: 0x%016llx", (unsigned long long)v);
	memset(version, 'x', sizeof(version));
	check(ioctl(fd, PPM_IOCTL_GET_DRIVER_VERSION, version) == 0 &&
		      memcmp(version, OVRIX_DRIVER_VERSION, OVRIX_DRIVER_VERSION_SIZE) == 0 &&
		      version[OVRIX_DRIVER_VERSION_SIZE] == 'x',
	      "GET_DRIVER_VERSION: \"%.*s\" (%d bytes)", OVRIX_DRIVER_VERSION_SIZE - 1, version,
	      OVRIX_DRIVER_VERSION_SIZE);
	check(ioctl(fd, PPM_IOCTL_GET_API_VERSION, (void *)8) == -1 && errno == EINVAL,
	      "GET_API_VERSION to a bad address: EINVAL");
}

/*
 * The data buffer is mapped without write permission: its pages are
 * read-only, so a store faults on every CPU, also on those that manage dirty
 * bits in hardware (qemu -cpu max).
 */
static void store_into_data_buffer(const uint8_t *data, unsigned long dim)
{
	int status = 0;
	pid_t pid = fork();

	if (pid == 0) {
		*(volatile uint8_t *)(data + dim - 1) = 0x5a;
		_exit(0);
	}
	waitpid(pid, &status, 0);
	check(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV,
	      "a store into the data buffer mapping faults (SIGSEGV)");
}

int main(void)
{
	const unsigned long dim = read_ulong("/sys/module/ovrix/parameters/g_buffer_bytes_dim");
	const pid_t tid = (pid_t)syscall(SYS_gettid);
	struct ring_info *info;
	const uint8_t *data;
	uint64_t t_before, t_after;
	uint32_t head, tail, off;
	int fd, n_events = 0, in_order = 1;
	uint64_t last_ts = 0;

	setvbuf(stdout, NULL, _IOLBF, 0);
	check(dim >= 16384, "g_buffer_bytes_dim = %lu", dim);
	pin_to_cpu0();

	/* Mapping the ring info writable and shared needs a writable file. */
	fd = open("/dev/ovrix0", O_RDWR | O_CLOEXEC);
	check(fd >= 0, "open /dev/ovrix0: %s", fd >= 0 ? "ok" : strerror(errno));
	if (fd < 0)
		return 1;
	commands_without_consumer(fd);
	check(ioctl(fd, PPM_IOCTL_GET_CURRENT_TID) == tid, "GET_CURRENT_TID = gettid() = %d", tid);

	info = mmap(NULL, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
	check(info != MAP_FAILED, "map the ring info: %s", info != MAP_FAILED ? "ok" : strerror(errno));
	data = mmap(NULL, 2 * dim, PROT_READ, MAP_SHARED, fd, 0);
	check(data != MAP_FAILED, "map the data buffer (2 x %lu bytes): %s", dim,
	      data != MAP_FAILED ? "ok" : strerror(errno));
	if (info == MAP_FAILED || data == MAP_FAILED)
		return 1;
	check(mmap(NULL, 2 * dim, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) == MAP_FAILED && errno == EIO,
	      "a writable data buffer mapping is refused (EIO)");
	check(mprotect((void *)data, 2 * dim, PROT_READ | PROT_WRITE) != 0,
	      "the data buffer mapping cannot be made writable");
	check(info->head == 0 && info->tail == 0 && info->events_seen == 0, "fresh ring: head %u tail %u",
	      info->head, info->tail);
	store_into_data_buffer(data, dim);

	check(ioctl(fd, PPM_IOCTL_ENABLE_SYSCALL, SYS_getpid) == 0, "ENABLE_SYSCALL %d", SYS_getpid);
	check(ioctl(fd, PPM_IOCTL_ENABLE_TP, SYS_EXIT) == 0, "ENABLE_TP sys_exit");

	t_before = realtime_ns();
	for (int i = 0; i < N_CALLS; i++)
		syscall(SYS_getpid);
	t_after = realtime_ns();

	head = __atomic_load_n(&info->head, __ATOMIC_ACQUIRE);
	tail = info->tail;
	check(head > tail, "head moved: tail %u head %u", tail, head);

	for (off = tail; off != head;) {
		struct event_header h;
		uint16_t lens[2], id, native;
		const uint8_t *ev = data + off;

		memcpy(&h, ev, sizeof(h));
		if (h.len < EVENT_HEADER_SIZE || h.len > dim) {
			check(0, "event at %u: bad length %u", off, h.len);
			break;
		}
		n_events++;
		if (h.type != PPME_SYSCALL_X || h.nparams != 2 || h.len != EVENT_HEADER_SIZE + 4 + 4) {
			check(0, "event %d: type %u, %u params, %u bytes; expected type 1, 2 params, 34 bytes", n_events,
			      h.type, h.nparams, h.len);
		} else {
			memcpy(lens, ev + EVENT_HEADER_SIZE, sizeof(lens));
			memcpy(&id, ev + EVENT_HEADER_SIZE + 4, 2);
			memcpy(&native, ev + EVENT_HEADER_SIZE + 6, 2);
			check(lens[0] == 2 && lens[1] == 2 && id == GETPID_CODE && native == SYS_getpid &&
				      (int64_t)h.tid == tid && h.ts >= t_before && h.ts <= t_after,
			      "event %d: type %u tid %lld ID %u nativeID %u lengths %u,%u ts %+lld ns after the first call",
			      n_events, h.type, (long long)h.tid, id, native, lens[0], lens[1],
			      (long long)(h.ts - t_before));
		}
		if (h.ts < last_ts)
			in_order = 0;
		last_ts = h.ts;
		off = (off + h.len) % dim;
	}
	check(n_events == N_CALLS, "%d events for %d getpid calls", n_events, N_CALLS);
	check(in_order, "timestamps in order");
	check(memcmp(data, data + dim, head) == 0 && memcmp(data + dim - 4096, data + 2 * dim - 4096, 4096) == 0,
	      "the data buffer is mapped twice (bytes at x and at %lu + x agree)", dim);
	check(info->events_seen == (uint64_t)n_events && info->drops_buffer == 0 && info->preempted == 0,
	      "counters: events_seen %llu drops_buffer %llu preempted %llu", (unsigned long long)info->events_seen,
	      (unsigned long long)info->drops_buffer, (unsigned long long)info->preempted);

	{
		long ncpu = sysconf(_SC_NPROCESSORS_CONF);
		uint64_t *hits = calloc((size_t)ncpu + 64, sizeof(*hits));

		check(hits && ioctl(fd, PPM_IOCTL_GET_N_TRACEPOINT_HIT, hits) == 0 && hits[0] >= N_CALLS,
		      "GET_N_TRACEPOINT_HIT: CPU 0 counted %llu hits", hits ? (unsigned long long)hits[0] : 0ull);
		free(hits);
	}

	/* The consumer has read everything. */
	__atomic_store_n(&info->tail, head, __ATOMIC_RELEASE);

	check(ioctl(fd, PPM_IOCTL_DISABLE_TP, SYS_EXIT) == 0, "DISABLE_TP sys_exit");
	for (int i = 0; i < N_CALLS; i++)
		syscall(SYS_getpid);
	check(__atomic_load_n(&info->head, __ATOMIC_ACQUIRE) == head, "no events after DISABLE_TP (head %u)",
	      info->head);

	check(munmap((void *)data, 2 * dim) == 0 && munmap(info, 4096) == 0, "unmapped");
	check(close(fd) == 0, "closed");

	/* The kernel refuses a writable shared mapping of a file opened
	 * read-only, before the module sees the request. */
	fd = open("/dev/ovrix0", O_RDONLY | O_CLOEXEC);
	info = fd >= 0 ? mmap(NULL, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
	check(fd >= 0 && info == MAP_FAILED && errno == EACCES,
	      "opened read-only, the ring info cannot be mapped writable (EACCES): consumers open O_RDWR");
	if (fd >= 0)
		close(fd);
	return vt_exit_code();
}
