/*
 * The rules of the file and descriptor calls (witness.h, tests 55, 56 and
 * 58, and 54 of the calls only x86-64 makes): the conversions the events
 * apply to the arguments, and for each call the exit event the module must
 * have recorded.
 */
#include "witness.h"

/* --- the conversions the events apply to the arguments ----------------------- */

/* The open flags whose numbers differ between the two machines (the kernel's
 * asm/fcntl.h; the C library's O_LARGEFILE is 0 on both, so these are not
 * taken from <fcntl.h>). */
#ifdef __x86_64__
#define K_O_DIRECT 0x4000
#define K_O_LARGEFILE 0x8000
#define K_O_DIRECTORY 0x10000
#else
/* The same number means different things on the two machines: 0x10000 is O_DIRECT here and
   O_DIRECTORY above, so the wrong set would swap the schema bits 0x200 and 0x400. */
#define K_O_DIRECTORY 0x4000
#define K_O_DIRECT 0x10000
#define K_O_LARGEFILE 0x20000
#endif

/* Translates the access mode through a table and every other flag bit by bit; bits without an
   entry vanish. Example: 0x80241 (write only, create, truncate, close-on-exec) gives 0x2 | 0x4 |
   0x100 | 0x1000 = 0x1106. */
uint32_t wt_open_flags(uint64_t k)
{
	static const struct {
		uint32_t kernel, schema;
	} bits[] = {
		{0x40, 0x4},       /* O_CREAT */
		{0x400000, 0x2000}, /* __O_TMPFILE (a directory open is none) */
		{0x400, 0x8},      /* O_APPEND */
		{0x80, 0x20},      /* O_EXCL */
		{0x800, 0x40},     /* O_NONBLOCK */
		{0x1000, 0x10},    /* O_DSYNC (O_SYNC is 0x101000: both) */
		{0x100000, 0x80},  /* __O_SYNC */
		{0x200, 0x100},    /* O_TRUNC */
		{K_O_DIRECT, 0x200},
		{K_O_DIRECTORY, 0x400},
		{K_O_LARGEFILE, 0x800},
		{0x80000, 0x1000}, /* O_CLOEXEC */
	};
	/* The kernel's access mode is a number from 0 to 3, not a set of bits, and read-only is 0, so
	   it can't go through the bit table. The schema has a read bit and a write bit; the value 3 is
	   reported as read. */
	static const uint32_t access[4] = {0x1, 0x2, 0x3, 0x1};
	uint32_t s = access[k & 3];

	for (size_t i = 0; i < sizeof(bits) / sizeof(bits[0]); i++)
		if (k & bits[i].kernel)
			s |= bits[i].schema;
	return s;
}

/* The mode counts only when the flags can create a file; otherwise 0 is expected whatever was
   passed. The mask keeps the permission, setuid, setgid and sticky bits: flags 0x41 with mode
   0100644 give 0644. */
uint32_t wt_open_mode(uint64_t flags, uint64_t mode)
{
	return (flags & 0x400040) ? (uint32_t)(mode & 0xfff) : 0; /* O_CREAT, __O_TMPFILE */
}

/* Descriptor-creation flags of pipe2, eventfd2, inotify_init1, signalfd4. */
static uint32_t wt_fd_flags(uint64_t k, int is_pipe2)
{
	uint32_t s = 0;

	/* With bit 31 set, no flag at all is reported, not even the known ones. Otherwise 0x80800
	   (non-blocking and close-on-exec) gives 0x1040. */
	if (k & 0x80000000u)
		return 0;
	if (k & 0x800)
		s |= 0x40;
	if (k & 0x80000)
		s |= 0x1000;
	/* Only pipe2 reports O_DIRECT; for the other calls the bit is ignored. */
	if (is_pipe2 && (k & K_O_DIRECT))
		s |= 0x200;
	return s;
}

/* The schema numbers follow the kernel's plus one only up to command 5; after that there are gaps
   (6 becomes 8, 1030 becomes 26), hence the table. A command without an entry is expected as 0,
   and its event is still wanted. */
static uint8_t wt_fcntl_cmd(uint64_t k)
{
	static const struct {
		uint64_t kernel;
		uint8_t schema;
	} cmds[] = {{0, 1},    {1, 2},     {2, 3},     {3, 4},     {4, 5},     {5, 6},     {6, 8},     {7, 9},
		    {8, 10},   {9, 12},    {10, 13},   {11, 15},   {15, 21},   {16, 22},   {36, 30},   {37, 31},
		    {38, 32},  {1024, 23}, {1025, 24}, {1026, 27}, {1029, 25}, {1030, 26}, {1031, 28}, {1032, 29}};

	for (size_t i = 0; i < sizeof(cmds) / sizeof(cmds[0]); i++)
		if (cmds[i].kernel == k)
			return cmds[i].schema;
	return 0;
}

/* Keeps the low twelve mode bits and adds the file type if it is one mknod can create. 0644
   without a type becomes 0x81a4, a regular file; a directory type is left out, so 0x41ed becomes
   0x1ed. */
static uint32_t wt_mknod_mode(uint64_t k)
{
	uint32_t type = (uint32_t)k & 0xf000, s = (uint32_t)k & 0xfff;

	/* mknod treats a missing type as a regular file, so both spellings give the same expected
	   value. */
	if (type == 0 || type == 0x8000)
		s |= 0x8000;
	else if (type == 0x1000 || type == 0x2000 || type == 0x6000 || type == 0xc000)
		s |= type;
	return s;
}

