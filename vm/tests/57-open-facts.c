/*
 * What the open-family exit events say of the descriptor just opened, on an
 * overlay file system and beside it. One consumer records sys_exit for
 * openat and open_by_handle_at while this thread (pinned to CPU 0, so that
 * its events lie in one ring in call order) opens, on a tmpfs:
 *
 *   overlay   lower/  only-lower, copied      upper/  only-upper
 *             work/                           merged/ the overlay of the three
 *   plain     a file beside the overlay, on the tmpfs itself
 *
 * and checks, for each openat exit event, that the flags are the open's
 * converted flags plus exactly the descriptor flags it should carry:
 * FD_LOWER_LAYER for a file only in the lower layer (also a lower file
 * opened with O_CREAT, which creates nothing), FD_UPPER_LAYER for one in the
 * upper layer, for one created through the overlay and for the copied file
 * once an open for writing has copied it up (and after a write), neither
 * beside the overlay; O_F_CREATED exactly when the O_CREAT open made the
 * file; mode; and dev and ino equal to fstat() of the same descriptor (dev
 * in st_dev's encoding). A failed open reports dev 0, ino 0 and no
 * descriptor flags. open_by_handle_at of the plain file (a handle from
 * name_to_handle_at), opened for reading and with O_PATH, reports the path
 * readlink(/proc/self/fd/N) gives, and its dev and ino.
 *
 * The module reads the layer from the overlay file system's private inode
 * record, whose layout it knows for 6.1 and 6.12 only: on other kernels it
 * reports no layer, and so the test expects none there (and says so).
 *
 * Debian's kernels have the overlay file system as a module, which
 * run-vm.sh puts at /lib/modules/overlay.ko; it is loaded here when
 * /proc/filesystems lacks it.
 */
#include "vmtest.h"
#include "overlay.h"

#include <sys/mount.h>
#include <sys/utsname.h>


/* The schema's file_flags. */
#define F_RDONLY 0x1
#define F_WRONLY 0x2
#define F_RDWR 0x3
#define F_CREAT 0x4
#define F_EXCL 0x20
#define F_CLOEXEC 0x1000
#define F_CREATED 0x4000
#define F_UPPER 0x8000
#define F_LOWER 0x10000
#define F_DESCRIPTOR (F_CREATED | F_UPPER | F_LOWER)

#define TOP "/tmp/ovl57"
#define MERGED TOP "/merged"

/* openat exit: fd, dirfd, name, flags, mode, dev, ino. */
enum { OA_FD, OA_DIRFD, OA_NAME, OA_FLAGS, OA_MODE, OA_DEV, OA_INO, OA_NPARAMS };
/* open_by_handle_at exit: fd, mountfd, flags, path, dev, ino. */
enum { OH_FD, OH_MOUNTFD, OH_FLAGS, OH_PATH, OH_DEV, OH_INO, OH_NPARAMS };

enum layer { NONE, LOWER, UPPER };

struct open_case {
	const char *what;
	const char *path;
	int flags;        /* the kernel's open flags (O_CLOEXEC added to all) */
	unsigned schema;  /* their conversion, without the descriptor flags */
	enum layer layer; /* the layer the open should report */
	int created;      /* the open creates the file */
	int fails;        /* the open fails (ENOENT) */
	int write_after;  /* write a byte through it once open */
};

