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
 *                                     namespace's init; the parent's clone
 *                                     exit carries the flag too
 */
#include "vmtest.h"
#include "witness.h"

#include <sys/stat.h>

#define BB "/bin/busybox"
#define DIR58 "/tmp/58"
#define TRACE DIR58 "/trace"

/* arm64 system call numbers */
#define NR_CLONE 220
#define NR_EXECVE 221
#define NR_EXECVEAT 281
#define NR_CLONE3 435

/* parameters of the clone exit (223) and execve exit (293) events */
enum { E_RES, E_EXE, E_ARGS, E_TID, E_PID, E_PTID, E_CWD, E_FDLIMIT, E_MAJ, E_MIN, E_VMSIZE, E_VMRSS, E_VMSWAP,
       E_COMM, E_CGROUPS };
enum { C_FLAGS = 15, C_UID, C_GID, C_VTID, C_VPID, C_INIT_TS };
enum { X_ENV = 15, X_TTY, X_VPGID, X_LOGINUID, X_FLAGS, X_CAPI, X_CAPP, X_CAPE, X_INO, X_CTIME, X_MTIME, X_UID,
       X_EXEPATH, X_PGID, X_GID, X_FILENAME };

#define CLONE_CHILD_IN_PIDNS 0x20000000u
#define SCHEMA_CLONE_THREAD 0x2000u

static struct vt_consumer cons;
static struct vt_events evs;

/* A parameter equals `n` bytes. */
static int param_is(const struct vt_event *e, unsigned i, const void *bytes, size_t n)
{
	return e->len[i] == n && !memcmp(e->param[i], bytes, n);
}

static int param_str(const struct vt_event *e, unsigned i, const char *s)
{
	return param_is(e, i, s, strlen(s) + 1);
}

