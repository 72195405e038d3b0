/*
 * /init of the ovrix test VM: a static AArch64 or x86-64 program (the same
 * source for both), the only process the kernel starts. It mounts proc, sysfs, devtmpfs and a tmpfs on /tmp, loads
 * the module with finit_module, checks that it is loaded, runs every
 * executable in /tests (in name order; exit status 0 passes), unloads the
 * module, copies the kernel log lines that name the module to the console,
 * checks the kernel log for oopses and warnings, prints the closing line
 * "N passed, N failed" and powers the machine off.
 *
 * /etc/ovrix-vm.conf (written by scripts/kernel/run-vm.sh), one setting a line:
 *   module PATH          the module file            (default /lib/modules/ovrix.ko)
 *   name NAME            its name in /proc/modules  (default ovrix)
 *   params TEXT          module parameters          (default none)
 *   expect-log TEXT      a kernel log line after the load must contain TEXT
 *   expect-unload-log TEXT  a kernel log line after the unload must contain TEXT
 *   test-timeout SECONDS per test                   (default 60)
 *
 * Tests run with PATH, HOME, TERM and OVRIX_MODULE_PARAMS (the params text).
 *
 * Command mode (ovrix vm), when the configuration names a command file:
 *   command FILE         a shell script, run with busybox sh -c
 *   command-all          the dump captures every event, not only the command's
 *   ovrix PATH           the static ovrix program     (default /bin/ovrix)
 * Instead of the tests, /init quiets the console (kernel messages would cut
 * into the report), loads the module, forks the command's sh and holds it
 * at a gate, starts `ovrix dump --raw --pid-tree <sh>` (without --pid-tree
 * for command-all) writing JSON lines to a file, waits until the dump
 * reports that it captures, opens the gate, waits for the command (at most
 * test-timeout seconds, then kills its process group), stops the dump with
 * SIGINT and prints the report:
 *   @@ovrix-vm begin
 *   @@ovrix-vm pid PID                    the command's sh
 *   @@ovrix-vm events                     the dump's lines follow
 *   @@ovrix-vm output                     the command's stdout and stderr follow, in base64
 *   @@ovrix-vm status exit N | signal N | timeout SECONDS | failed WHY
 *   @@ovrix-vm note TEXT                  (any number)
 *   @@ovrix-vm end
 * then unloads the module, prints the closing line and powers off.
 *
 * Built with: aarch64-linux-gnu-gcc -static -O2 vm/init.c -o init
 * (for x86-64: gcc -static -O2 vm/init.c -o init). It powers off with
 * reboot(RB_POWER_OFF): PSCI on qemu's virt machine, ACPI on its q35 PC.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/klog.h>
#include <sys/mount.h>
#include <sys/reboot.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#define MAX_EXPECT 32

static struct {
	char module[256];
	char name[64];
	char params[1024];
	char *expect[MAX_EXPECT];
	int nexpect;
	char *expect_unload[MAX_EXPECT];
	int nexpect_unload;
	unsigned test_timeout;
	char command[256];
	int command_all;
	char ovrix[256];
} conf = {
	.module = "/lib/modules/ovrix.ko",
	.name = "ovrix",
	.test_timeout = 60,
	.ovrix = "/bin/ovrix",
};

static int passed, failed;

static void say(const char *fmt, ...)
{
	va_list ap;

	va_start(ap, fmt);
	vprintf(fmt, ap);
	va_end(ap);
	fflush(stdout);
}

static void result(int ok, const char *what, const char *fmt, ...)
{
	va_list ap;

	if (ok)
		passed++;
	else
		failed++;
	printf("%s: %s", ok ? "PASS" : "FAIL", what);
	if (fmt) {
		printf(": ");
		va_start(ap, fmt);
		vprintf(fmt, ap);
		va_end(ap);
	}
	printf("\n");
	fflush(stdout);
}

static double now(void)
{
	struct timespec ts;

	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec + ts.tv_nsec / 1e9;
}

static void mount_fs(const char *src, const char *dir, const char *type)
{
	mkdir(dir, 0755);
	if (mount(src, dir, type, 0, NULL) != 0 && errno != EBUSY)
		say("init: mount %s on %s: %s\n", type, dir, strerror(errno));
}

/* The kernel found no /dev/console in the archive: take it from devtmpfs. */
static void open_console(void)
{
	int fd = open("/dev/console", O_RDWR | O_NOCTTY);

	if (fd < 0)
		return;
	dup2(fd, 0);
	dup2(fd, 1);
	dup2(fd, 2);
	if (fd > 2)
		close(fd);
}