static const struct open_case cases[] = {
	{"a file only in the lower layer", MERGED "/only-lower", O_RDONLY, F_RDONLY, LOWER, 0, 0, 0},
	{"a file only in the upper layer", MERGED "/only-upper", O_RDONLY, F_RDONLY, UPPER, 0, 0, 0},
	{"the lower file with O_CREAT (nothing created)", MERGED "/./only-lower", O_RDONLY | O_CREAT, F_RDONLY | F_CREAT,
	 LOWER, 0, 0, 0},
	{"the copied file before its copy-up", MERGED "/copied", O_RDONLY, F_RDONLY, LOWER, 0, 0, 0},
	{"the copied file opened for writing (copied up by the open)", MERGED "/./copied", O_WRONLY, F_WRONLY, UPPER, 0,
	 0, 1},
	{"the copied file after the copy-up and the write", MERGED "//copied", O_RDONLY, F_RDONLY, UPPER, 0, 0, 0},
	{"a file created through the overlay", MERGED "/new", O_RDWR | O_CREAT | O_EXCL, F_RDWR | F_CREAT | F_EXCL,
	 UPPER, 1, 0, 0},
	{"the created file again, with O_CREAT", MERGED "/./new", O_RDWR | O_CREAT, F_RDWR | F_CREAT, UPPER, 0, 0, 0},
	{"a file created beside the overlay", TOP "/plain", O_WRONLY | O_CREAT, F_WRONLY | F_CREAT, NONE, 1, 0, 1},
	{"the plain file again", TOP "/./plain", O_RDONLY, F_RDONLY, NONE, 0, 0, 0},
	{"a missing file on the overlay", MERGED "/missing", O_RDONLY, F_RDONLY, NONE, 0, 1, 0},
};
#define NCASES ((int)(sizeof(cases) / sizeof(cases[0])))

/* What each open returned, and fstat of its descriptor. */
static struct open_result {
	long res; /* the descriptor or -errno */
	struct stat st;
} results[NCASES];
#define CREATE_MODE 0640

static struct vt_consumer cons;
static struct vt_events evs;

static int write_file(const char *path, const char *text)
{
	int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
	int ok = fd >= 0 && write(fd, text, strlen(text)) == (ssize_t)strlen(text);

	if (fd >= 0)
		close(fd);
	return ok;
}

static int set_up(void)
{
	const char *dirs[] = {TOP "/lower", TOP "/upper", TOP "/work", MERGED};
	int ok = 1;

	mkdir(TOP, 0755);
	if (!check(mount("tmpfs", TOP, "tmpfs", 0, "size=4m") == 0, "tmpfs on " TOP ": %s", strerror(errno)))
		return 0;
	for (size_t i = 0; i < sizeof(dirs) / sizeof(dirs[0]); i++)
		ok &= mkdir(dirs[i], 0755) == 0;
	ok &= write_file(TOP "/lower/only-lower", "lower\n") && write_file(TOP "/lower/copied", "lower\n") &&
	      write_file(TOP "/upper/only-upper", "upper\n");
	if (!check(ok, "layer directories and files made"))
		return 0;
	return check(mount("overlay", MERGED, "overlay", 0,
			   "lowerdir=" TOP "/lower,upperdir=" TOP "/upper,workdir=" TOP "/work") == 0,
		     "overlay mounted on " MERGED ": %s", strerror(errno));
}

static unsigned layer_flag(enum layer l, int known)
{
	if (!known)
		return 0;
	return l == UPPER ? F_UPPER : l == LOWER ? F_LOWER : 0;
}

static const char *flag_names(unsigned f, char *buf, size_t n)
{
	snprintf(buf, n, "%s%s%s%s", f & F_CREATED ? " O_F_CREATED" : "", f & F_UPPER ? " FD_UPPER_LAYER" : "",
		 f & F_LOWER ? " FD_LOWER_LAYER" : "", f & F_DESCRIPTOR ? "" : " none");
	return buf;
}

/* The next event of `type` from thread `tid` at or after *at, in ring order. */
static const struct vt_event *next_event(unsigned type, pid_t tid, int *at)
{
	for (; *at < evs.n; (*at)++) {
		const struct vt_event *e = &evs.ev[*at];

		if (e->h.type == type && (pid_t)e->h.tid == tid) {
			(*at)++;
			return e;
		}
	}
	return NULL;
}

