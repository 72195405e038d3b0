/*
 * installed_check: the installed library reads a capture file written here
 * byte by byte as the README lays the format out, gives its events and
 * parameters through the C interface, and refuses a cut and a foreign
 * file with its message. Exits 0 when every check holds.
 */
#define _POSIX_C_SOURCE 200809L

#include <errno.h>
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <ovrix/consumer.h>
#include <ovrix/event_ids.h>

/* Builds a capture image in the shared buffer `file`, with `used` as the write position, then
   hands it to the library through one temporary path. main writes the file three times from that
   buffer: whole, cut short, and with its first eight bytes overwritten. After each write it opens
   the file and compares the results with what was put in. A failed CHECK only counts in
   `failures`, so later checks still run and the exit code is decided at the end. */
static int failures;

/* Does not stop the run, so code that depends on a checked condition tests it again, as with n ==
   2 and c below. */
#define CHECK(cond)                                                            \
	do {                                                                   \
		if (!(cond)) {                                                 \
			fprintf(stderr, "installed_check:%d: %s\n", __LINE__, #cond); \
			++failures;                                            \
		}                                                              \
	} while (0)

static unsigned char file[4096];
static size_t used;

/* Appends in host byte order. The total must stay within the 4096 bytes of `file`; main puts in
   221. */
static void put(const void *p, size_t n)
{
	memcpy(file + used, p, n);
	used += n;
}
static void put16(uint16_t v) { put(&v, 2); }
static void put32(uint32_t v) { put(&v, 4); }
static void put64(uint64_t v) { put(&v, 8); }

/* The 16-byte section header; the caller then puts exactly `len` bytes of body. */
static void section(uint32_t type, uint32_t cpu, uint64_t len)
{
	put32(type);
	put32(cpu);
	put64(len);
}

/* An event: header, parameter lengths, then the parameters. */
static size_t event(unsigned char *out, uint16_t type, uint64_t ts, int64_t tid, int n, const void **data,
		    const uint16_t *lens)
{
	/* 26 is the fixed header, 8 + 8 + 4 + 2 + 4, and each parameter adds a 2-byte length. For
	   getuid's exit: 26 + 2 + 4 = 32. */
	uint32_t len = 26 + 2 * (uint32_t)n;
	for (int i = 0; i < n; ++i)
		len += lens[i];
	size_t at = 0;
	memcpy(out + at, &ts, 8), at += 8;
	memcpy(out + at, &tid, 8), at += 8;
	memcpy(out + at, &len, 4), at += 4;
	memcpy(out + at, &type, 2), at += 2;
	uint32_t np = (uint32_t)n;
	memcpy(out + at, &np, 4), at += 4;
	/* All lengths come before the first parameter byte, hence two loops. */
	for (int i = 0; i < n; ++i)
		memcpy(out + at, &lens[i], 2), at += 2;
	for (int i = 0; i < n; ++i)
		memcpy(out + at, data[i], lens[i]), at += lens[i];
	return at;
}

static int write_file(const char *path, size_t size)
{
	FILE *f = fopen(path, "wb");
	if (!f)
		return -1;
	size_t n = fwrite(file, 1, size, f);
	/* fclose runs first, so the file is closed even after a short write, and a failed flush counts
	   as failure. */
	return fclose(f) == 0 && n == size ? 0 : -1;
}

int main(void)
{
	/* The header. */
	put("OVRIXCAP", 8);
	put16(1);
	put16(0);
	put32(64);
	put64(OVRIX_API_VERSION);
	put64(OVRIX_SCHEMA_VERSION);
	put64(1766260000000000000ull);
	put32(2);
	unsigned char zero[20] = {0};
	put(zero, sizeof(zero));

	/* Two events on CPU 1: getuid's exit and openat's enter. */
	unsigned char events[256];
	uint32_t uid = 1000;
	const void *getuid_data[] = {&uid};
	uint16_t getuid_lens[] = {4};
	size_t a = event(events, PPME_GETUID_X, 5, 42, 1, getuid_data, getuid_lens);
	int64_t dirfd = -100;
	uint32_t flags = 0x3 | 0x4, mode = 0644;
	const void *open_data[] = {&dirfd, "/etc/hosts", &flags, &mode};
	uint16_t open_lens[] = {8, 11, 4, 4};
	size_t b = event(events + a, PPME_OPENAT_2_E, 6, 42, 4, open_data, open_lens);
	section(1, 1, a + b);
	put(events, a + b);
	size_t cut_at = used - 5; /* inside the second event */
	/* The counters of CPU 1: events_seen 3, drops_buffer 1. */
	section(2, 1, 16);
	put64(3);
	put64(1);
	section(3, 0xffffffffu, 0);

	char path[] = "/tmp/ovrix-installed-XXXXXX";
	int fd = mkstemp(path);
	CHECK(fd >= 0);
	close(fd);
	CHECK(write_file(path, used) == 0);

	ovrix_capture *c = NULL;
	int err = ovrix_open_file(&c, path);
	if (err < 0) {
		fprintf(stderr, "installed_check: %s\n", ovrix_open_error());
		return 1;
	}
	CHECK(ovrix_ring_count(c) == 2);
	const struct ovrix_event *ev;
	long n = ovrix_read_batch(c, &ev, 16);
	CHECK(n == 2);
	if (n == 2) {
		struct ovrix_param p;
		CHECK(ev[0].type == PPME_GETUID_X && ev[0].cpu == 1 && ev[0].tid == 42);
		CHECK(strcmp(ovrix_event_name(ev[0].type), "getuid") == 0);
		CHECK(ovrix_decode_param(c, &ev[0], 0, &p) == 0 && strcmp(p.name, "uid") == 0 &&
		      p.kind == OVRIX_VALUE_UINT && p.uint_value == 1000 && strcmp(p.text, "1000") == 0);
		CHECK(ovrix_decode_param(c, &ev[0], 1, &p) == -ENOENT);
		CHECK(ovrix_decode_param(c, &ev[1], 1, &p) == 0 && strcmp(p.name, "name") == 0 &&
		      p.kind == OVRIX_VALUE_TEXT && p.bytes_len == 10 && memcmp(p.bytes, "/etc/hosts", 10) == 0);
		CHECK(ovrix_decode_param(c, &ev[1], 2, &p) == 0 && strstr(p.text, "O_CREAT") != NULL);
		CHECK(ovrix_decode_param(c, &ev[1], 0, &p) == 0 && p.kind == OVRIX_VALUE_INT && p.int_value == -100);
	}
	CHECK(ovrix_read_batch(c, &ev, 16) == 0);
	struct ovrix_ring_status s;
	CHECK(ovrix_get_ring_status(c, 1, &s) == 0 && s.events_read == 2 && s.counters.events_seen == 3 &&
	      s.counters.drops_buffer == 1 && s.error[0] == 0);
	CHECK(ovrix_enable_all_syscalls(c) == -EOPNOTSUPP);
	ovrix_close(c);

	/* Cut inside the second event: the first, then the cut, once, as -EIO
	 * with the message, then the end. */
	CHECK(write_file(path, cut_at) == 0);
	CHECK(ovrix_open_file(&c, path) == 0);
	if (c) {
		CHECK(ovrix_read_batch(c, &ev, 16) == 1);
		CHECK(ovrix_read_batch(c, &ev, 16) == -EIO);
		CHECK(strstr(ovrix_error(c), "truncated") != NULL);
		CHECK(ovrix_read_batch(c, &ev, 16) == 0);
		ovrix_close(c);
	}

	/* Not a capture file. */
	memcpy(file, "NOTACAPT", 8);
	CHECK(write_file(path, 64) == 0);
	c = NULL;
	CHECK(ovrix_open_file(&c, path) == -EINVAL && c == NULL);
	CHECK(strstr(ovrix_open_error(), "not a capture file") != NULL);
	CHECK(strcmp(ovrix_strerror(-ENOENT), "ENOENT (No such file or directory)") == 0);
	unlink(path);

	if (failures)
		return 1;
	printf("installed_check: the installed library reads capture files as documented\n");
	return 0;
}
