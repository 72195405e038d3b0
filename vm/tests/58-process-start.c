/*
 * Process start: the clone and execve exit events (sys_exit) and the
 * scheduler's fork and exec events, against what the kernel itself says of
 * the same processes and against Debian's strace.
 *
 *   env -i A=1 /bin/busybox sleep 1   the exec event of the new image
 *                                     against /proc/PID/{cmdline,environ,
 *                                     status,cgroup,limits,stat,loginuid,
 *                                     exe} read while it sleeps, and stat()
 *                                     of the executable
 *   sh -c 'busybox true; busybox true'
 *                under strace        every clone strace saw: the parent's
 *                                     exit event with the child's id, the
 *                                     child's fork event naming the parent;
 *                                     every successful execve: one exec
 *                                     event of that tid with strace's path
 *   a failed execve                   the exit event: the error, the
 *                                     requested argv, envp and path, and the
 *                                     caller's own executable
 *   unshare -p -f sh -c 'echo $$'     the child's fork event: ids 1 in its
 *                                     namespace (as it printed), the
 *                                     namespace flag, its own start as its
 *                                     namespace's init; the parent's exit
 *                                     of the call that made it carries the
 *                                     flag too (clone; vfork on x86-64,
 *                                     whose vfork() is a call of its own)
 *   seq 3000 | xargs /bin/echo        an argument area above a page: exe and
 *                                     args are its first 4096 bytes (as the
 *                                     first line echo printed gives them),
 *                                     the last one NUL
 *   a cgroup2 mount, a child group    a shell moved into it: its clone exit,
 *                                     its child's fork event and that one's
 *                                     exec event name the group (pids=/g58,
 *                                     as /proc/self/cgroup); clone3 with
 *                                     CLONE_INTO_CGROUP (/add/proc-start):
 *                                     the child's fork event names its own
 *                                     group, the parent's clone3 exit its
 *   an overlay                        exec of a copy of busybox in the lower
 *                                     and in the upper layer: EXE_LOWER_LAYER
 *                                     or EXE_UPPER_LAYER (on 6.1 and 6.12,
 *                                     the kernels whose overlay inode layout
 *                                     the module knows; elsewhere neither),
 *                                     exe_ino as stat() gives it
 *   a 0555 busybox run as uid 1000    owned by root: EXE_WRITABLE clear;
 *                                     owned by 1000: set
 *   a pseudo terminal                 a session leader with it as controlling
 *                                     terminal execs: tty is its
 *                                     /proc/self/stat tty_nr
 *   pthread_create under strace       the clone3 exit with strace's result,
 *                                     the thread's fork event: CLONE_THREAD,
 *                                     tid the thread's, pid the process's
 *   an exec of a memfd (execveat)     EXE_FROM_MEMFD; trusted_exepath and
 *                                     exe_ino the memfd's /proc link and fstat
 */
#include "vmtest.h"
#include "overlay.h"
#include "witness.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/utsname.h>

#define BB "/bin/busybox"
#define DIR58 "/tmp/58"
#define TRACE DIR58 "/trace"
#define TRACE_THREAD DIR58 "/trace-thread"
#define HELPER "/add/proc-start"
#define CG DIR58 "/cg"
#define OVL "/tmp/ovl58"
#define MERGED OVL "/merged"

/* parameters of the clone exit (223) and execve exit (293) events */
enum { E_RES, E_EXE, E_ARGS, E_TID, E_PID, E_PTID, E_CWD, E_FDLIMIT, E_MAJ, E_MIN, E_VMSIZE, E_VMRSS, E_VMSWAP,
       E_COMM, E_CGROUPS };
/* Clone and exec events share parameters 0 to 14, so the E_ indexes serve both. From 15 on they
   differ: index 15 is the flags of a clone event but the environment of an exec event, so a C_
   index must not be used on an exec event, nor an X_ index on a clone event. */
enum { C_FLAGS = 15, C_UID, C_GID, C_VTID, C_VPID, C_INIT_TS };
/* Counting on from X_ENV = 15, X_FILENAME comes out as 30, the last of 31 parameters;
   check_failed_exec compares nparams with that 31. A parameter inserted here shifts all that
   follow it. */
enum { X_ENV = 15, X_TTY, X_VPGID, X_LOGINUID, X_FLAGS, X_CAPI, X_CAPP, X_CAPE, X_INO, X_CTIME, X_MTIME, X_UID,
       X_EXEPATH, X_PGID, X_GID, X_FILENAME };

#define CLONE_CHILD_IN_PIDNS 0x20000000u
/* This is the event schema's own bit, not the kernel's CLONE_THREAD (0x10000), so the two
   constants cannot be swapped when testing C_FLAGS. */
#define SCHEMA_CLONE_THREAD 0x2000u

/* execve_flags */
#define EXE_WRITABLE 0x1u
/* The two layer bits are expected only where layers_known() holds; check_exe_cases drops them from
   its expectation elsewhere. */
#define EXE_UPPER_LAYER 0x2u
#define EXE_FROM_MEMFD 0x4u
#define EXE_LOWER_LAYER 0x8u

static struct vt_consumer cons;
/* Filled once, by vt_read_all after the consumer has stopped. The check functions look events up
   in it by pid, so main frees it only after the last of them. */
static struct vt_events evs;

/* A parameter equals `n` bytes. */
static int param_is(const struct vt_event *e, unsigned i, const void *bytes, size_t n)
{
	/* The length is compared first, which keeps memcmp inside the parameter and makes a mere
	   prefix fail. */
	return e->len[i] == n && !memcmp(e->param[i], bytes, n);
}

static int param_str(const struct vt_event *e, unsigned i, const char *s)
{
	/* String parameters carry their NUL, so it is compared too: "true" has to be 5 bytes long. */
	return param_is(e, i, s, strlen(s) + 1);
}

/* The whole of a file (cmdline, environ); its length, -1 when unreadable. */
static ssize_t read_all(const char *path, char *buf, size_t n)
{
	int fd = open(path, O_RDONLY | O_CLOEXEC);
	ssize_t got = 0, r;

	if (fd < 0)
		return -1;
	/* A /proc file may come in several short reads, so the loop goes on until end of file, an
	   error or a full buffer. The result has no terminator added and may hold NULs inside; callers
	   must work with the returned length. */
	while ((size_t)got < n && (r = read(fd, buf + got, n - (size_t)got)) > 0)
		got += r;
	close(fd);
	return got;
}

/* The line of /proc/PID/status that starts with `key`, its value. */
static int status_field(pid_t pid, const char *key, char *out, size_t n)
{
	char path[64], line[256];
	FILE *f;
	int found = 0;

	snprintf(path, sizeof(path), "/proc/%d/status", (int)pid);
	f = fopen(path, "r");
	if (!f)
		return 0;
	/* The colon test makes the key match as a whole name rather than as the start of a longer one.
	   If no line matches, `out` is left as it was. */
	while (!found && fgets(line, sizeof(line), f))
		if (!strncmp(line, key, strlen(key)) && line[strlen(key)] == ':') {
			/* Skips the colon and the blanks after it and keeps the rest of the line, so
			   "Uid:\t0\t0\t0\t0" gives "0\t0\t0\t0" and the caller picks the column. */
			snprintf(out, n, "%s", line + strlen(key) + 1 + strspn(line + strlen(key) + 1, " \t"));
			out[strcspn(out, "\n")] = 0;
			found = 1;
		}
	fclose(f);
	return found;
}