static char *trim(char *s)
{
	char *e;

	while (*s == ' ' || *s == '\t')
		s++;
	e = s + strlen(s);
	while (e > s && (e[-1] == '\n' || e[-1] == '\r' || e[-1] == ' ' || e[-1] == '\t'))
		*--e = 0;
	return s;
}

static void read_conf(const char *path)
{
	char line[1200];
	FILE *f = fopen(path, "r");

	if (!f)
		return;
	while (fgets(line, sizeof(line), f)) {
		char *key = trim(line), *val;

		if (!*key || *key == '#')
			continue;
		val = key + strcspn(key, " \t");
		if (*val)
			*val++ = 0;
		val = trim(val);
		if (!strcmp(key, "module"))
			snprintf(conf.module, sizeof(conf.module), "%s", val);
		else if (!strcmp(key, "name"))
			snprintf(conf.name, sizeof(conf.name), "%s", val);
		else if (!strcmp(key, "params"))
			snprintf(conf.params, sizeof(conf.params), "%s", val);
		else if (!strcmp(key, "expect-log") && conf.nexpect < MAX_EXPECT)
			conf.expect[conf.nexpect++] = strdup(val);
		else if (!strcmp(key, "expect-unload-log") && conf.nexpect_unload < MAX_EXPECT)
			conf.expect_unload[conf.nexpect_unload++] = strdup(val);
		else if (!strcmp(key, "test-timeout"))
			conf.test_timeout = (unsigned)strtoul(val, NULL, 10);
		else if (!strcmp(key, "command"))
			snprintf(conf.command, sizeof(conf.command), "%s", val);
		else if (!strcmp(key, "command-all"))
			conf.command_all = 1;
		else if (!strcmp(key, "ovrix"))
			snprintf(conf.ovrix, sizeof(conf.ovrix), "%s", val);
		else
			say("init: %s: unknown setting '%s'\n", path, key);
	}
	fclose(f);
}

/* Runs argv to completion; returns its wait status, or -1. */
static int run(char *const argv[], unsigned timeout)
{
	int status;
	pid_t pid = fork();

	if (pid < 0)
		return -1;
	if (pid == 0) {
		/* The tests learn the module's parameters from OVRIX_MODULE_PARAMS. */
		static char params[sizeof(conf.params) + 32];
		char *const envp[] = {"PATH=/bin:/sbin:/usr/bin:/usr/sbin", "HOME=/", "TERM=dumb", params, NULL};

		snprintf(params, sizeof(params), "OVRIX_MODULE_PARAMS=%s", conf.params);

		/* SIGALRM survives execve and ends a test that hangs. */
		if (timeout)
			alarm(timeout);
		execve(argv[0], argv, envp);
		fprintf(stderr, "init: exec %s: %s\n", argv[0], strerror(errno));
		_exit(127);
	}
	while (waitpid(pid, &status, 0) < 0)
		if (errno != EINTR)
			return -1;
	return status;
}

static void describe_status(int status, char *buf, size_t n)
{
	if (status < 0)
		snprintf(buf, n, "could not run");
	else if (WIFEXITED(status))
		snprintf(buf, n, "exit status %d", WEXITSTATUS(status));
	else if (WIFSIGNALED(status))
		snprintf(buf, n, "killed by signal %d%s", WTERMSIG(status),
			 WTERMSIG(status) == SIGALRM ? " (timeout)" : "");
	else
		snprintf(buf, n, "status 0x%x", status);
}

