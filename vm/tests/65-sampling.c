/*
 * Sampling in dropping mode and its drop markers (events 148 and 149).
 *
 * With ratio 4 only the first quarter of every wall-clock second is kept.
 * getuid (no sampling flag in the routing table) follows the window and
 * moves the drop state machine; chdir (never dropped by sampling) is kept
 * all the time; the generic getpid event (always dropped by sampling) is
 * never recorded. Each dropped stretch starts with a drop-enter marker and
 * ends with a drop-exit marker: one parameter, the ratio (4); the marker's
 * header has the tid and the timestamp of the event that caused it, so a
 * drop-exit marker is followed in its ring by that getuid with the same ts.
 *
 * A marker that finds the ring full is owed: with a 16 KiB ring filled by
 * getuid events, a getuid in the dropped part owes the drop-enter marker,
 * which is written, once the reader has made room, right before the next
 * event that passes the filters, with that event's timestamp.
 */
#include "vmtest.h"

#define RATIO 4
#define KEEP_NS (1000000000u / RATIO)

static struct vt_consumer cons;

static uint32_t in_second(uint64_t ts)
{
	return (uint32_t)(ts % 1000000000ull);
}

static int cmp_ts(const void *a, const void *b)
{
	const struct vt_event *x = a, *y = b;

	return x->h.ts < y->h.ts ? -1 : x->h.ts > y->h.ts;
}

static int is_marker_ok(const struct vt_event *e, pid_t tid, uint32_t ratio)
{
	return e->h.len == EVENT_HEADER_SIZE + 2 + 4 && vt_lens_are(e, 1, 4) && vt_u(e, 0) == ratio &&
	       (pid_t)e->h.tid == tid;
}

