/*
 * Witnesses for the file-call tests (55, 56): Debian's strace, run on the
 * same workload in the same VM, and the rules that turn one call as strace
 * printed it (strace -f -X raw: numbers, not symbols) into the exit event
 * the module must have recorded for it.
 *
 *   st_read         parses strace -f -o output: one record per finished
 *                   call (unfinished and resumed halves joined), with its
 *                   pid, name, arguments as text, and result or errno
 *   wt_rules        per call: the exit event type and a rule that builds the
 *                   expected parameters from strace's arguments and result
 *   wt_compare      for each traced pid and call, strace's calls against
 *                   that tid's events of the call's type, in time order,
 *                   one to one
 *
 * Parameters that strace cannot know (dev, ino, whether the open created the
 * file, the pipe's inode) are left to the tests, which take them from the
 * kernel itself (stat, /proc/PID/fd).
 *
 * Included after vmtest.h.
 */
#ifndef OVRIX_WITNESS_H
#define OVRIX_WITNESS_H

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

static const struct {
	const char *name;
	int num;
} wt_errnos[] = {
	{"EPERM", 1},   {"ENOENT", 2},  {"EBADF", 9},   {"EAGAIN", 11},  {"EACCES", 13},      {"EFAULT", 14},
	{"EBUSY", 16},  {"EEXIST", 17}, {"EXDEV", 18},  {"ENOTDIR", 20}, {"EISDIR", 21},      {"EINVAL", 22},
	{"ENOTTY", 25}, {"ESPIPE", 29}, {"ERANGE", 34}, {"ENOSYS", 38},  {"ENOTEMPTY", 39},   {"ELOOP", 40},
	{"E2BIG", 7},   {"ENXIO", 6},   {"ECHILD", 10}, {"ENODEV", 19},  {"EOPNOTSUPP", 95},  {"ESTALE", 116},
	{"ESRCH", 3},   {"ENOEXEC", 8}, {"ENOMEM", 12}, {"ENOTBLK", 15}, {"ENOKEY", 126},     {"EKEYREVOKED", 128},
	{"EINTR", 4},   {"EPIPE", 32},  {"ENOTSOCK", 88}, {"EDESTADDRREQ", 89}, {"EMSGSIZE", 90}, {"ENOPROTOOPT", 92},
	{"EAFNOSUPPORT", 97}, {"EADDRINUSE", 98}, {"ECONNRESET", 104}, {"EISCONN", 106}, {"ENOTCONN", 107},
	{"ETIMEDOUT", 110}, {"ECONNREFUSED", 111}, {"EINPROGRESS", 115},
	/* the kernel's own: a call a signal interrupted, before it is restarted or fails with EINTR */
	{"ERESTARTSYS", 512}, {"ERESTARTNOINTR", 513}, {"ERESTARTNOHAND", 514}, {"ERESTART_RESTARTBLOCK", 516},
};

static VT_UNUSED int wt_errno_of(const char *name)
{
	for (size_t i = 0; i < sizeof(wt_errnos) / sizeof(wt_errnos[0]); i++)
		if (!strcmp(wt_errnos[i].name, name))
			return wt_errnos[i].num;
	return 0;
}

/* Splits "a, "b, c", {x, y}, [1, 2]" at the top level; cuts comments. */
static VT_UNUSED int st_split_args(char *s, char **arg, int max)
{
	int n = 0, depth = 0, quoted = 0;
	char *start = s;

	for (char *p = s;; p++) {
		if (quoted) {
			if (*p == '\\' && p[1])
				p++;
			else if (*p == '"')
				quoted = 0;
			else if (!*p)
				break;
			continue;
		}
		if (*p == '"')
			quoted = 1;
		else if (*p == '(' || *p == '[' || *p == '{')
			depth++;
		else if (*p == ')' || *p == ']' || *p == '}')
			depth--;
		if ((*p == ',' && depth == 0) || !*p) {
			int end = !*p;
			char *c;

			*p = 0;
			while (*start == ' ')
				start++;
			c = strstr(start, " /*");
			if (c && !strchr(start, '"'))
				*c = 0;
			for (c = start + strlen(start); c > start && c[-1] == ' '; c--)
				c[-1] = 0;
			if (n < max && (*start || n > 0 || !end))
				arg[n++] = start;
			if (end)
				break;
			start = p + 1;
		}
	}
	return n;
}

/* One joined line "name(args) = result" of pid into the trace. */
static VT_UNUSED void st_add(struct st_trace *t, int pid, int line, const char *text)
{
	char *buf = strdup(text), *open, *close = NULL, *eq, *p;
	struct st_call *c;
	int depth = 0, quoted = 0;

	open = strchr(buf, '(');
	if (!open || open == buf || open - buf >= 32)
		goto bad;
	for (p = open; *p; p++) {
		if (quoted) {
			if (*p == '\\' && p[1])
				p++;
			else if (*p == '"')
				quoted = 0;
			continue;
		}
		if (*p == '"')
			quoted = 1;
		else if (*p == '(')
			depth++;
		else if (*p == ')' && --depth == 0) {
			close = p;
			break;
		}
	}
	if (!close)
		goto bad;
	eq = strstr(close, "= ");
	if (!eq)
		goto bad;
	/* No result: the process went away in the call, and the event may be
	 * missing too. "= ? ERESTARTSYS": a signal interrupted the call, whose
	 * exit the kernel made all the same, with that result. */
	if (eq[2] == '?' && strncmp(eq + 2, "? ERESTART", 10)) {
		free(buf);
		return;
	}
	if (t->n == t->cap) {
		t->cap = t->cap ? 2 * t->cap : 512;
		t->c = realloc(t->c, (size_t)t->cap * sizeof(*t->c));
	}
	c = &t->c[t->n++];
	memset(c, 0, sizeof(*c));
	c->text = buf;
	c->pid = pid;
	c->line = line;
	snprintf(c->name, sizeof(c->name), "%.*s", (int)(open - buf), buf);
	if (eq[2] == '?') {
		c->ret = -1;
		p = eq + 3;
	} else {
		c->ret = strtoll(eq + 2, &p, 0);
	}
	if (c->ret == -1 && *p == ' ') {
		char name[24] = "";

		sscanf(p + 1, "%23[A-Z0-9_]", name);
		c->err = wt_errno_of(name);
		if (!c->err)
			c->err = 1000; /* an errno this table does not know: never equal */
	}
	*close = 0;
	c->nargs = st_split_args(open + 1, c->arg, WT_MAX_ARGS);
	return;
bad:
	if (!t->unparsed++)
		snprintf(t->first_unparsed, sizeof(t->first_unparsed), "%.199s", text);
	free(buf);
}