/* Field `k` (1-based, as proc(5) numbers them) of /proc/PID/stat. */
static long long stat_field(pid_t pid, int k)
{
	char path[64], buf[1024], *p;
	long long v = 0;

	snprintf(path, sizeof(path), "/proc/%d/stat", (int)pid);
	/* The command name in field 2 may itself hold spaces and parentheses, so counting starts from
	   the last ')' in the text and not from the first blank. */
	if (read_text(path, buf, sizeof(buf)) != 0 || !(p = strrchr(buf, ')')))
		return -1;
	p += 2; /* field 3 */
	/* Each round moves past one space. In "42 (sleep) S 7 42 ..." p starts at "S"; for k = 5 two
	   rounds lead over "7" to "42", the process group. A line that ends too early leaves p NULL
	   and the result 0. */
	for (int i = 3; i < k && p; i++)
		p = strchr(p, ' '), p = p ? p + 1 : NULL;
	if (p)
		sscanf(p, "%lld", &v);
	return v;
}

/* The soft limit of "Max open files" in /proc/PID/limits (~0 for unlimited). */
static uint64_t open_files_limit(pid_t pid)
{
	char path[64], line[256];
	uint64_t v = 0;
	FILE *f;

	snprintf(path, sizeof(path), "/proc/%d/limits", (int)pid);
	f = fopen(path, "r");
	if (!f)
		return 0;
	while (fgets(line, sizeof(line), f))
		if (!strncmp(line, "Max open files", 14)) {
			/* The text after the label is padding, the soft limit, then the hard limit; %31s skips
			   the padding and stops after the soft one. An unreadable file or an absent line gives
			   0. */
			char soft[32] = "";

			sscanf(line + 14, "%31s", soft);
			v = !strcmp(soft, "unlimited") ? ~0ull : strtoull(soft, NULL, 10);
		}
	fclose(f);
	return v;
}

/* The events of one tid and type, in time order; their number. */
static int events_of(int64_t tid, unsigned type, const struct vt_event **out, int max)
{
	return wt_events_of(&evs, tid, type, out, max);
}

/* Every cgroups entry is "name=path" with a path the task's v2 group lies
 * in ("/" or an ancestor of it, or itself), for the subsystems in the
 * list's order; `v2` from /proc/PID/cgroup's "0::" line. */
static int cgroups_agree(const struct vt_event *e, const char *v2, char *why, size_t n)
{
	static const char *const order[] = {"cpuset", "cpu",        "cpuacct",  "io",   "memory", "devices", "freezer",
					    "net_cls", "perf_event", "net_prio", "pids", "rdma",   "misc",    "dmem"};
	/* The list is a run of NUL-terminated entries packed end to end, so the walk is bounded by the
	   parameter's length and not by an empty string. */
	const char *p = (const char *)e->param[E_CGROUPS], *end = p + e->len[E_CGROUPS];
	/* `next` is the lowest place in order[] the coming entry may have. It makes the order strict,
	   so a repeated subsystem fails as well, while subsystems the kernel lacks may simply be
	   absent. */
	int next = 0, entries = 0;

	while (p < end) {
		const char *eq = memchr(p, '=', (size_t)(end - p));
		size_t len = strnlen(p, (size_t)(end - p)), name_len, path_len;
		int k;

		/* A length equal to all the bytes left means no NUL was found, so an entry cut off at the
		   end of the list is refused too. */
		if (!eq || len == (size_t)(end - p))
			return snprintf(why, n, "entry %d is no name=path", entries), 0;
		name_len = (size_t)(eq - p);
		path_len = len - name_len - 1;
		/* After "cpu" (place 1) the search starts at 2; "memory" is found at 4 and moves the start
		   to 5, after which "io" (place 3) runs to 14 and is refused. The literal 14 is the length
		   of order[] and has to change with it. */
		for (k = next; k < 14 && !(strlen(order[k]) == name_len && !strncmp(order[k], p, name_len)); k++)
			;
		if (k == 14)
			return snprintf(why, n, "entry %.*s out of order", (int)len, p), 0;
		next = k + 1;
		/* The root contains any group. Other paths must be a prefix of v2 that ends at a component
		   boundary: "/a" fits "/a/b", but "/g58" does not fit "/g58i", because the character after
		   the prefix is 'i'. */
		if (!(path_len == 1 && eq[1] == '/') &&
		    !(strlen(v2) >= path_len && !strncmp(v2, eq + 1, path_len) && (v2[path_len] == 0 || v2[path_len] == '/')))
			return snprintf(why, n, "%.*s is not in the group /proc says: %.100s", (int)len, p, v2), 0;
		entries++;
		p += len + 1;
	}
	snprintf(why, n, "%d entries", entries);
	/* An empty list breaks no rule above but proves nothing, so it counts as a failure. */
	return entries > 0;
}

static void wait_for_cmdline(pid_t pid, const char *prefix, size_t n)
{
	char path[64], buf[256];

	snprintf(path, sizeof(path), "/proc/%d/cmdline", (int)pid);
	/* Polls up to 200 times with 5 ms between, about a second in all. Running out of tries is not
	   reported here; the comparisons made later from /proc would show it. `n` has to fit the 256
	   byte buffer. */
	for (int i = 0; i < 200; i++) {
		if (read_all(path, buf, sizeof(buf)) >= (ssize_t)n && !memcmp(buf, prefix, n))
			return;
		sleep_ms(5);
	}
}

/* --- 1: the new image against /proc ---------------------------------------------- */

struct proc_facts {
	pid_t pid;
	char cmdline[4096], environ[4096];
	/* cmdline and environ hold NULs between their strings, so their lengths are kept beside them
	   and strlen must not be used for the whole. */
	ssize_t cmdline_len, environ_len;
	/* Status values stay as the text /proc printed; check_new_image converts them, the
	   capabilities as hexadecimal and the ids as decimal. */
	char name[64], ppid[32], uid[64], gid[64], capinh[32], capprm[32], capeff[32], vmpeak[32];
	char cgroup[512], exe[256], loginuid[32];
	long long tty, pgrp;
	uint64_t fdlimit;
};

/* Being static it starts zeroed, so a /proc value that cannot be found stays an empty string. main
   sets pid before read_proc_facts uses it. */
static struct proc_facts sleeper;

/* Has to run after the exec of sleep is visible and before the process ends, since these /proc
   entries describe the current image and go away with the process. */
