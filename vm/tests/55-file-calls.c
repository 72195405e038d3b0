/*
 * The file calls of real programs, against two witnesses: busybox applets
 * run by one sh script under Debian's strace (strace -f -X raw) while a
 * consumer records the exit events of the traced calls on every CPU.
 *
 * strace: every call strace lists for a traced process is an event of that
 * tid with the same result and arguments (witness.h: flags converted to the
 * schema's values, AT_FDCWD -100, paths as strings), one to one and in time
 * order:
 *   echo > f, >> f, cat, ls -l, find, stat      openat (O_CREAT new and
 *                                               existing), newfstatat,
 *                                               getdents64, ioctl, close
 *   mkdir, rmdir, rm, ln, ln -s, mv             mkdirat, unlinkat, linkat,
 *                                               symlinkat, renameat (x86-64:
 *                                               mkdir, rmdir, unlink, link,
 *                                               symlink, rename)
 *   chmod, chown, mknod p/c, mkfifo, touch      fchmodat, fchownat (x86-64:
 *                                               chmod, chown), mknodat,
 *                                               openat of a new file
 *   redirections, a pipe                        fcntl, dup3 (x86-64: dup2),
 *                                               pipe2, close
 *   dd skip=, cd, pwd                           lseek, chdir, getcwd
 *   mount -t tmpfs, umount                      mount, umount2
 *
 * The kernel: the dev and ino of each file opened in the work directory or
 * /dev/null equal stat()'s; O_F_CREATED is set exactly on the opens that
 * created their file; the pipe's ino is the one /proc/self/fd/1 names in
 * the pipe's writer; mknod's device is stat()'s st_rdev in the kernel's form;
 * getcwd's path is the directory pwd printed.
 */
#include "witness_run.h"

#define BB "/bin/busybox"
#define DIR55 "/tmp/55"
#define W DIR55 "/w"
#define TRACE DIR55 "/trace"

static struct wt_result res; /* strace's comparison, for the kernel's facts */

/* x86-64's C library makes the plain calls where AArch64 has only the ...at
 * (and dup3) forms: mkdir, rmdir, unlink, link, symlink, rename, chmod,
 * chown and dup2 there. */
static const char *const calls[] = {
#ifdef __x86_64__
	"openat", "close",  "dup2",  "fcntl",   "pipe2",      "lseek",      "mkdir", "rmdir", "unlink",
	"link",   "symlink", "rename", "chmod", "chown",      "mknodat",    "getdents64", "newfstatat",
	"chdir",  "getcwd", "mount", "umount2", "ioctl",      NULL
#else
	"openat",   "close",   "dup3",       "fcntl",      "pipe2", "lseek",  "mkdirat", "unlinkat",
	"linkat",   "symlinkat", "renameat", "fchmodat",   "fchownat", "mknodat", "getdents64", "newfstatat",
	"chdir",    "getcwd",  "mount",      "umount2",    "ioctl", NULL
#endif
};

/* Files the script creates (each by its first open with O_CREAT). */
static const char *const created[] = {"f", "new", W "/pipe.txt", W "/pwd.txt", NULL};

static const char script[] =
	"cd " W " && "
	"echo hi > f && echo more >> f && cat f > /dev/null && "
	"mkdir d && ls -l > /dev/null && find . > /dev/null && stat f > /dev/null && "
	"mkdir d2 && rmdir d2 && ln f hard && ln -s f soft && mv hard moved && rm moved && "
	"chmod 640 f && chown 12:34 f && mknod fifo p && mknod chr c 1 3 && mkfifo fifo2 && "
	"touch new && touch f && "
	"readlink /proc/self/fd/1 | cat > " W "/pipe.txt && "
	"dd if=f of=/dev/null bs=1 skip=2 2>/dev/null && "
	"cd d && " BB " pwd > " W "/pwd.txt && cd .. && "
	"mkdir m && mount -t tmpfs ovx55 m && umount m && "
	"{ cat nothing 2>/dev/null; true; }";

static int is_created(const char *name)
{
	for (int i = 0; created[i]; i++)
		if (!strcmp(created[i], name))
			return 1;
	return 0;
}

/* The file an open of `name` by the script meant (the script runs in W). */
static void path_of(const char *name, char *buf, size_t n)
{
	if (name[0] == '/')
		snprintf(buf, n, "%s", name);
	else
		snprintf(buf, n, W "/%s", name);
}

static void read_first_line(const char *path, char *buf, size_t n)
{
	read_text(path, buf, n);
}

/* dev and ino of the opens against stat(), O_F_CREATED against which open
 * created its file. */