/* The whole of a file (cmdline, environ); its length, -1 when unreadable. */
static ssize_t read_all(const char *path, char *buf, size_t n)
{
	int fd = open(path, O_RDONLY | O_CLOEXEC);
	ssize_t got = 0, r;

	if (fd < 0)
		return -1;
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
	while (!found && fgets(line, sizeof(line), f))
		if (!strncmp(line, key, strlen(key)) && line[strlen(key)] == ':') {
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
	if (read_text(path, buf, sizeof(buf)) != 0 || !(p = strrchr(buf, ')')))
		return -1;
	p += 2; /* field 3 */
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
	const char *p = (const char *)e->param[E_CGROUPS], *end = p + e->len[E_CGROUPS];
	int next = 0, entries = 0;

	while (p < end) {
		const char *eq = memchr(p, '=', (size_t)(end - p));
		size_t len = strnlen(p, (size_t)(end - p)), name_len, path_len;
		int k;

		if (!eq || len == (size_t)(end - p))
			return snprintf(why, n, "entry %d is no name=path", entries), 0;
		name_len = (size_t)(eq - p);
		path_len = len - name_len - 1;
		for (k = next; k < 14 && !(strlen(order[k]) == name_len && !strncmp(order[k], p, name_len)); k++)
			;
		if (k == 14)
			return snprintf(why, n, "entry %.*s out of order", (int)len, p), 0;
		next = k + 1;
		if (!(path_len == 1 && eq[1] == '/') &&
		    !(strlen(v2) >= path_len && !strncmp(v2, eq + 1, path_len) && (v2[path_len] == 0 || v2[path_len] == '/')))
			return snprintf(why, n, "%.*s is not in the group /proc says: %.100s", (int)len, p, v2), 0;
		entries++;
		p += len + 1;
	}
	snprintf(why, n, "%d entries", entries);
	return entries > 0;
}

static void wait_for_cmdline(pid_t pid, const char *prefix, size_t n)
{
	char path[64], buf[256];

	snprintf(path, sizeof(path), "/proc/%d/cmdline", (int)pid);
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
	ssize_t cmdline_len, environ_len;
	char name[64], ppid[32], uid[64], gid[64], capinh[32], capprm[32], capeff[32], vmpeak[32];
	char cgroup[512], exe[256], loginuid[32];
	long long tty, pgrp;
	uint64_t fdlimit;
};

static struct proc_facts sleeper;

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
	f->tty = stat_field(f->pid, 7);
	f->pgrp = stat_field(f->pid, 5);
	f->fdlimit = open_files_limit(f->pid);
	snprintf(path, sizeof(path), "/proc/%d/loginuid", (int)f->pid);
	read_text(path, f->loginuid, sizeof(f->loginuid));
	snprintf(path, sizeof(path), "/proc/%d/exe", (int)f->pid);
	memset(f->exe, 0, sizeof(f->exe));
	if (readlink(path, f->exe, sizeof(f->exe) - 1) < 0)
		f->exe[0] = 0;
	snprintf(path, sizeof(path), "/proc/%d/cgroup", (int)f->pid);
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
	int n = events_of(sleeper.pid, PPME_EXECVE_8_X, ex, 4);
	unsigned long long uid[2] = {0}, gid[2] = {0};
	size_t exe_len;

	/* the spawn's exec of env, then env's of busybox sleep */
	check(n == 2, "env -i A=1 " BB " sleep 1 (pid %d): %d exec events, want 2", (int)sleeper.pid, n);
	if (n < 1)
		return;
	e = ex[n - 1];
	exe_len = strnlen(sleeper.cmdline, (size_t)sleeper.cmdline_len) + 1;
	check(vt_s(e, E_RES) == 0 && param_is(e, E_EXE, sleeper.cmdline, exe_len) &&
		      param_is(e, E_ARGS, sleeper.cmdline + exe_len, (size_t)sleeper.cmdline_len - exe_len),
	      "exe and args are /proc/%d/cmdline (%zd bytes), res 0", (int)sleeper.pid, sleeper.cmdline_len);
	check(param_is(e, X_ENV, sleeper.environ, (size_t)sleeper.environ_len) && sleeper.environ_len == 4,
	      "env is /proc/PID/environ: \"A=1\" (%zd bytes; event %u)", sleeper.environ_len, e->len[X_ENV]);
	sscanf(sleeper.uid, "%llu %llu", &uid[0], &uid[1]);
	sscanf(sleeper.gid, "%llu %llu", &gid[0], &gid[1]);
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
	check(sleeper.loginuid[0] == 0 || vt_u(e, X_LOGINUID) == strtoull(sleeper.loginuid, NULL, 10),
	      "loginuid %llu: /proc/PID/loginuid \"%s\"", (unsigned long long)vt_u(e, X_LOGINUID), sleeper.loginuid);
	check(vt_u(e, E_VMSIZE) > 0 && vt_u(e, E_VMSIZE) <= strtoull(sleeper.vmpeak, NULL, 10),
	      "vm_size %llu KiB, within status' VmPeak %s", (unsigned long long)vt_u(e, E_VMSIZE), sleeper.vmpeak);
	check(cgroups_agree(e, sleeper.cgroup, why, sizeof(why)), "cgroups against /proc/PID/cgroup (0::%s): %s",
	      sleeper.cgroup, why);
	check(stat(BB, &st) == 0 && vt_u(e, X_INO) == st.st_ino &&
		      vt_u(e, X_MTIME) == (uint64_t)st.st_mtim.tv_sec * 1000000000ull + (uint64_t)st.st_mtim.tv_nsec &&
		      vt_u(e, X_CTIME) == (uint64_t)st.st_ctim.tv_sec * 1000000000ull + (uint64_t)st.st_ctim.tv_nsec,
	      "exe_ino %llu and its times are stat(" BB ")'s", (unsigned long long)vt_u(e, X_INO));
	check(param_str(e, X_EXEPATH, sleeper.exe) && param_str(e, X_FILENAME, BB) && (vt_u(e, X_FLAGS) & ~1u) == 0,
	      "trusted_exepath is /proc/PID/exe (%s), filename " BB ", flags 0x%llx (at most EXE_WRITABLE)", sleeper.exe,
	      (unsigned long long)vt_u(e, X_FLAGS));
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
				snprintf(bad, sizeof(bad), "; execve(\"%s\") = 0 in %d: %d exec events", path, c->pid, nx);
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
	if (readlink("/proc/self/exe", self, sizeof(self) - 1) < 0)
		self[0] = 0;
	read_text("/proc/self/comm", comm, sizeof(comm));
	check(vt_s(e, E_RES) == -ENOENT && param_str(e, E_EXE, DIR58 "/none") && param_is(e, E_ARGS, "a1\0a2", 6) &&
		      param_is(e, X_ENV, "B=2", 4) && param_str(e, X_FILENAME, DIR58 "/none") && e->h.nparams == 31,
	      "res -ENOENT, exe, args, env and filename as the call asked");
	check(vt_s(e, E_PTID) == getpid() && param_str(e, E_COMM, comm) && param_str(e, X_EXEPATH, self) &&
		      stat(self, &st) == 0 && vt_u(e, X_INO) == st.st_ino,
	      "the caller's own facts: ptid %lld, comm \"%s\", trusted_exepath %s and its inode",
	      (long long)vt_s(e, E_PTID), comm, self);
}

