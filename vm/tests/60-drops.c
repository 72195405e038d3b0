/*
 * Drop accounting with a tiny ring: a consumer created while
 * g_buffer_bytes_dim is 16384 records getpid on every CPU while one thread
 * per CPU (pinned) calls getpid in a loop and nobody reads. Afterwards, for
 * every CPU:
 *   - events_seen = the calls made on that CPU (each hit entered the ring
 *     section), events_seen > 0 and drops_buffer > 0;
 *   - events read + drops_buffer = events_seen; preempted = 0 (a busy ring
 *     turns an event away before it is seen, and no sys_exit event can
 *     interrupt another on its CPU);
 *   - the ring is full (less than one event of room left) and every event in
 *     it is the pinned thread's getpid, in time order;
 * then, after the reader has freed the ring, a second, smaller storm is
 * recorded whole: its events wrap around the end of the ring and read back
 * intact through the double mapping, and no further drop is counted.
 */
#include "vmtest.h"

#define CALLS_FULL 3000 /* ~100 KB of events per CPU: the ring holds 16 KB */
#define CALLS_WRAP 300  /* ~10 KB: fits once the ring is empty */
#define GETPID_CODE 16
#define EVENT_LEN (EVENT_HEADER_SIZE + 4 + 4)

static struct vt_consumer cons;
static pthread_barrier_t start;
static pid_t storm_tid[VT_MAX_CPUS];
static int storm_calls;

struct storm_arg {
	int cpu;
	int pinned;
};

static void *storm(void *p)
{
	struct storm_arg *a = p;

	a->pinned = pin_to_cpu(a->cpu) == 0;
	storm_tid[a->cpu] = gettid_();
	pthread_barrier_wait(&start);
	for (int i = 0; i < storm_calls; i++)
		syscall(SYS_getpid);
	return NULL;
}

/* One thread per CPU, `calls` getpid each; all threads start together. */
static int run_storm(int calls)
{
	pthread_t t[VT_MAX_CPUS];
	struct storm_arg a[VT_MAX_CPUS];
	int pinned = 0;

	storm_calls = calls;
	pthread_barrier_init(&start, NULL, (unsigned)cons.ncpus);
	for (int c = 0; c < cons.ncpus; c++) {
		a[c].cpu = c;
		a[c].pinned = 0;
		pthread_create(&t[c], NULL, storm, &a[c]);
	}
	for (int c = 0; c < cons.ncpus; c++) {
		pthread_join(t[c], NULL);
		pinned += a[c].pinned;
	}
	pthread_barrier_destroy(&start);
	return pinned == cons.ncpus;
}

/* Checks the events of one CPU's ring: all getpid of that CPU's storm
 * thread, in time order; counts those that cross the end of the ring. */
static int check_ring_events(int cpu, const struct vt_events *es, int *crossing)
{
	int bad = 0;
	uint64_t last = 0;

	*crossing = 0;
	for (int i = 0; i < es->n; i++) {
		const struct vt_event *e = &es->ev[i];

		if (e->h.type != PPME_SYSCALL_X || e->h.len != EVENT_LEN || (pid_t)e->h.tid != storm_tid[cpu] ||
		    !vt_lens_are(e, 2, 2, 2) || vt_u(e, 0) != GETPID_CODE || vt_u(e, 1) != SYS_getpid || e->h.ts < last) {
			if (!bad) {
				char d[200];

				note("CPU %d: unexpected event %s ID %llu nativeID %llu", cpu, vt_describe(e, d, sizeof(d)),
				     (unsigned long long)vt_u(e, 0), (unsigned long long)vt_u(e, 1));
			}
			bad++;
		}
		last = e->h.ts;
		*crossing += e->offset + e->h.len > cons.dim;
	}
	return bad;
}

