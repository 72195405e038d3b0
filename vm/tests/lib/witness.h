/*
 * Witnesses for the VM tests of system calls: Debian's strace, run on the
 * same workload in the same VM, and the rules that turn one call as strace
 * printed it (strace -f -X raw: numbers, not symbols) into the exit event
 * the module must have recorded for it.
 *
 *   st_read         parses strace -f -o output: one record per finished
 *                   call (unfinished and resumed halves joined), with its
 *                   pid, name, arguments as text, and result or errno
 *                   (witness_strace.c)
 *   wt_want         the expected parameters of one event, and wt_differs
 *                   (witness_want.c)
 *   wt_call_rule    per call: the exit event type and a rule that builds the
 *                   expected parameters from strace's arguments and result;
 *                   wt_file_calls for the file and descriptor calls
 *                   (witness_file.c), the other headers theirs
 *   wt_compare      for each traced pid and call, strace's calls against
 *                   that tid's events of the call's type, in time order,
 *                   one to one (witness_compare.c)
 *
 * Parameters that strace cannot know (dev, ino, whether the open created the
 * file, the pipe's inode) are left to the tests, which take them from the
 * kernel itself (stat, /proc/PID/fd).
 */
#ifndef OVRIX_VM_WITNESS_H
#define OVRIX_VM_WITNESS_H

#include "vmtest.h"

#include <ctype.h>

#define STRACE "/usr/bin/strace"
#define WT_MAX_ARGS 8

/* --- strace's output --------------------------------------------------------- */

struct st_call {
	char *text; /* the joined line, which the arguments point into */
	int pid;
	int line; /* in strace's output */
	char name[32];
	int nargs;
	char *arg[WT_MAX_ARGS]; /* as printed, comments and trailing spaces cut */
	long long ret;          /* the result, -1 on an error */
	int err;                /* the errno number of an error, else 0 */
};

struct st_trace {
	struct st_call *c;
	int n, cap;
	int root; /* the pid strace started */
	int unparsed;
	char first_unparsed[200];
};

/* Splits "a, "b, c", {x, y}, [1, 2]" at the top level; cuts comments. */
int st_split_args(char *s, char **arg, int max);

/* One joined line "name(args) = result" of pid into the trace. */
void st_add(struct st_trace *t, int pid, int line, const char *text);

/*
 * Reads strace -f -o FILE output: "PID  name(args) = result", halves of a
 * call that strace printed apart ("... <unfinished ...>" and
 * "<... name resumed>...") joined, signal and exit lines skipped.
 */
int st_read(const char *path, struct st_trace *t);

void st_free(struct st_trace *t);

/* A numeric argument as strace -X raw prints it (decimal, 0x hex, 0 octal,
 * negative); 0 when it is not a number (NULL, a structure). */
int st_num(const struct st_call *c, int i, uint64_t *v);

uint64_t st_u(const struct st_call *c, int i);

/* A string argument: the text between the quotes with strace's escapes
 * undone, into buf; 0 when the argument is not a string. */
int st_str(const struct st_call *c, int i, char *buf, size_t n);

/* A field "name=value" of a structure argument "{a=1, b=0x2}". */
int st_field(const struct st_call *c, int i, const char *field, uint64_t *v);

/* --- the conversions the events apply to the arguments ----------------------- */

/* Kernel open flags (the machine's numbers) into the schema's file_flags. */
uint32_t wt_open_flags(uint64_t k);

/* The creation mode the open family reports. */
uint32_t wt_open_mode(uint64_t flags, uint64_t mode);

/* User-space and kernel-internal device numbers: bits 8-19 and 20-31 swap. */
uint32_t wt_dev_exchange(uint32_t d);

/* --- expected events ---------------------------------------------------------- */

enum wt_kind { WT_ANY, WT_INT, WT_STR, WT_EMPTY, WT_BYTES };

struct wt_param {
	enum wt_kind kind;
	int size;      /* WT_INT, WT_BYTES: bytes */
	uint64_t v;    /* WT_INT */
	uint64_t mask; /* WT_INT: the bits compared (0: all); WT_BYTES: bit i set, byte i is not compared */
	char s[256];   /* WT_STR; WT_BYTES: the bytes */
};

struct wt_want {
	unsigned type;
	int n;
	struct wt_param p[24]; /* a process start event has 21 */
};

void wt_init(struct wt_want *w, unsigned type);