/*
 * Reads strace -f -o FILE output: "PID  name(args) = result", halves of a
 * call that strace printed apart ("... <unfinished ...>" and
 * "<... name resumed>...") joined, signal and exit lines skipped.
 */
static VT_UNUSED int st_read(const char *path, struct st_trace *t)
{
	FILE *f = fopen(path, "r");
	char line[8192];
	struct {
		int pid;
		char *text;
	} pending[64];
	int npending = 0, lineno = 0;
	const size_t unfinished = strlen(" <unfinished ...>");

	memset(t, 0, sizeof(*t));
	if (!f)
		return -errno;
	while (fgets(line, sizeof(line), f)) {
		char *p, *rest;
		int pid = (int)strtol(line, &p, 10);
		size_t len;

		lineno++;
		line[strcspn(line, "\n")] = 0;
		while (*p == ' ')
			p++;
		if (!t->root)
			t->root = pid;
		if (!strncmp(p, "---", 3) || !strncmp(p, "+++", 3))
			continue;
		len = strlen(p);
		if (len > unfinished && !strcmp(p + len - unfinished, " <unfinished ...>")) {
			p[len - unfinished] = 0;
			if (npending < 64) {
				pending[npending].pid = pid;
				pending[npending++].text = strdup(p);
			}
			continue;
		}
		if (!strncmp(p, "<... ", 5) && (rest = strstr(p, " resumed>"))) {
			rest += 9;
			for (int i = 0; i < npending; i++) {
				if (pending[i].pid != pid)
					continue;
				char joined[8192];

				snprintf(joined, sizeof(joined), "%s%s", pending[i].text, rest);
				free(pending[i].text);
				pending[i] = pending[--npending];
				st_add(t, pid, lineno, joined);
				break;
			}
			continue;
		}
		st_add(t, pid, lineno, p);
	}
	for (int i = 0; i < npending; i++)
		free(pending[i].text);
	fclose(f);
	return 0;
}

static VT_UNUSED void st_free(struct st_trace *t)
{
	for (int i = 0; i < t->n; i++)
		free(t->c[i].text);
	free(t->c);
	memset(t, 0, sizeof(*t));
}

/* A numeric argument as strace -X raw prints it (decimal, 0x hex, 0 octal,
 * negative); 0 when it is not a number (NULL, a structure). */
static VT_UNUSED int st_num(const struct st_call *c, int i, uint64_t *v)
{
	char *end;
	const char *s;

	*v = 0;
	if (i >= c->nargs)
		return 0;
	s = c->arg[i];
	if (*s == '-')
		*v = (uint64_t)strtoll(s, &end, 0);
	else
		*v = strtoull(s, &end, 0);
	return end != s && (*end == 0 || *end == ' ');
}

static VT_UNUSED uint64_t st_u(const struct st_call *c, int i)
{
	uint64_t v;

	st_num(c, i, &v);
	return v;
}

/* A string argument: the text between the quotes with strace's escapes
 * undone, into buf; 0 when the argument is not a string. */
static VT_UNUSED int st_str(const struct st_call *c, int i, char *buf, size_t n)
{
	const char *s;
	size_t w = 0;

	if (i >= c->nargs || c->arg[i][0] != '"')
		return 0;
	for (s = c->arg[i] + 1; *s && *s != '"' && w + 1 < n; s++) {
		if (*s != '\\') {
			buf[w++] = *s;
			continue;
		}
		s++;
		switch (*s) {
		case 'n': buf[w++] = '\n'; break;
		case 't': buf[w++] = '\t'; break;
		case 'r': buf[w++] = '\r'; break;
		case 'v': buf[w++] = '\v'; break;
		case 'f': buf[w++] = '\f'; break;
		case 'x': buf[w++] = (char)strtol((char[3]){s[1], s[2], 0}, NULL, 16); s += 2; break;
		default:
			if (*s >= '0' && *s <= '7') {
				int v = 0, k = 0;

				while (k < 3 && s[k] >= '0' && s[k] <= '7')
					v = v * 8 + (s[k++] - '0');
				buf[w++] = (char)v;
				s += k - 1;
			} else {
				buf[w++] = *s;
			}
		}
	}
	buf[w] = 0;
	return 1;
}

/* A field "name=value" of a structure argument "{a=1, b=0x2}". */
static VT_UNUSED int st_field(const struct st_call *c, int i, const char *field, uint64_t *v)
{
	char key[40];
	const char *p;

	if (i >= c->nargs || c->arg[i][0] != '{')
		return 0;
	snprintf(key, sizeof(key), "%s=", field);
	for (p = c->arg[i]; (p = strstr(p, key)); p++) {
		if (p[-1] == '{' || p[-1] == ' ') {
			*v = strtoull(p + strlen(key), NULL, 0);
			return 1;
		}
	}
	return 0;
}

/* --- the conversions the events apply to the arguments ----------------------- */

/* Kernel open flags (AArch64) into the schema's file_flags. */
static VT_UNUSED uint32_t wt_open_flags(uint64_t k)
{
	static const struct {
		uint32_t kernel, schema;
	} bits[] = {
		{0x40, 0x4},       /* O_CREAT */
		{0x400000, 0x2000}, /* __O_TMPFILE (a directory open is none) */
		{0x400, 0x8},      /* O_APPEND */
		{0x80, 0x20},      /* O_EXCL */
		{0x800, 0x40},     /* O_NONBLOCK */
		{0x1000, 0x10},    /* O_DSYNC (O_SYNC is 0x101000: both) */
		{0x100000, 0x80},  /* __O_SYNC */
		{0x200, 0x100},    /* O_TRUNC */
		{0x10000, 0x200},  /* O_DIRECT */
		{0x4000, 0x400},   /* O_DIRECTORY */
		{0x20000, 0x800},  /* O_LARGEFILE */
		{0x80000, 0x1000}, /* O_CLOEXEC */
	};
	static const uint32_t access[4] = {0x1, 0x2, 0x3, 0x1};
	uint32_t s = access[k & 3];

	for (size_t i = 0; i < sizeof(bits) / sizeof(bits[0]); i++)
		if (k & bits[i].kernel)
			s |= bits[i].schema;
	return s;
}

