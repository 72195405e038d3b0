/*
 * The rules of the signal, id, namespace, tracing and kernel-interface
 * calls (witness_sec.h, test 63).
 */
#include "witness_sec.h"

/* The kernel's namespace clone flags into the schema's clone_flags. */
static uint32_t ws_clone_flags(uint64_t k)
{
	/* The two layouts share no common shift, so each flag is mapped by itself: CLONE_NEWNS with
	   CLONE_NEWNET, 0x40020000, becomes 0x20 | 0x10 = 0x30. */
	static const struct {
		uint32_t kernel, schema;
	} bits[] = {
		{0x20000, 0x20},        /* CLONE_NEWNS */
		{0x4000000, 0x80},      /* CLONE_NEWUTS */
		{0x8000000, 0x8},       /* CLONE_NEWIPC */
		{0x40000000, 0x10},     /* CLONE_NEWNET */
		{0x20000000, 0x40},     /* CLONE_NEWPID */
		{0x10000000, 0x100000}, /* CLONE_NEWUSER */
		{0x2000000, 0x10000000}, /* CLONE_NEWCGROUP */
	};
	uint32_t s = 0;

	/* A kernel bit with no row here adds nothing to the result, so flags of 0 or of unlisted bits
	   alone give 0. */
	for (size_t i = 0; i < sizeof(bits) / sizeof(bits[0]); i++)
		if (k & bits[i].kernel)
			s |= bits[i].schema;
	return s;
}

/* "[N]": a value the call stored, as strace prints it. */
static int ws_stored(const struct st_call *c, int i, long long *v)
{
	/* "[1000]" gives 1000 and returns 1. A bare address, as strace prints when it did not read the
	   memory, has no bracket: the result is 0 and *v is left as it was. */
	return i < c->nargs && sscanf(c->arg[i], "[%lld]", v) == 1;
}

/* Shared by kill, tkill and tgkill: the result, then nids ids, then the signal. The signal is the
   argument right after the ids, so its index is nids: 1 for kill, 2 for tgkill. */
static int ws_rule_signal(const struct st_call *c, struct wt_want *w, unsigned type, int nids)
{
	wt_init(w, type);
	wt_int(w, 8, (uint64_t)wt_res(c));
	/* The ids are 32-bit and signed, and the event holds them in 8 bytes. The casts make "-1" and
	   "0xffffffff" the same value, all 64 bits set, whichever way strace printed it. */
	for (int i = 0; i < nids; i++)
		wt_int(w, 8, (uint64_t)(int64_t)(int32_t)st_u(c, i));
	/* The event has one byte for the signal, so an out-of-range number is cut the same way here:
	   300 is expected as 44. */
	wt_int(w, 1, st_u(c, nids) & 0xff);
	return 1;
}

static int ws_rule_kill(const struct st_call *c, struct wt_want *w) { return ws_rule_signal(c, w, PPME_KILL_X, 1); }

static int ws_rule_tkill(const struct st_call *c, struct wt_want *w) { return ws_rule_signal(c, w, PPME_TKILL_X, 1); }

static int ws_rule_tgkill(const struct st_call *c, struct wt_want *w) { return ws_rule_signal(c, w, PPME_TGKILL_X, 2); }

/* Unlike the ids of ws_rule_signal, user and group ids go into 4-byte parameters and are not
   sign-extended to 8. n is 1 for setuid and setgid, 3 for the setres calls. */
static int ws_rule_ids(const struct st_call *c, struct wt_want *w, unsigned type, int n)
{
	wt_init(w, type);
	wt_int(w, 8, (uint64_t)wt_res(c));
	for (int i = 0; i < n; i++)
		wt_int(w, 4, st_u(c, i));
	return 1;
}

static int ws_rule_setuid(const struct st_call *c, struct wt_want *w) { return ws_rule_ids(c, w, PPME_SETUID_X, 1); }

static int ws_rule_setgid(const struct st_call *c, struct wt_want *w) { return ws_rule_ids(c, w, PPME_SETGID_X, 1); }

static int ws_rule_setresuid(const struct st_call *c, struct wt_want *w) { return ws_rule_ids(c, w, PPME_SETRESUID_X, 3); }

static int ws_rule_setresgid(const struct st_call *c, struct wt_want *w) { return ws_rule_ids(c, w, PPME_SETRESGID_X, 3); }

