/*
 * The rules of the memory, limit, wait and semaphore calls (witness_mem.h,
 * test 61).
 */
#include "witness_mem.h"

/* --- the conversions the events apply (encoding/mem_conversions.cpp) ------------ */

static uint32_t wtm_prot(uint64_t k)
{
	/* arm64's PROT_BTI and PROT_MTE (0x10, 0x20) are dropped */
	return (uint32_t)(k & 0xf) | ((k & 0x01000000) ? 0x10 : 0) | ((k & 0x02000000) ? 0x20 : 0);
}

/* Translates bit by bit from the kernel's value to the event's own numbering, so bits without a
   row vanish. A private anonymous mapping, 0x22, becomes 0x2 | 0x8 = 0xa. */
static uint32_t wtm_mmap_flags(uint64_t k)
{
	static const struct {
		uint64_t k;
		uint32_t s;
	} m[] = {{0x1, 0x1},       {0x2, 0x2},      {0x10, 0x4},     {0x20, 0x8},    {0x100, 0x200},  {0x800, 0x400},
		 {0x1000, 0x800},  {0x2000, 0x4000}, {0x4000, 0x40}, {0x8000, 0x80}, {0x10000, 0x100}};
	uint32_t s = 0;

	for (size_t i = 0; i < sizeof(m) / sizeof(m[0]); i++)
		if (k & m[i].k)
			s |= m[i].s;
	return s;
}

static uint16_t wtm_futex_op(uint64_t k)
{
	/* The low seven bits are the command and the two bits above are flags kept as they are. 0x189
	   stays 0x189; 0x8d has command 13, out of range, and leaves just 0x80. Command 0 and an
	   unknown one both give 0. */
	uint64_t cmd = k & 0x7f;

	return (uint16_t)((cmd >= 1 && cmd <= 12 ? cmd : 0) | (k & 0x80) | (k & 0x100));
}

static uint8_t wtm_resource(uint64_t k)
{
	/* Resources 0 to 15 keep their number and anything else becomes 255. Only the low 32 bits
	   count, so -1 is also 255. */
	return (uint32_t)k < 16 ? (uint8_t)k : 255;
}

static uint16_t wtm_semop_flags(uint64_t k)
{
	/* IPC_NOWAIT (0x800) moves to bit 0 and SEM_UNDO (0x1000) to bit 1: 0x1800 gives 3. */
	return (uint16_t)((k >> 11) & 3);
}

static uint32_t wtm_semget_flags(uint64_t k)
{
	/* Only IPC_CREAT and IPC_EXCL survive. The permission bits are dropped, so 0x380, create with
	   mode 0600, gives 0x2000. */
	return ((k & 0x200) ? 0x2000 : 0) | ((k & 0x400) ? 0x4000 : 0);
}

static uint16_t wtm_semctl_cmd(uint64_t k)
{
	/* IPC_RMID, IPC_SET, IPC_STAT, IPC_INFO, none (4 to 10), GETPID, GETVAL,
	 * GETALL, GETNCNT, GETZCNT, SETVAL, SETALL, SEM_STAT, SEM_INFO */
	static const uint16_t s[20] = {0x4,   0x2,   0x1,  0x8,  0,     0,      0,     0,    0,   0,
				       0,     0x100, 0x200, 0x40, 0x80, 0x400, 0x1000, 0x800, 0x20, 0x10};
	/* The command number is the index into the table: 16, SETVAL, gives 0x1000. The unsigned cast
	   sends a negative command past the bound, to 0. */
	uint32_t c = (uint32_t)k;

	return c < 20 ? s[c] : 0;
}

/* --- strace's values --------------------------------------------------------------- */

/* A number as strace prints a limit: decimal or hex, "N*1024" for a
 * multiple of 1024, RLIM64_INFINITY (or RLIM_INFINITY) for all ones. */
static uint64_t wtm_limit_value(const char *p)
{
	char *end;
	uint64_t v;

	/* Compares prefixes because the value is followed by the rest of the structure's text. */
	if (!strncmp(p, "RLIM64_INFINITY", 15) || !strncmp(p, "RLIM_INFINITY", 13))
		return ~0ull;
	v = strtoull(p, &end, 0);
	/* Each pass takes one factor and moves end past it: "8192*1024" gives 8388608. */
	while (*end == '*') {
		uint64_t f = strtoull(end + 1, &end, 0);
		v *= f;
	}
	return v;
}