/* The creation mode the open family reports. */
static VT_UNUSED uint32_t wt_open_mode(uint64_t flags, uint64_t mode)
{
	return (flags & 0x400040) ? (uint32_t)(mode & 0xfff) : 0; /* O_CREAT, __O_TMPFILE */
}

/* Descriptor-creation flags of pipe2, eventfd2, inotify_init1, signalfd4. */
static VT_UNUSED uint32_t wt_fd_flags(uint64_t k, int is_pipe2)
{
	uint32_t s = 0;

	if (k & 0x80000000u)
		return 0;
	if (k & 0x800)
		s |= 0x40;
	if (k & 0x80000)
		s |= 0x1000;
	if (is_pipe2 && (k & 0x10000))
		s |= 0x200;
	return s;
}

static VT_UNUSED uint8_t wt_fcntl_cmd(uint64_t k)
{
	static const struct {
		uint64_t kernel;
		uint8_t schema;
	} cmds[] = {{0, 1},    {1, 2},     {2, 3},     {3, 4},     {4, 5},     {5, 6},     {6, 8},     {7, 9},
		    {8, 10},   {9, 12},    {10, 13},   {11, 15},   {15, 21},   {16, 22},   {36, 30},   {37, 31},
		    {38, 32},  {1024, 23}, {1025, 24}, {1026, 27}, {1029, 25}, {1030, 26}, {1031, 28}, {1032, 29}};

	for (size_t i = 0; i < sizeof(cmds) / sizeof(cmds[0]); i++)
		if (cmds[i].kernel == k)
			return cmds[i].schema;
	return 0;
}

static VT_UNUSED uint32_t wt_mknod_mode(uint64_t k)
{
	uint32_t type = (uint32_t)k & 0xf000, s = (uint32_t)k & 0xfff;

	if (type == 0 || type == 0x8000)
		s |= 0x8000;
	else if (type == 0x1000 || type == 0x2000 || type == 0x6000 || type == 0xc000)
		s |= type;
	return s;
}

/* User-space and kernel-internal device numbers: bits 8-19 and 20-31 swap. */
static VT_UNUSED uint32_t wt_dev_exchange(uint32_t d)
{
	return (d & 0xff) | ((d >> 12) & 0xfff00) | ((d & 0xfff00) << 12);
}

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
	struct wt_param p[12];
};

static VT_UNUSED void wt_init(struct wt_want *w, unsigned type)
{
	memset(w, 0, sizeof(*w));
	w->type = type;
}

static VT_UNUSED void wt_int(struct wt_want *w, int size, uint64_t v)
{
	struct wt_param *p = &w->p[w->n++];

	p->kind = WT_INT;
	p->size = size;
	p->v = v;
}

static VT_UNUSED void wt_masked(struct wt_want *w, int size, uint64_t v, uint64_t mask)
{
	wt_int(w, size, v);
	w->p[w->n - 1].mask = mask;
}

static VT_UNUSED void wt_str(struct wt_want *w, const char *s)
{
	struct wt_param *p = &w->p[w->n++];

	p->kind = WT_STR;
	snprintf(p->s, sizeof(p->s), "%s", s);
}

/* A parameter of exactly n bytes (at most 256), those of `skip` (bit i:
 * byte i, for the first 64) not compared: what the witness cannot know. */
static VT_UNUSED void wt_bytes(struct wt_want *w, const void *b, int n, uint64_t skip)
{
	struct wt_param *p = &w->p[w->n++];

	p->kind = WT_BYTES;
	p->size = n < (int)sizeof(p->s) ? n : (int)sizeof(p->s);
	memcpy(p->s, b, (size_t)p->size);
	p->mask = skip;
}

static VT_UNUSED void wt_any(struct wt_want *w)
{
	w->p[w->n++].kind = WT_ANY;
}

static VT_UNUSED void wt_empty(struct wt_want *w)
{
	w->p[w->n++].kind = WT_EMPTY;
}

/* A string argument of strace's call as an expected string parameter. */
static VT_UNUSED void wt_st_str(struct wt_want *w, const struct st_call *c, int i)
{
	char buf[256];

	if (st_str(c, i, buf, sizeof(buf)))
		wt_str(w, buf);
	else
		wt_empty(w); /* NULL or unreadable: a zero-length parameter */
}

/* Null when the event carries what is wanted, else what differs. */
static VT_UNUSED const char *wt_differs(const struct wt_want *w, const struct vt_event *e, char *why, size_t n)
{
	if (e->h.type != w->type) {
		snprintf(why, n, "type %u, not %u", e->h.type, w->type);
		return why;
	}
	if ((int)e->h.nparams != w->n) {
		snprintf(why, n, "%u parameters, not %d", e->h.nparams, w->n);
		return why;
	}
	for (int i = 0; i < w->n; i++) {
		const struct wt_param *p = &w->p[i];
		uint64_t v = 0, mask;

		switch (p->kind) {
		case WT_ANY:
			break;
		case WT_EMPTY:
			if (e->len[i]) {
				snprintf(why, n, "parameter %d: %u bytes, not empty", i, e->len[i]);
				return why;
			}
			break;
		case WT_STR:
			if (e->len[i] != strlen(p->s) + 1 || memcmp(e->param[i], p->s, e->len[i])) {
				snprintf(why, n, "parameter %d: \"%.*s\" (%u bytes), not \"%s\"", i,
					 e->len[i] ? e->len[i] - 1 : 0, (const char *)e->param[i], e->len[i], p->s);
				return why;
			}
			break;
		case WT_BYTES:
			if (e->len[i] != p->size) {
				snprintf(why, n, "parameter %d: %u bytes, not %d", i, e->len[i], p->size);
				return why;
			}
			for (int k = 0; k < p->size; k++) {
				if (k < 64 && (p->mask >> k & 1))
					continue;
				if (e->param[i][k] != (uint8_t)p->s[k]) {
					snprintf(why, n, "parameter %d: byte %d of %d is 0x%02x, not 0x%02x", i, k, p->size,
						 e->param[i][k], (uint8_t)p->s[k]);
					return why;
				}
			}
			break;
		case WT_INT:
			if (e->len[i] != p->size) {
				snprintf(why, n, "parameter %d: %u bytes, not %d", i, e->len[i], p->size);
				return why;
			}
			memcpy(&v, e->param[i], (size_t)p->size);
			mask = p->mask ? p->mask : (p->size == 8 ? ~0ull : (1ull << (8 * p->size)) - 1);
			if ((v & mask) != (p->v & mask)) {
				snprintf(why, n, "parameter %d: 0x%llx, not 0x%llx (bits 0x%llx)", i, (unsigned long long)v,
					 (unsigned long long)(p->v & mask), (unsigned long long)mask);
				return why;
			}
			break;
		}
	}
	return NULL;
}