void wt_int(struct wt_want *w, int size, uint64_t v);

void wt_masked(struct wt_want *w, int size, uint64_t v, uint64_t mask);

void wt_str(struct wt_want *w, const char *s);

/* A parameter of exactly n bytes (at most 256), those of `skip` (bit i:
 * byte i, for the first 64) not compared: what the witness cannot know. */
void wt_bytes(struct wt_want *w, const void *b, int n, uint64_t skip);

void wt_any(struct wt_want *w);

void wt_empty(struct wt_want *w);

/* A string argument of strace's call as an expected string parameter. */
void wt_st_str(struct wt_want *w, const struct st_call *c, int i);

/* Null when the event carries what is wanted, else what differs. */
const char *wt_differs(const struct wt_want *w, const struct vt_event *e, char *why, size_t n);

/* --- strace's calls into expected events ------------------------------------------ */

/* The result as the events carry it: the value, or -errno. */
int64_t wt_res(const struct st_call *c);

/* Each rule fills the expected exit event of one call and returns 1, or
 * returns 0 when the module must drop the event. A call the module records
 * as several events (sendmmsg and recvmmsg: one per message) has a rule that
 * fills w[0], w[1], ... in their order and returns their number, at most
 * WT_MAX_EVENTS_PER_CALL. */
#define WT_MAX_EVENTS_PER_CALL 8

typedef int (*wt_rule)(const struct st_call *c, struct wt_want *w);

struct wt_call_rule {
	const char *name;
	int nr; /* the machine's own number (SYS_*) */
	unsigned type;
	wt_rule rule;
};

/* A table of call rules: the calls one test compares (each test's header
 * has its own: the file calls here, witness_io.h's for the transfers). */
struct wt_rule_set {
	const struct wt_call_rule *rules;
	int n;
};
#define WT_RULE_SET(table) {table, (int)(sizeof(table) / sizeof(table[0]))}
#define WT_MAX_RULES 80

extern const struct wt_rule_set wt_file_calls;

int wt_enable(const struct vt_consumer *c, const struct wt_rule_set *set, const char *const *names);

/* --- strace against the events ---------------------------------------------------- */

/* The events of one tid and one type, in time order. */
int wt_events_of(const struct vt_events *es, int64_t tid, unsigned type, const struct vt_event **out,
		 int max);

/* What the comparison found, per call name. */
struct wt_tally {
	const char *name;
	int compared;   /* the rule builds events (a null rule only enables its call) */
	int calls, matched, dropped;
	int expected;   /* the events the calls must have: calls - dropped, or more with several per call */
	int short_pids; /* pids with fewer (or, but for the first, more) events than calls */
	char first_bad[320];
	char first_short[160];
};

struct wt_result {
	struct wt_tally t[WT_MAX_RULES]; /* one per rule of the set, in its order */
	int ntallies;
	int pids;
	/* each matched pair, for the tests' own checks of the kernel's facts */
	struct wt_pair {
		const struct st_call *call;
		const struct vt_event *ev;
		int index; /* which of the call's events (0 for a call of one) */
	} *pairs;
	int npairs;
};

/*
 * For each pid strace traced and each call with a rule: the pid's calls of
 * that name (those the module must drop taken out) against that tid's
 * events of the rule's type, in time order, one to one. The pid strace
 * started ran strace's own start-up before its execve, where strace did not
 * trace it yet: its events may begin with extra ones, so its calls are
 * matched to its last events. Every other pid's events match its calls
 * exactly.
 */
void wt_compare(const struct wt_rule_set *set, const struct st_trace *t, const struct vt_events *es,
		struct wt_result *r);

/* PASS/FAIL lines: each call of `names` was made, every pid's calls of it
 * and its events pair off, and each pair is equal. */
void wt_report(const struct wt_result *r, const char *const *names, const char *what);

/* Runs argv under strace -f -X raw writing `out`, tracing `names`; the wait
 * status of strace, which has that of the program. */
int wt_run_traced(const char *out, const char *const *names, char *const argv[], pid_t *pid);

/* wt_run_traced with the program's stdout going to the file `out_path` and
 * its stderr to `err_path` (each made empty first; null: left as it is),
 * where a test's own program writes its record and its facts. */
int wt_run_traced_to(const char *out_path, const char *err_path, const char *out,
		     const char *const *names, char *const argv[], pid_t *pid);

#endif /* OVRIX_VM_WITNESS_H */