/* Field `field` of the structure at argument i: 1 and its value, or 0 when
 * the argument is no structure (NULL, an address). */
static int wtm_field(const struct st_call *c, int i, const char *field, uint64_t *v)
{
	char key[40];
	const char *p;

	*v = 0;
	/* *v is already 0 at this point, so a caller that ignores the result gets 0 for NULL or an
	   address, not its own initial value. */
	if (i >= c->nargs || c->arg[i][0] != '{')
		return 0;
	snprintf(key, sizeof(key), "%s=", field);
	/* The character before the match must open the structure or separate fields, so a key that is
	   only the tail of a longer field name is passed over. The argument starts with '{', so a
	   match never sits at its first character and p[-1] is valid. */
	for (p = c->arg[i]; (p = strstr(p, key)); p++)
		if (p[-1] == '{' || p[-1] == ' ') {
			*v = wtm_limit_value(p + strlen(key));
			return 1;
		}
	return 0;
}

/* The n-th occurrence of `field=` in argument i (an array of structures). */
static uint64_t wtm_nth_field(const struct st_call *c, int i, const char *field, int nth)
{
	char key[40];
	const char *p;

	if (i >= c->nargs)
		return 0;
	snprintf(key, sizeof(key), "%s=", field);
	/* nth counts from 0 and drops only on a whole field name, because the name test is evaluated
	   first. The value is read as signed since sem_op can be negative. */
	for (p = c->arg[i]; (p = strstr(p, key)); p++)
		if ((p[-1] == '{' || p[-1] == ' ') && nth-- == 0)
			return (uint64_t)strtoll(p + strlen(key), NULL, 0);
	return 0;
}

/* --- the rules -------------------------------------------------------------------- */

static void wtm_mm(struct wt_want *w)
{
	/* These values are not in strace's text, but their places must be filled so that the
	   parameters after them line up. */
	wt_any(w); /* vm_size, vm_rss, vm_swap: the kernel's */
	wt_any(w);
	wt_any(w);
}

/* The requested address comes last, after the memory counters; the result is the break the kernel
   returned. */
