/*
 * Events far larger than a page in a ring that is read empty after every
 * event: a consumer created while g_buffer_bytes_dim is 131072 records read
 * and write exits with the snap length at 16384 and then at 65000, while
 * this thread, pinned to CPU 0, writes its own buffers to /dev/null and
 * reads /dev/zero into buffers full of other bytes: 2 x 500 calls per snap
 * length, of sizes from 8193 bytes up to the snap length, so that the
 * events start all over the ring and many of them cross its end. For each
 * call:
 *   - one event of this thread, read at once: its result is the call's, its
 *     data the call's whole buffer (the bytes written, or the zeros the
 *     kernel read into it), its length the header, the lengths and the
 *     parameters;
 *   - nothing is dropped while the ring is empty: drops_buffer stays 0 and
 *     events_seen counts every event read.
 * At the end the ring has seen events cross its end (they are read as one
 * piece through the double mapping).
 */
#include "vmtest.h"

#define RING_BYTES 131072
#define CALLS 500
/* res, data, fd, size: the header, four lengths and 8 + 8 + 4 bytes. */
#define FIXED_BYTES (EVENT_HEADER_SIZE + 2 * 4 + 8 + 8 + 4)

static struct vt_consumer cons;
static uint8_t out_buf[PPM_MAX_SNAPLEN];
static uint8_t in_buf[PPM_MAX_SNAPLEN];
static uint8_t zeros[PPM_MAX_SNAPLEN];

struct tally {
	int calls, recorded, wrong, crossing;
	char first_wrong[300];
};

/* The one event of this thread that the call left in CPU 0's ring, checked
 * against the call's buffer of `n` bytes (the result). */
static void check_event(struct tally *t, unsigned type, int fd, const uint8_t *data, uint32_t n, pid_t tid)
{
	struct vt_events es = {0};
	const struct vt_event *mine = NULL;
	int others = 0;

	vt_read_ring(&cons, 0, &es);
	for (int i = 0; i < es.n; i++) {
		if ((pid_t)es.ev[i].h.tid != tid)
			continue;
		if (mine)
			others++;
		mine = &es.ev[i];
	}
	t->calls++;
	if (mine && !others && !es.bad_frames) {
		int ok = mine->h.type == type && mine->h.len == FIXED_BYTES + n && vt_lens_are(mine, 4, 8, (int)n, 8, 4) &&
			 vt_s(mine, 0) == (int64_t)n && vt_s(mine, 2) == fd && vt_u(mine, 3) == n &&
			 !memcmp(mine->param[1], data, n);

		t->recorded++;
		t->crossing += mine->offset + mine->h.len > cons.dim;
		if (!ok && !t->wrong++) {
			char d[200];

			snprintf(t->first_wrong, sizeof(t->first_wrong), "%u bytes at offset %u: %s", n, mine->offset,
				 vt_describe(mine, d, sizeof(d)));
		}
	} else if (!t->wrong++) {
		snprintf(t->first_wrong, sizeof(t->first_wrong), "%u bytes: %d events of this thread, %d bad frames%s%s",
			 n, mine ? 1 + others : 0, es.bad_frames, es.bad_frames ? ": " : "", es.first_bad);
	}
	vt_events_free(&es);
}

static void run_snaplen(uint32_t snaplen, int null_fd, int zero_fd)
{
	struct ring_info *info = cons.ring[0].info;
	uint64_t seen_before, drops_before, seen, drops;
	struct tally t = {0};
	pid_t tid = gettid_();

	check(vt_cmd(&cons, PPM_IOCTL_SET_SNAPLEN, snaplen) == 0, "SET_SNAPLEN %u", snaplen);
	/* The line just printed is a write of this thread too: the ring starts
	 * empty. Nothing is printed again until the calls are done. */
	vt_read_ring(&cons, 0, NULL);
	seen_before = info->events_seen;
	drops_before = info->drops_buffer;
	for (int i = 0; i < CALLS; i++) {
		uint32_t n = 8193 + ((uint32_t)i * 4099u) % (snaplen - 8192);

		for (uint32_t k = 0; k < n; k++)
			out_buf[k] = (uint8_t)(k * 31 + (uint32_t)i + 1);
		if (write(null_fd, out_buf, n) != (ssize_t)n)
			t.wrong++;
		check_event(&t, PPME_WRITE_X, null_fd, out_buf, n, tid);

		memset(in_buf, 0xa5, n);
		if (read(zero_fd, in_buf, n) != (ssize_t)n)
			t.wrong++;
		check_event(&t, PPME_READ_X, zero_fd, zeros, n, tid);
	}
	/* Before the lines below, which are writes of this thread too. */
	seen = info->events_seen - seen_before;
	drops = info->drops_buffer - drops_before;
	check(t.recorded == t.calls && t.wrong == 0,
	      "snap length %u: %d of %d writes and reads of 8193 to %u bytes recorded whole, one event each (%d "
	      "crossing the end of the ring)%s%s",
	      snaplen, t.recorded, t.calls, snaplen, t.crossing, t.wrong ? "; first wrong: " : "", t.first_wrong);
	check(drops == 0 && seen == (uint64_t)t.recorded && t.crossing > 0,
	      "snap length %u: drops_buffer +%llu with the ring read empty after every event, events_seen +%llu, %d "
	      "events across the end",
	      snaplen, (unsigned long long)drops, (unsigned long long)seen, t.crossing);
}

int main(void)
{
	unsigned long saved = read_ulong(VT_PARAMS "g_buffer_bytes_dim");
	char text[32];
	int null_fd, zero_fd, r;

	setvbuf(stdout, NULL, _IOLBF, 0);
	check(pin_to_cpu(0) == 0, "pinned to CPU 0");
	/* Only consumers created from now on get these rings; the parameter
	 * goes back at once. */
	snprintf(text, sizeof(text), "%d", RING_BYTES);
	check(write_text(VT_PARAMS "g_buffer_bytes_dim", text) == 0, "g_buffer_bytes_dim = %d", RING_BYTES);
	r = vt_open(&cons, 0, 1);
	snprintf(text, sizeof(text), "%lu", saved);
	write_text(VT_PARAMS "g_buffer_bytes_dim", text);
	if (r != 0 || !check(cons.dim == RING_BYTES, "consumer with %d rings of %lu bytes", cons.ncpus, cons.dim))
		return 1;
	null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
	zero_fd = open("/dev/zero", O_RDONLY | O_CLOEXEC);
	if (!check(null_fd >= 0 && zero_fd >= 0, "/dev/null and /dev/zero open"))
		return 1;
	check(vt_cmd(&cons, PPM_IOCTL_ENABLE_SYSCALL, SYS_read) == 0 && vt_cmd(&cons, PPM_IOCTL_ENABLE_SYSCALL, SYS_write) == 0 &&
		      vt_cmd(&cons, PPM_IOCTL_ENABLE_TP, SYS_EXIT) == 0,
	      "ENABLE_SYSCALL read and write, ENABLE_TP sys_exit");

	run_snaplen(16384, null_fd, zero_fd);
	run_snaplen(PPM_MAX_SNAPLEN, null_fd, zero_fd);

	vt_stop(&cons);
	vt_close(&cons);
	close(null_fd);
	close(zero_fd);
	return vt_exit_code();
}
