/*
 * The 32-bit program of VM test 72 on x86-64 (at /add/compat32 in the VM):
 * a static ia32 (i686) program. It makes N rounds of system calls as a
 * 32-bit task: getpid through `int $0x80` itself, getuid32, an openat of
 * /proc/self/status and its close through the C library, and a write of one
 * byte to /dev/null; then prints "compat32 PID N" and exits 0.
 *
 *   compat32 N
 *
 * Its call numbers are, as x86-64 numbers, other calls that a consumer may
 * want (20, getpid here, is writev there; 4, write here, is stat there;
 * 295, openat here, is preadv there; 6, close here, is lstat there): a
 * module that took its calls for native ones would record them under those
 * names.
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

/* getpid (20 on ia32) through the 32-bit software interrupt. */
static long getpid_int80(void)
{
	long r = SYS_getpid;

	__asm__ volatile("int $0x80" : "+a"(r) : : "memory");
	return r;
}

int main(int argc, char **argv)
{
	long n = argc > 1 ? strtol(argv[1], NULL, 10) : 1;
	int null = open("/dev/null", O_WRONLY | O_CLOEXEC);

	if (sizeof(void *) != 4 || null < 0)
		return 2;
	for (long i = 0; i < n; i++) {
		int fd;

		if (getpid_int80() != getpid())
			return 4;
		syscall(SYS_getuid32);
		fd = (int)syscall(SYS_openat, AT_FDCWD, "/proc/self/status", O_RDONLY | O_CLOEXEC);
		if (fd >= 0)
			close(fd);
		if (write(null, "x", 1) != 1)
			return 3;
	}
	printf("compat32 %d %ld\n", getpid(), n);
	return 0;
}