static void test_window(void)
{
	const pid_t self = gettid_();
	struct vt_events es = {0};
	uint64_t t_end;
	int n_uid = 0, uid_out = 0, n_chdir = 0, chdir_late = 0, n_pid = 0, n_enter = 0, n_exit = 0, bad_marker = 0;
	int alternate = 1, followed = 0, last_marker = 0;

	if (vt_open(&cons, 0, 1) != 0)
		return;
	check(vt_cmd(&cons, PPM_IOCTL_ENABLE_SYSCALL, SYS_getuid) == 0 &&
		      vt_cmd(&cons, PPM_IOCTL_ENABLE_SYSCALL, SYS_chdir) == 0 &&
		      vt_cmd(&cons, PPM_IOCTL_ENABLE_SYSCALL, SYS_getpid) == 0 &&
		      vt_cmd(&cons, PPM_IOCTL_ENABLE_TP, SYS_EXIT) == 0 &&
		      vt_cmd(&cons, PPM_IOCTL_ENABLE_DROPPING_MODE, RATIO) == 0,
	      "getuid, chdir, getpid on sys_exit; dropping mode with ratio %d", RATIO);

	/* 1.3 s: at least one whole dropped stretch and one kept one. */
	t_end = realtime_ns() + 1300000000ull;
	while (realtime_ns() < t_end) {
		syscall(SYS_getuid);
		syscall(SYS_getpid);
		if (chdir("/") != 0)
			break;
		sleep_ms(2);
	}
	vt_stop(&cons);
	vt_read_all(&cons, &es);
	check(es.bad_frames == 0, "%d events read, no bad frame%s%s", es.n, es.bad_frames ? ": " : "", es.first_bad);

	/* Markers and what follows them, ring by ring. */
	for (int i = 0; i < es.n; i++) {
		const struct vt_event *e = &es.ev[i];

		if (e->h.type != PPME_DROP_X)
			continue;
		if (i + 1 < es.n && es.ev[i + 1].cpu == e->cpu && es.ev[i + 1].h.type == PPME_GETUID_X &&
		    es.ev[i + 1].h.ts == e->h.ts && es.ev[i + 1].h.tid == e->h.tid)
			followed++;
	}
	qsort(es.ev, (size_t)es.n, sizeof(es.ev[0]), cmp_ts);
	for (int i = 0; i < es.n; i++) {
		const struct vt_event *e = &es.ev[i];
		uint32_t p = in_second(e->h.ts);

		switch (e->h.type) {
		case PPME_GETUID_X:
			n_uid++;
			uid_out += p >= KEEP_NS;
			break;
		case PPME_CHDIR_X:
			n_chdir++;
			chdir_late += p >= KEEP_NS;
			break;
		case PPME_SYSCALL_X:
			n_pid++;
			break;
		case PPME_DROP_E:
		case PPME_DROP_X: {
			int enter = e->h.type == PPME_DROP_E;

			n_enter += enter;
			n_exit += !enter;
			/* enter markers come from an event in the dropped part,
			 * exit markers from one in the kept part */
			if (!is_marker_ok(e, self, RATIO) || (enter ? p < KEEP_NS : p >= KEEP_NS))
				bad_marker++;
			if (last_marker == e->h.type)
				alternate = 0;
			last_marker = e->h.type;
			break;
		}
		default:
			break;
		}
	}
	check(n_uid > 0 && uid_out == 0, "getuid: %d events, all in the first %u ms of their second (%d outside)", n_uid,
	      KEEP_NS / 1000000, uid_out);
	check(n_chdir > 0 && chdir_late > 0, "chdir: %d events, %d of them in the dropped part (never sampled out)",
	      n_chdir, chdir_late);
	check(n_pid == 0, "generic getpid events in dropping mode: %d (always sampled out)", n_pid);
	check(n_enter >= 1 && n_exit >= 1 && bad_marker == 0 && alternate,
	      "markers: %d drop-enter, %d drop-exit, alternating, ratio %d, tid %d, each on its side of the window "
	      "(%d wrong)",
	      n_enter, n_exit, RATIO, self, bad_marker);
	check(followed == n_exit && n_exit > 0,
	      "each drop-exit marker is followed in its ring by the getuid that ended the stretch, same ts (%d of %d)",
	      followed, n_exit);
	vt_events_free(&es);

	/* Dropping mode off: getuid is kept at any time of the second. A drop
	 * phase still open (the last marker was a drop-enter) is closed: its
	 * drop-exit marker comes first, before the getuid. */
	check(vt_cmd(&cons, PPM_IOCTL_DISABLE_DROPPING_MODE, 0) == 0 && vt_cmd(&cons, PPM_IOCTL_ENABLE_TP, SYS_EXIT) == 0,
	      "DISABLE_DROPPING_MODE");
	{
		int got = 0, tries = 0, late = 0, exits = 0;
		const int phase_open = last_marker == PPME_DROP_E;

		while (!late && tries++ < 200) {
			if (in_second(realtime_ns()) >= KEEP_NS + 10000000u) {
				syscall(SYS_getuid);
				late = 1;
			} else {
				sleep_ms(10);
			}
		}
		vt_stop(&cons);
		vt_read_all(&cons, &es);
		for (int i = 0; i < es.n; i++) {
			got += es.ev[i].h.type == PPME_GETUID_X;
			exits += es.ev[i].h.type == PPME_DROP_X;
		}
		check(late && got == 1 && es.n == 1 + phase_open && exits == phase_open &&
			      es.ev[es.n - 1].h.type == PPME_GETUID_X,
		      "after DISABLE_DROPPING_MODE a getuid late in the second is recorded, after the drop-exit marker "
		      "of the phase that was open (%d events, %d getuid, %d drop-exit, phase %s)",
		      es.n, got, exits, phase_open ? "open" : "closed");
		vt_events_free(&es);
	}
	vt_close(&cons);
}

/* Waits until the wall clock is in [from, to) ns of its second. */
static void wait_for_part(uint32_t from, uint32_t to)
{
	for (int i = 0; i < 400; i++) {
		uint32_t p = in_second(realtime_ns());

		if (p >= from && p < to)
			return;
		sleep_ms(5);
	}
}

