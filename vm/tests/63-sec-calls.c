/*
 * The signal, id, namespace, tracing and kernel-interface calls, from a
 * program of our own (vm/tests/helpers/sec-calls.c, at /add/sec-calls),
 * run under Debian's strace while a consumer records their exit events on
 * every CPU: kill, tkill, tgkill, setuid, setgid, setresuid, setresgid (as
 * root and in a child that drops to another user), getresuid, getresgid
 * (and one into NULL), setpgid, unshare in a child, setns, seccomp (strict
 * mode in a child, and an unknown operation), capset, bpf with an invalid
 * command, pidfd_open, pidfd_getfd, init_module of an invalid image,
 * delete_module of a missing module, io_uring_setup, io_uring_enter,
 * io_uring_register (ENOSYS accepted), ptrace(PTRACE_TRACEME) in a child
 * (EPERM under strace), prctl, keyctl and quotactl. Then busybox's
 * callers of kill, unshare and setns (sh's kill, timeout, unshare -u,
 * nsenter) under strace, against strace alone, busybox setpriv --nnp
 * --inh-caps (prctl, capset), and busybox rmmod and
 * insmod of the kernel package's overlay.ko (finit_module, delete_module;
 * not on the debug kernel, which has overlayfs built in).
 *
 * Witnesses for every event:
 *   the program's own record of each call and strace's record of the same
 *   run: every call in either is an event of the caller's tid with the same
 *   result and arguments (witness_sec.h), one to one and in time order;
 *   the kernel's facts the program took: the capability sets after capset
 *   (capget) and the ring sizes io_uring_setup wrote back;
 *   quotactl's 18 parameters and the dynamic parameters of ptrace and
 *   keyctl, compared here with strace's calls.
 * The getresuid into NULL fails and is recorded with the invalid id; no
 * event is dropped.
 */
#include "witness_run.h"
#include "witness_sec.h"

#define DIR63 "/tmp/63"
#define TRACE DIR63 "/trace"
#define RECORD DIR63 "/record"
#define FACTS DIR63 "/facts"
#define TRACE_SH DIR63 "/trace-sh"
#define PROG "/add/sec-calls"

/* busybox's own callers of kill, unshare and setns: sh's kill builtin,
 * timeout (which sends SIGTERM to its command), unshare -u and nsenter. */
#define SCRIPT                                                                                          \
	"sleep 30 & p=$!; kill -0 $p; kill -TERM $p; wait $p; timeout 1 sleep 20; unshare -u true; " \
	"nsenter -t 1 -u true; exit 0"

static const char *const busybox_calls[] = {"kill", "unshare", "setns", NULL};

/* busybox setpriv: no new privileges (prctl) and an inheritable capability
 * (capset); this setpriv has no --reuid or --regid. */
#define SETPRIV_SCRIPT "setpriv --nnp --inh-caps +chown true"
static const char *const setpriv_calls[] = {"prctl", "capset", NULL};

/* A module of the kernel's own package, unloaded and loaded by busybox
 * rmmod and insmod (test 57 may have loaded it; the debug kernel has the
 * overlay file system built in and no module). */
#define MODULE_KO "/lib/modules/overlay.ko"
#define MODULE_SCRIPT                                                                           \
	"if grep -q '^overlay ' /proc/modules; then rmmod overlay || exit 1; fi; "             \
	"insmod " MODULE_KO " && rmmod overlay && insmod " MODULE_KO
static const char *const module_calls[] = {"finit_module", "delete_module", NULL}; /* busybox insmod loads by descriptor */

static const char *const calls[] = {"kill",          "tkill",        "tgkill",         "setuid",
				    "setgid",        "setresuid",    "setresgid",      "getresuid",
				    "getresgid",     "setpgid",      "unshare",        "setns",
				    "seccomp",       "capset",       "bpf",            "pidfd_open",
				    "pidfd_getfd",   "init_module",  "delete_module",  "io_uring_setup",
				    "io_uring_enter", "io_uring_register", "ptrace",   "prctl",
				    "keyctl",        "quotactl",     NULL};