/* --- 4: a new pid namespace ----------------------------------------------------------------- */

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
		nx = events_of(vt_s(e, E_PTID), PPME_CLONE_4_X, x, 4);
		for (int k = 0; k < nx; k++)
			parent_flag |= vt_s(x[k], E_RES) == (int64_t)e->h.tid && (vt_u(x[k], C_FLAGS) & CLONE_CHILD_IN_PIDNS);
	}
	check(found == 1 && !strcmp(printed, "1"), "unshare -p -f sh -c 'echo $$' printed \"%s\"; %d child in a new "
	      "namespace", printed, found);
	check(parent_flag, "the unsharing parent's clone exit carries CLONE_CHILD_IN_PIDNS");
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
	check(vt_cmd(&cons, PPM_IOCTL_ENABLE_SYSCALL, NR_CLONE) == 0 && vt_cmd(&cons, PPM_IOCTL_ENABLE_SYSCALL, NR_EXECVE) == 0 &&
		      vt_cmd(&cons, PPM_IOCTL_ENABLE_SYSCALL, NR_EXECVEAT) == 0 &&
		      vt_cmd(&cons, PPM_IOCTL_ENABLE_SYSCALL, NR_CLONE3) == 0 && vt_cmd(&cons, PPM_IOCTL_ENABLE_TP, SYS_EXIT) == 0 &&
		      vt_cmd(&cons, PPM_IOCTL_ENABLE_TP, SCHED_PROC_FORK) == 0 &&
		      vt_cmd(&cons, PPM_IOCTL_ENABLE_TP, SCHED_PROC_EXEC) == 0,
	      "consumer on %d CPUs: clone, execve, execveat, clone3 exits, sched_process_fork and _exec", cons.ncpus);

	sleeper.pid = spawn(sleep_argv);
	wait_for_cmdline(sleeper.pid, BB "\0sleep", sizeof(BB "\0sleep"));
	read_proc_facts(&sleeper);
	wait_status(sleeper.pid);

	status = wt_run_traced(TRACE, traced, sh_argv, &root);
	check(WIFEXITED(status) && WEXITSTATUS(status) == 0, "strace -f sh -c 'busybox true; busybox true': status 0x%x", status);

	child = fork();
	if (child == 0) {
		char *argv[] = {DIR58 "/none", "a1", "a2", NULL};
		char *envp[] = {"B=2", NULL};

		execve(argv[0], argv, envp);
		_exit(errno == ENOENT ? 0 : 1);
	}
	status = wait_status(child);
	check(WIFEXITED(status) && WEXITSTATUS(status) == 0, "execve of a missing file failed with ENOENT");

	status = run_sh(BB " unshare -p -f " BB " sh -c 'echo $$' > " DIR58 "/ns.txt", NULL);
	check(WIFEXITED(status) && WEXITSTATUS(status) == 0, "unshare -p -f: status 0x%x", status);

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

	vt_events_free(&evs);
	vt_close(&cons);
	run_sh("rm -rf " DIR58, NULL);
	return vt_exit_code();
}
