/*
 * The statistics line of a ring in the kernel log, which the module prints
 * only when loaded with verbose=1. The test reloads the module with
 * verbose=1 (and the parameters it had), and on a consumer with 16 KiB
 * rings, pinned to CPU 1:
 *   - a storm of getpid for 2.5 s (the ring read now and then) prints the
 *     line of CPU 1 at most about once a second: 2 to 4 times;
 *   - after a pause of more than a second, with 241 getpid events (8194
 *     bytes) left unread, one more getpid prints one line whose values are
 *     the ring's: use 50% (the ring in use before that event), ev = the
 *     ring's events_seen, every drop counter 0, cs 0, in the order and words
 *     of the format, 17 values in all;
 *   - context switch events (sched_switch, silent) never print it, however
 *     long since the last line;
 * then reloads the module with its old parameters (verbose back to N).
 */
#include "vmtest.h"

#define CPU 1
#define EVENT_LEN (EVENT_HEADER_SIZE + 4 + 4)
#define UNREAD 241 /* 241 x 34 = 8194 bytes: 50% of 16384 */

static const char stats_format[] =
	"ovrix: consumer:%*s CPU:%d, use:%lu%%, ev:%llu, dr_buf:%llu, dr_buf_clone_fork_x:%llu, dr_buf_execve_x:%llu, "
	"dr_buf_connect_e:%llu, dr_buf_connect_x:%llu, dr_buf_open_e:%llu, dr_buf_open_x:%llu, dr_buf_dir_file_x:%llu, "
	"dr_buf_other_x:%llu, dr_buf_close_exit:%llu, dr_buf_proc_exit:%llu, dr_pf:%llu, pr:%llu, cs:%llu";

struct stats_line {
	int cpu;
	unsigned long use;
	unsigned long long v[15]; /* ev, dr_buf, the ten categories, dr_pf, pr, cs */
};

struct stats_seen {
	int lines, parsed;
	struct stats_line last;
	char text[400];
};

static void collect(const char *msg, void *arg)
{
	struct stats_seen *s = arg;
	struct stats_line l;
	unsigned long long *v = l.v;

	if (strncmp(msg, "ovrix: consumer:", 16) || !strstr(msg, " use:"))
		return;
	if (sscanf(msg, stats_format, &l.cpu, &l.use, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8],
		   &v[9], &v[10], &v[11], &v[12], &v[13], &v[14]) != 17) {
		snprintf(s->text, sizeof(s->text), "%s", msg);
		s->lines++;
		return;
	}
	if (l.cpu != CPU)
		return;
	s->lines++;
	s->parsed++;
	s->last = l;
	snprintf(s->text, sizeof(s->text), "%s", msg);
}

static struct stats_seen stats_since(int mark)
{
	struct stats_seen s;

	memset(&s, 0, sizeof(s));
	kmsg_each(mark, collect, &s);
	return s;
}

static int reload(const char *params)
{
	if (syscall(SYS_delete_module, "ovrix", O_NONBLOCK) != 0)
		return -errno;
	return vt_load_module(params);
}

int main(void)
{
	char params[1100], text[32], verbose[8];
	unsigned long saved;
	struct vt_consumer cons;
	struct stats_seen s;
	const struct ring_info *info;
	uint64_t start;
	int mark, r;

	setvbuf(stdout, NULL, _IOLBF, 0);
	vt_read_module_conf();
	if (possible_cpus() <= CPU || !check(pin_to_cpu(CPU) == 0, "pinned to CPU %d", CPU))
		return 1;
	snprintf(params, sizeof(params), "%s%sverbose=1", vt_module_params, vt_module_params[0] ? " " : "");
	r = reload(params);
	read_text(VT_PARAMS "verbose", verbose, sizeof(verbose));
	if (!check(r == 0 && !strcmp(verbose, "Y"), "module reloaded with \"%s\": %s, verbose %s", params,
		   r ? strerror(-r) : "ok", verbose))
		return 1;

	saved = read_ulong(VT_PARAMS "g_buffer_bytes_dim");
	write_text(VT_PARAMS "g_buffer_bytes_dim", "16384");
	r = vt_open(&cons, 0, 1);
	snprintf(text, sizeof(text), "%lu", saved);
	write_text(VT_PARAMS "g_buffer_bytes_dim", text);
	if (r != 0 || !check(cons.dim == 16384, "consumer with rings of %lu bytes", cons.dim))
		return 1;
	info = cons.ring[CPU].info;
	check(vt_cmd(&cons, PPM_IOCTL_ENABLE_SYSCALL, SYS_getpid) == 0 && vt_cmd(&cons, PPM_IOCTL_ENABLE_TP, SYS_EXIT) == 0,
	      "getpid at sys_exit");

	/* The storm. */
	mark = kmsg_mark();
	start = monotonic_ns();
	while (monotonic_ns() - start < 2500000000ull) {
		for (int i = 0; i < 100; i++)
			syscall(SYS_getpid);
		vt_read_ring(&cons, CPU, NULL);
	}
	s = stats_since(mark);
	check(s.lines >= 2 && s.lines <= 4 && s.parsed == s.lines,
	      "2.5 s of getpid on CPU %d: %d statistics line(s) for it (2 to 4), %d in the format; last: %s", CPU, s.lines,
	      s.parsed, s.text);

	/* One line whose values can be known. */
	sleep_ms(1200);
	for (int i = 0; i < UNREAD; i++)
		syscall(SYS_getpid);
	sleep_ms(1200);
	mark = kmsg_mark();
	syscall(SYS_getpid);
	s = stats_since(mark);
	{
		const unsigned long long *v = s.last.v;
		unsigned long long drops = 0;

		for (int k = 1; k < 15; k++)
			drops += v[k];
		check(s.lines == 1 && s.parsed == 1 && s.last.use == (unsigned long)(UNREAD * EVENT_LEN * 100 / 16384) &&
			      v[0] == info->events_seen && drops == 0 && info->drops_buffer == 0,
		      "after a pause, with %d events unread, one getpid: %d line(s), use %lu%% (want %d), ev %llu (events_seen "
		      "%llu), drop counters, pr and cs %llu: %s",
		      UNREAD, s.lines, s.last.use, UNREAD * EVENT_LEN * 100 / 16384, v[0],
		      (unsigned long long)info->events_seen, drops, s.text);
	}

	/* Context switches are silent. */
	vt_cmd(&cons, PPM_IOCTL_DISABLE_TP, SYS_EXIT);
	vt_read_ring(&cons, CPU, NULL);
	sleep_ms(1200);
	mark = kmsg_mark();
	vt_cmd(&cons, PPM_IOCTL_ENABLE_TP, SCHED_SWITCH);
	start = info->context_switches;
	for (int i = 0; i < 30; i++) {
		sleep_ms(50);
		vt_read_ring(&cons, CPU, NULL);
	}
	vt_stop(&cons);
	s = stats_since(mark);
	check(info->context_switches - start >= 30 && s.lines == 0,
	      "1.5 s of context switches on CPU %d (%llu counted) print no statistics line: %d%s%s", CPU,
	      (unsigned long long)(info->context_switches - start), s.lines, s.lines ? ": " : "", s.text);
	vt_close(&cons);

	r = reload(vt_module_params);
	read_text(VT_PARAMS "verbose", verbose, sizeof(verbose));
	check(r == 0 && !strcmp(verbose, "N"), "module reloaded with its parameters \"%s\": %s, verbose %s",
	      vt_module_params, r ? strerror(-r) : "ok", verbose);
	return vt_exit_code();
}