static void check_open_event(const struct open_case *c, const struct open_result *r, const struct vt_event *e,
			     int known)
{
	unsigned want_desc = layer_flag(c->layer, known) | (c->created ? F_CREATED : 0);
	unsigned want_flags = (c->fails ? c->schema : c->schema | want_desc) | F_CLOEXEC;
	unsigned want_mode = (c->flags & O_CREAT) ? CREATE_MODE : 0;
	uint32_t want_dev = c->fails ? 0 : (uint32_t)r->st.st_dev;
	uint64_t want_ino = c->fails ? 0 : (uint64_t)r->st.st_ino;
	char got_names[80], want_names[80], d[200];
	unsigned flags;

	if (!check(e != NULL, "%s: an openat exit event", c->what))
		return;
	if (!check(e->h.nparams == OA_NPARAMS && (size_t)e->len[OA_NAME] == strlen(c->path) + 1 &&
			   memcmp(e->param[OA_NAME], c->path, strlen(c->path) + 1) == 0,
		   "%s: the event of \"%s\" (%s)", c->what, c->path, vt_describe(e, d, sizeof(d))))
		return;
	flags = (unsigned)vt_u(e, OA_FLAGS);
	check(vt_s(e, OA_FD) == r->res && flags == want_flags,
	      "%s: fd %lld (the call returned %ld), flags 0x%x (want 0x%x): descriptor flags%s (want%s)", c->what,
	      (long long)vt_s(e, OA_FD), r->res, flags, want_flags, flag_names(flags, got_names, sizeof(got_names)),
	      flag_names(want_flags, want_names, sizeof(want_names)));
	check(vt_u(e, OA_MODE) == want_mode && vt_u(e, OA_DEV) == want_dev && vt_u(e, OA_INO) == want_ino,
	      "%s: mode 0%llo, dev 0x%llx ino %llu; %s 0%o, 0x%x, %llu", c->what, (unsigned long long)vt_u(e, OA_MODE),
	      (unsigned long long)vt_u(e, OA_DEV), (unsigned long long)vt_u(e, OA_INO),
	      c->fails ? "a failed open has" : "fstat of the descriptor:", want_mode, want_dev,
	      (unsigned long long)want_ino);
}