/* The kernel log so far, one message a line (from /dev/kmsg). */
static char *kernel_log(void)
{
	size_t cap = 1 << 16, len = 0;
	char *out = malloc(cap), rec[8192];
	int fd = open("/dev/kmsg", O_RDONLY | O_NONBLOCK);

	if (!out)
		return NULL;
	out[0] = 0;
	if (fd < 0)
		return out;
	for (;;) {
		ssize_t r = read(fd, rec, sizeof(rec) - 1);
		char *msg, *end;
		size_t m;

		if (r < 0) {
			if (errno == EPIPE) /* a record was overwritten: go on */
				continue;
			break;
		}
		rec[r] = 0;
		msg = strchr(rec, ';');
		if (!msg)
			continue;
		msg++;
		end = strchr(msg, '\n');
		m = end ? (size_t)(end - msg) : strlen(msg);
		if (len + m + 2 > cap) {
			char *bigger = realloc(out, cap * 2 + m);

			if (!bigger)
				break;
			out = bigger;
			cap = cap * 2 + m;
		}
		memcpy(out + len, msg, m);
		len += m;
		out[len++] = '\n';
		out[len] = 0;
	}
	close(fd);
	return out;
}

/* The first log line that contains text, or NULL. */
static const char *log_line_with(const char *log, const char *text, char *line, size_t n)
{
	const char *hit = log ? strstr(log, text) : NULL;
	const char *start, *end;

	if (!hit)
		return NULL;
	start = hit;
	while (start > log && start[-1] != '\n')
		start--;
	end = strchr(hit, '\n');
	snprintf(line, n, "%.*s", (int)((end ? end : hit + strlen(hit)) - start), start);
	return line;
}

/* One result per text: some kernel log line contains it. */
static void expect_log(char *const *texts, int n)
{
	char *log;
	char line[512], what[300];

	if (n == 0)
		return;
	log = kernel_log();
	for (int i = 0; i < n; i++) {
		snprintf(what, sizeof(what), "kernel log: %s", texts[i]);
		if (log_line_with(log, texts[i], line, sizeof(line)))
			result(1, what, NULL);
		else
			result(0, what, "not found");
	}
	free(log);
}

static int module_listed(void)
{
	char line[512];
	size_t n = strlen(conf.name);
	int found = 0;
	FILE *f = fopen("/proc/modules", "r");

	if (!f)
		return 0;
	while (!found && fgets(line, sizeof(line), f))
		found = !strncmp(line, conf.name, n) && line[n] == ' ';
	fclose(f);
	return found;
}

static int load_module(void)
{
	int fd = open(conf.module, O_RDONLY | O_CLOEXEC);
	double t0 = now();
	long r;

	if (fd < 0) {
		result(0, "load module", "open %s: %s", conf.module, strerror(errno));
		return 0;
	}
	r = syscall(SYS_finit_module, fd, conf.params, 0);
	close(fd);
	if (r != 0) {
		result(0, "load module", "finit_module %s: %s", conf.module, strerror(errno));
		return 0;
	}
	result(1, "load module", "%s%s%s in %.0f ms", conf.module, conf.params[0] ? " " : "",
	       conf.params, (now() - t0) * 1000);
	return 1;
}

static int cmp_names(const struct dirent **a, const struct dirent **b)
{
	return strcmp((*a)->d_name, (*b)->d_name);
}

static int not_hidden(const struct dirent *d)
{
	return d->d_name[0] != '.';
}

static void run_tests(const char *dir)
{
	struct dirent **names;
	int n = scandir(dir, &names, not_hidden, cmp_names);

	for (int i = 0; i < n; i++) {
		char path[512], why[64];
		char *argv[2] = {path, NULL};
		double t0;
		int status;

		snprintf(path, sizeof(path), "%s/%s", dir, names[i]->d_name);
		say("---- %s\n", names[i]->d_name);
		t0 = now();
		status = run(argv, conf.test_timeout);
		describe_status(status, why, sizeof(why));
		if (status == 0)
			result(1, names[i]->d_name, "%.2f s", now() - t0);
		else
			result(0, names[i]->d_name, "%s after %.2f s", why, now() - t0);
		free(names[i]);
	}
	if (n > 0)
		free(names);
}

/* Copies the kernel log lines that mention the module to the console (the
 * boot is quiet, so the console shows no info-level messages). */
static void show_module_log(void)
{
	char *log = kernel_log(), *line, *next;
	int shown = 0, skipped = 0;

	for (line = log; line && *line; line = next) {
		next = strchr(line, '\n');
		if (next)
			*next++ = 0;
		if (!strstr(line, conf.name))
			continue;
		if (shown < 200) {
			say("kmsg: %s\n", line);
			shown++;
		} else {
			skipped++;
		}
	}
	if (skipped)
		say("kmsg: (%d more lines)\n", skipped);
	free(log);
}