static void read_proc_facts(struct proc_facts *f)
{
	char path[64], line[600];
	FILE *cg;

	snprintf(path, sizeof(path), "/proc/%d/cmdline", (int)f->pid);
	f->cmdline_len = read_all(path, f->cmdline, sizeof(f->cmdline));
	snprintf(path, sizeof(path), "/proc/%d/environ", (int)f->pid);
	f->environ_len = read_all(path, f->environ, sizeof(f->environ));
	status_field(f->pid, "Name", f->name, sizeof(f->name));
	status_field(f->pid, "PPid", f->ppid, sizeof(f->ppid));
	status_field(f->pid, "Uid", f->uid, sizeof(f->uid));
	status_field(f->pid, "Gid", f->gid, sizeof(f->gid));
	status_field(f->pid, "CapInh", f->capinh, sizeof(f->capinh));
	status_field(f->pid, "CapPrm", f->capprm, sizeof(f->capprm));
	status_field(f->pid, "CapEff", f->capeff, sizeof(f->capeff));
	status_field(f->pid, "VmPeak", f->vmpeak, sizeof(f->vmpeak));
	/* In proc(5)'s numbering field 7 is tty_nr and field 5 the process group. */
	f->tty = stat_field(f->pid, 7);
	f->pgrp = stat_field(f->pid, 5);
	f->fdlimit = open_files_limit(f->pid);
	snprintf(path, sizeof(path), "/proc/%d/loginuid", (int)f->pid);
	read_text(path, f->loginuid, sizeof(f->loginuid));
	snprintf(path, sizeof(path), "/proc/%d/exe", (int)f->pid);
	/* readlink adds no terminator; clearing the buffer and passing one byte less than its size
	   leaves a NUL after the longest link. */
	memset(f->exe, 0, sizeof(f->exe));
	if (readlink(path, f->exe, sizeof(f->exe) - 1) < 0)
		f->exe[0] = 0;
	snprintf(path, sizeof(path), "/proc/%d/cgroup", (int)f->pid);
	/* The root stands in when /proc lists no "0::" line, the one that names the cgroup v2 group. */
	snprintf(f->cgroup, sizeof(f->cgroup), "/");
	if ((cg = fopen(path, "r"))) {
		while (fgets(line, sizeof(line), cg))
			if (!strncmp(line, "0::", 3)) {
				snprintf(f->cgroup, sizeof(f->cgroup), "%.500s", line + 3);
				f->cgroup[strcspn(f->cgroup, "\n")] = 0;
			}
		fclose(cg);
	}
}

static void check_new_image(void)
{
	const struct vt_event *ex[4];
	const struct vt_event *e;
	struct stat st;
	char why[300];
	/* Both execs happen in one process, so they share a pid and are told apart by time order: env
	   first, busybox sleep last. */
	int n = events_of(sleeper.pid, PPME_EXECVE_8_X, ex, 4);
	unsigned long long uid[2] = {0}, gid[2] = {0};
	size_t exe_len;

	/* the spawn's exec of env, then env's of busybox sleep */
	check(n == 2, "env -i A=1 " BB " sleep 1 (pid %d): %d exec events, want 2", (int)sleeper.pid, n);
	if (n < 1)
		return;
	e = ex[n - 1];
	/* The event splits the command line into argv[0] and the rest. "/bin/busybox" with its NUL is
	   13 of the 21 bytes, which leaves 8 for "sleep", "1" and their NULs as args. */
	exe_len = strnlen(sleeper.cmdline, (size_t)sleeper.cmdline_len) + 1;
	check(vt_s(e, E_RES) == 0 && param_is(e, E_EXE, sleeper.cmdline, exe_len) &&
		      param_is(e, E_ARGS, sleeper.cmdline + exe_len, (size_t)sleeper.cmdline_len - exe_len),
	      "exe and args are /proc/%d/cmdline (%zd bytes), res 0", (int)sleeper.pid, sleeper.cmdline_len);
	/* env -i clears the environment and adds one variable, so "A=1" and its NUL, 4 bytes, is all
	   there can be. */
	check(param_is(e, X_ENV, sleeper.environ, (size_t)sleeper.environ_len) && sleeper.environ_len == 4,
	      "env is /proc/PID/environ: \"A=1\" (%zd bytes; event %u)", sleeper.environ_len, e->len[X_ENV]);
	/* The status lines list real, effective, saved and file system ids; the event's uid and gid
	   are compared with the second, the effective one. */
	sscanf(sleeper.uid, "%llu %llu", &uid[0], &uid[1]);
	sscanf(sleeper.gid, "%llu %llu", &gid[0], &gid[1]);
	/* The working directory is expected to be an empty parameter in an exec event, hence the
	   length 0. */
	check(vt_s(e, E_TID) == sleeper.pid && vt_s(e, E_PID) == sleeper.pid && vt_s(e, E_PTID) == atoll(sleeper.ppid) &&
		      e->len[E_CWD] == 0 && param_str(e, E_COMM, sleeper.name) && vt_u(e, X_UID) == uid[1] &&
		      vt_u(e, X_GID) == gid[1] && (int64_t)e->h.tid == sleeper.pid,
	      "tid, pid, ptid %lld (PPid %s), comm \"%s\", uid %llu, gid %llu as /proc/PID/status has them",
	      (long long)vt_s(e, E_PTID), sleeper.ppid, sleeper.name, (unsigned long long)vt_u(e, X_UID),
	      (unsigned long long)vt_u(e, X_GID));
	check(vt_u(e, X_CAPI) == strtoull(sleeper.capinh, NULL, 16) && vt_u(e, X_CAPP) == strtoull(sleeper.capprm, NULL, 16) &&
		      vt_u(e, X_CAPE) == strtoull(sleeper.capeff, NULL, 16),
	      "capabilities 0x%llx 0x%llx 0x%llx: status CapInh %s CapPrm %s CapEff %s",
	      (unsigned long long)vt_u(e, X_CAPI), (unsigned long long)vt_u(e, X_CAPP),
	      (unsigned long long)vt_u(e, X_CAPE), sleeper.capinh, sleeper.capprm, sleeper.capeff);
	check(vt_u(e, E_FDLIMIT) == sleeper.fdlimit, "fdlimit %llu: /proc/PID/limits' Max open files %llu",
	      (unsigned long long)vt_u(e, E_FDLIMIT), (unsigned long long)sleeper.fdlimit);
	check((long long)vt_u(e, X_TTY) == sleeper.tty && vt_s(e, X_VPGID) == sleeper.pgrp && vt_s(e, X_PGID) == sleeper.pgrp,
	      "tty 0x%llx, vpgid and pgid %lld: /proc/PID/stat's tty_nr 0x%llx and pgrp %lld",
	      (unsigned long long)vt_u(e, X_TTY), (long long)vt_s(e, X_PGID), sleeper.tty, sleeper.pgrp);
	/* A kernel without audit support has no loginuid file. The value is then empty and the
	   comparison is skipped. */
	check(sleeper.loginuid[0] == 0 || vt_u(e, X_LOGINUID) == strtoull(sleeper.loginuid, NULL, 10),
	      "loginuid %llu: /proc/PID/loginuid \"%s\"", (unsigned long long)vt_u(e, X_LOGINUID), sleeper.loginuid);
	/* The size can change between the event and the reading of /proc, so it is only bounded by the
	   peak. strtoull stops at the blank before the unit. */
	check(vt_u(e, E_VMSIZE) > 0 && vt_u(e, E_VMSIZE) <= strtoull(sleeper.vmpeak, NULL, 10),
	      "vm_size %llu KiB, within status' VmPeak %s", (unsigned long long)vt_u(e, E_VMSIZE), sleeper.vmpeak);
	check(cgroups_agree(e, sleeper.cgroup, why, sizeof(why)), "cgroups against /proc/PID/cgroup (0::%s): %s",
	      sleeper.cgroup, why);
	/* The event's times are nanoseconds in one number. The seconds are widened to 64 bits before
	   the multiplication so that the product cannot overflow a narrower type. */
	check(stat(BB, &st) == 0 && vt_u(e, X_INO) == st.st_ino &&
		      vt_u(e, X_MTIME) == (uint64_t)st.st_mtim.tv_sec * 1000000000ull + (uint64_t)st.st_mtim.tv_nsec &&
		      vt_u(e, X_CTIME) == (uint64_t)st.st_ctim.tv_sec * 1000000000ull + (uint64_t)st.st_ctim.tv_nsec,
	      "exe_ino %llu and its times are stat(" BB ")'s", (unsigned long long)vt_u(e, X_INO));
	/* Clearing bit 0 leaves the layer and memfd bits, which must all be zero for a plain file.
	   Whether EXE_WRITABLE is set is left open here; run_exe_cases tests that bit with known
	   owners. */
	check(param_str(e, X_EXEPATH, sleeper.exe) && param_str(e, X_FILENAME, BB) && (vt_u(e, X_FLAGS) & ~1u) == 0,
	      "trusted_exepath is /proc/PID/exe (%s), filename " BB ", flags 0x%llx (at most EXE_WRITABLE)", sleeper.exe,
	      (unsigned long long)vt_u(e, X_FLAGS));
	/* "\0001" is the octal escape \000 followed by the digit 1, so the last two arguments are
	   "sleep" and "1". sizeof counts the literal's own final NUL, which ends "1", and the whole is
	   32 bytes. */
	if (n == 2)
		check(param_str(ex[0], E_EXE, BB) && param_str(ex[0], X_FILENAME, BB) &&
			      param_is(ex[0], E_ARGS, "env\0-i\0A=1\0" BB "\0sleep\0001", sizeof("env\0-i\0A=1\0" BB "\0sleep\0001")),
		      "the first exec: " BB " env -i A=1 " BB " sleep 1");
}

