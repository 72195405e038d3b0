/*
 * The calls that make and steer descriptors, from a program of our own
 * (vm/tests/helpers/fd-calls.c, at /add/fd-calls), run under Debian's
 * strace while a consumer records their exit events on every CPU:
 * memfd_create, eventfd2 (and one with bit 31 in its flags), epoll_create1,
 * inotify_init1, timerfd_create, signalfd4, openat2 (a new file, and an
 * unreadable open-how record), fchmod with file-type bits, fchown (and -1),
 * flock, dup, open_by_handle_at (into descriptor 0, then another),
 * fsconfig (SET_STRING, SET_FLAG, an unknown key), close_range, close,
 * openat, fchdir and getcwd (and one into two bytes).
 *
 * Three witnesses for every event:
 *   the program's own record of each call (its arguments and what the
 *   kernel returned) and strace's record of the same run: every call in
 *   either is an event of the program's tid with the same result and
 *   arguments (witness.h), one to one and in time order;
 *   the kernel's facts the program took: the dev and ino of the file
 *   openat2 created (with O_F_CREATED) and of the one open_by_handle_at
 *   opened (with its path), from fstat.
 * The openat2 with the unreadable open-how record leaves no event and
 * exactly one user-memory drop (drops_page_fault).
 */
#include "witness_run.h"

#define DIR56 "/tmp/56"
#define WORK DIR56 "/w"
#define TRACE DIR56 "/trace"
#define RECORD DIR56 "/record"
#define FACTS DIR56 "/facts"
#define PROG "/add/fd-calls"

static const char *const calls[] = {"memfd_create", "eventfd2", "epoll_create1", "inotify_init1", "timerfd_create",
				    "signalfd4",    "openat2",  "fchmod",        "fchown",        "flock",
				    "dup",          "open_by_handle_at", "fsconfig", "close_range",   "close",
				    "openat",       "fchdir",   "getcwd",        NULL};

struct fd_fact {
	int fd;
	unsigned long long dev, ino;
	int found;
};

static struct fd_fact f_openat2, f_handle;
static char handle_path[256];

static void fact(const char *line)
{
	struct fd_fact x = {0};

	if (sscanf(line, "fact openat2 fd=%d dev=%llu ino=%llu", &x.fd, &x.dev, &x.ino) == 3) {
		f_openat2 = x;
		f_openat2.found = 1;
	} else if (sscanf(line, "fact handle fd=%d dev=%llu ino=%llu", &x.fd, &x.dev, &x.ino) == 3) {
		f_handle = x;
		f_handle.found = 1;
	} else if (!strncmp(line, "fact handle-path ", 17)) {
		snprintf(handle_path, sizeof(handle_path), "%.255s", line + 17);
	} else if (!strncmp(line, "fact unsupported ", 17)) {
		note("this kernel lacks %s: its event carries -ENOSYS", line + 17);
	}
}

/* The file facts of the opens against fstat's, in the pairs strace's
 * comparison matched. */
static void check_open_facts(const struct wt_result *r)
{
	int n2 = 0, nh = 0, nh0 = 0;

	for (int i = 0; i < r->npairs; i++) {
		const struct st_call *c = r->pairs[i].call;
		const struct vt_event *e = r->pairs[i].ev;

		if (!strcmp(c->name, "openat2") && !c->err) {
			n2++;
			check(f_openat2.found && vt_s(e, 0) == f_openat2.fd && vt_u(e, 6) == (uint32_t)f_openat2.dev &&
				      vt_u(e, 7) == f_openat2.ino && (vt_u(e, 3) & 0x1c000) == 0x4000,
			      "kernel: openat2 = %lld, dev 0x%llx ino %llu flags 0x%llx; fstat: fd %d dev 0x%llx ino %llu, "
			      "and the open created the file (O_F_CREATED)",
			      (long long)vt_s(e, 0), (unsigned long long)vt_u(e, 6), (unsigned long long)vt_u(e, 7),
			      (unsigned long long)vt_u(e, 3), f_openat2.fd, f_openat2.dev, f_openat2.ino);
		}
		if (!strcmp(c->name, "open_by_handle_at") && c->ret == 0 && !c->err) {
			nh0++;
			check(e->len[3] == strlen(handle_path) + 1 && !memcmp(e->param[3], handle_path, e->len[3]),
			      "open_by_handle_at into descriptor 0: the file's path, as for any descriptor (\"%.*s\")",
			      e->len[3] ? e->len[3] - 1 : 0, (const char *)e->param[3]);
		}
		if (!strcmp(c->name, "open_by_handle_at") && c->ret > 0) {
			nh++;
			check(f_handle.found && vt_s(e, 0) == f_handle.fd && e->len[3] == strlen(handle_path) + 1 &&
				      !memcmp(e->param[3], handle_path, e->len[3]) && vt_u(e, 4) == (uint32_t)f_handle.dev &&
				      vt_u(e, 5) == f_handle.ino && (vt_u(e, 2) & 0x1c000) == 0,
			      "kernel: open_by_handle_at = %lld, path \"%.*s\", dev 0x%llx ino %llu flags 0x%llx; fstat: fd %d "
			      "dev 0x%llx ino %llu, the file's path \"%s\", nothing created",
			      (long long)vt_s(e, 0), e->len[3] ? e->len[3] - 1 : 0, (const char *)e->param[3],
			      (unsigned long long)vt_u(e, 4), (unsigned long long)vt_u(e, 5), (unsigned long long)vt_u(e, 2),
			      f_handle.fd, f_handle.dev, f_handle.ino, handle_path);
		}
	}
	check(n2 == 1 && nh == 1 && nh0 == 1,
	      "the successful openat2 (%d), open_by_handle_at into 0 (%d) and into another descriptor (%d) matched their "
	      "events",
	      n2, nh0, nh);
}

int main(void)
{
	char *argv[] = {PROG, WORK, NULL};
	const struct wr_plan plan = {
		.what = "the descriptor calls",
		.rules = &wt_file_calls,
		.calls = calls,
		.argv = argv,
		.trace = TRACE,
		.record = RECORD,
		.facts = FACTS,
		.fact = fact,
		.min_calls = 20,
		.page_faults_apart = 1,
	};
	struct wr_result r;

	setvbuf(stdout, NULL, _IOLBF, 0);
	run_sh("rm -rf " DIR56 " && mkdir -p " WORK, NULL);
	if (!wr_program_there(PROG) || wr_run(&plan, &r) != 0)
		return 1;
	check(r.drops_page_fault == 1, "the openat2 with an unreadable open-how record: its event dropped as one "
				       "user-memory drop (drops_page_fault %llu)",
	      (unsigned long long)r.drops_page_fault);
	check_open_facts(&r.by_strace);

	wr_free(&r);
	run_sh("rm -rf " DIR56, NULL);
	return vt_exit_code();
}