/* The first kernel log line that tells of an oops, a warning, a refused
 * relocation or a report of the debug kernel's checks, or NULL. Lockdep,
 * RCU-usage and list reports are warnings, KASAN and might-sleep reports
 * "BUG:" lines; stalls, hung tasks and debug-object reports have their own
 * words. Each architecture words some of its own: arm64's "Call trace:" is
 * x86-64's "Call Trace:", a BUG() there is an "invalid opcode" trap, and its
 * module loader refuses a relocation as "Unknown rela relocation" or
 * "overflow in relocation type". The whole log is read, whatever reached the
 * console. */
static const char *log_trouble(char *line, size_t n)
{
	static const char *const bad[] = {
		"Oops", "BUG:", "WARNING:", "Call trace:", "Call Trace:", "Unable to handle kernel",
		"general protection fault", "Kernel panic", "kernel BUG at", "invalid opcode:",
		"unsupported RELA relocation", "Unknown rela relocation", "overflow in relocation type",
		"KASAN", "sleeping function called from invalid context",
		"possible circular locking", "possible recursive locking", "inconsistent lock state",
		"suspicious RCU usage", "DEBUG_LOCKS_WARN_ON", "detected stall", "blocked for more than",
		"ODEBUG:", "list_add corruption", "list_del corruption", "soft lockup",
	};
	char *log = kernel_log();
	const char *found = NULL;

	for (size_t i = 0; i < sizeof(bad) / sizeof(bad[0]) && !found; i++)
		found = log_line_with(log, bad[i], line, n);
	free(log);
	return found;
}

static void check_log_clean(void)
{
	char line[512];

	if (log_trouble(line, sizeof(line)))
		result(0, "kernel log clean", "%s", line);
	else
		result(1, "kernel log clean", NULL);
}

/* The kernel was tainted by a forced module unload (TAINT_FORCED_RMMOD,
 * bit 3 of the taint mask, "R"). */
static int forced_unload_taint(void)
{
	FILE *f = fopen("/proc/sys/kernel/tainted", "r");
	unsigned long mask = 0;

	if (!f)
		return 0;
	if (fscanf(f, "%lu", &mask) != 1)
		mask = 0;
	fclose(f);
	return (mask >> 3) & 1;
}

/* On a kernel with lockdep (the debug kernel): lockdep still validates at
 * the end. It turns itself off after its first report or when it runs out
 * of room, and a clean log would then prove nothing. */
static void check_lockdep_on(void)
{
	FILE *f = fopen("/proc/lockdep_stats", "r");
	char line[256];
	int on = -1;

	if (!f)
		return;
	while (fgets(line, sizeof(line), f))
		if (sscanf(line, " debug_locks: %d", &on) == 1)
			break;
	fclose(f);
	if (on != 1 && forced_unload_taint()) {
		/* A forced unload taints the kernel as one lockdep can no longer
		 * trust, and lockdep switches itself off then. The forced-unload
		 * test runs last, so every other test ran validated; a report
		 * before it would be in the log, which is checked as well. */
		result(1, "lockdep still validating", "switched off by the forced unload (taint R), after the other tests");
		return;
	}
	result(on == 1, "lockdep still validating", "debug_locks %d", on);
}

/* --- command mode ------------------------------------------------------------ */

/* The harness's own files, outside /tmp, which belongs to the command (an
 * `ls /tmp` shows only what the command put there). */
#define CMD_DIR "/etc/ovrix-vm.run"
#define CMD_OUTPUT CMD_DIR "/output"
#define CMD_EVENTS CMD_DIR "/events"
#define CMD_DUMP_ERR CMD_DIR "/dump-stderr"
#define CMD_READY CMD_DIR "/ready"