static void check_opens(void)
{
	int checked = 0, bad = 0, flags_checked = 0, flags_bad = 0, created_seen = 0;
	char first[400] = "", first_flags[400] = "";
	char seen[16][128];
	int nseen = 0;

	for (int i = 0; i < res.npairs; i++) {
		const struct st_call *c = res.pairs[i].call;
		const struct vt_event *e = res.pairs[i].ev;
		char name[256], path[300];
		struct stat st;
		uint32_t flags = (uint32_t)vt_u(e, 3), want_desc = 0;
		int creat;

		if (strcmp(c->name, "openat") || c->err || !st_str(c, 1, name, sizeof(name)))
			continue;
		path_of(name, path, sizeof(path));
		/* O_F_CREATED: only the first O_CREAT open of a file the script made */
		creat = (st_u(c, 2) & 0x40) != 0;
		if (creat && is_created(name)) {
			int first_open = 1;

			for (int k = 0; k < nseen; k++)
				first_open &= strcmp(seen[k], name) != 0;
			if (first_open && nseen < 16)
				snprintf(seen[nseen++], sizeof(seen[0]), "%.127s", name);
			if (first_open) {
				want_desc = 0x4000;
				created_seen++;
			}
		}
		flags_checked++;
		if ((flags & 0x1c000) != want_desc && !flags_bad++)
			snprintf(first_flags, sizeof(first_flags), "openat(\"%.200s\", 0x%llx) = %lld: flags 0x%x, want %s",
				 name, (unsigned long long)st_u(c, 2), c->ret, flags,
				 want_desc ? "O_F_CREATED" : "no descriptor flags");
		if (strncmp(path, W, strlen(W)) && strcmp(path, "/dev/null"))
			continue;
		if (stat(path, &st) != 0)
			continue;
		checked++;
		if (vt_u(e, 5) != (uint32_t)st.st_dev || vt_u(e, 6) != (uint64_t)st.st_ino) {
			if (!bad++)
				snprintf(first, sizeof(first), "%.200s: dev 0x%llx ino %llu, stat() says dev 0x%llx ino %llu", path,
					 (unsigned long long)vt_u(e, 5), (unsigned long long)vt_u(e, 6),
					 (unsigned long long)st.st_dev, (unsigned long long)st.st_ino);
		}
	}
	check(checked >= 8 && bad == 0, "kernel: dev and ino of %d opens of files that are still there equal stat()'s%s%s",
	      checked, bad ? "; first difference: " : "", first);
	check(flags_checked > 0 && flags_bad == 0 && created_seen == 4,
	      "kernel: O_F_CREATED on exactly the %d opens that created f, new, pipe.txt, pwd.txt (of %d opens)%s%s",
	      created_seen, flags_checked, flags_bad ? "; " : "", first_flags);
}

static void check_pipe(void)
{
	char text[64];
	unsigned long long ino = 0;
	int n = 0;

	read_first_line(W "/pipe.txt", text, sizeof(text));
	sscanf(text, "pipe:[%llu]", &ino);
	for (int i = 0; i < res.npairs; i++) {
		const struct vt_event *e = res.pairs[i].ev;

		if (strcmp(res.pairs[i].call->name, "pipe2"))
			continue;
		n++;
		check(ino && vt_u(e, 3) == ino, "kernel: pipe2's ino %llu is the pipe /proc/self/fd/1 names: \"%s\"",
		      (unsigned long long)vt_u(e, 3), text);
	}
	check(n == 1, "one pipe2 in the script (%d)", n);
}

static void check_mknod_getcwd(void)
{
	struct stat st;
	char in_d[256], in_w[256], printed[256], bad[300] = "";
	int n = 0, pwd = 0, wrong = 0;

	if (stat(W "/chr", &st) != 0)
		memset(&st, 0, sizeof(st));
	read_first_line(W "/pwd.txt", printed, sizeof(printed));
	if (!realpath(W "/d", in_d))
		in_d[0] = 0;
	if (!realpath(W, in_w))
		in_w[0] = 0;
	for (int i = 0; i < res.npairs; i++) {
		const struct st_call *c = res.pairs[i].call;
		const struct vt_event *e = res.pairs[i].ev;
		char name[64];

		if (!strcmp(c->name, "mknodat") && st_str(c, 1, name, sizeof(name)) && !strcmp(name, "chr"))
			check(S_ISCHR(st.st_mode) && (vt_u(e, 3) & 0xf000) == (st.st_mode & S_IFMT) &&
				      vt_u(e, 4) == wt_dev_exchange((uint32_t)st.st_rdev),
			      "kernel: mknod chr c 1 3: mode 0%llo dev 0x%llx; stat(): mode 0%o rdev 0x%llx",
			      (unsigned long long)vt_u(e, 3), (unsigned long long)vt_u(e, 4), st.st_mode,
			      (unsigned long long)st.st_rdev);
		if (strcmp(c->name, "getcwd"))
			continue;
		/* the shells ask in the work directory, pwd in d */
		n++;
		if (e->len[1] == strlen(in_d) + 1 && !memcmp(e->param[1], in_d, e->len[1]) &&
		    vt_s(e, 0) == (int64_t)strlen(in_d) + 1)
			pwd++;
		else if (!(e->len[1] == strlen(in_w) + 1 && !memcmp(e->param[1], in_w, e->len[1]) &&
			   vt_s(e, 0) == (int64_t)strlen(in_w) + 1) &&
			 !wrong++)
			snprintf(bad, sizeof(bad), "; getcwd = %lld \"%.*s\" is neither", (long long)vt_s(e, 0),
				 e->len[1] ? e->len[1] - 1 : 0, (const char *)e->param[1]);
	}
	check(n > 0 && wrong == 0 && pwd == 1 && !strcmp(in_d, printed),
	      "kernel: %d getcwd events, each the length and path of the caller's directory (%s or %s), one of "
	      "them pwd's, which printed \"%s\"%s",
	      n, in_w, in_d, printed, bad);
}

int main(void)
{
	char *argv[] = {BB, "sh", "-c", (char *)script, NULL};
	const struct wr_plan plan = {
		.what = "the file calls",
		.rules = &wt_file_calls,
		.calls = calls,
		.argv = argv,
		.trace = TRACE,
		.min_calls = 50,
	};
	struct wr_result r;

	setvbuf(stdout, NULL, _IOLBF, 0);
	run_sh("rm -rf " DIR55 " && mkdir -p " W, NULL);
	if (chdir(W) != 0)
		return check(0, "chdir %s: %s", W, strerror(errno)), 1;
	if (wr_run(&plan, &r) != 0)
		return 1;
	res = r.by_strace;
	check_opens();
	check_pipe();
	check_mknod_getcwd();

	wr_free(&r);
	if (chdir("/") == 0)
		run_sh("rm -rf " DIR55, NULL);
	return vt_exit_code();
}