/* --- 2: sh -c 'busybox true' under strace --------------------------------------------- */

static void check_against_strace(pid_t root)
{
	struct st_trace trace;
	int clones = 0, clones_ok = 0, execs = 0, execs_ok = 0, true_seen = 0;
	char bad[300] = "";

	if (st_read(TRACE, &trace) != 0) {
		check(0, "strace's output %s", TRACE);
		return;
	}
	for (int i = 0; i < trace.n; i++) {
		const struct st_call *c = &trace.c[i];
		const struct vt_event *x[4], *f[4];

		if (!strcmp(c->name, "clone") && c->ret > 0) {
			int nx = events_of(c->pid, PPME_CLONE_4_X, x, 4);
			int nf = events_of(c->ret, PPME_CLONE_4_X, f, 4);
			int ok = 0;

			clones++;
			for (int k = 0; k < nx; k++)
				ok |= vt_s(x[k], E_RES) == c->ret && vt_s(x[k], E_TID) == c->pid;
			ok = ok && nf == 1 && vt_s(f[0], E_TID) == c->ret && vt_s(f[0], E_PTID) == c->pid &&
			     vt_s(f[0], C_VTID) == c->ret && !(vt_u(f[0], C_FLAGS) & SCHEMA_CLONE_THREAD);
			clones_ok += ok;
			if (!ok && !bad[0])
				snprintf(bad, sizeof(bad), "; clone() = %lld in %d: %d exit events, %d fork events", c->ret, c->pid,
					 nx, nf);
		}
		if (!strcmp(c->name, "execve") && c->ret == 0) {
			char path[256];
			int nx = events_of(c->pid, PPME_EXECVE_8_X, x, 4);
			int ok = 0;

			execs++;
			st_str(c, 0, path, sizeof(path));
			for (int k = 0; k < nx; k++) {
				ok |= param_str(x[k], X_FILENAME, path) && vt_s(x[k], E_RES) == 0;
				true_seen |= param_str(x[k], E_ARGS, "true");
			}
			execs_ok += ok;
			if (!ok && !bad[0])
				snprintf(bad, sizeof(bad), "; execve(\"%.200s\") = 0 in %d: %d exec events", path, c->pid, nx);
		}
	}
	check(clones >= 1 && clones_ok == clones && execs >= 2 && execs_ok == execs && true_seen,
	      "strace -f sh -c 'busybox true; busybox true' (pid %d): %d clones, each an exit event in the parent with the child's "
	      "id and a fork event of the child naming the parent (%d agree); %d execs, each an exec event with "
	      "strace's path (%d agree); busybox true among them%s",
	      (int)root, clones, clones_ok, execs, execs_ok, bad);
	st_free(&trace);
}

/* --- 3: a failed execve ------------------------------------------------------------------- */

static void check_failed_exec(pid_t child)
{
	const struct vt_event *x[4];
	int n = events_of(child, PPME_EXECVE_8_X, x, 4);
	char self[256] = "", comm[64] = "";
	struct stat st;
	const struct vt_event *e;

	check(n == 1, "a failed execve in pid %d: %d events", (int)child, n);
	if (n != 1)
		return;
	e = x[0];
	/* The child was forked from this program and its execve failed, so it still had this program's
	   image and name. Reading /proc/self here gives the child's values although the child is gone. */
	if (readlink("/proc/self/exe", self, sizeof(self) - 1) < 0)
		self[0] = 0;
	read_text("/proc/self/comm", comm, sizeof(comm));
	{
		/* The child passed the path as argv[0] as well, so exe and filename are the same string.
		   args is "a1" and "a2" with their NULs, 3 + 3 = 6 bytes, and env is "B=2" with its NUL, 4
		   bytes. */
		const int res_ok = vt_s(e, E_RES) == -ENOENT, exe_ok = param_str(e, E_EXE, DIR58 "/none"),
			  args_ok = param_is(e, E_ARGS, "a1\0a2", 6), env_ok = param_is(e, X_ENV, "B=2", 4),
			  filename_ok = param_str(e, X_FILENAME, DIR58 "/none");
		check(res_ok && exe_ok && args_ok && env_ok && filename_ok && e->h.nparams == 31,
		      "res -ENOENT, exe, args, env and filename as the call asked (res %lld%s%s%s%s, nparams %u, "
		      "lens %u %u %u %u)",
		      (long long)vt_s(e, E_RES), exe_ok ? "" : ", exe differs", args_ok ? "" : ", args differ",
		      env_ok ? "" : ", env differs", filename_ok ? "" : ", filename differs", (unsigned)e->h.nparams,
		      (unsigned)e->len[E_EXE], (unsigned)e->len[E_ARGS], (unsigned)e->len[X_ENV],
		      (unsigned)e->len[X_FILENAME]);
	}
	/* filename names what was asked for, while trusted_exepath and the inode belong to the image
	   that made the call. After a failed exec the two differ, and this check covers the second. */
	check(vt_s(e, E_PTID) == getpid() && param_str(e, E_COMM, comm) && param_str(e, X_EXEPATH, self) &&
		      stat(self, &st) == 0 && vt_u(e, X_INO) == st.st_ino,
	      "the caller's own facts: ptid %lld, comm \"%s\", trusted_exepath %s and its inode",
	      (long long)vt_s(e, E_PTID), comm, self);
}

/* --- 4: a new pid namespace ----------------------------------------------------------------- */

/* The exit events of the calls that start a process. */
static const unsigned start_calls[] = {PPME_CLONE_4_X, PPME_FORK_3_X, PPME_VFORK_3_X};