static unsigned long long cap_inh, cap_prm, cap_eff;
static int have_caps, no_io_uring, no_keys, no_pidfd;

static void fact(const char *line)
{
	if (sscanf(line, "fact caps inh=%llu prm=%llu eff=%llu", &cap_inh, &cap_prm, &cap_eff) == 3) {
		have_caps = 1;
	} else if (!strncmp(line, "fact unsupported ", 17)) {
		note("this kernel lacks %s: its event carries -ENOSYS", line + 17);
		no_io_uring |= !strncmp(line + 17, "io_uring", 8);
		no_keys |= !strncmp(line + 17, "keyctl", 6);
		no_pidfd |= !strncmp(line + 17, "pidfd", 5);
	}
}

static int is_word_zero(const struct vt_event *e, unsigned i)
{
	static const uint8_t zero[9];

	return e->len[i] == 9 && !memcmp(e->param[i], zero, 9);
}

/* A keyctl argument: selector 0 and the number, or selector 1 and the string. */
static int is_key_number(const struct vt_event *e, unsigned i, int64_t v)
{
	return e->len[i] == 9 && e->param[i][0] == 0 && !memcmp(e->param[i] + 1, &v, 8);
}

static int is_key_string(const struct vt_event *e, unsigned i, const char *s)
{
	return e->len[i] == strlen(s) + 2 && e->param[i][0] == 1 && !memcmp(e->param[i] + 1, s, strlen(s) + 1);
}

/* What the rules leave to the kernel's facts and to the exact bytes. */
static void check_pairs(const struct wt_result *r)
{
	int ncap = 0, nsetup = 0, nptrace = 0, nkey = 0, ninit = 0, nenter = 0;

	for (int i = 0; i < r->npairs; i++) {
		const struct st_call *c = r->pairs[i].call;
		const struct vt_event *e = r->pairs[i].ev;

		if (!strcmp(c->name, "capset") && !c->err) {
			ncap++;
			check(have_caps && vt_u(e, 1) == cap_inh && vt_u(e, 2) == cap_prm && vt_u(e, 3) == cap_eff,
			      "capset: inheritable 0x%llx permitted 0x%llx effective 0x%llx; capget after it: 0x%llx 0x%llx "
			      "0x%llx",
			      (unsigned long long)vt_u(e, 1), (unsigned long long)vt_u(e, 2), (unsigned long long)vt_u(e, 3),
			      cap_inh, cap_prm, cap_eff);
		}
		if (!strcmp(c->name, "io_uring_setup") && !c->err) {
			nsetup++;
			check(vt_u(e, 2) >= vt_u(e, 1) && vt_u(e, 3) == 2 * vt_u(e, 2) && (vt_u(e, 7) & 0x1),
			      "io_uring_setup(%llu): the kernel wrote back sq_entries %llu, cq_entries %llu, features 0x%llx "
			      "(IORING_FEAT_SINGLE_MMAP among them)",
			      (unsigned long long)vt_u(e, 1), (unsigned long long)vt_u(e, 2), (unsigned long long)vt_u(e, 3),
			      (unsigned long long)vt_u(e, 7));
		}
		if (!strcmp(c->name, "io_uring_enter")) {
			int with_set = c->nargs > 4 && strcmp(c->arg[4], "NULL");

			nenter++;
			/* SIGUSR1 and SIGTERM: bits 9 and 14 of the set's first word */
			check(!with_set || vt_u(e, 5) == 0x4200,
			      "io_uring_enter(..., %s, ...): sig 0x%llx, the signal set the call was given", with_set ? c->arg[4] : "NULL",
			      (unsigned long long)vt_u(e, 5));
		}
		if (!strcmp(c->name, "ptrace")) {
			nptrace++;
			check(is_word_zero(e, 1) && is_word_zero(e, 2),
			      "ptrace = %lld: addr and data are selector 0 with 0 (%u and %u bytes)", (long long)vt_s(e, 0),
			      e->len[1], e->len[2]);
		}
		if (!strcmp(c->name, "init_module")) {
			ninit++;
			check(e->len[1] == 64 && !memcmp(e->param[1], "\177ELF not a module", 17),
			      "init_module: the whole 64-byte image (%u bytes)", e->len[1]);
		}
		if (!strcmp(c->name, "keyctl")) {
			uint64_t op = st_u(c, 0);
			char type[64], desc[64];

			nkey++;
			if (op == 0)
				check(is_key_number(e, 2, -3) && is_key_number(e, 3, 0) && is_key_number(e, 4, 0) &&
					      is_key_number(e, 5, 0),
				      "keyctl(KEYCTL_GET_KEYRING_ID, -3, 0): two numbers and two zeros");
			else if (op == 10)
				check(st_str(c, 2, type, sizeof(type)) && st_str(c, 3, desc, sizeof(desc)) &&
					      is_key_number(e, 2, -3) && is_key_string(e, 3, type) &&
					      is_key_string(e, 4, desc) && is_key_number(e, 5, 0),
				      "keyctl(KEYCTL_SEARCH, -3, \"%s\", \"%s\", 0): a number, two strings, a number", type,
				      desc);
			else
				check(is_key_number(e, 2, 0) && is_key_number(e, 3, 0) && is_key_number(e, 4, 0) &&
					      is_key_number(e, 5, 0),
				      "keyctl(%llu): four zero numbers", (unsigned long long)op);
		}
	}
	check(ncap == 1 && ninit == 1 && nptrace == 1 && (no_keys || nkey == 3) &&
		      (no_io_uring || (nsetup == 1 && nenter == 2)),
	      "matched: capset %d, init_module %d, ptrace %d, keyctl %d%s, io_uring_setup %d and io_uring_enter %d%s", ncap,
	      ninit, nptrace, nkey, no_keys ? " (no keys)" : "", nsetup, nenter, no_io_uring ? " (no io_uring)" : "");
}