/* The low 8 bits stay in place. Device 8:1 is 0x801 in user space and becomes 0x800001, which is 8
   << 20 | 1. Applying the exchange twice gives the number back. */
uint32_t wt_dev_exchange(uint32_t d)
{
	return (d & 0xff) | ((d >> 12) & 0xfff00) | ((d & 0xfff00) << 12);
}

/* --- strace's calls into expected events ------------------------------------------ */

static int wt_rule_openat(const struct st_call *c, struct wt_want *w)
{
	/* strace prints the mode only when the flags create a file, so a call with three arguments has
	   no fourth to parse. */
	uint64_t flags = st_u(c, 2), mode = c->nargs > 3 ? st_u(c, 3) : 0;

	wt_init(w, PPME_OPENAT_2_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	wt_int(w, 8, st_u(c, 0));
	wt_st_str(w, c, 1);
	/* the descriptor flags (O_F_CREATED, layers) are the kernel's: checked apart */
	wt_masked(w, 4, wt_open_flags(flags), ~0x1c000ull & 0xffffffffull);
	wt_int(w, 4, wt_open_mode(flags, mode));
	/* A failed open has no file, so both values must be exactly 0. On success wt_any still takes
	   up each position, which keeps the parameter count right. */
	if (c->err) {
		wt_int(w, 4, 0);
		wt_int(w, 8, 0);
	} else {
		wt_any(w); /* dev and ino: from stat */
		wt_any(w);
	}
	return 1;
}

/* The common shape of calls that report their result and first descriptor. Rules with more
   parameters call it first and append theirs, as dup2 does. */
static int wt_rule_res_fd(const struct st_call *c, struct wt_want *w, unsigned type)
{
	wt_init(w, type);
	/* An error travels as a negative number in 64 bits: ENOENT is expected as 0xfffffffffffffffe. */
	wt_int(w, 8, (uint64_t)wt_res(c));
	wt_int(w, 8, st_u(c, 0));
	return 1;
}

static int wt_rule_close(const struct st_call *c, struct wt_want *w) { return wt_rule_res_fd(c, w, PPME_CLOSE_X); }

static int wt_rule_getdents64(const struct st_call *c, struct wt_want *w) { return wt_rule_res_fd(c, w, PPME_GETDENTS64_X); }

static int wt_rule_fchdir(const struct st_call *c, struct wt_want *w) { return wt_rule_res_fd(c, w, PPME_FCHDIR_X); }

static int wt_rule_fstat(const struct st_call *c, struct wt_want *w) { return wt_rule_res_fd(c, w, PPME_FSTAT_X); }

static int wt_rule_dup(const struct st_call *c, struct wt_want *w) { return wt_rule_res_fd(c, w, PPME_DUP_2_X); }

static int wt_rule_dup3(const struct st_call *c, struct wt_want *w)
{
	wt_init(w, PPME_DUP3_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	wt_int(w, 8, st_u(c, 0));
	wt_int(w, 8, st_u(c, 1));
	/* Only O_CLOEXEC is translated, to the schema's 0x1000; other bits in the flags argument are
	   not reported. */
	wt_int(w, 4, (st_u(c, 2) & 0x80000) ? 0x1000 : 0);
	return 1;
}

static int wt_rule_fcntl(const struct st_call *c, struct wt_want *w)
{
	wt_init(w, PPME_FCNTL_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	wt_int(w, 8, st_u(c, 0));
	/* One byte is enough, since the largest schema number in the table is 32. */
	wt_int(w, 1, wt_fcntl_cmd(st_u(c, 1)));
	if (c->nargs > 2)
		wt_int(w, 8, st_u(c, 2));
	else
		wt_any(w); /* a command without an argument: the register holds anything */
	return 1;
}

/* pipe and pipe2 begin alike: the result, the two descriptors strace
 * prints as "[R, W]", the pipe's inode. */
static void wt_pipe_fds(const struct st_call *c, struct wt_want *w, unsigned type)
{
	/* When the call fails strace has no pair to print, sscanf fills nothing, and both descriptors
	   are expected as -1. */
	int fd1 = -1, fd2 = -1;

	if (c->nargs > 0)
		sscanf(c->arg[0], "[%d, %d]", &fd1, &fd2);
	wt_init(w, type);
	wt_int(w, 8, (uint64_t)wt_res(c));
	wt_int(w, 8, (uint64_t)(int64_t)fd1);
	wt_int(w, 8, (uint64_t)(int64_t)fd2);
	wt_any(w); /* ino: from /proc/PID/fd */
}

static int wt_rule_pipe2(const struct st_call *c, struct wt_want *w)
{
	wt_pipe_fds(c, w, PPME_PIPE2_X);
	/* The flags follow the inode, so this must come after wt_pipe_fds. The 1 lets O_DIRECT
	   through. */
	wt_int(w, 4, wt_fd_flags(st_u(c, 1), 1));
	return 1;
}

static int wt_rule_lseek(const struct st_call *c, struct wt_want *w)
{
	uint64_t whence = st_u(c, 2);

	wt_init(w, PPME_LSEEK_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	wt_int(w, 8, st_u(c, 0));
	wt_int(w, 8, st_u(c, 1));
	/* Only the values 0 to 2 are carried over; SEEK_DATA (3) and SEEK_HOLE (4) are expected as 0,
	   the same as SEEK_SET. */
	wt_int(w, 1, whence <= 2 ? whence : 0);
	return 1;
}

static int wt_rule_mkdirat(const struct st_call *c, struct wt_want *w)
{
	wt_init(w, PPME_MKDIRAT_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	wt_int(w, 8, st_u(c, 0));
	wt_st_str(w, c, 1);
	/* The mode is expected exactly as passed, without the 0xfff mask that the chmod rules apply. */
	wt_int(w, 4, st_u(c, 2));
	return 1;
}

static int wt_rule_unlinkat(const struct st_call *c, struct wt_want *w)
{
	wt_init(w, PPME_UNLINKAT_2_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	wt_int(w, 8, st_u(c, 0));
	wt_st_str(w, c, 1);
	/* Only AT_REMOVEDIR (0x200) is reported. */
	wt_int(w, 4, st_u(c, 2) & 0x200);
	return 1;
}

/* linkat's directories: all 64 bits, AT_FDCWD in the low half as -100. */
static uint64_t wt_linkat_dir(uint64_t v)
{
	/* The low 32 bits decide: 0xffffff9c becomes the 64-bit -100, while a descriptor such as 5
	   keeps its value, upper half included. */
	return (uint32_t)v == (uint32_t)-100 ? (uint64_t)-100 : v;
}

static int wt_rule_linkat(const struct st_call *c, struct wt_want *w)
{
	wt_init(w, PPME_LINKAT_2_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	wt_int(w, 8, wt_linkat_dir(st_u(c, 0)));
	wt_st_str(w, c, 1);
	wt_int(w, 8, wt_linkat_dir(st_u(c, 2)));
	wt_st_str(w, c, 3);
	/* Keeps AT_SYMLINK_FOLLOW (0x400) and AT_EMPTY_PATH (0x1000). */
	wt_int(w, 4, st_u(c, 4) & 0x1400);
	return 1;
}

static int wt_rule_symlinkat(const struct st_call *c, struct wt_want *w)
{
	wt_init(w, PPME_SYMLINKAT_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	/* The parameters follow the call's order: the target text comes before the directory
	   descriptor, which belongs to the second path only. */
	wt_st_str(w, c, 0);
	wt_int(w, 8, st_u(c, 1));
	wt_st_str(w, c, 2);
	return 1;
}

static int wt_rule_renameat(const struct st_call *c, struct wt_want *w)
{
	wt_init(w, PPME_RENAMEAT_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	wt_int(w, 8, st_u(c, 0));
	wt_st_str(w, c, 1);
	wt_int(w, 8, st_u(c, 2));
	wt_st_str(w, c, 3);
	return 1;
}

static int wt_rule_renameat2(const struct st_call *c, struct wt_want *w)
{
	/* renameat's rule also sets the type, so the type must be replaced after it has run. The flags
	   then become the sixth parameter. */
	wt_rule_renameat(c, w);
	w->type = PPME_RENAMEAT2_X;
	wt_int(w, 4, st_u(c, 4));
	return 1;
}

static int wt_rule_fchmodat(const struct st_call *c, struct wt_want *w)
{
	wt_init(w, PPME_FCHMODAT_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	wt_int(w, 8, st_u(c, 0));
	wt_st_str(w, c, 1);
	/* File type bits are cut off: 0100644 is expected as 0644. */
	wt_int(w, 4, st_u(c, 2) & 0xfff);
	return 1;
}

static int wt_rule_fchmod(const struct st_call *c, struct wt_want *w)
{
	wt_init(w, PPME_FCHMOD_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	wt_int(w, 8, st_u(c, 0));
	wt_int(w, 4, st_u(c, 1) & 0xfff);
	return 1;
}

static int wt_rule_fchownat(const struct st_call *c, struct wt_want *w)
{
	wt_init(w, PPME_FCHOWNAT_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	wt_int(w, 8, st_u(c, 0));
	wt_st_str(w, c, 1);
	/* Owner and group are 32-bit values, so the -1 that leaves one of them unchanged is 0xffffffff
	   in the event. */
	wt_int(w, 4, st_u(c, 2));
	wt_int(w, 4, st_u(c, 3));
	wt_int(w, 4, st_u(c, 4) & 0x1400);
	return 1;
}

static int wt_rule_fchown(const struct st_call *c, struct wt_want *w)
{
	wt_init(w, PPME_FCHOWN_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	wt_int(w, 8, st_u(c, 0));
	wt_int(w, 4, st_u(c, 1));
	wt_int(w, 4, st_u(c, 2));
	return 1;
}

/* The device argument i of a mknod in the kernel's form. strace prints the
 * device of a character or block node as makedev(M, m), and none for the
 * other types (their argument is 0). */
static uint32_t wt_mknod_dev(const struct st_call *c, int i)
{
	unsigned major = 0, minor = 0;

	/* %i accepts the hex numbers strace prints: makedev(0x1, 0x3) gives 0x100003, with the major
	   number from bit 20 up. Both numbers must parse, otherwise the argument is taken as a plain
	   number. */
	if (c->nargs > i && sscanf(c->arg[i], "makedev(%i, %i)", &major, &minor) == 2)
		return (major << 20) | minor;
	/* A plain number is still in the user-space form and has to be exchanged; 0 stays 0. */
	if (c->nargs > i)
		return wt_dev_exchange((uint32_t)st_u(c, i));
	return 0;
}

static int wt_rule_mknodat(const struct st_call *c, struct wt_want *w)
{
	wt_init(w, PPME_MKNODAT_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	wt_int(w, 8, st_u(c, 0));
	wt_st_str(w, c, 1);
	wt_int(w, 4, wt_mknod_mode(st_u(c, 2)));
	wt_int(w, 4, wt_mknod_dev(c, 3));
	return 1;
}

static int wt_rule_newfstatat(const struct st_call *c, struct wt_want *w)
{
	wt_init(w, PPME_NEWFSTATAT_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	wt_int(w, 8, st_u(c, 0));
	wt_st_str(w, c, 1);
	/* Argument 2 is the stat buffer and has no parameter, so the flags come from argument 3. The
	   mask keeps AT_SYMLINK_NOFOLLOW, AT_NO_AUTOMOUNT and AT_EMPTY_PATH. */
	wt_int(w, 4, st_u(c, 3) & 0x1900);
	return 1;
}

static int wt_rule_chdir(const struct st_call *c, struct wt_want *w)
{
	wt_init(w, PPME_CHDIR_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	wt_st_str(w, c, 0);
	return 1;
}

static int wt_rule_getcwd(const struct st_call *c, struct wt_want *w)
{
	wt_init(w, PPME_GETCWD_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	/* The buffer holds a path only after a successful call, so a failed one must carry an empty
	   parameter. */
	if (c->err)
		wt_empty(w);
	else
		wt_st_str(w, c, 0);
	return 1;
}

/* Old callers put the magic number 0xc0ed in the upper half of the flags; it is removed, so
   0xc0ed0001 becomes 0x1. With any other upper half all 32 bits are kept, as real flags live there
   too. */
static uint32_t wt_mount_flags(uint64_t k)
{
	return (k & 0xffff0000u) == 0xc0ed0000u ? (uint32_t)(k & 0xffff) : (uint32_t)k;
}

static int wt_rule_mount(const struct st_call *c, struct wt_want *w)
{
	wt_init(w, PPME_MOUNT_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	wt_st_str(w, c, 0);
	wt_st_str(w, c, 1);
	wt_st_str(w, c, 2);
	wt_int(w, 4, wt_mount_flags(st_u(c, 3)));
	return 1;
}

static int wt_rule_umount2(const struct st_call *c, struct wt_want *w)
{
	wt_init(w, PPME_UMOUNT2_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	wt_st_str(w, c, 0);
	/* The four bits kept are MNT_FORCE, MNT_DETACH, MNT_EXPIRE and UMOUNT_NOFOLLOW. */
	wt_int(w, 4, st_u(c, 1) & 0xf);
	return 1;
}

static int wt_rule_ioctl(const struct st_call *c, struct wt_want *w)
{
	uint64_t arg;

	wt_init(w, PPME_IOCTL_2_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	wt_int(w, 8, st_u(c, 0));
	wt_int(w, 8, st_u(c, 1));
	/* Only an argument strace printed as a number can be compared; arg is not used otherwise. */
	if (st_num(c, 2, &arg))
		wt_int(w, 8, arg);
	else
		wt_any(w); /* decoded as a structure */
	return 1;
}

static int wt_rule_flock(const struct st_call *c, struct wt_want *w)
{
	wt_init(w, PPME_FLOCK_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	wt_int(w, 8, st_u(c, 0));
	/* Keeps LOCK_SH, LOCK_EX, LOCK_NB and LOCK_UN. */
	wt_int(w, 4, st_u(c, 1) & 0xf);
	return 1;
}

static int wt_rule_memfd_create(const struct st_call *c, struct wt_want *w)
{
	wt_init(w, PPME_MEMFD_CREATE_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	wt_st_str(w, c, 0);
	/* Keeps MFD_CLOEXEC, MFD_ALLOW_SEALING and MFD_HUGETLB; higher bits, such as the huge page
	   size, are not reported. */
	wt_int(w, 4, st_u(c, 1) & 0x7);
	return 1;
}

static int wt_rule_eventfd2(const struct st_call *c, struct wt_want *w)
{
	wt_init(w, PPME_EVENTFD2_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	/* The event has the flags before the initial value, the reverse of the call's arguments. Two
	   bytes hold the largest result, 0x1040. */
	wt_int(w, 2, wt_fd_flags(st_u(c, 1), 0));
	wt_int(w, 8, st_u(c, 0));
	return 1;
}

static int wt_rule_epoll_create1(const struct st_call *c, struct wt_want *w)
{
	wt_init(w, PPME_EPOLL_CREATE1_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	/* Close-on-exec is reported as 1 here, not as the 0x1000 that wt_fd_flags gives. */
	wt_int(w, 4, (st_u(c, 0) & 0x80000) ? 1 : 0);
	return 1;
}

static int wt_rule_inotify_init1(const struct st_call *c, struct wt_want *w)
{
	wt_init(w, PPME_INOTIFY_INIT1_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	wt_int(w, 2, wt_fd_flags(st_u(c, 0), 0));
	return 1;
}

static int wt_rule_timerfd_create(const struct st_call *c, struct wt_want *w)
{
	uint64_t flags = st_u(c, 1);

	wt_init(w, PPME_TIMERFD_CREATE_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	wt_int(w, 1, st_u(c, 0) & 0xff);
	/* Only the non-blocking flag is reported, under the same bit 31 rule as in wt_fd_flags;
	   close-on-exec leaves no trace in this byte. */
	wt_int(w, 1, (!(flags & 0x80000000u) && (flags & 0x800)) ? 0x40 : 0);
	return 1;
}

static int wt_rule_signalfd4(const struct st_call *c, struct wt_want *w)
{
	wt_init(w, PPME_SIGNALFD4_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	/* The flags are the call's fourth argument but come right after the result in the event, ahead
	   of the descriptor. */
	wt_int(w, 2, wt_fd_flags(st_u(c, 3), 0));
	wt_int(w, 8, st_u(c, 0));
	wt_int(w, 4, 0); /* the mask is not read */
	return 1;
}

static int wt_rule_close_range(const struct st_call *c, struct wt_want *w)
{
	wt_init(w, PPME_CLOSE_RANGE_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	wt_int(w, 4, st_u(c, 0));
	wt_int(w, 4, st_u(c, 1));
	/* Keeps CLOSE_RANGE_UNSHARE (0x2) and CLOSE_RANGE_CLOEXEC (0x4). */
	wt_int(w, 4, st_u(c, 2) & 0x6);
	return 1;
}

static int wt_rule_openat2(const struct st_call *c, struct wt_want *w)
{
	uint64_t flags = 0, mode = 0, resolve = 0, r = 0;

	/* strace prints the record as a structure in braces when it can read it, and as a bare pointer
	   when it can't. */
	if (c->nargs < 3 || c->arg[2][0] != '{')
		return 0; /* the open-how record could not be read: dropped */
	/* A field strace leaves out keeps its starting value of 0. */
	st_field(c, 2, "flags", &flags);
	st_field(c, 2, "mode", &mode);
	st_field(c, 2, "resolve", &resolve);
	/* The schema orders the resolve bits differently, so each is moved on its own: RESOLVE_NO_XDEV
	   (0x1) with RESOLVE_BENEATH (0x8) gives 0x10 | 0x1 = 0x11. Only 0x20 keeps its place. */
	if (resolve & 0x1) r |= 0x10;
	if (resolve & 0x2) r |= 0x4;
	if (resolve & 0x4) r |= 0x8;
	if (resolve & 0x8) r |= 0x1;
	if (resolve & 0x10) r |= 0x2;
	if (resolve & 0x20) r |= 0x20;
	wt_init(w, PPME_OPENAT2_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	wt_int(w, 8, st_u(c, 0));
	wt_st_str(w, c, 1);
	wt_masked(w, 4, wt_open_flags(flags), ~0x1c000ull & 0xffffffffull);
	wt_int(w, 4, wt_open_mode(flags, mode));
	wt_int(w, 4, r);
	if (c->err) {
		wt_int(w, 4, 0);
		wt_int(w, 8, 0);
	} else {
		wt_any(w);
		wt_any(w);
	}
	return 1;
}

/* The handle itself, argument 1, has no parameter and neither has a creation mode; the path the
   handle led to takes a position between the flags and the device. */
static int wt_rule_open_by_handle_at(const struct st_call *c, struct wt_want *w)
{
	wt_init(w, PPME_OPEN_BY_HANDLE_AT_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	wt_int(w, 8, st_u(c, 0));
	wt_masked(w, 4, wt_open_flags(st_u(c, 2)), ~0x1c000ull & 0xffffffffull);
	if (wt_res(c) >= 0)
		wt_any(w); /* the path (descriptor 0 too): the program knows it */
	else
		wt_empty(w);
	if (c->err) {
		wt_int(w, 4, 0);
		wt_int(w, 8, 0);
	} else {
		wt_any(w);
		wt_any(w);
	}
	return 1;
}

static int wt_rule_fsconfig(const struct st_call *c, struct wt_want *w)
{
	uint32_t cmd = (uint32_t)st_u(c, 1);
	int64_t res = wt_res(c);

	wt_init(w, PPME_FSCONFIG_X);
	wt_int(w, 8, (uint64_t)res);
	wt_int(w, 8, st_u(c, 0));
	wt_int(w, 4, cmd);
	wt_st_str(w, c, 2);
	/* The value has two positions, one for bytes and one for text, and the command decides which
	   is filled: 2 (binary) the first; 1, 3 and 4 (string, path, empty path) the second. Other
	   commands leave both empty, as does any failure; a descriptor (command 5) shows up only in
	   the last argument. */
	if (res >= 0 && cmd == 2)
		wt_any(w); /* binary values: the program knows them */
	else
		wt_empty(w);
	if (res >= 0 && (cmd == 1 || cmd == 3 || cmd == 4))
		wt_st_str(w, c, 3);
	else
		wt_empty(w);
	wt_int(w, 4, st_u(c, 4));
	return 1;
}

#ifdef __x86_64__
/* --- the calls only x86-64 makes (AArch64 has their ...at forms) --------------------- */

static int wt_rule_open(const struct st_call *c, struct wt_want *w)
{
	/* As for openat, but without a directory descriptor, so each argument sits one place earlier. */
	uint64_t flags = st_u(c, 1), mode = c->nargs > 2 ? st_u(c, 2) : 0;

	wt_init(w, PPME_OPEN_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	wt_st_str(w, c, 0);
	wt_masked(w, 4, wt_open_flags(flags), ~0x1c000ull & 0xffffffffull);
	wt_int(w, 4, wt_open_mode(flags, mode));
	if (c->err) {
		wt_int(w, 4, 0);
		wt_int(w, 8, 0);
	} else {
		wt_any(w); /* dev and ino: from stat */
		wt_any(w);
	}
	return 1;
}

static int wt_rule_creat(const struct st_call *c, struct wt_want *w)
{
	wt_init(w, PPME_CREAT_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	wt_st_str(w, c, 0);
	/* creat always asks for a file to be created, so the mode is expected without a look at any
	   flags, and the event has no parameter for them. */
	wt_int(w, 4, st_u(c, 1) & 0xfff);
	if (c->err) {
		wt_int(w, 4, 0);
		wt_int(w, 8, 0);
	} else {
		wt_any(w);
		wt_any(w);
	}
	wt_int(w, 2, 0); /* creat_flags: no overlay layer outside an overlay */
	return 1;
}

/* res and one path: stat, lstat, rmdir, unlink. */
static int wt_rule_res_path(const struct st_call *c, struct wt_want *w, unsigned type)
{
	/* Also the start of the longer path rules below, which append their own parameters in event
	   order after calling it. */
	wt_init(w, type);
	wt_int(w, 8, (uint64_t)wt_res(c));
	wt_st_str(w, c, 0);
	return 1;
}

static int wt_rule_stat(const struct st_call *c, struct wt_want *w) { return wt_rule_res_path(c, w, PPME_STAT_X); }

static int wt_rule_lstat(const struct st_call *c, struct wt_want *w) { return wt_rule_res_path(c, w, PPME_LSTAT_X); }

static int wt_rule_rmdir(const struct st_call *c, struct wt_want *w) { return wt_rule_res_path(c, w, PPME_RMDIR_2_X); }

static int wt_rule_unlink(const struct st_call *c, struct wt_want *w) { return wt_rule_res_path(c, w, PPME_UNLINK_2_X); }

/* res and two paths (or a string and a path): rename, link, symlink. */
static int wt_rule_res_two(const struct st_call *c, struct wt_want *w, unsigned type)
{
	wt_rule_res_path(c, w, type);
	wt_st_str(w, c, 1);
	return 1;
}

static int wt_rule_rename(const struct st_call *c, struct wt_want *w) { return wt_rule_res_two(c, w, PPME_RENAME_X); }

static int wt_rule_link(const struct st_call *c, struct wt_want *w) { return wt_rule_res_two(c, w, PPME_LINK_2_X); }

static int wt_rule_symlink(const struct st_call *c, struct wt_want *w) { return wt_rule_res_two(c, w, PPME_SYMLINK_X); }

static int wt_rule_access(const struct st_call *c, struct wt_want *w)
{
	wt_rule_res_path(c, w, PPME_ACCESS_X);
	/* Keeps the read, write and execute bits; 0 is the plain test for existence. */
	wt_int(w, 4, st_u(c, 1) & 0x7);
	return 1;
}

static int wt_rule_mkdir(const struct st_call *c, struct wt_want *w)
{
	wt_rule_res_path(c, w, PPME_MKDIR_2_X);
	wt_int(w, 4, st_u(c, 1));
	return 1;
}

static int wt_rule_chmod(const struct st_call *c, struct wt_want *w)
{
	wt_rule_res_path(c, w, PPME_CHMOD_X);
	wt_int(w, 4, st_u(c, 1) & 0xfff);
	return 1;
}

static int wt_rule_chown_any(const struct st_call *c, struct wt_want *w, unsigned type)
{
	wt_rule_res_path(c, w, type);
	wt_int(w, 4, st_u(c, 1));
	wt_int(w, 4, st_u(c, 2));
	return 1;
}

static int wt_rule_chown(const struct st_call *c, struct wt_want *w) { return wt_rule_chown_any(c, w, PPME_CHOWN_X); }

static int wt_rule_lchown(const struct st_call *c, struct wt_want *w) { return wt_rule_chown_any(c, w, PPME_LCHOWN_X); }

static int wt_rule_mknod(const struct st_call *c, struct wt_want *w)
{
	wt_rule_res_path(c, w, PPME_MKNOD_X);
	wt_int(w, 4, wt_mknod_mode(st_u(c, 1)));
	wt_int(w, 4, wt_mknod_dev(c, 2));
	return 1;
}

/* readlink has no event of its own: the generic one, code 0 (AArch64 has no
 * call of that name to take a code from), and its native number. */
static int wt_rule_readlink(const struct st_call *c, struct wt_want *w)
{
	(void)c;
	/* The generic event carries neither the result nor the path, so two calls of readlink can't be
	   told apart by their parameters, only by order and number. */
	wt_init(w, PPME_SYSCALL_X);
	wt_int(w, 2, 0);
	wt_int(w, 2, SYS_readlink);
	return 1;
}

static int wt_rule_pipe(const struct st_call *c, struct wt_want *w)
{
	wt_pipe_fds(c, w, PPME_PIPE_X);
	return 1;
}

static int wt_rule_dup2(const struct st_call *c, struct wt_want *w)
{
	wt_rule_res_fd(c, w, PPME_DUP2_X);
	wt_int(w, 8, st_u(c, 1));
	return 1;
}

static int wt_rule_getdents(const struct st_call *c, struct wt_want *w) { return wt_rule_res_fd(c, w, PPME_GETDENTS_X); }

static int wt_rule_epoll_create(const struct st_call *c, struct wt_want *w)
{
	wt_init(w, PPME_EPOLL_CREATE_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	wt_int(w, 4, st_u(c, 0));
	return 1;
}

static int wt_rule_epoll_wait(const struct st_call *c, struct wt_want *w)
{
	wt_init(w, PPME_EPOLL_WAIT_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	/* Taking the low 32 bits as signed makes 0xffffffff and -1 the same expected value, -1 in 64
	   bits. */
	wt_int(w, 8, (uint64_t)(int64_t)(int32_t)st_u(c, 2)); /* maxevents, an int */
	return 1;
}

static int wt_rule_eventfd(const struct st_call *c, struct wt_want *w)
{
	wt_init(w, PPME_EVENTFD_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	/* The initial value comes before the flags here, the opposite of eventfd2. */
	wt_int(w, 8, st_u(c, 0));
	wt_int(w, 4, 0); /* eventfd takes no flags */
	return 1;
}

static int wt_rule_signalfd(const struct st_call *c, struct wt_want *w)
{
	wt_init(w, PPME_SIGNALFD_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	wt_int(w, 8, st_u(c, 0));
	wt_int(w, 4, 0); /* the mask is not read */
	/* The flags come last and take one byte, unlike signalfd4, where they are second and take two.
	   The call has no flags argument, so 0 is expected. */
	wt_int(w, 1, 0);
	return 1;
}

static int wt_rule_inotify_init(const struct st_call *c, struct wt_want *w)
{
	wt_init(w, PPME_INOTIFY_INIT_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	wt_int(w, 1, 0);
	return 1;
}

static int wt_rule_poll(const struct st_call *c, struct wt_want *w)
{
	wt_init(w, PPME_POLL_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	wt_any(w); /* fds: the test compares them with strace's */
	/* The timeout is an int: the -1 that waits forever must be widened with its sign. */
	wt_int(w, 8, (uint64_t)(int64_t)(int32_t)st_u(c, 2));
	return 1;
}

static int wt_rule_select(const struct st_call *c, struct wt_want *w)
{
	wt_init(w, PPME_SELECT_1_X);
	/* Only the result is expected; the descriptor sets and the timeout have no parameter. */
	wt_int(w, 8, (uint64_t)wt_res(c));
	return 1;
}

/* The parent's exit event of fork and vfork: the child's pid; the process
 * facts (21 parameters in all) are the kernel's, which the test checks. */
static int wt_rule_fork_any(const struct st_call *c, struct wt_want *w, unsigned type)
{
	wt_init(w, type);
	wt_int(w, 8, (uint64_t)wt_res(c));
	/* Twenty open positions after the result make up the 21, which must fit the 24 slots of
	   wt_want. */
	for (int i = 1; i < 21; i++)
		wt_any(w);
	return 1;
}

static int wt_rule_fork(const struct st_call *c, struct wt_want *w) { return wt_rule_fork_any(c, w, PPME_FORK_3_X); }

static int wt_rule_vfork(const struct st_call *c, struct wt_want *w) { return wt_rule_fork_any(c, w, PPME_VFORK_3_X); }
#endif

/* The name must be spelled as strace prints it, since calls are matched by text, and the type must
   be the one the rule gives wt_init, since events are picked by this column. A new rule needs a
   line here to take part. The table has 38 entries, 66 on x86-64; wt_compare looks at no more than
   WT_MAX_RULES (80). */
static const struct wt_call_rule wt_file_rules[] = {
	{"getcwd", SYS_getcwd, PPME_GETCWD_X, wt_rule_getcwd},
	{"eventfd2", SYS_eventfd2, PPME_EVENTFD2_X, wt_rule_eventfd2},
	{"epoll_create1", SYS_epoll_create1, PPME_EPOLL_CREATE1_X, wt_rule_epoll_create1},
	{"dup", SYS_dup, PPME_DUP_2_X, wt_rule_dup},
	{"dup3", SYS_dup3, PPME_DUP3_X, wt_rule_dup3},
	{"fcntl", SYS_fcntl, PPME_FCNTL_X, wt_rule_fcntl},
	{"inotify_init1", SYS_inotify_init1, PPME_INOTIFY_INIT1_X, wt_rule_inotify_init1},
	{"ioctl", SYS_ioctl, PPME_IOCTL_2_X, wt_rule_ioctl},
	{"flock", SYS_flock, PPME_FLOCK_X, wt_rule_flock},
	{"mknodat", SYS_mknodat, PPME_MKNODAT_X, wt_rule_mknodat},
	{"mkdirat", SYS_mkdirat, PPME_MKDIRAT_X, wt_rule_mkdirat},
	{"unlinkat", SYS_unlinkat, PPME_UNLINKAT_2_X, wt_rule_unlinkat},
	{"symlinkat", SYS_symlinkat, PPME_SYMLINKAT_X, wt_rule_symlinkat},
	{"linkat", SYS_linkat, PPME_LINKAT_2_X, wt_rule_linkat},
	{"renameat", SYS_renameat, PPME_RENAMEAT_X, wt_rule_renameat},
	{"umount2", SYS_umount2, PPME_UMOUNT2_X, wt_rule_umount2},
	{"mount", SYS_mount, PPME_MOUNT_X, wt_rule_mount},
	{"chdir", SYS_chdir, PPME_CHDIR_X, wt_rule_chdir},
	{"fchdir", SYS_fchdir, PPME_FCHDIR_X, wt_rule_fchdir},
	{"fchmod", SYS_fchmod, PPME_FCHMOD_X, wt_rule_fchmod},
	{"fchmodat", SYS_fchmodat, PPME_FCHMODAT_X, wt_rule_fchmodat},
	{"fchownat", SYS_fchownat, PPME_FCHOWNAT_X, wt_rule_fchownat},
	{"fchown", SYS_fchown, PPME_FCHOWN_X, wt_rule_fchown},
	{"openat", SYS_openat, PPME_OPENAT_2_X, wt_rule_openat},
	{"close", SYS_close, PPME_CLOSE_X, wt_rule_close},
	{"pipe2", SYS_pipe2, PPME_PIPE2_X, wt_rule_pipe2},
	{"getdents64", SYS_getdents64, PPME_GETDENTS64_X, wt_rule_getdents64},
	{"lseek", SYS_lseek, PPME_LSEEK_X, wt_rule_lseek},
	{"signalfd4", SYS_signalfd4, PPME_SIGNALFD4_X, wt_rule_signalfd4},
	{"newfstatat", SYS_newfstatat, PPME_NEWFSTATAT_X, wt_rule_newfstatat},
	{"fstat", SYS_fstat, PPME_FSTAT_X, wt_rule_fstat},
	{"timerfd_create", SYS_timerfd_create, PPME_TIMERFD_CREATE_X, wt_rule_timerfd_create},
	{"open_by_handle_at", SYS_open_by_handle_at, PPME_OPEN_BY_HANDLE_AT_X, wt_rule_open_by_handle_at},
	{"renameat2", SYS_renameat2, PPME_RENAMEAT2_X, wt_rule_renameat2},
	{"memfd_create", SYS_memfd_create, PPME_MEMFD_CREATE_X, wt_rule_memfd_create},
	{"fsconfig", SYS_fsconfig, PPME_FSCONFIG_X, wt_rule_fsconfig},
	{"close_range", SYS_close_range, PPME_CLOSE_RANGE_X, wt_rule_close_range},
	{"openat2", SYS_openat2, PPME_OPENAT2_X, wt_rule_openat2},
#ifdef __x86_64__
	{"open", SYS_open, PPME_OPEN_X, wt_rule_open},
	{"creat", SYS_creat, PPME_CREAT_X, wt_rule_creat},
	{"stat", SYS_stat, PPME_STAT_X, wt_rule_stat},
	{"lstat", SYS_lstat, PPME_LSTAT_X, wt_rule_lstat},
	{"access", SYS_access, PPME_ACCESS_X, wt_rule_access},
	{"mkdir", SYS_mkdir, PPME_MKDIR_2_X, wt_rule_mkdir},
	{"rmdir", SYS_rmdir, PPME_RMDIR_2_X, wt_rule_rmdir},
	{"rename", SYS_rename, PPME_RENAME_X, wt_rule_rename},
	{"link", SYS_link, PPME_LINK_2_X, wt_rule_link},
	{"unlink", SYS_unlink, PPME_UNLINK_2_X, wt_rule_unlink},
	{"symlink", SYS_symlink, PPME_SYMLINK_X, wt_rule_symlink},
	{"readlink", SYS_readlink, PPME_SYSCALL_X, wt_rule_readlink},
	{"mknod", SYS_mknod, PPME_MKNOD_X, wt_rule_mknod},
	{"chmod", SYS_chmod, PPME_CHMOD_X, wt_rule_chmod},
	{"chown", SYS_chown, PPME_CHOWN_X, wt_rule_chown},
	{"lchown", SYS_lchown, PPME_LCHOWN_X, wt_rule_lchown},
	{"pipe", SYS_pipe, PPME_PIPE_X, wt_rule_pipe},
	{"dup2", SYS_dup2, PPME_DUP2_X, wt_rule_dup2},
	{"getdents", SYS_getdents, PPME_GETDENTS_X, wt_rule_getdents},
	{"epoll_create", SYS_epoll_create, PPME_EPOLL_CREATE_X, wt_rule_epoll_create},
	{"epoll_wait", SYS_epoll_wait, PPME_EPOLL_WAIT_X, wt_rule_epoll_wait},
	{"eventfd", SYS_eventfd, PPME_EVENTFD_X, wt_rule_eventfd},
	{"signalfd", SYS_signalfd, PPME_SIGNALFD_X, wt_rule_signalfd},
	{"inotify_init", SYS_inotify_init, PPME_INOTIFY_INIT_X, wt_rule_inotify_init},
	{"poll", SYS_poll, PPME_POLL_X, wt_rule_poll},
	{"select", SYS_select, PPME_SELECT_1_X, wt_rule_select},
	{"fork", SYS_fork, PPME_FORK_3_X, wt_rule_fork},
	{"vfork", SYS_vfork, PPME_VFORK_3_X, wt_rule_vfork},
#endif
};

const struct wt_rule_set wt_file_calls = WT_RULE_SET(wt_file_rules);