int main(void)
{
	const int known = layers_known();
	const pid_t tid = gettid_();
	struct {
		struct file_handle h;
		unsigned char bytes[MAX_HANDLE_SZ];
	} handle;
	char link[64], want_path[4096];
	struct stat handle_st;
	/* The handle opened as a plain file and as a path only (O_PATH): both
	 * are descriptors with a path. */
	static const int handle_flags[2] = {O_RDONLY, O_PATH};
	static const char *const handle_what[2] = {"O_RDONLY", "O_PATH"};
	long handle_fds[2] = {-1, -1};
	int mount_fd, mount_id, at = 0;
	ssize_t n;

	setvbuf(stdout, NULL, _IOLBF, 0);
	if (!known)
		note("this kernel's overlay inode layout is unknown to the module: no layer flag expected");
	if (!load_overlay() || !set_up())
		return 1;
	check(pin_to_cpu(0) == 0, "pinned to CPU 0");
	if (!check(write_file(TOP "/plain-handle", "handle\n"), "the handle's file made"))
		return 1;
	handle.h.handle_bytes = MAX_HANDLE_SZ;
	if (!check(syscall(SYS_name_to_handle_at, AT_FDCWD, TOP "/plain-handle", &handle.h, &mount_id, 0) == 0,
		   "name_to_handle_at of " TOP "/plain-handle: %s", strerror(errno)))
		return 1;
	mount_fd = open(TOP, O_RDONLY | O_DIRECTORY | O_CLOEXEC);

	if (vt_open(&cons, 0, 1) != 0)
		return 1;
	if (!check(vt_cmd(&cons, PPM_IOCTL_ENABLE_SYSCALL, SYS_openat) == 0 &&
			   vt_cmd(&cons, PPM_IOCTL_ENABLE_SYSCALL, SYS_open_by_handle_at) == 0 &&
			   vt_cmd(&cons, PPM_IOCTL_ENABLE_TP, SYS_EXIT) == 0,
		   "capture of openat and open_by_handle_at at sys_exit"))
		return 1;

	/* Every descriptor stays open until the events are read: none is reused. */
	for (int i = 0; i < NCASES; i++) {
		const struct open_case *c = &cases[i];
		struct open_result *r = &results[i];

		/* The kernel's result: the descriptor or a negative errno. */
		r->res = syscall(SYS_openat, AT_FDCWD, c->path, c->flags | O_CLOEXEC, CREATE_MODE);
		if (r->res < 0)
			r->res = -errno;
		if (r->res >= 0) {
			fstat((int)r->res, &r->st);
			if (c->write_after && write((int)r->res, "w", 1) != 1)
				check(0, "%s: write: %s", c->what, strerror(errno));
		}
		check(c->fails ? r->res == -ENOENT : r->res >= 0, "%s: openat %s", c->what,
		      r->res >= 0 ? "ok" : strerror((int)-r->res));
	}
	for (int k = 0; k < 2; k++) {
		handle_fds[k] = syscall(SYS_open_by_handle_at, mount_fd, &handle.h, handle_flags[k] | O_CLOEXEC);
		check(handle_fds[k] > 0, "open_by_handle_at(%s): %s", handle_what[k],
		      handle_fds[k] >= 0 ? "ok" : strerror(errno));
	}

	vt_stop(&cons);
	vt_read_all(&cons, &evs);
	check(evs.bad_frames == 0, "ring frames sound%s%s", evs.bad_frames ? ": " : "", evs.first_bad);

	for (int i = 0; i < NCASES; i++)
		check_open_event(&cases[i], &results[i], next_event(PPME_OPENAT_2_X, tid, &at), known);

	at = 0;
	for (int k = 0; k < 2; k++) {
		long handle_fd = handle_fds[k];
		const struct vt_event *e;
		char d[200];

		if (handle_fd <= 0)
			continue;
		e = next_event(PPME_OPEN_BY_HANDLE_AT_X, tid, &at);
		snprintf(link, sizeof(link), "/proc/self/fd/%ld", handle_fd);
		n = readlink(link, want_path, sizeof(want_path) - 1);
		want_path[n > 0 ? n : 0] = 0;
		fstat((int)handle_fd, &handle_st);
		if (check(e != NULL && e->h.nparams == OH_NPARAMS, "open_by_handle_at(%s): an exit event%s%s", handle_what[k], e ? ": " : "",
			  e ? vt_describe(e, d, sizeof(d)) : "")) {
			check(vt_s(e, OH_FD) == handle_fd && vt_s(e, OH_MOUNTFD) == mount_fd &&
				      vt_u(e, OH_FLAGS) == (F_RDONLY | F_CLOEXEC),
			      "open_by_handle_at(%s): fd %lld mountfd %lld flags 0x%llx", handle_what[k], (long long)vt_s(e, OH_FD),
			      (long long)vt_s(e, OH_MOUNTFD), (unsigned long long)vt_u(e, OH_FLAGS));
			check(n > 0 && (size_t)e->len[OH_PATH] == (size_t)n + 1 && memcmp(e->param[OH_PATH], want_path, n + 1) == 0,
			      "open_by_handle_at(%s): path \"%.*s\", readlink of the descriptor \"%s\"", handle_what[k], (int)e->len[OH_PATH],
			      (const char *)e->param[OH_PATH], want_path);
			check(vt_u(e, OH_DEV) == (uint32_t)handle_st.st_dev && vt_u(e, OH_INO) == handle_st.st_ino,
			      "open_by_handle_at(%s): dev 0x%llx ino %llu; fstat: 0x%x, %llu", handle_what[k], (unsigned long long)vt_u(e, OH_DEV),
			      (unsigned long long)vt_u(e, OH_INO), (uint32_t)handle_st.st_dev,
			      (unsigned long long)handle_st.st_ino);
		}
	}

	vt_close(&cons);
	vt_events_free(&evs);
	for (int i = 0; i < NCASES; i++)
		if (results[i].res >= 0)
			close((int)results[i].res);
	for (int k = 0; k < 2; k++)
		if (handle_fds[k] >= 0)
			close((int)handle_fds[k]);
	close(mount_fd);
	check(umount(MERGED) == 0 && umount(TOP) == 0, "overlay and tmpfs unmounted");
	return vt_exit_code();
}