int main(void)
{
	unsigned long saved = read_ulong(VT_PARAMS "g_buffer_bytes_dim");
	char text[32];
	uint64_t drops_after_full[VT_MAX_CPUS];
	int r;

	setvbuf(stdout, NULL, _IOLBF, 0);
	/* Only consumers created from now on get the small rings; the
	 * parameter goes back at once. */
	check(write_text(VT_PARAMS "g_buffer_bytes_dim", "16384") == 0, "g_buffer_bytes_dim = 16384");
	r = vt_open(&cons, 0, 1);
	snprintf(text, sizeof(text), "%lu", saved);
	write_text(VT_PARAMS "g_buffer_bytes_dim", text);
	if (r != 0 || !check(cons.dim == 16384, "consumer with %d rings of %lu bytes", cons.ncpus, cons.dim))
		return 1;
	check(vt_cmd(&cons, PPM_IOCTL_ENABLE_SYSCALL, SYS_getpid) == 0 && vt_cmd(&cons, PPM_IOCTL_ENABLE_TP, SYS_EXIT) == 0,
	      "ENABLE_SYSCALL getpid, ENABLE_TP sys_exit");

	check(run_storm(CALLS_FULL), "storm: %d threads pinned one per CPU, %d getpid each, nobody reading",
	      cons.ncpus, CALLS_FULL);
	for (int c = 0; c < cons.ncpus; c++) {
		struct ring_info *info = cons.ring[c].info;
		struct vt_events es = {0};
		uint32_t used = vt_used(info->tail, info->head, cons.dim);
		int n, bad, crossing;

		n = vt_read_ring(&cons, c, &es);
		bad = check_ring_events(c, &es, &crossing);
		check(info->events_seen == CALLS_FULL && info->drops_buffer > 0,
		      "CPU %d: events_seen %llu (= its %d calls), drops_buffer %llu > 0", c,
		      (unsigned long long)info->events_seen, CALLS_FULL, (unsigned long long)info->drops_buffer);
		check((uint64_t)n + info->drops_buffer == info->events_seen && info->preempted == 0 &&
			      info->drops_page_fault == 0,
		      "CPU %d: read %d + drops_buffer %llu = events_seen %llu; preempted %llu, drops_page_fault %llu", c,
		      n, (unsigned long long)info->drops_buffer, (unsigned long long)info->events_seen,
		      (unsigned long long)info->preempted, (unsigned long long)info->drops_page_fault);
		check(used == (uint32_t)n * EVENT_LEN && cons.dim - 1 - used < EVENT_LEN && es.bad_frames == 0 && bad == 0,
		      "CPU %d: ring full (%u of %lu bytes, %d events), all getpid of thread %d in time order (%d not)%s%s",
		      c, used, cons.dim, n, storm_tid[c], bad, es.bad_frames ? ": " : "", es.first_bad);
		drops_after_full[c] = info->drops_buffer;
		vt_events_free(&es);
	}

	/* The reader has freed every ring (tail = head, near the end of the
	 * ring): the next events wrap around. */
	check(run_storm(CALLS_WRAP), "second storm: %d getpid per CPU into the emptied rings", CALLS_WRAP);
	for (int c = 0; c < cons.ncpus; c++) {
		struct ring_info *info = cons.ring[c].info;
		struct vt_events es = {0};
		int n = vt_read_ring(&cons, c, &es), crossing, bad = check_ring_events(c, &es, &crossing);
		int wrapped = 0;

		for (int i = 1; i < es.n; i++)
			wrapped += es.ev[i].offset < es.ev[i - 1].offset;
		check(n == CALLS_WRAP && bad == 0 && es.bad_frames == 0 && wrapped == 1 &&
			      info->drops_buffer == drops_after_full[c] &&
			      info->events_seen == CALLS_FULL + CALLS_WRAP,
		      "CPU %d: %d events read whole (%d not the storm's getpid), wrapped %d time(s) (%d crossing the "
		      "end), drops_buffer still %llu, events_seen %llu%s%s",
		      c, n, bad, wrapped, crossing, (unsigned long long)info->drops_buffer,
		      (unsigned long long)info->events_seen, es.bad_frames ? ": " : "", es.first_bad);
		vt_events_free(&es);
	}
	vt_stop(&cons);
	vt_close(&cons);
	return vt_exit_code();
}