static int wtm_rule_brk(const struct st_call *c, struct wt_want *w)
{
	wt_init(w, PPME_BRK_2_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	wtm_mm(w);
	wt_int(w, 8, st_u(c, 0));
	return 1;
}

static int wtm_rule_mmap(const struct st_call *c, struct wt_want *w)
{
	wt_init(w, PPME_MMAP_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	wtm_mm(w);
	wt_int(w, 8, st_u(c, 0));
	wt_int(w, 8, st_u(c, 1));
	wt_int(w, 4, wtm_prot(st_u(c, 2)));
	wt_int(w, 4, wtm_mmap_flags(st_u(c, 3)));
	/* An anonymous mapping's descriptor -1, printed as 0xffffffff, is widened to all ones in 8
	   bytes. */
	wt_int(w, 8, (uint64_t)(int64_t)(int32_t)st_u(c, 4));
	wt_int(w, 8, st_u(c, 5));
	return 1;
}

static int wtm_rule_munmap(const struct st_call *c, struct wt_want *w)
{
	wt_init(w, PPME_MUNMAP_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	wtm_mm(w);
	wt_int(w, 8, st_u(c, 0));
	wt_int(w, 8, st_u(c, 1));
	return 1;
}

/* Unlike brk, mmap and munmap, this event has no memory counters between the result and the
   address. */
static int wtm_rule_mprotect(const struct st_call *c, struct wt_want *w)
{
	wt_init(w, PPME_MPROTECT_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	wt_int(w, 8, st_u(c, 0));
	wt_int(w, 8, st_u(c, 1));
	wt_int(w, 4, wtm_prot(st_u(c, 2)));
	return 1;
}

static int wtm_rule_lock(const struct st_call *c, struct wt_want *w, unsigned type)
{
	wt_init(w, type);
	wt_int(w, 8, (uint64_t)wt_res(c));
	wt_int(w, 8, st_u(c, 0));
	wt_int(w, 8, st_u(c, 1));
	return 1;
}

static int wtm_rule_mlock(const struct st_call *c, struct wt_want *w) { return wtm_rule_lock(c, w, PPME_MLOCK_X); }

static int wtm_rule_munlock(const struct st_call *c, struct wt_want *w) { return wtm_rule_lock(c, w, PPME_MUNLOCK_X); }

static int wtm_rule_mlock2(const struct st_call *c, struct wt_want *w)
{
	/* Starts the expectation with result, address and length; the flags have to be added after it,
	   since wt_init runs inside. */
	wtm_rule_lock(c, w, PPME_MLOCK2_X);
	/* Keeps MLOCK_ONFAULT, the one flag mlock2 defines. */
	wt_int(w, 4, st_u(c, 2) & 1);
	return 1;
}

static int wtm_rule_mlockall(const struct st_call *c, struct wt_want *w)
{
	wt_init(w, PPME_MLOCKALL_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	/* Keeps MCL_CURRENT, MCL_FUTURE and MCL_ONFAULT, which are bits 0 to 2. */
	wt_int(w, 4, st_u(c, 0) & 7);
	return 1;
}

static int wtm_rule_munlockall(const struct st_call *c, struct wt_want *w)
{
	wt_init(w, PPME_MUNLOCKALL_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	return 1;
}

/* Only the address, the operation and the value are expected; the timeout and the second address
   are not part of it. */
static int wtm_rule_futex(const struct st_call *c, struct wt_want *w)
{
	wt_init(w, PPME_FUTEX_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	wt_int(w, 8, st_u(c, 0));
	wt_int(w, 2, wtm_futex_op(st_u(c, 1)));
	wt_int(w, 8, st_u(c, 2));
	return 1;
}

static int wtm_rule_nanosleep(const struct st_call *c, struct wt_want *w)
{
	uint64_t sec = 0, nsec = 0;

	/* The requested time is expected even if the sleep was interrupted. A NULL or unreadable
	   request leaves both parts 0. */
	wtm_field(c, 0, "tv_sec", &sec);
	wtm_field(c, 0, "tv_nsec", &nsec);
	wt_init(w, PPME_NANOSLEEP_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	/* In nanoseconds: 2 s and 5 ns give 2000000005. */
	wt_int(w, 8, sec * 1000000000ull + nsec);
	return 1;
}

/* Limits the call wrote back: -1 and -1 for a failed call, else the record
 * strace printed at the exit (0 and 0 for NULL). */
static void wtm_returned_limits(const struct st_call *c, int i, struct wt_want *w)
{
	/* All ones is also what an unlimited value reads as, so a failed call and a successful one
	   returning RLIM64_INFINITY differ only in the result parameter. */
	uint64_t cur = ~0ull, max = ~0ull;

	if (!c->err) {
		wtm_field(c, i, "rlim_cur", &cur);
		wtm_field(c, i, "rlim_max", &max);
	}
	wt_int(w, 8, cur);
	wt_int(w, 8, max);
}

static void wtm_given_limits(const struct st_call *c, int i, struct wt_want *w)
{
	uint64_t cur, max;

	/* cur and max need no initial value, as wtm_field stores 0 before it looks. The call's error
	   is not consulted: a refused limit is still expected as it was given. */
	wtm_field(c, i, "rlim_cur", &cur);
	wtm_field(c, i, "rlim_max", &max);
	wt_int(w, 8, cur);
	wt_int(w, 8, max);
}

static int wtm_rule_getrlimit(const struct st_call *c, struct wt_want *w)
{
	wt_init(w, PPME_GETRLIMIT_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	wtm_returned_limits(c, 1, w);
	/* The resource is the first argument but the last parameter, one byte wide, after both limits. */
	wt_int(w, 1, wtm_resource(st_u(c, 0)));
	return 1;
}

static int wtm_rule_setrlimit(const struct st_call *c, struct wt_want *w)
{
	wt_init(w, PPME_SETRLIMIT_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	wtm_given_limits(c, 1, w);
	wt_int(w, 1, wtm_resource(st_u(c, 0)));
	return 1;
}

static int wtm_rule_prlimit64(const struct st_call *c, struct wt_want *w)
{
	wt_init(w, PPME_PRLIMIT_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	/* The new limits come from argument 2 and the old ones from argument 3. A failed call
	   therefore shows the new pair as given and the old pair as all ones. */
	wtm_given_limits(c, 2, w);
	wtm_returned_limits(c, 3, w);
	wt_int(w, 8, (uint64_t)(int64_t)(int32_t)st_u(c, 0));
	wt_int(w, 1, wtm_resource(st_u(c, 1)));
	return 1;
}

/* The key and the number of semaphores pass through unchanged; only the flags are translated. */
static int wtm_rule_semget(const struct st_call *c, struct wt_want *w)
{
	wt_init(w, PPME_SEMGET_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	wt_int(w, 4, st_u(c, 0));
	wt_int(w, 4, st_u(c, 1));
	wt_int(w, 4, wtm_semget_flags(st_u(c, 2)));
	return 1;
}

static int wtm_rule_semop(const struct st_call *c, struct wt_want *w)
{
	uint64_t nsops = st_u(c, 2);
	/* the operations only of a call that ran them, at most two */
	int shown = c->err ? 0 : nsops >= 2 ? 2 : (int)nsops;

	wt_init(w, PPME_SEMOP_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	/* The count is not capped: a call with 5 operations expects 5 here and the first two
	   operations below. */
	wt_int(w, 4, nsops);
	/* Both slots are always filled, with zeros where there is no operation, so the set's id lands
	   in its place after them. One operation gives its three values and then three zeros. */
	for (int k = 0; k < 2; k++) {
		wt_int(w, 2, k < shown ? wtm_nth_field(c, 1, "sem_num", k) : 0);
		wt_int(w, 2, k < shown ? wtm_nth_field(c, 1, "sem_op", k) : 0);
		wt_int(w, 2, k < shown ? wtm_semop_flags(wtm_nth_field(c, 1, "sem_flg", k)) : 0);
	}
	wt_int(w, 4, st_u(c, 0));
	return 1;
}

static int wtm_rule_semctl(const struct st_call *c, struct wt_want *w)
{
	uint64_t cmd = st_u(c, 2);

	wt_init(w, PPME_SEMCTL_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	wt_int(w, 4, st_u(c, 0));
	wt_int(w, 4, st_u(c, 1));
	wt_int(w, 2, wtm_semctl_cmd(cmd));
	/* Command 16 is SETVAL, the one whose fourth argument is taken as a plain value. For the
	   others it is a pointer or unused, and 0 is expected. */
	wt_int(w, 4, cmd == 16 ? st_u(c, 3) : 0);
	return 1;
}

/* Call name, native (AArch64) number, exit event, rule. (epoll_wait has no
 * native call on AArch64, mmap2 neither: no rows.) */
static const struct wt_call_rule wtm_rules[] = {
	{"futex", SYS_futex, PPME_FUTEX_X, wtm_rule_futex},
	{"nanosleep", SYS_nanosleep, PPME_NANOSLEEP_X, wtm_rule_nanosleep},
	{"getrlimit", SYS_getrlimit, PPME_GETRLIMIT_X, wtm_rule_getrlimit},
	{"setrlimit", SYS_setrlimit, PPME_SETRLIMIT_X, wtm_rule_setrlimit},
	{"semget", SYS_semget, PPME_SEMGET_X, wtm_rule_semget},
	{"semctl", SYS_semctl, PPME_SEMCTL_X, wtm_rule_semctl},
	{"semop", SYS_semop, PPME_SEMOP_X, wtm_rule_semop},
	{"brk", SYS_brk, PPME_BRK_2_X, wtm_rule_brk},
	{"munmap", SYS_munmap, PPME_MUNMAP_X, wtm_rule_munmap},
	{"mmap", SYS_mmap, PPME_MMAP_X, wtm_rule_mmap},
	{"mprotect", SYS_mprotect, PPME_MPROTECT_X, wtm_rule_mprotect},
	{"mlock", SYS_mlock, PPME_MLOCK_X, wtm_rule_mlock},
	{"munlock", SYS_munlock, PPME_MUNLOCK_X, wtm_rule_munlock},
	{"mlockall", SYS_mlockall, PPME_MLOCKALL_X, wtm_rule_mlockall},
	{"munlockall", SYS_munlockall, PPME_MUNLOCKALL_X, wtm_rule_munlockall},
	{"prlimit64", SYS_prlimit64, PPME_PRLIMIT_X, wtm_rule_prlimit64},
	{"mlock2", SYS_mlock2, PPME_MLOCK2_X, wtm_rule_mlock2},
};

/* The rules and their table are static, so code elsewhere reaches them through this set. */
const struct wt_rule_set wtm_mem_calls = WT_RULE_SET(wtm_rules);