/* quotactl's 18 parameters from strace's call: res, special, the path of
 * Q_QUOTAON, the records (all 0: the test makes no call that reads one
 * successfully), the formats not used, cmd, type, id. */
static void check_quotactl(const struct st_trace *t, const struct vt_events *evs, const char *what)
{
	const struct st_call *qc[16];
	const struct vt_event *qev[16];
	int n = 0, ncalls = 0, good = 0;
	char bad[300] = "";

	for (int i = 0; i < t->n && ncalls < 16; i++)
		if (!strcmp(t->c[i].name, "quotactl"))
			qc[ncalls++] = &t->c[i];
	if (ncalls)
		n = wt_events_of(evs, qc[0]->pid, PPME_QUOTACTL_X, qev, 16);
	for (int i = 0; i < ncalls && n >= ncalls; i++) {
		const struct st_call *c = qc[i];
		const struct vt_event *e = qev[n - ncalls + i];
		uint64_t cmd = st_u(c, 0);
		uint32_t sub = (uint32_t)cmd >> 8, type = (uint32_t)cmd & 0xff;
		uint64_t want_cmd = sub == 0x800007 ? 0x20 : sub == 0x800001 ? 0x80 : 0;
		char special[256];
		int sp = st_str(c, 1, special, sizeof(special)), zeros = 1;

		for (unsigned k = 3; k <= 12; k++)
			zeros &= vt_u(e, k) == 0;
		if (e->h.nparams == 18 && vt_s(e, 0) == wt_res(c) &&
		    (sp ? e->len[1] == strlen(special) + 1 && !memcmp(e->param[1], special, e->len[1]) : e->len[1] == 0) &&
		    e->len[2] == 1 && zeros && vt_u(e, 13) == 0x1 && vt_u(e, 14) == want_cmd &&
		    vt_u(e, 15) == (type == 0 ? 0x1u : type == 1 ? 0x2u : 0) &&
		    vt_u(e, 16) == (want_cmd == 0x20 ? (uint32_t)st_u(c, 2) : 0) && vt_u(e, 17) == 0x1)
			good++;
		else if (!bad[0])
			snprintf(bad, sizeof(bad),
				 "strace line %d: cmd 0x%llx = %lld: event res %lld cmd 0x%llx type 0x%llx id %llu, "
				 "fmt_out 0x%llx fmt 0x%llx",
				 c->line, (unsigned long long)cmd, (long long)wt_res(c), (long long)vt_s(e, 0),
				 (unsigned long long)vt_u(e, 14), (unsigned long long)vt_u(e, 15),
				 (unsigned long long)vt_u(e, 16), (unsigned long long)vt_u(e, 13),
				 (unsigned long long)vt_u(e, 17));
	}
	check(ncalls == 2 && n == 2 && good == 2, "%s: quotactl: %d of %d calls equal their events (%d events)%s%s", what,
	      good, ncalls, n, bad[0] ? ": " : "", bad);
}