static void check_pid_namespace(void)
{
	char printed[32] = "";
	int found = 0, parent_flag = 0;

	read_text(DIR58 "/ns.txt", printed, sizeof(printed));
	for (int i = 0; i < evs.n; i++) {
		const struct vt_event *e = &evs.ev[i];
		const struct vt_event *x[4];
		int nx;

		if (e->h.type != PPME_CLONE_4_X || vt_s(e, E_RES) != 0 || vt_s(e, C_VTID) != 1 ||
		    !param_str(e, E_COMM, "busybox") || e->h.tid == 1)
			continue;
		/* the namespace's init: itself its reaper */
		found++;
		check(vt_s(e, C_VPID) == 1 && (vt_u(e, C_FLAGS) & CLONE_CHILD_IN_PIDNS) && vt_u(e, C_INIT_TS) > 0,
		      "fork event of the namespace's init (tid %lld): vtid 1, vpid 1, CLONE_CHILD_IN_PIDNS, init start %llu",
		      (long long)e->h.tid, (unsigned long long)vt_u(e, C_INIT_TS));
		/* busybox forks with vfork(): a clone call on AArch64, a
		 * vfork call of its own on x86-64; the three share the layout */
		for (size_t t = 0; t < sizeof(start_calls) / sizeof(start_calls[0]); t++) {
			nx = events_of(vt_s(e, E_PTID), start_calls[t], x, 4);
			for (int k = 0; k < nx; k++)
				parent_flag |= vt_s(x[k], E_RES) == (int64_t)e->h.tid &&
					       (vt_u(x[k], C_FLAGS) & CLONE_CHILD_IN_PIDNS);
		}
	}
	check(found == 1 && !strcmp(printed, "1"), "unshare -p -f sh -c 'echo $$' printed \"%s\"; %d child in a new "
	      "namespace", printed, found);
	check(parent_flag, "the unsharing parent's clone, fork or vfork exit carries CLONE_CHILD_IN_PIDNS");
}

/* --- 5..10: the starts a shell alone cannot make ------------------------------------------ */

/* Forks and execs `path` with argv, stdout into `out` when given; the pid. */
static pid_t spawn_to(const char *path, char *const argv[], const char *out)
{
	pid_t pid = fork();

	if (pid == 0) {
		if (out) {
			/* The opened descriptor closes at the exec, while the copy dup2 puts at 1 does not
			   inherit that flag and stays open for the new image. */
			int fd = open(out, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);

			if (fd < 0 || dup2(fd, 1) < 0)
				_exit(126);
		}
		execv(path, argv);
		/* 127 stands for an exec that failed and 126 for an output file that could not be set up,
		   so the status printed by the caller tells which step broke. _exit also avoids flushing
		   stdio buffers copied from the parent. */
		_exit(127);
	}
	return pid;
}

static int run_to(const char *path, char *const argv[], const char *out, pid_t *pid)
{
	*pid = spawn_to(path, argv, out);
	/* When fork fails the status is -1, for which WIFEXITED is false, so the callers' usual test
	   of the status reports it. The pid stays in *pid after the wait because the checks use it to
	   find the events. */
	return *pid < 0 ? -1 : wait_status(*pid);
}

