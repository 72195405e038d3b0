/*
 * The program of VM test 56 (at /add/fd-calls in the VM): makes the calls
 * that create and steer descriptors, one after another, in the directory
 * it is given, and keeps its own record of them.
 *
 *   fd-calls DIR
 *
 * stdout: one line per call in strace's form (strace -f -X raw: numbers,
 * not symbols), "PID name(args) = result" or "= -1 ENAME (text)", so that
 * the test reads the program's record and strace's with one parser.
 * stderr: the facts the kernel gave the program, "fact NAME key=value ...".
 * Exits 0 when every call did what it must.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <linux/mount.h>
#include <linux/openat2.h>

#include "record.h"


static void fd_fact(const char *name, int fd)
{
	struct stat st;

	if (fstat(fd, &st) == 0)
		fact("%s fd=%d dev=%llu ino=%llu", name, fd, (unsigned long long)st.st_dev,
		     (unsigned long long)st.st_ino);
}

int main(int argc, char **argv)
{
	char file[256], cwd[4096], small[2];
	struct open_how how = {.flags = O_RDWR | O_CREAT | O_EXCL, .mode = 0640, .resolve = RESOLVE_NO_SYMLINKS};
	sigset_t mask;
	void *unreadable;
	int dirfd, memfd, efd, epfd, infd, tfd, sfd, fd, dupfd, hfd0, hfd, fsfd, mount_fd;
	struct {
		struct file_handle h;
		unsigned char bytes[MAX_HANDLE_SZ];
	} handle;
	int mount_id;
	long r;

	if (argc != 2)
		return 2;
	me = getpid();
	setvbuf(stdout, NULL, _IOLBF, 0);
	snprintf(file, sizeof(file), "%s/file", argv[1]);

	/* a directory to work in */
	dirfd = (int)rec(syscall(SYS_openat, AT_FDCWD, argv[1], O_RDONLY | O_DIRECTORY), "openat", "-100, \"%s\", 0x%x",
			 argv[1], O_RDONLY | O_DIRECTORY);
	must(dirfd >= 0, "openat of the directory");
	must(rec(syscall(SYS_fchdir, dirfd), "fchdir", "%d", dirfd) == 0, "fchdir");
	r = rec(syscall(SYS_getcwd, cwd, sizeof(cwd)), "getcwd", "\"%s\", %zu", cwd, sizeof(cwd));
	must(r == (long)strlen(argv[1]) + 1 && !strcmp(cwd, argv[1]), "getcwd");
	must(rec(syscall(SYS_getcwd, small, sizeof(small)), "getcwd", "%p, %zu", (void *)small, sizeof(small)) < 0 &&
		     errno == ERANGE,
	     "getcwd into 2 bytes");

	/* descriptors of the kinds a process makes besides files */
	memfd = (int)rec(syscall(SYS_memfd_create, "ovx56-memfd", MFD_CLOEXEC | MFD_ALLOW_SEALING), "memfd_create",
			 "\"ovx56-memfd\", 0x%x", MFD_CLOEXEC | MFD_ALLOW_SEALING);
	must(memfd >= 0, "memfd_create");
	efd = (int)rec(syscall(SYS_eventfd2, 7, EFD_NONBLOCK | EFD_CLOEXEC), "eventfd2", "7, 0x%x",
		       EFD_NONBLOCK | EFD_CLOEXEC);
	must(efd >= 0, "eventfd2");
	/* bit 31 in the flags: refused by the kernel, flags 0 in the event */
	must(rec(syscall(SYS_eventfd2, 0, 0x80000000u | EFD_NONBLOCK), "eventfd2", "0, 0x%x",
		 0x80000000u | EFD_NONBLOCK) < 0,
	     "eventfd2 with bit 31");
	epfd = (int)rec(syscall(SYS_epoll_create1, EPOLL_CLOEXEC), "epoll_create1", "0x%x", EPOLL_CLOEXEC);
	must(epfd >= 0, "epoll_create1");
	/* a kernel without CONFIG_INOTIFY_USER (the debug kernel) answers ENOSYS,
	 * which the event carries as well */
	infd = (int)rec(syscall(SYS_inotify_init1, IN_NONBLOCK), "inotify_init1", "0x%x", IN_NONBLOCK);
	must(infd >= 0 || errno == ENOSYS, "inotify_init1");
	if (infd < 0)
		fact("unsupported inotify_init1");
	tfd = (int)rec(syscall(SYS_timerfd_create, CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC), "timerfd_create",
		       "%d, 0x%x", CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
	must(tfd >= 0, "timerfd_create");
	sigemptyset(&mask);
	sigaddset(&mask, SIGUSR1);
	sfd = (int)rec(syscall(SYS_signalfd4, -1, &mask, 8, SFD_CLOEXEC), "signalfd4", "-1, [USR1], 8, 0x%x",
		       SFD_CLOEXEC);
	must(sfd >= 0, "signalfd4");

	/* a file: openat2 creates it, then its mode, owner, lock and a copy */
	fd = (int)rec(syscall(SYS_openat2, AT_FDCWD, file, &how, sizeof(how)), "openat2",
		      "-100, \"%s\", {flags=0x%llx, mode=0%llo, resolve=0x%llx}, %zu", file,
		      (unsigned long long)how.flags, (unsigned long long)how.mode, (unsigned long long)how.resolve,
		      sizeof(how));
	must(fd >= 0, "openat2");
	fd_fact("openat2", fd);
	/* an open-how record that cannot be read: the event is dropped. Unmapped,
	 * not PROT_NONE: strace reads a PROT_NONE page through ptrace's forced
	 * access where it has no process_vm_readv (the debug kernel) */
	unreadable = mmap(NULL, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	munmap(unreadable, 4096);
	must(rec(syscall(SYS_openat2, AT_FDCWD, file, unreadable, sizeof(how)), "openat2", "-100, \"%s\", %p, %zu",
		 file, unreadable, sizeof(how)) < 0 &&
		     errno == EFAULT,
	     "openat2 with an unreadable open_how");
	must(rec(syscall(SYS_fchmod, fd, 0104755), "fchmod", "%d, 0%o", fd, 0104755) == 0, "fchmod");
	must(rec(syscall(SYS_fchown, fd, 1000, 2000), "fchown", "%d, 1000, 2000", fd) == 0, "fchown");
	must(rec(syscall(SYS_fchown, fd, -1, -1), "fchown", "%d, -1, -1", fd) == 0, "fchown -1 -1");
	must(rec(syscall(SYS_flock, fd, LOCK_EX | LOCK_NB), "flock", "%d, 0x%x", fd, LOCK_EX | LOCK_NB) == 0, "flock");
	must(rec(syscall(SYS_flock, fd, LOCK_UN), "flock", "%d, 0x%x", fd, LOCK_UN) == 0, "flock LOCK_UN");
	dupfd = (int)rec(syscall(SYS_dup, fd), "dup", "%d", fd);
	must(dupfd > fd, "dup");

	/* the file again, by its handle: first into descriptor 0, then into another (both with its path) */
	handle.h.handle_bytes = MAX_HANDLE_SZ;
	must(syscall(SYS_name_to_handle_at, AT_FDCWD, file, &handle.h, &mount_id, 0) == 0, "name_to_handle_at");
	mount_fd = dirfd;
	must(rec(syscall(SYS_close, 0), "close", "0") == 0, "close 0");
	hfd0 = (int)rec(syscall(SYS_open_by_handle_at, mount_fd, &handle.h, O_RDONLY), "open_by_handle_at",
			"%d, {handle_bytes=%u, handle_type=%d}, 0x%x", mount_fd, handle.h.handle_bytes,
			handle.h.handle_type, O_RDONLY);
	must(hfd0 == 0, "open_by_handle_at into descriptor 0");
	hfd = (int)rec(syscall(SYS_open_by_handle_at, mount_fd, &handle.h, O_RDWR | O_CLOEXEC), "open_by_handle_at",
		       "%d, {handle_bytes=%u, handle_type=%d}, 0x%x", mount_fd, handle.h.handle_bytes,
		       handle.h.handle_type, O_RDWR | O_CLOEXEC);
	must(hfd > 0, "open_by_handle_at");
	fd_fact("handle", hfd);
	fact("handle-path %s", file);

	/* a tmpfs to be, configured */
	fsfd = (int)syscall(SYS_fsopen, "tmpfs", FSOPEN_CLOEXEC);
	must(fsfd >= 0, "fsopen");
	must(rec(syscall(SYS_fsconfig, fsfd, FSCONFIG_SET_STRING, "size", "1m", 0), "fsconfig",
		 "%d, 0x%x, \"size\", \"1m\", 0", fsfd, FSCONFIG_SET_STRING) == 0,
	     "fsconfig SET_STRING");
	must(rec(syscall(SYS_fsconfig, fsfd, FSCONFIG_SET_FLAG, "ro", NULL, 0), "fsconfig", "%d, 0x%x, \"ro\", NULL, 0",
		 fsfd, FSCONFIG_SET_FLAG) == 0,
	     "fsconfig SET_FLAG");
	must(rec(syscall(SYS_fsconfig, fsfd, FSCONFIG_SET_STRING, "ovx-no-such-key", "x", 0), "fsconfig",
		 "%d, 0x%x, \"ovx-no-such-key\", \"x\", 0", fsfd, FSCONFIG_SET_STRING) < 0,
	     "fsconfig of an unknown key");

	/* closing: a range with CLOEXEC past every descriptor, then the descriptors themselves */
	must(rec(syscall(SYS_close_range, 1000, ~0U, CLOSE_RANGE_CLOEXEC), "close_range", "1000, %u, 0x%x", ~0U,
		 CLOSE_RANGE_CLOEXEC) == 0,
	     "close_range CLOEXEC");
	must(rec(syscall(SYS_close_range, efd, sfd, 0), "close_range", "%d, %d, 0", efd, sfd) == 0, "close_range");
	must(rec(syscall(SYS_close, memfd), "close", "%d", memfd) == 0, "close memfd");
	must(rec(syscall(SYS_close, sfd), "close", "%d", sfd) < 0 && errno == EBADF, "close of a closed descriptor");
	return failures ? 1 : 0;
}