/* A whole file as a string (NULL if it cannot be read); its length in *len. */
static char *read_file(const char *path, size_t *len)
{
	size_t cap = 4096, n = 0;
	char *buf = malloc(cap);
	int fd = open(path, O_RDONLY | O_CLOEXEC);

	if (fd < 0 || !buf) {
		if (fd >= 0)
			close(fd);
		free(buf);
		return NULL;
	}
	for (;;) {
		ssize_t r;

		if (n + 1 >= cap) {
			char *bigger = realloc(buf, cap * 2);

			if (!bigger)
				break;
			buf = bigger;
			cap *= 2;
		}
		r = read(fd, buf + n, cap - n - 1);
		if (r < 0 && errno == EINTR)
			continue;
		if (r <= 0)
			break;
		n += (size_t)r;
	}
	close(fd);
	buf[n] = 0;
	if (len)
		*len = n;
	return buf;
}

static void redirect(int target, const char *path, int flags)
{
	int fd = open(path, flags, 0644);

	if (fd >= 0 && fd != target) {
		dup2(fd, target);
		close(fd);
	}
}

static void on_alarm(int sig)
{
	(void)sig;
}

/* waitpid that gives up after `seconds` (0: never): the wait status, or -1
 * on timeout or error. */
static int wait_for(pid_t pid, unsigned seconds)
{
	struct sigaction sa = {.sa_handler = on_alarm}; /* no SA_RESTART */
	int status, r;

	sigaction(SIGALRM, &sa, NULL);
	alarm(seconds);
	while ((r = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
		if (seconds)
			break;
	}
	alarm(0);
	return r == pid ? status : -1;
}

/* Copies a file to stdout as it is. */
static void copy_to_stdout(const char *path)
{
	char buf[16384];
	int fd = open(path, O_RDONLY | O_CLOEXEC);
	ssize_t r;

	fflush(stdout);
	if (fd < 0)
		return;
	while ((r = read(fd, buf, sizeof(buf))) > 0 || (r < 0 && errno == EINTR)) {
		for (ssize_t off = 0; r > 0 && off < r;) {
			ssize_t w = write(STDOUT_FILENO, buf + off, (size_t)(r - off));

			if (w < 0 && errno == EINTR)
				continue;
			if (w <= 0)
				break;
			off += w;
		}
	}
	close(fd);
}

/* Prints bytes in base64, 76 characters a line. */
static void print_base64(const unsigned char *p, size_t n)
{
	static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
	char line[80];
	size_t used = 0;

	for (size_t i = 0; i < n; i += 3) {
		unsigned v = (unsigned)p[i] << 16;
		size_t rest = n - i;

		if (rest > 1)
			v |= (unsigned)p[i + 1] << 8;
		if (rest > 2)
			v |= p[i + 2];
		line[used++] = digits[v >> 18];
		line[used++] = digits[(v >> 12) & 63];
		line[used++] = rest > 1 ? digits[(v >> 6) & 63] : '=';
		line[used++] = rest > 2 ? digits[v & 63] : '=';
		if (used == 76) {
			printf("%.*s\n", (int)used, line);
			used = 0;
		}
	}
	if (used)
		printf("%.*s\n", (int)used, line);
}

/* One "note" line per line of text (at most `max`). */
static void print_notes(const char *prefix, char *text, int max)
{
	char *line, *next;
	int n = 0;

	for (line = text; line && *line && n < max; line = next, n++) {
		next = strchr(line, '\n');
		if (next)
			*next++ = 0;
		printf("@@ovrix-vm note %s%s\n", prefix, line);
	}
}

/* The command's sh, held at a gate until the dump captures: returns its
 * pid, and in *gate the descriptor whose closing lets it go. */
static pid_t fork_command(const char *script, int *gate)
{
	int fds[2];
	pid_t pid;

	if (pipe2(fds, O_CLOEXEC) != 0)
		return -1;
	pid = fork();
	if (pid < 0) {
		close(fds[0]);
		close(fds[1]);
		return -1;
	}
	if (pid == 0) {
		char *const argv[] = {"sh", "-c", (char *)script, NULL};
		char *const envp[] = {"PATH=/bin:/sbin:/usr/bin:/usr/sbin", "HOME=/", "TERM=dumb", NULL};
		char go;

		setpgid(0, 0); /* a process group of its own, to end it as a whole */
		redirect(STDIN_FILENO, "/dev/null", O_RDONLY);
		redirect(STDOUT_FILENO, CMD_OUTPUT, O_WRONLY | O_CREAT | O_TRUNC);
		dup2(STDOUT_FILENO, STDERR_FILENO);
		close(fds[1]);
		while (read(fds[0], &go, 1) < 0 && errno == EINTR)
			;
		execve("/bin/sh", argv, envp);
		_exit(127);
	}
	setpgid(pid, pid);
	close(fds[0]);
	*gate = fds[1];
	return pid;
}

static pid_t start_dump(pid_t root)
{
	char pid_text[24];
	char *argv[] = {conf.ovrix, "dump", "--raw", "--ready-file", CMD_READY, "--pid-tree", pid_text, NULL};
	char *const envp[] = {"PATH=/bin:/sbin:/usr/bin:/usr/sbin", "HOME=/", NULL};
	pid_t pid;

	snprintf(pid_text, sizeof(pid_text), "%d", (int)root);
	if (conf.command_all)
		argv[5] = NULL;
	unlink(CMD_READY);
	pid = fork();
	if (pid == 0) {
		redirect(STDIN_FILENO, "/dev/null", O_RDONLY);
		redirect(STDOUT_FILENO, CMD_EVENTS, O_WRONLY | O_CREAT | O_TRUNC);
		redirect(STDERR_FILENO, CMD_DUMP_ERR, O_WRONLY | O_CREAT | O_TRUNC);
		execve(conf.ovrix, argv, envp);
		fprintf(stderr, "exec %s: %s\n", conf.ovrix, strerror(errno));
		_exit(127);
	}
	return pid;
}

/* Waits until the dump has created its ready file: 1, or 0 when it took
 * longer than `seconds` or ended first (then *ended is set and *status is
 * its wait status). */
static int wait_ready(pid_t dump, unsigned seconds, int *ended, int *status)
{
	double t0 = now();

	while (now() - t0 < seconds) {
		struct timespec ts = {0, 2 * 1000 * 1000};

		if (access(CMD_READY, F_OK) == 0)
			return 1;
		if (waitpid(dump, status, WNOHANG) == dump) {
			*ended = 1;
			return 0;
		}
		nanosleep(&ts, NULL);
	}
	return 0;
}

/* The report of a command run (see the top of the file). */
static void report(pid_t sh, const char *status_text, int dump_status)
{
	char line[512];
	size_t n = 0;
	char *out;

	printf("@@ovrix-vm begin\n");
	printf("@@ovrix-vm pid %d\n", (int)(sh > 0 ? sh : 0));
	printf("@@ovrix-vm events\n");
	copy_to_stdout(CMD_EVENTS);
	printf("@@ovrix-vm output\n");
	out = read_file(CMD_OUTPUT, &n);
	if (out)
		print_base64((const unsigned char *)out, n);
	free(out);
	printf("@@ovrix-vm status %s\n", status_text);
	if (dump_status != 0) {
		char why[64];
		char *err = read_file(CMD_DUMP_ERR, NULL);

		describe_status(dump_status, why, sizeof(why));
		printf("@@ovrix-vm note the dump ended badly: %s\n", why);
		print_notes("dump: ", err, 20);
		free(err);
	}
	if (log_trouble(line, sizeof(line)))
		printf("@@ovrix-vm note kernel log: %s\n", line);
	printf("@@ovrix-vm end\n");
	fflush(stdout);
}

static void run_command(void)
{
	char *script = read_file(conf.command, NULL);
	char status_text[320] = "failed";
	pid_t sh = -1, dump = -1;
	int gate = -1, dump_status = -1, dump_ended = 0, sh_waited = 0;

	if (mkdir(CMD_DIR, 0755) != 0 && errno != EEXIST) {
		snprintf(status_text, sizeof(status_text), "failed mkdir %s: %s", CMD_DIR, strerror(errno));
	} else if (!script) {
		snprintf(status_text, sizeof(status_text), "failed no command file %s", conf.command);
	} else if ((sh = fork_command(script, &gate)) < 0) {
		snprintf(status_text, sizeof(status_text), "failed fork: %s", strerror(errno));
	} else if ((dump = start_dump(sh)) < 0) {
		snprintf(status_text, sizeof(status_text), "failed fork: %s", strerror(errno));
	} else if (!wait_ready(dump, 30, &dump_ended, &dump_status)) {
		snprintf(status_text, sizeof(status_text), "failed the dump did not start capturing");
	} else {
		int status;

		close(gate); /* let the command go */
		gate = -1;
		status = wait_for(sh, conf.test_timeout);
		if (status < 0) {
			kill(-sh, SIGKILL);
			kill(sh, SIGKILL);
			wait_for(sh, 0);
			snprintf(status_text, sizeof(status_text), "timeout %u", conf.test_timeout);
		} else if (WIFEXITED(status)) {
			snprintf(status_text, sizeof(status_text), "exit %d", WEXITSTATUS(status));
		} else if (WIFSIGNALED(status)) {
			snprintf(status_text, sizeof(status_text), "signal %d", WTERMSIG(status));
		}
		sh_waited = 1;
	}
	if (sh > 0 && !sh_waited) { /* never let go: end it at its gate */
		kill(sh, SIGKILL);
		wait_for(sh, 0);
	}
	if (gate >= 0)
		close(gate);
	if (dump > 0 && !dump_ended) {
		kill(dump, SIGINT);
		dump_status = wait_for(dump, 20);
		if (dump_status < 0) {
			kill(dump, SIGKILL);
			wait_for(dump, 0);
		}
	}

	report(sh, status_text, dump > 0 ? dump_status : 0);
	free(script);
}

/* Command mode: load, run the command under the dump, report, unload. */
static int command_mode(double t0)
{
	double t0_unload;

	klogctl(8 /* SYSLOG_ACTION_CONSOLE_LEVEL */, NULL, 1); /* emergencies only */
	if (load_module()) {
		run_command();
		t0_unload = now();
		if (syscall(SYS_delete_module, conf.name, O_NONBLOCK) == 0)
			result(1, "unload module", "in %.0f ms", (now() - t0_unload) * 1000);
		else
			result(0, "unload module", "delete_module %s: %s", conf.name, strerror(errno));
	} else {
		report(0, "failed the module did not load (the console log says why)", 0);
	}
	say("init: done in %.2f s since init started\n", now() - t0);
	say("%d passed, %d failed\n", passed, failed);
	sync();
	reboot(RB_POWER_OFF);
	return 0;
}

int main(void)
{
	struct utsname u;
	double t0 = now(), t0_unload;
	int loaded;

	mount_fs("devtmpfs", "/dev", "devtmpfs");
	open_console();
	mount_fs("proc", "/proc", "proc");
	mount_fs("sysfs", "/sys", "sysfs");
	mount_fs("tmpfs", "/tmp", "tmpfs");
	setenv("PATH", "/bin:/sbin:/usr/bin:/usr/sbin", 1);
	if (access("/bin/busybox", X_OK) == 0) {
		char *argv[] = {"/bin/busybox", "--install", "-s", NULL};

		run(argv, 10);
	}
	read_conf("/etc/ovrix-vm.conf");
	if (conf.command[0])
		return command_mode(t0);
	uname(&u);
	say("init: Linux %s %s, %ld CPUs\n", u.release, u.machine, sysconf(_SC_NPROCESSORS_ONLN));

	loaded = load_module();
	if (loaded) {
		char *log = kernel_log();
		char line[512], what[300];

		result(module_listed(), "module listed in /proc/modules", "%s", conf.name);
		snprintf(what, sizeof(what), "%s: loading out-of-tree module", conf.name);
		if (log_line_with(log, what, line, sizeof(line)))
			result(1, "kernel log shows the load", "%s", line);
		else
			result(0, "kernel log shows the load", "no line with '%s'", what);
		free(log);
		expect_log(conf.expect, conf.nexpect);

		run_tests("/tests");

		t0_unload = now();
		if (syscall(SYS_delete_module, conf.name, O_NONBLOCK) == 0) {
			result(1, "unload module", "in %.0f ms", (now() - t0_unload) * 1000);
			expect_log(conf.expect_unload, conf.nexpect_unload);
		} else {
			result(0, "unload module", "delete_module %s: %s", conf.name, strerror(errno));
		}
		result(!module_listed(), "module gone from /proc/modules", NULL);
	}
	show_module_log();
	check_log_clean();
	check_lockdep_on();

	say("init: done in %.2f s since init started\n", now() - t0);
	say("%d passed, %d failed\n", passed, failed);
	sync();
	reboot(RB_POWER_OFF);
	/* Not reached; with panic=-1 and -no-reboot the machine stops anyway. */
	return 0;
}