/* A copy of a file with `mode`; 1 when whole. */
static int copy_file(const char *from, const char *to, mode_t mode)
{
	char buf[65536];
	int in = open(from, O_RDONLY | O_CLOEXEC), out = open(to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
	ssize_t r = 0;
	int ok = in >= 0 && out >= 0;

	while (ok && (r = read(in, buf, sizeof(buf))) > 0)
		ok = write(out, buf, (size_t)r) == r;
	if (in >= 0)
		close(in);
	/* The copy must be closed before it is run: Linux refuses to exec a file that is still open
	   for writing (ETXTBSY). */
	if (out >= 0)
		close(out);
	/* r is 0 only at end of file, so a read error does not pass as a whole copy. The chmod is
	   needed because the umask may have taken bits from the mode given to open. */
	return ok && r == 0 && chmod(to, mode) == 0;
}

/* The last exec event of a pid (NULL when none). */
static const struct vt_event *last_exec(pid_t pid, int *count)
{
	/* A pid can have more than one exec: the helper is exec'd first and then execs its target in
	   the same process. The last event is therefore the program under test. */
	const struct vt_event *x[8];
	int n = events_of(pid, PPME_EXECVE_8_X, x, 8);

	if (count)
		*count = n;
	return n ? x[n - 1] : NULL;
}

/* The cgroups list holds the entry `entry` ("name=path"). */
static int cgroups_name(const struct vt_event *e, const char *entry)
{
	const char *p = (const char *)e->param[E_CGROUPS], *end = p + e->len[E_CGROUPS];

	while (p < end) {
		size_t len = strnlen(p, (size_t)(end - p));

		/* The length has to match too, so "pids=/g58" is not found in a list that holds only
		   "pids=/g58i". */
		if (len == strlen(entry) && !memcmp(p, entry, len))
			return 1;
		p += len + 1;
	}
	return 0;
}

/* 5: seq 3000 | xargs /bin/echo: what the first echo printed is its argv. */
static void check_long_args(void)
{
	/* 32768 bytes are enough even if xargs puts all the numbers into one command: 1 to 3000 with a
	   separator each take 18 + 270 + 3600 + 10005 = 13893 bytes. */
	static char want[32768];
	char line[32768];
	size_t len = sizeof("/bin/echo"), cut;
	const struct vt_event *found = NULL;
	FILE *f = fopen(DIR58 "/echo.txt", "r");
	char *tok, *save = NULL;
	int numbers = 0;

	line[0] = 0;
	if (f) {
		if (!fgets(line, sizeof(line), f))
			line[0] = 0;
		fclose(f);
	}
	memcpy(want, "/bin/echo", sizeof("/bin/echo"));
	/* Rebuilds the argument area from the printed line: echo joined its arguments with blanks, and
	   here each token gets its NUL back. The loop ends before a token that would not fit. */
	for (tok = strtok_r(line, " \n", &save); tok && len + strlen(tok) + 1 < sizeof(want); tok = strtok_r(NULL, " \n", &save)) {
		memcpy(want + len, tok, strlen(tok) + 1);
		len += strlen(tok) + 1;
		numbers++;
	}
	/* len counts from argv[0], as the 4096 byte limit does. With a full cut, "/bin/echo" and its
	   NUL take 10 bytes and leave 4086 for args; the byte at 4095 is overwritten with a NUL, as
	   the event is expected to have it. */
	cut = len > 4096 ? 4096 : len;
	want[cut - 1] = 0;
	for (int i = 0; i < evs.n && !found; i++) {
		const struct vt_event *e = &evs.ev[i];

		/* xargs may start several echoes. The first is the one whose first argument is "1";
		   comparing two bytes includes the NUL, so "10" or "1500" is not taken for it. */
		if (e->h.type == PPME_EXECVE_8_X && vt_s(e, E_RES) == 0 && param_str(e, E_EXE, "/bin/echo") &&
		    e->len[E_ARGS] >= 2 && !memcmp(e->param[E_ARGS], "1", 2))
			found = e;
	}
	check(numbers > 0 && len > 4096, "the first /bin/echo of xargs printed %d numbers: a command line of %zu bytes",
	      numbers, len);
	check(found && param_is(found, E_ARGS, want + sizeof("/bin/echo"), cut - sizeof("/bin/echo")) &&
		      found->param[E_ARGS][found->len[E_ARGS] - 1] == 0 && param_str(found, X_FILENAME, "/bin/echo"),
	      "its exec event: exe /bin/echo, args the first %zu bytes of the command line (the last a NUL): %u bytes",
	      cut - sizeof("/bin/echo"), found ? found->len[E_ARGS] : 0);
}

/* 6: a shell moved into CG/g58 (cat is not its last command, so it forks
 * for it rather than exec in place), and clone3 into CG/g58i. */
static pid_t moved_sh, into_parent, into_child;
static char into_path[256], moved_path[256];
/* Set only when the mount, the pids controller and both groups are in place. It gates the runs,
   their checks and the removal of the groups in main. */
static int cg_ready;

static void set_up_cgroups(void)
{
	int ok = mkdir(CG, 0755) == 0 && mount("none", CG, "cgroup2", 0, NULL) == 0;

	if (!check(ok, "cgroup2 mounted on " CG ": %s", strerror(errno)))
		return;
	/* A controller exists in a child group only once its parent's subtree_control enables it.
	   Without this step pids would stay accounted at the root and the events could not name /g58. */
	ok = write_text(CG "/cgroup.subtree_control", "+pids") == 0;
	cg_ready = check(ok && mkdir(CG "/g58", 0755) == 0 && mkdir(CG "/g58i", 0755) == 0,
			 "pids enabled below the root (%s), groups g58 and g58i made", ok ? "ok" : "failed");
}

static void run_in_cgroups(void)
{
	char *into_argv[] = {HELPER, "into-cgroup", CG "/g58i", NULL};
	char text[128];
	FILE *f;
	int status, child = 0;

	if (!cg_ready)
		return;
	/* echo is built into the shell, so $$ moves the shell itself, and the cat it then forks starts
	   inside g58. The final exit passes cat's status on. */
	status = run_sh("echo $$ > " CG "/g58/cgroup.procs && /bin/busybox cat /proc/self/cgroup > " DIR58 "/cg.txt; exit $?",
			&moved_sh);
	check(WIFEXITED(status) && WEXITSTATUS(status) == 0, "a shell moved into g58 ran cat: status 0x%x", status);
	if ((f = fopen(DIR58 "/cg.txt", "r"))) {
		while (fgets(text, sizeof(text), f))
			if (!strncmp(text, "0::", 3)) {
				snprintf(moved_path, sizeof(moved_path), "%s", text + 3);
				moved_path[strcspn(moved_path, "\n")] = 0;
			}
		fclose(f);
	}
	status = run_to(HELPER, into_argv, DIR58 "/into.txt", &into_parent);
	read_text(DIR58 "/into.txt", text, sizeof(text));
	/* The helper prints the child's id and its group path. Both are needed: the id finds the fork
	   event and the path is what the cgroups list is held against. */
	check(WIFEXITED(status) && WEXITSTATUS(status) == 0 && sscanf(text, "child %d %255s", &child, into_path) == 2,
	      "proc-start into-cgroup: status 0x%x, \"%s\"", status, text);
	into_child = child;
}

static void check_cgroups(void)
{
	const struct vt_event *x[8], *f[4], *exec = NULL;
	int nx, nf = 0, clone_ok = 0, fork_ok = 0;
	pid_t child = 0;
	char why[300];

	if (!cg_ready)
		return;
	nx = events_of(moved_sh, PPME_CLONE_4_X, x, 8);
	/* The shell's own fork event is in this list too, with result 0, and dates from before the
	   move. Taking only positive results leaves the clone it made once it was in g58. */
	for (int k = 0; k < nx; k++)
		if (vt_s(x[k], E_RES) > 0) {
			child = (pid_t)vt_s(x[k], E_RES);
			clone_ok = cgroups_name(x[k], "pids=/g58") && cgroups_agree(x[k], "/g58", why, sizeof(why));
		}
	if (child) {
		nf = events_of(child, PPME_CLONE_4_X, f, 4);
		fork_ok = nf == 1 && cgroups_name(f[0], "pids=/g58") && cgroups_agree(f[0], "/g58", why, sizeof(why));
		exec = last_exec(child, NULL);
	}
	check(!strcmp(moved_path, "/g58") && clone_ok && fork_ok,
	      "the moved shell (pid %d, /proc/self/cgroup 0::%s): its clone exit (child %d) and the child's fork event "
	      "(%d) list pids=/g58", (int)moved_sh, moved_path, (int)child, nf);
	check(exec && param_str(exec, E_EXE, "/bin/busybox") && cgroups_name(exec, "pids=/g58") &&
		      cgroups_agree(exec, moved_path, why, sizeof(why)),
	      "the exec event of its cat lists pids=/g58 and agrees with /proc/self/cgroup: %s", exec ? why : "no event");

	nf = events_of(into_child, PPME_CLONE_4_X, f, 4);
	check(!strcmp(into_path, "/g58i") && nf == 1 && vt_s(f[0], E_RES) == 0 && vt_s(f[0], E_PTID) == into_parent &&
		      cgroups_name(f[0], "pids=/g58i") && cgroups_agree(f[0], into_path, why, sizeof(why)),
	      "clone3 with CLONE_INTO_CGROUP: the child's (%d, 0::%s) fork event (%d) lists pids=/g58i: %s",
	      (int)into_child, into_path, nf, nf == 1 ? why : "-");
	/* clone3 exits have an event type of their own, so they are looked up separately from the
	   child's fork event. The parent stayed in the root group, and with "/" as the reference
	   cgroups_agree accepts root paths only. */
	nx = events_of(into_parent, PPME_CLONE3_X, x, 8);
	check(nx == 1 && vt_s(x[0], E_RES) == into_child && cgroups_name(x[0], "pids=/") &&
		      cgroups_agree(x[0], "/", why, sizeof(why)),
	      "the parent's clone3 exit (%d): res the child, its own groups (pids=/)", nx);
}

/* 7: busybox copies on an overlay, exec'd through it. */
static int ovl_ready;

static void set_up_overlay(void)
{
	/* All four lie on one tmpfs because overlayfs requires upperdir and workdir to be on the same
	   file system. */
	const char *dirs[] = {OVL "/lower", OVL "/upper", OVL "/work", MERGED};
	int ok = 1;

	if (!load_overlay())
		return;
	mkdir(OVL, 0755);
	if (!check(mount("tmpfs", OVL, "tmpfs", 0, "size=16m") == 0, "tmpfs on " OVL ": %s", strerror(errno)))
		return;
	for (size_t i = 0; i < sizeof(dirs) / sizeof(dirs[0]); i++)
		ok &= mkdir(dirs[i], 0755) == 0;
	/* The copies go into the layers before the overlay is mounted: changing a layer beneath a
	   mounted overlay has undefined results, and a copy made through MERGED would land in the
	   upper layer. */
	ok &= copy_file(BB, OVL "/lower/bb-lower", 0755) && copy_file(BB, OVL "/upper/bb-upper", 0755);
	if (!check(ok, "busybox copied into both layers"))
		return;
	ovl_ready = check(mount("overlay", MERGED, "overlay", 0,
				"lowerdir=" OVL "/lower,upperdir=" OVL "/upper,workdir=" OVL "/work") == 0,
			  "overlay mounted on " MERGED ": %s", strerror(errno));
}

/* One run of a busybox copy and what its exec event must carry. The run fills pid and st and the
   check reads them after the events are in; a pid of 0 marks a row that was not run. */
struct exe_case {
	const char *what;
	const char *path;
	unsigned flags; /* the flags the exec must carry */
	/* The overlay rows leave EXE_WRITABLE out of the comparison, while the ownership rows compare
	   all bits, so a stray layer or memfd bit fails them. */
	unsigned mask;  /* the flags compared */
	pid_t pid;
	struct stat st;
};

/* The order matters: the run and the check pick rows by index, below 2 for the overlay rows and
   from 2 for those run as uid 1000, and the last row reuses the file the third one made. */
static struct exe_case exe_cases[] = {
	{"the copy in the lower layer", MERGED "/bb-lower", EXE_LOWER_LAYER, ~EXE_WRITABLE, 0, {0}},
	{"the copy in the upper layer", MERGED "/bb-upper", EXE_UPPER_LAYER, ~EXE_WRITABLE, 0, {0}},
	{"a 0555 copy owned by root, run by uid 1000", DIR58 "/bb-ro", 0, ~0u, 0, {0}},
	{"the same copy owned by uid 1000", DIR58 "/bb-ro", EXE_WRITABLE, ~0u, 0, {0}},
};
#define N_EXE_CASES (sizeof(exe_cases) / sizeof(exe_cases[0]))

static void run_exe_cases(void)
{
	for (size_t i = 0; i < N_EXE_CASES; i++) {
		struct exe_case *c = &exe_cases[i];
		char *true_argv[] = {"true", NULL};
		char *user_argv[] = {HELPER, "as-user", "1000", (char *)c->path, "true", NULL};
		int status, ok = 1;

		if (i < 2 && !ovl_ready)
			continue;
		if (i == 2)
			ok = copy_file(BB, c->path, 0555) && chown(c->path, 0, 0) == 0;
		/* The mode is 0555 in both rows, so no write bit explains the difference in EXE_WRITABLE;
		   only the owner changes. */
		if (i == 3)
			ok = chown(c->path, 1000, 1000) == 0 && chmod(c->path, 0555) == 0;
		/* Taken after the ownership change and before the run, so the inode compared later is that
		   of the file that was executed. */
		ok = ok && stat(c->path, &c->st) == 0;
		status = i < 2 ? run_to(c->path, true_argv, NULL, &c->pid) : run_to(HELPER, user_argv, NULL, &c->pid);
		check(ok && WIFEXITED(status) && WEXITSTATUS(status) == 0, "%s (%s, mode %o, owner %d): ran, status 0x%x",
		      c->what, c->path, c->st.st_mode & 07777, (int)c->st.st_uid, status);
	}
}

static void check_exe_cases(void)
{
	if (!layers_known())
		note("this kernel's overlay inode layout is unknown to the module: no layer flag expected");
	for (size_t i = 0; i < N_EXE_CASES; i++) {
		const struct exe_case *c = &exe_cases[i];
		unsigned want = c->flags;
		const struct vt_event *e;

		if (!c->pid)
			continue;
		/* Where the module cannot tell the layer, the event must carry neither layer bit. Zero is
		   still compared under the mask, so a wrongly reported layer is caught. */
		if (i < 2 && !layers_known())
			want = 0;
		/* For the rows run as uid 1000 the pid first execs the helper and then the copy, so the
		   last exec is the one to judge. */
		e = last_exec(c->pid, NULL);
		check(e && vt_s(e, E_RES) == 0 && param_str(e, X_FILENAME, c->path) && (vt_u(e, X_FLAGS) & c->mask) == want &&
			      vt_u(e, X_INO) == c->st.st_ino && (i < 2 || vt_u(e, X_UID) == 1000),
		      "%s: flags 0x%llx (want 0x%x under 0x%x), exe_ino %llu (stat %llu), uid %llu", c->what,
		      e ? (unsigned long long)vt_u(e, X_FLAGS) : 0ull, want, c->mask,
		      e ? (unsigned long long)vt_u(e, X_INO) : 0ull, (unsigned long long)c->st.st_ino,
		      e ? (unsigned long long)vt_u(e, X_UID) : 0ull);
	}
}

/* 8: a controlling terminal; 9: a thread; 10: a memfd. */
static pid_t tty_pid, memfd_pid, thread_root;
static int thread_pid, thread_tid;
/* -1 means that no terminal number was read. A real one is above 0, as 0 in tty_nr stands for no
   controlling terminal. */
static long long tty_nr = -1;
static unsigned long long memfd_ino;
static char memfd_link[256];

static void run_tty_thread_memfd(void)
{
	char *tty_argv[] = {HELPER, "tty", BB, "true", NULL};
	char *thread_argv[] = {HELPER, "thread", NULL};
	char *memfd_argv[] = {HELPER, "memfd", BB, "true", NULL};
	const char *const traced[] = {"clone", "clone3", NULL};
	char text[320];
	pid_t helper;
	int status, pid = 0;

	mkdir("/dev/pts", 0755);
	/* EBUSY is accepted because it can mean that devpts is already mounted there, which serves as
	   well. */
	check(mount("devpts", "/dev/pts", "devpts", 0, "newinstance,ptmxmode=0666") == 0 || errno == EBUSY,
	      "devpts on /dev/pts: %s", strerror(errno));
	status = run_to(HELPER, tty_argv, DIR58 "/tty.txt", &helper);
	read_text(DIR58 "/tty.txt", text, sizeof(text));
	check(WIFEXITED(status) && WEXITSTATUS(status) == 0 && sscanf(text, "tty %d %lld", &pid, &tty_nr) == 2 && tty_nr > 0,
	      "proc-start tty: status 0x%x, \"%s\"", status, text);
	tty_pid = pid;

	status = wt_run_traced(TRACE_THREAD, traced, thread_argv, &thread_root);
	check(WIFEXITED(status) && WEXITSTATUS(status) == 0, "strace -f proc-start thread: status 0x%x", status);

	status = run_to(HELPER, memfd_argv, DIR58 "/memfd.txt", &memfd_pid);
	read_text(DIR58 "/memfd.txt", text, sizeof(text));
	/* The link is read up to the end of the line and not with %s, since the /proc link of a memfd
	   holds a blank, as in "/memfd:x (deleted)". */
	check(WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
		      sscanf(text, "memfd %llu %255[^\n]", &memfd_ino, memfd_link) == 2,
	      "proc-start memfd " BB " true: status 0x%x, \"%s\"", status, text);
}

static void check_tty_thread_memfd(void)
{
	const struct vt_event *e = last_exec(tty_pid, NULL), *x[8], *f[4];
	struct st_trace trace;
	int nx, nf, clone_ok = 0;

	check(e && vt_s(e, E_RES) == 0 && (long long)vt_u(e, X_TTY) == tty_nr,
	      "the terminal's session leader (%d): exec event tty 0x%llx, /proc/self/stat tty_nr 0x%llx", (int)tty_pid,
	      e ? (unsigned long long)vt_u(e, X_TTY) : 0ull, tty_nr);

	if (st_read(TRACE_THREAD, &trace) == 0) {
		for (int i = 0; i < trace.n; i++)
			if ((!strcmp(trace.c[i].name, "clone3") || !strcmp(trace.c[i].name, "clone")) && trace.c[i].ret > 0) {
				thread_pid = trace.c[i].pid;
				thread_tid = (int)trace.c[i].ret;
			}
		st_free(&trace);
	}
	nx = events_of(thread_pid, PPME_CLONE3_X, x, 4);
	nx += events_of(thread_pid, PPME_CLONE_4_X, x + nx, 4);
	for (int k = 0; k < nx; k++)
		clone_ok |= vt_s(x[k], E_RES) == thread_tid && vt_s(x[k], E_TID) == thread_pid &&
			    vt_s(x[k], E_PID) == thread_pid && (vt_u(x[k], C_FLAGS) & SCHEMA_CLONE_THREAD);
	check(thread_tid > 0 && thread_tid != thread_pid && clone_ok,
	      "pthread_create in %d: strace's clone = %d; a clone exit with that result, tid = pid = the process, "
	      "CLONE_THREAD", thread_pid, thread_tid);
	nf = events_of(thread_tid, PPME_CLONE_4_X, f, 4);
	check(nf == 1 && vt_s(f[0], E_RES) == 0 && vt_s(f[0], E_TID) == thread_tid && vt_s(f[0], E_PID) == thread_pid &&
		      vt_s(f[0], C_VTID) == thread_tid && vt_s(f[0], C_VPID) == thread_pid &&
		      (vt_u(f[0], C_FLAGS) & SCHEMA_CLONE_THREAD),
	      "the thread's fork event (%d): tid %lld, pid %lld, flags 0x%llx with CLONE_THREAD", nf,
	      nf ? (long long)vt_s(f[0], E_TID) : 0ll, nf ? (long long)vt_s(f[0], E_PID) : 0ll,
	      nf ? (unsigned long long)vt_u(f[0], C_FLAGS) : 0ull);

	e = last_exec(memfd_pid, &nx);
	check(nx == 2 && vt_s(e, E_RES) == 0 && (vt_u(e, X_FLAGS) & EXE_FROM_MEMFD) && memfd_link[0] &&
		      param_str(e, X_EXEPATH, memfd_link) && vt_u(e, X_INO) == memfd_ino,
	      "exec of a memfd (pid %d, %d exec events): flags 0x%llx with EXE_FROM_MEMFD, trusted_exepath %.60s and "
	      "exe_ino %llu as the memfd's link (%s) and fstat (%llu)",
	      (int)memfd_pid, nx, e ? (unsigned long long)vt_u(e, X_FLAGS) : 0ull,
	      e && e->len[X_EXEPATH] ? (const char *)e->param[X_EXEPATH] : "-", e ? (unsigned long long)vt_u(e, X_INO) : 0ull,
	      memfd_link, memfd_ino);
}

/* fork and vfork, on the machines that have them as calls of their own. */
#ifdef SYS_vfork
#define FORK_CALLS "fork, vfork, "
#else
#define FORK_CALLS ""
#endif

static int enable_fork_calls(void)
{
#ifdef SYS_vfork
	return vt_cmd(&cons, PPM_IOCTL_ENABLE_SYSCALL, SYS_fork) == 0 &&
	       vt_cmd(&cons, PPM_IOCTL_ENABLE_SYSCALL, SYS_vfork) == 0;
#else
	return 1;
#endif
}

int main(void)
{
	char *sleep_argv[] = {BB, "env", "-i", "A=1", BB, "sleep", "1", NULL};
	/* the first true is forked (the last one the shell may exec in place) */
	char *sh_argv[] = {BB, "sh", "-c", "busybox true; busybox true", NULL};
	const char *const traced[] = {"clone", "execve", NULL};
	uint64_t drops = 0;
	pid_t root, child;
	int status;

	setvbuf(stdout, NULL, _IOLBF, 0);
	run_sh("rm -rf " DIR58 " && mkdir -p " DIR58, NULL);
	if (vt_open(&cons, 0, 1) != 0)
		return 1;
	check(vt_cmd(&cons, PPM_IOCTL_ENABLE_SYSCALL, SYS_clone) == 0 && enable_fork_calls() &&
		      vt_cmd(&cons, PPM_IOCTL_ENABLE_SYSCALL, SYS_execve) == 0 &&
		      vt_cmd(&cons, PPM_IOCTL_ENABLE_SYSCALL, SYS_execveat) == 0 &&
		      vt_cmd(&cons, PPM_IOCTL_ENABLE_SYSCALL, SYS_clone3) == 0 && vt_cmd(&cons, PPM_IOCTL_ENABLE_TP, SYS_EXIT) == 0 &&
		      vt_cmd(&cons, PPM_IOCTL_ENABLE_TP, SCHED_PROC_FORK) == 0 &&
		      vt_cmd(&cons, PPM_IOCTL_ENABLE_TP, SCHED_PROC_EXEC) == 0,
	      "consumer on %d CPUs: clone, " FORK_CALLS "execve, execveat, clone3 exits, sched_process_fork and _exec",
	      cons.ncpus);

	sleeper.pid = spawn(sleep_argv);
	wait_for_cmdline(sleeper.pid, BB "\0sleep", sizeof(BB "\0sleep"));
	read_proc_facts(&sleeper);
	wait_status(sleeper.pid);

	status = wt_run_traced(TRACE, traced, sh_argv, &root);
	check(WIFEXITED(status) && WEXITSTATUS(status) == 0, "strace -f sh -c 'busybox true; busybox true': status 0x%x", status);

	child = fork();
	if (child == 0) {
		/*
		 * The strings on the stack, where they are resident: a kernel
		 * that fails the open before it reads the arguments (6.12)
		 * leaves a page of string constants that nothing has read yet
		 * unmapped, and the exit probe, which cannot fault, reads none
		 * of it.
		 */
		char exe[] = DIR58 "/none", a1[] = "a1", a2[] = "a2", b2[] = "B=2";
		char *argv[] = {exe, a1, a2, NULL};
		char *envp[] = {b2, NULL};

		execve(argv[0], argv, envp);
		_exit(errno == ENOENT ? 0 : 1);
	}
	status = wait_status(child);
	check(WIFEXITED(status) && WEXITSTATUS(status) == 0, "execve of a missing file failed with ENOENT");

	status = run_sh(BB " unshare -p -f " BB " sh -c 'echo $$' > " DIR58 "/ns.txt", NULL);
	check(WIFEXITED(status) && WEXITSTATUS(status) == 0, "unshare -p -f: status 0x%x", status);

	status = run_sh("busybox seq 3000 | busybox xargs /bin/echo > " DIR58 "/echo.txt", NULL);
	check(WIFEXITED(status) && WEXITSTATUS(status) == 0, "seq 3000 | xargs /bin/echo: status 0x%x", status);
	set_up_cgroups();
	run_in_cgroups();
	set_up_overlay();
	run_exe_cases();
	run_tty_thread_memfd();

	vt_stop(&cons);
	vt_read_all(&cons, &evs);
	for (int c = 0; c < cons.ncpus; c++)
		if (cons.ring[c].info)
			drops += cons.ring[c].info->drops_buffer + cons.ring[c].info->drops_page_fault +
				 cons.ring[c].info->preempted;
	check(evs.n > 0 && evs.bad_frames == 0 && drops == 0, "%d events read, %d bad frames%s%s, drops %llu", evs.n,
	      evs.bad_frames, evs.bad_frames ? ": " : "", evs.first_bad, (unsigned long long)drops);

	check_new_image();
	check_against_strace(root);
	check_failed_exec(child);
	check_pid_namespace();
	check_long_args();
	check_cgroups();
	check_exe_cases();
	check_tty_thread_memfd();

	vt_events_free(&evs);
	vt_close(&cons);
	if (ovl_ready)
		umount(MERGED);
	umount(OVL);
	umount("/dev/pts");
	if (cg_ready) {
		rmdir(CG "/g58");
		rmdir(CG "/g58i");
	}
	umount(CG);
	run_sh("rm -rf " DIR58 " " OVL, NULL);
	return vt_exit_code();
}