/* A busybox run of `script` under strace, its one witness, while a consumer
 * records the calls `names`; strace's record in *kept (to be freed) when
 * `kept` is not null. */
static void busybox_run(const char *script, const char *const *names, const char *what, struct st_trace *kept)
{
	char *argv[] = {"/bin/sh", "-c", (char *)script, NULL};
	const struct wr_plan plan = {
		.what = what,
		.rules = &ws_sec_calls,
		.calls = names,
		.argv = argv,
		.trace = TRACE_SH,
		.label = what,
	};
	struct wr_result r;

	if (wr_run(&plan, &r) != 0)
		return;
	if (kept) {
		*kept = r.straced;
		memset(&r.straced, 0, sizeof(r.straced));
	}
	wr_free(&r);
}

int main(void)
{
	char *argv[] = {PROG, NULL};
	const struct wr_plan plan = {
		.what = "the security and kernel-interface calls",
		.rules = &ws_sec_calls,
		.calls = calls,
		.argv = argv,
		.trace = TRACE,
		.record = RECORD,
		.facts = FACTS,
		.fact = fact,
		.min_calls = 30,
	};
	struct wr_result r;

	setvbuf(stdout, NULL, _IOLBF, 0);
	run_sh("rm -rf " DIR63 " && mkdir -p " DIR63, NULL);
	if (!wr_program_there(PROG) || wr_run(&plan, &r) != 0)
		return 1;
	check_quotactl(&r.record, &r.evs, "program");
	check_quotactl(&r.straced, &r.evs, "strace");
	check_pairs(&r.by_strace);
	wr_free(&r);

	busybox_run(SCRIPT, busybox_calls, "busybox under strace", NULL);
	busybox_run(SETPRIV_SCRIPT, setpriv_calls, "busybox setpriv under strace", NULL);
	if (access(MODULE_KO, R_OK) == 0) {
		struct st_trace t;
		int loaded = 0, unloaded = 0;

		memset(&t, 0, sizeof(t));
		busybox_run(MODULE_SCRIPT, module_calls, "busybox insmod and rmmod under strace", &t);
		for (int i = 0; i < t.n; i++) {
			loaded += !t.c[i].err && t.c[i].ret == 0 && !strcmp(t.c[i].name, "finit_module");
			unloaded += !t.c[i].err && t.c[i].ret == 0 && !strcmp(t.c[i].name, "delete_module");
		}
		check(loaded >= 2 && unloaded >= 1, "insmod and rmmod of %s: %d loads, %d unloads", MODULE_KO, loaded,
		      unloaded);
		st_free(&t);
	} else {
		printf("note: no %s on this kernel (overlay built in): insmod and rmmod not run\n", MODULE_KO);
	}
	run_sh("rm -rf " DIR63, NULL);
	return vt_exit_code();
}
