/*
 * The mappings of a ring, as the kernel builds them:
 *   - MAP_PRIVATE of the ring_info page (read-write and read-only) and of
 *     the data buffer fails with EIO and "ovrix: invalid mmap flags 0x..."
 *     (a private ring_info would take the consumer's tail into its own
 *     copy); the shared mappings of the same areas work, and a tail stored
 *     through the shared page is what a second shared mapping reads;
 *   - both mappings are of ordinary pages (vm_insert_page and
 *     remap_vmalloc_range, not raw page frames): no "io" or "pf" in their
 *     VmFlags, so process_vm_readv (get_user_pages) reads the ring as the
 *     consumer sees it; both stay fixed in size and out of core dumps
 *     ("de", "dd").
 */
#include "vmtest.h"

#include <sys/uio.h>

static void expect_private_refused(int fd, size_t length, int prot, const char *what)
{
	int mark = kmsg_mark(), k;
	char line[300];
	void *p = mmap(NULL, length, prot, MAP_PRIVATE, fd, 0);
	int err = errno;

	check(p == MAP_FAILED && err == EIO, "MAP_PRIVATE of the %s: %s", what, p == MAP_FAILED ? strerror(err) : "mapped");
	if (p != MAP_FAILED)
		munmap(p, length);
	k = kmsg_count(mark, "ovrix: invalid mmap flags 0x", line, sizeof(line));
	check(k == 1, "kernel log: \"%s\" (%d lines)", k > 0 ? line : "ovrix: invalid mmap flags 0x...", k);
	close(mark);
}

/* The VmFlags line of the mapping that starts at `addr`, from smaps. */
static int vm_flags_of(const void *addr, char *flags, size_t n)
{
	FILE *f = fopen("/proc/self/smaps", "r");
	char line[512];
	int in = 0;

	flags[0] = 0;
	if (!f)
		return -1;
	while (fgets(line, sizeof(line), f)) {
		unsigned long start, end;

		if (sscanf(line, "%lx-%lx ", &start, &end) == 2) {
			in = start == (unsigned long)addr;
			continue;
		}
		if (in && strncmp(line, "VmFlags:", 8) == 0) {
			snprintf(flags, n, "%s", line + 8);
			flags[strcspn(flags, "\n")] = 0;
			break;
		}
	}
	fclose(f);
	return flags[0] ? 0 : -1;
}

static int has_flag(const char *flags, const char *flag)
{
	size_t l = strlen(flag);

	for (const char *p = flags; (p = strstr(p, flag)); p += l)
		if ((p == flags || p[-1] == ' ') && (p[l] == ' ' || p[l] == 0))
			return 1;
	return 0;
}

static void expect_ordinary_pages(const void *addr, size_t length, const char *what)
{
	char flags[512], copy[64];
	struct iovec local = {copy, sizeof(copy)};
	struct iovec remote = {(void *)((const char *)addr + length - sizeof(copy)), sizeof(copy)};
	ssize_t r;

	if (vm_flags_of(addr, flags, sizeof(flags)) != 0) {
		check(0, "%s: no VmFlags in /proc/self/smaps", what);
		return;
	}
	check(!has_flag(flags, "io") && !has_flag(flags, "pf") && has_flag(flags, "de") && has_flag(flags, "dd"),
	      "%s: VmFlags%s (no io, no pf; de, dd)", what, flags);
	r = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
	if (r < 0 && errno == ENOSYS) {
		note("%s: process_vm_readv: the kernel has no cross-memory attach; skipped", what);
		return;
	}
	check(r == (ssize_t)sizeof(copy) && memcmp(copy, remote.iov_base, sizeof(copy)) == 0,
	      "%s: process_vm_readv of its last %zu bytes: %s", what, sizeof(copy),
	      r < 0 ? strerror(errno) : r == (ssize_t)sizeof(copy) ? "the bytes the consumer sees" : "short");
}

int main(void)
{
	unsigned long dim = read_ulong(VT_PARAMS "g_buffer_bytes_dim");
	int fd = open("/dev/ovrix0", O_RDWR | O_CLOEXEC);
	struct ring_info *info, *again;
	const uint8_t *data;

	if (!check(fd >= 0, "open /dev/ovrix0: %s", fd >= 0 ? "ok" : strerror(errno)))
		return vt_exit_code();

	expect_private_refused(fd, 4096, PROT_READ | PROT_WRITE, "ring_info, read-write");
	expect_private_refused(fd, 4096, PROT_READ, "ring_info, read-only");
	expect_private_refused(fd, 2 * dim, PROT_READ, "data buffer");

	info = mmap(NULL, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
	again = mmap(NULL, 4096, PROT_READ, MAP_SHARED, fd, 0);
	data = mmap(NULL, 2 * dim, PROT_READ, MAP_SHARED, fd, 0);
	check(info != MAP_FAILED && again != MAP_FAILED && data != MAP_FAILED,
	      "MAP_SHARED of the ring_info (twice) and of the data buffer: %s",
	      info != MAP_FAILED && again != MAP_FAILED && data != MAP_FAILED ? "mapped" : strerror(errno));
	if (info != MAP_FAILED && again != MAP_FAILED && data != MAP_FAILED) {
		__atomic_store_n(&info->tail, 4096u, __ATOMIC_RELEASE);
		check(__atomic_load_n(&again->tail, __ATOMIC_ACQUIRE) == 4096u,
		      "a tail stored through one shared ring_info mapping is read through another: %u", again->tail);
		info->tail = 0;
		expect_ordinary_pages(info, 4096, "ring_info mapping");
		expect_ordinary_pages(data, 2 * dim, "data buffer mapping");
	}
	if (data != MAP_FAILED)
		munmap((void *)data, 2 * dim);
	if (again != MAP_FAILED)
		munmap(again, 4096);
	if (info != MAP_FAILED)
		munmap(info, 4096);
	close(fd);
	return vt_exit_code();
}
