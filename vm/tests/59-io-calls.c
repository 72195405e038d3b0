/*
 * The data transfer calls, the polls and the process_vm copies, from a
 * program of our own (vm/tests/helpers/io-calls.c, at /add/io-calls) and
 * from busybox (dd from /dev/zero into cat, and cat of a file), run under
 * Debian's strace while a consumer records their exit events on every CPU:
 * read, pread64, write, pwrite64, readv, preadv, writev (and one of an
 * unreadable vector), pwritev, sendfile (with and without an offset),
 * splice, copy_file_range, ppoll (of two descriptors through poll(), or
 * directly where poll() is a call of its own, with a timeout, without one,
 * of no descriptors), process_vm_readv and process_vm_writev.
 *
 * Witnesses:
 *   strace's record of each run: every call is an event of its tid with the
 *   same result and arguments (witness_io.h), one to one and in time order;
 *   the payloads: each event's data is the first 80 bytes (the snap length)
 *   of the bytes strace printed for the call;
 *   the polled descriptors: each ppoll's list holds the descriptors strace
 *   printed, with POLLIN for the pipe that held data;
 *   dd's and cat's 80 zero bytes, read and written by each of them.
 * Nothing is dropped: the writev of an unreadable vector is recorded with
 * empty data and size 0.
 */
#include "vmtest.h"
#include "witness_io.h"

#define DIR59 "/tmp/59"
#define WORK DIR59 "/w"
#define TRACE_PROG DIR59 "/trace-prog"
#define TRACE_SH DIR59 "/trace-sh"
#define PROG "/add/io-calls"
#define TEXT "a line of text for cat to copy, longer than nothing\n"

static struct vt_consumer cons;
static struct vt_events evs;

static const char *const calls[] = {"read",    "write",  "readv",    "writev",          "pread64",
				    "pwrite64", "preadv", "pwritev",  "sendfile",        "ppoll",
				    "splice",  "process_vm_readv", "process_vm_writev", "copy_file_range", NULL};
static const char *const sh_calls[] = {"read", "write", NULL};
/* busybox cat of a file may copy it with sendfile */
static const char *const cat_calls[] = {"read", "write", "sendfile", NULL};

/* The payloads of every matched pair against strace's bytes. */
static void check_payloads(const struct wt_result *r, const char *what, int need_some)
{
	int n = 0, bad = 0;
	char why[400], first[400] = "";

	for (int i = 0; i < r->npairs; i++) {
		const char *d = wi_payload_differs(r->pairs[i].call, r->pairs[i].ev, why, sizeof(why));

		if (wi_payload_of(r->pairs[i].call, (char[1]){0}, 0, &(size_t){0}) >= 0)
			n++;
		if (d && !bad++)
			snprintf(first, sizeof(first), "%s", d);
	}
	check((n > 0 || !need_some) && bad == 0, "%s: %d payloads are strace's bytes cut at %d%s%s", what, n - bad, WI_SNAPLEN,
	      bad ? "; first difference: " : "", first);
}

/* Each ppoll's descriptor list: count, then (s64 fd, u16 poll_flags). */
static void check_fdlists(const struct wt_result *r)
{
	int n = 0, bad = 0;
	char first[300] = "";

	for (int i = 0; i < r->npairs; i++) {
		const struct st_call *c = r->pairs[i].call;
		const struct vt_event *e = r->pairs[i].ev;
		const uint64_t nfds = st_u(c, 1);
		const char *p = c->arg[0];
		uint16_t count;
		int ok;

		if (strcmp(c->name, "ppoll"))
			continue;
		n++;
		ok = e->len[1] == 2 + 10 * nfds;
		if (ok) {
			memcpy(&count, e->param[1], 2);
			ok = count == nfds;
		}
		for (uint64_t k = 0; ok && k < nfds; k++) {
			int64_t fd;
			uint16_t flags;

			p = strstr(p, "fd=");
			if (!p)
				break;
			memcpy(&fd, e->param[1] + 2 + 10 * k, 8);
			memcpy(&flags, e->param[1] + 10 + 10 * k, 2);
			ok = fd == strtoll(p + 3, NULL, 0) && flags == (fd >= 0 && wt_res(c) > 0 ? 0x1 : 0);
			p += 3;
		}
		if (!ok && !bad++)
			snprintf(first, sizeof(first), "strace line %d: ppoll of %llu: list of %u bytes", c->line,
				 (unsigned long long)nfds, e->len[1]);
	}
	check(n >= 4 && bad == 0, "ppoll: %d descriptor lists as strace printed them, the pipe POLLIN%s%s", n - bad,
	      bad ? "; first difference: " : "", first);
}

/* dd's and cat's 80 zero bytes: a read and a write of each with the payload. */
static void check_zeros(const struct wt_result *r)
{
	static const uint8_t zeros[80];
	int reads = 0, writes = 0;

	for (int i = 0; i < r->npairs; i++) {
		const struct st_call *c = r->pairs[i].call;
		const struct vt_event *e = r->pairs[i].ev;

		if (wt_res(c) != 80 || e->len[1] != 80 || memcmp(e->param[1], zeros, 80))
			continue;
		reads += !strcmp(c->name, "read");
		writes += !strcmp(c->name, "write");
	}
	check(reads >= 2 && writes >= 2, "dd bs=80 count=1 | cat: %d reads and %d writes of 80 zero bytes, with them",
	      reads, writes);
}

