/*
 * Ring sizes at the edge of what the ring protocol addresses and of what the
 * machine holds, through /sys/module/ovrix/parameters/g_buffer_bytes_dim:
 *   - 2^32 and 2^40 are refused with -EINVAL and the setter's refusal line,
 *     and the parameter keeps its value; 2^31 is accepted;
 *   - 2^31 (each ring larger than the VM's memory) and the smallest power
 *     of two whose rings on all online CPUs together are larger than it
 *     (2^28 with 4 CPUs and 1 GiB) are accepted, and a consumer's open then
 *     fails with ENOMEM: no allocation warning, no call trace, no OOM kill,
 *     and the opener lives on;
 *   - afterwards, with the old size back, a consumer opens and maps its
 *     rings: nothing of the failed ones is in the way.
 */
#include "vmtest.h"

#define DIM_PATH VT_PARAMS "g_buffer_bytes_dim"

/* What a failed allocation must not leave in the kernel log. */
static const char *const noisy[] = {"WARNING:", "Call trace:", "vmalloc error", "page allocation failure",
				    "invoked oom-killer", "Out of memory", "Killed process"};

static void expect_refused(const char *text)
{
	char before[64], after[64], want[200], line[300];
	int mark = kmsg_mark(), err, k;

	read_text(DIM_PATH, before, sizeof(before));
	err = write_text(DIM_PATH, text);
	read_text(DIM_PATH, after, sizeof(after));
	check(err == -EINVAL && strcmp(before, after) == 0, "g_buffer_bytes_dim = %s: %s, the value stays %s (%s)",
	      text, err ? strerror(-err) : "accepted", before, after);
	snprintf(want, sizeof(want), "ovrix: the specified per-CPU ring buffer dimension (%s) is not allowed!", text);
	k = kmsg_count(mark, want, line, sizeof(line));
	check(k == 1, "kernel log: \"%s\" (%d lines)", k > 0 ? line : want, k);
	close(mark);
}

struct noise {
	int count;
	char first[300];
};

static void find_noise(const char *msg, void *arg)
{
	struct noise *n = arg;

	for (size_t i = 0; i < sizeof(noisy) / sizeof(noisy[0]); i++) {
		if (strstr(msg, noisy[i])) {
			if (!n->count++)
				snprintf(n->first, sizeof(n->first), "%s", msg);
			return;
		}
	}
}

/* Opens /dev/ovrix0 with rings of `text` bytes: the open must fail with
 * ENOMEM, quietly. */
static void expect_quiet_enomem(const char *text, const char *why)
{
	struct noise n = {0, ""};
	int err, fd, mark;
	uint64_t t0;

	err = write_text(DIM_PATH, text);
	if (!check(err == 0, "g_buffer_bytes_dim = %s is accepted: %s", text, err ? strerror(-err) : "ok"))
		return;
	mark = kmsg_mark();
	t0 = monotonic_ns();
	fd = open("/dev/ovrix0", O_RDWR | O_CLOEXEC);
	err = errno;
	check(fd < 0 && err == ENOMEM, "rings of %s bytes (%s): open /dev/ovrix0: %s after %llu ms", text, why,
	      fd < 0 ? strerror(err) : "opened", (unsigned long long)((monotonic_ns() - t0) / 1000000));
	if (fd >= 0)
		close(fd);
	kmsg_each(mark, find_noise, &n);
	check(n.count == 0, "kernel log after the failed open: no allocation warning, call trace or OOM kill%s%s",
	      n.count ? ": " : "", n.first);
	close(mark);
}

/* MemTotal of /proc/meminfo in bytes; 0 when unknown. */
static unsigned long long mem_total(void)
{
	FILE *f = fopen("/proc/meminfo", "r");
	unsigned long long kb = 0;
	char line[128];

	if (!f)
		return 0;
	while (fgets(line, sizeof(line), f))
		if (sscanf(line, "MemTotal: %llu kB", &kb) == 1)
			break;
	fclose(f);
	return kb * 1024;
}

int main(void)
{
	unsigned long long total = mem_total(), partway = 16384;
	long online = sysconf(_SC_NPROCESSORS_ONLN);
	char partway_text[32], why[96];
	char original[64];
	struct vt_consumer c;
	int err;

	read_text(DIM_PATH, original, sizeof(original));
	note("g_buffer_bytes_dim is %s", original);

	expect_refused("4294967296");
	expect_refused("1099511627776");
	err = write_text(DIM_PATH, "2147483648");
	check(err == 0, "g_buffer_bytes_dim = 2147483648 (2^31, the largest the ring protocol addresses): %s",
	      err ? strerror(-err) : "accepted");

	expect_quiet_enomem("2147483648", "each larger than the VM's memory");
	/* Rings that each fit, while all of them together do not: memory runs
	 * out partway through the consumer's creation. */
	while (online > 1 && partway * (unsigned long long)online <= total)
		partway *= 2;
	if (online > 1 && partway < total) {
		snprintf(partway_text, sizeof(partway_text), "%llu", partway);
		snprintf(why, sizeof(why), "%ld of them larger than the VM's %llu MiB", online, total >> 20);
		expect_quiet_enomem(partway_text, why);
	} else {
		note("%ld online CPU(s), %llu MiB: no ring size that fits once but not on every CPU", online,
		     total >> 20);
	}

	err = write_text(DIM_PATH, original);
	check(err == 0, "g_buffer_bytes_dim = %s again: %s", original, err ? strerror(-err) : "ok");
	err = vt_open(&c, 0, 1);
	check(err == 0, "then a consumer opens and maps its rings of %lu bytes: %s", c.dim,
	      err ? strerror(-err) : "ok");
	vt_close(&c);
	return vt_exit_code();
}