static void test_owed_marker(void)
{
	unsigned long saved = read_ulong(VT_PARAMS "g_buffer_bytes_dim");
	struct vt_events es = {0};
	struct ring_info *info;
	char text[32];
	int r, fills = 0;
	uint32_t t_filled;
	uint64_t drops_before, t_chdir0, t_chdir1;

	check(write_text(VT_PARAMS "g_buffer_bytes_dim", "16384") == 0, "g_buffer_bytes_dim = 16384");
	r = vt_open(&cons, 0, 1);
	snprintf(text, sizeof(text), "%lu", saved);
	write_text(VT_PARAMS "g_buffer_bytes_dim", text);
	if (r != 0 || pin_to_cpu(0) != 0)
		return;
	info = cons.ring[0].info;
	vt_cmd(&cons, PPM_IOCTL_ENABLE_SYSCALL, SYS_getuid);
	vt_cmd(&cons, PPM_IOCTL_ENABLE_SYSCALL, SYS_chdir);
	vt_cmd(&cons, PPM_IOCTL_ENABLE_TP, SYS_EXIT);
	vt_cmd(&cons, PPM_IOCTL_ENABLE_DROPPING_MODE, RATIO);

	/* Early in a second (the kept part), fill CPU 0's ring with getuid
	 * events until one is lost: less room is left than a marker needs. */
	wait_for_part(0, KEEP_NS / 4);
	drops_before = info->drops_buffer;
	while (info->drops_buffer == drops_before && fills < 2000) {
		syscall(SYS_getuid);
		fills++;
	}
	t_filled = in_second(realtime_ns());
	drops_before = info->drops_buffer;
	/* In the dropped part: the getuid opens a dropped stretch, and its
	 * drop-enter marker finds no room. */
	wait_for_part(KEEP_NS + 50000000u, 900000000u);
	syscall(SYS_getuid);
	check(t_filled < KEEP_NS && info->drops_buffer == drops_before + 1 &&
		      cons.dim - 1 - vt_used(info->tail, info->head, cons.dim) < EVENT_HEADER_SIZE + 2 + 4,
	      "ring filled by %d getuid within the kept part (%u ms); the drop-enter marker of a getuid at %u ms "
	      "into the second is lost (drops_buffer %llu -> %llu)",
	      fills, t_filled / 1000000, in_second(realtime_ns()) / 1000000, (unsigned long long)drops_before,
	      (unsigned long long)info->drops_buffer);

	/* The reader makes room; the next events settle the debt. */
	vt_read_ring(&cons, 0, NULL);
	t_chdir0 = realtime_ns();
	if (chdir("/") != 0)
		check(0, "chdir: %s", strerror(errno));
	t_chdir1 = realtime_ns();
	if (chdir("/") != 0)
		check(0, "chdir: %s", strerror(errno));
	vt_stop(&cons);
	vt_read_ring(&cons, 0, &es);
	check(es.n == 3 && es.ev[0].h.type == PPME_DROP_E && is_marker_ok(&es.ev[0], gettid_(), RATIO) &&
		      es.ev[1].h.type == PPME_CHDIR_X && es.ev[0].h.ts == es.ev[1].h.ts && es.ev[1].h.ts >= t_chdir0 &&
		      es.ev[1].h.ts <= t_chdir1 && es.ev[2].h.type == PPME_CHDIR_X,
	      "after room was made: %d events: %u (ratio %llu), %u, %u; the owed drop-enter marker comes first, with "
	      "the next chdir's timestamp, and only once",
	      es.n, es.n > 0 ? es.ev[0].h.type : 0, es.n > 0 ? (unsigned long long)vt_u(&es.ev[0], 0) : 0ull,
	      es.n > 1 ? es.ev[1].h.type : 0, es.n > 2 ? es.ev[2].h.type : 0);
	vt_events_free(&es);
	vt_close(&cons);
}

int main(void)
{
	setvbuf(stdout, NULL, _IOLBF, 0);
	test_window();
	test_owed_marker();
	return vt_exit_code();
}