/* cat of a file: its bytes read and written with them, or sent in one sendfile. */
static void check_text(const struct wt_result *r)
{
	int reads = 0, writes = 0, sends = 0;
	const size_t n = strlen(TEXT);

	for (int i = 0; i < r->npairs; i++) {
		const struct st_call *c = r->pairs[i].call;
		const struct vt_event *e = r->pairs[i].ev;

		if (wt_res(c) != (int64_t)n)
			continue;
		sends += !strcmp(c->name, "sendfile");
		if (e->len[1] != n || memcmp(e->param[1], TEXT, n))
			continue;
		reads += !strcmp(c->name, "read");
		writes += !strcmp(c->name, "write");
	}
	check((reads >= 1 && writes >= 1) || sends >= 1,
	      "cat of a file: %d reads and %d writes of its %zu bytes with them, %d sendfile calls of them", reads,
	      writes, n, sends);
}

static int run_traced(const char *trace, const char *const *names, char *const argv[], struct st_trace *t)
{
	pid_t pid;
	int status = wt_run_traced(trace, names, argv, &pid), trace_read;

	check(WIFEXITED(status) && WEXITSTATUS(status) == 0, "strace -f %s %s: status 0x%x", argv[0],
	      argv[1] ? argv[1] : "", status);
	/* read before the check: its arguments are evaluated in no set order */
	trace_read = st_read(trace, t);
	check(trace_read == 0 && t->n > 0 && t->unparsed == 0, "strace's output of %s: %d calls, %d lines not "
	      "understood%s%s", argv[0], t->n, t->unparsed, t->unparsed ? ": " : "", t->first_unparsed);
	return status;
}

int main(void)
{
	char *prog_argv[] = {PROG, WORK, NULL};
	char *zeros_argv[] = {"/bin/sh", "-c", "dd if=/dev/zero bs=80 count=1 | cat > " DIR59 "/z", NULL};
	char *cat_argv[] = {"/bin/sh", "-c", "cat " DIR59 "/text > " DIR59 "/text2", NULL};
	struct st_trace prog_trace, zeros_trace, cat_trace;
	struct wt_result prog_r, zeros_r, cat_r;
	uint64_t drops = 0;
	int ok = 1;

	setvbuf(stdout, NULL, _IOLBF, 0);
	run_sh("rm -rf " DIR59 " && mkdir -p " WORK " && printf '" TEXT "' > " DIR59 "/text", NULL);
	if (access(PROG, X_OK) != 0)
		return check(0, "%s: %s (run-vm.sh adds vm/tests/helpers/*.c there)", PROG, strerror(errno)), 1;
	if (vt_open(&cons, 0, 1) != 0)
		return 1;
	ok &= wt_enable(&cons, &wi_io_calls, calls);
	ok &= vt_cmd(&cons, PPM_IOCTL_ENABLE_TP, SYS_EXIT) == 0;
	check(ok, "consumer on %d CPUs: sys_exit of the data transfer calls", cons.ncpus);

	run_traced(TRACE_PROG, calls, prog_argv, &prog_trace);
	run_traced(TRACE_SH "-zeros", sh_calls, zeros_argv, &zeros_trace);
	run_traced(TRACE_SH "-cat", cat_calls, cat_argv, &cat_trace);
	vt_stop(&cons);
	vt_read_all(&cons, &evs);

	for (int c = 0; c < cons.ncpus; c++)
		if (cons.ring[c].info)
			drops += cons.ring[c].info->drops_buffer + cons.ring[c].info->drops_page_fault +
				 cons.ring[c].info->preempted;
	check(evs.n > 0 && evs.bad_frames == 0 && drops == 0, "%d events read, %d bad frames%s%s, drops %llu", evs.n,
	      evs.bad_frames, evs.bad_frames ? ": " : "", evs.first_bad, (unsigned long long)drops);

	wt_compare(&wi_io_calls, &prog_trace, &evs, &prog_r);
	wt_report(&prog_r, calls, "io-calls");
	check_payloads(&prog_r, "io-calls", 1);
	check_fdlists(&prog_r);

	wt_compare(&wi_io_calls, &zeros_trace, &evs, &zeros_r);
	wt_report(&zeros_r, sh_calls, "dd | cat");
	check_payloads(&zeros_r, "dd | cat", 1);
	check_zeros(&zeros_r);

	wt_compare(&wi_io_calls, &cat_trace, &evs, &cat_r);
	for (int i = 0; cat_calls[i]; i++) {
		const char *one[] = {cat_calls[i], NULL};

		for (int k = 0; k < cat_r.ntallies; k++)
			if (!strcmp(cat_r.t[k].name, cat_calls[i]) && cat_r.t[k].calls)
				wt_report(&cat_r, one, "cat");
	}
	check_payloads(&cat_r, "cat", 0);
	check_text(&cat_r);

	free(prog_r.pairs);
	free(zeros_r.pairs);
	free(cat_r.pairs);
	st_free(&prog_trace);
	st_free(&zeros_trace);
	st_free(&cat_trace);
	vt_events_free(&evs);
	vt_close(&cons);
	run_sh("rm -rf " DIR59, NULL);
	return vt_exit_code();
}