/* --- strace's calls into expected events ------------------------------------------ */

/* The result as the events carry it: the value, or -errno. */
static VT_UNUSED int64_t wt_res(const struct st_call *c)
{
	return c->err ? -(int64_t)c->err : (int64_t)c->ret;
}

/* Each rule fills the expected exit event of one call and returns 1, or
 * returns 0 when the module must drop the event. A call the module records
 * as several events (sendmmsg and recvmmsg: one per message) has a rule that
 * fills w[0], w[1], ... in their order and returns their number, at most
 * WT_MAX_EVENTS_PER_CALL. */
#define WT_MAX_EVENTS_PER_CALL 8
typedef int (*wt_rule)(const struct st_call *c, struct wt_want *w);

static VT_UNUSED int wt_rule_openat(const struct st_call *c, struct wt_want *w)
{
	uint64_t flags = st_u(c, 2), mode = c->nargs > 3 ? st_u(c, 3) : 0;

	wt_init(w, PPME_OPENAT_2_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	wt_int(w, 8, st_u(c, 0));
	wt_st_str(w, c, 1);
	/* the descriptor flags (O_F_CREATED, layers) are the kernel's: checked apart */
	wt_masked(w, 4, wt_open_flags(flags), ~0x1c000ull & 0xffffffffull);
	wt_int(w, 4, wt_open_mode(flags, mode));
	if (c->err) {
		wt_int(w, 4, 0);
		wt_int(w, 8, 0);
	} else {
		wt_any(w); /* dev and ino: from stat */
		wt_any(w);
	}
	return 1;
}

static VT_UNUSED int wt_rule_res_fd(const struct st_call *c, struct wt_want *w, unsigned type)
{
	wt_init(w, type);
	wt_int(w, 8, (uint64_t)wt_res(c));
	wt_int(w, 8, st_u(c, 0));
	return 1;
}

static VT_UNUSED int wt_rule_close(const struct st_call *c, struct wt_want *w) { return wt_rule_res_fd(c, w, PPME_CLOSE_X); }
static VT_UNUSED int wt_rule_getdents64(const struct st_call *c, struct wt_want *w) { return wt_rule_res_fd(c, w, PPME_GETDENTS64_X); }
static VT_UNUSED int wt_rule_fchdir(const struct st_call *c, struct wt_want *w) { return wt_rule_res_fd(c, w, PPME_FCHDIR_X); }
static VT_UNUSED int wt_rule_fstat(const struct st_call *c, struct wt_want *w) { return wt_rule_res_fd(c, w, PPME_FSTAT_X); }
static VT_UNUSED int wt_rule_dup(const struct st_call *c, struct wt_want *w) { return wt_rule_res_fd(c, w, PPME_DUP_2_X); }

static VT_UNUSED int wt_rule_dup3(const struct st_call *c, struct wt_want *w)
{
	wt_init(w, PPME_DUP3_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	wt_int(w, 8, st_u(c, 0));
	wt_int(w, 8, st_u(c, 1));
	wt_int(w, 4, (st_u(c, 2) & 0x80000) ? 0x1000 : 0);
	return 1;
}

static VT_UNUSED int wt_rule_fcntl(const struct st_call *c, struct wt_want *w)
{
	wt_init(w, PPME_FCNTL_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	wt_int(w, 8, st_u(c, 0));
	wt_int(w, 1, wt_fcntl_cmd(st_u(c, 1)));
	if (c->nargs > 2)
		wt_int(w, 8, st_u(c, 2));
	else
		wt_any(w); /* a command without an argument: the register holds anything */
	return 1;
}

static VT_UNUSED int wt_rule_pipe2(const struct st_call *c, struct wt_want *w)
{
	int fd1 = -1, fd2 = -1;

	if (c->nargs > 0)
		sscanf(c->arg[0], "[%d, %d]", &fd1, &fd2);
	wt_init(w, PPME_PIPE2_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	wt_int(w, 8, (uint64_t)(int64_t)fd1);
	wt_int(w, 8, (uint64_t)(int64_t)fd2);
	wt_any(w); /* ino: from /proc/PID/fd */
	wt_int(w, 4, wt_fd_flags(st_u(c, 1), 1));
	return 1;
}

static VT_UNUSED int wt_rule_lseek(const struct st_call *c, struct wt_want *w)
{
	uint64_t whence = st_u(c, 2);

	wt_init(w, PPME_LSEEK_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	wt_int(w, 8, st_u(c, 0));
	wt_int(w, 8, st_u(c, 1));
	wt_int(w, 1, whence <= 2 ? whence : 0);
	return 1;
}

static VT_UNUSED int wt_rule_mkdirat(const struct st_call *c, struct wt_want *w)
{
	wt_init(w, PPME_MKDIRAT_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	wt_int(w, 8, st_u(c, 0));
	wt_st_str(w, c, 1);
	wt_int(w, 4, st_u(c, 2));
	return 1;
}

static VT_UNUSED int wt_rule_unlinkat(const struct st_call *c, struct wt_want *w)
{
	wt_init(w, PPME_UNLINKAT_2_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	wt_int(w, 8, st_u(c, 0));
	wt_st_str(w, c, 1);
	wt_int(w, 4, st_u(c, 2) & 0x200);
	return 1;
}

/* linkat's directories: all 64 bits, AT_FDCWD in the low half as -100. */
static VT_UNUSED uint64_t wt_linkat_dir(uint64_t v)
{
	return (uint32_t)v == (uint32_t)-100 ? (uint64_t)-100 : v;
}

static VT_UNUSED int wt_rule_linkat(const struct st_call *c, struct wt_want *w)
{
	wt_init(w, PPME_LINKAT_2_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	wt_int(w, 8, wt_linkat_dir(st_u(c, 0)));
	wt_st_str(w, c, 1);
	wt_int(w, 8, wt_linkat_dir(st_u(c, 2)));
	wt_st_str(w, c, 3);
	wt_int(w, 4, st_u(c, 4) & 0x1400);
	return 1;
}

static VT_UNUSED int wt_rule_symlinkat(const struct st_call *c, struct wt_want *w)
{
	wt_init(w, PPME_SYMLINKAT_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	wt_st_str(w, c, 0);
	wt_int(w, 8, st_u(c, 1));
	wt_st_str(w, c, 2);
	return 1;
}

static VT_UNUSED int wt_rule_renameat(const struct st_call *c, struct wt_want *w)
{
	wt_init(w, PPME_RENAMEAT_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	wt_int(w, 8, st_u(c, 0));
	wt_st_str(w, c, 1);
	wt_int(w, 8, st_u(c, 2));
	wt_st_str(w, c, 3);
	return 1;
}

static VT_UNUSED int wt_rule_renameat2(const struct st_call *c, struct wt_want *w)
{
	wt_rule_renameat(c, w);
	w->type = PPME_RENAMEAT2_X;
	wt_int(w, 4, st_u(c, 4));
	return 1;
}

static VT_UNUSED int wt_rule_fchmodat(const struct st_call *c, struct wt_want *w)
{
	wt_init(w, PPME_FCHMODAT_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	wt_int(w, 8, st_u(c, 0));
	wt_st_str(w, c, 1);
	wt_int(w, 4, st_u(c, 2) & 0xfff);
	return 1;
}

static VT_UNUSED int wt_rule_fchmod(const struct st_call *c, struct wt_want *w)
{
	wt_init(w, PPME_FCHMOD_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	wt_int(w, 8, st_u(c, 0));
	wt_int(w, 4, st_u(c, 1) & 0xfff);
	return 1;
}

static VT_UNUSED int wt_rule_fchownat(const struct st_call *c, struct wt_want *w)
{
	wt_init(w, PPME_FCHOWNAT_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	wt_int(w, 8, st_u(c, 0));
	wt_st_str(w, c, 1);
	wt_int(w, 4, st_u(c, 2));
	wt_int(w, 4, st_u(c, 3));
	wt_int(w, 4, st_u(c, 4) & 0x1400);
	return 1;
}

static VT_UNUSED int wt_rule_fchown(const struct st_call *c, struct wt_want *w)
{
	wt_init(w, PPME_FCHOWN_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	wt_int(w, 8, st_u(c, 0));
	wt_int(w, 4, st_u(c, 1));
	wt_int(w, 4, st_u(c, 2));
	return 1;
}

static VT_UNUSED int wt_rule_mknodat(const struct st_call *c, struct wt_want *w)
{
	unsigned major = 0, minor = 0;
	uint32_t dev = 0;

	/* strace prints the device of a character or block node as
	 * makedev(M, m), and none for the other types (their argument is 0) */
	if (c->nargs > 3 && sscanf(c->arg[3], "makedev(%i, %i)", &major, &minor) == 2)
		dev = (major << 20) | minor;
	else if (c->nargs > 3)
		dev = wt_dev_exchange((uint32_t)st_u(c, 3));
	wt_init(w, PPME_MKNODAT_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	wt_int(w, 8, st_u(c, 0));
	wt_st_str(w, c, 1);
	wt_int(w, 4, wt_mknod_mode(st_u(c, 2)));
	wt_int(w, 4, dev);
	return 1;
}

static VT_UNUSED int wt_rule_newfstatat(const struct st_call *c, struct wt_want *w)
{
	wt_init(w, PPME_NEWFSTATAT_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	wt_int(w, 8, st_u(c, 0));
	wt_st_str(w, c, 1);
	wt_int(w, 4, st_u(c, 3) & 0x1900);
	return 1;
}

static VT_UNUSED int wt_rule_chdir(const struct st_call *c, struct wt_want *w)
{
	wt_init(w, PPME_CHDIR_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	wt_st_str(w, c, 0);
	return 1;
}

static VT_UNUSED int wt_rule_getcwd(const struct st_call *c, struct wt_want *w)
{
	wt_init(w, PPME_GETCWD_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	if (c->err)
		wt_empty(w);
	else
		wt_st_str(w, c, 0);
	return 1;
}

static VT_UNUSED uint32_t wt_mount_flags(uint64_t k)
{
	return (k & 0xffff0000u) == 0xc0ed0000u ? (uint32_t)(k & 0xffff) : (uint32_t)k;
}

static VT_UNUSED int wt_rule_mount(const struct st_call *c, struct wt_want *w)
{
	wt_init(w, PPME_MOUNT_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	wt_st_str(w, c, 0);
	wt_st_str(w, c, 1);
	wt_st_str(w, c, 2);
	wt_int(w, 4, wt_mount_flags(st_u(c, 3)));
	return 1;
}

static VT_UNUSED int wt_rule_umount2(const struct st_call *c, struct wt_want *w)
{
	wt_init(w, PPME_UMOUNT2_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	wt_st_str(w, c, 0);
	wt_int(w, 4, st_u(c, 1) & 0xf);
	return 1;
}

static VT_UNUSED int wt_rule_ioctl(const struct st_call *c, struct wt_want *w)
{
	uint64_t arg;

	wt_init(w, PPME_IOCTL_2_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	wt_int(w, 8, st_u(c, 0));
	wt_int(w, 8, st_u(c, 1));
	if (st_num(c, 2, &arg))
		wt_int(w, 8, arg);
	else
		wt_any(w); /* decoded as a structure */
	return 1;
}

static VT_UNUSED int wt_rule_flock(const struct st_call *c, struct wt_want *w)
{
	wt_init(w, PPME_FLOCK_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	wt_int(w, 8, st_u(c, 0));
	wt_int(w, 4, st_u(c, 1) & 0xf);
	return 1;
}

static VT_UNUSED int wt_rule_memfd_create(const struct st_call *c, struct wt_want *w)
{
	wt_init(w, PPME_MEMFD_CREATE_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	wt_st_str(w, c, 0);
	wt_int(w, 4, st_u(c, 1) & 0x7);
	return 1;
}

static VT_UNUSED int wt_rule_eventfd2(const struct st_call *c, struct wt_want *w)
{
	wt_init(w, PPME_EVENTFD2_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	wt_int(w, 2, wt_fd_flags(st_u(c, 1), 0));
	wt_int(w, 8, st_u(c, 0));
	return 1;
}

static VT_UNUSED int wt_rule_epoll_create1(const struct st_call *c, struct wt_want *w)
{
	wt_init(w, PPME_EPOLL_CREATE1_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	wt_int(w, 4, (st_u(c, 0) & 0x80000) ? 1 : 0);
	return 1;
}

static VT_UNUSED int wt_rule_inotify_init1(const struct st_call *c, struct wt_want *w)
{
	wt_init(w, PPME_INOTIFY_INIT1_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	wt_int(w, 2, wt_fd_flags(st_u(c, 0), 0));
	return 1;
}

static VT_UNUSED int wt_rule_timerfd_create(const struct st_call *c, struct wt_want *w)
{
	uint64_t flags = st_u(c, 1);

	wt_init(w, PPME_TIMERFD_CREATE_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	wt_int(w, 1, st_u(c, 0) & 0xff);
	wt_int(w, 1, (!(flags & 0x80000000u) && (flags & 0x800)) ? 0x40 : 0);
	return 1;
}

static VT_UNUSED int wt_rule_signalfd4(const struct st_call *c, struct wt_want *w)
{
	wt_init(w, PPME_SIGNALFD4_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	wt_int(w, 2, wt_fd_flags(st_u(c, 3), 0));
	wt_int(w, 8, st_u(c, 0));
	wt_int(w, 4, 0); /* the mask is not read */
	return 1;
}

static VT_UNUSED int wt_rule_close_range(const struct st_call *c, struct wt_want *w)
{
	wt_init(w, PPME_CLOSE_RANGE_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	wt_int(w, 4, st_u(c, 0));
	wt_int(w, 4, st_u(c, 1));
	wt_int(w, 4, st_u(c, 2) & 0x6);
	return 1;
}

static VT_UNUSED int wt_rule_openat2(const struct st_call *c, struct wt_want *w)
{
	uint64_t flags = 0, mode = 0, resolve = 0, r = 0;

	if (c->nargs < 3 || c->arg[2][0] != '{')
		return 0; /* the open-how record could not be read: dropped */
	st_field(c, 2, "flags", &flags);
	st_field(c, 2, "mode", &mode);
	st_field(c, 2, "resolve", &resolve);
	if (resolve & 0x1) r |= 0x10;
	if (resolve & 0x2) r |= 0x4;
	if (resolve & 0x4) r |= 0x8;
	if (resolve & 0x8) r |= 0x1;
	if (resolve & 0x10) r |= 0x2;
	if (resolve & 0x20) r |= 0x20;
	wt_init(w, PPME_OPENAT2_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	wt_int(w, 8, st_u(c, 0));
	wt_st_str(w, c, 1);
	wt_masked(w, 4, wt_open_flags(flags), ~0x1c000ull & 0xffffffffull);
	wt_int(w, 4, wt_open_mode(flags, mode));
	wt_int(w, 4, r);
	if (c->err) {
		wt_int(w, 4, 0);
		wt_int(w, 8, 0);
	} else {
		wt_any(w);
		wt_any(w);
	}
	return 1;
}

static VT_UNUSED int wt_rule_open_by_handle_at(const struct st_call *c, struct wt_want *w)
{
	wt_init(w, PPME_OPEN_BY_HANDLE_AT_X);
	wt_int(w, 8, (uint64_t)wt_res(c));
	wt_int(w, 8, st_u(c, 0));
	wt_masked(w, 4, wt_open_flags(st_u(c, 2)), ~0x1c000ull & 0xffffffffull);
	if (wt_res(c) >= 0)
		wt_any(w); /* the path (descriptor 0 too): the program knows it */
	else
		wt_empty(w);
	if (c->err) {
		wt_int(w, 4, 0);
		wt_int(w, 8, 0);
	} else {
		wt_any(w);
		wt_any(w);
	}
	return 1;
}

static VT_UNUSED int wt_rule_fsconfig(const struct st_call *c, struct wt_want *w)
{
	uint32_t cmd = (uint32_t)st_u(c, 1);
	int64_t res = wt_res(c);

	wt_init(w, PPME_FSCONFIG_X);
	wt_int(w, 8, (uint64_t)res);
	wt_int(w, 8, st_u(c, 0));
	wt_int(w, 4, cmd);
	wt_st_str(w, c, 2);
	if (res >= 0 && cmd == 2)
		wt_any(w); /* binary values: the program knows them */
	else
		wt_empty(w);
	if (res >= 0 && (cmd == 1 || cmd == 3 || cmd == 4))
		wt_st_str(w, c, 3);
	else
		wt_empty(w);
	wt_int(w, 4, st_u(c, 4));
	return 1;
}

static const struct wt_call_rule {
	const char *name;
	int nr; /* AArch64 */
	unsigned type;
	wt_rule rule;
} wt_file_rules[] = {
	{"getcwd", 17, PPME_GETCWD_X, wt_rule_getcwd},
	{"eventfd2", 19, PPME_EVENTFD2_X, wt_rule_eventfd2},
	{"epoll_create1", 20, PPME_EPOLL_CREATE1_X, wt_rule_epoll_create1},
	{"dup", 23, PPME_DUP_2_X, wt_rule_dup},
	{"dup3", 24, PPME_DUP3_X, wt_rule_dup3},
	{"fcntl", 25, PPME_FCNTL_X, wt_rule_fcntl},
	{"inotify_init1", 26, PPME_INOTIFY_INIT1_X, wt_rule_inotify_init1},
	{"ioctl", 29, PPME_IOCTL_2_X, wt_rule_ioctl},
	{"flock", 32, PPME_FLOCK_X, wt_rule_flock},
	{"mknodat", 33, PPME_MKNODAT_X, wt_rule_mknodat},
	{"mkdirat", 34, PPME_MKDIRAT_X, wt_rule_mkdirat},
	{"unlinkat", 35, PPME_UNLINKAT_2_X, wt_rule_unlinkat},
	{"symlinkat", 36, PPME_SYMLINKAT_X, wt_rule_symlinkat},
	{"linkat", 37, PPME_LINKAT_2_X, wt_rule_linkat},
	{"renameat", 38, PPME_RENAMEAT_X, wt_rule_renameat},
	{"umount2", 39, PPME_UMOUNT2_X, wt_rule_umount2},
	{"mount", 40, PPME_MOUNT_X, wt_rule_mount},
	{"chdir", 49, PPME_CHDIR_X, wt_rule_chdir},
	{"fchdir", 50, PPME_FCHDIR_X, wt_rule_fchdir},
	{"fchmod", 52, PPME_FCHMOD_X, wt_rule_fchmod},
	{"fchmodat", 53, PPME_FCHMODAT_X, wt_rule_fchmodat},
	{"fchownat", 54, PPME_FCHOWNAT_X, wt_rule_fchownat},
	{"fchown", 55, PPME_FCHOWN_X, wt_rule_fchown},
	{"openat", 56, PPME_OPENAT_2_X, wt_rule_openat},
	{"close", 57, PPME_CLOSE_X, wt_rule_close},
	{"pipe2", 59, PPME_PIPE2_X, wt_rule_pipe2},
	{"getdents64", 61, PPME_GETDENTS64_X, wt_rule_getdents64},
	{"lseek", 62, PPME_LSEEK_X, wt_rule_lseek},
	{"signalfd4", 74, PPME_SIGNALFD4_X, wt_rule_signalfd4},
	{"newfstatat", 79, PPME_NEWFSTATAT_X, wt_rule_newfstatat},
	{"fstat", 80, PPME_FSTAT_X, wt_rule_fstat},
	{"timerfd_create", 85, PPME_TIMERFD_CREATE_X, wt_rule_timerfd_create},
	{"open_by_handle_at", 265, PPME_OPEN_BY_HANDLE_AT_X, wt_rule_open_by_handle_at},
	{"renameat2", 276, PPME_RENAMEAT2_X, wt_rule_renameat2},
	{"memfd_create", 279, PPME_MEMFD_CREATE_X, wt_rule_memfd_create},
	{"fsconfig", 431, PPME_FSCONFIG_X, wt_rule_fsconfig},
	{"close_range", 436, PPME_CLOSE_RANGE_X, wt_rule_close_range},
	{"openat2", 437, PPME_OPENAT2_X, wt_rule_openat2},
};

/* A table of call rules: the calls one test compares (each test's header
 * has its own: the file calls here, witness_io.h's for the transfers). */
struct wt_rule_set {
	const struct wt_call_rule *rules;
	int n;
};
#define WT_RULE_SET(table) {table, (int)(sizeof(table) / sizeof(table[0]))}
#define WT_MAX_RULES 64

static const struct wt_rule_set wt_file_calls = WT_RULE_SET(wt_file_rules);

static VT_UNUSED const struct wt_call_rule *wt_rule_of(const struct wt_rule_set *set, const char *name)
{
	for (int i = 0; i < set->n; i++)
		if (!strcmp(set->rules[i].name, name))
			return &set->rules[i];
	return NULL;
}

/* strace's -e trace= list and the consumer's system calls for `names`
 * (a NULL-terminated list of call names of a rule set). */
static VT_UNUSED void wt_trace_list(const char *const *names, char *buf, size_t n)
{
	size_t w = 0;

	buf[0] = 0;
	for (int i = 0; names[i]; i++)
		w += (size_t)snprintf(buf + w, n - w, "%s%s", i ? "," : "", names[i]);
}

static VT_UNUSED int wt_enable(const struct vt_consumer *c, const struct wt_rule_set *set, const char *const *names)
{
	int ok = 1;

	for (int i = 0; names[i]; i++) {
		const struct wt_call_rule *r = wt_rule_of(set, names[i]);

		ok &= r && vt_cmd(c, PPM_IOCTL_ENABLE_SYSCALL, (unsigned long)r->nr) == 0;
	}
	return ok;
}

/* --- strace against the events ---------------------------------------------------- */

/* The events of one tid and one type, in time order. */
static VT_UNUSED int wt_events_of(const struct vt_events *es, int64_t tid, unsigned type, const struct vt_event **out,
				  int max)
{
	int n = 0;

	for (int i = 0; i < es->n; i++) {
		const struct vt_event *e = &es->ev[i];

		if ((int64_t)e->h.tid == tid && e->h.type == type && n < max)
			out[n++] = e;
	}
	for (int i = 1; i < n; i++) /* insertion sort by timestamp */
		for (int j = i; j > 0 && out[j - 1]->h.ts > out[j]->h.ts; j--) {
			const struct vt_event *t = out[j];

			out[j] = out[j - 1];
			out[j - 1] = t;
		}
	return n;
}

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
static VT_UNUSED void wt_compare(const struct wt_rule_set *set, const struct st_trace *t, const struct vt_events *es,
				  struct wt_result *r)
{
	int pids[256], npids = 0, cap = t->n + WT_MAX_EVENTS_PER_CALL + 1, pair_cap = cap;
	const struct vt_event **evs = malloc(sizeof(*evs) * (size_t)(es->n + 1));
	/* per expected event: its call, which of the call's events, what it holds */
	const struct st_call **calls = malloc(sizeof(*calls) * (size_t)cap);
	int *index = malloc(sizeof(*index) * (size_t)cap);
	struct wt_want *wants = malloc(sizeof(*wants) * (size_t)cap);

	memset(r, 0, sizeof(*r));
	r->pairs = malloc(sizeof(*r->pairs) * (size_t)cap);
	for (int i = 0; i < t->n; i++) {
		int k = 0;

		while (k < npids && pids[k] != t->c[i].pid)
			k++;
		if (k == npids && npids < 256)
			pids[npids++] = t->c[i].pid;
	}
	r->pids = npids;
	r->ntallies = set->n < WT_MAX_RULES ? set->n : WT_MAX_RULES;
	for (int ri = 0; ri < r->ntallies; ri++) {
		const struct wt_call_rule *rule = &set->rules[ri];
		struct wt_tally *tally = &r->t[ri];

		tally->name = rule->name;
		tally->compared = rule->rule != NULL;
		if (!rule->rule)
			continue; /* the test compares this call's events itself */
		for (int k = 0; k < npids; k++) {
			int ncalls = 0, nev, first;

			for (int i = 0; i < t->n; i++) {
				const struct st_call *c = &t->c[i];

				int nwant;

				if (c->pid != pids[k] || strcmp(c->name, rule->name))
					continue;
				tally->calls++;
				if (ncalls + WT_MAX_EVENTS_PER_CALL >= cap) {
					cap *= 2;
					calls = realloc(calls, sizeof(*calls) * (size_t)cap);
					index = realloc(index, sizeof(*index) * (size_t)cap);
					wants = realloc(wants, sizeof(*wants) * (size_t)cap);
				}
				nwant = rule->rule(c, &wants[ncalls]);
				if (nwant <= 0) {
					tally->dropped++;
					continue;
				}
				for (int w = 0; w < nwant && w < WT_MAX_EVENTS_PER_CALL; w++) {
					index[ncalls] = w;
					calls[ncalls++] = c;
				}
			}
			tally->expected += ncalls;
			if (r->npairs + ncalls > pair_cap) { /* the pairs of every rule so far, and these */
				pair_cap = 2 * (r->npairs + ncalls);
				r->pairs = realloc(r->pairs, sizeof(*r->pairs) * (size_t)pair_cap);
			}
			nev = wt_events_of(es, pids[k], rule->type, evs, es->n);
			if (nev < ncalls || (pids[k] != t->root && nev != ncalls)) {
				if (!tally->short_pids++)
					snprintf(tally->first_short, sizeof(tally->first_short),
						 "pid %d: %d events wanted, %d recorded", pids[k], ncalls, nev);
			}
			first = nev > ncalls ? nev - ncalls : 0;
			for (int i = 0; i < ncalls && first + i < nev; i++) {
				const struct vt_event *e = evs[first + i];
				char why[200];
				const char *bad = wt_differs(&wants[i], e, why, sizeof(why));

				if (!bad) {
					tally->matched++;
					r->pairs[r->npairs].call = calls[i];
					r->pairs[r->npairs].index = index[i];
					r->pairs[r->npairs++].ev = e;
				} else if (!tally->first_bad[0]) {
					char args[160] = "";

					for (int a = 0, w = 0; a < calls[i]->nargs && w < 150; a++)
						w += snprintf(args + w, sizeof(args) - (size_t)w, "%s%s", a ? ", " : "",
							      calls[i]->arg[a]);
					snprintf(tally->first_bad, sizeof(tally->first_bad),
						 "strace line %d, pid %d: %s(%s) = %lld%s%s: %s", calls[i]->line,
						 calls[i]->pid, calls[i]->name, args, calls[i]->ret,
						 calls[i]->err ? " errno " : "", calls[i]->err ? strerror(calls[i]->err) : "",
						 bad);
				}
			}
		}
	}
	free(evs);
	free(calls);
	free(index);
	free(wants);
}

/* PASS/FAIL lines: each call of `names` was made, every pid's calls of it
 * and its events pair off, and each pair is equal. */
static VT_UNUSED void wt_report(const struct wt_result *r, const char *const *names, const char *what)
{
	for (int i = 0; names[i]; i++) {
		const struct wt_tally *t = NULL;

		for (int k = 0; k < r->ntallies; k++)
			if (r->t[k].name && !strcmp(r->t[k].name, names[i]))
				t = &r->t[k];
		if (t && !t->compared)
			continue;
		if (!t || !t->calls) {
			check(0, "%s: strace saw no %s call", what, names[i]);
			continue;
		}
		check(t->short_pids == 0 && t->matched == t->expected,
		      "%s: %s: %d of %d %s equal their events%s%s%s%s%s", what, t->name, t->matched, t->expected,
		      t->expected == t->calls - t->dropped ? "calls" : "events of the calls",
		      t->dropped ? " (the others dropped)" : "",
		      t->short_pids ? "; events missing, " : "", t->first_short,
		      t->first_bad[0] ? "; first difference: " : "", t->first_bad);
	}
}

/* Runs argv under strace -f -X raw writing `out`, tracing `names`; the wait
 * status of strace, which has that of the program. */
static VT_UNUSED int wt_run_traced(const char *out, const char *const *names, char *const argv[], pid_t *pid)
{
	char list[1024];
	char *sargv[32] = {STRACE, "-f", "-X", "raw", "-s", "4096", "-o", (char *)out, "-e", NULL};
	int n = 9;

	wt_trace_list(names, list, sizeof(list));
	{
		static char trace[1100];

		snprintf(trace, sizeof(trace), "trace=%s", list);
		sargv[n++] = trace;
	}
	for (int i = 0; argv[i] && n < 31; i++)
		sargv[n++] = argv[i];
	sargv[n] = NULL;
	*pid = spawn(sargv);
	return *pid < 0 ? -1 : wait_status(*pid);
}

/* wt_run_traced with the program's stdout going to the file `out_path` and
 * its stderr to `err_path` (each made empty first; null: left as it is),
 * where a test's own program writes its record and its facts. */
static VT_UNUSED int wt_run_traced_to(const char *out_path, const char *err_path, const char *out,
				      const char *const *names, char *const argv[], pid_t *pid)
{
	const char *paths[2] = {out_path, err_path};
	int saved[2] = {-1, -1};
	int status;

	for (int i = 0; i < 2; i++) {
		int fd;

		if (!paths[i])
			continue;
		fd = open(paths[i], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
		if (fd < 0)
			continue;
		saved[i] = dup(1 + i);
		dup2(fd, 1 + i);
		close(fd);
	}
	status = wt_run_traced(out, names, argv, pid);
	for (int i = 0; i < 2; i++) {
		if (saved[i] < 0)
			continue;
		dup2(saved[i], 1 + i);
		close(saved[i]);
	}
	return status;
}

#endif /* OVRIX_WITNESS_H */
