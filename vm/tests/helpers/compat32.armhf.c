/*
 * The 32-bit program of VM test 72 (at /add/compat32 in the VM): a static
 * armhf (AArch32) program, built with arm-linux-gnueabihf-gcc. It makes
 * N rounds of system calls as a 32-bit task: getpid, getuid32, an openat of
 * /proc/self/status and its close, and a write of one byte to /dev/null;
 * then prints "compat32 PID N" and exits 0.
 *
 *   compat32 N
 *
 * Several of its call numbers are, as AArch64 numbers, other calls that a
 * consumer may want (20, getpid here, is epoll_create1 there; 4, write here,
 * is setxattr there): a module that took its calls for native ones would
 * record them under those names.
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

int main(int argc, char **argv)
{
	long n = argc > 1 ? strtol(argv[1], NULL, 10) : 1;
	int null = open("/dev/null", O_WRONLY | O_CLOEXEC);

	if (sizeof(void *) != 4 || null < 0)
		return 2;
	for (long i = 0; i < n; i++) {
		int fd;

		syscall(SYS_getpid);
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
