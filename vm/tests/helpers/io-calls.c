/*
 * The program of VM test 59 (at /add/io-calls in the VM): moves bytes
 * through descriptors with each of the data transfer calls, polls a pipe,
 * and copies within its own memory through process_vm_readv and
 * process_vm_writev, in the directory it is given.
 *
 *   io-calls DIR
 *
 * Every payload is printable text, so that strace's quoted strings are the
 * bytes themselves. stderr: "failed ..." for a call that did not do what it
 * must. Exits 0 when every call did.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/sendfile.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

static int failures;

static void expect(long got, long want, const char *what)
{
	if (got != want) {
		fprintf(stderr, "failed %s: %ld, not %ld (%s)\n", what, got, want, strerror(errno));
		failures++;
	}
}

/* n printable bytes, different for each seed. */
static void fill(char *buf, size_t n, int seed)
{
	for (size_t i = 0; i < n; i++)
		buf[i] = (char)('A' + (seed * 7 + (int)i) % 26);
}

int main(int argc, char **argv)
{
	char a[200], b[200], in[400], path[256], path2[256];
	struct iovec wv[2], rv[3];
	int fd, fd2, p[2];
	off_t off;

	if (argc != 2 || chdir(argv[1]) != 0)
		return 2;
	snprintf(path, sizeof(path), "%s/data", argv[1]);
	snprintf(path2, sizeof(path2), "%s/copy", argv[1]);
	fill(a, sizeof(a), 1);
	fill(b, sizeof(b), 2);

	/* write, pwrite64, read, pread64: 200 bytes offered, 80 kept */
	fd = open(path, O_RDWR | O_CREAT | O_TRUNC, 0644);
	expect(write(fd, a, 200), 200, "write");
	expect(pwrite(fd, b, 50, 200), 50, "pwrite64");
	expect(lseek(fd, 0, SEEK_SET), 0, "lseek");
	expect(read(fd, in, 120), 120, "read");
	expect(pread(fd, in, 100, 150), 100, "pread64");
	expect(read(fd, in, 0), 0, "read of 0");
	expect(read(-1, in, 10), -1, "read of a bad descriptor");

	/* writev, pwritev, readv, preadv */
	wv[0] = (struct iovec){a, 30};
	wv[1] = (struct iovec){b, 70};
	expect(writev(fd, wv, 2), 100, "writev");
	expect(pwritev(fd, wv, 2, 400), 100, "pwritev");
	expect(lseek(fd, 0, SEEK_SET), 0, "lseek");
	rv[0] = (struct iovec){in, 20};
	rv[1] = (struct iovec){in + 20, 0};
	rv[2] = (struct iovec){in + 20, 100};
	expect(readv(fd, rv, 3), 120, "readv");
	expect(preadv(fd, rv, 3, 450), 50, "preadv");
	/* through syscall(): the library would have the vector readable */
	expect(syscall(SYS_writev, fd, 8L, 2L), -1, "writev of an unreadable vector");

	/* sendfile, splice, copy_file_range */
	fd2 = open(path2, O_RDWR | O_CREAT | O_TRUNC, 0644);
	off = 10;
	expect(sendfile(fd2, fd, &off, 60), 60, "sendfile with an offset");
	expect(lseek(fd, 0, SEEK_SET), 0, "lseek");
	expect(sendfile(fd2, fd, NULL, 40), 40, "sendfile");
	expect(pipe(p), 0, "pipe");
	off = 0;
	expect(splice(fd, &off, p[1], NULL, 64, SPLICE_F_MOVE | SPLICE_F_MORE), 64, "splice");
	expect(copy_file_range(fd, NULL, fd2, NULL, 30, 0), 30, "copy_file_range");

	/* ppoll: the pipe's read end holds data; through poll() and directly */
	{
		struct pollfd pf[2] = {{p[0], POLLIN, 0}, {-1, POLLIN, 0}};
		struct timespec ts = {1, 500000000};

#ifdef SYS_poll
		/* poll() makes the poll call where there is one (x86-64): the
		 * two descriptors through ppoll, as poll() does elsewhere */
		expect(ppoll(pf, 2, &(struct timespec){1, 0}, NULL), 1, "ppoll of two descriptors");
#else
		expect(poll(pf, 2, 1000), 1, "poll");
#endif
		expect(ppoll(pf, 1, &ts, NULL), 1, "ppoll with a timeout");
		expect(ppoll(pf, 1, NULL, NULL), 1, "ppoll without a timeout");
		expect(ppoll(pf, 0, &(struct timespec){0, 0}, NULL), 0, "ppoll of nothing");
	}

	/* process_vm_readv, process_vm_writev on itself */
	{
		char from[120], to[120];
		struct iovec local = {to, sizeof(to)}, remote = {from, sizeof(from)};

		fill(from, sizeof(from), 3);
		/* a kernel without cross-memory attach (the debug kernel's
		 * configuration) answers ENOSYS to both, which the events carry
		 * too */
		long r = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
		const int missing = r < 0 && errno == ENOSYS;

		if (missing)
			fprintf(stderr, "fact unsupported process_vm_readv\n");
		else
			expect(r, 120, "process_vm_readv");
		fill(to, sizeof(to), 4);
		r = process_vm_writev(getpid(), &local, 1, &remote, 1, 0);
		if (!missing) {
			expect(r, 120, "process_vm_writev");
			expect(memcmp(from, to, sizeof(to)), 0, "process_vm_writev's copy");
		}
	}
	close(p[0]);
	close(p[1]);
	close(fd2);
	close(fd);
	return failures ? 1 : 0;
}