/* A failed call stored nothing: the invalid id three times. */
static int ws_rule_getres(const struct st_call *c, struct wt_want *w, unsigned type)
{
	wt_init(w, type);
	wt_int(w, 8, (uint64_t)wt_res(c));
	for (int i = 0; i < 3; i++) {
		long long v = -1;

		/* The test of c->err comes first because a failed call has no stored ids to read.
		   Returning 0 tells the caller that this call yields no expectation. */
		if (!c->err && !ws_stored(c, i, &v))
			return 0; /* a success whose ids strace could not read: the module cannot either */
		/* "[0], [1000], [0]" expects 0, 1000 and 0; after an error each of the three is
		   0xffffffff. */
		wt_int(w, 4, c->err ? 0xffffffffu : (uint64_t)v);
	}
	return 1;
}

static int ws_rule_getresuid(const struct st_call *c, struct wt_want *w) { return ws_rule_getres(c, w, PPME_GETRESUID_X); }

static int ws_rule_getresgid(const struct st_call *c, struct wt_want *w) { return ws_rule_getres(c, w, PPME_GETRESGID_X); }

/* Both ids are expected as they were passed, not as the kernel resolves them: setpgid(0, 0)
   expects two zeros, not the caller's pid. */
static int ws_rule_setpgid(const struct st_call *c, struct wt_want *w)
{
	wt_init(w, PPME_SETPGID_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	wt_int(w, 8, (uint64_t)(int64_t)(int32_t)st_u(c, 0));
	wt_int(w, 8, (uint64_t)(int64_t)(int32_t)st_u(c, 1));
	return 1;
}

static int ws_rule_setns(const struct st_call *c, struct wt_want *w)
{
	wt_init(w, PPME_SETNS_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	wt_int(w, 8, (uint64_t)(int64_t)(int32_t)st_u(c, 0));
	/* The namespace type goes through the same table as unshare's flags: 0x40000000 is expected as
	   0x10, and 0, which accepts any type, stays 0. */
	wt_int(w, 4, ws_clone_flags(st_u(c, 1)));
	return 1;
}

/* Only namespace flags survive the mapping. unshare(CLONE_FILES) alone is a valid call, yet its
   expected flags are 0. */
static int ws_rule_unshare(const struct st_call *c, struct wt_want *w)
{
	wt_init(w, PPME_UNSHARE_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	wt_int(w, 4, ws_clone_flags(st_u(c, 0)));
	return 1;
}

static int ws_rule_seccomp(const struct st_call *c, struct wt_want *w)
{
	wt_init(w, PPME_SECCOMP_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	/* The operation is a 32-bit argument in an 8-byte parameter, and here it is zero-extended: -1
	   is expected as 0xffffffff, not as 64 set bits. The flags on the next line keep their full
	   width. */
	wt_int(w, 8, st_u(c, 0) & 0xffffffffu);
	wt_int(w, 8, st_u(c, 1));
	return 1;
}

/* The capability sets are the task's after the call: the test checks them
 * against capget's; here only the result. */
static int ws_rule_capset(const struct st_call *c, struct wt_want *w)
{
	wt_init(w, PPME_CAPSET_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	/* The placeholders hold the places of the three sets, so that the expected list has as many
	   parameters as the event. */
	wt_any(w);
	wt_any(w);
	wt_any(w);
	return 1;
}

/* Only the result and the command are compared; the attributes and their size are not part of the
   expected event. */
static int ws_rule_bpf(const struct st_call *c, struct wt_want *w)
{
	wt_init(w, PPME_BPF_2_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	wt_int(w, 4, st_u(c, 0));
	return 1;
}

static int ws_rule_pidfd_open(const struct st_call *c, struct wt_want *w)
{
	wt_init(w, PPME_PIDFD_OPEN_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	wt_int(w, 8, (uint64_t)(int64_t)(int32_t)st_u(c, 0));
	/* Bit 0x800 becomes 0x1 and the other bits are dropped, so both 0x800 and 0x801 expect 0x1. */
	wt_int(w, 4, (st_u(c, 1) & 0x800) ? 0x1 : 0);
	return 1;
}

static int ws_rule_pidfd_getfd(const struct st_call *c, struct wt_want *w)
{
	wt_init(w, PPME_PIDFD_GETFD_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	wt_int(w, 8, (uint64_t)(int64_t)(int32_t)st_u(c, 0));
	wt_int(w, 8, (uint64_t)(int64_t)(int32_t)st_u(c, 1));
	wt_int(w, 4, st_u(c, 2));
	return 1;
}

/* The image's bytes are checked by the test against the program's. */
static int ws_rule_init_module(const struct st_call *c, struct wt_want *w)
{
	wt_init(w, PPME_INIT_MODULE_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	wt_any(w);
	/* The length is still held against the event, although the image itself is accepted whatever
	   it is. */
	wt_int(w, 8, st_u(c, 1));
	wt_st_str(w, c, 2);
	return 1;
}

static int ws_rule_finit_module(const struct st_call *c, struct wt_want *w)
{
	wt_init(w, PPME_FINIT_MODULE_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	wt_int(w, 8, st_u(c, 0));
	wt_st_str(w, c, 1);
	wt_int(w, 4, (uint32_t)st_u(c, 2) & 0x7); /* MODULE_INIT_*: the kernel's values */
	return 1;
}

static int ws_rule_delete_module(const struct st_call *c, struct wt_want *w)
{
	uint64_t f = st_u(c, 1);

	wt_init(w, PPME_DELETE_MODULE_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	wt_st_str(w, c, 0);
	/* The two bits are renumbered, not shifted: 0x800 gives 0x2, 0x200 gives 0x1, and both
	   together, 0xa00, give 0x3. */
	wt_int(w, 4, ((f & 0x800) ? 0x2 : 0) | ((f & 0x200) ? 0x1 : 0));
	return 1;
}

/* A field of io_uring_params as strace printed it, or any value. */
static void ws_params_field(struct wt_want *w, const struct st_call *c, const char *name, uint32_t mask)
{
	uint64_t v;

	/* When strace printed an address instead of the structure, st_field finds nothing and the
	   parameter is left open. Otherwise the mask applies: a value of 0x3 under mask 0x2 expects
	   0x2. */
	if (st_field(c, 1, name, &v))
		wt_int(w, 4, v & mask);
	else
		wt_any(w);
}

static int ws_rule_io_uring_setup(const struct st_call *c, struct wt_want *w)
{
	wt_init(w, PPME_IO_URING_SETUP_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	wt_int(w, 4, st_u(c, 0));
	ws_params_field(w, c, "sq_entries", ~0u);
	ws_params_field(w, c, "cq_entries", ~0u);
	ws_params_field(w, c, "flags", 0x2); /* only SQPOLL keeps its value */
	ws_params_field(w, c, "sq_thread_cpu", ~0u);
	ws_params_field(w, c, "sq_thread_idle", ~0u);
	/* The mask keeps the low eleven bits, so features a newer kernel reports above them do not
	   count as a difference: 0x3fff expects 0x7ff. */
	ws_params_field(w, c, "features", 0x7ff);
	return 1;
}

static int ws_rule_io_uring_enter(const struct st_call *c, struct wt_want *w)
{
	wt_init(w, PPME_IO_URING_ENTER_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	wt_int(w, 8, (uint64_t)(int64_t)(int32_t)st_u(c, 0));
	wt_int(w, 4, st_u(c, 1));
	wt_int(w, 4, st_u(c, 2));
	wt_int(w, 4, st_u(c, 3) & 0xf);
	/* A null pointer is the one case whose value is known from the call. For a real set strace's
	   text is not turned into a number, so any value passes. */
	if (c->nargs > 4 && !strcmp(c->arg[4], "NULL"))
		wt_int(w, 4, 0); /* no signal set */
	else
		wt_any(w);
	return 1;
}

static int ws_rule_io_uring_register(const struct st_call *c, struct wt_want *w)
{
	wt_init(w, PPME_IO_URING_REGISTER_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	wt_int(w, 8, (uint64_t)(int64_t)(int32_t)st_u(c, 0));
	wt_int(w, 2, st_u(c, 1));
	wt_int(w, 8, st_u(c, 2));
	wt_int(w, 4, st_u(c, 3));
	return 1;
}

/* PTRACE_TRACEME and failed calls, the only ones the test makes: addr and
 * data are then selector 0 with 0, which the test checks byte by byte. */
static int ws_rule_ptrace(const struct st_call *c, struct wt_want *w)
{
	uint64_t request = st_u(c, 0);

	wt_init(w, PPME_PTRACE_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	/* A successful request other than 0 has addr and data this rule cannot predict, so it gives no
	   expectation instead of a wrong one. */
	if (!c->err && request != 0)
		return 0;
	wt_any(w);
	wt_any(w);
	wt_int(w, 2, request == 0 ? 0x1 : 0);
	wt_int(w, 8, (uint64_t)(int64_t)(int32_t)st_u(c, 1));
	return 1;
}

static int ws_rule_prctl(const struct st_call *c, struct wt_want *w)
{
	uint64_t option = st_u(c, 0);
	long long stored;

	wt_init(w, PPME_PRCTL_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	wt_int(w, 4, option);
	/* Each branch adds exactly one string and one number, which keeps the parameter count the same
	   for every option. Options 15 and 16 use the string, and the number is 0. */
	if (option == 15 || option == 16) {
		wt_st_str(w, c, 1);
		wt_int(w, 8, 0);
	} else if (option == 37) {
		wt_empty(w);
		/* For option 37 the argument is a pointer, and the value stored there counts: "[1]"
		   expects 1. If strace shows no stored value, 0 is expected. */
		wt_int(w, 8, ws_stored(c, 1, &stored) ? (uint64_t)stored : 0);
	} else {
		wt_empty(w);
		wt_int(w, 8, st_u(c, 1));
	}
	return 1;
}

/* keyctl's numbers as the test passes them (KEYCTL_GET_KEYRING_ID,
 * KEYCTL_SEARCH and an unknown operation); the dynamic parameters are
 * checked by the test, which knows their selectors. */
static int ws_rule_keyctl(const struct st_call *c, struct wt_want *w)
{
	wt_init(w, PPME_KEYCTL_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	wt_int(w, 4, st_u(c, 0));
	/* Four open parameters follow the operation; without them the list would be shorter than the
	   event's. */
	for (int i = 0; i < 4; i++)
		wt_any(w);
	return 1;
}

/* A row ties strace's name, the system call number and the event type to a rule. The rule names
   its type again in wt_init, so a change to one has to be made in the other. */
static const struct wt_call_rule ws_rules[] = {
	{"setns", SYS_setns, PPME_SETNS_X, ws_rule_setns},
	{"unshare", SYS_unshare, PPME_UNSHARE_X, ws_rule_unshare},
	{"init_module", SYS_init_module, PPME_INIT_MODULE_X, ws_rule_init_module},
	{"delete_module", SYS_delete_module, PPME_DELETE_MODULE_X, ws_rule_delete_module},
	{"finit_module", SYS_finit_module, PPME_FINIT_MODULE_X, ws_rule_finit_module},
	{"ptrace", SYS_ptrace, PPME_PTRACE_X, ws_rule_ptrace},
	{"kill", SYS_kill, PPME_KILL_X, ws_rule_kill},
	{"tkill", SYS_tkill, PPME_TKILL_X, ws_rule_tkill},
	{"tgkill", SYS_tgkill, PPME_TGKILL_X, ws_rule_tgkill},
	{"setgid", SYS_setgid, PPME_SETGID_X, ws_rule_setgid},
	{"setuid", SYS_setuid, PPME_SETUID_X, ws_rule_setuid},
	{"setresuid", SYS_setresuid, PPME_SETRESUID_X, ws_rule_setresuid},
	{"getresuid", SYS_getresuid, PPME_GETRESUID_X, ws_rule_getresuid},
	{"setresgid", SYS_setresgid, PPME_SETRESGID_X, ws_rule_setresgid},
	{"getresgid", SYS_getresgid, PPME_GETRESGID_X, ws_rule_getresgid},
	{"setpgid", SYS_setpgid, PPME_SETPGID_X, ws_rule_setpgid},
	{"prctl", SYS_prctl, PPME_PRCTL_X, ws_rule_prctl},
	{"keyctl", SYS_keyctl, PPME_KEYCTL_X, ws_rule_keyctl},
	{"capset", SYS_capset, PPME_CAPSET_X, ws_rule_capset},
	{"seccomp", SYS_seccomp, PPME_SECCOMP_X, ws_rule_seccomp},
	{"bpf", SYS_bpf, PPME_BPF_2_X, ws_rule_bpf},
	{"pidfd_open", SYS_pidfd_open, PPME_PIDFD_OPEN_X, ws_rule_pidfd_open},
	{"pidfd_getfd", SYS_pidfd_getfd, PPME_PIDFD_GETFD_X, ws_rule_pidfd_getfd},
	{"io_uring_setup", SYS_io_uring_setup, PPME_IO_URING_SETUP_X, ws_rule_io_uring_setup},
	{"io_uring_enter", SYS_io_uring_enter, PPME_IO_URING_ENTER_X, ws_rule_io_uring_enter},
	{"io_uring_register", SYS_io_uring_register, PPME_IO_URING_REGISTER_X, ws_rule_io_uring_register},
	{"quotactl", SYS_quotactl, PPME_QUOTACTL_X, NULL}, /* 18 parameters: the test compares them itself */
};

const struct wt_rule_set ws_sec_calls = WT_RULE_SET(ws_rules);
